// The product phase: every head-office product, its row and its barcodes, on
// every checked branch, one transaction per product and branch.

#include "db/endpoints.h"
#include "db/error.h"
#include "replication/atualizacao.h"
#include "replication/produtos.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST_F(ProductPhase, EachBranchStepSendsItsStatementsInOrderInOneTransaction)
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
    const auto enviados = log.queries(c.Crato.threadId());

    // The branch step's statements, in order. Each product's writes sit in
    // one transaction; the existence check of the next product travels with
    // them (it writes nothing), and the commit with the next exchange.
    const std::vector<std::string> esperados{"select codprod from cadprod where codprod =7",
                                             "START TRANSACTION",
                                             "update",
                                             "delete from codbarras\r\nwhere codprod =7",
                                             "insert into codbarras  \r\n        (codprod, codbarras)\r\n"
                                             " VALUES ('7', '789')",
                                             "select codprod from cadprod where codprod =8",
                                             "COMMIT",
                                             "START TRANSACTION",
                                             "insert",
                                             "delete from codbarras\r\nwhere codprod =8",
                                             "COMMIT"};
    ASSERT_EQ(enviados.size(), esperados.size());
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (esperados[i] != "update" && esperados[i] != "insert") {
            EXPECT_EQ(enviados[i], esperados[i]) << i;
        }

    // The upserts, line by line: the head, the copied columns with their
    // values in place, the key.
    struct Upsert {
        std::size_t indice;
        std::string cabeca, chave;
        std::vector<std::pair<std::string, std::string>> valores;  // column -> value as sent
    };
    const std::vector<Upsert> upserts{
        {2, "update cadprod set ", "where codprod=7",
         {{"pcompra", "12.5"}, {"MarkUp", "1.75"}, {"perccredicms", "0"}, {"descricao", "'Batom d\\'Ouro'"},
          {"und", "'UN'"}, {"codsecao", "''"}, {"dtcadastro", "'2024-03-05 10:20:30'"}, {"UsaGrade", "'S'"}}},
        {8, "insert into cadprod set ", ",codprod=8",
         {{"pcompra", "0"}, {"descricao", "'Pente'"}, {"dtcadastro", "'1899-12-30 00:00:00'"}, {"UsaGrade", "'N'"}}}};
    const auto& colunas = colunasCopiadas();
    for (const Upsert& u : upserts) {
        std::vector<std::string> linhas;
        const std::string& texto = enviados[u.indice];
        for (std::size_t de = 0;;) {
            std::size_t ate = texto.find("\r\n", de);
            linhas.push_back(texto.substr(de, ate - de));
            if (ate == std::string::npos)
                break;
            de = ate + 2;
        }
        ASSERT_EQ(linhas.size(), colunas.size() + 2) << u.cabeca;
        EXPECT_EQ(linhas.front(), u.cabeca);
        EXPECT_EQ(linhas.back(), u.chave);
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            const std::string& linha = linhas[i + 1];
            const std::string inicio = (i ? "," : "") + colunas[i].nome + "=";
            ASSERT_EQ(linha.substr(0, inicio.size()), inicio) << u.cabeca << " " << i;
            const std::string valor = linha.substr(inicio.size());
            const bool entreAspas = valor.size() >= 2 && valor.front() == '\'' && valor.back() == '\'';
            EXPECT_EQ(entreAspas, colunas[i].envio != Envio::Numero) << linha;
            for (const auto& [coluna, esperado] : u.valores)
                if (coluna == colunas[i].nome) {
                    EXPECT_EQ(valor, esperado) << linha;
                }
        }
    }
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

TEST_F(ProductPhase, AFailureLeavesEarlierProductsCompleteAndTheFailingOneAsItWasAtThatBranch)
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte'), (3, 'Pente')");
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (2, 'B2'), (2, 'B2'), (3, 'C3')");
    // Juazeiro, third in the phase's order, refuses the second copy of B2.
    ChaveUnicaDeBarras chave("juazeiro");
    exec("juazeiro", "insert into cadprod (codprod, descricao, estoque_loja) values (2, 'Antigo', 4)");
    exec("juazeiro", "insert into codbarras (codprod, codbarras) values (2, 'OLD2'), (2, 'OLD2b')");
    const auto linhaAntes = rows("juazeiro", "select * from cadprod where codprod=2");
    const auto barrasAntes = rows("juazeiro", "select * from codbarras order by id");

    db::Componentes c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    EXPECT_THROW(replication::btnAtualizarClick(c, tela), db::DbError);

    const std::vector<Linha> produtosUmEDois{{"1", "Batom"}, {"2", "Esmalte"}};
    for (const std::string g : {"crato", "saopedro"}) {
        EXPECT_EQ(rows(g, "select codprod, descricao from cadprod order by codprod"), produtosUmEDois) << g;
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras order by id"),
                  (std::vector<Linha>{{"1", "A1"}, {"2", "B2"}, {"2", "B2"}}))
            << g;
    }
    EXPECT_EQ(rows("juazeiro", "select * from cadprod where codprod=2"), linhaAntes);
    EXPECT_EQ(count("juazeiro", "cadprod"), 2);  // 1 arrived complete, 3 never
    EXPECT_EQ(codigosDeBarras("juazeiro", 1), std::vector<Linha>{{"A1"}});
    EXPECT_EQ(rows("juazeiro", "select * from codbarras where codprod<>1 order by id"), barrasAntes);
    EXPECT_FALSE(c.Juazeiro.inTransaction());
    EXPECT_EQ(rows("cd", "select codprod from cadprod"), std::vector<Linha>{{"1"}});  // never reached for 2

    // The controls come back as a finished run leaves them; the status keeps the failing product.
    EXPECT_TRUE(tela.habilitado[Controle::btnAtualizar]);
    EXPECT_FALSE(tela.habilitado[Controle::cbPreco]);
    EXPECT_EQ(tela.status.back(), "PRODUTOS 2 de 3");
}

// Wherever the failure falls (first, middle or last product; first or last
// branch of the order), the branches before the failing one hold the failing
// product and the others do not, and no branch is left in a transaction.
TEST_F(ProductPhase, TheFailingProductStopsAtTheFailingBranchWhereverItFalls)
{
    const std::vector<std::string> ordem{"crato", "saopedro", "juazeiro", "cd"};
    db::Componentes c(settingsFile());
    for (const std::string& falha : {std::string("crato"), std::string("cd")})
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
            EXPECT_THROW(replication::btnAtualizarClick(c, tela), db::DbError);

            bool antesDaFalha = true;
            for (const std::string& g : ordem) {
                if (g == falha)
                    antesDaFalha = false;
                const int completos = antesDaFalha ? produtoQueFalha : produtoQueFalha - 1;
                EXPECT_EQ(count(g, "cadprod"), completos) << g;
                EXPECT_EQ(count(g, "codbarras"), completos + (antesDaFalha ? 1 : 0)) << g;
            }
            for (db::Connection* x : {&c.Crato, &c.SaoPedro, &c.Juazeiro, &c.CD})
                EXPECT_FALSE(x->inTransaction()) << x->name();
            EXPECT_EQ(tela.status.back(), "PRODUTOS " + std::to_string(produtoQueFalha) + " de 3");
        }
}

// The message of the error that must end the run.
template <class Erro = db::DbError>
std::string falhaDaCorrida(db::Componentes& c, TelaDeTeste& tela)
{
    try {
        replication::btnAtualizarClick(c, tela);
    } catch (const Erro& e) {
        return e.what();
    }
    ADD_FAILURE() << "the run went on";
    return {};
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
    EXPECT_EQ(falhaDaCorrida(c, tela), "'abc' is not a valid floating point value");
    for (const std::string& g : filiais) {
        EXPECT_EQ(rows(g, "select codprod, pcompra from cadprod"), (std::vector<Linha>{{"1", "2.5000"}})) << g;
        EXPECT_EQ(rows(g, "select codprod, codbarras from codbarras"), (std::vector<Linha>{{"1", "A1"}})) << g;
    }
    for (db::Connection* x : {&c.Crato, &c.SaoPedro, &c.Juazeiro, &c.CD})
        EXPECT_FALSE(x->inTransaction()) << x->name();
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
    EXPECT_EQ(falhaDaCorrida<db::KeyError>(c, tela), "O código do produto \"1 or 1=1\" não é um número inteiro.");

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
