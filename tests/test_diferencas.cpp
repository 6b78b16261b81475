// The run that sends only what differs: the program renders a value as the
// store keeps it, a run where nothing changed writes nothing, and after a
// day's changes (at the head office and behind the program's back at a
// store) every store ends as the whole run leaves it.

#include "rede/rede.h"
#include "db/error.h"
#include "db/query.h"
#include "db/sha256.h"
#include "replication/fases/atualizacao.h"
#include "replication/fases/diferencas.h"
#include "replication/fases/porchave.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <thread>
#include <map>
#include <string>
#include <vector>

using namespace teste;
using replication::Desfecho;

namespace {

const std::vector<std::string> filiais{"juazeiro", "crato", "saopedro", "cd"};

// What the run found on a store for a table.
replication::ContagemDaTabela conta(const TelaDeTeste& tela, const std::string& loja, const std::string& tabela)
{
    const auto it = tela.comparacoes.find({loja, tabela});
    return it == tela.comparacoes.end() ? replication::ContagemDaTabela{} : it->second;
}

Desfecho rodar(rede::Rede& c, TelaDeTeste& tela, bool soDiferencas)
{
    replication::Pedido p = tela.pedido();
    p.confirmado = true;
    p.soDiferencas = soDiferencas;
    return replication::btnAtualizarClick(c, tela, p);
}

// A catalogue with every table of the run: 2600 products over three blocks
// and a few far codes, barcodes (some NULL), grades, sections, three price
// tables and their items.
void carregarCatalogo()
{
    exec("central",
         "insert into cadprod (codprod, descricao, punit, pcompra, MarkUp, PercDesconto, dtcadastro, codsecao, und,"
         " Excluido, importado) select seq, concat('Produto ', seq, if(seq % 11 = 0, ' ação', '')), seq * 1.25,"
         " seq / 3, seq / 7, if(seq % 5 = 0, null, 2.5), '2024-01-02 03:04:05' + interval seq minute,"
         " concat('S', seq % 30), 'UN', if(seq % 50 = 0, 'S', 'N'), 'N' from seq_1_to_2600");
    exec("central", "insert into cadprod (codprod, descricao, punit) values (1000000, 'Longe', 9.99),"
                    " (1000001, 'Mais longe', 0.01)");
    exec("central", "insert into codbarras (codprod, codbarras) select seq, concat('789', lpad(seq, 10, '0'))"
                    " from seq_1_to_2600");
    exec("central", "insert into codbarras (codprod, codbarras) select seq, if(seq % 97 = 0, null,"
                    " concat('B', seq)) from seq_1_to_2600 where seq % 3 = 0");
    exec("central", "insert into cadsecao (codsecao, secao, coddepto) select concat('S', seq), concat('Seção ', seq),"
                    " 'D1' from seq_0_to_29");
    exec("central", "insert into produtograde (codprod, codgrade, codcor, dtCadastro, hrCadastro, QtEstoque)"
                    " select seq, seq % 5, seq % 7, '2024-02-03', '10:11:12', seq / 4 from seq_1_to_900");
    exec("central", "insert into cadgrade (codGrade, Grade, qtGrade) select seq, concat('G', seq), seq from seq_1_to_10");
    exec("central", "insert into cadcores (CodCor, Ref, Cor) select seq, concat('R', seq), concat('Cor ', seq)"
                    " from seq_1_to_10");
    exec("central", "insert into cadpadroes (codPadrao, Padrao) select seq, concat('P', seq) from seq_1_to_5");
    exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo'), (2, 'Atacado'), (3, 'Site')");
    exec("central", "insert into tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao)"
                    " select (p.seq - 1) * 4 + t.seq, p.seq, p.seq * 1.1 * t.seq, p.seq, t.seq, 0, 'N'"
                    " from seq_1_to_2600 p, seq_1_to_3 t");
}

// The run's tables on a store, row by row, sorted (the barcodes' own ids
// are the store's business: a whole run renews them every time; the items'
// and the grades' own columns are the store's too, which only a whole
// reload puts back to their defaults).
std::vector<std::string> retrato(const std::string& loja)
{
    const std::vector<std::pair<std::string, std::string>> tabelas{
        {"cadprod", "*"},
        {"codbarras", "codprod, codbarras, principal"},
        {"cadsecao", "*"},
        {"produtograde", "id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario, QtEstoque,"
                         " CodBarras, ReferCor"},
        {"cadgrade", "*"},
        {"cadcores", "*"},
        {"cadpadroes", "*"},
        {"cadtabprecos", "*"},
        {"tabprecositens", "id, codprod, preco, menorpreco, codtab, percvariacao, promocao"}};
    std::vector<std::string> out;
    for (const auto& [tabela, colunas] : tabelas) {
        std::vector<std::string> linhas;
        for (const auto& linha : rows(loja, "select " + colunas + " from " + tabela)) {
            std::string t = tabela + ":";
            for (const auto& v : linha)
                t += v + "|";
            linhas.push_back(std::move(t));
        }
        std::sort(linhas.begin(), linhas.end());
        out.insert(out.end(), linhas.begin(), linhas.end());
    }
    return out;
}

// Where two pictures of a store part: the first row that differs, or the
// sizes; empty when they are equal.
std::string ondeDiferem(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return a[i] + " <> " + b[i];
    return a.size() == b.size() ? std::string() : std::to_string(a.size()) + " <> " + std::to_string(b.size()) + " rows";
}

bool escreve(const std::string& sql)
{
    std::string s;
    for (char c : sql.substr(0, 10))
        s += char(std::tolower(static_cast<unsigned char>(c)));
    s.erase(0, s.find_first_not_of(" \r\n\t("));
    for (const char* v : {"insert", "update", "delete", "replace", "truncate", "alter", "create", "drop"})
        if (s.rfind(v, 0) == 0)
            return true;
    return false;
}

class SoDiferencas : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        carregarCatalogo();
    }
};

TEST_F(SoDiferencas, WhenNothingChangedNoStoreIsWrittenAndEveryRowCountsAsEqual)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);

    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const std::string& f : filiais)
        logs.push_back(std::make_unique<GeneralLog>(f));
    TelaDeTeste segunda;
    ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        const std::vector<std::string> recebidas = logs[i]->allQueries();
        EXPECT_FALSE(recebidas.empty()) << filiais[i];
        for (const std::string& q : recebidas)
            EXPECT_FALSE(escreve(q)) << filiais[i] << ": " << q.substr(0, 200);
    }
    for (const std::string& f : filiais) {
        EXPECT_EQ(conta(segunda, f, "cadprod").iguais, 2602u) << f;
        EXPECT_EQ(conta(segunda, f, "cadprod").blocosEnviados, 0u) << f;
        EXPECT_EQ(conta(segunda, f, "cadprod").blocosIguais, 4u) << f;  // 0, 1, 2 and 1000
        EXPECT_EQ(conta(segunda, f, "tabprecositens").blocosEnviados, 0u) << f;
        EXPECT_GT(conta(segunda, f, "tabprecositens").iguais, 7000u) << f;
        for (const char* t : {"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes", "cadtabprecos"})
            EXPECT_EQ(conta(segunda, f, t).blocosEnviados, 0u) << f << " " << t;
    }
    EXPECT_EQ(segunda.status.back(), "CONCLUÍDO COM SUCESSO...");
}

TEST_F(SoDiferencas, AfterADaysChangesEveryStoreEndsAsTheWholeRunLeavesItAndOnlyTheRepricedItemsAreWritten)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);

    // The head office's day.
    exec("central", "update cadprod set punit = punit + 1, descricao = concat(descricao, ' novo') where codprod % 100 = 7");
    exec("central", "update cadprod set MarkUp = null, dtcadastro = '2025-05-05 05:05:05' where codprod = 1500");
    exec("central", "insert into cadprod (codprod, descricao, punit) values (3001, 'Novo 1', 1), (3002, 'Novo 2', 2)");
    exec("central", "insert into codbarras (codprod, codbarras) values (3001, '3001A'), (11, 'NOVO11')");
    exec("central", "delete from codbarras where codprod in (10, 20)");
    exec("central", "update cadsecao set secao = 'Mudou' where codsecao = 'S3'");
    exec("central", "update produtograde set QtEstoque = 99 where codprod = 450");
    exec("central", "delete from produtograde where codprod = 800");  // the grades after it are numbered anew
    exec("central", "update cadtabprecos set descricao = 'Atacado 2' where codtab = 2");
    exec("central", "update tabprecositens set preco = preco * 1.05 where codtab = 2");
    // Behind the program's back at Juazeiro.
    exec("juazeiro", "update cadprod set descricao = 'mexido', punit = 0 where codprod = 5");
    exec("juazeiro", "delete from codbarras where codprod = 6");
    exec("juazeiro", "insert into cadcores (CodCor, Ref, Cor) values ('ZZ', 'ZZ', 'Da loja')");
    exec("juazeiro", "update tabprecositens set preco = 1 where id = 1");
    exec("juazeiro", "delete from tabprecositens where id = 5");
    exec("juazeiro", "insert into tabprecositens (id, codprod, preco, codtab) values (999999, 1, 1, 1)");
    exec("juazeiro", "insert into cadprod (codprod, descricao) values (999999, 'Só da loja')");
    // Crato marks every item and product: what the run rewrites loses the mark.
    exec("crato", "update tabprecositens set precoanterior = 7");
    exec("crato", "update cadprod set obs_filial = 'marca'");
    exec("crato", "update produtograde set QtMinima = 7");

    TelaDeTeste segunda;
    ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
    std::map<std::string, std::vector<std::string>> depois;
    for (const std::string& f : filiais)
        depois[f] = retrato(f);

    EXPECT_EQ(scalar("crato", "select count(*) from tabprecositens where precoanterior = 7 and codtab <> 2"),
              scalar("central", "select count(*) from tabprecositens i join cadprod p on p.codprod = i.codprod"
                                " where p.excluido = 'N' and i.codtab <> 2"));
    EXPECT_EQ(scalar("crato", "select count(*) from tabprecositens where precoanterior = 7 and codtab = 2"), "0");
    EXPECT_EQ(scalar("juazeiro", "select descricao from cadprod where codprod = 999999"), "Só da loja");
    // Grades 1 to 799 but 450 are as they were; 800 on hold the next ones.
    EXPECT_EQ(scalar("crato", "select count(*) from produtograde where QtMinima = 7"), "798");
    EXPECT_EQ(scalar("crato", "select max(id) from produtograde"), "899");
    // 26 repriced, 1500, and the barcodes of 10, 11 and 20; Juazeiro's 5 and 6 besides.
    EXPECT_EQ(conta(segunda, "crato", "cadprod").iguais, 2602u - 30u);
    EXPECT_EQ(conta(segunda, "juazeiro", "cadprod").iguais, 2602u - 32u);
    EXPECT_EQ(scalar("crato", "select count(*) from cadprod where obs_filial = 'marca'"), "2602");
    EXPECT_EQ(conta(segunda, "crato", "cadsecao").blocosEnviados, 1u);
    EXPECT_EQ(conta(segunda, "crato", "cadcores").blocosEnviados, 0u);
    EXPECT_EQ(conta(segunda, "juazeiro", "cadcores").blocosEnviados, 1u);

    TelaDeTeste inteira;
    ASSERT_EQ(rodar(c, inteira, false), Desfecho::Concluido);
    for (const std::string& f : filiais) {
        const std::vector<std::string> oraculo = retrato(f);
        ASSERT_EQ(depois[f].size(), oraculo.size()) << f;
        for (std::size_t i = 0; i < oraculo.size(); ++i)
            ASSERT_EQ(depois[f][i], oraculo[i]) << f << " row " << i;
    }
}

TEST_F(SoDiferencas, AStoreThatRefusesAChangedProductStopsTheRunAsTheWholeRunWould)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    exec("central", "update cadprod set punit = 5 where codprod in (100, 200, 300)");
    exec("saopedro", "create trigger recusa before update on cadprod for each row"
                  " begin if new.codprod = 200 then signal sqlstate '45000' set message_text = 'recusado'; end if; end");
    TelaDeTeste segunda;
    try {
        rodar(c, segunda, true);
        ADD_FAILURE() << "the run went through";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("recusado"), std::string::npos) << e.what();
    }
    exec("saopedro", "drop trigger recusa");
    // Product by product, in the stores' order (Crato, São Pedro, Juazeiro,
    // CD): 100 is everywhere, 200 only on Crato, 300 nowhere.
    for (const std::string& f : filiais) {
        EXPECT_EQ(scalar(f, "select punit from cadprod where codprod = 100"), "5.0000") << f;
        EXPECT_EQ(scalar(f, "select punit from cadprod where codprod = 200"), f == "crato" ? "5.0000" : "250.0000") << f;
        EXPECT_EQ(scalar(f, "select punit from cadprod where codprod = 300"), "375.0000") << f;
    }
}

// Crato's link is cut between the differing products' writes and their
// commit: the others commit, Crato's answer is lost; it is opened again and
// gets the same rows once more, and the run completes.
TEST_F(SoDiferencas, AStoreWhoseCommitIsLostGetsItsDifferingRowsAgain)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    exec("central", "update cadprod set punit = 7 where codprod in (100, 1500, 2500)");
    int confirmacoes = 0;
    replication::ganchoAntesDaConfirmacao = [&](std::span<db::Connection* const>) {
        if (++confirmacoes != 1)
            return;
        const std::string id = std::to_string(c.ponto("crato").conexao.threadId());
        exec("crato", "kill connection " + id);
        for (int i = 0; i < 200
                        && scalar("crato", "select count(*) from information_schema.processlist where id = " + id) != "0";
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    TelaDeTeste segunda;
    Desfecho d{};
    try {
        d = rodar(c, segunda, true);
    } catch (...) {
        replication::ganchoAntesDaConfirmacao = nullptr;
        throw;
    }
    replication::ganchoAntesDaConfirmacao = nullptr;
    EXPECT_EQ(d, Desfecho::Concluido);
    EXPECT_GE(confirmacoes, 1);
    for (const std::string& f : filiais)
        EXPECT_EQ(scalar(f, "select count(*) from cadprod where punit = 7 and codprod in (100, 1500, 2500)"), "3") << f;
}

// An item refused at São Pedro in the middle of the repriced table's rows:
// every store's item reload is rolled back, none is left without its prices
// or with half of them.
TEST_F(SoDiferencas, AnItemRefusedAtOneStoreRollsEveryStoresItemsBack)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    std::map<std::string, std::vector<Linha>> antes;
    for (const std::string& f : filiais)
        antes[f] = rows(f, "select id, preco from tabprecositens order by id");
    exec("central", "update tabprecositens set preco = preco + 1 where codtab = 2");
    exec("saopedro", "create trigger recusa before insert on tabprecositens for each row"
                     " begin if new.id = 2002 then signal sqlstate '45000' set message_text = 'recusado'; end if; end");
    TelaDeTeste segunda;
    try {
        rodar(c, segunda, true);
        ADD_FAILURE() << "the run went through";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("recusado"), std::string::npos) << e.what();
    }
    exec("saopedro", "drop trigger recusa");
    for (const std::string& f : filiais)
        EXPECT_EQ(rows(f, "select id, preco from tabprecositens order by id"), antes[f]) << f;
}

// The head office keeps cadprod and cadtabprecos without a primary key, its
// rows written from the last code to the first, so that its own order is not
// the order of the codes; the stores hold a second unique key on cadprod.ean13,
// codbarras.codbarras and cadtabprecos.descricao. What one row gives up and
// another takes goes through only in the head office's order, which is the
// whole run's.
class OrdemDaCentral : public SoDiferencas {
protected:
    void SetUp() override
    {
        SoDiferencas::SetUp();
        for (const std::string& f : filiais) {
            exec(f, "alter table cadprod add unique key lumiara_ean13 (ean13)");
            exec(f, "alter table codbarras add unique key lumiara_codbarras (codbarras)");
            exec(f, "alter table cadtabprecos add unique key lumiara_descricao (descricao)");
        }
        exec("central", "update cadprod set ean13 = concat('E', codprod)");
        // A store keeps a NULL barcode as an empty one: one of them at most.
        exec("central", "delete from codbarras where codbarras is null");
        reordenar("cadprod", "codprod desc");
        reordenar("cadtabprecos", "codtab desc");
    }
    void TearDown() override { recreateSchema(); }

    // The head office's rows of `tabela` written anew in `ordem`, in a table
    // without a primary key: its own order is then the order they were written in.
    static void reordenar(const std::string& tabela, const std::string& ordem)
    {
        exec("central", "drop table if exists lumiara_ordem");
        exec("central", "create table lumiara_ordem like " + tabela);
        if (scalar("central", "select count(*) from information_schema.statistics where table_schema = database()"
                              " and table_name = 'lumiara_ordem' and index_name = 'PRIMARY'") != "0")
            exec("central", "alter table lumiara_ordem drop primary key");
        exec("central", "insert into lumiara_ordem select * from " + tabela + " order by " + ordem);
        exec("central", "drop table " + tabela);
        exec("central", "rename table lumiara_ordem to " + tabela);
    }
};

TEST_F(OrdemDaCentral, WhatOneRowGivesUpAndAnotherTakesGoesThroughAndEveryStoreEndsAsTheWholeRunLeavesIt)
{
    struct Caso {
        std::string nome;
        std::vector<std::string> naCentral;
    };
    const std::vector<Caso> casos{
        // 2000 comes first at the head office, 10 first in the order of the codes.
        {"an ean13 handed from 2000 to 10",
         {"update cadprod set ean13 = if(codprod = 2000, null, 'E2000') where codprod in (10, 2000)"}},
        // Codes kept as text at the head office cannot be walked in blocks:
        // the whole copy runs, in the head office's order too ("10" comes
        // before "2000" in the order of the text).
        {"an ean13 handed from 2000 to 10, codes kept as text at the head office",
         {"alter table cadprod modify codprod varchar(20) not null",
          "update cadprod set ean13 = if(codprod = '2000', null, 'E2000') where codprod in ('10', '2000')"}},
        // Every product repriced: 20 and 2100 travel in remessas of their own.
        {"a barcode handed from 2100 to 20, in another remessa",
         {"update codbarras set codprod = 20 where codbarras = '7890000002100'",
          "update cadprod set punit = punit + 1"}},
        {"a price table's description handed from 3 to 1",
         {"update cadtabprecos set descricao = if(codtab = 3, 'Site antigo', 'Site') where codtab in (1, 3)"}},
        // A new code, held twice: both of its rows travel, the head office's last one last.
        {"a code the head office holds twice",
         {"insert into cadprod (codprod, descricao, punit, ean13) values (3001, 'Novo', 1, 'E3001a'),"
          " (3001, 'Novo de novo', 2, 'E3001b')"}},
        {"all of them at once",
         {"update cadprod set ean13 = if(codprod = 2000, null, 'E2000') where codprod in (10, 2000)",
          "update codbarras set codprod = 20 where codbarras = '7890000002100'",
          "update cadprod set punit = punit + 1",
          "update cadtabprecos set descricao = if(codtab = 3, 'Site antigo', 'Site') where codtab in (1, 3)"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        if (&caso != &casos.front()) {
            TearDown();
            SetUp();
        }
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
        for (const std::string& sql : caso.naCentral)
            exec("central", sql);

        TelaDeTeste segunda;
        ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
        std::map<std::string, std::vector<std::string>> depois;
        for (const std::string& f : filiais)
            depois[f] = retrato(f);
        TelaDeTeste inteira;
        ASSERT_EQ(rodar(c, inteira, false), Desfecho::Concluido);
        for (const std::string& f : filiais) {
            EXPECT_EQ(ondeDiferem(depois[f], retrato(f)), "") << f;
            EXPECT_EQ(scalar(f, "select codprod from codbarras where codbarras = '7890000002100'"),
                      scalar("central", "select codprod from codbarras where codbarras = '7890000002100'"))
                << f;
        }
    }
}

// A code that no store's key column can hold, between the changed products
// in the head office's order (after 2500, before 100): the run stops on it
// with 2500 written everywhere and 100 nowhere, as the whole run leaves them.
TEST_F(OrdemDaCentral, ACodeThatCannotBeWrittenStopsTheRunWhereTheHeadOfficesOrderMeetsIt)
{
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    exec("central", "alter table cadprod modify codprod bigint not null");
    exec("central", "insert into cadprod (codprod, descricao, punit) values (5000000000, 'Grande demais', 1)");
    reordenar("cadprod", "if(codprod = 5000000000, 1500.5, codprod) desc");
    exec("central", "update cadprod set punit = 3 where codprod in (100, 2500)");

    std::string erro;
    TelaDeTeste segunda;
    try {
        rodar(c, segunda, true);
        ADD_FAILURE() << "the run went through";
    } catch (const db::DbError& e) {
        erro = e.what();
    }
    EXPECT_NE(erro.find("5000000000"), std::string::npos) << erro;
    std::map<std::string, std::vector<std::string>> depois;
    for (const std::string& f : filiais) {
        EXPECT_EQ(scalar(f, "select punit from cadprod where codprod = 2500"), "3.0000") << f;
        EXPECT_EQ(scalar(f, "select punit from cadprod where codprod = 100"), "125.0000") << f;
        depois[f] = retrato(f);
    }
    TelaDeTeste inteira;
    try {
        rodar(c, inteira, false);
        ADD_FAILURE() << "the whole run went through";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("5000000000"), std::string::npos) << e.what();
    }
    for (const std::string& f : filiais)
        EXPECT_EQ(ondeDiferem(depois[f], retrato(f)), "") << f;
}

// What the program says a store shows for a value, against what the store
// shows after the value was written with the statement's literal.
TEST(ComoALojaMostra, AgreesWithTheServerWheneverItTellsAndTellsTheCommonCases)
{
    struct Caso {
        std::string tipo;
        db::Value valor;
        bool deveDizer;
    };
    db::DateTime quando;
    quando.year = 2024;
    quando.month = 2;
    quando.day = 29;
    quando.hour = 13;
    quando.minute = 5;
    quando.second = 9;
    const std::vector<Caso> casos{
        {"decimal(15,4)", db::Value::ofFloat(12.345), true},
        {"decimal(15,4)", db::Value::ofFloat(12.34565), true},
        {"decimal(15,4)", db::Value::ofFloat(-0.00004), false},  // goes as -4e-05
        {"decimal(15,4)", db::Value::ofFloat(-0.5), true},
        {"decimal(15,4)", db::Value::ofFloat(100000), true},
        {"int", db::Value::ofFloat(2e10), false},
        {"bigint", db::Value::ofFloat(2e10), true},
        {"decimal(15,4)", db::Value::ofFloat(0.30000000000000004), true},
        {"decimal(15,4)", db::Value::ofFloat(1e-7), false},
        {"decimal(15,4)", db::Value::ofFloat(99999999999.99995), false},
        {"decimal(15,4)", db::Value::ofInteger(-7), true},
        {"decimal(15,4)", db::Value::ofString("3.14159"), true},
        {"decimal(15,4) unsigned", db::Value::ofFloat(-1), false},
        {"decimal(10,0)", db::Value::ofFloat(2.5), true},
        {"int", db::Value::ofFloat(12), true},
        {"int", db::Value::ofString("0012"), true},
        {"int", db::Value::ofString("12.5"), false},
        {"int", db::Value::ofInteger(-5), true},
        {"tinyint", db::Value::ofInteger(300), false},
        {"bigint unsigned", db::Value::ofInteger(42), true},
        {"double", db::Value::ofFloat(0.1), true},
        {"double", db::Value::ofFloat(33.333333333333336), true},
        {"double", db::Value::ofFloat(1e20), false},
        {"double", db::Value::ofFloat(0), true},
        {"double", db::Value::ofFloat(123456.789), true},
        {"float", db::Value::ofFloat(0.1), false},
        {"varchar(5)", db::Value::ofString("abc"), true},
        {"varchar(5)", db::Value::ofString("abcdef"), false},
        {"varchar(5)", db::Value::ofString("ação"), true},
        {"varchar(9)", db::Value::ofString("a'b\\c\x1a"), true},
        {"varchar(9)", db::Value::ofString("ab  "), true},
        {"varchar(9)", db::Value::ofFloat(2.5), true},
        {"varchar(9) character set latin1", db::Value::ofString("ação"), false},
        {"varchar(9) character set latin1", db::Value::ofString("abc"), true},
        {"varchar(9) character set utf8mb3", db::Value::ofString("a😀"), false},
        {"char(3)", db::Value::ofString("ab "), true},
        {"text", db::Value::ofString("longo"), true},
        {"datetime", db::Value::ofDateTime(quando), true},
        {"datetime", db::Value::ofDate(quando), true},
        {"date", db::Value::ofDate(quando), true},
        {"time", db::Value::ofTime(quando), true},
        {"datetime(3)", db::Value::ofDateTime(quando), false},
        {"timestamp null", db::Value::ofDateTime(quando), false},
        {"varchar(3)", db::Value::null(), true},
        {"varchar(3) not null", db::Value::null(), false},
        {"enum('a','b')", db::Value::ofString("a"), false},
    };
    db::Connection& loja = admin("juazeiro");
    const db::Citar citar = db::citarPara(loja);
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.tipo);
        exec("juazeiro", "drop table if exists lumiara_mostra");
        exec("juazeiro", "create table lumiara_mostra (c " + caso.tipo + ")");
        replication::EsquemaDaLoja e;
        {
            const std::string_view t[] = {"lumiara_mostra"};
            db::Query q(&loja, {replication::EsquemaDaLoja::consulta(t)});
            q.open();
            e.ler(q);
        }
        const std::optional<std::string> diz = replication::comoALojaMostra(caso.valor, e.coluna("lumiara_mostra", "c"));
        EXPECT_EQ(diz.has_value(), caso.deveDizer) << (diz ? *diz : std::string("(nada)"));
        std::string insert = "insert into lumiara_mostra values (";
        db::acrescentarLiteral(insert, caso.valor, citar);
        insert += ")";
        try {
            exec("juazeiro", insert);
        } catch (const db::DbError& erro) {
            EXPECT_FALSE(diz.has_value()) << "refused: " << erro.what();
            continue;
        }
        const auto mostrada = scalar("juazeiro", "select quote(convert(c using utf8mb4)) from lumiara_mostra");
        if (diz) {
            EXPECT_EQ(*diz, mostrada.value_or("")) << insert;
        }
    }
    exec("juazeiro", "drop table if exists lumiara_mostra");
}

TEST(Sha256, GivesTheServersSha2)
{
    for (const std::string& texto : {std::string(), std::string("abc"), std::string(55, 'x'), std::string(56, 'y'),
                                    std::string(64, 'z'), std::string(1000, 'w') + "ação"}) {
        std::string sql = "select sha2(";
        db::acrescentarLiteral(sql, db::Value::ofString(texto), db::citarPara(admin("central")));
        EXPECT_EQ(db::sha256Hex(texto), scalar("central", sql + ", 256)").value_or("")) << texto.size();
    }
}

}  // namespace
