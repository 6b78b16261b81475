/*
 * Hands each store table's planned counts to the screen, and counts a table's rows at a store.
 */
#include "registro.h"

#include "db/query.h"

namespace replication {

void Registro::contar(Tela& tela)
{
    std::map<std::pair<std::string, std::string>, Planejados> contados;
    // The swap leaves the record empty, so later counts start afresh and none reach the screen
    // twice.
    contados.swap(porTabela_);
    for (const auto& [onde, p] : contados)
        if (!p.nenhum())
            tela.comparados(onde.first, onde.second, Comparados{0, 0, 0, p});
}

std::uint64_t linhasNaLoja(db::Connection& conexao, std::string_view tabela)
{
    db::Query q(&conexao);
    q.setLines({"select count(*) from `" + std::string(tabela) + "`"});
    q.open();
    return q.eof() ? 0 : std::uint64_t(q.field(0).asInteger());
}

}  // namespace replication
