// The product phase: every head-office product, its row and its barcodes, on
// every checked branch, one transaction per product and branch.

#include "db/endpoints.h"
#include "db/error.h"
#include "replication/atualizacao.h"
#include "replication/porchave.h"
#include "replication/produtos.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The phase alone, entered as the update run enters it.
void rodarFase(db::Componentes& c, TelaDeTeste& tela)
{
    replication::Corrida run(c, tela, tela.pedido());
    c.qryProduto.close();
    c.qryProduto.open();
    run.QtRegistros = c.qryProduto.recordCount();
    tela.setStatus("PRODUTOS");
    tela.gauge().setMaxValue(run.QtRegistros);
    tela.gauge().setMinValue(0);
    replication::replicarProdutos(run);
}

const std::vector<Controle> ordemDeBloqueio{Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato,
                                            Controle::cbSaoPedro,   Controle::cbPreco,    Controle::cbProdutos,
                                            Controle::cbCD};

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

    db::Componentes c(settingsFile());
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

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({Controle::cbCrato, Controle::cbJuazeiro});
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

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({Controle::cbCrato, Controle::cbCD});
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

        db::Componentes c(settingsFile());
        TelaDeTeste tela;
        tela.marcarSo({});
        rodarFase(c, tela);

        std::vector<std::string> status{"PRODUTOS"};
        std::vector<int> progressos;
        for (int i = 1; i <= produtos; ++i) {
            status.push_back("PRODUTOS " + std::to_string(i) + " de " + std::to_string(produtos));
            progressos.push_back(std::min(i + 1, produtos));  // the row now current, after the step
        }
        EXPECT_EQ(tela.status, status) << produtos;
        EXPECT_EQ(tela.progressos, progressos) << produtos;  // one pump per product, after the gauge
        EXPECT_EQ(tela.gauge().progress(), produtos);
        EXPECT_TRUE(c.qryProduto.eof());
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

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({Controle::cbCrato});
    GeneralLog log("crato");
    rodarFase(c, tela);
    std::vector<std::string> enviados;
    for (const std::string& q : log.queries(c.Crato.threadId()))
        if (q != "select @@max_allowed_packet")  // asked once per session
            enviados.push_back(q);

    // One transaction for both products: which of them the branch has, read
    // in one query; the new one inserted; the one it has updated by the
    // statement as composed; the barcodes of both replaced.
    const std::vector<std::string> esperados{
        "START TRANSACTION",
        "select distinct remessa.chave_da_remessa from (select 7 as chave_da_remessa union all select 8) as remessa"
        " join cadprod on cadprod.codprod = remessa.chave_da_remessa",
        "insert",
        "update",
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
    const std::string& insert = enviados[2];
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

// Every store table of a branch, as rows.
std::vector<std::vector<Linha>> estadoDaFilial(const std::string& g)
{
    return {rows(g, "select * from cadprod order by codprod"), rows(g, "select * from codbarras order by id")};
}

// Every branch's state, by settings group.
std::map<std::string, std::vector<std::vector<Linha>>> estadoDasFiliais()
{
    std::map<std::string, std::vector<std::vector<Linha>>> estado;
    for (const std::string& g : filiais)
        estado[g] = estadoDaFilial(g);
    return estado;
}

// The error that must end the run; the test fails when the run goes on.
template <class Erro = db::DbError>
std::optional<Erro> erroDaCorrida(db::Componentes& c, TelaDeTeste& tela)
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
void nenhumaEmTransacao(db::Componentes& c)
{
    for (db::Connection* x : {&c.Crato, &c.SaoPedro, &c.Juazeiro, &c.CD})
        EXPECT_FALSE(x->inTransaction()) << x->name();
}

// A branch that refuses a product refuses the whole remessa, and no branch
// commits it: every branch is left as it was. The error names the branch
// and the step, and the status line the product that was refused.
TEST_F(ProductPhase, ARefusedProductLeavesItsRemessaAsItWasOnEveryBranch)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (2, 'B2'), (3, 'C3')");
    // Juazeiro, third in the phase's order, refuses the second copy of B2.
    ChaveUnicaDeBarras chave("juazeiro");
    exec("juazeiro", "insert into cadprod (codprod, descricao, estoque_loja) values (2, 'Antigo', 4)");
    exec("juazeiro", "insert into codbarras (codprod, codbarras) values (2, 'OLD2'), (2, 'OLD2b')");
    exec("crato", "insert into cadprod (codprod, descricao) values (1, 'Velho')");
    const auto antes = estadoDasFiliais();

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "Juazeiro");
        EXPECT_EQ(e->etapa(), "produtos");
        EXPECT_EQ(e->code(), 1062u) << e->what();
    }

    EXPECT_EQ(estadoDasFiliais(), antes);
    nenhumaEmTransacao(c);
    // The controls come back as a finished run leaves them; the status keeps the failing product.
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);
    EXPECT_FALSE(tela.habilitado[Controle::cbPreco]);
    EXPECT_EQ(tela.status.back(), "PRODUTOS 2 de 3");
    EXPECT_EQ(tela.gauge().progress(), 2);
}

// Wherever the refusal falls (first, middle or last product; first or last
// branch of the order), no branch keeps any product of the remessa, no
// branch is left in a transaction, and the refused product is named.
TEST_F(ProductPhase, TheRefusedProductIsNamedWhereverItFalls)
{
    db::Componentes c(settingsFile());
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
            tela.marcado[Controle::cbPreco] = false;
            if (const auto e = erroDaCorrida(c, tela)) {
                EXPECT_EQ(e->servidor(), nome);
            }
            for (const std::string& g : filiais) {
                EXPECT_EQ(count(g, "cadprod"), 0) << g;
                EXPECT_EQ(count(g, "codbarras"), 0) << g;
            }
            nenhumaEmTransacao(c);
            EXPECT_EQ(tela.status.back(), "PRODUTOS " + std::to_string(produtoQueFalha) + " de 3");
        }
}

// A remessa refused at its very last row, after earlier remessas went to
// every branch: those stay complete everywhere, the refused one is as it
// was everywhere, and the last row is named.
TEST_F(ProductPhase, ARemessaRefusedAtItsLastRowLeavesTheEarlierOnesCompleteEverywhere)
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

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "CD");
        EXPECT_EQ(e->etapa(), "produtos");
    }
    const std::string primeira = " where codprod <= " + std::to_string(n / 2);
    const std::string segunda = " where codprod > " + std::to_string(n / 2);
    for (const std::string& g : filiais) {
        EXPECT_EQ(scalar(g, "select count(*) from cadprod" + primeira), std::to_string(n / 2)) << g;
        EXPECT_EQ(scalar(g, "select count(*) from codbarras" + primeira), std::to_string(n / 2)) << g;
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod" + segunda),
                  (std::vector<Linha>{{std::to_string(n), "Antigo"}}))
            << g;
        EXPECT_EQ(scalar(g, "select count(*) from codbarras" + segunda), "0") << g;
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

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    const auto erro = erroDaCorrida(c, tela);
    EXPECT_STREQ(erro ? erro->what() : "", "'abc' is not a valid floating point value");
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
    db::Componentes c(settingsFile());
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

    db::Componentes c(settingsFile());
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

TEST_F(ProductPhase, EachBuilderFillsItsOwnBranchQueryFromTheCurrentProduct)
{
    exec("central", "insert into cadprod (codprod, descricao) values (5, 'Escova')");
    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    replication::Corrida run(c, tela, tela.pedido());
    c.qryProduto.open();

    const std::vector<std::pair<void (*)(replication::Corrida&), db::Query*>> construtores{
        {replication::PreencharSQLCrato, &c.qryCrato},
        {replication::PreencharSQLSaoPedro, &c.qrySaoPedro},
        {replication::PreencherSQLJuazeiro, &c.qryJuazeiro},
        {replication::PreencherSQLCD, &c.qryCD}};
    for (const auto& [preencher, query] : construtores) {
        for (db::Query* q : {&c.qryCrato, &c.qrySaoPedro, &c.qryJuazeiro, &c.qryCD})
            q->setLines({"insert into cadprod set "});
        preencher(run);
        for (db::Query* q : {&c.qryCrato, &c.qrySaoPedro, &c.qryJuazeiro, &c.qryCD})
            EXPECT_EQ(q->lines().size(), q == query ? colunasCopiadas().size() + 1 : 1u);
        EXPECT_EQ(query->paramCount(), colunasCopiadas().size());
        for (std::size_t i = 0; i < query->paramCount(); ++i)
            EXPECT_TRUE(query->param(i).bound()) << query->param(i).name();
        EXPECT_EQ(query->paramByName("descricao").value().text, "Escova");
        // The key line that the phase appends keeps what the builder bound.
        query->add(",codprod=5");
        EXPECT_EQ(query->paramByName("DESCRICAO").value().text, "Escova");
    }
}

}  // namespace

namespace {

// Crato's link dies while its remessa is being written there, and São
// Pedro, Juazeiro and CD have theirs in flight (their answers not taken
// yet). No branch keeps any of it, the error is the lost link, named by its
// server, and the next run opens Crato afresh and completes.
TEST_F(ProductPhase, ALinkLostWhileThreeOtherBranchesHaveWorkInFlightLeavesEveryBranchAsItWas)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (3, 'C3')");
    for (const std::string& g : filiais) {
        exec(g, "insert into cadprod (codprod, descricao) values (2, 'Antigo')");
        exec(g, "insert into codbarras (codprod, codbarras) values (2, 'OLD2')");
    }
    const auto antes = estadoDasFiliais();
    exec("crato", "create trigger t_lento before insert on cadprod for each row begin "
                  "if new.codprod = 1 then do sleep(20); end if; end");
    struct SemGatilho {
        ~SemGatilho() { exec("crato", "drop trigger if exists t_lento"); }
    } semGatilho;

    // Kills the run's session on Crato as soon as it sleeps in the trigger.
    std::atomic<bool> morto{false};
    std::thread assassino([&] {
        db::Connection vigia("vigia", {settingsFile(), "crato"});
        for (int i = 0; i < 400 && !morto; ++i) {
            db::Query q(&vigia, {"select id from information_schema.processlist where state = 'User sleep'"});
            q.open();
            if (!q.eof()) {
                vigia.execute("kill connection " + q.field(0).asString());
                morto = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_TRUE(db::isConnectionFailure(*e)) << e->code() << " " << e->what();
        EXPECT_EQ(e->servidor(), "Crato");
        EXPECT_EQ(e->etapa(), "produtos");
    }
    assassino.join();
    ASSERT_TRUE(morto);

    EXPECT_EQ(estadoDasFiliais(), antes);
    nenhumaEmTransacao(c);
    EXPECT_FALSE(c.Crato.connected());
    EXPECT_EQ(tela.status.back(), "PRODUTOS 1 de 3");

    exec("crato", "drop trigger t_lento");
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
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
    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({Controle::cbJuazeiro});
    rodarFase(c, tela);
    EXPECT_EQ(rows("juazeiro", "select codprod, descricao from cadprod order by codprod"),
              (std::vector<Linha>{{"7", "Segundo"}, {"8", "Oito"}}));
    EXPECT_EQ(codigosDeBarras("juazeiro", 7), std::vector<Linha>{{"S7"}});
    EXPECT_EQ(tela.status.back(), "PRODUTOS 3 de 3");
}

}  // namespace

namespace {

// A branch refuses the update of one product among others it has: the
// statement it refused names the product, without sending anything again.
TEST_F(ProductPhase, ARefusedUpdateNamesItsOwnProduct)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Um'), (2, 'Dois'), (3, 'Três'), (4, 'Quatro')");
    exec("saopedro", "insert into cadprod (codprod, descricao) values (2, 'Antigo 2'), (3, 'Antigo 3')");
    exec("saopedro", "create trigger t_recusa before update on cadprod for each row begin "
                     "if new.codprod = 3 then signal sqlstate '45000' set message_text = 'recusado'; end if; end");
    struct SemGatilho {
        ~SemGatilho() { exec("saopedro", "drop trigger if exists t_recusa"); }
    } semGatilho;
    const auto antes = estadoDasFiliais();

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    if (const auto e = erroDaCorrida(c, tela)) {
        EXPECT_EQ(e->servidor(), "São Pedro");
        EXPECT_STREQ(e->what(), "recusado");
    }
    EXPECT_EQ(tela.status.back(), "PRODUTOS 3 de 4");
    EXPECT_EQ(tela.gauge().progress(), 3);
    EXPECT_EQ(estadoDasFiliais(), antes);
}

}  // namespace
