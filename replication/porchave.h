#pragma once

// The copy by key that the product phase and the price tables share: every
// head-office row is updated on a branch that has its key and inserted on one
// that has not; rows only a branch has stay as they are. For products, the
// branch's barcodes of each product are replaced by the head office's.
//
// What one branch receives for a remessa (a run of consecutive head-office
// rows with distinct keys), in one transaction of that branch:
//   1. the keys of the remessa it already has, read in one query;
//   2. one multi-row INSERT of the rows it lacks (same columns and values as
//      the single-row insert), one UPDATE per row it has (composed line by
//      line as for a single row), then, with barcodes, one DELETE of the
//      remessa's barcodes and one multi-row INSERT of the head office's;
//   3. COMMIT.
// Each step goes to every checked branch before any answer is awaited; the
// head office's barcodes of the whole remessa are read once, beside step 1.
// A branch commits only when every branch has taken step 2, so after any
// failure every branch holds exactly the remessas before the failing one:
// a product is never half-written, and never written on one branch and not
// on another. A head-office row that cannot be sent (a key that is not a
// whole number, a value that does not read) ends the remessa before it: the
// rows before it are written everywhere, then the run stops naming it.
// When a branch refuses the remessa, it is sent to that branch once more,
// row by row in one exchange and rolled back, to name the row refused.

#include "atualizacao.h"
#include "colunas.h"

#include <span>
#include <string_view>

namespace replication {

struct PorChave {
    std::string_view tabela;       // "cadprod"
    std::string_view chave;        // "codprod"
    std::string_view update;       // "update cadprod set "
    std::string_view onde;         // "where codprod="
    std::span<const Coluna> colunas;
    std::string_view rotulo;       // counted status text: "PRODUTOS "
    std::string_view oQue;         // the key check's text: "do produto"
    bool codigosDeBarras;          // the row's barcodes are replaced too
    bool medidorDepoisDoProximo;   // the gauge shows the row that follows (products) or the row (price tables)
};

// A branch in the copy's order, with its own column-list builder where it
// has one (products); without, the update is composed from `colunas`.
struct DestinoPorChave {
    Filial& filial;
    void (*preencherSQL)(Corrida&) = nullptr;
};

// Rows per remessa.
inline constexpr std::size_t linhasPorRemessa = 500;

// Walks `origem` from its current row to its end, with the counted status
// text, the gauge and a pump per row, copying every row to the checked
// branches of `ordem` as above.
void copiarPorChave(Corrida& run, db::Query& origem, const PorChave& copia, std::span<const DestinoPorChave> ordem);

}  // namespace replication
