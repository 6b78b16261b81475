#include "tform1.h"

#include "app/encerramento.h"
#include "db/connection.h"
#include "grade_dialogo.h"
#include "maintenance/execucao.h"
#include "maintenance/manutencao.h"
#include "replication/conferencia/previa.h"
#include "replication/conferencia/verificacao.h"
#include "replication/comandos.h"
#include "replication/fases/atualizacao.h"
#include "replication/explicacao.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <thread>

using replication::Botoes;
using replication::Controle;
using replication::Icone;
using replication::Resposta;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QFont tahoma(bool bold = false)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    f.setBold(bold);
    return f;
}

template <class W>
W* place(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height)
{
    W* w = new W(caption, parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(left, top, width, height);
    return w;
}

// Where a button's style draws its caption.
QRect areaDaLegenda(const QAbstractButton& b)
{
    QStyleOptionButton o;
    o.initFrom(&b);
    o.text = b.text();
    const bool caixa = qobject_cast<const QCheckBox*>(&b) != nullptr;
    return b.style()->subElementRect(caixa ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &o, &b);
}

// The captions are sized for Tahoma 8 pt. Where a wider font stands in for it
// (Linux without Tahoma), a caption that would be cut ("SÃO PEDRC") gets its
// control's font a pixel smaller at a time until it fits; the geometry stays.
void caberLegenda(QAbstractButton& b)
{
    QFont f = b.font();
    while (b.fontMetrics().horizontalAdvance(b.text()) > areaDaLegenda(b).width() && f.pixelSize() > 7) {
        f.setPixelSize(f.pixelSize() - 1);
        b.setFont(f);
    }
}

// Every caption fits; controls stacked in one column (same left edge and
// width, like the four branches) keep one size among them.
void caberLegendas(const QList<QAbstractButton*>& botoes)
{
    std::map<std::pair<int, int>, int> coluna;
    for (QAbstractButton* b : botoes) {
        caberLegenda(*b);
        auto [it, novo] = coluna.try_emplace({b->x(), b->width()}, b->font().pixelSize());
        if (!novo)
            it->second = std::min(it->second, b->font().pixelSize());
    }
    for (QAbstractButton* b : botoes) {
        const int tamanho = coluna[{b->x(), b->width()}];
        if (tamanho == b->font().pixelSize())
            continue;
        QFont f = b->font();
        f.setPixelSize(tamanho);
        b->setFont(f);
    }
}

// Runs `f` on the window's thread and waits for it to return; at once when
// already there.
void naJanela(QObject* janela, const std::function<void()>& f)
{
    if (QThread::currentThread() == janela->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(janela, [&f] { f(); }, Qt::BlockingQueuedConnection);
}

// Hands `f` to the window's thread without waiting: what is handed over
// reaches the window in the order it was sent, ahead of any box.
void paraAJanela(QObject* janela, std::function<void()> f)
{
    if (QThread::currentThread() == janela->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(janela, std::move(f), Qt::QueuedConnection);
}

}  // namespace

// The screen a command sees while it runs off the window's thread. The
// status line, the gauge and the controls reach the window in the order the
// command set them; a box is shown by the window while the command waits for
// the answer. Its pump is where a stop asked for takes effect.
class TelaDoTrabalho : public replication::Tela {
public:
    explicit TelaDoTrabalho(TForm1& janela) : janela_(janela), aoProcessar_(janela.aoProcessarMensagens_)
    {
        gauge_.assumir(janela.gauge());
        gauge_.onRedraw = [this] {
            replication::Gauge agora;
            agora.assumir(gauge_);
            paraAJanela(&janela_, [this, agora] { janela_.gauge().assumir(agora); });
        };
    }

    void setEnabled(replication::Controle c, bool enabled) override
    {
        paraAJanela(&janela_, [this, c, enabled] { janela_.setEnabled(c, enabled); });
    }
    void setLojaEnabled(const std::string& id, bool enabled) override
    {
        paraAJanela(&janela_, [this, id, enabled] { janela_.setLojaEnabled(id, enabled); });
    }
    void setStatus(const std::string& text) override
    {
        escreveuStatus = true;
        paraAJanela(&janela_, [this, text] { janela_.setStatus(text); });
    }
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override
    {
        if (aoProcessar_)
            naJanela(&janela_, aoProcessar_);
        replication::verificarCancelamento();
    }
    Resposta messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                        const std::string& detail) override
    {
        Resposta r = Resposta::Nao;
        naJanela(&janela_, [&] { r = janela_.messageBox(text, caption, buttons, icon, detail); });
        return r;
    }
    void setWaitCursor(bool on) override
    {
        paraAJanela(&janela_, [this, on] { janela_.setWaitCursor(on); });
    }
    // The window draws on its own thread while the servers are connected.
    void esperando() override {}
    bool encerrando() const override { return janela_.closePending_.load(); }

    // Whether the command wrote a status text of its own.
    bool escreveuStatus = false;

private:
    TForm1& janela_;
    const std::function<void()> aoProcessar_;
    replication::Gauge gauge_;
};

QString tituloDaAplicacao()
{
    // The executable's name without extension, every letter after the first in lower case.
    QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (base.isEmpty())
        base = QStringLiteral("replicador-lumiara");
    return base.left(1).toUpper() + base.mid(1).toLower();
}

TForm1::TForm1(rede::Rede& rede, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      rede_(rede)
{
    // The stores' boxes, one under the other down the right column; the
    // window grows when they reach the status line.
    const int topoDasLojas = 8, passo = 15, alturaDaCaixa = 17;
    const int baseDasLojas = topoDasLojas + passo * int(rede.lojas().todas().size() - 1) + alturaDaCaixa;
    const int altura = 263 + std::max(0, baseDasLojas + 4 - (263 - 21 - 13));

    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zuravadozi Lumiara"));
    setFixedSize(571, altura);
    setFont(tahoma());
    QIcon icone(QStringLiteral(":/icones/replicador-lumiara-32.png"));
    icone.addFile(QStringLiteral(":/icones/replicador-lumiara-256.png"));
    setWindowIcon(icone);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    btnAtualizar = place<QPushButton>(this, "btnAtualizar", QStringLiteral("Atualizar"), 8, 4, 75, 25);
    int y = topoDasLojas;
    for (const rede::Loja& l : rede.lojas().todas()) {
        caixasDasLojas_.emplace_back(l.id, place<QCheckBox>(this, l.caixa.c_str(), q(l.nomeNaCaixa), 488, y, 81,
                                                             alturaDaCaixa));
        y += passo;
    }
    // The two options sit wholly left of the client area: unseen, yet
    // reachable by Tab while enabled.
    cbPreco = place<QCheckBox>(this, "cbPreco", QStringLiteral("TABELAS DE PREÇO"), -216, 38, 111, 17);
    cbProdutos = place<QCheckBox>(this, "cbProdutos", QStringLiteral("CADASTRO DE PRODUTOS"), -216, 57, 153, 17);
    Button1 = place<QPushButton>(this, "Button1", QStringLiteral("Tabela de Preços - Itens"), 434, 131, 129, 25);
    btnFornecedore = place<QPushButton>(this, "btnFornecedore", QStringLiteral("Fornecedores"), 8, 35, 75, 25);
    btnSecao = place<QPushButton>(this, "btnSecao", QStringLiteral("Fornecedores"), 8, 66, 75, 25);
    btnMarca = place<QPushButton>(this, "btnMarca", QStringLiteral("Fornecedores"), 8, 97, 75, 25);
    // Below the maintenance buttons and hidden with them: a verification of
    // the stores against the head office, and a preview of the next run.
    btnVerificar = place<QPushButton>(this, "btnVerificar", QStringLiteral("Verificar"), 8, 128, 75, 25);
    btnPrevia = place<QPushButton>(this, "btnPrevia", QString::fromUtf8("Prévia"), 8, 159, 75, 25);
    // Under the left column, visible always, enabled while a command runs.
    btnCancelar = place<QPushButton>(this, "btnCancelar", QStringLiteral("Cancelar"), 8, 190, 75, 25);
    btnCancelar->setEnabled(false);

    caberLegendas(findChildren<QAbstractButton*>());
    for (const auto& [id, cb] : caixasDasLojas_)
        cb->setChecked(true);
    for (QCheckBox* cb : {cbPreco, cbProdutos})
        cb->setChecked(true);
    for (QPushButton* b : {Button1, btnFornecedore, btnSecao, btnMarca, btnVerificar, btnPrevia})
        b->setVisible(false);
    for (QPushButton* b :
         {btnAtualizar, Button1, btnFornecedore, btnSecao, btnMarca, btnVerificar, btnPrevia, btnCancelar})
        b->setAutoDefault(false);

    // Tab order: Atualizar, the chain's stores the refreshes serve (JUAZEIRO,
    // CRATO, SÃO PEDRO), the two options, then the hidden buttons (never
    // focusable), the other stores (CD, then those the settings add) and
    // Cancelar (while enabled).
    std::vector<QWidget*> order{btnAtualizar};
    const auto primeira = [](const rede::Loja& l) { return l.recargas && !l.dasConfiguracoes; };
    for (const rede::Loja& l : rede.lojas().todas())
        if (primeira(l))
            order.push_back(caixaDaLoja(l.id));
    for (QWidget* w : std::initializer_list<QWidget*>{cbPreco, cbProdutos, Button1, btnFornecedore, btnSecao, btnMarca})
        order.push_back(w);
    for (const rede::Loja& l : rede.lojas().todas())
        if (!primeira(l))
            order.push_back(caixaDaLoja(l.id));
    order.push_back(btnCancelar);
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setGeometry(0, altura - 21 - 13, 571, 13);
    lblStatus->setFont(tahoma(true));
    QPalette navy = lblStatus->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    lblStatus->setPalette(navy);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblStatus->setTextFormat(Qt::PlainText);

    Gauge1 = new GaugeWidget(this);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(0, altura - 21, 571, 21);

    // The last command's summary: between the buttons on the left and the
    // branch column on the right, above the status line, and left of
    // Button1's place (434) even while that button is hidden.
    resumo = new ResumoDoRelatorio(this);
    resumo->setObjectName(QStringLiteral("resumo"));
    resumo->setGeometry(90, 4, 340, 221);

    ancorar();

    connect(btnAtualizar, &QPushButton::clicked, this, &TForm1::btnAtualizarClick);
    connect(btnFornecedore, &QPushButton::clicked, this, &TForm1::btnFornecedoreClick);
    connect(btnMarca, &QPushButton::clicked, this, &TForm1::btnMarcaClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(btnVerificar, &QPushButton::clicked, this, &TForm1::btnVerificarClick);
    connect(btnPrevia, &QPushButton::clicked, this, &TForm1::btnPreviaClick);
    connect(btnCancelar, &QPushButton::clicked, this, &TForm1::btnCancelarClick);
}

// The left column stays where it is; the stores' column and Button1 keep to
// the right edge, the status line and the gauge to the bottom, across the
// whole width, and the summary takes what is between them.
void TForm1::ancorar()
{
    tamanhoProprio_ = size();
    ancoras_.clear();
    for (const auto& [id, cb] : caixasDasLojas_)
        ancoras_.push_back({cb, cb->geometry(), true, false, false, false});
    ancoras_.push_back({Button1, Button1->geometry(), true, false, false, false});
    ancoras_.push_back({lblStatus, lblStatus->geometry(), false, true, true, false});
    ancoras_.push_back({Gauge1, Gauge1->geometry(), false, true, true, false});
    ancoras_.push_back({resumo, resumo->geometry(), false, false, true, true});
}

void TForm1::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (ancoras_.empty())
        return;
    // Smaller than its own size, the window shows its widgets where they
    // always are, cut at its edges.
    const int dx = std::max(0, width() - tamanhoProprio_.width());
    const int dy = std::max(0, height() - tamanhoProprio_.height());
    for (const Ancora& a : ancoras_)
        a.w->setGeometry(a.lugar.x() + (a.direita ? dx : 0), a.lugar.y() + (a.baixo ? dy : 0),
                         a.lugar.width() + (a.largura ? dx : 0), a.lugar.height() + (a.altura ? dy : 0));
}

QWidget* TForm1::control(Controle c) const
{
    switch (c) {
    case Controle::btnAtualizar: return btnAtualizar;
    case Controle::cbPreco: return cbPreco;
    case Controle::cbProdutos: return cbProdutos;
    case Controle::Button1: return Button1;
    case Controle::btnFornecedore: return btnFornecedore;
    case Controle::btnSecao: return btnSecao;
    case Controle::btnMarca: return btnMarca;
    }
    return nullptr;
}

QCheckBox* TForm1::caixaDaLoja(const std::string& id) const
{
    for (const auto& [quem, cb] : caixasDasLojas_)
        if (quem == id)
            return cb;
    return nullptr;
}

bool TForm1::checked(Controle c) const
{
    auto* cb = qobject_cast<QCheckBox*>(control(c));
    return cb && cb->isChecked();
}

replication::Pedido TForm1::pedido() const
{
    replication::Pedido p;
    for (const auto& [id, cb] : caixasDasLojas_)
        if (cb->isChecked())
            p.filiais.insert(id);
    p.produtos = cbProdutos->isChecked();
    p.precos = cbPreco->isChecked();
    return p;
}

std::vector<QPushButton*> TForm1::botoesDeComando() const
{
    return {btnAtualizar, Button1, btnFornecedore, btnMarca, btnVerificar, btnPrevia};
}

void TForm1::setAjustes(std::optional<std::string> historico, double limiteDeEncolhimento, bool estrito,
                        bool soDiferencas)
{
    historico_ = std::move(historico);
    limiteDeEncolhimento_ = limiteDeEncolhimento;
    estrito_ = estrito;
    soDiferencas_ = soDiferencas;
}

void TForm1::mostrarGrade(const QString& titulo, const replication::Grade& grade, const QString& resumoDaPrevia)
{
    if (gradeHandler_) {
        gradeHandler_(titulo, grade, resumoDaPrevia);
        return;
    }
    GradeDialogo dialogo(titulo, grade, resumoDaPrevia, this);
    dialogo.exec();
}

namespace {

// The end of a command as the window shows it: the report in the summary,
// a warning in an "Atenção" box. The error's box comes once the command has
// ended, as for every command of the window, after its report.
class FrenteDaJanela : public FrenteDoComando {
public:
    FrenteDaJanela(TForm1& janela, replication::Tela& tela) : janela_(janela), tela_(tela) {}
    void falhou(const std::exception&) override {}
    void relatorio(const replication::Relatorio& r) override
    {
        naJanela(&janela_, [&] { janela_.mostrarRelatorio(r); });
    }
    void aviso(const std::string& texto) override
    {
        tela_.messageBox(texto, replication::tituloAtencao, Botoes::Ok, Icone::Aviso);
    }
    bool avisosAposErro() const override { return false; }

private:
    TForm1& janela_;
    replication::Tela& tela_;
};

}  // namespace

// Runs one of the commands that write through the way in both front ends
// share, and ends it as they both do.
void TForm1::executarComando(replication::Comando c)
{
    comando([this, c](const replication::Pedido& p, replication::Tela& tela) {
        replication::Relatorio r;
        replication::Pedido pedido = p;
        pedido.limiteDeEncolhimento = limiteDeEncolhimento_;
        pedido.estrito = estrito_;
        pedido.soDiferencas = soDiferencas_ && c == replication::Comando::Atualizar;
        std::exception_ptr erro;
        try {
            maintenance::executar(c, rede_, tela, pedido, r);
        } catch (...) {
            erro = std::current_exception();
        }
        if (r.resultado == "falhou")
            falhaSemStatus_ = r.erro;
        FrenteDaJanela frente(*this, tela);
        encerrarComando(r, erro, historico_, frente);
        if (erro)
            std::rethrow_exception(erro);
    });
}

void TForm1::setEnabled(Controle c, bool enabled)
{
    control(c)->setEnabled(enabled);
}

void TForm1::setLojaEnabled(const std::string& id, bool enabled)
{
    if (QCheckBox* cb = caixaDaLoja(id))
        cb->setEnabled(enabled);
}

void TForm1::setStatus(const std::string& text)
{
    statusAtual_ = text;
    lblStatus->setText(q(text));
}

// A server that keeps the command waiting two seconds or more is named on
// the status line, as the terminal's progress line does.
void TForm1::mostrarEspera()
{
    using namespace std::chrono;
    std::string texto = statusAtual_;
    if (const std::optional<db::Espera> espera = db::esperaMaisLonga()) {
        const auto passou = duration_cast<seconds>(steady_clock::now() - espera->desde);
        if (passou >= seconds(2))
            texto += (texto.empty() ? "(aguardando " : " (aguardando ") + espera->servidor + " há "
                     + std::to_string(passou.count()) + " s)";
    }
    if (lblStatus->text() != q(texto))
        lblStatus->setText(q(texto));
}

void TForm1::processMessages()
{
    if (aoProcessarMensagens_)
        aoProcessarMensagens_();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TForm1::esperando()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TForm1::setWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::mostrarManutencao()
{
    // Each button shown says what it does; btnSecao, which has no command,
    // stays hidden. The shipped window keeps them all hidden, as captioned.
    btnMarca->setText(QStringLiteral("Marcas"));
    for (QPushButton* b : {Button1, btnFornecedore, btnMarca, btnVerificar, btnPrevia})
        b->setVisible(true);
}

void TForm1::mostrarRelatorio(const replication::Relatorio& r)
{
    resumo->mostrar(r);
}

void TForm1::limparRelatorio()
{
    resumo->limpar();
}

Resposta TForm1::messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                            const std::string& detail)
{
    if (messageBoxHandler_)
        return messageBoxHandler_(text, caption, buttons, icon, detail);

    QMessageBox box(this);
    box.setWindowTitle(q(caption));
    box.setText(q(text));
    // The detail of a question whose safe answer is No tells a scheduler
    // how to force it; the window's own buttons say all there.
    if (!detail.empty() && buttons != Botoes::SimNaoPadraoNao)
        box.setDetailedText(q(detail));
    switch (icon) {
    case Icone::Pergunta: box.setIcon(QMessageBox::Question); break;
    case Icone::Aviso: box.setIcon(QMessageBox::Warning); break;
    case Icone::Exclamacao: box.setIcon(QMessageBox::Warning); break;
    case Icone::Erro: box.setIcon(QMessageBox::Critical); break;
    }
    if (buttons == Botoes::SimNao || buttons == Botoes::SimNaoPadraoNao) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(replication::simPorPadrao(text, buttons) ? QMessageBox::Yes : QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    }
    int answer = box.exec();
    if (buttons != Botoes::Ok)
        return answer == QMessageBox::Yes ? Resposta::Sim : Resposta::Nao;
    return Resposta::Ok;
}

void TForm1::comando(const std::function<void(const replication::Pedido&, replication::Tela&)>& body)
{
    // A click that gets through while a command runs (from a pump inside
    // it) must not start a second command on the same connections.
    if (running_)
        return;
    running_ = true;
    replication::pedidoDeCancelamento = false;
    replication::paradaImediata = false;
    limparRelatorio();
    // The previous command's last text goes; it comes back only when this one
    // ends at its question, having done nothing.
    const std::string statusAnterior = statusAtual_;
    setStatus("");
    // Every command button stays locked while any command runs; each comes
    // back as the command left it.
    std::vector<std::pair<QPushButton*, bool>> antes;
    for (QPushButton* b : botoesDeComando()) {
        antes.emplace_back(b, b->isEnabled());
        b->setEnabled(false);
    }
    btnCancelar->setEnabled(true);

    // The command runs on a thread of its own; this one keeps the window
    // drawn and answering until the command has ended.
    const replication::Pedido p = pedido();
    std::exception_ptr erro;
    falhaSemStatus_.clear();
    bool escreveuStatus = false;
    {
        TelaDoTrabalho tela(*this);
        QEventLoop espera;
        QTimer esperas;
        QObject::connect(&esperas, &QTimer::timeout, this, [this] { mostrarEspera(); });
        esperas.start(250);
        std::thread trabalho([&] {
            try {
                body(p, tela);
            } catch (...) {
                erro = std::current_exception();
            }
            QMetaObject::invokeMethod(&espera, &QEventLoop::quit, Qt::QueuedConnection);
        });
        espera.exec();
        trabalho.join();
        escreveuStatus = tela.escreveuStatus;
    }
    btnCancelar->setEnabled(false);

    // A command that failed or was stopped before its first status text
    // says so there: the line never goes on showing an earlier command's
    // success, nor the gauge its 100 %.
    if (!escreveuStatus) {
        std::string motivo = falhaSemStatus_;
        bool cancelado = replication::pedidoDeCancelamento.load();
        if (erro) {
            try {
                std::rethrow_exception(erro);
            } catch (const replication::Cancelado&) {
                cancelado = true;
            } catch (const std::exception& e) {
                motivo = e.what();
            } catch (...) {
            }
        }
        if (cancelado || !motivo.empty()) {
            motivo = motivo.substr(0, motivo.find('\n'));
            setStatus(cancelado ? "CANCELADO" : "NÃO CONCLUÍDO: " + motivo);
            gauge().setProgress(gauge().minValue());
        } else if (!erro) {
            setStatus(statusAnterior);  // "Não" at the question: the window as it was
        }
    }

    try {
        if (erro)
            std::rethrow_exception(erro);
    } catch (const replication::Cancelado&) {
        // Stopped by the operator: the summary says so; no error box.
    } catch (const std::exception& e) {
        // The default error box: the error's message, where it happened, the
        // application's title.
        // A server's failure the library words in English is told in
        // Portuguese, its words and number in the details.
        const replication::ErroExplicado explicado = replication::explicarErro(e, rede_);
        std::string texto = explicado.texto;
        std::string detail = explicado.detalhe;
        if (detail.empty()) {
            texto = replication::textoDoErro(e.what());
            const std::string onde = replication::ondeFoiOErro(e);
            if (!onde.empty())
                texto += "\n\n" + onde;
            if (unsigned code = replication::codigoDoErro(e))
                detail = "Erro do servidor nº " + std::to_string(code);
        }
        messageBox(texto, tituloDaAplicacao().toStdString(), Botoes::Ok, Icone::Erro, detail);
    }
    for (auto [b, estava] : antes)
        b->setEnabled(estava);
    running_ = false;
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void TForm1::btnCancelarClick()
{
    // A second click gives up at once what still waits on a server.
    if (running_ && replication::pedidoDeCancelamento.exchange(true))
        replication::paradaImediata = true;
}

void TForm1::closeEvent(QCloseEvent* e)
{
    if (running_) {
        // The command goes on to its end; the window closes after it.
        closePending_ = true;
        e->ignore();
        return;
    }
    e->accept();
}

void TForm1::btnAtualizarClick()
{
    executarComando(replication::Comando::Atualizar);
}

void TForm1::btnFornecedoreClick()
{
    executarComando(replication::Comando::Fornecedores);
}

void TForm1::btnMarcaClick()
{
    executarComando(replication::Comando::Marcas);
}

void TForm1::Button1Click()
{
    executarComando(replication::Comando::Itens);
}

void TForm1::btnVerificarClick()
{
    comando([this](const replication::Pedido& p, replication::Tela& tela) {
        const replication::ResultadoVerificacao r =
            replication::verificar(rede_, replication::filiaisMarcadas(rede_.lojas(), p), tela);
        naJanela(this, [&] { mostrarGrade(QStringLiteral("Verificação das filiais"), replication::gradeDe(r), {}); });
    });
}

void TForm1::btnPreviaClick()
{
    comando([this](const replication::Pedido& p, replication::Tela& tela) {
        const replication::ResultadoPrevia r =
            replication::prever(rede_, replication::filiaisMarcadas(rede_.lojas(), p), p.produtos, p.precos, tela);
        naJanela(this, [&] {
            mostrarGrade(QString::fromUtf8("Prévia da atualização"), replication::gradeDe(r),
                         QString::fromStdString(replication::textoDoResumo(r)));
        });
    });
}
