// The section and grade phase: five tables emptied and reloaded on every
// checked branch, each reload all or nothing, in the branches' order, with
// its status texts, pumps and gauge.

#include "db/endpoints.h"
#include "db/error.h"
#include "replication/atualizacao.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>

using namespace teste;
using replication::Desfecho;

namespace {

const std::vector<std::string> tabelas{"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes"};

// The columns the phase writes, then the branch's own columns.
const std::map<std::string, std::string> selecao{
    {"cadsecao", "select codsecao, secao, coddepto, OrdemTabela, EnviaTabela, DescPedido, CodImpressora, PerComissao,"
                 " ativa, dtalteracao from cadsecao order by codsecao"},
    {"produtograde", "select codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario, QtEstoque, CodBarras,"
                     " ReferCor, QtMinima, Ativo, dtalteracao from produtograde order by id"},
    {"cadgrade", "select codGrade, Grade, qtGrade, ForaDeLinha, pktemp, DescrResumida, OrdemImp, obs, dtalteracao"
                 " from cadgrade order by codGrade, Grade"},
    {"cadcores", "select CodCor, Ref, Cor, ativa, hexa from cadcores order by CodCor"},
    {"cadpadroes", "select codPadrao, Padrao, pktemp, ativo from cadpadroes order by codPadrao"},
};

std::vector<Linha> conteudo(const std::string& grupo, const std::string& tabela)
{
    return rows(grupo, selecao.at(tabela));
}

// Every column, ids included: "exactly as before" means this.
std::map<std::string, std::vector<Linha>> retrato(const std::string& grupo)
{
    std::map<std::string, std::vector<Linha>> r;
    for (const std::string& t : tabelas)
        r[t] = rows(grupo, "select * from " + t + " order by 1, 2");
    return r;
}

// Two rows a table, the branch-only columns away from their defaults.
void semearCentral()
{
    exec("central", "insert into cadsecao (codsecao, secao, coddepto, OrdemTabela, EnviaTabela, DescPedido,"
                    " CodImpressora, PerComissao, ativa, dtalteracao) values"
                    " ('01', 'Perfumaria', 'D1', '1', 'N', 'Perfumes', 'IMP1', '2.5', 'N', '2024-01-01 10:00:00'),"
                    " ('02', 'Maquiagem', 'D2', '2', 'S', 'Maquiagens', 'IMP2', '3', 'N', '2024-01-01 10:00:00')");
    exec("central", "insert into produtograde (id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario,"
                    " QtEstoque, CodBarras, ReferCor, QtMinima, Ativo, dtalteracao) values"
                    " (100, 10, 1, 3, '2024-03-05', '13:05:09', 7, 'ana', 12.5, '789000', 'RC1', 4, 'N', '2024-02-02'),"
                    " (200, 11, 2, 4, '2023-12-31', '08:00:00', 8, 'bia', 0.125, '789001', 'RC2', 4, 'N', '2024-02-02')");
    exec("central", "insert into cadgrade (codGrade, Grade, qtGrade, ForaDeLinha, pktemp, DescrResumida, OrdemImp, obs,"
                    " dtalteracao) values (1, 'P', 3, 'N', 'pk1', 'Peq', 2, 'central', '2024-01-01'),"
                    " (2, 'M', 4, 'S', 'pk2', 'Med', 1, 'central', '2024-01-01')");
    exec("central", "insert into cadcores (CodCor, Ref, Cor, ativa, hexa) values"
                    " ('3', 'R3', 'Vermelho', 'N', '#ff0000'), ('4', 'R4', 'Azul', 'N', '#0000ff')");
    exec("central", "insert into cadpadroes (codPadrao, Padrao, pktemp, ativo) values"
                    " ('5', 'Listrado', 'pk5', 'N'), ('6', 'Liso', 'pk6', 'N')");
}

// What a branch holds after the reload of semearCentral's rows.
const std::map<std::string, std::vector<Linha>> recarregado{
    {"cadsecao",
     {{"01", "Perfumaria", "D1", "1", "N", "Perfumes", "IMP1", "2.5", "S", "<NULL>"},
      {"02", "Maquiagem", "D2", "2", "S", "Maquiagens", "IMP2", "3", "S", "<NULL>"}}},
    {"produtograde",
     {{"10", "1", "3", "2024-03-05", "13:05:09", "7", "ana", "12.500", "789000", "RC1", "0.000", "S", "<NULL>"},
      {"11", "2", "4", "2023-12-31", "08:00:00", "8", "bia", "0.125", "789001", "RC2", "0.000", "S", "<NULL>"}}},
    {"cadgrade",
     {{"1", "P", "3", "N", "pk1", "Peq", "2", "", "<NULL>"}, {"2", "M", "4", "S", "pk2", "Med", "1", "", "<NULL>"}}},
    {"cadcores", {{"3", "R3", "Vermelho", "S", "<NULL>"}, {"4", "R4", "Azul", "S", "<NULL>"}}},
    {"cadpadroes", {{"5", "Listrado", "pk5", "S"}, {"6", "Liso", "pk6", "S"}}},
};

// Rows of the branch's own that a reload must replace; produtograde takes
// ids 1 and 2.
void semearFilial(const std::string& grupo)
{
    exec(grupo, "insert into cadsecao (codsecao, secao) values ('99', 'Antiga')");
    exec(grupo, "insert into produtograde (codprod, Usuario) values (99, 'velho'), (98, 'velho')");
    exec(grupo, "insert into cadgrade (codGrade, Grade) values (99, 'Velha')");
    exec(grupo, "insert into cadcores (CodCor, Cor) values ('99', 'Velha')");
    exec(grupo, "insert into cadpadroes (codPadrao, Padrao) values ('99', 'Velho')");
}

class SecoesEGrades : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        // The product and price phases stay out of the way; this phase runs regardless.
        tela.marcado[Controle::cbProdutos] = false;
        tela.marcado[Controle::cbPreco] = false;
    }

    Desfecho atualizar() { return replication::btnAtualizarClick(c, tela); }

    db::Componentes c{settingsFile()};
    TelaDeTeste tela;
};

TEST_F(SecoesEGrades, EveryBranchEndsWithExactlyTheHeadOfficeRows)
{
    std::setlocale(LC_ALL, "pt_BR.UTF-8");  // a comma locale where installed: 12.5 must still arrive as 12.5
    semearCentral();
    for (const std::string& f : filiais)
        semearFilial(f);

    EXPECT_EQ(atualizar(), Desfecho::Concluido);
    std::setlocale(LC_ALL, "C");

    for (const std::string& f : filiais) {
        for (const std::string& t : tabelas)
            EXPECT_EQ(conteudo(f, t), recarregado.at(t)) << f << " " << t;
        // Not the head office's 100 and 200: the branch numbers the rows,
        // going on from its own counter.
        EXPECT_EQ(rows(f, "select id from produtograde order by id"), (std::vector<Linha>{{"3"}, {"4"}})) << f;
    }
}

TEST_F(SecoesEGrades, HeadOfficeNullsArriveAsEmptyTextZeroOrTheZeroDate)
{
    exec("central", "insert into cadsecao (codsecao, secao, coddepto, OrdemTabela, EnviaTabela, DescPedido,"
                    " CodImpressora, PerComissao) values (null, null, null, null, null, null, null, null)");
    exec("central", "insert into produtograde (codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario,"
                    " QtEstoque, CodBarras, ReferCor) values (null, null, null, null, null, null, null, null, null,"
                    " null)");
    exec("central", "insert into cadgrade (codGrade, Grade, qtGrade, ForaDeLinha, pktemp, DescrResumida, OrdemImp)"
                    " values (null, null, null, null, null, null, null)");
    exec("central", "insert into cadcores (CodCor, Ref, Cor) values (null, null, null)");
    exec("central", "insert into cadpadroes (codPadrao, Padrao, pktemp) values (null, null, null)");
    tela.marcarSo({Controle::cbCD});

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    const std::map<std::string, Linha> esperado{
        {"cadsecao", {"", "", "", "", "", "", "", "", "S", "<NULL>"}},
        {"produtograde", {"0", "0", "0", "1899-12-30", "00:00:00", "0", "", "0.000", "", "", "0.000", "S", "<NULL>"}},
        {"cadgrade", {"0", "", "0", "", "", "", "0", "", "<NULL>"}},
        {"cadcores", {"", "", "", "S", "<NULL>"}},
        {"cadpadroes", {"", "", "", "S"}},
    };
    for (const auto& [tabela, linha] : esperado)
        EXPECT_EQ(conteudo("cd", tabela), std::vector<Linha>{linha}) << tabela;
}

TEST_F(SecoesEGrades, OnlyCheckedBranchesReceiveStatementsAndTheyReadAsComposed)
{
    exec("central", "insert into cadsecao (codsecao, secao, coddepto, OrdemTabela, EnviaTabela, DescPedido,"
                    " CodImpressora, PerComissao) values ('01', 'Perfumaria', 'D1', '1', 'S', 'Perf', 'IMP1', '2.5')");
    exec("central", "insert into produtograde (id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario,"
                    " QtEstoque, CodBarras, ReferCor) values (100, 10, 1, 3, '2024-03-05', '13:05:09', 7, 'ana', 12.5,"
                    " '789000', 'RC1')");
    exec("central", "insert into cadgrade (codGrade, Grade, qtGrade, ForaDeLinha, pktemp, DescrResumida, OrdemImp)"
                    " values (1, 'P', 3, 'N', 'pk1', 'Peq', 2)");
    exec("central", "insert into cadcores (CodCor, Ref, Cor) values ('3', 'R3', 'Vermelho')");
    exec("central", "insert into cadpadroes (codPadrao, Padrao, pktemp) values ('5', 'Listrado', 'pk5')");
    tela.marcarSo({Controle::cbCrato});

    GeneralLog central("central");
    std::map<std::string, std::unique_ptr<GeneralLog>> logs;
    for (const std::string& f : filiais)
        logs[f] = std::make_unique<GeneralLog>(f);

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    for (const std::string f : {"juazeiro", "saopedro", "cd"})
        EXPECT_TRUE(logs[f]->allQueries().empty()) << f;
    EXPECT_FALSE(c.Juazeiro.connected());

    const std::vector<std::string> esperado{
        "START TRANSACTION",
        "delete from cadsecao",
        "insert into cadsecao set \r\ncodsecao='01'\r\n, secao='Perfumaria'\r\n, coddepto='D1'\r\n, OrdemTabela='1'"
        "\r\n, EnviaTabela='S'\r\n, DescPedido='Perf'\r\n, CodImpressora='IMP1'\r\n, PerComissao='2.5'",
        "COMMIT",
        "START TRANSACTION",
        "delete from produtograde",
        "insert into produtograde set\r\n id=NULL\r\n, codprod=10\r\n, codgrade=1\r\n, codcor=3"
        "\r\n, dtCadastro='2024-03-05'\r\n, hrCadastro='13:05:09'\r\n, CodUsur=7\r\n, Usuario='ana'"
        "\r\n, QtEstoque=12.5\r\n, CodBarras='789000'\r\n, ReferCor='RC1'",
        "COMMIT",
        "START TRANSACTION",
        "delete from cadgrade",
        "insert into cadgrade set\r\n codGrade=1\r\n, Grade='P'\r\n, qtGrade=3\r\n, ForaDeLinha='N'\r\n, pktemp='pk1'"
        "\r\n, DescrResumida='Peq'\r\n, OrdemImp=2",
        "COMMIT",
        "START TRANSACTION",
        "delete from cadcores",
        "insert into cadcores set\r\n CodCor='3'\r\n, Ref='R3'\r\n, Cor='Vermelho'",
        "COMMIT",
        "START TRANSACTION",
        "delete from cadpadroes",
        "insert into cadpadroes set\r\n codPadrao='5'\r\n, Padrao='Listrado'\r\n, pktemp='pk5'",
        "COMMIT",
    };
    EXPECT_EQ(logs["crato"]->queries(c.Crato.threadId()), esperado);

    EXPECT_EQ(central.queries(c.Origem.threadId()),
              (std::vector<std::string>{"select * from cadprod", "select * from cadsecao",
                                        "select * from  produtograde", "select * from  cadgrade",
                                        "select * from  cadcores", "select * from  cadpadroes"}));
}

TEST_F(SecoesEGrades, StatusTextsPumpsAndGaugeFollowTheBranchesInOrder)
{
    exec("central", "insert into cadsecao (codsecao) values ('01'), ('02')");
    exec("central", "insert into produtograde (codprod) values (1), (2), (3)");
    exec("central", "insert into cadgrade (codGrade) values (1)");
    exec("central", "insert into cadcores (CodCor) values ('1'), ('2')");
    exec("central", "insert into cadpadroes (codPadrao) values ('1')");
    std::vector<std::string> statusNoBombeamento;
    tela.aoBombear = [&] { statusNoBombeamento.push_back(tela.status.back()); };

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    EXPECT_EQ(tela.status, (std::vector<std::string>{"PRODUTOS", "SEÇOES DE JUAZIERO ", "GRADES DE JUAZIERO ",
                                                     "SEÇOES DE CRATO ", "GRADES DE CRATO ", "SEÇOES DE SÃO PEDRO ",
                                                     "GRADES DE SÃO PEDRO ", "SEÇOES DE CD ", "GRADES DE CD ",
                                                     "CONCLUÍDO COM SUCESSO..."}));

    // Per branch: one pump for the sections' text (none per section), one for
    // the grades' text, then one per row of the four grade tables (3+1+2+1).
    std::vector<std::string> pumps;
    for (const std::string nome : {"JUAZIERO ", "CRATO ", "SÃO PEDRO ", "CD "}) {
        pumps.push_back("SEÇOES DE " + nome);
        pumps.insert(pumps.end(), 8, "GRADES DE " + nome);
    }
    EXPECT_EQ(statusNoBombeamento, pumps);

    // Only produtograde rows move the gauge; it keeps its place in between.
    // The run starts it at 0 of 0 (no products at the head office).
    const std::vector<int> primeira{0, 0, 1, 2, 3, 3, 3, 3, 3};
    const std::vector<int> seguintes{3, 3, 1, 2, 3, 3, 3, 3, 3};
    std::vector<int> esperado = primeira;
    for (int i = 0; i < 3; ++i)
        esperado.insert(esperado.end(), seguintes.begin(), seguintes.end());
    EXPECT_EQ(tela.progressos, esperado);
    EXPECT_EQ(tela.gauge().maxValue(), 3);
    EXPECT_EQ(tela.gauge().minValue(), 0);
}

TEST_F(SecoesEGrades, EmptyHeadOfficeTablesEmptyTheBranchAndTheGaugeRangeBecomesZero)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    semearFilial("saopedro");
    tela.marcarSo({Controle::cbSaoPedro});

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    for (const std::string& t : tabelas)
        EXPECT_EQ(count("saopedro", t), 0) << t;
    EXPECT_EQ(tela.gauge().maxValue(), 0);  // the run had set it to the 3 products
}

TEST_F(SecoesEGrades, ARowRefusedHalfWayLeavesThatTableAsItWasAndStopsTheRun)
{
    semearCentral();
    exec("central", "insert into cadgrade (codGrade, Grade) values (2, 'M repetida'), (3, 'G')");
    for (const std::string& f : filiais)
        semearFilial(f);
    // Crato refuses the repeated grade code, the third of four rows.
    exec("crato", "alter table cadgrade add unique key uq_teste_codgrade (codGrade)");
    struct Desfaz {
        ~Desfaz() { exec("crato", "alter table cadgrade drop key uq_teste_codgrade"); }
    } desfaz;
    const auto cratoAntes = retrato("crato");
    const auto saoPedroAntes = retrato("saopedro");
    const auto cdAntes = retrato("cd");

    try {
        atualizar();
        FAIL() << "the refused row must end the run";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate entry"), std::string::npos) << e.what();
    }

    // Juazeiro was served in full before Crato.
    auto cadgradeCompleta = recarregado.at("cadgrade");
    cadgradeCompleta.insert(cadgradeCompleta.begin() + 2, {"2", "M repetida", "0", "N", "", "", "0", "", "<NULL>"});
    cadgradeCompleta.push_back({"3", "G", "0", "N", "", "", "0", "", "<NULL>"});
    for (const std::string& t : tabelas)
        EXPECT_EQ(conteudo("juazeiro", t), t == "cadgrade" ? cadgradeCompleta : recarregado.at(t)) << t;

    // Crato: the tables before cadgrade reloaded, cadgrade and the ones after it as they were.
    const auto cratoDepois = retrato("crato");
    EXPECT_EQ(conteudo("crato", "cadsecao"), recarregado.at("cadsecao"));
    EXPECT_EQ(conteudo("crato", "produtograde"), recarregado.at("produtograde"));
    for (const std::string t : {"cadgrade", "cadcores", "cadpadroes"})
        EXPECT_EQ(cratoDepois.at(t), cratoAntes.at(t)) << t;
    EXPECT_FALSE(c.Crato.inTransaction());

    // São Pedro and CD never reached.
    EXPECT_EQ(retrato("saopedro"), saoPedroAntes);
    EXPECT_EQ(retrato("cd"), cdAntes);
    EXPECT_EQ(tela.status.back(), "GRADES DE CRATO ");
    EXPECT_FALSE(tela.habilitado[Controle::btnAtualizar]);
}

TEST_F(SecoesEGrades, ASectionAddedAtTheHeadOfficeDuringTheFirstBranchReachesTheSecond)
{
    exec("central", "insert into cadsecao (codsecao, secao) values ('01', 'Perfumaria')");
    tela.marcarSo({Controle::cbJuazeiro, Controle::cbCrato});
    // Juazeiro's sections are already written when its grades' text is pumped.
    bool inserida = false;
    tela.aoBombear = [&] {
        if (!inserida && tela.status.back() == "GRADES DE JUAZIERO ") {
            exec("central", "insert into cadsecao (codsecao, secao) values ('02', 'Nova')");
            inserida = true;
        }
    };

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    ASSERT_TRUE(inserida);
    EXPECT_EQ(rows("juazeiro", "select codsecao from cadsecao order by codsecao"), (std::vector<Linha>{{"01"}}));
    EXPECT_EQ(rows("crato", "select codsecao from cadsecao order by codsecao"),
              (std::vector<Linha>{{"01"}, {"02"}}));
}

}  // namespace
