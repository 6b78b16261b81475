// The verification, the preview and the safety rails against real servers:
// differences planted on the branches are found in their own cell and
// nowhere else, stores in line are reported equal (a branch column of
// another type included), nothing is written to any store by any of them;
// and the JSON writer and the grid they are shown with.

#include "rede/rede.h"
#include "db/error.h"
#include "replication/fases/atualizacao.h"
#include "replication/relatorio/json.h"
#include "replication/conferencia/previa.h"
#include "replication/relatorio/saida.h"
#include "replication/travas/travas.h"
#include "replication/conferencia/verificacao.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

using namespace teste;
using replication::Comando;
using replication::Desfecho;

namespace {

const std::vector<std::string> tabelasDasLojas{"cadprod",        "codbarras", "cadsecao", "produtograde",
                                               "cadgrade",       "cadcores",  "cadpadroes", "cadtabprecos",
                                               "tabprecositens", "cadfornec", "cadmarca"};

// The sample catalogue at the head office, the branches empty.
void amostraNaCentral()
{
    emptyAll();
    std::ifstream in(std::string(LUMIARA_SOURCE_DIR) + "/scripts/sample.sql");
    std::stringstream texto;
    texto << in.rdbuf();
    // Comment lines first: they hold semicolons and quotes of their own.
    std::string semComentarios;
    std::istringstream linhas(texto.str());
    for (std::string l; std::getline(linhas, l);)
        if (l.rfind("--", 0) != 0)
            semComentarios += l + "\n";
    for (const std::string& sql : splitStatements(semComentarios))
        if (sql.find_first_not_of(" \r\n\t") != std::string::npos)
            exec("central", sql);
}

// Every store table on every server, as a checksum each.
std::map<std::string, std::string> somas()
{
    std::map<std::string, std::string> out;
    for (const std::string& g : servidores)
        for (const Linha& l : rows(g, "checksum table " + [] {
                 std::string t;
                 for (const std::string& n : tabelasDasLojas)
                     t += (t.empty() ? "" : ", ") + n;
                 return t;
             }()))
            out[g + "." + l.at(0)] = l.at(1);
    return out;
}

// A statement that reads, or touches only the session's temporary tables.
bool naoGravaNasLojas(const std::string& s)
{
    std::string baixo;
    for (char ch : s)
        baixo += char(std::tolower(static_cast<unsigned char>(ch)));
    const auto comeca = [&](const char* p) { return baixo.rfind(p, 0) == 0; };
    if (comeca("select") || comeca("set session") || comeca("set names"))
        return true;
    // The head office's streams read a snapshot.
    if (comeca("start transaction with consistent snapshot, read only"))
        return true;
    if (comeca("create temporary table verificacao_") || comeca("drop temporary table"))
        return true;
    if (comeca("insert into verificacao_"))
        return true;
    return false;
}

// Changes a column's type on one server for one test and puts it back.
class ColunaTrocada {
public:
    ColunaTrocada(std::string grupo, std::string tabela, std::string coluna, const std::string& tipo,
                  std::string original)
        : grupo_(std::move(grupo)), tabela_(std::move(tabela)), coluna_(std::move(coluna)),
          original_(std::move(original))
    {
        exec(grupo_, "alter table " + tabela_ + " modify " + coluna_ + " " + tipo);
    }
    ~ColunaTrocada()
    {
        exec(grupo_, "truncate table " + tabela_);
        exec(grupo_, "alter table " + tabela_ + " modify " + coluna_ + " " + original_);
    }

private:
    std::string grupo_, tabela_, coluna_, original_;
};

// A branch's cell for one table, in a verification or in a preview.
template <class Resultado>
const auto& celula(const Resultado& r, const std::string& filial, const std::string& tabela)
{
    for (const auto& f : r.filiais)
        if (f.id == filial)
            for (const auto& t : f.tabelas)
                if (t.tabela == tabela)
                    return t;
    throw std::runtime_error("no cell " + filial + "/" + tabela);
}

const replication::Mudancas& mudancas(const replication::ResultadoPrevia& r, const std::string& filial,
                                      const std::string& tabela)
{
    return celula(r, filial, tabela);
}

const replication::PreviaDaFilial& previaDe(const replication::ResultadoPrevia& r, const std::string& filial)
{
    for (const auto& f : r.filiais)
        if (f.id == filial)
            return f;
    throw std::runtime_error("no branch " + filial);
}

long long numero(const std::string& grupo, const std::string& sql)
{
    return std::stoll(scalar(grupo, sql).value_or("0"));
}

class Comparacao : public ::testing::Test {
protected:
    void SetUp() override
    {
        amostraNaCentral();
        // What only Crato has: a product, its barcode, a price table.
        exec("crato", "insert into cadprod (codprod, descricao, punit) values (9000001, 'SO DO CRATO', 3)");
        exec("crato", "insert into codbarras (codprod, codbarras) values (9000001, '2000000000011')");
        exec("crato", "insert into cadtabprecos (codtab, descricao) values (99, 'TABELA DO CRATO')");
    }

    void atualizar()
    {
        TelaDeTeste t;
        ASSERT_EQ(replication::btnAtualizarClick(c, t), Desfecho::Concluido);
    }

    rede::Rede c{settingsFile()};
    TelaDeTeste tela;
};

TEST_F(Comparacao, AfterARunEveryCellIsEqualAndBranchOwnRowsAreNoDifference)
{
    atualizar();
    const auto r = replication::verificar(c, teste::filiais, tela);
    ASSERT_EQ(r.filiais.size(), 4u);
    for (const auto& f : r.filiais) {
        ASSERT_EQ(f.tabelas.size(), replication::tabelasDaCorrida.size()) << f.id;
        for (const auto& t : f.tabelas)
            EXPECT_TRUE(t.igual()) << f.id << "/" << t.tabela << ": f" << t.faltando << " s" << t.sobrando << " d"
                                   << t.diferentes;
    }
    EXPECT_TRUE(r.igual());
    EXPECT_EQ(tela.status.back(), "VERIFICAÇÃO CONCLUÍDA");
    // The branch's own product, barcode and price table are still there.
    EXPECT_EQ(count("crato", "cadprod"), count("central", "cadprod") + 1);

    const auto p = replication::prever(c, teste::filiais, true, true, tela);
    EXPECT_TRUE(p.nenhuma());
}

// A branch that keeps a column in a type of its own (a number where the
// head office keeps text) is in line after a run; a value changed there is a
// difference of that branch alone.
TEST_F(Comparacao, ABranchColumnOfAnotherTypeIsComparedAsTheBranchStoresIt)
{
    ColunaTrocada peso("crato", "cadprod", "peso", "DECIMAL(15,3) NULL", "VARCHAR(15) NULL DEFAULT NULL");
    ColunaTrocada qt("saopedro", "produtograde", "QtEstoque", "VARCHAR(20) NULL", "DECIMAL(15,3) NULL DEFAULT 0");
    ColunaTrocada data("crato", "produtograde", "dtCadastro", "DATETIME NULL", "DATE NULL DEFAULT NULL");
    ColunaTrocada preco("cd", "tabprecositens", "preco", "DOUBLE NULL", "DECIMAL(15,4) NULL DEFAULT 0");
    ColunaTrocada secao("juazeiro", "cadsecao", "codsecao", "INT NULL", "VARCHAR(10) NULL DEFAULT NULL");
    ColunaTrocada cadastro("juazeiro", "cadprod", "dtcadastro", "DATE NULL", "DATETIME NULL DEFAULT NULL");
    exec("central", "update cadprod set peso = '0.35' where codprod = 1001");
    exec("central", "update cadprod set peso = 'meio quilo' where codprod = 1002");
    atualizar();
    ASSERT_EQ(scalar("crato", "select peso from cadprod where codprod = 1001"), "0.350");

    auto r = replication::verificar(c, teste::filiais, tela);
    EXPECT_TRUE(r.igual()) << replication::textoDaGrade(replication::gradeDe(r));

    exec("crato", "update cadprod set peso = 0.351 where codprod = 1001");
    exec("cd", "update tabprecositens set preco = preco + 0.0001 where id = 101");
    exec("saopedro", "update produtograde set QtEstoque = concat(QtEstoque, '0') order by id limit 1");
    r = replication::verificar(c, teste::filiais, tela);
    EXPECT_EQ(celula(r, "crato", "cadprod").diferentes, 1);
    EXPECT_EQ(celula(r, "crato", "cadprod").exemplos, std::vector<std::string>{"1001"});
    EXPECT_EQ(celula(r, "saopedro", "produtograde").diferentes, 1);
    EXPECT_EQ(celula(r, "saopedro", "produtograde").faltando, 0);
    EXPECT_EQ(celula(r, "cd", "tabprecositens").diferentes, 1);
    EXPECT_EQ(celula(r, "cd", "tabprecositens").exemplos, std::vector<std::string>{"1/1001"});
    for (const auto& [filial, tabela] : std::vector<std::pair<std::string, std::string>>{
             {"juazeiro", "cadprod"}, {"juazeiro", "cadsecao"}, {"crato", "produtograde"}, {"cd", "cadprod"}})
        EXPECT_TRUE(celula(r, filial, tabela).igual()) << filial << "/" << tabela;
}

struct Plantio {
    std::string filial, tabela, sql;
    long long faltando, sobrando, diferentes;
    std::string exemplo;
};

// Each difference lands in its own cell, with its key among the examples,
// and every other cell stays equal.
TEST_F(Comparacao, PlantedDifferencesAreFoundInTheirOwnCells)
{
    atualizar();
    const long long cores = count("central", "cadcores");
    const long long barrasDe1001 = numero("central", "select count(*) from codbarras where codprod = 1001");
    ASSERT_GT(barrasDe1001, 0);
    const std::vector<Plantio> plantios{
        {"crato", "cadprod", "update cadprod set punit = punit + 1 where codprod = 2001", 0, 0, 1, "2001"},
        {"saopedro", "cadprod", "delete from cadprod where codprod = 3002", 1, 0, 0, "3002"},
        {"cd", "cadprod", "update cadprod set descricao = lower(descricao) where codprod = 1003", 0, 0, 1, "1003"},
        {"juazeiro", "produtograde",
         "insert into produtograde (codprod, codgrade, codcor, QtEstoque) values (1001, 1, 1, 5)", 0, 1, 0,
         "1001/1/1"},
        {"cd", "tabprecositens", "update tabprecositens set preco = preco + 1 where id = 113", 0, 0, 1, "1/2001"},
        {"crato", "codbarras", "delete from codbarras where codprod = 1001", barrasDe1001, 0, 0, "1001"},
        {"juazeiro", "cadsecao", "update cadsecao set secao = 'Cabelos' where codsecao = '1'", 0, 0, 1, "1"},
        {"juazeiro", "cadgrade", "update cadgrade set Grade = concat(Grade, ' ') where codGrade = 2", 0, 0, 1, "2"},
        {"cd", "cadtabprecos", "update cadtabprecos set ordem = '9' where codtab = 2", 0, 0, 1, "2"},
        {"saopedro", "cadcores", "delete from cadcores", cores, 0, 0, ""},
        {"saopedro", "cadpadroes", "insert into cadpadroes (codPadrao, Padrao) values ('Z9', 'NOVO')", 0, 1, 0, "Z9"},
    };
    for (const Plantio& p : plantios)
        exec(p.filial, p.sql);
    // Not differences: a column that is not replicated, and the branch's own rows.
    exec("crato", "update cadprod set estoque_loja = 77, obs_filial = 'x' where codprod = 1001");
    exec("crato", "insert into cadprod (codprod, descricao) values (9000002, 'OUTRO DO CRATO')");
    exec("crato", "insert into codbarras (codprod, codbarras) values (9000002, '2000000000028')");

    const auto r = replication::verificar(c, teste::filiais, tela);
    std::map<std::pair<std::string, std::string>, const Plantio*> esperado;
    for (const Plantio& p : plantios)
        esperado[{p.filial, p.tabela}] = &p;
    for (const auto& f : r.filiais) {
        for (const auto& t : f.tabelas) {
            auto it = esperado.find({f.id, t.tabela});
            if (it == esperado.end()) {
                EXPECT_TRUE(t.igual()) << f.id << "/" << t.tabela;
                continue;
            }
            const Plantio& p = *it->second;
            EXPECT_EQ(t.faltando, p.faltando) << f.id << "/" << t.tabela;
            EXPECT_EQ(t.sobrando, p.sobrando) << f.id << "/" << t.tabela;
            EXPECT_EQ(t.diferentes, p.diferentes) << f.id << "/" << t.tabela;
            if (!p.exemplo.empty()) {
                EXPECT_NE(std::find(t.exemplos.begin(), t.exemplos.end(), p.exemplo), t.exemplos.end())
                    << f.id << "/" << t.tabela;
            }
            EXPECT_LE(t.exemplos.size(), 5u);
        }
    }
    EXPECT_FALSE(r.igual());

    // The grid and the report tell the same.
    const auto grade = replication::gradeDe(r);
    const std::string texto = replication::textoDaGrade(grade);
    EXPECT_NE(texto.find("cadprod"), std::string::npos);
    const std::string json = replication::jsonDe(r);
    EXPECT_NE(json.find("\"crato\": {"), std::string::npos);
    EXPECT_NE(json.find("\"exemplos\": [\n"), std::string::npos);

    // A run puts everything back in line.
    atualizar();
    EXPECT_TRUE(replication::verificar(c, teste::filiais, tela).igual());
}

// The preview counts what a run with the same options changes, in the
// store's words too; after that run, it finds nothing left to change.
TEST_F(Comparacao, ThePreviewCountsWhatTheRunWillChange)
{
    // Crato: product 1001 stale (another sale price), a barcode the head office
    // lacks, an old grade row and an item priced otherwise.
    exec("crato", "insert into cadprod (codprod, descricao, punit) values (1001, 'VELHO', 1)");
    exec("crato", "insert into codbarras (codprod, codbarras) values (1001, '000')");
    exec("crato", "insert into produtograde (codprod, codgrade, codcor) values (42, 1, 1)");
    exec("crato", "insert into tabprecositens (id, codprod, preco, codtab) values (101, 1001, 1.00, 1)");

    const long long produtos = count("central", "cadprod");
    const long long grades = count("central", "produtograde");
    const long long itens = numero("central", "select count(*) from tabprecositens t join cadprod p on "
                                              "p.codprod = t.codprod where p.excluido = 'N'");

    auto p = replication::prever(c, {"crato", "juazeiro"}, true, true, tela);
    ASSERT_EQ(p.filiais.size(), 2u);
    EXPECT_EQ(p.filiais[0].id, "juazeiro");  // the grid's order, whatever the order asked
    const auto& crato = previaDe(p, "crato");
    EXPECT_EQ(mudancas(p, "crato", "cadprod").inserir, produtos - 1);
    EXPECT_EQ(mudancas(p, "crato", "cadprod").atualizar, 1);
    EXPECT_EQ(mudancas(p, "crato", "cadprod").excluir, 0);
    // Crato's own grade row took id 1, which the head office's first row gets.
    EXPECT_EQ(mudancas(p, "crato", "produtograde").inserir, grades - 1);
    EXPECT_EQ(mudancas(p, "crato", "produtograde").atualizar, 1);
    EXPECT_EQ(mudancas(p, "crato", "produtograde").excluir, 0);
    EXPECT_EQ(mudancas(p, "crato", "tabprecositens").atualizar, 1);
    EXPECT_EQ(mudancas(p, "crato", "tabprecositens").inserir, itens - 1);
    EXPECT_EQ(mudancas(p, "crato", "cadtabprecos").inserir, count("central", "cadtabprecos"));
    EXPECT_EQ(mudancas(p, "juazeiro", "cadprod").inserir, produtos);
    EXPECT_EQ(crato.tabelas.size(), replication::tabelasDaCorrida.size() - 1);  // codbarras goes with cadprod
    EXPECT_EQ(tela.status.back(), "PRÉVIA CONCLUÍDA");

    // A verification of some tables only compares those.
    const auto v = replication::verificar(c, {"crato"}, tela, {"tabprecositens", "cadsecao"});
    ASSERT_EQ(v.filiais.at(0).tabelas.size(), 2u);
    EXPECT_EQ(v.filiais.at(0).tabelas[0].tabela, "cadsecao");
    EXPECT_EQ(celula(v, "crato", "tabprecositens").diferentes, 1);

    // Without products or prices, those tables are not the run's.
    p = replication::prever(c, {"crato"}, false, false, tela);
    std::vector<std::string> tabelas;
    for (const auto& t : p.filiais.at(0).tabelas)
        tabelas.push_back(t.tabela);
    EXPECT_EQ(tabelas, (std::vector<std::string>{"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes"}));

    atualizar();
    EXPECT_TRUE(replication::prever(c, {"crato", "juazeiro"}, true, true, tela).nenhuma());
}

// Neither the verification nor the preview writes to any store table: the
// checksums stay, and every statement the branches receive reads or touches
// the session's temporary tables only.
TEST_F(Comparacao, NothingIsWrittenByAVerificationOrAPreview)
{
    exec("juazeiro", "insert into cadprod (codprod, descricao) values (1001, 'VELHO')");
    exec("cd", "insert into tabprecositens (id, codprod, preco, codtab) values (5, 1001, 2, 1)");
    const auto antes = somas();
    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : servidores)
        logs.push_back(std::make_unique<GeneralLog>(g));

    const auto r = replication::verificar(c, teste::filiais, tela);
    EXPECT_FALSE(r.igual());
    replication::prever(c, teste::filiais, true, true, tela);

    for (std::size_t i = 0; i < servidores.size(); ++i) {
        const auto recebidos = logs[i]->allQueries();
        EXPECT_FALSE(recebidos.empty()) << servidores[i];
        for (const std::string& s : recebidos)
            EXPECT_TRUE(naoGravaNasLojas(s)) << servidores[i] << ": " << s.substr(0, 200);
    }
    logs.clear();
    EXPECT_EQ(somas(), antes);
    // The session keeps no temporary table behind.
    EXPECT_THROW(c.ponto("crato").conexao.run("select 1 from verificacao_cadprod"), db::DbError);
}

// A grade's id is what the run writes there (its row's number in the head
// office's order): an id moved at a store, or two rows' ids swapped, is a
// difference that the verification and the preview both see.
TEST_F(Comparacao, AChangedGradeIdIsADifference)
{
    atualizar();
    ASSERT_GE(count("central", "produtograde"), 3);
    exec("crato", "update produtograde set id = 5000 where id = 3");
    exec("cd", "update produtograde set id = 0 - id where id in (1, 2)");
    exec("cd", "update produtograde set id = if(id = -1, 2, 1) where id in (-1, -2)");

    const auto r = replication::verificar(c, teste::filiais, tela, {"produtograde"});
    EXPECT_EQ(celula(r, "crato", "produtograde").diferentes, 1);
    EXPECT_EQ(celula(r, "cd", "produtograde").diferentes, 2);
    EXPECT_TRUE(celula(r, "juazeiro", "produtograde").igual());

    const auto p = replication::prever(c, teste::filiais, false, false, tela);
    EXPECT_EQ(mudancas(p, "crato", "produtograde").inserir, 1);
    EXPECT_EQ(mudancas(p, "crato", "produtograde").excluir, 1);
    EXPECT_EQ(mudancas(p, "cd", "produtograde").atualizar, 2);
    EXPECT_TRUE(mudancas(p, "juazeiro", "produtograde").nenhuma());

    atualizar();
    EXPECT_TRUE(replication::verificar(c, teste::filiais, tela, {"produtograde"}).igual());
}

TEST_F(Comparacao, AnUnknownBranchOrAMissingColumnIsToldPlainly)
{
    EXPECT_THROW(replication::verificar(c, {"fortaleza"}, tela), std::invalid_argument);
    atualizar();
    exec("cd", "alter table cadcores drop column Ref");
    try {
        replication::verificar(c, {"cd"}, tela);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("cadcores"), std::string::npos) << m;
        EXPECT_NE(m.find("CD"), std::string::npos) << m;
    }
    exec("cd", "alter table cadcores add column Ref VARCHAR(20) NULL DEFAULT NULL after CodCor");
    // Back, but empty: every colour of CD differs.
    const auto r = replication::verificar(c, {"cd"}, tela);
    EXPECT_EQ(celula(r, "cd", "cadcores").diferentes, count("central", "cadcores"));
}

// Statements that change a server's schema for one test, and those that
// put it back, in reverse order, on the way out.
class Esquema {
public:
    Esquema(std::string grupo, std::vector<std::string> fazer, std::vector<std::string> desfazer)
        : grupo_(std::move(grupo)), desfazer_(std::move(desfazer))
    {
        for (const std::string& sql : fazer)
            exec(grupo_, sql);
    }
    ~Esquema()
    {
        for (auto it = desfazer_.rbegin(); it != desfazer_.rend(); ++it)
            exec(grupo_, *it);
    }

private:
    std::string grupo_;
    std::vector<std::string> desfazer_;
};

// Tables that carry columns the run never writes, and lack the ones it
// never needs (codbarras without its id, at the head office and at a
// store; an item table without any unique key to be read in chunks by), are
// compared by what the run writes, and found equal after a run.
TEST_F(Comparacao, TablesWithOtherColumnsThanOursAreComparedByTheColumnsTheRunWrites)
{
    const std::string semId = "alter table codbarras drop column id";
    const std::string comId = "alter table codbarras add column id int not null auto_increment first, "
                              "add primary key (id)";
    Esquema central("central", {semId, "alter table cadsecao add column so_da_central int null default 7",
                                "alter table tabprecositens modify id int not null, drop primary key"},
                    {comId, "alter table cadsecao drop column so_da_central",
                     "alter table tabprecositens modify id int not null auto_increment, add primary key (id)"});
    Esquema crato("crato", {"delete from codbarras", semId}, {"delete from codbarras", comId});
    Esquema cd("cd", {"alter table cadcores add column so_do_cd varchar(5) not null default 'x'",
                      "alter table produtograde drop column QtMinima"},
               {"alter table cadcores drop column so_do_cd",
                "alter table produtograde add column QtMinima decimal(15,3) not null default 0 after ReferCor"});
    // More items than one chunk, at a head office that can only read them whole.
    exec("central", "insert into tabprecositens (id, codprod, codtab, preco) select 100000 + seq, 1001, 3, seq "
                    "from seq_1_to_2100");
    atualizar();

    auto r = replication::verificar(c, teste::filiais, tela);
    EXPECT_TRUE(r.igual()) << replication::textoDaGrade(replication::gradeDe(r));
    EXPECT_TRUE(replication::prever(c, teste::filiais, true, true, tela).nenhuma());

    exec("crato", "delete from codbarras where codprod = 1001 limit 1");
    exec("cd", "update cadcores set so_do_cd = 'y'");  // not the run's
    exec("cd", "update tabprecositens set preco = 7 where id = 100050");
    r = replication::verificar(c, teste::filiais, tela);
    EXPECT_EQ(celula(r, "crato", "codbarras").faltando, 1);
    EXPECT_EQ(celula(r, "cd", "tabprecositens").diferentes, 1);
    EXPECT_TRUE(celula(r, "cd", "cadcores").igual());
    EXPECT_TRUE(celula(r, "juazeiro", "tabprecositens").igual());
}

// A value a store keeps that differs from what the run would leave there,
// however slightly, is a difference, whatever the column's type shows in
// its text (a FLOAT's keeps six digits); after the run each is equal.
TEST_F(Comparacao, NumbersAndDatesThatDifferSlightlyAreDifferences)
{
    ColunaTrocada precoFloat("crato", "tabprecositens", "preco", "FLOAT NULL", "DECIMAL(15,4) NULL DEFAULT 0");
    ColunaTrocada lucro("cd", "cadprod", "lucrozero", "FLOAT NULL", "DOUBLE NULL DEFAULT 0");
    ColunaTrocada estoque("juazeiro", "produtograde", "QtEstoque", "FLOAT NULL", "DECIMAL(15,3) NULL DEFAULT 0");
    exec("central", "update tabprecositens set preco = 12.5 where id = 101");
    exec("central", "update cadprod set lucrozero = 33.25 where codprod = 1002");
    exec("central", "update produtograde set QtEstoque = 40.5");
    exec("central", "update cadprod set dtcadastro = '2020-01-01 00:00:00' where codprod = 1003");
    atualizar();
    auto r = replication::verificar(c, teste::filiais, tela);
    ASSERT_TRUE(r.igual()) << replication::textoDaGrade(replication::gradeDe(r));

    const std::vector<Plantio> plantios{
        // FLOAT, one step of the float away: its text is still the same
        {"crato", "tabprecositens", "update tabprecositens set preco = 12.500001 where id = 101", 0, 0, 1, "1/1001"},
        {"cd", "cadprod", "update cadprod set lucrozero = 33.250004 where codprod = 1002", 0, 0, 1, "1002"},
        {"juazeiro", "produtograde", "update produtograde set QtEstoque = 40.500003 order by id limit 1", 0, 0, 1,
         ""},
        // DECIMAL by its last digit, DATE by a day, DATETIME by a second
        {"saopedro", "cadprod", "update cadprod set pcusto = pcusto + 0.0001 where codprod = 2001", 0, 0, 1, "2001"},
        {"saopedro", "produtograde", "update produtograde set dtCadastro = dtCadastro + interval 1 day "
                                     "order by id limit 1", 0, 0, 1, ""},
        {"crato", "cadprod", "update cadprod set dtcadastro = '2020-01-01 00:00:01' where codprod = 1003", 0, 0, 1,
         "1003"},
    };
    for (const Plantio& p : plantios)
        exec(p.filial, p.sql);
    r = replication::verificar(c, teste::filiais, tela);
    std::map<std::pair<std::string, std::string>, const Plantio*> esperado;
    for (const Plantio& p : plantios)
        esperado[{p.filial, p.tabela}] = &p;
    for (const auto& f : r.filiais)
        for (const auto& t : f.tabelas) {
            auto it = esperado.find({f.id, t.tabela});
            if (it == esperado.end()) {
                EXPECT_TRUE(t.igual()) << f.id << "/" << t.tabela;
                continue;
            }
            EXPECT_EQ(t.diferentes, it->second->diferentes) << f.id << "/" << t.tabela;
            EXPECT_EQ(t.faltando + t.sobrando, 0) << f.id << "/" << t.tabela;
            if (!it->second->exemplo.empty()) {
                EXPECT_EQ(t.exemplos, std::vector<std::string>{it->second->exemplo}) << f.id << "/" << t.tabela;
            }
        }
    atualizar();
    EXPECT_TRUE(replication::verificar(c, teste::filiais, tela).igual());
}

// A head-office table read in chunks by a text key goes in the order its
// server gives that key (its collation: 'a' beside 'Á', 'B' after both),
// which is not the order of the bytes: no row is missed nor read twice.
TEST_F(Comparacao, AHeadOfficeTableWithATextKeyIsReadInItsServersOrder)
{
    Esquema central("central", {"delete from cadcores", "alter table cadcores add unique key uq_teste_cor (CodCor)"},
                    {"delete from cadcores", "alter table cadcores drop key uq_teste_cor"});
    exec("central", "insert into cadcores (CodCor, Cor) select concat(elt(1 + seq % 7, 'a', 'B', 'Á', 'c', 'É', "
                    "'z', 'e'), lpad(seq, 5, '0')), concat('cor ', seq) from seq_1_to_2600");
    // The two orders differ, and 1000 rows in, the key is where they part.
    ASSERT_NE(rows("central", "select CodCor from cadcores order by CodCor limit 999, 1"),
              rows("central", "select CodCor from cadcores order by binary CodCor limit 999, 1"));
    atualizar();
    ASSERT_EQ(count("crato", "cadcores"), 2600);

    auto r = replication::verificar(c, {"crato", "cd"}, tela, {"cadcores"});
    EXPECT_TRUE(r.igual()) << replication::textoDaGrade(replication::gradeDe(r));
    exec("crato", "delete from cadcores where CodCor = 'Á00002'");
    exec("cd", "update cadcores set Cor = 'COR 1000' where Cor = 'cor 1000'");
    r = replication::verificar(c, {"crato", "cd"}, tela, {"cadcores"});
    EXPECT_EQ(celula(r, "crato", "cadcores").faltando, 1);
    EXPECT_EQ(celula(r, "crato", "cadcores").sobrando, 0);
    EXPECT_EQ(celula(r, "crato", "cadcores").exemplos, std::vector<std::string>{"Á00002"});
    EXPECT_EQ(celula(r, "cd", "cadcores").diferentes, 1);
    EXPECT_EQ(celula(r, "cd", "cadcores").faltando + celula(r, "cd", "cadcores").sobrando, 0);
}

// The products' code kept as text at the head office: its chunks follow the
// text's order there ('10' before '9'), not the numbers'.
TEST_F(Comparacao, AHeadOfficeProductCodeKeptAsTextIsReadInItsOwnOrder)
{
    Esquema central("central", {"alter table cadprod modify codprod varchar(10) not null"},
                    {"alter table cadprod modify codprod int not null"});
    exec("central", "insert ignore into cadprod (codprod, descricao, excluido) select seq * 7, concat('P', seq), 'N' "
                    "from seq_1_to_1500");
    ASSERT_NE(rows("central", "select codprod from cadprod order by codprod limit 999, 1"),
              rows("central", "select codprod from cadprod order by codprod + 0 limit 999, 1"));
    atualizar();
    ASSERT_EQ(count("crato", "cadprod"), count("central", "cadprod") + 1);

    auto r = replication::verificar(c, {"crato"}, tela, {"cadprod", "codbarras"});
    EXPECT_TRUE(r.igual()) << replication::textoDaGrade(replication::gradeDe(r));
    // Every head-office product is read: each one changed is found.
    exec("crato", "delete from cadprod where codprod = 700");
    exec("crato", "update cadprod set descricao = concat(descricao, '.') where codprod < 9000000");
    r = replication::verificar(c, {"crato"}, tela, {"cadprod"});
    EXPECT_EQ(celula(r, "crato", "cadprod").faltando, 1);
    EXPECT_EQ(celula(r, "crato", "cadprod").diferentes, count("central", "cadprod") - 1);
}

// --- the safety rails ---------------------------------------------------------

struct Trava {
    std::string filial, tabela;
    long long naCentral, naFilial;
};

struct CasoDeTrava {
    std::string nome;
    std::function<void()> plantar;
    Comando comando;
    std::vector<std::string> filiais;
    bool precos;
    double limite;
    std::vector<Trava> esperadas;
};

void linhas(const std::string& grupo, const std::string& tabela, const std::string& colunas,
            const std::string& valores, int n)
{
    exec(grupo, "insert into " + tabela + " (" + colunas + ") select " + valores + " from seq_1_to_" +
                    std::to_string(n));
}

// Empties every store table everywhere, one exchange per server (the tables
// hold a few rows here, so a delete is quicker than a truncate).
void esvaziar()
{
    std::vector<std::string> sql;
    for (const std::string& t : tabelasDasLojas)
        sql.push_back("delete from " + t);
    for (const std::string& g : servidores)
        admin(g).runAll(sql);
}

class Travas : public ::testing::Test {
protected:
    void SetUp() override { emptyAll(); }
    rede::Rede c{settingsFile()};
};

TEST_F(Travas, EachRailStopsOnTheRightBranchAndTableAndWritesNothing)
{
    const auto itensNaCentral = [](int n, const char* excluido) {
        exec("central", std::string("insert into cadprod (codprod, excluido) values (1, '") + excluido + "')");
        linhas("central", "tabprecositens", "codprod, codtab, preco", "1, seq, 2", n);
    };
    const std::vector<CasoDeTrava> casos{
        {"items empty at Central",
         [&] {
             linhas("crato", "tabprecositens", "codprod, codtab", "1, seq", 3);
         },
         Comando::Atualizar, teste::filiais, true, 0.5, {{"crato", "tabprecositens", 0, 3}}},
        {"items empty, prices not run", [&] { linhas("crato", "tabprecositens", "codprod, codtab", "1, seq", 3); },
         Comando::Atualizar, teste::filiais, false, 0.5, {}},
        {"items only of deleted products",
         [&] {
             itensNaCentral(10, "S");
             linhas("cd", "tabprecositens", "codprod, codtab", "1, seq", 4);
         },
         Comando::Atualizar, {"cd"}, true, 0.5, {{"cd", "tabprecositens", 0, 4}}},
        {"sections shrink by more than half, not by half",
         [&] {
             linhas("central", "cadsecao", "codsecao", "seq", 8);
             linhas("juazeiro", "cadsecao", "codsecao", "seq", 17);
             linhas("crato", "cadsecao", "codsecao", "seq", 16);
         },
         Comando::Atualizar, teste::filiais, false, 0.5, {{"juazeiro", "cadsecao", 8, 17}}},
        {"a higher limit lets them by",
         [&] {
             linhas("central", "cadsecao", "codsecao", "seq", 8);
             linhas("juazeiro", "cadsecao", "codsecao", "seq", 17);
         },
         Comando::Atualizar, teste::filiais, false, 0.6, {}},
        {"an unchosen branch is not counted",
         [&] { linhas("saopedro", "cadgrade", "codGrade", "seq", 5); },
         Comando::Atualizar, {"juazeiro", "crato"}, false, 0.5, {}},
        {"every grade table and branch",
         [&] {
             linhas("saopedro", "produtograde", "codprod", "seq", 5);
             linhas("saopedro", "cadcores", "CodCor", "seq", 2);
             linhas("cd", "cadpadroes", "codPadrao", "seq", 1);
         },
         Comando::Atualizar, teste::filiais, true, 0.5,
         {{"saopedro", "produtograde", 0, 5}, {"saopedro", "cadcores", 0, 2}, {"cd", "cadpadroes", 0, 1}}},
        {"suppliers: CD is never served",
         [&] {
             linhas("crato", "cadfornec", "codfornec", "seq", 2);
             linhas("cd", "cadfornec", "codfornec", "seq", 2);
         },
         Comando::Fornecedores, teste::filiais, false, 0.5, {{"crato", "cadfornec", 0, 2}}},
        {"brands shrink",
         [&] {
             linhas("central", "cadmarca", "codmarca", "seq", 3);
             linhas("saopedro", "cadmarca", "codmarca", "seq", 10);
             linhas("juazeiro", "cadmarca", "codmarca", "seq", 3);
         },
         Comando::Marcas, teste::filiais, true, 0.5, {{"saopedro", "cadmarca", 3, 10}}},
        {"the item refresh over the second set",
         [&] {
             itensNaCentral(2, "N");
             linhas("juazeiro", "tabprecositens", "codprod, codtab", "1, seq", 9);
             linhas("crato", "tabprecositens", "codprod, codtab", "1, seq", 4);
         },
         Comando::Itens, teste::filiais, false, 0.5, {{"juazeiro", "tabprecositens", 2, 9}}},
        {"both empty is no violation", [] {}, Comando::Atualizar, teste::filiais, true, 0.5, {}},
    };
    for (const CasoDeTrava& caso : casos) {
        SCOPED_TRACE(caso.nome);
        esvaziar();
        caso.plantar();
        const auto antes = somas();
        const auto v = replication::verificarTravas(c, caso.comando, caso.filiais, caso.precos, caso.limite);
        EXPECT_EQ(somas(), antes);
        ASSERT_EQ(v.size(), caso.esperadas.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const Trava& e = caso.esperadas[i];
            EXPECT_EQ(v[i].filial, e.filial);
            EXPECT_EQ(v[i].tabela, e.tabela);
            EXPECT_EQ(v[i].naCentral, e.naCentral);
            EXPECT_EQ(v[i].naFilial, e.naFilial);
            // The text names the table, the counts and the branch.
            EXPECT_NE(v[i].texto.find(e.tabela), std::string::npos) << v[i].texto;
            EXPECT_NE(v[i].texto.find(std::to_string(e.naFilial)), std::string::npos) << v[i].texto;
            EXPECT_NE(v[i].texto.find(v[i].nomeFilial), std::string::npos) << v[i].texto;
        }
        if (!v.empty()) {
            EXPECT_NE(replication::perguntaDasTravas(v).find("Deseja continuar"), std::string::npos);
            EXPECT_NE(replication::recusaDasTravas(v).find("--forcar"), std::string::npos);
        }
    }
}

TEST_F(Travas, ALimitOutsideZeroToOneIsRefused)
{
    for (double limite : {-0.1, 1.5, 50.0, std::nan("")})
        EXPECT_THROW(replication::verificarTravas(c, Comando::Marcas, {"crato"}, false, limite), std::invalid_argument)
            << limite;
}

TEST(Filiais, TheCheckedBoxesNameTheBranchesInGridOrder)
{
    TelaDeTeste tela;
    tela.marcarSo({"cd", "juazeiro"});
    EXPECT_EQ(replication::filiaisMarcadas(rede::Lojas::padrao(), tela.pedido()), (std::vector<std::string>{"juazeiro", "cd"}));
    tela.marcarSo({});
    EXPECT_TRUE(replication::filiaisMarcadas(rede::Lojas::padrao(), tela.pedido()).empty());
}

TEST_F(Travas, AnUnreachableServerIsAnErrorNotAPass)
{
    SettingsVariant v("[crato]\nport=1\n", "travas-crato-fora");
    rede::Rede outro(v.path());
    EXPECT_THROW(replication::verificarTravas(outro, Comando::Atualizar, {"crato"}, true), db::DbError);
    // The verification says which server, as the run does.
    TelaDeTeste tela;
    try {
        replication::verificar(outro, {"juazeiro", "crato"}, tela);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Não foi possível conectar na Filial Crato: ", 0), 0u) << e.what();
    }
}

// --- output -------------------------------------------------------------------

TEST(Json, WritesNestedValuesWithEscapesOnOneLineOrIndented)
{
    replication::Json j(0);
    j.abrirObjeto();
    j.chave("t\"x\\").valor("a\nb\t\x01\xc3\xa7\xff");
    j.chave("n").valor(-3).chave("d").valor(2.5).chave("inf").valor(1.0 / 0.0);
    j.chave("l").abrirLista().valor(true).nulo().abrirObjeto().fecharObjeto().abrirLista().fecharLista().fecharLista();
    j.fecharObjeto();
    EXPECT_TRUE(j.completo());
    EXPECT_EQ(j.texto(), "{\"t\\\"x\\\\\": \"a\\nb\\t\\u0001\xc3\xa7\\ufffd\", \"n\": -3, \"d\": 2.5, \"inf\": null, "
                         "\"l\": [true, null, {}, []]}");

    replication::Json k;
    k.abrirObjeto().chave("a").abrirLista().valor(1).valor(2).fecharLista().fecharObjeto();
    EXPECT_EQ(k.texto(), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");

    // Misuse is refused rather than written.
    replication::Json m;
    m.abrirObjeto();
    EXPECT_THROW(m.valor(1), std::logic_error);
    EXPECT_THROW(m.fecharLista(), std::logic_error);
    m.chave("x");
    EXPECT_THROW(m.chave("y"), std::logic_error);
    EXPECT_THROW(m.fecharObjeto(), std::logic_error);
    EXPECT_EQ(replication::Json::citar("\xe2\x82"), "\"\\ufffd\\ufffd\"");        // cut sequence
    EXPECT_EQ(replication::Json::citar("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");  // surrogate
}

replication::ResultadoVerificacao exemploDeVerificacao()
{
    replication::ResultadoVerificacao r;
    for (const auto& [id, nome] : std::vector<std::pair<std::string, std::string>>{
             {"juazeiro", "Juazeiro"}, {"crato", "Crato"}, {"saopedro", "São Pedro"}, {"cd", "CD"}}) {
        replication::ComparacaoDaFilial f{id, nome, {}};
        for (const std::string& t : replication::tabelasDaCorrida)
            f.tabelas.push_back({t, 0, 0, 0, {}});
        r.filiais.push_back(f);
    }
    r.filiais[1].tabelas[0] = {"cadprod", 0, 0, 3, {"1203", "1204", "1300"}};
    r.filiais[2].tabelas[8] = {"tabprecositens", 123456, 20000, 1500000, {"1/2"}};
    return r;
}

TEST(Saida, TheGridFitsEightyColumnsAndShowsEqualOrCounts)
{
    const auto r = exemploDeVerificacao();
    const std::string texto = replication::textoDaGrade(replication::gradeDe(r));
    std::istringstream in(texto);
    int n = 0;
    for (std::string l; std::getline(in, l); ++n) {
        std::size_t chars = 0;
        for (char ch : l)
            chars += (ch & 0xC0) != 0x80;
        EXPECT_LE(chars, 80u) << l;
    }
    EXPECT_EQ(n, 1 + 9 + 1);
    EXPECT_NE(texto.find("cadprod        igual           d3              igual           igual"), std::string::npos)
        << texto;
    EXPECT_NE(texto.find("f123k s20k d1M"), std::string::npos) << texto;
    EXPECT_NE(texto.find("São Pedro"), std::string::npos);

    const auto g = replication::gradeDe(r);
    EXPECT_FALSE(g.celulas[0][1].igual);
    EXPECT_TRUE(g.celulas[0][0].igual);
}

TEST(Saida, TheReportHoldsEveryCellWithItsExamples)
{
    const auto r = exemploDeVerificacao();
    replication::Json j(0);
    j.abrirObjeto();
    j.chave("versao").valor(1);
    replication::escrever(j, r);
    j.fecharObjeto();
    const std::string& s = j.texto();
    EXPECT_NE(s.find("\"verificacao\": {\"juazeiro\": {\"cadprod\": {\"faltando\": 0, \"sobrando\": 0, "
                     "\"diferentes\": 0, \"exemplos\": []}"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"crato\": {\"cadprod\": {\"faltando\": 0, \"sobrando\": 0, \"diferentes\": 3, \"exemplos\": "
                     "[\"1203\", \"1204\", \"1300\"]}"),
              std::string::npos)
        << s;

    // The preview's counts in the shape of the run's report.
    replication::ResultadoPrevia p;
    p.filiais.push_back({"cd", "CD", {{"cadprod", 2, 1, 0, 5}}});
    const std::string q = replication::jsonDe(p);
    EXPECT_NE(q.find("\"filiais\": {\n    \"cd\": {\n      \"tabelas\": {\n        \"cadprod\": {\n          \"plano\": "
                     "{\n            \"inserir\": 2,\n            \"atualizar\": 1,\n            \"excluir\": 0,\n"
                     "            \"sem_mudanca\": 5\n"),
              std::string::npos)
        << q;
    EXPECT_NE(replication::textoDaGrade(replication::gradeDe(p)).find("+2 ~1 *5"), std::string::npos);
}

// The words of a count agree with it: one is singular, none and two plural.
TEST(Saida, TheWordsOfACountAgreeWithIt)
{
    struct Caso {
        long long n;
        const char* contagem;
        const char* resumo;
    };
    const Caso casos[] = {
        {0, "0 itens", "CD: 0 linhas a inserir, 0 a atualizar, 0 a excluir, 0 a enviar sem mudança prevista (a "
                       "forma guardada na filial não se prevê)."},
        {1, "1 item", "CD: 1 linha a inserir, 1 a atualizar, 1 a excluir, 1 a enviar sem mudança prevista (a "
                      "forma guardada na filial não se prevê)."},
        {2, "2 itens", "CD: 2 linhas a inserir, 2 a atualizar, 2 a excluir, 2 a enviar sem mudança prevista (a "
                       "forma guardada na filial não se prevê)."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(replication::quantos(c.n, "item", "itens"), c.contagem);
        replication::ResultadoPrevia p;
        p.filiais.push_back({"cd", "CD", {{"cadprod", c.n, c.n, c.n, c.n}}});
        std::string texto = replication::textoDoResumo(p);
        // One line per branch, broken at 80 columns: read as one sentence.
        for (std::size_t i; (i = texto.find("\n  ")) != std::string::npos;)
            texto.replace(i, 3, " ");
        EXPECT_EQ(texto, std::string(c.resumo) + "\n");
    }
}

}  // namespace
