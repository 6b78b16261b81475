#pragma once

// The one way in for both front ends: a command, what it is asked to do, and
// the report of what it did to each store.

#include "manutencao.h"
#include "replication/comandos.h"
#include "replication/relatorio/relatorio.h"
#include "replication/relatorio/saidas.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace maintenance {

using replication::Comando;

// The screen executar puts between a command and the front end's: it
// remembers the last warning shown (a connect warning, the chain taken by
// another command) and how long the boxes stayed open (no part of the
// command's time), its pump is where a stop asked for takes effect, and what
// a run that sends only what differs found equal goes into the report.
class TelaQueLembra : public Tela {
public:
    TelaQueLembra(Tela& t, replication::Relatorio& r) : t_(t), r_(r) {}
    void setEnabled(replication::Controle c, bool e) override { t_.setEnabled(c, e); }
    void setLojaEnabled(const std::string& id, bool e) override { t_.setLojaEnabled(id, e); }
    void setStatus(const std::string& text) override { t_.setStatus(text); }
    replication::Gauge& gauge() override { return t_.gauge(); }
    void processMessages() override
    {
        t_.processMessages();
        replication::verificarCancelamento();
    }
    replication::Resposta messageBox(const std::string& text, const std::string& caption,
                                     replication::Botoes buttons, replication::Icone icon,
                                     const std::string& detail = {}) override
    {
        if (icon == replication::Icone::Aviso)
            ultimoAviso = text;
        const auto aberta = std::chrono::steady_clock::now();
        const replication::Resposta resposta = t_.messageBox(text, caption, buttons, icon, detail);
        emCaixas += std::chrono::steady_clock::now() - aberta;
        // A question whose safe answer is No, not answered Yes: what stops
        // is its refusal (what was found, how to go on), not the question.
        if (icon == replication::Icone::Aviso && buttons == replication::Botoes::SimNaoPadraoNao
            && resposta != replication::Resposta::Sim && !detail.empty())
            ultimoAviso = detail;
        // The command starts once its question is answered Yes, not when
        // it was asked: the report's start is that moment.
        if (resposta == replication::Resposta::Sim && buttons == replication::Botoes::SimNao && !respondida &&
            replication::perguntaDeComando(text))
            respondida = std::chrono::system_clock::now();
        return resposta;
    }
    void setWaitCursor(bool on) override { t_.setWaitCursor(on); }
    void esperando() override { t_.esperando(); }
    void comparados(const std::string& loja, std::string_view tabela, const replication::Comparados& c) override
    {
        if (replication::RelatorioDaFilial* f = r_.filial(loja))
            f->tabela(tabela).somar(c);
        t_.comparados(loja, tabela, c);
    }

    std::string ultimoAviso;
    std::chrono::steady_clock::duration emCaixas{};
    // When the command's confirmation was answered Yes (none: it asked none).
    std::optional<std::chrono::system_clock::time_point> respondida;

private:
    Tela& t_;
    replication::Relatorio& r_;
};

// Runs a command that writes (one of the table of commands whose `escreve`
// is true) as its button does, and fills `relatorio` with what it did,
// whatever happens: an error goes on to the caller after the report is
// complete (its `saida` says how the program ends). A command that writes
// nothing raises std::invalid_argument.
Desfecho executar(Comando comando, rede::Rede& rede, Tela& tela, const Pedido& pedido,
                  replication::Relatorio& relatorio);

// The exit status of a command that ended in this error, the one table for
// every front end: settings refused 6; a server not reached at the start 3;
// a server or table refused by a safety check before writing (identity,
// character set, cascading keys, triggers, engines, TLS) 8; the chain's lock
// lost during the run 7; anything else 4. For a command that writes nothing
// (`escreve` false: a verification, a preview) a link lost on the way is a
// server not reached too.
replication::Saida saidaDoErro(const std::exception& e, bool escreve = true);

// What a statement does, as the report counts it: its verb ("insert",
// "update", "delete", "start", "commit", "rollback", or another word, lower
// case) and the table it writes (lower case; empty for none).
struct Classe {
    std::string verbo;
    std::string tabela;
};
Classe classificar(std::string_view sql);

}  // namespace maintenance
