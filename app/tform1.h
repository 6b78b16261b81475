#pragma once

#include "rede/rede.h"
#include "gaugewidget.h"
#include "resumo.h"
#include "maintenance/execucao.h"
#include "replication/pedido.h"
#include "replication/relatorio/saida.h"
#include "replication/relatorio/relatorio.h"
#include "replication/tela.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <optional>
#include <map>
#include <vector>

// The main window: one button, a check box per store (the table's, in its
// order), a status line and a gauge along the bottom; two option check boxes outside the visible area and
// four hidden buttons for the maintenance commands.
class TForm1 : public QWidget, public replication::Tela {
public:
    explicit TForm1(rede::Rede& rede, QWidget* parent = nullptr);

    bool checked(replication::Controle c) const;
    // What the check boxes ask for now.
    replication::Pedido pedido() const;

    // Tela
    void setEnabled(replication::Controle c, bool enabled) override;
    void setLojaEnabled(const std::string& id, bool enabled) override;
    void setStatus(const std::string& text) override;
    replication::Gauge& gauge() override { return Gauge1->gauge(); }
    void processMessages() override;
    replication::Resposta messageBox(const std::string& text, const std::string& caption, replication::Botoes buttons,
                                     replication::Icone icon, const std::string& detail = {}) override;
    void setWaitCursor(bool on) override;
    bool encerrando() const override { return closePending_.load(); }
    void esperando() override;

    // Every box goes through here; tests put their own answerer in.
    using MessageBoxHandler = std::function<replication::Resposta(
        const std::string& text, const std::string& caption, replication::Botoes, replication::Icone,
        const std::string& detail)>;
    void setMessageBoxHandler(MessageBoxHandler h) { messageBoxHandler_ = std::move(h); }

    // Shows the maintenance buttons (not btnSecao, which has no command).
    void mostrarManutencao();

    // The last command's report, summed up in the window's empty middle
    // until the next command starts.
    void mostrarRelatorio(const replication::Relatorio& r);
    void limparRelatorio();

    QWidget* control(replication::Controle c) const;
    // The check box of the store of this id; nullptr for an id the table does not have.
    QCheckBox* caixaDaLoja(const std::string& id) const;
    bool running() const { return running_; }
    // Stops the running command before its next write (the Cancelar button).
    void btnCancelarClick();
    // Called at every pump of a command (tests click there).
    void setAoProcessarMensagens(std::function<void()> f) { aoProcessarMensagens_ = std::move(f); }

    void btnAtualizarClick();
    void btnFornecedoreClick();
    void btnMarcaClick();
    void Button1Click();
    void btnVerificarClick();
    void btnPreviaClick();

    // Where the program's settings beyond the servers come from (the run
    // history's file, the safety rails' limit, strict sessions, whether
    // Atualizar sends only what differs).
    void setAjustes(std::optional<std::string> historico, double limiteDeEncolhimento, bool estrito = false,
                    bool soDiferencas = false);
    // Shows the grid of a verification or a preview; tests put their own in.
    using GradeHandler = std::function<void(const QString& titulo, const replication::Grade&, const QString& resumo)>;
    void setGradeHandler(GradeHandler h) { gradeHandler_ = std::move(h); }

    QPushButton* btnAtualizar;
    QCheckBox* cbPreco;
    QCheckBox* cbProdutos;
    QPushButton* Button1;
    QPushButton* btnFornecedore;
    QPushButton* btnSecao;
    QPushButton* btnMarca;
    QPushButton* btnVerificar;
    QPushButton* btnPrevia;
    // Enabled only while a command runs.
    QPushButton* btnCancelar;
    QLabel* lblStatus;
    GaugeWidget* Gauge1;
    ResumoDoRelatorio* resumo;

protected:
    void closeEvent(QCloseEvent* e) override;
    // The window keeps its size; where a window manager imposes another, the
    // widgets follow it (see ancorar).
    void resizeEvent(QResizeEvent* e) override;

private:
    // Runs a command inside a click: one at a time, every command button
    // locked meanwhile; errors reach the default error box, and a close asked
    // for meanwhile is carried out when the command returns. The body runs
    // off the window's thread, talking to the screen it is given; the window
    // keeps drawing and answering meanwhile, and the click returns when the
    // command has ended.
    void comando(const std::function<void(const replication::Pedido&, replication::Tela&)>& body);
    friend class TelaDoTrabalho;
    std::vector<QPushButton*> botoesDeComando() const;

    rede::Rede& rede_;
    // The stores' check boxes, in the table's order.
    std::vector<std::pair<std::string, QCheckBox*>> caixasDasLojas_;
    MessageBoxHandler messageBoxHandler_;
    bool running_ = false;
    // The status text the command last set; the line adds to it the server
    // it waits for, and for how long.
    std::string statusAtual_;
    void mostrarEspera();
    std::atomic<bool> closePending_{false};
    // Why the running command failed without a status text of its own
    // (set by the command's thread, read after it ended).
    std::string falhaSemStatus_;
    std::function<void()> aoProcessarMensagens_;
    GradeHandler gradeHandler_;
    std::optional<std::string> historico_;
    double limiteDeEncolhimento_ = 0.5;
    bool estrito_ = false;
    bool soDiferencas_ = false;
    void executarComando(replication::Comando c);
    // Each widget's place at the window's own size, and which of its edges
    // follow the window's right and bottom edges when the window is larger.
    struct Ancora {
        QWidget* w;
        QRect lugar;
        bool direita, baixo, largura, altura;
    };
    std::vector<Ancora> ancoras_;
    QSize tamanhoProprio_;
    void ancorar();
    void mostrarGrade(const QString& titulo, const replication::Grade& grade, const QString& resumo);
};

// The application's title, used as the caption of the default error box.
QString tituloDaAplicacao();
