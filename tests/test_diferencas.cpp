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
#include "replication/conferencia/previa.h"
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

// The run's tables on a store, row by row, sorted, every column (but the
// barcodes' own ids, which are the store's business: a whole run renews
// them every time).
std::vector<std::string> retrato(const std::string& loja)
{
    const std::vector<std::pair<std::string, std::string>> tabelas{
        {"cadprod", "*"},
        {"codbarras", "codprod, codbarras, principal"},
        {"cadsecao", "*"},
        {"produtograde", "*"},
        {"cadgrade", "*"},
        {"cadcores", "*"},
        {"cadpadroes", "*"},
        {"cadtabprecos", "*"},
        {"tabprecositens", "*"}};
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

    // Every item of Crato is rewritten: the whole reload puts its own column back to its default.
    EXPECT_EQ(scalar("crato", "select count(*) from tabprecositens where precoanterior = 7"), "0");
    EXPECT_EQ(scalar("juazeiro", "select descricao from cadprod where codprod = 999999"), "Só da loja");
    // Every grade is rewritten at Crato, whose own column the whole reload
    // puts back to its default; 800 on hold the next ones.
    EXPECT_EQ(scalar("crato", "select count(*) from produtograde where QtMinima = 7"), "0");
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

// The servers' counters of written statements, for every store.
std::map<std::string, std::string> escritas()
{
    std::map<std::string, std::string> out;
    for (const std::string& f : filiais)
        out[f] = scalar(f, "select group_concat(variable_value order by variable_name) from information_schema."
                           "global_status where variable_name in ('COM_INSERT', 'COM_UPDATE', 'COM_DELETE', "
                           "'COM_REPLACE', 'COM_TRUNCATE', 'COM_ALTER_TABLE', 'COM_INSERT_SELECT', "
                           "'COM_DELETE_MULTI', 'COM_UPDATE_MULTI', 'COM_LOCK_TABLES')")
                     .value_or("");
    return out;
}

// A store column whose stored form the program declines to predict.
struct ColunaImprevisivel {
    ColunaImprevisivel() { exec("juazeiro", "alter table cadprod modify pcompra FLOAT NULL DEFAULT 0"); }
    ~ColunaImprevisivel() { exec("juazeiro", "alter table cadprod modify pcompra DECIMAL(15,4) NULL DEFAULT 0"); }
};

// The preview is the run's plan: after a day's changes it counts, per store
// and table, what a run that sends only what differs then reports having
// sent (inserts, updates, deletes of reloads and of price items, rows sent
// unchanged), and it writes nothing anywhere.
TEST_F(SoDiferencas, ThePreviewCountsWhatTheRunThatFollowsSends)
{
    ColunaImprevisivel flutuante;
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);

    exec("central", "update cadprod set punit = punit + 1 where codprod % 100 = 7");
    exec("central", "insert into cadprod (codprod, descricao, punit) values (3001, 'Novo 1', 1)");
    exec("central", "update cadsecao set secao = 'Mudou' where codsecao = 'S3'");
    exec("central", "update produtograde set QtEstoque = 99 where codprod = 450");
    exec("central", "update tabprecositens set preco = preco * 1.05 where codtab = 2 and codprod < 100");
    exec("juazeiro", "insert into cadcores (CodCor, Ref, Cor) values ('ZZ', 'ZZ', 'Da loja')");
    exec("juazeiro", "update tabprecositens set preco = 1 where id = 1");
    exec("juazeiro", "delete from tabprecositens where id = 5");
    exec("juazeiro", "insert into tabprecositens (id, codprod, preco, codtab) values (999999, 1, 1, 1)");
    exec("crato", "delete from produtograde where id = 10");

    const auto antes = escritas();
    TelaDeTeste daPrevia;
    const replication::ResultadoPrevia previa = replication::prever(c, filiais, true, true, daPrevia);
    EXPECT_EQ(escritas(), antes);
    EXPECT_EQ(daPrevia.status.back(), "PRÉVIA CONCLUÍDA");

    TelaDeTeste corrida;
    ASSERT_EQ(rodar(c, corrida, true), Desfecho::Concluido);
    std::size_t comparadas = 0;
    for (const replication::PreviaDaFilial& f : previa.filiais)
        for (const replication::Mudancas& m : f.tabelas) {
            SCOPED_TRACE(f.id + "/" + m.tabela);
            const replication::Planejados p = conta(corrida, f.id, m.tabela).plano;
            EXPECT_EQ(m.inserir, (long long)p.inserir);
            EXPECT_EQ(m.atualizar, (long long)p.atualizar);
            EXPECT_EQ(m.excluir, (long long)p.excluir);
            EXPECT_EQ(m.semMudanca, (long long)p.semMudanca);
            ++comparadas;
        }
    EXPECT_EQ(comparadas, filiais.size() * 8);

    const auto mudancas = [&](const std::string& loja, const std::string& tabela) {
        for (const replication::PreviaDaFilial& f : previa.filiais)
            for (const replication::Mudancas& m : f.tabelas)
                if (f.id == loja && m.tabela == tabela)
                    return m;
        ADD_FAILURE() << "no " << loja << "/" << tabela;
        return replication::Mudancas{};
    };
    // 26 repriced and one new product; at Juazeiro every product goes as
    // it is besides, since its FLOAT column cannot be predicted.
    EXPECT_EQ(mudancas("crato", "cadprod").atualizar, 26);
    EXPECT_EQ(mudancas("crato", "cadprod").inserir, 1);
    EXPECT_EQ(mudancas("crato", "cadprod").semMudanca, 0);
    EXPECT_EQ(mudancas("juazeiro", "cadprod").inserir, 1);
    EXPECT_EQ(mudancas("juazeiro", "cadprod").semMudanca, 2602);
    // A reloaded table: the store's rows deleted, the head office's inserted.
    EXPECT_EQ(mudancas("juazeiro", "cadcores").excluir, 11);
    EXPECT_EQ(mudancas("juazeiro", "cadcores").inserir, 10);
    EXPECT_EQ(mudancas("crato", "cadsecao").excluir, 30);
    EXPECT_EQ(mudancas("crato", "cadsecao").inserir, 30);
    EXPECT_TRUE(mudancas("crato", "cadcores").nenhuma());
    // Items: 98 repriced everywhere (product 50's is marked deleted, so
    // never sent); Juazeiro's own changes besides.
    EXPECT_EQ(mudancas("crato", "tabprecositens").atualizar, 98);
    EXPECT_EQ(mudancas("juazeiro", "tabprecositens").atualizar, 99);
    EXPECT_EQ(mudancas("juazeiro", "tabprecositens").inserir, 1);
    EXPECT_EQ(mudancas("juazeiro", "tabprecositens").excluir, 1);
    // 450's grade everywhere; the one Crato lost goes back under its id.
    EXPECT_EQ(mudancas("crato", "produtograde").inserir, 1);
    EXPECT_EQ(mudancas("crato", "produtograde").atualizar, 1);
    EXPECT_EQ(mudancas("juazeiro", "produtograde").atualizar, 1);

    // After the run, nothing is left to send but what cannot be predicted.
    TelaDeTeste depois;
    const replication::ResultadoPrevia vazia = replication::prever(c, filiais, true, true, depois);
    for (const replication::PreviaDaFilial& f : vazia.filiais)
        for (const replication::Mudancas& m : f.tabelas) {
            EXPECT_EQ(m.inserir + m.atualizar + m.excluir, 0) << f.id << "/" << m.tabela;
            EXPECT_EQ(m.semMudanca, f.id == "juazeiro" && m.tabela == "cadprod" ? 2603 : 0) << f.id << "/" << m.tabela;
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

// A store column of another type while the test lasts; the table is
// emptied and the column put back when it ends.
class ColunaDaLoja {
public:
    ColunaDaLoja(std::vector<std::string> lojas, std::string tabela, std::string coluna, const std::string& tipo,
                 std::string original)
        : lojas_(std::move(lojas)), tabela_(std::move(tabela)), coluna_(std::move(coluna)), original_(std::move(original))
    {
        for (const std::string& l : lojas_)
            exec(l, "alter table " + tabela_ + " modify " + coluna_ + " " + tipo);
    }
    ~ColunaDaLoja()
    {
        for (const std::string& l : lojas_) {
            exec(l, "truncate table " + tabela_);
            exec(l, "alter table " + tabela_ + " modify " + coluna_ + " " + original_);
        }
    }
    ColunaDaLoja(const ColunaDaLoja&) = delete;
    ColunaDaLoja& operator=(const ColunaDaLoja&) = delete;

private:
    std::vector<std::string> lojas_;
    std::string tabela_, coluna_, original_;
};

std::optional<std::string> contadorDosItens(const std::string& loja)
{
    return scalar(loja, "select auto_increment from information_schema.tables where table_schema = database()"
                        " and table_name = 'tabprecositens'");
}

// Price items that change table at the head office, and items whose table is
// NULL there (which every store keeps under 0). Two pairs of stores start
// equal: Crato and Juazeiro keep the items' codtab nullable, São Pedro and CD
// NOT NULL. After the head office's day Crato and São Pedro get only what
// differs, Juazeiro and CD the whole run: each of the first must end as its
// twin, rows and items' counter alike, and a second night writes no item.
// 11 000 new items in table 2 outgrow one comparison's rows, so the blocks a
// moved item leaves and enters are resolved apart: the entered one first
// when the item moves to a lower table, the left one first when it moves to
// a higher one.
TEST_F(SoDiferencas, ItemsThatChangePriceTableOrHaveNoneEndAsTheWholeRunLeavesThem)
{
    struct Caso {
        std::string nome;
        std::vector<std::string> antes;  // at the head office, before the first whole run
        std::vector<std::string> dia;    // at the head office, after it
        std::vector<std::string> naLoja; // after it, on the stores whose column holds a NULL
    };
    const std::string onzeMil = "insert into tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao,"
                                " promocao) select 19999 + seq, 1 + seq % 2600, seq / 10, 1, 2, 0, 'S'"
                                " from seq_1_to_11000";
    const std::vector<Caso> casos{
        {"para uma tabela menor, entre muitos itens novos", {},
         {onzeMil, "update tabprecositens set codtab = 2 where codtab = 3 and id < 900"}, {}},
        {"para uma tabela maior, entre muitos itens novos",
         {"insert into tabprecositens (id, codprod, preco, codtab) select 40000 + seq, seq, 3, 1 from seq_1_to_30"},
         {onzeMil, "update tabprecositens set codtab = 2 where codtab = 1 and id > 40000"}, {}},
        {"poucos itens, para uma tabela menor e para uma maior", {},
         {"update tabprecositens set codtab = 1 where codtab = 3 and id between 5000 and 5100",
          "update tabprecositens set codtab = 3, preco = 7 where codtab = 1 and id between 7000 and 7100"},
         {}},
        {"itens sem tabela na central",
         // Among items of table 0 and in blocks of their own.
         {"update tabprecositens set codtab = null where codtab = 1 and id < 2000",
          "insert into tabprecositens (id, codprod, preco, codtab) select seq * 4, seq, 2, 0 from seq_1_to_400",
          "update tabprecositens set codtab = null where codtab = 2 and id between 6000 and 6999"},
         {onzeMil, "update tabprecositens set preco = preco + 1 where codtab is null and id < 500",
          "update tabprecositens set codtab = null where codtab = 3 and id between 3000 and 3999",
          "update tabprecositens set codtab = 1 where codtab is null and id between 1000 and 1499",
          "update tabprecositens set codtab = null where codtab = 0 and id between 1200 and 1600"},
         {"update tabprecositens set codtab = null where id in (2, 6, 3003)"}},
    };
    // The twins' columns as the stores may keep them.
    ColunaDaLoja naoNula({"saopedro", "cd"}, "tabprecositens", "codtab", "INT NOT NULL DEFAULT 0",
                         "INT NULL DEFAULT NULL");
    const std::vector<std::pair<std::string, std::string>> gemeas{{"crato", "juazeiro"}, {"saopedro", "cd"}};
    // Each case on its own: a failed step ends its case, not the others.
    const auto verificar = [&](const Caso& caso) {
        emptyAll();
        carregarCatalogo();
        for (const std::string& sql : caso.antes)
            exec("central", sql);
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
        for (const std::string& sql : caso.dia)
            exec("central", sql);
        for (const char* f : {"crato", "juazeiro"})
            for (const std::string& sql : caso.naLoja)
                exec(f, sql);

        TelaDeTeste soDiferencas;
        soDiferencas.marcarSo({"crato", "saopedro"});
        ASSERT_EQ(rodar(c, soDiferencas, true), Desfecho::Concluido);
        TelaDeTeste inteira;
        inteira.marcarSo({"juazeiro", "cd"});
        ASSERT_EQ(rodar(c, inteira, false), Desfecho::Concluido);
        for (const auto& [so, gemea] : gemeas) {
            const std::vector<std::string> oraculo = retrato(gemea), depois = retrato(so);
            ASSERT_EQ(depois.size(), oraculo.size()) << so;
            for (std::size_t i = 0; i < oraculo.size(); ++i)
                ASSERT_EQ(depois[i], oraculo[i]) << so << " row " << i;
            EXPECT_EQ(contadorDosItens(so), contadorDosItens(gemea)) << so;
        }

        std::vector<std::unique_ptr<GeneralLog>> logs;
        for (const auto& par : gemeas)
            logs.push_back(std::make_unique<GeneralLog>(par.first));
        TelaDeTeste segunda;
        segunda.marcarSo({"crato", "saopedro"});
        ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
        for (std::size_t i = 0; i < gemeas.size(); ++i) {
            const std::string& loja = gemeas[i].first;
            for (const std::string& q : logs[i]->allQueries())
                EXPECT_FALSE(escreve(q) && q.find("tabprecositens") != std::string::npos) << loja << ": " << q.substr(0, 200);
            EXPECT_EQ(conta(segunda, loja, "tabprecositens").blocosEnviados, 0u) << loja;
            EXPECT_GT(conta(segunda, loja, "tabprecositens").iguais, 7000u) << loja;
        }
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_NO_THROW(verificar(caso));
    }
}

// The reloaded tables on a store as the whole reload leaves them: every
// column, the store's own too, and the counters.
std::vector<std::string> retratoDasRecargas(const std::string& loja)
{
    std::vector<std::string> out;
    for (const std::string tabela : {"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes"}) {
        std::vector<std::string> linhas;
        for (const auto& linha : rows(loja, "select * from " + tabela)) {
            std::string t = tabela + ":";
            for (const auto& v : linha)
                t += v + "|";
            linhas.push_back(std::move(t));
        }
        std::sort(linhas.begin(), linhas.end());
        out.insert(out.end(), linhas.begin(), linhas.end());
        out.push_back(tabela + " counter: "
                      + scalar(loja, "select coalesce(auto_increment, '-') from information_schema.tables"
                                     " where table_schema = database() and table_name = '" + tabela + "'")
                            .value_or("?"));
    }
    return out;
}

// Each store is disturbed its own way after a whole run; the run that sends
// only what differs leaves each as the whole run does, rows, own columns and
// counters alike, and the next one writes nothing.
TEST_F(SoDiferencas, ReloadedTablesEndAsTheWholeRunLeavesThemCountersAndOwnColumnsIncluded)
{
    struct Caso {
        std::string loja;
        std::vector<std::string> mexidas;
    };
    const std::vector<Caso> casos{
        // The rows as they were, the counter moved on (by rows inserted and
        // taken back, or by hand).
        {"juazeiro", {"insert into produtograde (codprod) values (1), (2)", "delete from produtograde where id > 900"}},
        {"crato", {"alter table produtograde auto_increment = 5000", "update cadsecao set ativa = 'N' where codsecao = 'S4'"}},
        // The store's own columns set on rows otherwise equal.
        {"saopedro", {"update produtograde set QtMinima = 2, Ativo = 'N' where codprod in (10, 11, 2000)",
                      "update cadgrade set obs = 'da loja' where codGrade = 3",
                      "update cadpadroes set ativo = 'n' where codPadrao = '2'"}},
        {"cd", {"update cadcores set hexa = '#ffffff'", "update cadgrade set dtalteracao = '2025-01-01 00:00:00'"}},
    };
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    for (const Caso& caso : casos)
        for (const std::string& sql : caso.mexidas)
            exec(caso.loja, sql);
    ASSERT_EQ(scalar("crato", "select auto_increment from information_schema.tables where table_schema = database()"
                              " and table_name = 'produtograde'"),
              "5000");

    TelaDeTeste segunda;
    ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
    std::map<std::string, std::vector<std::string>> depois;
    for (const Caso& caso : casos)
        depois[caso.loja] = retratoDasRecargas(caso.loja);

    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const Caso& caso : casos)
        logs.push_back(std::make_unique<GeneralLog>(caso.loja));
    TelaDeTeste terceira;
    ASSERT_EQ(rodar(c, terceira, true), Desfecho::Concluido);
    for (std::size_t i = 0; i < casos.size(); ++i)
        for (const std::string& q : logs[i]->allQueries())
            EXPECT_FALSE(escreve(q)) << casos[i].loja << ": " << q.substr(0, 200);
    logs.clear();

    TelaDeTeste inteira;
    ASSERT_EQ(rodar(c, inteira, false), Desfecho::Concluido);
    for (const Caso& caso : casos) {
        const std::vector<std::string> oraculo = retratoDasRecargas(caso.loja);
        ASSERT_EQ(depois[caso.loja].size(), oraculo.size()) << caso.loja;
        for (std::size_t i = 0; i < oraculo.size(); ++i)
            EXPECT_EQ(depois[caso.loja][i], oraculo[i]) << caso.loja << " row " << i;
    }
}

// Juazeiro keeps a product's description in ascii and the colours' names in
// cp1250. Bytes its own software put there that convert to '?' are not
// taken as the head office's '?': the run rewrites them, as the whole run
// would; what the set cannot hold ('ã', '€', an emoji) is sent, as the
// whole run sends it.
TEST_F(SoDiferencas, AStoreColumnThatCannotHoldAValueIsNeverTakenAsEqualThroughItsConversion)
{
    // The columns as the schema has them, for the tests that follow.
    struct Desfazer {
        ~Desfazer()
        {
            exec("juazeiro", "alter table cadprod modify descricao varchar(120) null default null");
            exec("juazeiro", "alter table cadcores modify Cor varchar(40) null default null");
        }
    } desfazer;
    exec("juazeiro", "alter table cadprod modify descricao varchar(120) character set ascii null default null");
    exec("juazeiro", "alter table cadcores modify Cor varchar(40) character set cp1250 null default null");
    exec("central", "update cadprod set descricao = 'Sem nome ?' where codprod = 5");
    exec("central", "update cadcores set Cor = '?' where CodCor = '3'");
    exec("central", "update cadprod set descricao = 'Pão € 😀' where codprod = 6");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(rodar(c, tela, false), Desfecho::Concluido);
    ASSERT_EQ(scalar("juazeiro", "select hex(descricao) from cadprod where codprod = 5"),
              scalar("central", "select hex(descricao) from cadprod where codprod = 5"));

    exec("juazeiro", "update cadprod set descricao = concat('Sem nome ', _binary 0xE7) where codprod = 5");
    exec("juazeiro", "update cadcores set Cor = _binary 0x81 where CodCor = '3'");
    TelaDeTeste segunda;
    ASSERT_EQ(rodar(c, segunda, true), Desfecho::Concluido);
    EXPECT_EQ(scalar("juazeiro", "select hex(descricao) from cadprod where codprod = 5"),
              scalar("central", "select hex(descricao) from cadprod where codprod = 5"));
    EXPECT_EQ(scalar("juazeiro", "select hex(Cor) from cadcores where CodCor = '3'"), "3F");
    EXPECT_EQ(conta(segunda, "juazeiro", "cadcores").blocosEnviados, 1u);
    // The other stores keep every value as the head office's: nothing to send.
    EXPECT_EQ(conta(segunda, "crato", "cadcores").blocosEnviados, 0u);
    EXPECT_EQ(conta(segunda, "crato", "cadprod").iguais, 2602u);

    std::vector<std::string> depois;
    for (const auto& linha : rows("juazeiro", "select codprod, hex(descricao) from cadprod order by codprod"))
        depois.push_back(linha[0] + "|" + linha[1]);
    TelaDeTeste inteira;
    ASSERT_EQ(rodar(c, inteira, false), Desfecho::Concluido);
    std::vector<std::string> oraculo;
    for (const auto& linha : rows("juazeiro", "select codprod, hex(descricao) from cadprod order by codprod"))
        oraculo.push_back(linha[0] + "|" + linha[1]);
    EXPECT_EQ(depois, oraculo);
    EXPECT_EQ(scalar("juazeiro", "select hex(Cor) from cadcores where CodCor = '3'"), "3F");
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
        {"varchar(9) character set utf8mb3", db::Value::ofString("ação €"), true},
        // Sets that cannot hold every value: only ASCII is told, and in a
        // set whose ASCII is not one byte each, nothing.
        {"varchar(9) character set ascii", db::Value::ofString("abc"), true},
        {"varchar(9) character set ascii", db::Value::ofString("ação"), false},
        {"varchar(9) character set ascii", db::Value::ofString("a😀"), false},
        {"varchar(9) character set cp1250", db::Value::ofString("a?c"), true},
        {"varchar(9) character set cp1250", db::Value::ofString("ação"), false},
        {"varchar(9) character set cp1250", db::Value::ofString("€"), false},
        {"varchar(9) character set cp1250", db::Value::ofString("😀"), false},
        {"varchar(9) character set latin1", db::Value::ofString("€ ç"), false},
        {"varchar(9) character set ucs2", db::Value::ofString("abc"), false},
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

// A value a store keeps in a set that cannot give it back whole (a byte
// the ascii set lacks, one cp1250 leaves undefined: both convert to '?') is
// never taken as equal to the head office's '?', while the store's bytes
// that convert exactly are.
TEST(ComoALojaMostra, AStoresDigestNeverMatchesThroughALossyConversion)
{
    struct Caso {
        std::string tipo;
        std::string guardado;  // the literal the store's row was written with
        std::string daCentral;
        bool igual;
    };
    const std::vector<Caso> casos{
        {"varchar(9) character set ascii", "_binary 0xE7", "?", false},
        {"varchar(9) character set ascii", "_binary 0x41E7", "A?", false},
        {"varchar(9) character set cp1250", "_binary 0x81", "?", false},
        {"varchar(9) character set cp1250", "_binary 0x98", "?", false},
        {"varchar(9) character set latin1", "_binary 0xE7", "ç", false},  // 'ç' is not told there
        {"varchar(9) character set ascii", "'a?c'", "a?c", true},
        {"varchar(9) character set cp1250", "'abc'", "abc", true},
        {"char(3) character set latin1", "'ab'", "ab", true},
        {"varchar(9) character set latin1", "null", "", true},
        {"varchar(9) character set utf8mb3", "'ação'", "ação", true},
    };
    db::Connection& loja = admin("juazeiro");
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.tipo + " " + caso.guardado);
        exec("juazeiro", "drop table if exists lumiara_mostra");
        exec("juazeiro", "create table lumiara_mostra (c " + caso.tipo + ")");
        exec("juazeiro", "insert into lumiara_mostra values (" + caso.guardado + ")");
        replication::EsquemaDaLoja e;
        {
            const std::string_view t[] = {"lumiara_mostra"};
            db::Query q(&loja, {replication::EsquemaDaLoja::consulta(t)});
            q.open();
            e.ler(q);
        }
        const replication::ColunaNaLoja col = e.coluna("lumiara_mostra", "c");
        const std::vector<std::string> nomes{"c"};
        const std::vector<replication::ColunaNaLoja> tipos{col};
        const auto naLoja = scalar("juazeiro", "select " + replication::sqlDoDigesto("t", nomes, tipos)
                                                   + " from lumiara_mostra t");
        replication::DigestoDaLinha d;
        const db::Value valor = caso.guardado == "null" ? db::Value::null() : db::Value::ofString(caso.daCentral);
        const std::optional<std::string> meu = d.parte(valor, col) ? std::optional(d.hex()) : std::nullopt;
        EXPECT_EQ(meu.has_value() && meu == naLoja, caso.igual);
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
