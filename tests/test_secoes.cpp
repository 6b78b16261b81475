// The section and grade phase: five tables emptied and reloaded on every
// checked branch, each reload all or nothing, in the branches' order, with
// its status texts, pumps and gauge.

#include "rede/rede.h"
#include "db/error.h"
#include "maintenance/execucao.h"
#include "replication/fases/atualizacao.h"
#include "replication/fases/lote.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The statements a branch's thread prepared, in order (general log).
std::vector<std::string> preparados(const std::string& grupo, unsigned long thread)
{
    std::vector<std::string> textos;
    for (const Linha& l : rows(grupo, "select argument from mysql.general_log where command_type = 'Prepare'"
                                      " and thread_id = " + std::to_string(thread) + " order by event_time"))
        textos.push_back(l[0]);
    return textos;
}

// How many executions of prepared statements a branch's thread sent.
long long execucoes(const std::string& grupo, unsigned long thread)
{
    return std::stoll(*scalar(grupo, "select count(*) from mysql.general_log where command_type = 'Execute'"
                                     " and thread_id = " + std::to_string(thread)));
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

    rede::Rede c{settingsFile()};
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
        // Not the head office's 100 and 200, nor the branch's counter going
        // on after its own 1 and 2: numbered from 1, as after a truncate.
        EXPECT_EQ(rows(f, "select id from produtograde order by id"), (std::vector<Linha>{{"1"}, {"2"}})) << f;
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
    tela.marcarSo({"cd"});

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
    tela.marcarSo({"crato"});

    GeneralLog central("central");
    std::map<std::string, std::unique_ptr<GeneralLog>> logs;
    for (const std::string& f : filiais)
        logs[f] = std::make_unique<GeneralLog>(f);

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    for (const std::string f : {"juazeiro", "saopedro", "cd"})
        EXPECT_TRUE(logs[f]->allQueries().empty()) << f;
    EXPECT_FALSE(c.ponto("juazeiro").conexao.connected());

    // Each insert is prepared once per reload, lines joined by CR LF, and its
    // rows go in one execution; the values are in the branch's tables.
    const std::vector<std::string> insercoes{
        "insert into cadsecao set \r\ncodsecao=?\r\n, secao=?\r\n, coddepto=?\r\n, OrdemTabela=?"
        "\r\n, EnviaTabela=?\r\n, DescPedido=?\r\n, CodImpressora=?\r\n, PerComissao=?",
        "insert into produtograde set\r\n id=?\r\n, codprod=?\r\n, codgrade=?\r\n, codcor=?"
        "\r\n, dtCadastro=?\r\n, hrCadastro=?\r\n, CodUsur=?\r\n, Usuario=?"
        "\r\n, QtEstoque=?\r\n, CodBarras=?\r\n, ReferCor=?",
        "insert into cadgrade set\r\n codGrade=?\r\n, Grade=?\r\n, qtGrade=?\r\n, ForaDeLinha=?\r\n, pktemp=?"
        "\r\n, DescrResumida=?\r\n, OrdemImp=?",
        "insert into cadcores set\r\n CodCor=?\r\n, Ref=?\r\n, Cor=?",
        "insert into cadpadroes set\r\n codPadrao=?\r\n, Padrao=?\r\n, pktemp=?",
    };
    std::vector<std::string> esperado;
    for (std::size_t i = 0; i < tabelas.size(); ++i) {
        if (i == 0)
            esperado.push_back("select lower(table_name), column_name from information_schema.columns where "
                               "table_schema = database() and extra like '%auto_increment%' and table_name in "
                               "('cadsecao', 'produtograde', 'cadgrade', 'cadcores', 'cadpadroes')");
        esperado.insert(esperado.end(),
                        {"START TRANSACTION", "delete from " + tabelas[i], insercoes[i],
                         "CHECKSUM TABLE `" + tabelas[i] + "`", "COMMIT"});
        if (tabelas[i] == "produtograde")
            esperado.insert(esperado.end(),
                            {"SET @lumiara_espera = @@SESSION.lock_wait_timeout", "SET SESSION lock_wait_timeout = 5",
                             "ALTER TABLE `produtograde` AUTO_INCREMENT = 2",
                             "SET SESSION lock_wait_timeout = @lumiara_espera"});
    }
    EXPECT_EQ(logs["crato"]->queries(c.ponto("crato").conexao.threadId()), esperado);
    EXPECT_EQ(preparados("crato", c.ponto("crato").conexao.threadId()), insercoes);

    EXPECT_EQ(conteudo("crato", "cadsecao"),
              (std::vector<Linha>{{"01", "Perfumaria", "D1", "1", "S", "Perf", "IMP1", "2.5", "S", "<NULL>"}}));
    EXPECT_EQ(conteudo("crato", "produtograde"),
              (std::vector<Linha>{{"10", "1", "3", "2024-03-05", "13:05:09", "7", "ana", "12.500", "789000", "RC1",
                                   "0.000", "S", "<NULL>"}}));
    EXPECT_EQ(rows("crato", "select id from produtograde"), (std::vector<Linha>{{"1"}}));

    // The head office's rows stream on sessions of their own, each read
    // counted first in the same snapshot; its own session reads none of them.
    const std::vector<std::string> leituras{"select * from cadprod",        "select * from cadsecao",
                                            "select * from  produtograde", "select * from  cadgrade",
                                            "select * from  cadcores",     "select * from  cadpadroes"};
    EXPECT_TRUE(central.queries(c.central().threadId()).empty());
    const std::vector<std::string> todas = central.allQueries();
    std::vector<std::string> selecoes;
    for (const std::string& q : todas)
        if (q.starts_with("select * from"))
            selecoes.push_back(q);
    EXPECT_EQ(selecoes, leituras);
    // Streams open side by side, so their statements are looked for
    // session by session.
    const std::vector<std::vector<std::string>> sessoes = central.sessions();
    for (const std::string& leitura : leituras) {
        const std::vector<std::string> emFluxo{"START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY",
                                               "select count(*) from (" + leitura + ") as contagem", leitura};
        EXPECT_TRUE(std::any_of(sessoes.begin(), sessoes.end(), [&](const std::vector<std::string>& s) {
            return std::search(s.begin(), s.end(), emFluxo.begin(), emFluxo.end()) != s.end();
        })) << leitura;
    }
}

// The branch numbers produtograde as "truncate" and the inserts with id NULL
// would: 1 to n in the head office's order, and its next own row gets n + 1,
// run after run, the head office growing or shrinking. CD, out of the run,
// gets exactly that by hand.
TEST_F(SecoesEGrades, EveryReloadNumbersTheGradeRowsFromOneAsATruncateWould)
{
    exec("central", "insert into produtograde (id, codprod, codgrade) values (500, 30, 1), (700, 10, 2), (900, 20, 3)");
    semearFilial("crato");
    exec("crato", "insert into produtograde (codprod) select seq from seq_1_to_40");
    tela.marcarSo({"crato"});
    const std::string porId = "select id, codprod, codgrade from produtograde order by id";

    for (const std::string& mudanca :
         {std::string(), std::string("insert into produtograde (id, codprod, codgrade) values (800, 40, 4)"),
          std::string("delete from produtograde where id in (500, 800)")}) {
        SCOPED_TRACE(mudanca);
        if (!mudanca.empty())
            exec("central", mudanca);
        EXPECT_EQ(atualizar(), Desfecho::Concluido);

        exec("cd", "truncate produtograde");
        // The head office's rows as the phase reads them.
        for (const Linha& l : rows("central", "select * from  produtograde"))
            exec("cd", "insert into produtograde set id = null, codprod = " + l[1] + ", codgrade = " + l[2]);
        for (const std::string g : {"crato", "cd"})
            exec(g, "insert into produtograde (codprod, codgrade) values (77, 7)");

        const std::vector<Linha> crato = rows("crato", porId);
        EXPECT_EQ(crato, rows("cd", porId));
        ASSERT_FALSE(crato.empty());
        for (std::size_t i = 0; i < crato.size(); ++i)
            EXPECT_EQ(crato[i][0], std::to_string(i + 1));
        EXPECT_EQ(crato.back()[1], "77");
    }
}

// A store whose table numbers nothing, or a column the insert carries a
// value for, is left to the insert as it is.
TEST_F(SecoesEGrades, OnlyAColumnTheInsertLeavesToTheBranchIsNumbered)
{
    exec("central", "insert into produtograde (id, codprod) values (500, 30), (700, 10)");
    exec("central", "insert into cadgrade (codGrade, Grade) values (5, 'P'), (9, 'M')");
    tela.marcarSo({"cd"});
    struct Desfaz {
        ~Desfaz()
        {
            exec("cd", "delete from produtograde");
            exec("cd", "delete from cadgrade");
            exec("cd", "alter table produtograde modify id int not null auto_increment, add primary key (id)");
            exec("cd", "alter table cadgrade modify codGrade int null default null, drop primary key");
        }
    } desfaz;
    // CD's produtograde keeps ids of its own (no auto-numbering: NULL is
    // refused there), and its cadgrade numbers the grade code itself.
    exec("cd", "alter table produtograde modify id int null, drop primary key");
    exec("cd", "alter table cadgrade modify codGrade int not null auto_increment, add primary key (codGrade)");
    EXPECT_EQ(atualizar(), Desfecho::Concluido);
    EXPECT_EQ(rows("cd", "select id, codprod from produtograde order by codprod"),
              (std::vector<Linha>{{"<NULL>", "10"}, {"<NULL>", "30"}}));
    EXPECT_EQ(rows("cd", "select codGrade, Grade from cadgrade order by codGrade"),
              (std::vector<Linha>{{"5", "P"}, {"9", "M"}}));
}

// Every table the run writes on a branch must roll back: the products,
// barcodes and price tables too, not only the reloads, or one refused
// product would leave the rest of its group written. The barcodes are
// deleted product by product, so what a delete sets off there (a trigger, a
// cascading key) reaches every product's barcodes each night: refused too.
// Each is refused before anything is written, naming the store and the
// table; a table the run does not write with these options is no concern.
TEST_F(SecoesEGrades, ATableTheRunWritesThatCannotRollBackIsRefusedBeforeWriting)
{
    struct Caso {
        std::string grupo;
        std::vector<std::string> fazer, desfazer;
        bool produtos, precos;
        std::vector<std::string> esperado;  // empty: the run goes through
    };
    const std::vector<Caso> casos{
        {"crato", {"alter table codbarras engine=MyISAM"}, {"alter table codbarras engine=InnoDB"}, true, false,
         {"codbarras", "Crato (grupo [crato])", "MyISAM", "ENGINE=InnoDB"}},
        {"juazeiro", {"alter table cadprod engine=Aria"}, {"alter table cadprod engine=InnoDB"}, true, false,
         {"cadprod", "Juazeiro (grupo [juazeiro])", "Aria"}},
        {"cd", {"alter table cadtabprecos engine=MyISAM"}, {"alter table cadtabprecos engine=InnoDB"}, false, true,
         {"cadtabprecos", "CD (grupo [cd])", "MyISAM"}},
        {"crato",
         {"create table teste_log (n int)",
          "create trigger tg_teste_barras after delete on codbarras for each row insert into teste_log values (1)"},
         {"drop trigger if exists tg_teste_barras", "drop table if exists teste_log"}, true, false,
         {"tg_teste_barras", "codbarras", "Crato (grupo [crato])"}},
        {"saopedro",
         {"create table teste_filho (id_barras int, constraint fk_teste_barras foreign key (id_barras) "
          "references codbarras (id) on delete cascade) engine=InnoDB"},
         {"drop table if exists teste_filho"}, true, false,
         {"fk_teste_barras", "teste_filho", "CASCADE", "codbarras", "São Pedro (grupo [saopedro])"}},
        // Without products the barcodes and cadprod are not written; without
        // prices, cadtabprecos.
        {"crato", {"alter table codbarras engine=MyISAM", "alter table cadprod engine=MyISAM"},
         {"alter table codbarras engine=InnoDB", "alter table cadprod engine=InnoDB"}, false, true, {}},
        {"cd", {"alter table cadtabprecos engine=MyISAM"}, {"alter table cadtabprecos engine=InnoDB"}, true, false,
         {}},
    };
    semearCentral();
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.fazer.back());
        for (const std::string& f : filiais)
            exec(f, "delete from cadsecao");
        for (const std::string& sql : caso.fazer)
            exec(caso.grupo, sql);
        struct Desfaz {
            const Caso& caso;
            ~Desfaz()
            {
                for (const std::string& sql : caso.desfazer)
                    exec(caso.grupo, sql);
            }
        } desfaz{caso};
        TelaDeTeste t;
        t.marcado[Controle::cbProdutos] = caso.produtos;
        t.marcado[Controle::cbPreco] = caso.precos;
        rede::Rede rede(settingsFile());
        if (caso.esperado.empty()) {
            EXPECT_EQ(replication::btnAtualizarClick(rede, t), Desfecho::Concluido);
            EXPECT_EQ(count(caso.grupo, "cadsecao"), 2);
            continue;
        }
        try {
            replication::btnAtualizarClick(rede, t);
            ADD_FAILURE() << "not refused";
        } catch (const db::SafetyError& e) {
            for (const std::string& parte : caso.esperado)
                EXPECT_NE(std::string(e.what()).find(parte), std::string::npos) << parte << " in " << e.what();
        }
        for (const std::string& f : filiais)
            EXPECT_EQ(count(f, "cadsecao"), 0) << f;
        EXPECT_TRUE(t.habilitacoes.empty());
    }
}

// A value a store keeps otherwise, though its server only notes it (a
// decimal rounded to the column's scale, a date and time cut to a date), is
// a warning of the run; strict, it fails its table or its product like any
// refused value, which is rolled back and ends the run (exit 4).
TEST_F(SecoesEGrades, AValueTheServerOnlyNotesAsChangedIsAWarningAndStrictRefusesIt)
{
    struct Caso {
        std::string tabela, fazer, desfazer, central;
        bool produtos;
        std::string coluna;
    };
    const std::vector<Caso> casos{
        {"produtograde", "alter table produtograde modify QtEstoque decimal(15,1) null default 0",
         "alter table produtograde modify QtEstoque decimal(15,3) null default 0",
         "insert into produtograde (codprod, QtEstoque) values (1, 2), (2, 12.25)", false, "QtEstoque"},
        {"cadsecao", "alter table cadsecao modify DescPedido date null",
         "alter table cadsecao modify DescPedido varchar(60) null default null",
         "insert into cadsecao (codsecao, DescPedido) values ('01', '2024-03-05 13:05:09')", false, "DescPedido"},
        {"cadprod", "alter table cadprod modify punit decimal(15,2) null default 0",
         "alter table cadprod modify punit decimal(15,4) null default 0",
         "insert into cadprod (codprod, descricao, punit) values (1, 'A', 2), (2, 'B', 10.125), (3, 'C', 4)", true,
         "punit"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.tabela);
        emptyAll();
        exec("central", caso.central);
        exec("saopedro", caso.fazer);
        struct Desfaz {
            const Caso& caso;
            ~Desfaz()
            {
                exec("saopedro", "delete from " + caso.tabela);
                exec("saopedro", caso.desfazer);
            }
        } desfaz{caso};
        const auto rodar = [&](bool estrito, replication::Relatorio& r) {
            rede::Rede rede(settingsFile());
            TelaDeTeste t;
            t.marcarSo({"saopedro"});
            t.marcado[Controle::cbProdutos] = caso.produtos;
            replication::Pedido p = t.pedido();
            p.estrito = estrito;
            return maintenance::executar(replication::Comando::Atualizar, rede, t, p, r);
        };

        replication::Relatorio r;
        EXPECT_EQ(rodar(false, r), Desfecho::Concluido);
        EXPECT_EQ(r.saida, replication::saidaAvisos);
        const replication::RelatorioDaFilial& saoPedro = r.filiais.at(2);
        ASSERT_EQ(saoPedro.chave, "saopedro");
        ASSERT_NE(saoPedro.tabela(caso.tabela), nullptr);
        EXPECT_EQ(saoPedro.tabela(caso.tabela)->avisos, 1u);
        ASSERT_FALSE(saoPedro.primeirosAvisos.empty());
        EXPECT_NE(saoPedro.primeirosAvisos[0].find(caso.coluna), std::string::npos) << saoPedro.primeirosAvisos[0];

        // Strict: the store keeps what the lenient run left, and the run ends.
        exec("saopedro", "update " + caso.tabela + " set " + caso.coluna + " = null");
        const std::vector<Linha> antes = rows("saopedro", "select * from " + caso.tabela + " order by 1");
        r = {};
        try {
            rodar(true, r);
            ADD_FAILURE() << "strict let the value through";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.servidor(), "São Pedro");
            EXPECT_NE(std::string(e.what()).find(caso.coluna), std::string::npos) << e.what();
        }
        EXPECT_EQ(r.saida, replication::saidaErro);
        if (caso.produtos) {
            // A refused product costs only itself: the one before it is
            // written, the refused one and those after it stay as they were.
            EXPECT_EQ(scalar("saopedro", "select punit from cadprod where codprod = 1"), "2.00");
            EXPECT_EQ(rows("saopedro", "select * from cadprod where codprod <> 1 order by 1"),
                      std::vector<Linha>(antes.begin() + 1, antes.end()));
        } else {
            EXPECT_EQ(rows("saopedro", "select * from " + caso.tabela + " order by 1"), antes);
        }
    }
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

    // Per branch: one pump for the sections' text (none for the sections'
    // rows), one for the grades' text, then one per chunk of each of the four
    // grade tables, here one chunk each.
    std::vector<std::string> pumps;
    for (const std::string nome : {"JUAZIERO ", "CRATO ", "SÃO PEDRO ", "CD "}) {
        pumps.push_back("SEÇOES DE " + nome);
        pumps.insert(pumps.end(), 5, "GRADES DE " + nome);
    }
    EXPECT_EQ(statusNoBombeamento, pumps);

    // Only produtograde moves the gauge, to the last row of each chunk; it
    // keeps its place in between. The run starts it at 0 of 0 (no products
    // at the head office).
    const std::vector<int> primeira{0, 0, 3, 3, 3, 3};
    const std::vector<int> seguintes{3, 3, 3, 3, 3, 3};
    std::vector<int> esperado = primeira;
    for (int i = 0; i < 3; ++i)
        esperado.insert(esperado.end(), seguintes.begin(), seguintes.end());
    EXPECT_EQ(tela.progressos, esperado);
    EXPECT_EQ(tela.gauge().maxValue(), 3);
    EXPECT_EQ(tela.gauge().minValue(), 0);
}

TEST_F(SecoesEGrades, TablesLongerThanAChunkArriveWholeInFewExecutionsWithAPumpAndAGaugeStepPerChunk)
{
    const int lote = int(replication::linhasPorLote);
    const int grades = 2 * lote + 500;  // three chunks
    const int secoes = lote + 1;        // two chunks
    // NULLs here and there inside the chunks, to arrive as empty text or 0.
    exec("central", "insert into produtograde (id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur,"
                    " Usuario, QtEstoque, CodBarras, ReferCor) select seq + 5000, seq, seq % 7,"
                    " if(seq % 250 = 0, null, seq % 5), '2020-01-01' + interval seq day, sec_to_time(seq * 31),"
                    " seq % 3, concat('usuário ', seq), if(seq % 333 = 0, null, seq / 8),"
                    " if(seq % 100 = 0, null, concat('789', seq)), concat('R''', seq) from seq_1_to_" +
                        std::to_string(grades));
    exec("central", "insert into cadsecao (codsecao, secao, PerComissao) select lpad(seq, 5, '0'),"
                    " concat('Seção ', seq), if(seq % 10 = 0, null, seq / 4) from seq_1_to_" +
                        std::to_string(secoes));
    tela.marcarSo({"juazeiro", "cd"});
    std::vector<std::string> statusNoBombeamento;
    tela.aoBombear = [&] { statusNoBombeamento.push_back(tela.status.back()); };
    GeneralLog logCD("cd");

    EXPECT_EQ(atualizar(), Desfecho::Concluido);

    const std::string produtogradeComoEnviada =
        "select codprod, codgrade, ifnull(codcor, 0), dtCadastro, hrCadastro, CodUsur, Usuario,"
        " ifnull(QtEstoque, 0), ifnull(CodBarras, ''), ReferCor from produtograde order by codprod";
    const std::string cadsecaoComoEnviada =
        "select codsecao, secao, ifnull(PerComissao, '') from cadsecao order by codsecao";
    const auto produtogradeCentral = rows("central", produtogradeComoEnviada);
    const auto cadsecaoCentral = rows("central", cadsecaoComoEnviada);
    ASSERT_EQ(produtogradeCentral.size(), std::size_t(grades));
    for (const std::string f : {"juazeiro", "cd"}) {
        EXPECT_EQ(rows(f, produtogradeComoEnviada), produtogradeCentral) << f;
        EXPECT_EQ(rows(f, cadsecaoComoEnviada), cadsecaoCentral) << f;
    }
    EXPECT_EQ(count("crato", "produtograde"), 0);

    // Two executions for the sections and three for the grade variants; the
    // empty grade tables send none.
    EXPECT_EQ(execucoes("cd", c.ponto("cd").conexao.threadId()), 5);
    EXPECT_EQ(preparados("cd", c.ponto("cd").conexao.threadId()).size(), 2u);

    // Only the grade tables pump, once per chunk; the gauge shows the last
    // row of each chunk sent.
    std::vector<std::string> pumps;
    for (const std::string nome : {"JUAZIERO ", "CD "}) {
        pumps.push_back("SEÇOES DE " + nome);
        pumps.insert(pumps.end(), 4, "GRADES DE " + nome);
    }
    EXPECT_EQ(statusNoBombeamento, pumps);
    EXPECT_EQ(tela.progressos, (std::vector<int>{0, 0, lote, 2 * lote, grades, grades, grades, lote, 2 * lote, grades}));
    EXPECT_EQ(tela.gauge().maxValue(), grades);
}

TEST_F(SecoesEGrades, EmptyHeadOfficeTablesEmptyTheBranchAndTheGaugeRangeBecomesZero)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    semearFilial("saopedro");
    tela.marcarSo({"saopedro"});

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
        EXPECT_EQ(e.servidor(), "Crato");
        EXPECT_EQ(e.etapa(), "cadgrade");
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
    EXPECT_FALSE(c.ponto("crato").conexao.inTransaction());

    // São Pedro and CD never reached.
    EXPECT_EQ(retrato("saopedro"), saoPedroAntes);
    EXPECT_EQ(retrato("cd"), cdAntes);
    EXPECT_EQ(tela.status.back(), "GRADES DE CRATO ");
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);
}

TEST_F(SecoesEGrades, ASectionAddedAtTheHeadOfficeDuringTheFirstBranchReachesTheSecond)
{
    exec("central", "insert into cadsecao (codsecao, secao) values ('01', 'Perfumaria')");
    tela.marcarSo({"juazeiro", "crato"});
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
