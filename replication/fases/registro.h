#pragma once

// What the run decides to send each store, table by table, recorded where
// it sends it. A preview is the run itself with writing turned off: the same
// reads, digests and comparisons, and at each place where a row, a delete or
// a reload would leave for a store, only this record. Both count alike:
//   - a row the store lacks is an insert; one it holds whose digest differs
//     is an update; one it holds that the head office lacks is a delete;
//   - a row it holds that goes because its stored form cannot be predicted
//     (no digest: a FLOAT, an ENUM, a column the store lacks ...) is sent
//     unchanged, counted apart (semMudanca);
//   - a whole-table reload deletes the store's rows and inserts the head
//     office's: so many deletes, so many inserts.
// The counts reach the screen (Tela::comparados) and so the run's report.

#include "replication/tela.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace db {
class Connection;
}

namespace replication {

class Registro {
public:
    explicit Registro(bool previa) : previa_(previa) {}

    // Whether the run writes to the stores (false: a preview, which records only).
    bool escreve() const { return !previa_; }

    void inserir(const std::string& loja, std::string_view tabela, std::uint64_t n = 1) { de(loja, tabela).inserir += n; }
    void atualizar(const std::string& loja, std::string_view tabela, std::uint64_t n = 1) { de(loja, tabela).atualizar += n; }
    void excluir(const std::string& loja, std::string_view tabela, std::uint64_t n = 1) { de(loja, tabela).excluir += n; }
    void semMudanca(const std::string& loja, std::string_view tabela, std::uint64_t n = 1)
    {
        de(loja, tabela).semMudanca += n;
    }
    // A whole-table reload of `tabela` at this store (its rows, read with
    // linhasNaLoja) by the head office's `daCentral` rows.
    void recarga(const std::string& loja, std::string_view tabela, std::uint64_t daLoja, std::uint64_t daCentral)
    {
        excluir(loja, tabela, daLoja);
        inserir(loja, tabela, daCentral);
    }

    // Hands every count to the screen, once, and starts afresh.
    void contar(Tela& tela);

private:
    Planejados& de(const std::string& loja, std::string_view tabela)
    {
        return porTabela_[{loja, std::string(tabela)}];
    }

    bool previa_;
    std::map<std::pair<std::string, std::string>, Planejados> porTabela_;
};

// How many rows `tabela` holds at a store (a reload counts them as deletes).
std::uint64_t linhasNaLoja(db::Connection& conexao, std::string_view tabela);

}  // namespace replication
