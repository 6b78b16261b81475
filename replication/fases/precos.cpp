#include "atualizacao.h"
#include "replication/tabelas.h"
#include "lote.h"
#include "composicao.h"
#include "confirmacao.h"
#include "diferencas.h"
#include "porid.h"
#include "db/agenda/agenda.h"
#include "db/agenda/medida.h"
#include "porchave.h"
#include "db/connection.h"
#include "db/error.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace replication {

namespace {

constexpr const TabelaDaCorrida& cadtabprecos = tabelaEscrita("cadtabprecos");
constexpr const TabelaDaCorrida& tabprecositens = tabelaEscrita("tabprecositens");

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
    static constexpr PorChave tabelas{cadtabprecos.nome,   cadtabprecos.chave[0],  "update cadtabprecos set ",
                                      "where codtab=",     cadtabprecos.colunas, "TABELA DE PREÇOS ",
                                      "da tabela de preços", "tabela de preços", false,
                                      false,               cadtabprecos.consulta[0]};
    // In the order of their codes when only what differs is sent.
    const std::string leitura = std::string(cadtabprecos.consulta[0]);
    db::Query origem(&run.rede.central(), {run.pedido.soDiferencas
                                               ? leitura + " order by " + std::string(cadtabprecos.chave[0])
                                               : leitura});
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

// The items when only what differs is sent (porid.h), side by side on every
// checked branch; false when the head office's ids are no whole numbers or a
// branch lacks a column, and the whole reload runs instead.
bool replicarItensDiferentes(Corrida& run)
{
    db::Query itens(&run.rede.central());
    itens.setFluxo(true);
    std::future<void> sessao = prepararAoLado(itens);

    const std::vector<Filial*> filiais = run.marcadas(rede::Fase::Tabelas);
    const std::string_view tabelas[] = {"tabprecositens"};
    const std::string consulta = EsquemaDaLoja::consulta(tabelas);
    const db::DonoDaTroca dono{{}, "tabprecositens", {}, {}};
    db::Agenda esquemas;
    for (Filial* f : filiais)
        esquemas.pedir(db::Troca::de(f->conexao, {"set session group_concat_max_len = 67108864", consulta}, dono));
    esquemas.pedir(db::Troca::instrucao(run.rede.central(), consulta, dono));
    esquemas.rodada();
    EsquemaDaLoja central;
    {
        db::Query q(&run.rede.central());
        q.adopt(esquemas[filiais.size()].ultimaResposta());
        central.ler(q);
    }
    if (!central.coluna("tabprecositens", "id").inteira())
        return false;

    // The items by price table, when every server keeps the table's code as
    // a whole number: a day that reprices one table compares the others equal.
    RecargaPorId recarga(run, tabprecositens.nome, tabprecositens.colunas, tabprecositens.id, false);
    bool porTabela = central.coluna("tabprecositens", "codtab").inteira();
    db::Agenda leitura;
    std::vector<RecargaPorId::Destino> destinos;
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        EsquemaDaLoja e;
        db::Query q(&filiais[i]->conexao);
        q.adopt(esquemas[i].ultimaResposta());
        e.ler(q);
        // The whole reload puts the store's own columns back to their defaults:
        // an item whose own columns moved off them is rewritten too.
        FormaDaRecarga f(tabprecositens.colunas, e, tabprecositens.nome, true);
        if (!f.completa)
            return false;  // the whole reload says what is missing
        porTabela = porTabela && e.coluna("tabprecositens", "codtab").inteira();
        destinos.push_back({filiais[i], std::move(f), {tabprecositens.colunas.begin(), tabprecositens.colunas.end()}, {}});
    }
    if (porTabela)
        recarga.agruparPor("codtab");
    for (std::size_t i = 0; i < filiais.size(); ++i)
        leitura.pedir(db::Troca::instrucao(
            filiais[i]->conexao, sqlDosBlocos("tabprecositens", destinos[i].forma.sql(), recarga.sqlDoBloco()), dono));
    // The branches digest their items while the head office's are read.
    db::AguardarAoSair aguardar(leitura);
    leitura.enviarTodas();

    std::string texto;
    for (const std::string& l : leituraDe(tabprecositens))
        texto += l + "\r\n";
    // A NULL price table travels as empty text, which the stores keep as 0:
    // those items come with the table 0's, so that each block comes whole.
    itens.setText(texto + (porTabela ? "order by coalesce(tabprecositens.codtab, 0), tabprecositens.id"
                                     : "order by tabprecositens.id"));
    sessao.get();
    lerDaCentral(run, itens);
    itens.first();

    std::vector<std::size_t> trocas;
    for (std::size_t i = 0; i < destinos.size(); ++i) {
        recarga.servir(std::move(destinos[i]));
        trocas.push_back(i);
    }
    recarga.blocosEm(leitura, std::move(trocas));
    recarga.copiar(itens, [&](int lidos) {
        run.tela.setStatus(textoContado("TABELA PREÇO ITENS ", lidos, run.QtRegistros));
        run.tela.gauge().setProgress(lidos);
        run.tela.processMessages();
    });
    recarga.confirmar();
    recarga.contar();
    return true;
}

// The items are reloaded whole, one transaction per branch, all open side by
// side until the last item is in: a failure anywhere rolls every branch back
// to the items it had, so no store is ever left without its prices. Each
// chunk of items goes to every checked branch before the next is read.
void replicarItens(Corrida& run)
{
    if (run.pedido.soDiferencas && replicarItensDiferentes(run))
        return;
    db::Query itens(&run.rede.central(), leituraDe(tabprecositens));
    itens.setFluxo(true);
    lerDaCentral(run, itens);
    itens.first();

    // The reload counted as a preview counts it (registro.h); a preview
    // stops there.
    const std::vector<Filial*> esvaziadas = run.marcadas(rede::Fase::EsvaziarItens);
    const bool registrar = run.pedido.soDiferencas || !run.registro.escreve();
    if (registrar)
        for (Filial* filial : esvaziadas)
            run.registro.excluir(filial->loja.id, "tabprecositens", linhasNaLoja(filial->conexao, "tabprecositens"));
    if (!run.registro.escreve()) {
        std::uint64_t n = 0;
        for (; !itens.eof(); itens.next())
            ++n;
        for (Filial* filial : run.marcadas(rede::Fase::Tabelas))
            run.registro.inserir(filial->loja.id, "tabprecositens", n);
        return;
    }
    std::vector<db::Transaction> recargas;
    recargas.reserve(esvaziadas.size());
    for (Filial* filial : esvaziadas)
        recargas.push_back(esvaziarItens(*filial));

    const std::vector<Filial*> escritas = run.marcadas(rede::Fase::Tabelas);
    std::vector<Lote> lotes;
    lotes.reserve(escritas.size());
    for (Filial* filial : escritas)
        lotes.emplace_back(filial->conexao, tabprecositens.colunas);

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
        confirmarRecarga(recarga, "tabprecositens");
    if (registrar)
        for (Filial* filial : escritas)
            run.registro.inserir(filial->loja.id, "tabprecositens", std::uint64_t(enviados));
}

}  // namespace

void replicarTabelasDePreco(Corrida& run)
{
    db::naEtapa("tabelas de preço", [&] { replicarTabelas(run); });
    db::naEtapa("itens das tabelas de preço", [&] { replicarItens(run); });
}

}  // namespace replication
