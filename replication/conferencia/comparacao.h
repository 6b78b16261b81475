#pragma once

// Compares what the branches hold with what an update run would leave on
// them, writing nothing to any table of a store: each branch converts the
// head office's values itself, into a temporary table of its own session
// shaped like its own table, and the two are compared there. The
// verification reads through this.

#include "rede/rede.h"
#include "replication/pedido.h"
#include "replication/tabelas.h"
#include "replication/tela.h"

#include <string>
#include <string_view>
#include <vector>

namespace replication {

// The ids of the stores a request serves, in the order of every grid.
std::vector<std::string> filiaisMarcadas(const rede::Lojas& lojas, const Pedido& pedido);

// One table of one branch against what the run would leave there. Rows are
// counted with their copies: a row the run would write twice and the branch
// holds once is one missing row.
struct Comparacao {
    std::string tabela;
    // Rows the run would write that the branch lacks.
    long long faltando = 0;
    // Rows the branch holds that the run would remove (only tables the run
    // empties and reloads, and the barcodes of the head office's products;
    // a branch's own products and price tables are never counted).
    long long sobrando = 0;
    // Rows present on both sides under the same key whose replicated
    // columns differ.
    long long diferentes = 0;
    // The first few keys among them (codprod, codtab, codsecao ...; keys of
    // several columns joined by '/').
    std::vector<std::string> exemplos;

    bool igual() const { return faltando == 0 && sobrando == 0 && diferentes == 0; }
};

struct ComparacaoDaFilial {
    std::string id;    // "saopedro"
    std::string nome;  // "São Pedro"
    std::vector<Comparacao> tabelas;
};

// Compares `tabelas` (names from tabelasDaCorrida, compared in that order
// whatever the order given) on each branch of `filiais`, side by side. The
// head office is read in chunks. Status lines go to `tela`, prefixed by
// `rotulo`. A server that fails raises db::DbError naming branch and table;
// the session's temporary tables are dropped on every way out.
std::vector<ComparacaoDaFilial> comparar(rede::Rede& rede, const std::vector<std::string>& filiais,
                                         const std::vector<std::string>& tabelas, Tela& tela,
                                         std::string_view rotulo);

}  // namespace replication
