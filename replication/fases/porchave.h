#pragma once

// The copy by key that the product phase and the price tables share: every
// head-office row is updated on a branch that has its key and inserted on one
// that has not; rows only a branch has stay as they are. For products, the
// branch's barcodes of each product are replaced by the head office's.
//
// What one branch receives for a remessa (a run of consecutive head-office
// rows with distinct keys), in one transaction of that branch:
//   1. the keys of the remessa it already has, read in one query;
//   2. the rows in the head office's order: each run of consecutive rows it
//      lacks in one multi-row INSERT (same columns and values as the
//      single-row insert), each row it has in its UPDATE (composed line by
//      line as for a single row); then, with barcodes, one DELETE of the
//      remessa's barcodes and one multi-row INSERT of the head office's;
//   3. COMMIT.
// Every key is written and compared in its plain form ("1002.00" is 1002).
// Each step goes to every checked branch before any answer is awaited; the
// head office's barcodes of the whole remessa are read once, beside step 1.
// A branch commits only when every branch has taken step 2.
//
// When a branch refuses the remessa (or its link is lost), every branch
// gives it back and it goes again one product at a time, in the branches'
// order, one transaction per product and branch: the products before the
// refused one end on every branch, the refused one on the branches before
// the one that refused it, and the error names the product and the branch.
// When the replay goes through (the grouping was the trouble), the run goes
// on. A branch whose commit fails (or whose answer is lost) while the
// others commit gets the same remessa again in a new transaction; when that
// fails too, the run stops, and the error tells what each branch holds of
// the copy (db::Entrega).
//
// A head-office row that cannot be sent (a key that is not a whole number
// or that some branch's key column cannot hold exactly, a value that does
// not read) ends the remessa before it: the rows before it are written
// everywhere, then the run stops naming it.

#include "atualizacao.h"
#include "replication/colunas.h"
#include "db/agenda/medida.h"

#include <functional>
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
    std::string_view registro;     // a row as an error names it: "produto" (+ its key)
    bool codigosDeBarras;          // the row's barcodes are replaced too
    bool medidorDepoisDoProximo;   // the gauge shows the row that follows (products) or the row (price tables)
    // The head office's rows in its own order, as the whole copy reads them
    // ("select * from cadprod"): what the run that sends only what differs
    // sends goes in this order; none: every column of `tabela`.
    std::string_view leitura = {};
};

// A branch in the copy's order; what it receives is composed from `colunas`
// (replication/fases/composicao.h).
struct DestinoPorChave {
    Filial& filial;
};

// Rows per remessa (db/agenda/medida.h).
using db::linhasPorRemessa;

// Walks `origem` from its current row to its end, with the counted status
// text, the gauge and a pump per row, copying every row to the checked
// branches of `ordem` as above.
//
// When only what differs is sent, `origem` holds the head office's rows in
// the order of their keys, which the blocks' digests need. That walk only
// compares: it keeps, for each branch, the keys of the rows it must receive
// and whether it has them (keys, never rows). When some branch must receive
// something, or some key cannot be written, a second walk reads `leitura`
// and sends those rows in the head office's own order, each branch its
// own, through the same remessas as the whole copy; a key that cannot be
// written stops it there, once the rows before it are sent. When nothing
// differs there is no second walk.
void copiarPorChave(Corrida& run, db::Query& origem, const PorChave& copia, std::span<const DestinoPorChave> ordem);

// Called with the branches' connections between a remessa's writes and its
// commit, when set (the tests use it to break a branch's link there).
extern std::function<void(std::span<db::Connection* const>)> ganchoAntesDaConfirmacao;

}  // namespace replication
