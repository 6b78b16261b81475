#pragma once

// The verification: are the stores in line with the head office? For every
// chosen branch and every table the update run writes, what the branch holds
// against what a run would leave there. Nothing is written to any table of
// any store.

#include "comparacao.h"

namespace replication {

struct ResultadoVerificacao {
    // One entry per chosen branch, in the order of the comparisons (rede::Fase::Comparacao); each with
    // every compared table, in the run's order.
    std::vector<ComparacaoDaFilial> filiais;

    bool igual() const;
};

// `filiais`: store ids ("juazeiro", "crato", "saopedro", "cd", and those the settings add);
// `tabelas`: every table of the run unless told otherwise (right after a run
// without products, say, tabelasDaCorridaCom(false, true) from replication/tabelas.h).
// Connects the head office and the chosen branches (a failure raises
// db::DbError). Status lines "VERIFICANDO <tabela> <linhas lidas>", then
// "VERIFICAÇÃO CONCLUÍDA".
ResultadoVerificacao verificar(rede::Rede& rede, const std::vector<std::string>& filiais, Tela& tela,
                               const std::vector<std::string>& tabelas = tabelasDaCorrida);

// The first differing keys of each branch and table that differs, as the
// report's JSON lists them, for a terminal under the grid: a heading and
// "  Crato, cadprod: 3, 7" lines; empty when every store is in line.
std::string textoDosExemplos(const ResultadoVerificacao& r);

}  // namespace replication
