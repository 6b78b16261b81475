// The product phase: every head-office product, its row and its barcodes, on
// every checked branch, one transaction per product and branch.

#include "rede/rede.h"
#include "db/error.h"
#include "maintenance/execucao.h"
#include "replication/fases/atualizacao.h"
#include "replication/fases/porchave.h"
#include "replication/fases/produtos.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <memory>
#include <sstream>

using namespace teste;

namespace {

enum class Envio { Numero, Texto, DataHora };

struct ColunaCopiada {
    std::string nome;
    Envio envio;
};

// The cadprod columns the branches receive, in the order of the statement,
// each with the form its value travels in.
const std::vector<ColunaCopiada>& colunasCopiadas()
{
    static const std::vector<ColunaCopiada> lista = [] {
        const std::vector<std::pair<const char*, Envio>> grupos{
            {"pcompra perccredicms vlcredicms percipi vlipi per_icms_antec vl_icms_antec percfrete vlfrete "
             "percredicmsfrete vlcredicmsfrete percsubstituicao vlsubstituicao perccredpiscofins perccredcofins "
             "vlcredpiscofins vlcredcofins pcusto lucrozero perlucro vllucro MarkUp perclucromenorpreco "
             "vllucromenpreco MarkUpMPreco percdebicms vldebicms percofins vlcofins percdebpiscofins vldebpiscofins "
             "percdebipi vldebipi PerFreteEntrega VlFreteEntrega PercMarketing VlMarketing PercCartao VlCartao "
             "percustoop vlcustooperacional PercProlabore VlProlabore percomis vlcomissao PerComissExt VlComissExt "
             "PercComisGerente VlComisGerente PercDesconto punit vlmenorpreco prconcorrente",
             Envio::Numero},
            {"descricao codsecao CodGrupo codfabricante ean13 CodSubSecao peso und Referencia CodMarca "
             "TipoFracionamento cubagem codfornec CodModelo importado revenda materiaprima Excluido TabPreco Calcados "
             "Lente Separacao ImpOS Veiculo prodMontado EnviaTablet CotrolIBAMA cst CSTIPISai CSTPisSai CSTCofinsSai "
             "CFOPEntrada CFOPVendaPDV CFOPVenda TributECF NomenclaturaMercosul codgenero CEST",
             Envio::Texto},
            {"dtcadastro", Envio::DataHora},
            {"foradelinha UsaGrade", Envio::Texto}};
        std::vector<ColunaCopiada> l;
        for (const auto& [nomes, envio] : grupos) {
            std::istringstream in(nomes);
            for (std::string nome; in >> nome;)
                l.push_back({nome, envio});
        }
        return l;
    }();
    return lista;
}

std::string selectDasColunasCopiadas(int codprod)
{
    std::string sql = "select ";
    for (const ColunaCopiada& c : colunasCopiadas())
        sql += (&c == &colunasCopiadas().front() ? "" : ", ") + c.nome;
    return sql + " from cadprod where codprod=" + std::to_string(codprod);
}

// Gives a head-office product a value of its own in every copied column.
void preencherNaCentral(int codprod)
{
    std::string sql = "update cadprod set ";
    int i = 0;
    for (const ColunaCopiada& c : colunasCopiadas()) {
        sql += (i ? ", " : "") + c.nome + "=";
        switch (c.envio) {
        case Envio::Numero: sql += std::to_string(i) + ".25"; break;
        case Envio::Texto: sql += std::string("'") + char('A' + i % 26) + "'"; break;
        case Envio::DataHora: sql += "'2024-03-05 10:20:30'"; break;
        }
        ++i;
    }
    exec("central", sql + " where codprod=" + std::to_string(codprod));
}

std::vector<Linha> codigosDeBarras(const std::string& grupo, int codprod)
{
    return rows(grupo, "select codbarras from codbarras where codprod=" + std::to_string(codprod) + " order by id");
}

// The phase alone, entered as the update run enters it. Says whether the
// head office's products were read to their end.
bool rodarFase(rede::Rede& c, TelaDeTeste& tela)
{
    replication::Corrida run(c, tela, tela.pedido());
    run.produtos.open();
    run.QtRegistros = run.produtos.recordCount();
    tela.setStatus("PRODUTOS");
    tela.gauge().setMaxValue(run.QtRegistros);
    tela.gauge().setMinValue(0);
    replication::replicarProdutos(run);
    return run.produtos.eof();
}

class ProductPhase : public ::testing::Test {
protected:
    void SetUp() override { emptyAll(); }
};

TEST_F(ProductPhase, AMissingProductIsInsertedAndAPresentOneUpdatedInTheCopiedColumnsOnly)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte')");
    preencherNaCentral(1);
    exec("crato", "insert into cadprod (codprod, pcompra, descricao, dtcadastro, estoque_loja, obs_filial, dtalteracao)"
                  " values (1, 99, 'Velho', '2001-01-01', 5, 'gôndola', '2023-01-02 03:04:05')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    rodarFase(c, tela);

    const auto central = rows("central", selectDasColunasCopiadas(1));
    for (const std::string& g : filiais) {
        EXPECT_EQ(rows(g, selectDasColunasCopiadas(1)), central) << g;
        EXPECT_EQ(scalar(g, "select descricao from cadprod where codprod=2"), "Esmalte") << g;
        EXPECT_EQ(count(g, "cadprod"), 2) << g;
        // The store's own columns: kept on update, the branch's defaults on insert.
        const Linha proprias = g == "crato" ? Linha{"5.000", "gôndola", "2023-01-02 03:04:05"}
                                            : Linha{"0.000", "filial", "<NULL>"};
        EXPECT_EQ(rows(g, "select estoque_loja, obs_filial, dtalteracao from cadprod where codprod=1"),
                  std::vector<Linha>{proprias})
            << g;
    }
}

TEST_F(ProductPhase, AHeadOfficeNullReachesTheBranchAsZeroEmptyTextOrTheZeroDateTime)
{
    exec("central", "insert into cadprod (codprod) values (1)");
    exec("central", "update cadprod set pcompra=null, MarkUp=null, vlmenorpreco=null, descricao=null, und=null,"
                    " importado=null, dtcadastro=null");
    // Crato has values to overwrite (an update); Juazeiro lacks the product (an insert).
    exec("crato", "insert into cadprod (codprod, pcompra, MarkUp, vlmenorpreco, descricao, und, importado, dtcadastro)"
                  " values (1, 7, 1.5, 3, 'Velho', 'CX', 'S', '2020-02-02 02:02:02')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"crato", "juazeiro"});
    rodarFase(c, tela);

    const std::vector<std::pair<std::string, std::string>> casos{
        {"pcompra", "0.0000"},  {"MarkUp", "0"},    {"vlmenorpreco", "0.0000"},
        {"descricao", ""},      {"und", ""},        {"importado", ""},
        {"dtcadastro", "1899-12-30 00:00:00"}};
    for (const std::string g : {"crato", "juazeiro"})
        for (const auto& [coluna, esperado] : casos)
            EXPECT_EQ(scalar(g, "select coalesce(" + coluna + ", 'NULL') from cadprod where codprod=1"), esperado)
                << g << " " << coluna;
}

TEST_F(ProductPhase, BarcodesAreReplacedByTheHeadOfficesOnCheckedBranchesOnly)
{
    exec("central", "insert into cadprod (codprod) values (1), (2)");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, '789A'), (1, '789A'), (1, '789B')");
    for (const std::string g : {"crato", "cd", "juazeiro"}) {
        exec(g, "insert into cadprod (codprod, descricao) values (9, 'Só na filial')");
        exec(g, "insert into codbarras (codprod, codbarras, principal)"
                " values (1, 'OLD1', 'S'), (2, 'OLD2', 'S'), (9, 'ONLY9', 'S')");
    }

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"crato", "cd"});
    rodarFase(c, tela);

    for (const std::string g : {"crato", "cd"}) {
        EXPECT_EQ(rows(g, "select codbarras, principal from codbarras where codprod=1 order by id"),
                  (std::vector<Linha>{{"789A", "N"}, {"789A", "N"}, {"789B", "N"}}))
            << g;
        EXPECT_TRUE(codigosDeBarras(g, 2).empty()) << g;  // none at the head office: none left
        // A product the head office no longer has is left as it is.
        EXPECT_EQ(scalar(g, "select descricao from cadprod where codprod=9"), "Só na filial") << g;
        EXPECT_EQ(codigosDeBarras(g, 9), std::vector<Linha>{{"ONLY9"}}) << g;
    }
    EXPECT_EQ(codigosDeBarras("juazeiro", 1), std::vector<Linha>{{"OLD1"}});
    EXPECT_EQ(count("juazeiro", "cadprod"), 1);
    EXPECT_EQ(count("saopedro", "cadprod"), 0);
    EXPECT_EQ(count("saopedro", "codbarras"), 0);
}

TEST_F(ProductPhase, WithNoBranchCheckedEveryProductIsWalkedAndNothingIsSent)
{
    for (int produtos : {0, 3}) {
        emptyAll();
        for (int i = 1; i <= produtos; ++i)
            exec("central", "insert into cadprod (codprod) values (" + std::to_string(i) + ")");
        std::vector<std::unique_ptr<GeneralLog>> logs;
        for (const std::string& g : filiais)
            logs.push_back(std::make_unique<GeneralLog>(g));

        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        tela.marcarSo({});
        const bool lidos = rodarFase(c, tela);

        std::vector<std::string> status{"PRODUTOS"};
        std::vector<int> progressos;
        for (int i = 1; i <= produtos; ++i) {
            status.push_back("PRODUTOS " + std::to_string(i) + " de " + std::to_string(produtos));
            progressos.push_back(std::min(i + 1, produtos));  // the row now current, after the step
        }
        EXPECT_EQ(tela.status, status) << produtos;
        EXPECT_EQ(tela.progressos, progressos) << produtos;  // one pump per product, after the gauge
        EXPECT_EQ(tela.gauge().progress(), produtos);
        EXPECT_TRUE(lidos);
        for (std::size_t i = 0; i < filiais.size(); ++i)
            EXPECT_TRUE(logs[i]->allQueries().empty()) << filiais[i] << " " << produtos;
    }
}

TEST_F(ProductPhase, EachBranchGetsTheRemessaInOneTransactionInsertsTogetherUpdatesAsComposed)
{
    exec("central", "insert into cadprod (codprod, pcompra, MarkUp, descricao, dtcadastro, UsaGrade)"
                    " values (7, 12.5, 1.75, 'Batom d''Ouro', '2024-03-05 10:20:30', 'S'), (8, 0, 0, 'Pente', null, 'N')");
    exec("central", "insert into codbarras (codprod, codbarras) values (7, '789')");
    exec("crato", "insert into cadprod (codprod) values (7)");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"crato"});
    GeneralLog log("crato");
    rodarFase(c, tela);
    std::vector<std::string> enviados;
    for (const std::string& q : log.queries(c.ponto("crato").conexao.threadId()))
        if (q != "select @@max_allowed_packet")  // asked once per session
            enviados.push_back(q);

    // What the branch's key columns hold, read once. One transaction for
    // both products: which of them the branch has, read
    // in one query; each product in the head office's order (the one it has
    // updated by the statement as composed, the new one inserted); the
    // barcodes of both replaced.
    const std::vector<std::string> esperados{
        "select lower(table_name), lower(column_name), lower(data_type), column_type, numeric_precision, "
        "numeric_scale, character_maximum_length from information_schema.columns where table_schema = database() "
        "and ((lower(table_name) = 'cadprod' and lower(column_name) = 'codprod') or (lower(table_name) = "
        "'codbarras' and lower(column_name) = 'codprod')) order by lower(table_name) = 'codbarras'",
        "START TRANSACTION",
        "select distinct remessa.chave_da_remessa from (select 7 as chave_da_remessa union all select 8) as remessa"
        " join cadprod on cadprod.codprod = remessa.chave_da_remessa",
        "update",
        "insert",
        "delete from codbarras\r\nwhere codprod in (7,8)",
        "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES ('7', '789')",
        "COMMIT"};
    ASSERT_EQ(enviados.size(), esperados.size());
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (esperados[i] != "update" && esperados[i] != "insert") {
            EXPECT_EQ(enviados[i], esperados[i]) << i;
        }

    // The insert: the copied columns and the key, then the new product's values.
    const auto& colunas = colunasCopiadas();
    std::string cabeca = "insert into cadprod (";
    for (const ColunaCopiada& col : colunas)
        cabeca += col.nome + ", ";
    cabeca += "codprod)\r\nvalues (";
    const std::string& insert = enviados[4];
    ASSERT_EQ(insert.substr(0, cabeca.size()), cabeca);
    EXPECT_EQ(insert.substr(insert.size() - 3), ",8)");
    EXPECT_NE(insert.find(",'Pente',"), std::string::npos) << insert;
    EXPECT_NE(insert.find(",'1899-12-30 00:00:00',"), std::string::npos) << insert;
    EXPECT_EQ(insert.find("\r\n", cabeca.size()), std::string::npos) << "one row";

    // The update, line by line: the head, the copied columns with their
    // values in place, the key.
    const std::string& texto = enviados[3];
    std::vector<std::string> linhas;
    for (std::size_t de = 0;;) {
        std::size_t ate = texto.find("\r\n", de);
        linhas.push_back(texto.substr(de, ate - de));
        if (ate == std::string::npos)
            break;
        de = ate + 2;
    }
    ASSERT_EQ(linhas.size(), colunas.size() + 2);
    EXPECT_EQ(linhas.front(), "update cadprod set ");
    EXPECT_EQ(linhas.back(), "where codprod=7");
    const std::vector<std::pair<std::string, std::string>> valores{
        {"pcompra", "12.5"}, {"MarkUp", "1.75"}, {"perccredicms", "0"}, {"descricao", "'Batom d\\'Ouro'"},
        {"und", "'UN'"},     {"codsecao", "''"}, {"dtcadastro", "'2024-03-05 10:20:30'"}, {"UsaGrade", "'S'"}};
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        const std::string& linha = linhas[i + 1];
        const std::string inicio = (i ? "," : "") + colunas[i].nome + "=";
        ASSERT_EQ(linha.substr(0, inicio.size()), inicio) << i;
        const std::string valor = linha.substr(inicio.size());
        const bool entreAspas = valor.size() >= 2 && valor.front() == '\'' && valor.back() == '\'';
        EXPECT_EQ(entreAspas, colunas[i].envio != Envio::Numero) << linha;
        for (const auto& [coluna, esperado] : valores)
            if (coluna == colunas[i].nome) {
                EXPECT_EQ(valor, esperado) << linha;
            }
    }

    // And both arrive.
    EXPECT_EQ(rows("crato", "select codprod, descricao, UsaGrade from cadprod order by codprod"),
              (std::vector<Linha>{{"7", "Batom d'Ouro", "S"}, {"8", "Pente", "N"}}));
}

// Removes a unique key that a test put on a branch's barcodes.
struct ChaveUnicaDeBarras {
    explicit ChaveUnicaDeBarras(std::string g) : grupo(std::move(g))
    {
        exec(grupo, "alter table codbarras add unique key uk_teste_codbarras (codbarras)");
    }
    ~ChaveUnicaDeBarras() { exec(grupo, "alter table codbarras drop key uk_teste_codbarras"); }
    std::string grupo;
};

// The error that must end the run; the test fails when the run goes on.
template <class Erro = db::DbError>
std::optional<Erro> erroDaCorrida(rede::Rede& c, TelaDeTeste& tela)
{
    try {
        replication::btnAtualizarClick(c, tela);
    } catch (const Erro& e) {
        return e;
    }
    ADD_FAILURE() << "the run went on";
    return std::nullopt;
}

// No branch is left inside a transaction.
void nenhumaEmTransacao(rede::Rede& c)
{
    for (db::Connection* x : conexoes(c, {"crato", "saopedro", "juazeiro", "cd"}))
        EXPECT_FALSE(x->inTransaction()) << x->name();
}

// A branch that refuses a product stops the run there: the products before
// it end on every branch, the refused one on the branches before the one
// that refused it (each product whole, with its barcodes), none after it.
// The error names the branch, the step and the product.
TEST_F(ProductPhase, ARefusedProductEndsOnTheBranchesBeforeTheOneThatRefusedIt)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (2, 'B2'), (3, 'C3')");
    // Juazeiro, third in the phase's order, refuses the second copy of B2.
    ChaveUnicaDeBarras chave("juazeiro");
    exec("juazeiro", "insert into cadprod (codprod, descricao, estoque_loja) values (2, 'Antigo', 4)");
    exec("juazeiro", "insert into codbarras (codprod, codbarras) values (2, 'OLD2'), (2, 'OLD2b')");
    exec("crato", "insert into cadprod (codprod, descricao) values (1, 'Velho')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "Juazeiro");
        EXPECT_EQ(e->etapa(), "produtos");
        EXPECT_EQ(e->registro(), "produto 2");
        EXPECT_EQ(e->code(), 1062u) << e->what();
    }

    for (const std::string g : {"crato", "saopedro"}) {
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod order by codprod"),
                  (std::vector<Linha>{{"1", "Batom"}, {"2", "Esmalte"}}))
            << g;
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras order by id"),
                  (std::vector<Linha>{{"1", "A1"}, {"2", "B2"}, {"2", "B2"}}))
            << g;
    }
    // Juazeiro has product 1 now, and product 2 as it was.
    EXPECT_EQ(rows("juazeiro", "select codprod, descricao, estoque_loja from cadprod order by codprod"),
              (std::vector<Linha>{{"1", "Batom", "0.000"}, {"2", "Antigo", "4.000"}}));
    EXPECT_EQ(rows("juazeiro", "select codprod, codbarras from codbarras order by id"),
              (std::vector<Linha>{{"2", "OLD2"}, {"2", "OLD2b"}, {"1", "A1"}}));
    EXPECT_EQ(rows("cd", "select codprod, descricao from cadprod order by codprod"),
              (std::vector<Linha>{{"1", "Batom"}}));
    EXPECT_EQ(rows("cd", "select codprod, codbarras from codbarras order by id"), (std::vector<Linha>{{"1", "A1"}}));
    nenhumaEmTransacao(c);
    // The controls come back as a finished run leaves them; the status keeps the failing product.
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);
    EXPECT_FALSE(tela.habilitado[Controle::cbPreco]);
    EXPECT_EQ(tela.status.back(), "PRODUTOS 2 de 3");
    EXPECT_EQ(tela.gauge().progress(), 2);
}

// Whether branch `g` comes before branch `falha` in the phase's order (and
// so holds the product that `falha` refuses).
bool antesNaOrdem(const std::string& g, const std::string& falha)
{
    const std::vector<std::string> ordem{"crato", "saopedro", "juazeiro", "cd"};
    return std::find(ordem.begin(), ordem.end(), g) < std::find(ordem.begin(), ordem.end(), falha);
}

// The run without price tables, which branch `nome` must stop at `produto`.
void recusadoPor(rede::Rede& c, TelaDeTeste& tela, const std::string& nome, int produto)
{
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), nome);
        EXPECT_EQ(e->registro(), "produto " + std::to_string(produto));
    }
}

// Wherever the refusal falls (first, middle or last product; first or last
// branch of the order), the products before it are everywhere, it is on the
// branches before the refusing one, none is after it, no branch is left in
// a transaction, and the refused product is named.
TEST_F(ProductPhase, TheRefusedProductIsNamedWhereverItFalls)
{
    rede::Rede c(settingsFile());
    for (const auto& [falha, nome] : {std::pair<std::string, std::string>{"crato", "Crato"}, {"cd", "CD"}})
        for (int produtoQueFalha = 1; produtoQueFalha <= 3; ++produtoQueFalha) {
            SCOPED_TRACE(falha + " no produto " + std::to_string(produtoQueFalha));
            emptyAll();
            exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
            exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (3, 'C3')");
            exec("central", "insert into codbarras (codprod, codbarras) select codprod, codbarras from codbarras "
                            "where codprod = " + std::to_string(produtoQueFalha));
            ChaveUnicaDeBarras chave(falha);
            TelaDeTeste tela;
            recusadoPor(c, tela, nome, produtoQueFalha);
            for (const std::string& g : filiais) {
                const bool tem = antesNaOrdem(g, falha);
                const int produtos = produtoQueFalha - 1 + (tem ? 1 : 0);
                EXPECT_EQ(count(g, "cadprod"), produtos) << g;
                EXPECT_EQ(count(g, "codbarras"), produtos + (tem ? 1 : 0)) << g;
                EXPECT_EQ(scalar(g, "select coalesce(max(codprod), 0) from cadprod"), std::to_string(produtos)) << g;
            }
            nenhumaEmTransacao(c);
            EXPECT_EQ(tela.status.back(), "PRODUTOS " + std::to_string(produtoQueFalha) + " de 3");
        }
}

// A remessa refused at its very last row, after an earlier remessa went to
// every branch: every product before the refused one is complete
// everywhere, the refused one on the branches before CD, and it is named.
TEST_F(ProductPhase, ARemessaRefusedAtItsLastRowLeavesEveryEarlierProductCompleteEverywhere)
{
    const int n = 2 * int(replication::linhasPorRemessa);
    exec("central", "insert into cadprod (codprod, descricao) select seq, concat('Produto ', seq) from seq_1_to_"
                        + std::to_string(n));
    exec("central", "insert into codbarras (codprod, codbarras) select seq, concat('B', seq) from seq_1_to_"
                        + std::to_string(n));
    exec("central", "insert into codbarras (codprod, codbarras) values (" + std::to_string(n) + ", 'B"
                        + std::to_string(n) + "')");
    for (const std::string& g : filiais)
        exec(g, "insert into cadprod (codprod, descricao) values (" + std::to_string(n) + ", 'Antigo')");
    ChaveUnicaDeBarras chave("cd");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "CD");
        EXPECT_EQ(e->etapa(), "produtos");
        EXPECT_EQ(e->registro(), "produto " + std::to_string(n));
    }
    const std::string antes = " where codprod < " + std::to_string(n);
    const std::string ultimo = " where codprod = " + std::to_string(n);
    for (const std::string& g : filiais) {
        EXPECT_EQ(scalar(g, "select count(*) from cadprod" + antes), std::to_string(n - 1)) << g;
        EXPECT_EQ(scalar(g, "select count(*) from codbarras" + antes), std::to_string(n - 1)) << g;
        const bool tem = g != "cd";
        EXPECT_EQ(scalar(g, "select descricao from cadprod" + ultimo), tem ? "Produto " + std::to_string(n) : "Antigo")
            << g;
        EXPECT_EQ(scalar(g, "select count(*) from codbarras" + ultimo), tem ? "2" : "0") << g;
    }
    EXPECT_EQ(tela.status.back(), "PRODUTOS " + std::to_string(n) + " de " + std::to_string(n));
    EXPECT_EQ(tela.gauge().progress(), n);
}

// Puts the head office's cadprod back as the schema has it.
struct SchemaRestaurado {
    ~SchemaRestaurado() { recreateSchema(); }
};

// A head-office value that does not read as its kind stops the run at that
// product; the product before it is complete on every branch.
TEST_F(ProductPhase, AValueThatDoesNotReadStopsTheRunWithThePreviousProductCompleteEverywhere)
{
    SchemaRestaurado restaurar;
    exec("central", "alter table cadprod modify pcompra varchar(20) null");
    exec("central", "insert into cadprod (codprod, pcompra, descricao) values (1, '2.5', 'Batom'), (2, 'abc', 'Pente'), "
                    "(3, '1', 'Escova')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    const auto erro = erroDaCorrida(c, tela);
    EXPECT_STREQ(erro ? erro->what() : "", "'abc' não é um número válido.");
    for (const std::string& g : filiais) {
        EXPECT_EQ(rows(g, "select codprod, pcompra from cadprod"), (std::vector<Linha>{{"1", "2.5000"}})) << g;
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras"), (std::vector<Linha>{{"1", "A1"}})) << g;
    }
    nenhumaEmTransacao(c);
    EXPECT_EQ(tela.status.back(), "PRODUTOS 2 de 3");
}

// A branch whose columns differ in type from the head office's: a NULL
// bound as text reaches a numeric column as 0, and the run goes on.
TEST_F(ProductPhase, ANullSentAsTextToANumericBranchColumnArrivesAsZero)
{
    SchemaRestaurado restaurar;
    exec("crato", "alter table cadprod modify codsecao int null, modify CodMarca int null");
    exec("central", "insert into cadprod (codprod, codsecao, CodMarca, descricao) values (1, null, '7', 'Batom'), "
                    "(2, '3', null, 'Pente')");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
    EXPECT_EQ(rows("crato", "select codprod, codsecao, CodMarca from cadprod order by codprod"),
              (std::vector<Linha>{{"1", "0", "7"}, {"2", "3", "0"}}));
}

TEST_F(ProductPhase, ACodeThatIsNotAWholeNumberStopsTheRunBeforeItReachesAnyBranch)
{
    SchemaRestaurado restaurar;
    exec("central", "alter table cadprod modify codprod varchar(20) not null");
    // Read in key order: 1, then the bad code, then 3.
    exec("central", "insert into cadprod (codprod, descricao) values ('1', 'Batom'), ('1 or 1=1', 'X'), ('3', 'Pente')");
    for (const std::string& g : filiais) {
        exec(g, "insert into cadprod (codprod, descricao) values (9, 'Só na filial')");
        exec(g, "insert into codbarras (codprod, codbarras) values (9, 'ONLY9')");
    }
    std::vector<std::unique_ptr<GeneralLog>> logs;
    for (const std::string& g : filiais)
        logs.push_back(std::make_unique<GeneralLog>(g));

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    const auto erro = erroDaCorrida<db::KeyError>(c, tela);
    EXPECT_STREQ(erro ? erro->what() : "", "O código do produto \"1 or 1=1\" não é um número inteiro.");

    EXPECT_EQ(tela.status.back(), "PRODUTOS 2 de 3");
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        const std::string& g = filiais[i];
        EXPECT_EQ(rows(g, "select codprod from cadprod order by codprod"), (std::vector<Linha>{{"1"}, {"9"}})) << g;
        EXPECT_EQ(codigosDeBarras(g, 9), std::vector<Linha>{{"ONLY9"}}) << g;
        for (const std::string& q : logs[i]->allQueries())
            EXPECT_EQ(q.find("1 or 1=1"), std::string::npos) << g << ": " << q;
    }
}

TEST_F(ProductPhase, TheBuilderFillsOnlyTheQueryOfTheStoreItIsGivenFromTheCurrentProduct)
{
    exec("central", "insert into cadprod (codprod, descricao) values (5, 'Escova')");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    replication::Corrida run(c, tela, tela.pedido());
    run.produtos.open();

    const std::vector<replication::Filial*> lojas = run.filiais.emOrdem(rede::Fase::Produtos);
    ASSERT_EQ(lojas.size(), 4u);
    for (replication::Filial* filial : lojas) {
        SCOPED_TRACE(filial->nome);
        for (replication::Filial* f : lojas)
            f->query.setLines({"insert into cadprod set "});
        replication::PreencherSQL(run, *filial);
        for (replication::Filial* f : lojas)
            EXPECT_EQ(f->query.lines().size(), f == filial ? colunasCopiadas().size() + 1 : 1u) << f->nome;
        db::Query& query = filial->query;
        EXPECT_EQ(query.paramCount(), colunasCopiadas().size());
        for (std::size_t i = 0; i < query.paramCount(); ++i)
            EXPECT_TRUE(query.param(i).bound()) << query.param(i).name();
        EXPECT_EQ(query.paramByName("descricao").value().text, "Escova");
        // The key line that the phase appends keeps what the builder bound.
        query.add(",codprod=5");
        EXPECT_EQ(query.paramByName("DESCRICAO").value().text, "Escova");
    }
}

}  // namespace

namespace {

// Crato's link dies while its remessa is being written there, and São
// Pedro, Juazeiro and CD have theirs in flight (their answers not taken
// yet). Every branch gives the remessa back, and it goes again product by
// product, Crato on a fresh link: the run completes.
TEST_F(ProductPhase, ALinkLostWhileThreeOtherBranchesHaveWorkInFlightIsOpenedAgainAndTheRunCompletes)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (3, 'C3')");
    for (const std::string& g : filiais) {
        exec(g, "insert into cadprod (codprod, descricao) values (2, 'Antigo')");
        exec(g, "insert into codbarras (codprod, codbarras) values (2, 'OLD2')");
    }
    // Sleeps once: the mark is kept by a table that no rollback undoes.
    exec("crato", "create table dormiu (n int) engine=MyISAM");
    exec("crato", "create trigger t_lento before insert on cadprod for each row begin "
                  "if new.codprod = 1 and (select count(*) from dormiu) = 0 then "
                  "insert into dormiu values (1); do sleep(20); end if; end");
    struct SemGatilho {
        ~SemGatilho()
        {
            exec("crato", "drop trigger if exists t_lento");
            exec("crato", "drop table if exists dormiu");
        }
    } semGatilho;

    // Kills the run's session on Crato as soon as it sleeps in the trigger.
    std::atomic<bool> morto{false};
    unsigned long sessaoMorta = 0;
    std::thread assassino([&] {
        db::Connection vigia("vigia", {settingsFile(), "crato"});
        for (int i = 0; i < 400 && !morto; ++i) {
            db::Query q(&vigia, {"select id from information_schema.processlist where state = 'User sleep'"});
            q.open();
            if (!q.eof()) {
                sessaoMorta = std::stoul(q.field(0).asString());
                vigia.execute("kill connection " + q.field(0).asString());
                morto = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    const auto desfecho = replication::btnAtualizarClick(c, tela);
    assassino.join();
    ASSERT_TRUE(morto);
    EXPECT_EQ(desfecho, replication::Desfecho::Concluido);
    EXPECT_NE(c.ponto("crato").conexao.threadId(), sessaoMorta);
    nenhumaEmTransacao(c);
    for (const std::string& g : filiais) {
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod order by codprod"),
                  (std::vector<Linha>{{"1", "Batom"}, {"2", "Esmalte"}, {"3", "Pente"}}))
            << g;
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras order by codprod"),
                  (std::vector<Linha>{{"1", "A1"}, {"2", "B2"}, {"3", "C3"}}))
            << g;
    }
}

}  // namespace

namespace {

// The same code twice at the head office ("7" and "007" are one number for
// the branch): the second goes in a remessa of its own, finds the product
// the first one inserted, and updates it, as one product after the other.
TEST_F(ProductPhase, ACodeMetTwiceIsWrittenTwiceInItsOrder)
{
    SchemaRestaurado restaurar;
    exec("central", "alter table cadprod drop primary key, modify codprod varchar(20) not null");
    exec("central", "insert into cadprod (codprod, descricao) values ('7', 'Primeiro'), ('8', 'Oito'), "
                    "('007', 'Segundo')");
    exec("central", "insert into codbarras (codprod, codbarras) values (7, 'S7')");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"juazeiro"});
    rodarFase(c, tela);
    EXPECT_EQ(rows("juazeiro", "select codprod, descricao from cadprod order by codprod"),
              (std::vector<Linha>{{"7", "Segundo"}, {"8", "Oito"}}));
    EXPECT_EQ(codigosDeBarras("juazeiro", 7), std::vector<Linha>{{"S7"}});
    EXPECT_EQ(tela.status.back(), "PRODUTOS 3 de 3");
}

}  // namespace

namespace {

// A branch refuses the update of one product among others it has: the
// products before it end everywhere, it ends on Crato (before São Pedro in
// the order), and the error names it.
TEST_F(ProductPhase, ARefusedUpdateNamesItsOwnProduct)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Um'), (2, 'Dois'), (3, 'Três'), (4, 'Quatro')");
    exec("saopedro", "insert into cadprod (codprod, descricao) values (2, 'Antigo 2'), (3, 'Antigo 3')");
    exec("saopedro", "create trigger t_recusa before update on cadprod for each row begin "
                     "if new.codprod = 3 then signal sqlstate '45000' set message_text = 'recusado'; end if; end");
    struct SemGatilho {
        ~SemGatilho() { exec("saopedro", "drop trigger if exists t_recusa"); }
    } semGatilho;

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "São Pedro");
        EXPECT_STREQ(e->what(), "recusado");
        EXPECT_EQ(e->registro(), "produto 3");
        EXPECT_EQ(replication::ondeFoiOErro(*e), "São Pedro, produtos, produto 3");
    }
    EXPECT_EQ(tela.status.back(), "PRODUTOS 3 de 4");
    EXPECT_EQ(tela.gauge().progress(), 3);
    const std::map<std::string, std::vector<Linha>> esperado{
        {"crato", {{"1", "Um"}, {"2", "Dois"}, {"3", "Três"}}},
        {"saopedro", {{"1", "Um"}, {"2", "Dois"}, {"3", "Antigo 3"}}},
        {"juazeiro", {{"1", "Um"}, {"2", "Dois"}}},
        {"cd", {{"1", "Um"}, {"2", "Dois"}}}};
    for (const auto& [g, linhas] : esperado)
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod order by codprod"), linhas) << g;
}

}  // namespace

namespace {

// A check constraint that a test puts on one branch's table, gone when the test ends.
struct Restricao {
    Restricao(std::string g, std::string t, const std::string& condicao) : grupo(std::move(g)), tabela(std::move(t))
    {
        exec(grupo, "alter table " + tabela + " add constraint ck_teste check (" + condicao + ")");
    }
    ~Restricao() { exec(grupo, "alter table " + tabela + " drop constraint ck_teste"); }
    std::string grupo, tabela;
};

// Several hundred products, one refused by a check at one branch in the
// second remessa: the refusal costs that product only, on the refusing
// branch and those after it in the order.
TEST_F(ProductPhase, AProductRefusedByABranchsCheckCostsOnlyItself)
{
    const int n = 700, recusado = 650;
    for (const auto& [grupo, nome] : {std::pair<std::string, std::string>{"crato", "Crato"}, {"juazeiro", "Juazeiro"}}) {
        SCOPED_TRACE(grupo);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao) select seq, concat('Produto ', seq) from seq_1_to_"
                            + std::to_string(n));
        exec("central", "insert into codbarras (codprod, codbarras) select seq, concat('B', seq) from seq_1_to_"
                            + std::to_string(n));
        Restricao recusa(grupo, "cadprod", "codprod <> " + std::to_string(recusado));

        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        recusadoPor(c, tela, nome, recusado);
        for (const std::string& g : filiais) {
            const bool tem = antesNaOrdem(g, grupo);
            for (const std::string t : {"cadprod", "codbarras"}) {
                const std::string de = "select count(*) from " + t + " where codprod ";
                EXPECT_EQ(scalar(g, de + "< " + std::to_string(recusado)), std::to_string(recusado - 1)) << g << t;
                EXPECT_EQ(scalar(g, de + "= " + std::to_string(recusado)), tem ? "1" : "0") << g << t;
                EXPECT_EQ(scalar(g, de + "> " + std::to_string(recusado)), "0") << g << t;
            }
        }
        nenhumaEmTransacao(c);
        EXPECT_EQ(tela.status.back(), "PRODUTOS " + std::to_string(recusado) + " de " + std::to_string(n));
    }
}

// A second unique key at the branches: product 9999, new, takes the old
// description of product 1001, which changes in the same remessa. One
// product after the other this goes through, and so it does here.
TEST_F(ProductPhase, TheHeadOfficesOrderHoldsInsideARemessa)
{
    struct ChaveNaDescricao {
        ChaveNaDescricao()
        {
            for (const std::string& g : filiais)
                exec(g, "alter table cadprod add unique key uk_teste_descricao (descricao)");
        }
        ~ChaveNaDescricao()
        {
            for (const std::string& g : filiais)
                exec(g, "alter table cadprod drop key uk_teste_descricao");
        }
    } chave;
    exec("central", "insert into cadprod (codprod, descricao) values (1000, 'Condicionador'), (1001, 'Shampoo 2'), "
                    "(1002, 'Creme'), (9998, 'Escova'), (9999, 'Shampoo')");
    for (const std::string& g : filiais)
        exec(g, "insert into cadprod (codprod, descricao) values (1001, 'Shampoo'), (1002, 'Creme velho')");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
    const auto central = rows("central", "select codprod, descricao from cadprod order by codprod");
    for (const std::string& g : filiais)
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod order by codprod"), central) << g;
}

// Sets the hook between a remessa's writes and its commit for one test.
struct GanchoDeConfirmacao {
    explicit GanchoDeConfirmacao(std::function<void(std::span<db::Connection* const>)> f)
    {
        replication::ganchoAntesDaConfirmacao = std::move(f);
    }
    ~GanchoDeConfirmacao() { replication::ganchoAntesDaConfirmacao = nullptr; }
};

// Kills a connection's session from the server's side and waits until the
// server has let it go.
void matarSessao(const std::string& grupo, db::Connection& conexao)
{
    const std::string id = std::to_string(conexao.threadId());
    exec(grupo, "kill connection " + id);
    for (int i = 0; i < 200 && scalar(grupo, "select count(*) from information_schema.processlist where id = " + id)
                                   != "0";
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// São Pedro's link is cut between the second remessa's writes and its
// commit: the others commit, São Pedro's answer is lost. It is opened again
// and gets the same remessa once more: the run completes, every branch
// whole. When it cannot be reached again, the run stops, and the report says
// what each branch holds: the others the whole run, São Pedro the first
// remessa for certain and the second perhaps.
TEST_F(ProductPhase, ABranchWhoseCommitIsLostGetsTheRemessaAgain)
{
    const int n = int(replication::linhasPorRemessa) + 100;
    const std::string ultima = std::to_string(int(replication::linhasPorRemessa));
    for (const bool alcancavel : {true, false}) {
        SCOPED_TRACE(alcancavel ? "alcançável" : "inalcançável");
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao) select seq, concat('Produto ', seq) from seq_1_to_"
                            + std::to_string(n));
        exec("central", "insert into codbarras (codprod, codbarras) select seq, concat('B', seq) from seq_1_to_"
                            + std::to_string(n));
        rede::Rede c(settingsFile());
        SettingsVariant semSaoPedro("[saopedro]\nport=1\n", "sem-sao-pedro");
        int confirmacoes = 0;
        GanchoDeConfirmacao gancho([&](std::span<db::Connection* const>) {
            if (++confirmacoes != 2)
                return;
            matarSessao("saopedro", c.ponto("saopedro").conexao);
            if (!alcancavel)
                c.ponto("saopedro").conexao.setSettings({semSaoPedro.path(), "saopedro"});
        });
        TelaDeTeste tela;
        replication::Pedido pedido = tela.pedido();
        pedido.precos = false;
        pedido.confirmado = true;
        replication::Relatorio relatorio;
        std::optional<db::DbError> erro;
        try {
            maintenance::executar(replication::Comando::Atualizar, c, tela, pedido, relatorio);
        } catch (const db::DbError& e) {
            erro = e;
        }
        EXPECT_EQ(confirmacoes, 2);
        nenhumaEmTransacao(c);
        if (alcancavel) {
            EXPECT_FALSE(erro) << erro->what();
            EXPECT_EQ(relatorio.resultado, "concluido");
            for (const std::string& g : filiais) {
                EXPECT_EQ(count(g, "cadprod"), n) << g;
                EXPECT_EQ(count(g, "codbarras"), n) << g;
            }
            continue;
        }
        ASSERT_TRUE(erro);
        EXPECT_EQ(erro->servidor(), "São Pedro");
        EXPECT_TRUE(db::isConnectionFailure(*erro)) << erro->code() << " " << erro->what();
        EXPECT_EQ(count("saopedro", "cadprod"), int(replication::linhasPorRemessa));
        for (const auto& f : relatorio.filiais) {
            SCOPED_TRACE(f.chave);
            ASSERT_EQ(f.recebidas.size(), 1u);
            EXPECT_EQ(f.recebidas[0].tabela, "cadprod");
            EXPECT_EQ(f.recebidas[0].primeira, "1");
            if (f.chave == "saopedro") {
                EXPECT_EQ(f.resultado, "desconhecido");
                EXPECT_EQ(f.recebidas[0].ultima, ultima);
                EXPECT_EQ(f.recebidas[0].talvezAte, std::to_string(n));
            } else {
                EXPECT_EQ(f.resultado, "parcial");
                EXPECT_EQ(f.recebidas[0].ultima, std::to_string(n));
                EXPECT_EQ(f.recebidas[0].talvezAte, "");
                EXPECT_EQ(count(f.chave, "cadprod"), n);
            }
        }
        EXPECT_NE(relatorio.json().find("\"talvez_ate\": \"" + std::to_string(n) + "\""), std::string::npos)
            << relatorio.json();
        EXPECT_NE(relatorio.tabela().find("tem de cadprod: códigos 1 a " + ultima + " (talvez até " + std::to_string(n)),
                  std::string::npos)
            << relatorio.tabela();
    }
}

// A key written as the head office's column gives it ("1002.00" from a
// DECIMAL column, "+0001003" or "1002.00" from a text one) is the same key
// everywhere: every barcode arrives, and a second run finds every product.
TEST_F(ProductPhase, AKeyInAnyWrittenFormIsOneKeyEverywhere)
{
    SchemaRestaurado restaurar;
    const std::vector<std::pair<std::string, std::vector<std::string>>> casos{
        {"decimal(12,2) not null", {"1001", "1002", "1003"}},
        {"varchar(20) not null", {"1001", "1002.00", "+0001003"}}};
    for (const auto& [tipo, chaves] : casos) {
        SCOPED_TRACE(tipo);
        emptyAll();
        exec("central", "alter table cadprod modify codprod " + tipo);
        for (const std::string& chave : chaves)
            exec("central", "insert into cadprod (codprod, descricao) values ('" + chave + "', 'Produto')");
        for (int p = 1001; p <= 1003; ++p)
            exec("central", "insert into codbarras (codprod, codbarras) select " + std::to_string(p)
                                + ", concat('B', " + std::to_string(p) + ", '-', seq) from seq_1_to_13");
        rede::Rede c(settingsFile());
        for (int vez = 1; vez <= 2; ++vez) {
            TelaDeTeste tela;
            tela.marcado[Controle::cbPreco] = false;
            ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido) << vez;
            for (const std::string& g : filiais) {
                EXPECT_EQ(rows(g, "select codprod from cadprod order by codprod"),
                          (std::vector<Linha>{{"1001"}, {"1002"}, {"1003"}}))
                    << g;
                EXPECT_EQ(rows(g, "select codprod, count(*) from codbarras group by codprod order by codprod"),
                          (std::vector<Linha>{{"1001", "13"}, {"1002", "13"}, {"1003", "13"}}))
                    << g;
            }
        }
    }
}

// A head-office key that the branches' key column cannot hold exactly is
// refused before its product is written anywhere, naming it; the products
// before it are written everywhere. Never clipped.
TEST_F(ProductPhase, AKeyTheBranchesCannotHoldIsRefusedNamingItsProduct)
{
    SchemaRestaurado restaurar;
    exec("central", "alter table cadprod modify codprod varchar(30) not null");
    const std::vector<std::pair<std::string, std::string>> casos{
        {"12345678901234567890",
         "O código do produto \"12345678901234567890\" não cabe na coluna cadprod.codprod (int(11)) de Crato."},
        {"12147483648", "O código do produto \"12147483648\" não cabe na coluna cadprod.codprod (int(11)) de Crato."},
        {"12.5", "O código do produto \"12.5\" não é um número inteiro."}};
    for (const auto& [chave, mensagem] : casos) {
        SCOPED_TRACE(chave);
        emptyAll();
        // Read in key order: 10, 11, the bad one, 13.
        exec("central", "insert into cadprod (codprod, descricao) values ('10', 'A'), ('11', 'B'), ('" + chave
                            + "', 'C'), ('13', 'D')");
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        tela.marcado[Controle::cbPreco] = false;
        const auto erro = erroDaCorrida<db::KeyError>(c, tela);
        EXPECT_EQ(erro ? std::string(erro->what()) : "", mensagem);
        EXPECT_EQ(tela.status.back(), "PRODUTOS 3 de 4");
        for (const std::string& g : filiais)
            EXPECT_EQ(rows(g, "select codprod from cadprod order by codprod"), (std::vector<Linha>{{"10"}, {"11"}}))
                << g;
    }
}

}  // namespace

namespace {

// A branch whose own rule refuses a remessa only because of how it is
// grouped (product 2 needs product 1's barcodes, which the remessa writes
// after every product row): one product at a time, as the head office's
// order goes, it passes, and the run goes on.
TEST_F(ProductPhase, ARemessaRefusedOnlyForItsGroupingGoesThroughProductByProduct)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (3, 'C3')");
    exec("crato", "create trigger t_depois_de_1 before insert on cadprod for each row begin "
                  "if new.codprod = 2 and (select count(*) from codbarras where codprod = 1) = 0 then "
                  "signal sqlstate '45000' set message_text = 'sem os códigos do produto 1'; end if; end");
    struct SemGatilho {
        ~SemGatilho() { exec("crato", "drop trigger if exists t_depois_de_1"); }
    } semGatilho;

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
    nenhumaEmTransacao(c);
    for (const std::string& g : filiais)
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras order by codprod"),
                  (std::vector<Linha>{{"1", "A1"}, {"2", "B2"}, {"3", "C3"}}))
            << g;
}

}  // namespace
