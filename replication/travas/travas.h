#pragma once

// The safety rails: before a command writes anything, each table it empties
// and reloads is counted at the head office and on every chosen branch. A
// head-office table that is empty while the branch's is not, or that would
// shrink the branch's table by more than a limit, stops the command before
// any write, unless the operator says to go on anyway.

#include "replication/comandos.h"
#include "replication/conferencia/comparacao.h"

#include <string>
#include <vector>

namespace replication {

// The share of a branch's rows a reload may take away without a question,
// as a fraction (0.5 is 50 %).
inline constexpr double limiteDeEncolhimentoPadrao = 0.5;

struct Violacao {
    std::string filial;      // id: "crato"
    std::string nomeFilial;  // "Crato"
    std::string tabela;
    long long naCentral = 0;  // rows the reload would send
    long long naFilial = 0;   // rows the branch holds now
    std::string texto;        // one sentence for the operator
};

// The counts a reload of `tabela` would send from the head office: the
// select it reads from, as a count.
std::string contagemDaOrigem(const std::string& tabela);

// Counts the sources of `comando`'s reloads at the head office and the
// tables on each chosen branch the command serves (its stores in the table
// of commands: the supplier, brand and item refreshes never serve CD,
// whatever is chosen) and returns every
// violation, branch by branch in the command's order: a source that is empty
// while the branch's table is not, or that holds fewer than (1 - `limite`)
// of the branch's rows. `precos` says whether the update run reloads the
// price items. Reads counts only; writes nothing. A server that cannot be
// reached, or a count refused, raises db::DbError; a `limite` outside 0 to 1
// raises std::invalid_argument.
std::vector<Violacao> verificarTravas(rede::Rede& rede, Comando comando,
                                      const std::vector<std::string>& filiais, bool precos,
                                      double limite = limiteDeEncolhimentoPadrao);

// The text of the "Atenção" box that asks whether to go on anyway (its
// default answer must be "Não"), or of the headless refusal.
std::string perguntaDasTravas(const std::vector<Violacao>& violacoes);
std::string recusaDasTravas(const std::vector<Violacao>& violacoes);

// The rails of a command, once its servers are connected and before anything
// is written. When a reload would empty or shrink a branch's table too much
// the operator is asked ("Atenção", default "Não") unless the request forces
// it. False: stop, nothing written.
bool passarPelasTravas(rede::Rede& rede, Tela& tela, const Pedido& pedido, Comando comando);

}  // namespace replication
