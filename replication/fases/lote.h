#pragma once

// A whole-table reload sends its insert to a branch for many head-office rows
// at once: the rows are gathered into a chunk and each chunk travels in one
// execution of the prepared statement.

#include "replication/colunas.h"
#include "db/batch.h"
#include "db/agenda/medida.h"

#include <memory>
#include <span>
#include <vector>

namespace replication {

// Rows a reload gathers before sending them to a branch (db/agenda/medida.h). The
// data layer splits a chunk whose values outgrow what that branch takes in
// one packet, so this counts rows, never bytes.
using db::linhasPorLote;

// The insert of `colunas`, composed once on a branch connection, and the chunk
// of rows waiting to be sent with it.
class Lote {
public:
    Lote(db::Connection& filial, std::span<const Coluna> colunas);

    // Takes the current row of `origem` as the chunk's next row, each value
    // read by its column's kind. A parameter without value goes as NULL; one
    // of kind NumeroDaLinha gets how many rows this Lote has taken, this one
    // included.
    void adicionar(const db::Query& origem);
    // Takes a row already read (replication::lerValores over the same
    // columns: one value per named column), bound as adicionar binds a
    // head-office field of its kind; NumeroDaLinha gets `numero`.
    void adicionar(std::span<const db::Value> valores, std::int64_t numero);
    std::size_t linhas() const { return linhas_; }

    // The chunk's execution as the scheduler's record, waiting to be sent
    // (db::Agenda); a new chunk starts.
    db::Troca execucao();

private:
    struct Vinculo {
        Tipo tipo;
        std::string_view nome;
        db::BatchQuery::Param* parametro;
        int campo;  // column of the head-office row, found once per chunk
        std::size_t lido;  // place among the named columns (a row read already)
    };

    void localizarCampos(const db::Query& origem);

    std::unique_ptr<db::BatchQuery> comando_;
    std::vector<Vinculo> vinculos_;
    std::size_t linhas_ = 0;
    std::int64_t numeradas_ = 0;  // rows taken, over every chunk
};

// Sends each chunk to its branch, all before any answer is awaited, so the
// branches work at once; each keeps its own order. The first error, in the
// chunks' order, goes on once every answer is in.
// With `adiante`, the head-office stream the chunks were read from, the next
// chunk's rows are taken in while the branches work.
void enviarJuntos(std::span<Lote> lotes, db::Query* adiante = nullptr);

// Puts one head-office value, read by its kind, into row `i` of a batch parameter.
void preencher(db::BatchQuery::Param& p, std::size_t i, const db::Field& campo, Tipo tipo);

// Walks `origem` from its current row, at most linhasPorLote rows, adding
// each to every chunk of `lotes`. Returns how many rows it walked; with no
// chunk at all the rows are still walked and counted.
std::size_t lerLote(db::Query& origem, std::span<Lote> lotes);

}  // namespace replication
