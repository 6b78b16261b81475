#pragma once

// The one way in for both front ends: a command, what it is asked to do, and
// the report of what it did to each store.

#include "manutencao.h"
#include "replication/comandos.h"
#include "replication/relatorio/relatorio.h"
#include "replication/relatorio/saidas.h"

#include <exception>
#include <string_view>

namespace maintenance {

using replication::Comando;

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
