// The frame of the update run: confirmation, connects and their warnings,
// locking, the re-read of the products, the end of the run and its failures.

#include "rede/rede.h"
#include "db/error.h"
#include "db/settings.h"
#include "db/value.h"
#include "maintenance/manutencao.h"
#include "replication/explicacao.h"
#include "replication/fases/atualizacao.h"
#include "replication/travas/trava.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace teste;
using replication::Desfecho;

namespace {

const std::vector<Controle> ordemDeBloqueio{Controle::btnAtualizar, Controle::cbPreco, Controle::cbProdutos};

class UpdateRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    }
};

bool nenhumConectado(rede::Rede& c)
{
    for (db::Connection* x : conexoes(c, servidores))
        if (x->connected())
            return false;
    return true;
}

TEST_F(UpdateRun, NoAtTheConfirmationChangesNothing)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.respostas = {Resposta::Nao};
    tela.gauge().setProgress(40);
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Cancelado);
    ASSERT_EQ(tela.caixas.size(), 1u);
    EXPECT_EQ(tela.caixas[0].texto, "Deseja atualizar as filiais?");
    EXPECT_EQ(tela.caixas[0].titulo, "Atenção");
    EXPECT_EQ(tela.caixas[0].botoes, Botoes::SimNao);
    EXPECT_EQ(tela.caixas[0].icone, Icone::Pergunta);
    EXPECT_TRUE(nenhumConectado(c));
    EXPECT_TRUE(tela.status.empty());
    EXPECT_TRUE(tela.habilitacoes.empty());
    EXPECT_EQ(tela.gauge().progress(), 40);
}

// The five servers connect side by side; when one fails, the warning is the
// first failure in the connect order, and nothing is sent to any branch.
TEST_F(UpdateRun, AnUnreachableHeadOfficeIsTheOnlyMessageAndNothingIsSent)
{
    SettingsVariant v("[central]\nport=1\n[cd]\nport=1\n", "central-fora");
    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : filiais)
        logs.push_back(std::make_unique<GeneralLog>(g));
    rede::Rede c(v.path());
    TelaDeTeste tela;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::SemConexao);
    ASSERT_EQ(tela.caixas.size(), 2u);
    EXPECT_EQ(tela.caixas[1].texto, "Não foi possível conectar na Central");
    EXPECT_EQ(tela.caixas[1].titulo, "Atenção");
    EXPECT_EQ(tela.caixas[1].botoes, Botoes::Ok);
    EXPECT_EQ(tela.caixas[1].icone, Icone::Aviso);
    EXPECT_FALSE(tela.caixas[1].detalhe.empty());  // the library's reason, for whoever asks
    // Without the head office no store can be served: no --filiais to offer.
    EXPECT_EQ(tela.caixas[1].detalhe.rfind("Central (127.0.0.1:1, grupo [central]) não aceitou a conexão", 0), 0u)
        << tela.caixas[1].detalhe;
    EXPECT_EQ(tela.caixas[1].detalhe.find("--filiais"), std::string::npos);
    EXPECT_FALSE(c.central().connected());
    EXPECT_TRUE(tela.habilitacoes.empty());
    for (std::size_t i = 0; i < filiais.size(); ++i)
        EXPECT_TRUE(logs[i]->allQueries().empty()) << filiais[i];
}

TEST_F(UpdateRun, AnUnreachableBranchStopsTheRunBeforeAnythingIsSentAndTheNextAttemptReusesConnections)
{
    SettingsVariant v("[saopedro]\nport=1\n", "saopedro-fora");
    rede::Rede c(v.path());
    TelaDeTeste tela;
    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : filiais)
        logs.push_back(std::make_unique<GeneralLog>(g));
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::SemConexao);
    ASSERT_EQ(tela.caixas.size(), 2u);
    EXPECT_EQ(tela.caixas[1].texto, "Não foi possível conectar na Filial São Pedro");
    // The details say where the store is, why, and how to serve the others;
    // the library's own words close them.
    const std::string& detalhe = tela.caixas[1].detalhe;
    EXPECT_EQ(detalhe.rfind("São Pedro (127.0.0.1:1, grupo [saopedro]) não aceitou a conexão: o servidor está "
                            "desligado", 0), 0u) << detalhe;
    EXPECT_NE(detalhe.find("--filiais juazeiro,crato,cd "), std::string::npos) << detalhe;
    EXPECT_NE(detalhe.find("Mensagem original: Can't connect"), std::string::npos) << detalhe;
    EXPECT_NE(detalhe.find("(erro 2002)"), std::string::npos) << detalhe;
    EXPECT_TRUE(c.central().connected());
    EXPECT_TRUE(c.ponto("juazeiro").conexao.connected());
    EXPECT_TRUE(c.ponto("crato").conexao.connected());
    EXPECT_TRUE(c.ponto("cd").conexao.connected());  // side by side with the others
    EXPECT_TRUE(tela.habilitacoes.empty());
    EXPECT_TRUE(tela.status.empty());
    for (std::size_t i = 0; i < filiais.size(); ++i)
        EXPECT_TRUE(logs[i]->allQueries().empty()) << filiais[i];

    unsigned long juazeiroThread = c.ponto("juazeiro").conexao.threadId();
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::SemConexao);
    EXPECT_EQ(c.ponto("juazeiro").conexao.threadId(), juazeiroThread);  // the same connection again
}

// Several silent servers at once: the first in the connect order is named.
TEST_F(UpdateRun, WithSeveralBranchesUnreachableTheFirstInTheConnectOrderIsNamed)
{
    SettingsVariant v("[cd]\nport=1\n[crato]\nport=1\n[saopedro]\nport=1\n", "varias-fora");
    rede::Rede c(v.path());
    TelaDeTeste tela;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::SemConexao);
    ASSERT_EQ(tela.caixas.size(), 2u);
    EXPECT_EQ(tela.caixas[1].texto, "Não foi possível conectar na Filial Crato");
}

// A branch server restarted between two runs: the second run opens its
// connection afresh at the connect step instead of failing on its first
// statement.
TEST_F(UpdateRun, AConnectionLostBetweenTwoRunsIsOpenedAgainAtTheConnectStep)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    const unsigned long antes = c.ponto("crato").conexao.threadId();
    exec("crato", "kill connection " + std::to_string(antes));
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_NE(c.ponto("crato").conexao.threadId(), antes);
    EXPECT_EQ(count("crato", "cadprod"), 3);
}

TEST_F(UpdateRun, EachBranchHasItsOwnWarningAndOnlyCheckedOnesAreContacted)
{
    const std::vector<std::pair<std::string, std::string>> casos{{"juazeiro", "Juazeiro"},
                                                                 {"crato", "Crato"},
                                                                 {"cd", "CD"}};
    for (const auto& [grupo, nome] : casos) {
        SettingsVariant v("[" + grupo + "]\nport=1\n", grupo + "-fora");
        rede::Rede c(v.path());
        TelaDeTeste tela;
        EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::SemConexao);
        ASSERT_EQ(tela.caixas.size(), 2u);
        EXPECT_EQ(tela.caixas.back().texto, "Não foi possível conectar na Filial " + nome);
    }
    // The same unreachable CD, unchecked: never contacted, so the run goes on.
    SettingsVariant v("[cd]\nport=1\n", "cd-fora-desmarcado");
    rede::Rede c(v.path());
    TelaDeTeste tela;
    tela.marcarSo({"juazeiro", "crato", "saopedro"});
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_FALSE(c.ponto("cd").conexao.connected());
}

TEST_F(UpdateRun, ACompleteRunLocksReadsTheProductsAndUnlocksInOrder)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.gauge().setProgress(77);
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);

    std::vector<std::pair<Controle, bool>> esperado;
    for (Controle ctl : ordemDeBloqueio)
        esperado.emplace_back(ctl, false);
    esperado.emplace_back(Controle::btnAtualizar, true);
    esperado.emplace_back(Controle::cbPreco, false);
    esperado.emplace_back(Controle::cbProdutos, false);
    EXPECT_EQ(tela.habilitacoes, esperado);
    // Every store's box, in the table's order, locked with "Atualizar" and given back after it.
    std::vector<std::pair<std::string, bool>> lojas;
    for (bool enabled : {false, true})
        for (const std::string& id : filiais)
            lojas.emplace_back(id, enabled);
    EXPECT_EQ(tela.habilitacoesDeLojas, lojas);

    ASSERT_FALSE(tela.status.empty());
    EXPECT_EQ(tela.status.front(), "PRODUTOS");
    EXPECT_EQ(tela.status.back(), "CONCLUÍDO COM SUCESSO...");
    EXPECT_NE(std::find(tela.status.begin(), tela.status.end(), "PRODUTOS 3 de 3"), tela.status.end());
    EXPECT_EQ(tela.gauge().minValue(), 0);
    for (db::Connection* x : conexoes(c, servidores))
        EXPECT_TRUE(x->connected()) << x->name();
}

TEST_F(UpdateRun, WithEveryBranchUncheckedOnlyTheHeadOfficeIsContactedAndTheRunCompletes)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({});
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_TRUE(c.central().connected());
    for (db::Connection* x : conexoes(c, filiais))
        EXPECT_FALSE(x->connected()) << x->name();
    EXPECT_EQ(tela.status.back(), "CONCLUÍDO COM SUCESSO...");
}

// A code is checked only where it is about to be written into a branch's
// statement: with no branch checked, codes that are no numbers stop nothing.
TEST_F(UpdateRun, WithNoBranchCheckedCodesThatAreNoNumbersStopNothing)
{
    struct SchemaRestaurado {
        ~SchemaRestaurado() { recreateSchema(); }
    } restaurar;
    exec("central", "alter table cadprod modify codprod varchar(20) not null");
    exec("central", "alter table cadtabprecos modify codtab varchar(20) not null");
    exec("central", "insert into cadprod (codprod, descricao) values ('x1', 'Sem número')");
    exec("central", "insert into cadtabprecos (codtab, descricao) values ('abc', 'Sem número')");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({});
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_EQ(tela.status.back(), "CONCLUÍDO COM SUCESSO...");

    tela.marcarSo({"cd"});
    try {
        replication::btnAtualizarClick(c, tela);
        ADD_FAILURE() << "a code that is no number went to a branch";
    } catch (const db::KeyError& e) {
        EXPECT_EQ(e.etapa(), "produtos");
    }
}

TEST_F(UpdateRun, ASecondRunReadsTheProductsAfresh)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({});
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    exec("central", "insert into cadprod (codprod, descricao) values (4, 'Escova')");
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_EQ(tela.status.back(), "CONCLUÍDO COM SUCESSO...");
    EXPECT_NE(std::find(tela.status.begin(), tela.status.end(), "PRODUTOS 4 de 4"), tela.status.end());
}

TEST_F(UpdateRun, AnErrorAfterTheLockGivesTheControlsBackAsAtTheEndAndReachesTheCaller)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({});
    exec("central", "rename table cadprod to cadprod_fora");
    EXPECT_THROW(replication::btnAtualizarClick(c, tela), db::DbError);
    exec("central", "rename table cadprod_fora to cadprod");
    // Locked while it ran, then as a finished run leaves them: the operator
    // can try again without restarting.
    for (Controle ctl : ordemDeBloqueio)
        EXPECT_TRUE(std::find(tela.habilitacoes.begin(), tela.habilitacoes.end(), std::pair{ctl, false})
                    != tela.habilitacoes.end());
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);
    for (const std::string& id : filiais) {
        EXPECT_TRUE(std::find(tela.habilitacoesDeLojas.begin(), tela.habilitacoesDeLojas.end(), std::pair{id, false})
                    != tela.habilitacoesDeLojas.end()) << id;
        EXPECT_TRUE(tela.lojaHabilitada[id]) << id;
    }
    EXPECT_FALSE(tela.habilitado[Controle::cbPreco]);
    EXPECT_FALSE(tela.habilitado[Controle::cbProdutos]);
    EXPECT_TRUE(tela.status.empty());  // it failed before "PRODUTOS"

    // And it runs again once the fault is gone.
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
}

TEST(ErrorBox, AFullStopIsAddedAfterLettersDigitsAndTheLike)
{
    const std::vector<std::pair<std::string, std::string>> casos{
        {"Tabela inexistente", "Tabela inexistente."}, {"erro 42", "erro 42."},  {"Tem certeza?", "Tem certeza?."},
        {"Fim.", "Fim."},                              {"a, b,", "a, b,"},       {"traço -", "traço -"},
        {"espaço ", "espaço "},                        {"(nota)", "(nota)"},     {"ação", "ação."},
        {"", ""}};
    for (const auto& [in, out] : casos)
        EXPECT_EQ(replication::textoDoErro(in), out) << in;
}

// A command's error as the operator reads it: the client library's and the
// server's numbers a store's IT meets are told in Portuguese, naming the
// server, where the settings put it and the step, the original words in the
// details; every other error keeps its own words.
TEST(ErrorBox, ServerFailuresAreToldInPortugueseWithWhereAndTheStep)
{
    rede::Rede rede(settingsFile());
    const auto porta = [](const std::string& g) { return scalar(g, "select @@port").value_or("?"); };
    const std::string cd = "CD (127.0.0.1:" + porta("cd") + ", grupo [cd]) ";
    struct Caso {
        unsigned codigo;
        std::string original, servidor, etapa, texto;  // texto: how the sentence starts ("" = kept as it was)
    };
    const std::vector<Caso> casos{
        {CR_SERVER_LOST, "Lost connection to server during query", "CD", "produtos",
         cd + "parou de responder durante produtos: não respondeu dentro do read-timeout"},
        {CR_SERVER_GONE_ERROR, "Server has gone away", "CD", "", cd + "parou de responder: "},
        {ER_ACCESS_DENIED_ERROR, "Access denied for user 'x'@'y'", "CD", "",
         cd + "recusou o usuário ou a senha das configurações"},
        {ER_TABLEACCESS_DENIED_ERROR, "DELETE command denied to user", "CD", "tabelas de preço",
         cd + "não deu ao usuário das configurações um direito de que o programa precisa durante tabelas de preço"},
        {ER_LOCK_WAIT_TIMEOUT, "Lock wait timeout exceeded", "Central", "produtos",
         "Central (127.0.0.1:" + porta("central") + ", grupo [central]) desistiu"},
        // A refusal the program does not explain keeps its words, after where.
        {ER_DUP_ENTRY, "Duplicate entry '3' for key 'PRIMARY'", "CD", "produtos", ""},
        // A server of no store: no address to give, the sentence all the same.
        {CR_SERVER_LOST, "Lost connection", "Matriz", "", "Matriz parou de responder: "},
        // No server named: nothing to explain.
        {CR_SERVER_LOST, "Lost connection", "", "", ""},
    };
    for (const Caso& c : casos) {
        db::DbError e(c.original, c.codigo, c.servidor);
        if (!c.etapa.empty())
            e.setEtapa(c.etapa);
        const replication::ErroExplicado x = replication::explicarErro(e, rede);
        if (c.texto.empty()) {
            EXPECT_NE(x.texto.find(c.original), std::string::npos) << x.texto;
            EXPECT_TRUE(x.detalhe.empty()) << x.detalhe;
            continue;
        }
        EXPECT_EQ(x.texto.rfind(c.texto, 0), 0u) << x.texto;
        EXPECT_EQ(x.texto.find(c.original), std::string::npos) << "the library's words are details: " << x.texto;
        EXPECT_EQ(x.detalhe, replication::textoDoErro(c.original) + " (erro " + std::to_string(c.codigo) + ")");
    }
    // Settings and safety refusals speak for themselves.
    const db::SettingsError ajuste("O arquivo não tem o grupo [cd].", 0, "CD");
    EXPECT_TRUE(replication::explicarErro(ajuste, rede).detalhe.empty());
}

TEST(GaugeModel, ClampsRefusesAndRedrawsAsTheBarWould)
{
    replication::Gauge g;
    int redraws = 0;
    g.onRedraw = [&] { ++redraws; };
    EXPECT_EQ(g.percentDone(), 0);
    g.setProgress(250);
    EXPECT_EQ(g.progress(), 100);  // clamped
    EXPECT_EQ(redraws, 1);
    g.setMaxValue(3);  // below the progress: pulled down
    EXPECT_EQ(g.progress(), 3);
    EXPECT_EQ(g.percentDone(), 100);
    g.setProgress(1);
    EXPECT_EQ(g.percentDone(), 33);
    int before = redraws;
    g.setMaxValue(300);
    g.setProgress(2);  // 0% -> 0%: no redraw for the same percentage
    EXPECT_EQ(redraws, before + 1);
    g.setMaxValue(0);
    EXPECT_EQ(g.percentDone(), 0);  // max == min
    try {
        g.setMaxValue(-1);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Value must be between 0 and 2147483647");
    }
    g.setProgress(-5);
    EXPECT_EQ(g.progress(), 0);
}

}  // namespace

namespace {

// Central's key columns as DECIMAL for one test, put back afterwards.
struct ChavesDecimais {
    ChavesDecimais()
    {
        exec("central", "alter table cadprod modify codprod DECIMAL(12,2) NOT NULL");
        exec("central", "alter table cadtabprecos modify codtab DECIMAL(10,2) NOT NULL");
    }
    ~ChavesDecimais()
    {
        exec("central", "delete from cadprod where codprod <> floor(codprod)");
        exec("central", "alter table cadprod modify codprod INT NOT NULL");
        exec("central", "alter table cadtabprecos modify codtab INT NOT NULL");
    }
};

}  // namespace

TEST_F(UpdateRun, EveryValueTheHeadOfficeCanHoldReadsAndArrivesAsTheSameValue)
{
    ChavesDecimais chaves;
    // Partly-zero dates and TIME values beyond a day or below zero are legal
    // in the server; a whole number in a DECIMAL key is a whole number.
    exec("central", "insert into cadprod (codprod, descricao, dtcadastro) values (123.00, 'Escova', '2021-02-00 10:11:12')");
    exec("central",
         "insert into produtograde (codprod, dtCadastro, hrCadastro) values"
         " (1, '2021-02-00', '36:15:00'), (2, '2021-00-00', '-12:00:00'), (3, '2020-01-01', '838:59:59'),"
         " (123, '1999-12-31', '-838:59:59'), (1, '2024-02-29', '23:59:59')");
    exec("central", "insert into cadtabprecos (codtab, descricao) values (7.00, 'Varejo')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);

    const std::string grades = "select codprod, dtCadastro, hrCadastro from produtograde order by codprod, dtCadastro";
    for (const std::string& g : filiais) {
        SCOPED_TRACE(g);
        EXPECT_EQ(rows(g, grades), rows("central", grades));
        EXPECT_EQ(scalar(g, "select dtcadastro from cadprod where codprod = 123"), "2021-02-00 10:11:12");
        EXPECT_EQ(scalar(g, "select descricao from cadtabprecos where codtab = 7"), "Varejo");
    }
}

TEST(DateTimeText, EveryServerFormReadsAndWritesBackTheSame)
{
    for (const char* t : {"2021-02-00", "2021-00-00", "0000-01-01", "2021-02-00 10:11:12", "2024-02-29 23:59:59.250000",
                          "36:15:00", "-12:00:00", "838:59:59", "-838:59:59", "00:00:00.500000", "07:08:09"}) {
        db::DateTime dt;
        ASSERT_TRUE(db::parseDateTime(t, dt)) << t;
        const std::string s = t;
        const std::string volta = s.size() <= 10 && s[4] == '-' ? dt.dateText()
                                  : s.find('-', 1) != std::string::npos && s[4] == '-' ? dt.dateTimeText()
                                                                                        : dt.timeText();
        EXPECT_EQ(volta, s);
    }
    for (const char* t : {"2021-13-01", "2021-01-32", "24:00:00 x", "839:00:00", "1:2:3", "2021-01-01 24:00:00", "abc"}) {
        db::DateTime dt;
        EXPECT_FALSE(db::parseDateTime(t, dt)) << t;
    }
}

TEST_F(UpdateRun, AnotherCommandHoldingTheChainStopsEveryCommandAtOnceWithNothingWritten)
{
    // Another machine's command: a session of its own holding the chain's lock.
    auto outra = std::make_unique<db::Connection>("Central", db::EndpointSettings{settingsFile(), "central"});
    outra->run("SELECT GET_LOCK('replicador-lumiara', 0)");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Ocupado);
    EXPECT_EQ(maintenance::btnFornecedoreClick(c, tela), Desfecho::Ocupado);
    EXPECT_EQ(maintenance::Button1Click(c, tela), Desfecho::Ocupado);
    ASSERT_EQ(tela.caixas.size(), 5u);  // two questions and three warnings
    for (std::size_t i : {1u, 3u, 4u}) {
        EXPECT_EQ(tela.caixas[i].titulo, "Atenção");
        EXPECT_EQ(tela.caixas[i].texto.rfind("Outra atualização está em andamento (", 0), 0u) << tela.caixas[i].texto;
        EXPECT_NE(tela.caixas[i].texto.find(", desde "), std::string::npos) << tela.caixas[i].texto;
    }
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 0) << g;
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);

    // Once the other ends (its session gone), the chain is free again.
    outra.reset();
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_EQ(count("crato", "cadprod"), 3);
    // And a command lets the lock go when it ends: the next one takes it.
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
}

// A head office that ends idle sessions after five seconds, and a branch
// that stalls for fifteen (another session holds its sections): the run's
// own sessions at the head office (its connection, the streams that read
// its rows while the branches work) outlive the wait, and the run
// completes, the full one and the one that sends only what differs.
TEST_F(UpdateRun, AHeadOfficeThatEndsIdleSessionsQuicklyOutlastsAStallAtABranch)
{
    exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria'), ('2', 'Maquiagem')");
    exec("central", "insert into cadgrade (codGrade, Grade) values (1, 'Única')");
    exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
    exec("central", "insert into tabprecositens (codprod, preco, codtab) values (1, 9.9, 1), (2, 4.5, 1)");
    struct TempoCurto {
        std::string antes = scalar("central", "select @@global.wait_timeout").value();
        TempoCurto() { exec("central", "SET GLOBAL wait_timeout = 5"); }
        ~TempoCurto() { exec("central", "SET GLOBAL wait_timeout = " + antes); }
    } tempoCurto;
    for (bool soDiferencas : {false, true}) {
        SCOPED_TRACE(soDiferencas ? "só o que difere" : "completa");
        exec("crato", "delete from cadsecao");
        exec("crato", "insert into cadsecao (codsecao, secao) values ('9', 'Antiga')");
        // Crato's sections are held by a transaction of the test's own for
        // fifteen seconds: the run waits there.
        db::Connection bloqueio("Crato", db::EndpointSettings{settingsFile(), "crato"});
        bloqueio.begin();
        bloqueio.execute("insert into cadsecao (codsecao, secao) values ('8', 'Presa')");
        bloqueio.flush();
        std::thread soltar([&bloqueio] {
            std::this_thread::sleep_for(std::chrono::seconds(15));
            bloqueio.rollback();
        });

        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        replication::Pedido p = tela.pedido();
        p.soDiferencas = soDiferencas;
        Desfecho d = Desfecho::Cancelado;
        try {
            replication::Relatorio relatorio;
            d = maintenance::executar(replication::Comando::Atualizar, c, tela, p, relatorio);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        soltar.join();
        EXPECT_EQ(d, Desfecho::Concluido) << (tela.caixas.empty() ? std::string() : tela.caixas.back().texto);
        for (const std::string& g : filiais)
            for (const char* t : {"cadprod", "cadsecao", "cadgrade", "tabprecositens"})
                EXPECT_EQ(count(g, t), count("central", t)) << g << " " << t;
    }
}

namespace {

// Another command's session on the head office, taking the chain's lock as
// soon as the server has let it go.
std::unique_ptr<db::Connection> tomarAssimQueLivre()
{
    auto outra = std::make_unique<db::Connection>("Central", db::EndpointSettings{settingsFile(), "central"});
    for (int i = 0; i < 100; ++i) {
        db::ResultHandle r = outra->run("SELECT GET_LOCK('replicador-lumiara', 0)");
        MYSQL_ROW linha = r ? mysql_fetch_row(r.get()) : nullptr;
        if (linha && linha[0] && std::string(linha[0]) == "1")
            return outra;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the lock was never let go";
    return outra;
}

}  // namespace

// The chain's lock cannot be held by an account of the head office that
// only reads: it may take the name of before, which anyone can guess, and
// the run goes on. Two runs with the same settings still exclude each
// other, and so does an older program's run (the name of before, held by
// the program's own account).
TEST_F(UpdateRun, AnAccountThatOnlyReadsTheHeadOfficeCannotHoldTheChain)
{
    exec("central", "CREATE OR REPLACE USER 'so_leitura'@'%' IDENTIFIED BY 'Leitura-7c1'");
    exec("central", "GRANT SELECT ON beleza.* TO 'so_leitura'@'%'");
    struct Apagar {
        ~Apagar() { exec("central", "DROP USER IF EXISTS 'so_leitura'@'%'"); }
    } apagar;
    SettingsVariant v("[leitor]\nhost=127.0.0.1\nport=" + scalar("central", "select @@port").value() +
                          "\nuser=so_leitura\npassword=Leitura-7c1\n",
                      "leitor");
    auto tomarAntiga = [](db::Connection& c) {
        db::ResultHandle r = c.run("SELECT GET_LOCK('replicador-lumiara', 0)");
        MYSQL_ROW linha = r ? mysql_fetch_row(r.get()) : nullptr;
        return linha && linha[0] && std::string(linha[0]) == "1";
    };
    auto leitor = std::make_unique<db::Connection>("Central", db::EndpointSettings{v.path(), "leitor"});
    ASSERT_TRUE(tomarAntiga(*leitor));

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);
    EXPECT_EQ(count("crato", "cadprod"), 3);

    // Another run with the same settings holds the chain: this one stops.
    {
        rede::Rede outra(settingsFile());
        replication::TravaDaRede trava(outra);
        ASSERT_TRUE(trava.tomar());
        EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Ocupado);
        EXPECT_EQ(tela.caixas.back().texto.rfind("Outra atualização está em andamento (", 0), 0u)
            << tela.caixas.back().texto;
        // And the other way round.
        replication::TravaDaRede segunda(c);
        EXPECT_FALSE(segunda.tomar());
    }
    // An older program's run, by the program's own account.
    leitor.reset();
    auto antiga = std::make_unique<db::Connection>("Central", db::EndpointSettings{settingsFile(), "central"});
    ASSERT_TRUE(tomarAntiga(*antiga));
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Ocupado);
    antiga.reset();
    // While a run holds the chain, an older program finds it held too.
    {
        replication::TravaDaRede trava(c);
        ASSERT_TRUE(trava.tomar());
        db::Connection velho("Central", db::EndpointSettings{settingsFile(), "central"});
        EXPECT_FALSE(tomarAntiga(velho));
    }
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), Desfecho::Concluido);

    // The name comes from segredo-da-trava when the settings give one, else
    // from the head office's password; it shows neither.
    const std::string senha = db::readOptionFile(settingsFile()).value("central", "password").value_or("");
    ASSERT_FALSE(senha.empty());
    const std::string pelaSenha = replication::nomeDaTrava(settingsFile());
    SettingsVariant comSegredo("[replicador]\nsegredo-da-trava=Um-Segredo-Da-Rede-0192\n", "segredo");
    const std::string peloSegredo = replication::nomeDaTrava(comSegredo.path());
    EXPECT_NE(pelaSenha, replication::nomeDaTravaAntiga);
    EXPECT_NE(peloSegredo, replication::nomeDaTravaAntiga);
    EXPECT_NE(peloSegredo, pelaSenha);
    EXPECT_EQ(pelaSenha.find(senha), std::string::npos);
    EXPECT_EQ(peloSegredo.find("Um-Segredo"), std::string::npos);
}

TEST_F(UpdateRun, ALostLockStopsTheNextCommitOnEveryBranchAndNamesWhoHoldsTheChainNow)
{
    rede::Rede c(settingsFile());
    auto gravar = [](db::Connection& filial, const char* codigo) {
        db::Transaction t(filial);
        filial.execute(std::string("insert into cadsecao (codsecao) values ('") + codigo + "')");
        t.commit();
    };
    {
        replication::TravaDaRede trava(c);
        ASSERT_TRUE(trava.tomar());
        // While the lock is the command's own, commits and phases go through.
        gravar(c.ponto("crato").conexao, "1");
        trava.confirmar();
        gravar(c.ponto("crato").conexao, "2");
        gravar((*c.ponto("juazeiro").segundoConjunto), "1");

        // Its session ends (killed, timed out by the server) and another
        // command takes the chain.
        exec("central", "KILL " + scalar("central", "SELECT IS_USED_LOCK('replicador-lumiara')").value());
        auto outra = tomarAssimQueLivre();

        // The next commit, on any branch of either set, is refused and rolled back.
        for (db::Connection* filial :
             {&c.ponto("crato").conexao, &c.ponto("saopedro").conexao, c.ponto("crato").segundoConjunto.get()}) {
            try {
                gravar(*filial, "3");
                ADD_FAILURE() << filial->name() << " committed without the lock";
            } catch (const replication::TravaPerdida& e) {
                const std::string texto = e.what();
                EXPECT_NE(texto.find("A trava da rede na Central se perdeu durante a execução"), std::string::npos) << texto;
                EXPECT_NE(texto.find("Outra atualização está em andamento ("), std::string::npos) << texto;
                EXPECT_NE(texto.find(", desde "), std::string::npos) << texto;
            }
            EXPECT_FALSE(filial->inTransaction());
        }
        EXPECT_THROW(trava.confirmar(), replication::TravaPerdida);
        EXPECT_EQ(rows("crato", "select codsecao from cadsecao order by codsecao"), (std::vector<Linha>{{"1"}, {"2"}}));
        EXPECT_EQ(count("saopedro", "cadsecao"), 0);
    }
    // Without the command's lock object the connections commit as before.
    gravar(c.ponto("saopedro").conexao, "4");
    EXPECT_EQ(count("saopedro", "cadsecao"), 1);
}
