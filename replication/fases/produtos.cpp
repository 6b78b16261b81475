/*
 * Copies the head office's products to the branches, in the order the products phase gives, by key
 * inside a "produtos" step, reading from the run's products query. PreencherSQL appends the
 * product's column lines to a store's query and binds them from the current product row.
 */
#include "produtos.h"

#include "replication/tabelas.h"
#include "porchave.h"
#include "db/error.h"

#include <vector>

namespace replication {

namespace {

void preencherSQL(db::Query& filial, const db::Query& produto)
{
    // Both calls take this one column span, so the appended lines and the bound values follow the
    // same list.
    const std::span<const Coluna> colunas = tabelaEscrita("cadprod").colunas;
    adicionarLinhas(filial, colunas);
    vincular(filial, produto, colunas);
}

}  // namespace

void PreencherSQL(Corrida& run, Filial& filial)
{
    preencherSQL(filial.query, run.produtos);
}

void replicarProdutos(Corrida& run)
{
    static constexpr const TabelaDaCorrida& cadprod = tabelaEscrita("cadprod");
    static constexpr PorChave produtos{cadprod.nome,   cadprod.chave[0], "update cadprod set ",
                                       "where codprod=", cadprod.colunas, "PRODUTOS ",
                                       "do produto",     "produto",        true,
                                       true,             cadprod.consulta[0]};
    std::vector<DestinoPorChave> ordem;
    for (Filial* f : run.filiais.emOrdem(rede::Fase::Produtos))
        ordem.push_back({*f});
    // A failure inside the copy is reported under the "produtos" step.
    db::naEtapa("produtos", [&] { copiarPorChave(run, run.produtos, produtos, ordem); });
}

}  // namespace replication
