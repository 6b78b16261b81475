#include "atualizacao.h"
#include "replication/colunas.h"
#include "lote.h"
#include "porchave.h"
#include "db/connection.h"
#include "db/error.h"

#include <vector>

namespace replication {

namespace {

// The price-table columns the run copies, in the order of the statement.
// The code itself is the key: it goes into the text, after these lines.
constexpr Coluna colunasDaTabela[] = {
    {"descricao=:descricao", "descricao", Tipo::Texto},
    {",percvariacao=:percvariacao", "percvariacao", Tipo::Numero},
    {",ativo=:ativo", "ativo", Tipo::Texto},
    {",codfilial =:codfilial", "codfilial", Tipo::Texto},
    {",padrao =:padrao", "padrao", Tipo::Texto},
    {", EnviaTablet =:EnviaTablet", "EnviaTablet", Tipo::Texto},
    {",PrecoSite =:PrecoSite", "PrecoSite", Tipo::Texto},
    {",MaxDesc =:MaxDesc", "MaxDesc", Tipo::Texto},
    {",ValorMinimo =:ValorMinimo", "ValorMinimo", Tipo::Texto},
    {",ordem =:ordem", "ordem", Tipo::Texto},
    {",abreviatura =:abreviatura", "abreviatura", Tipo::Texto},
    {",Tipo =:Tipo", "Tipo", Tipo::Texto},
    {",PrecoPorItem =:PrecoPorItem", "PrecoPorItem", Tipo::Texto},
    {",minVolume =:minVolume", "minVolume", Tipo::Texto},
    {",AcescPrVenda =:AcescPrVenda", "AcescPrVenda", Tipo::Texto},
};

// One item as the branches receive it; the id comes along, so every store
// keeps the head office's numbering.
constexpr Coluna insertDoItem[] = {
    {"insert into tabprecositens set ", {}, Tipo::SemValor},
    {"codprod=:codprod", "codprod", Tipo::Texto},
    {",preco=:preco", "preco", Tipo::Numero},
    {",menorpreco=:menorpreco", "menorpreco", Tipo::Numero},
    {",codtab=:codtab", "codtab", Tipo::Texto},
    {",percvariacao=:percvariacao", "percvariacao", Tipo::Numero},
    {",promocao=:promocao", "promocao", Tipo::Texto},
    {",id=:id", "id", Tipo::Texto},
};

// Reads the head-office rows afresh and sizes the counted texts and the gauge by them.
void lerDaCentral(Corrida& run, db::Query& origem)
{
    origem.close();
    origem.open();
    run.QtRegistros = origem.recordCount();
    run.tela.gauge().setMaxValue(origem.recordCount());
    run.tela.gauge().setMinValue(0);
}

// Every head-office price table, updated where the branch has it and
// inserted where not; tables only the branch has stay as they are.
void replicarTabelas(Corrida& run)
{
    static constexpr PorChave tabelas{"cadtabprecos", "codtab",          "update cadtabprecos set ",
                                      "where codtab=", colunasDaTabela, "TABELA DE PREÇOS ",
                                      "da tabela de preços", "tabela de preços", false,     false};
    db::Query origem(&run.rede.central(), {"select * from cadtabprecos"});
    lerDaCentral(run, origem);
    std::vector<DestinoPorChave> ordem;
    for (Filial* f : run.filiais.emOrdem(rede::Fase::Tabelas))
        ordem.push_back({*f});
    copiarPorChave(run, origem, tabelas, ordem);
}

// Opens the branch's reload and empties its items inside it. A delete rather
// than a truncate, which would commit at once and could not be undone. The
// delete goes at once, so the branches are emptied in this step's own order.
db::Transaction esvaziarItens(Filial& filial)
{
    db::Transaction recarga(filial.conexao);
    filial.query.setLines({"delete from tabprecositens"});
    filial.query.execSQL();
    recarga.flush();
    return recarga;
}

// The items are reloaded whole, one transaction per branch, all open side by
// side until the last item is in: a failure anywhere rolls every branch back
// to the items it had, so no store is ever left without its prices. Each
// chunk of items goes to every checked branch before the next is read.
void replicarItens(Corrida& run)
{
    db::Query itens(&run.rede.central(), leituraDosItensDePreco());
    itens.setFluxo(true);
    lerDaCentral(run, itens);
    itens.first();

    const std::vector<Filial*> esvaziadas = run.marcadas(rede::Fase::EsvaziarItens);
    std::vector<db::Transaction> recargas;
    recargas.reserve(esvaziadas.size());
    for (Filial* filial : esvaziadas)
        recargas.push_back(esvaziarItens(*filial));

    const std::vector<Filial*> escritas = run.marcadas(rede::Fase::Tabelas);
    std::vector<Lote> lotes;
    lotes.reserve(escritas.size());
    for (Filial* filial : escritas)
        lotes.emplace_back(filial->conexao, insertDoItem);

    int enviados = 0;
    while (!itens.eof()) {
        enviados += int(lerLote(itens, lotes));
        run.tela.setStatus(textoContado("TABELA PREÇO ITENS ", enviados, run.QtRegistros));
        enviarJuntos(lotes, &itens);
        run.tela.gauge().setProgress(enviados);
        run.tela.processMessages();
    }

    // Every branch's rows reach its server before any branch commits, so a
    // row refused anywhere still finds all the reloads open.
    for (db::Transaction& recarga : recargas)
        recarga.flush();
    for (db::Transaction& recarga : recargas)
        recarga.commit();
}

}  // namespace

void replicarTabelasDePreco(Corrida& run)
{
    db::naEtapa("tabelas de preço", [&] { replicarTabelas(run); });
    db::naEtapa("itens das tabelas de preço", [&] { replicarItens(run); });
}

std::span<const Coluna> colunasReplicadasDaTabelaDePreco()
{
    return colunasDaTabela;
}

std::vector<std::string> leituraDosItensDePreco()
{
    return {"select tabprecositens.* from tabprecositens,cadprod", "where tabprecositens.codprod=cadprod.codprod",
            "and cadprod.excluido='N'"};
}

std::span<const Coluna> insercaoDoItemDePreco()
{
    return insertDoItem;
}

}  // namespace replication
