#pragma once

#include "gauge.h"
#include "db/agenda/parada.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>

namespace replication {

// The controls a command reads or locks, beside the stores' check boxes
// (addressed by the store's id).
enum class Controle {
    btnAtualizar,
    cbPreco,
    cbProdutos,
    Button1,
    btnFornecedore,
    btnSecao,
    btnMarca,
};

// SimNaoPadraoNao: a question whose safe answer is No (the window makes it
// the default; without a window it is refused unless forced beforehand).
enum class Botoes { Ok, SimNao, SimNaoPadraoNao };
enum class Icone { Pergunta, Aviso, Exclamacao, Erro };
enum class Resposta { Ok, Sim, Nao };

// What the run decided to send a store for one table (replication/fases/registro.h):
// rows to insert, to update, to delete, and rows sent although nothing tells
// them different (their stored form cannot be predicted, so they go as they
// are). A whole-table reload counts the store's rows as deletes and the head
// office's as inserts.
struct Planejados {
    std::uint64_t inserir = 0;
    std::uint64_t atualizar = 0;
    std::uint64_t excluir = 0;
    std::uint64_t semMudanca = 0;

    bool nenhum() const { return !inserir && !atualizar && !excluir && !semMudanca; }
    void somar(const Planejados& p)
    {
        inserir += p.inserir;
        atualizar += p.atualizar;
        excluir += p.excluir;
        semMudanca += p.semMudanca;
    }
};

// What a run that sends only what differs found on a store for one table,
// and what it decided to send there.
struct Comparados {
    std::uint64_t iguais = 0;
    std::uint64_t blocosIguais = 0;
    std::uint64_t blocosEnviados = 0;
    Planejados plano{};
};

// What a command needs from a screen. The window implements it over its
// widgets; the headless front end over the terminal; tests over a script.

class Tela {
public:
    virtual ~Tela() = default;

    virtual void setEnabled(Controle c, bool enabled) = 0;
    // The check box of the store of this id.
    virtual void setLojaEnabled(const std::string& id, bool enabled) = 0;
    // Replaces the whole status line.
    virtual void setStatus(const std::string& text) = 0;
    virtual Gauge& gauge() = 0;
    // Dispatches pending window messages and returns when none is left.
    virtual void processMessages() = 0;
    // A modal box. `detail` is extra information (a server's message) that
    // the box may offer on request; it never replaces `text`.
    virtual Resposta messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                                const std::string& detail = {}) = 0;
    // The wait cursor while a long statement executes (none where there is no pointer).
    virtual void setWaitCursor(bool) {}
    // Called again and again while the servers are being connected: the
    // window keeps painting and takes a close. Not one of the command's pumps.
    virtual void esperando() {}
    // Whether the screen is being closed (the window's close button while a
    // command connects): the command stops before writing anything.
    virtual bool encerrando() const { return false; }
    // What a run that sends only what differs found on a store for one
    // table: the rows it left untouched because they were already equal, and
    // the chunks of rows it compared (equal ones are not sent). Called once
    // or more per store and table; the counts add up.
    virtual void comparados(const std::string& /*loja*/, std::string_view /*tabela*/, const Comparados& /*c*/) {}
};

// The operator's request to stop the running command (the window's
// "Cancelar", or SIGINT/SIGTERM without a window), and what is raised where
// the command stops for it (db/agenda/parada.h).
using db::Cancelado;
using db::pedidoDeCancelamento;
using db::paradaImediata;

// Throws Cancelado when a stop was asked for.
void verificarCancelamento();

// Shows the wait cursor for as long as it lives.
class CursorDeEspera {
public:
    explicit CursorDeEspera(Tela& t) : t_(t) { t_.setWaitCursor(true); }
    ~CursorDeEspera() { t_.setWaitCursor(false); }
    CursorDeEspera(const CursorDeEspera&) = delete;
    CursorDeEspera& operator=(const CursorDeEspera&) = delete;

private:
    Tela& t_;
};

// Caption of every box of the program's own.
inline const std::string tituloAtencao = "Atenção";

// The text of the default error box: the error's message, with a full stop
// appended when its last character sorts after the full stop (a letter, a
// digit, '?', ':' ...), not after '.', ',', '-', a blank or ')'.
std::string textoDoErro(const std::string& message);

// Where an error of a command happened, as the operator knows it: "Crato,
// produtos", "Central", "itens das tabelas de preço", "Crato, produtos,
// produto 3001"; empty when unknown.
std::string ondeFoiOErro(const std::exception& e);

// The server's error number of an error from the data layer, 0 for others.
unsigned codigoDoErro(const std::exception& e);

}  // namespace replication
