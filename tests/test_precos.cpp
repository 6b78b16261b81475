// The price-table phase: price tables upserted by code, items reloaded whole
// in one transaction per branch, status texts and gauge, and what a failure
// leaves on the branches.

#include "rede/rede.h"
#include "db/error.h"
#include "replication/fases/atualizacao.h"
#include "replication/fases/lote.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"
#include "support/settings_variant.h"
#include "maintenance/execucao.h"
#include "replication/fases/confirmacao.h"

#ifndef _WIN32
#include <mysql.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <thread>

using namespace teste;
using replication::Desfecho;

namespace {

const std::string colunasDaTabela =
    "codtab, descricao, percvariacao, ativo, codfilial, padrao, EnviaTablet, PrecoSite, MaxDesc, ValorMinimo, "
    "ordem, abreviatura, Tipo, PrecoPorItem, minVolume, AcescPrVenda";

std::vector<Linha> tabelas(const std::string& grupo)
{
    return rows(grupo, "select " + colunasDaTabela + " from cadtabprecos order by codtab");
}

std::vector<Linha> itens(const std::string& grupo)
{
    return rows(grupo, "select id, codprod, preco, menorpreco, codtab, percvariacao, promocao "
                       "from tabprecositens order by id");
}

// Two head-office price tables, one full and one with NULL in every column it can.
void tabelasNaCentral()
{
    exec("central", "insert into cadtabprecos (" + colunasDaTabela + ") values "
                    "(1, 'Varejo', 5, 'S', '01', 'S', 'S', 'N', '10', '50', '1', 'VAR', 'V', 'N', '3', '0'), "
                    "(2, 'Atacado', -2.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                    "NULL, NULL)");
}

const std::vector<Linha> tabelasEsperadas{
    {"1", "Varejo", "5.0000", "S", "01", "S", "S", "N", "10", "50", "1", "VAR", "V", "N", "3", "0"},
    {"2", "Atacado", "-2.5000", "", "", "", "", "", "", "", "", "", "", "", "", ""},
};

// Products 1 and 5 are live, 2 is deleted, 3 has no mark, 4 does not exist.
// Only the items of 1 and 5 travel; their ids are far from the branches' own.
void itensNaCentral()
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values "
                    "(1, 'Batom', 'N'), (2, 'Esmalte', 'S'), (3, 'Pente', NULL), (5, 'Escova', 'N')");
    exec("central", "insert into tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao) "
                    "values (101, 1, 12.5, 11.9, 1, 0, 'S'), (150, 2, 9, 9, 1, 0, 'N'), (160, 3, 9, 9, 1, 0, 'N'), "
                    "(170, 4, 9, 9, 1, 0, 'N'), (205, 5, NULL, NULL, 2, NULL, NULL)");
}

const std::vector<Linha> itensEsperados{
    {"101", "1", "12.5000", "11.9000", "1", "0.0000", "S"},
    {"205", "5", "0.0000", "0.0000", "2", "0.0000", ""},
};

// Each branch's items before a run: its own, distinct from every other's.
void itensProprios(const std::string& grupo, int id)
{
    exec(grupo, "insert into tabprecositens (id, codprod, preco, codtab, promocao) values (" + std::to_string(id) +
                    ", 1, 3.25, 9, 'N'), (" + std::to_string(id + 1) + ", 7, 4, 9, 'S')");
}

// Changes a column's type on some servers for one test and puts it back.
class ColunaTrocada {
public:
    ColunaTrocada(std::vector<std::string> grupos, std::string tabela, std::string coluna,
                  const std::string& temporaria, std::string original)
        : grupos_(std::move(grupos)), tabela_(std::move(tabela)), coluna_(std::move(coluna)),
          original_(std::move(original))
    {
        for (const std::string& g : grupos_)
            exec(g, "alter table " + tabela_ + " modify " + coluna_ + " " + temporaria);
    }
    ~ColunaTrocada()
    {
        for (const std::string& g : grupos_) {
            exec(g, "truncate table " + tabela_);
            exec(g, "alter table " + tabela_ + " modify " + coluna_ + " " + original_);
        }
    }

private:
    std::vector<std::string> grupos_;
    std::string tabela_, coluna_, original_;
};

// A unique key on one branch's items, gone when the test ends.
class ChaveUnica {
public:
    ChaveUnica(std::string grupo, const std::string& colunas) : grupo_(std::move(grupo))
    {
        exec(grupo_, "create unique index ux_teste on tabprecositens (" + colunas + ")");
    }
    ~ChaveUnica() { exec(grupo_, "drop index ux_teste on tabprecositens"); }

private:
    std::string grupo_;
};

class PriceTablePhase : public ::testing::Test {
protected:
    void SetUp() override { emptyAll(); }

    // The phase alone, with the head office and every branch connected as an
    // earlier run would have left them; only the checked ones may be written.
    void replicar(TelaDeTeste& tela)
    {
        for (db::Connection* x : conexoes(c, servidores))
            x->connect();
        replication::Corrida run(c, tela, tela.pedido());
        replication::replicarTabelasDePreco(run);
        qtRegistros = run.QtRegistros;
    }

    // The whole update run, without the product phase.
    // Whether the run ended with a branch refusing a duplicate key.
    ::testing::AssertionResult recusaPorDuplicata(TelaDeTeste& tela)
    {
        try {
            atualizar(tela);
        } catch (const db::DbError& e) {
            if (e.etapa() != "itens das tabelas de preço" || e.servidor().empty())
                return ::testing::AssertionFailure() << "step '" << e.etapa() << "', server '" << e.servidor() << "'";
            if (std::string(e.what()).find("Duplicate entry") != std::string::npos)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "another error: " << e.what();
        }
        return ::testing::AssertionFailure() << "the run went on";
    }

    Desfecho atualizar(TelaDeTeste& tela)
    {
        tela.marcado[Controle::cbProdutos] = false;
        return replication::btnAtualizarClick(c, tela);
    }

    // What the four branches received from the run, merged in the order the
    // exchanges reached them, each as "branch: first line". The sandbox's
    // servers share one clock; a stable sort keeps the statements of one
    // exchange in their order.
    std::vector<std::string> recebidosEmOrdem()
    {
        const std::map<std::string, db::Connection*> conexoes{
            {"juazeiro", &c.ponto("juazeiro").conexao},
            {"crato", &c.ponto("crato").conexao},
            {"saopedro", &c.ponto("saopedro").conexao},
            {"cd", &c.ponto("cd").conexao}};
        std::vector<std::pair<std::string, std::string>> recebidos;  // (event time, "branch: first line")
        for (const auto& [g, conexao] : conexoes)
            for (const Linha& l : rows(g, "select event_time, argument from mysql.general_log "
                                              "where command_type in ('Query', 'Execute') and thread_id = " +
                                              std::to_string(conexao->threadId()) + " order by event_time"))
                for (const std::string& statement : statementsOf(l[1]))
                    recebidos.emplace_back(l[0], g + ": " + statement.substr(0, statement.find('\r')));
        std::stable_sort(recebidos.begin(), recebidos.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> ordem;
        for (const auto& r : recebidos)
            ordem.push_back(r.second);
        return ordem;
    }

    rede::Rede c{settingsFile()};
    int qtRegistros = -1;
};

TEST_F(PriceTablePhase, ATablePresentIsUpdatedInPlaceAMissingOneInsertedAndABranchOnlyOneKept)
{
    tabelasNaCentral();
    exec("crato", "insert into cadtabprecos (codtab, descricao, percvariacao, ativo, usuario, dtalteracao) values "
                  "(1, 'Antiga', 1, 'N', 'loja', '2024-01-02 03:04:05'), (9, 'Só do Crato', 0, 'S', 'loja', NULL)");
    exec("saopedro", "insert into cadtabprecos (codtab, descricao, MaxDesc) values (2, 'Velha', '99')");

    TelaDeTeste tela;
    replicar(tela);

    for (const std::string& g : filiais) {
        std::vector<Linha> esperado = tabelasEsperadas;
        if (g == "crato")
            esperado.push_back({"9", "Só do Crato", "0.0000", "S", "<NULL>", "N", "N", "N", "<NULL>", "<NULL>",
                                "<NULL>", "<NULL>", "<NULL>", "N", "<NULL>", "<NULL>"});
        EXPECT_EQ(tabelas(g), esperado) << g;
    }
    // An update leaves the columns the run does not copy alone; an insert
    // leaves them to the branch's defaults.
    EXPECT_EQ(rows("crato", "select codtab, usuario, dtalteracao from cadtabprecos order by codtab"),
              (std::vector<Linha>{{"1", "loja", "2024-01-02 03:04:05"}, {"2", "sistema", "<NULL>"},
                                  {"9", "loja", "<NULL>"}}));
}

TEST_F(PriceTablePhase, ItemsOfLiveProductsReplaceEveryBranchsItemsWithTheirIdsAndNullsAsZeroOrEmpty)
{
    tabelasNaCentral();
    itensNaCentral();
    exec("crato", "insert into cadtabprecos (codtab, descricao) values (9, 'Só do Crato')");
    int id = 1;
    for (const std::string& g : filiais)
        itensProprios(g, id += 10);

    TelaDeTeste tela;
    replicar(tela);

    for (const std::string& g : filiais)
        EXPECT_EQ(itens(g), itensEsperados) << g;
    // The branch's own table stays, its items went with the reload.
    EXPECT_EQ(scalar("crato", "select descricao from cadtabprecos where codtab = 9"), "Só do Crato");
}

TEST_F(PriceTablePhase, NumbersBoundAsTextArriveWithADecimalPoint)
{
    ColunaTrocada maxDesc({"central"}, "cadtabprecos", "MaxDesc", "DOUBLE NULL", "VARCHAR(15) NULL DEFAULT NULL");
    std::vector<std::string> todos = filiais;
    todos.push_back("central");
    ColunaTrocada valorMinimo(todos, "cadtabprecos", "ValorMinimo", "DECIMAL(15,2) NULL",
                              "VARCHAR(15) NULL DEFAULT NULL");
    exec("central", "insert into cadtabprecos (codtab, descricao, MaxDesc, ValorMinimo) values (1, 'Varejo', 2.5, 1234.5)");

    TelaDeTeste tela;
    replicar(tela);

    for (const std::string& g : filiais)
        EXPECT_EQ(rows(g, "select MaxDesc, ValorMinimo from cadtabprecos"), (std::vector<Linha>{{"2.5", "1234.50"}}))
            << g;
}

TEST_F(PriceTablePhase, OnlySaoPedroCheckedGetsEveryStatementAsComposedAndNoOtherBranchGetsAny)
{
    tabelasNaCentral();
    itensNaCentral();
    exec("saopedro", "insert into cadtabprecos (codtab, descricao) values (1, 'Antiga')");
    itensProprios("crato", 1);

    GeneralLog logSaoPedro("saopedro");
    GeneralLog logCrato("crato"), logJuazeiro("juazeiro"), logCD("cd");
    TelaDeTeste tela;
    tela.marcarSo({"saopedro"});
    replicar(tela);

    // What the branch's key column holds, read once. The price tables in
    // one transaction: which of them the branch has, read in one query; the
    // present one updated by the statement as composed, the missing one
    // inserted, in the head office's order. Then the items' reload.
    const std::vector<std::string> esperado{
        "select lower(table_name), lower(column_name), lower(data_type), column_type, numeric_precision, "
        "numeric_scale, character_maximum_length from information_schema.columns where table_schema = database() "
        "and ((lower(table_name) = 'cadtabprecos' and lower(column_name) = 'codtab')) order by lower(table_name) = "
        "'codbarras'",
        "START TRANSACTION",
        "select distinct remessa.chave_da_remessa from (select 1 as chave_da_remessa union all select 2) as remessa"
        " join cadtabprecos on cadtabprecos.codtab = remessa.chave_da_remessa",
        "update cadtabprecos set \r\ndescricao='Varejo'\r\n,percvariacao=5\r\n,ativo='S'\r\n,codfilial ='01'"
        "\r\n,padrao ='S'\r\n, EnviaTablet ='S'\r\n,PrecoSite ='N'\r\n,MaxDesc ='10'\r\n,ValorMinimo ='50'"
        "\r\n,ordem ='1'\r\n,abreviatura ='VAR'\r\n,Tipo ='V'\r\n,PrecoPorItem ='N'\r\n,minVolume ='3'"
        "\r\n,AcescPrVenda ='0'\r\nwhere codtab=1",
        "insert into cadtabprecos (descricao, percvariacao, ativo, codfilial, padrao, EnviaTablet, PrecoSite, MaxDesc,"
        " ValorMinimo, ordem, abreviatura, Tipo, PrecoPorItem, minVolume, AcescPrVenda, codtab)\r\n"
        "values ('Atacado',-2.5,'','','','','','','','','','','','','',2)",
        "COMMIT",
        "START TRANSACTION",
        "delete from tabprecositens",
        // Both items in one execution of the prepared insert; their values
        // are checked in the table below.
        "insert into tabprecositens set \r\ncodprod=?\r\n,preco=?\r\n,menorpreco=?\r\n,codtab=?"
        "\r\n,percvariacao=?\r\n,promocao=?\r\n,id=?",
        // What the reload's commit will leave, should its answer be lost.
        "CHECKSUM TABLE `tabprecositens`",
        "COMMIT",
    };
    EXPECT_EQ(logSaoPedro.queries(c.ponto("saopedro").conexao.threadId()), esperado);
    EXPECT_TRUE(logCrato.allQueries().empty());
    EXPECT_TRUE(logJuazeiro.allQueries().empty());
    EXPECT_TRUE(logCD.allQueries().empty());
    EXPECT_EQ(itens("saopedro"), itensEsperados);
    EXPECT_EQ(count("crato", "tabprecositens"), 2);
}

TEST_F(PriceTablePhase, EachStepServesTheBranchesInItsOwnOrder)
{
    tabelasNaCentral();
    exec("central", "delete from cadtabprecos where codtab = 2");
    itensNaCentral();

    std::map<std::string, std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : filiais)
        logs[g] = std::make_unique<GeneralLog>(g);
    TelaDeTeste tela;
    replicar(tela);

    // Each branch gets the price tables in one transaction, then its item
    // reload. Across branches: every price table is committed everywhere
    // before the first item table is emptied; the deletes go at once, in the
    // emptying order; the commits of the items wait until every branch has
    // all its items.
    const std::vector<std::string> ordem = recebidosEmOrdem();
    const std::vector<std::string> deUmaFilial{"select lower(table_name)", "START TRANSACTION",
                                               "select distinct remessa.chave_da_remessa from",
                                               "insert into cadtabprecos (descricao, percvariacao, ativo, codfilial, "
                                               "padrao, EnviaTablet, PrecoSite, MaxDesc, ValorMinimo, ordem, "
                                               "abreviatura, Tipo, PrecoPorItem, minVolume, AcescPrVenda, codtab)",
                                               "COMMIT", "START TRANSACTION",
                                               "delete from tabprecositens", "insert into tabprecositens set ",
                                               "CHECKSUM TABLE `tabprecositens`", "COMMIT"};
    for (const char* g : {"crato", "saopedro", "juazeiro", "cd"}) {
        std::vector<std::string> dela;
        for (const std::string& r : ordem)
            if (r.starts_with(std::string(g) + ": ") && r.find("max_allowed_packet") == std::string::npos) {
                std::string linha = r.substr(std::string(g).size() + 2);
                for (const std::size_t i : {0, 2})
                    if (linha.starts_with(deUmaFilial[i]))
                        linha = linha.substr(0, deUmaFilial[i].size());
                dela.push_back(linha);
            }
        EXPECT_EQ(dela, deUmaFilial) << g;
    }
    auto posicoes = [&](std::string_view oQue) {
        std::vector<std::pair<std::size_t, std::string>> p;
        for (std::size_t i = 0; i < ordem.size(); ++i)
            if (ordem[i].ends_with(oQue))
                p.emplace_back(i, ordem[i].substr(0, ordem[i].find(':')));
        return p;
    };
    const auto deletes = posicoes(": delete from tabprecositens");
    ASSERT_EQ(deletes.size(), 4u);
    std::vector<std::string> ordemDosDeletes;
    for (const auto& d : deletes)
        ordemDosDeletes.push_back(d.second);
    EXPECT_EQ(ordemDosDeletes, (std::vector<std::string>{"crato", "juazeiro", "saopedro", "cd"}));
    const auto commits = posicoes(": COMMIT");
    ASSERT_EQ(commits.size(), 8u);
    std::size_t tabelasConfirmadas = 0;
    for (const auto& cm : commits)
        tabelasConfirmadas += cm.first < deletes.front().first;
    EXPECT_EQ(tabelasConfirmadas, 4u);
    for (const auto& ins : posicoes(": insert into tabprecositens set "))
        EXPECT_LT(ins.first, commits[4].first) << ins.second;
}

TEST_F(PriceTablePhase, WithTheOptionClearedTheRunTouchesNoPriceTableOrItem)
{
    tabelasNaCentral();
    itensNaCentral();
    int id = 1;
    for (const std::string& g : filiais) {
        exec(g, "insert into cadtabprecos (codtab, descricao) values (1, 'Antiga')");
        itensProprios(g, id += 10);
    }
    std::map<std::string, std::pair<std::vector<Linha>, std::vector<Linha>>> antes;
    for (const std::string& g : filiais)
        antes[g] = {tabelas(g), itens(g)};

    GeneralLog logCrato("crato");
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    ASSERT_EQ(atualizar(tela), Desfecho::Concluido);

    for (const std::string& g : filiais)
        EXPECT_EQ(std::make_pair(tabelas(g), itens(g)), antes[g]) << g;
    for (const std::string& q : logCrato.allQueries())
        EXPECT_EQ(q.find("tabprecos"), std::string::npos) << q;
    for (const std::string& s : tela.status)
        EXPECT_NE(s.rfind("TABELA", 0), 0u) << s;
    EXPECT_EQ(tela.status.back(), "CONCLUÍDO COM SUCESSO...");
}

TEST_F(PriceTablePhase, StatusAndGaugeFollowBothWalksEvenWithNoBranchChecked)
{
    struct Caso {
        int tabelas, itens;
        // The items move a chunk at a time, each shown by its last item.
        std::vector<int> ultimosDosLotes;
    };
    const int lote = int(replication::linhasPorLote);
    for (const Caso& caso : {Caso{12, 3, {3}}, Caso{0, 2, {2}}, Caso{1, 2 * lote + 1, {lote, 2 * lote, 2 * lote + 1}}}) {
        SCOPED_TRACE(std::to_string(caso.tabelas) + " tabelas, " + std::to_string(caso.itens) + " itens");
        emptyAll();
        exec("central", "insert into cadprod (codprod, excluido) values (1, 'N')");
        for (int i = 1; i <= caso.tabelas; ++i)
            exec("central", "insert into cadtabprecos (codtab, descricao) values (" + std::to_string(i * 10) +
                                ", 'T')");
        if (caso.itens > 0)
            exec("central", "insert into tabprecositens (id, codprod, codtab) select seq, 1, 10 from seq_1_to_" +
                                std::to_string(caso.itens));

        std::vector<std::unique_ptr<GeneralLog>> logs;
        for (const std::string& g : filiais)
            logs.push_back(std::make_unique<GeneralLog>(g));
        TelaDeTeste tela;
        tela.marcarSo({});
        std::vector<int> maximos;
        tela.gauge().onRedraw = [&] {
            if (maximos.empty() || maximos.back() != tela.gauge().maxValue())
                maximos.push_back(tela.gauge().maxValue());
        };
        replicar(tela);

        std::vector<std::string> status;
        std::vector<int> progressos;
        for (int i = 1; i <= caso.tabelas; ++i) {
            status.push_back("TABELA DE PREÇOS " + std::to_string(i) + " de " + std::to_string(caso.tabelas));
            progressos.push_back(i);
        }
        for (int ultimo : caso.ultimosDosLotes) {
            status.push_back("TABELA PREÇO ITENS " + std::to_string(ultimo) + " de " + std::to_string(caso.itens));
            progressos.push_back(ultimo);
        }
        EXPECT_EQ(tela.status, status);
        EXPECT_EQ(tela.progressos, progressos);  // one pump per row or chunk, after its progress
        EXPECT_EQ(maximos, (std::vector<int>{caso.tabelas, caso.itens}));
        EXPECT_EQ(tela.gauge().minValue(), 0);
        EXPECT_EQ(qtRegistros, caso.itens);
        for (std::size_t i = 0; i < logs.size(); ++i)
            EXPECT_TRUE(logs[i]->allQueries().empty()) << filiais[i];
    }
}

TEST_F(PriceTablePhase, ACodeThatIsNotAWholeNumberStopsTheRunBeforeThatTableIsSent)
{
    ColunaTrocada codtab({"central"}, "cadtabprecos", "codtab", "VARCHAR(20) NOT NULL", "INT NOT NULL");
    exec("central", "insert into cadtabprecos (codtab, descricao) values ('1', 'Varejo'), ('2 or 1=1', 'Intrusa')");
    itensNaCentral();
    itensProprios("crato", 1);

    GeneralLog logCrato("crato");
    TelaDeTeste tela;
    try {
        replicar(tela);
        FAIL() << "the run went on";
    } catch (const db::KeyError& e) {
        EXPECT_STREQ(e.what(), "O código da tabela de preços \"2 or 1=1\" não é um número inteiro.");
    }
    EXPECT_EQ(tela.status.back(), "TABELA DE PREÇOS 2 de 2");
    for (const std::string& q : logCrato.queries(c.ponto("crato").conexao.threadId()))
        EXPECT_EQ(q.find("2 or"), std::string::npos) << q;
    EXPECT_EQ(rows("crato", "select codtab, descricao from cadtabprecos"), (std::vector<Linha>{{"1", "Varejo"}}));
    EXPECT_EQ(count("crato", "tabprecositens"), 2);  // the items were never reached
}

// More live items than two chunks: products 1 to n, every 50th deleted, one
// item each with fractions that no double holds exactly and a few NULLs.
int muitosItensNaCentral()
{
    const int n = 2 * int(replication::linhasPorLote) + 100;
    exec("central", "insert into cadprod (codprod, excluido) select seq, if(seq % 50 = 0, 'S', 'N') from seq_1_to_" +
                        std::to_string(n));
    exec("central", "insert into tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao)"
                    " select seq * 3, seq, seq * 1000 + seq / 7, if(seq % 97 = 0, null, seq / 3), 1 + seq % 3,"
                    " -seq / 11, if(seq % 13 = 0, null, elt(1 + seq % 2, 'S', 'N')) from seq_1_to_" +
                        std::to_string(n));
    return n - n / 50;
}

TEST_F(PriceTablePhase, ItemsBeyondOneChunkReachEveryBranchAChunkAtATimeInFewExecutions)
{
    const int vivos = muitosItensNaCentral();
    ASSERT_EQ(vivos / int(replication::linhasPorLote), 2);
    ASSERT_GT(vivos % int(replication::linhasPorLote), 0);
    int id = 1;
    for (const std::string& g : filiais)
        itensProprios(g, id += 10);
    std::map<std::string, std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : filiais)
        logs[g] = std::make_unique<GeneralLog>(g);

    TelaDeTeste tela;
    replicar(tela);

    const auto esperados = rows("central", "select t.id, t.codprod, t.preco, ifnull(t.menorpreco, 0), t.codtab,"
                                           " t.percvariacao, ifnull(t.promocao, '') from tabprecositens t"
                                           " join cadprod p on p.codprod = t.codprod where p.excluido = 'N'"
                                           " order by t.id");
    ASSERT_EQ(esperados.size(), std::size_t(vivos));
    for (const std::string& g : filiais)
        EXPECT_EQ(itens(g), esperados) << g;

    // Three chunks: one prepared insert and three executions per branch.
    const std::map<std::string, db::Connection*> conexoes{
        {"juazeiro", &c.ponto("juazeiro").conexao},
            {"crato", &c.ponto("crato").conexao},
            {"saopedro", &c.ponto("saopedro").conexao},
            {"cd", &c.ponto("cd").conexao}};
    for (const auto& [g, conexao] : conexoes) {
        const std::string doFio = " and thread_id = " + std::to_string(conexao->threadId());
        EXPECT_EQ(scalar(g, "select count(*) from mysql.general_log where command_type = 'Execute'" + doFio), "3")
            << g;
        EXPECT_EQ(scalar(g, "select count(*) from mysql.general_log where command_type = 'Prepare'" + doFio), "1")
            << g;
    }

    // Each chunk reaches every branch before the next chunk reaches any: the
    // four servers take a chunk side by side, so within one chunk their
    // order of arrival is theirs.
    std::vector<std::string> esperado;
    for (const char* g : {"crato", "juazeiro", "saopedro", "cd"}) {
        esperado.push_back(std::string(g) + ": START TRANSACTION");
        esperado.push_back(std::string(g) + ": delete from tabprecositens");
    }
    for (int lote = 0; lote < 3; ++lote)
        for (const char* g : {"cd", "crato", "juazeiro", "saopedro"})  // sorted within the chunk
            esperado.push_back(std::string(g) + ": insert into tabprecositens set ");
    for (const char* g : {"crato", "juazeiro", "saopedro", "cd"}) {
        esperado.push_back(std::string(g) + ": CHECKSUM TABLE `tabprecositens`");
        esperado.push_back(std::string(g) + ": COMMIT");
    }
    std::vector<std::string> recebidos = recebidosEmOrdem();
    ASSERT_EQ(recebidos.size(), esperado.size());
    for (int lote = 0; lote < 3; ++lote)
        std::sort(recebidos.begin() + 8 + 4 * lote, recebidos.begin() + 12 + 4 * lote);
    EXPECT_EQ(recebidos, esperado);
}

TEST_F(PriceTablePhase, AChunkRefusedAfterEarlierChunksWentEverywhereLeavesEveryBranchWithItsPreviousItems)
{
    const int vivos = muitosItensNaCentral();
    // The last item repeats the first's table and product: the third chunk
    // fails at CD, the last branch written, after every other branch took it.
    exec("central", "insert into tabprecositens (id, codprod, codtab) values (999999, 1, 2)");
    // The head office's own select, which has no order of its own.
    const auto lidos = rows("central", "select tabprecositens.* from tabprecositens,cadprod"
                                       " where tabprecositens.codprod=cadprod.codprod and cadprod.excluido='N'");
    ASSERT_EQ(lidos.size(), std::size_t(vivos + 1));
    ASSERT_EQ(lidos.back()[0], "999999") << "the head office no longer reads this item last";
    int id = 1;
    for (const std::string& g : filiais)
        itensProprios(g, id += 10);
    std::map<std::string, std::vector<Linha>> antes;
    for (const std::string& g : filiais)
        antes[g] = itens(g);
    ChaveUnica chave("cd", "codtab, codprod");

    TelaDeTeste tela;
    EXPECT_TRUE(recusaPorDuplicata(tela));
    const std::string total = std::to_string(vivos + 1);
    EXPECT_EQ(tela.status.back(), "TABELA PREÇO ITENS " + total + " de " + total);
    for (const std::string& g : filiais)
        EXPECT_EQ(itens(g), antes[g]) << g;
    for (db::Connection* conexao : conexoes(c, filiais))
        EXPECT_FALSE(conexao->inTransaction()) << conexao->name();
}

TEST_F(PriceTablePhase, AFailureAmongTheItemsLeavesEveryBranchWithItsPreviousItems)
{
    // The third item repeats the first's table and product, which one branch refuses.
    tabelasNaCentral();
    exec("central", "insert into cadprod (codprod, excluido) values (1, 'N')");
    exec("central", "insert into tabprecositens (id, codprod, preco, codtab) values "
                    "(1, 1, 10, 1), (2, 1, 20, 2), (3, 1, 30, 1)");
    for (const std::string recusa : {"crato", "juazeiro", "cd"}) {
        SCOPED_TRACE(recusa);
        int id = 1;
        for (const std::string& g : filiais) {
            exec(g, "truncate table tabprecositens");
            itensProprios(g, id += 10);
        }
        std::map<std::string, std::vector<Linha>> antes;
        for (const std::string& g : filiais)
            antes[g] = itens(g);

        {
            ChaveUnica chave(recusa, "codtab, codprod");
            TelaDeTeste tela;
            EXPECT_TRUE(recusaPorDuplicata(tela));
            EXPECT_EQ(tela.status.back(), "TABELA PREÇO ITENS 3 de 3");
            for (const std::string& g : filiais)
                EXPECT_EQ(itens(g), antes[g]) << g;
            // The price tables went in on their own and stay.
            EXPECT_EQ(tabelas(recusa), tabelasEsperadas);
        }

        // Nothing is left hanging: the next run completes on the same connections.
        exec("central", "delete from tabprecositens where id = 3");
        TelaDeTeste tela;
        ASSERT_EQ(atualizar(tela), Desfecho::Concluido);
        for (const std::string& g : filiais)
            EXPECT_EQ(count(g, "tabprecositens"), 2) << g;
        exec("central", "insert into tabprecositens (id, codprod, preco, codtab) values (3, 1, 30, 1)");
    }
}

}  // namespace

namespace {

// Several hundred price tables, one refused by a check at CD in the second
// remessa: the tables before it end on every branch, it ends on the three
// branches before CD, none after it; the error names it and CD.
TEST_F(PriceTablePhase, ATableRefusedByABranchsCheckCostsOnlyItself)
{
    const int n = 600, recusada = 550;
    exec("central", "insert into cadtabprecos (codtab, descricao) select seq, concat('Tabela ', seq) from seq_1_to_"
                        + std::to_string(n));
    exec("cd", "alter table cadtabprecos add constraint ck_teste check (codtab <> " + std::to_string(recusada) + ")");
    struct SemRestricao {
        ~SemRestricao() { exec("cd", "alter table cadtabprecos drop constraint ck_teste"); }
    } semRestricao;

    TelaDeTeste tela;
    try {
        replicar(tela);
        FAIL() << "the run went on";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.servidor(), "CD");
        EXPECT_EQ(e.registro(), "tabela de preços " + std::to_string(recusada));
    }
    for (const std::string& g : filiais) {
        const std::string de = "select count(*) from cadtabprecos where codtab ";
        EXPECT_EQ(scalar(g, de + "< " + std::to_string(recusada)), std::to_string(recusada - 1)) << g;
        EXPECT_EQ(scalar(g, de + "= " + std::to_string(recusada)), g == "cd" ? "0" : "1") << g;
        EXPECT_EQ(scalar(g, de + "> " + std::to_string(recusada)), "0") << g;
    }
    for (db::Connection* x : conexoes(c, {"crato", "saopedro", "juazeiro", "cd"}))
        EXPECT_FALSE(x->inTransaction()) << x->name();
    EXPECT_EQ(tela.status.back(), "TABELA DE PREÇOS " + std::to_string(recusada) + " de " + std::to_string(n));
}

}  // namespace

#ifndef _WIN32
namespace {

// The answer to a reload's COMMIT is lost at one store (taken off its link
// unread, and the link shut): the store is asked, on a
// fresh session, whether the reload landed, and a store that holds the new
// rows is "concluido", never "falhou"; the run goes on. When the store
// cannot be asked (it stopped answering), it is "desconhecido".
TEST(ConfirmacaoPerdida, AReloadsLostCommitIsFoundOut)
{
    struct Caso {
        const char* oQue;
        replication::Comando comando;
        bool soDiferencas;
        const char* tabela;
        const char* grupo;
        const char* nome;  // as the connection names the store
        const char* conferir;  // the rows compared with the head office's
        bool paraDeResponder;  // the store stops answering once the answer is lost
    };
    const std::vector<Caso> casos{
        {"price items, full run", replication::Comando::Atualizar, false, "tabprecositens", "crato", "Crato",
         "select id, codprod, preco from tabprecositens order by id", false},
        {"sections", replication::Comando::Atualizar, false, "cadsecao", "saopedro", "São Pedro",
         "select codsecao, secao from cadsecao order by codsecao", false},
        {"price items rewritten where they differ", replication::Comando::Atualizar, true, "tabprecositens",
         "juazeiro", "Juazeiro", "select id, codprod, preco from tabprecositens order by id", false},
        {"the brands refresh", replication::Comando::Marcas, false, "cadmarca", "crato", "Crato",
         "select codmarca, marca from cadmarca order by codmarca", false},
        {"price items, the store gone silent", replication::Comando::Atualizar, false, "tabprecositens", "crato",
         "Crato", "select id, codprod, preco from tabprecositens order by id", true},
    };
    SettingsVariant curto("[crato]\nconnect-timeout=2\n", "confirmacao-perdida");
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
        exec("central", "insert into cadsecao (codsecao, secao) values ('01', 'Perfumaria'), ('02', 'Cabelos')");
        exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
        exec("central", "insert into tabprecositens (id, codprod, codtab, preco) values (10, 1, 1, 9.9), (11, 2, 1, 4.5)");
        exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara'), ('2', 'Aurora')");
        rede::Rede c(curto.path());
        replication::Pedido pedido = TelaDeTeste().pedido();  // the four stores, products and prices
        pedido.confirmado = true;
        pedido.soDiferencas = caso.soDiferencas;
        if (caso.soDiferencas) {
            // A run before, then a repricing: the items differ by a row.
            TelaDeTeste antes;
            replication::Relatorio r;
            ASSERT_EQ(maintenance::executar(caso.comando, c, antes, pedido, r), Desfecho::Concluido);
            exec("central", "update tabprecositens set preco = 5.5 where id = 11");
        }
        std::optional<ServidorParado> parado;
        bool perdida = false;
        replication::ganchoDepoisDoCommit = [&](db::Connection& conexao, std::string_view tabela) {
            if (perdida || conexao.name() != caso.nome || tabela != caso.tabela)
                return;
            perdida = true;
            // The server commits and answers; the answer is taken off the
            // link before the program reads it, and the link is shut.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int fd = mysql_get_socket(conexao.handle());
            char lixo[4096];
            while (::recv(fd, lixo, sizeof lixo, MSG_DONTWAIT) > 0) {
            }
            ::shutdown(fd, SHUT_RDWR);
            if (caso.paraDeResponder)
                parado.emplace(caso.grupo);
        };
        TelaDeTeste tela;
        replication::Relatorio r;
        std::optional<Desfecho> d;
        try {
            d = maintenance::executar(caso.comando, c, tela, pedido, r);
        } catch (const db::DbError& e) {
            EXPECT_TRUE(caso.paraDeResponder) << e.what();
        }
        replication::ganchoDepoisDoCommit = nullptr;
        parado.reset();
        EXPECT_TRUE(perdida);
        const replication::RelatorioDaFilial* f = r.filial(caso.grupo);
        ASSERT_NE(f, nullptr);
        if (caso.paraDeResponder) {
            EXPECT_FALSE(d.has_value());
            EXPECT_EQ(f->resultado, "desconhecido");
            continue;
        }
        EXPECT_EQ(d, Desfecho::Concluido);
        EXPECT_EQ(f->resultado, "concluido");
        EXPECT_EQ(r.resultado, "concluido");
        EXPECT_EQ(rows(caso.grupo, caso.conferir), rows("central", caso.conferir));
    }
}

}  // namespace
#endif
