#pragma once

// What a branch receives in the copy by key (replication/porchave.h) for a
// run of head-office rows: a plain function of the rows' values, read once,
// of the keys the branch already has and of the branch's sizes, to the list
// of statements. It needs no server and no cursor: when the statements
// travel and when they are committed is the scheduler's business
// (db/agenda/agenda.h).

#include "replication/colunas.h"
#include "db/agenda/medida.h"
#include "db/query.h"
#include "db/statement.h"
#include "db/value.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace replication {

struct PorChave;

// One head-office row of the copy, its values read once.
struct LinhaLida {
    std::string chave;                // in its plain form
    std::vector<db::Value> valores;   // one per named column of the copy, in the columns' order
    std::vector<std::string> barras;  // its barcodes, when the copy replaces them
};

// Reads the named columns of `colunas` from the current row of `origem`, each
// by its kind (a column that is never bound: NULL). A value that does not
// read raises its error.
std::vector<db::Value> lerValores(const db::Query& origem, std::span<const Coluna> colunas);

// The statements of one copy, composed once.
class Composicao {
public:
    explicit Composicao(const PorChave& copia);

    // What a branch that has the keys `existentes` receives for `linhas`, in
    // order: each run of rows it lacks in one multi-row INSERT (cut where
    // `medida` says), each row it has in its UPDATE; then, with barcodes,
    // one DELETE of the rows' barcodes and the inserts of theirs. Texts are
    // quoted by `citar`.
    std::vector<std::string> oQueRecebe(std::span<const LinhaLida> linhas,
                                        const std::unordered_set<std::string>& existentes,
                                        const db::Medida& medida, const db::Citar& citar) const;

private:
    // The template and, for each of its parameters, the place of its value
    // among a row's values (none: NULL).
    struct Molde {
        db::StatementTemplate texto;
        std::vector<std::size_t> valor;
    };
    void ligar(Molde& m) const;
    std::string escrever(const Molde& m, const LinhaLida& l, const db::Citar& citar) const;

    const PorChave& copia_;
    std::vector<std::string_view> nomes_;  // the named columns, in order
    std::string cabecaDoInsert_;
    Molde valores_;      // "(:a,:b,...," of one inserted row; its key and ")" follow
    Molde atualizacao_;  // the update, up to "where <key>="; its key follows
};

}  // namespace replication
