// The maintenance commands: the supplier and brand refreshes over the main
// set, and the price item refresh in batches over the second set.

#include "rede/rede.h"
#include "db/error.h"
#include "maintenance/manutencao.h"
#include "support/sandbox.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace teste;
using replication::Desfecho;

namespace {

// --- Fixtures --------------------------------------------------------------------

class Manutencao : public ::testing::Test {
protected:
    // Runs before every test here and before each PrecoItens test, which calls it first, so each
    // test seeds only the rows it needs on otherwise empty tables.
    void SetUp() override { emptyAll(); }
};

// Changes one server's schema for a test and puts it back afterwards.
class Alteracao {
public:
    // Applies fazer to server grupo while the object is built. The destructor applies desfazer on
    // the same server when the scope ends, so the schema change lasts exactly one test body, even
    // when an assertion leaves it early.
    Alteracao(std::string grupo, const std::string& fazer, std::string desfazer)
        : grupo_(std::move(grupo)), desfazer_(std::move(desfazer))
    {
        exec(grupo_, fazer);
    }
    ~Alteracao()
    {
        // Exceptions are swallowed because a destructor is noexcept by default, and a throw here
        // would end the whole run through std::terminate.
        try {
            exec(grupo_, desfazer_);
        } catch (...) {
        }
    }

private:
    std::string grupo_, desfazer_;
};

// Puts sep only between names, never before the first one or after the last. For example {"a",
// "b"} gives "a, b", and an empty vector gives "".
std::string juntar(const std::vector<std::string>& nomes, const std::string& sep = ", ")
{
    std::string out;
    for (const std::string& n : nomes)
        out += (out.empty() ? "" : sep) + n;
    return out;
}

// Only the connected() state of each connection counts, so no connection is opened by this check.
// Every pointer must be non-null, and an empty list gives false.
bool algumConectado(const std::vector<db::Connection*>& lista)
{
    for (db::Connection* c : lista)
        if (c->connected())
            return true;
    return false;
}

// These are the three controls that every command here locks before its own button. travaEDestrava
// keeps this order, and tests compare the recorded sequence exactly, so reordering this list
// breaks them.
const std::vector<Controle> bloqueioComum{Controle::cbPreco, Controle::cbProdutos, Controle::btnAtualizar};

// The boxes of the three stores the refreshes serve, disabled in the table's
// order before the other controls, then enabled again in the same order.
std::vector<std::pair<std::string, bool>> lojasTravadasEDestravadas()
{
    std::vector<std::pair<std::string, bool>> out;
    // The outer loop yields six pairs: juazeiro, crato and saopedro with false, then the same
    // three with true.
    for (bool enabled : {false, true})
        for (const char* id : {"juazeiro", "crato", "saopedro"})
            out.emplace_back(id, enabled);
    return out;
}

// The four controls disabled in order, then enabled again in the same order.
std::vector<std::pair<Controle, bool>> travaEDestrava(Controle botao)
{
    std::vector<std::pair<Controle, bool>> out;
    // Gives eight pairs: cbPreco, cbProdutos, btnAtualizar and botao disabled, then the same four
    // enabled.
    for (bool enabled : {false, true}) {
        for (Controle c : bloqueioComum)
            out.emplace_back(c, enabled);
        out.emplace_back(botao, enabled);
    }
    return out;
}

// --- The supplier and brand refreshes ------------------------------------------

// The 53 supplier columns; dates and integers named apart.
const std::vector<std::string> colunasFornecedor{
    "codfornec",     "fornecedor",      "fantasia",       "endereco",        "bairro",        "uf",
    "cidade",        "cep",             "cgc",            "ie",              "cpf",           "tel1",
    "tel2",          "tel3",            "contato",        "telcontato",      "PrazoEntrega",  "dtulcompra",
    "dtultrecebimento", "ativo",        "fornecgarantia", "codcli",          "codpais",       "codmunicipio",
    "insc_municipal", "ie_st",          "nit",            "caixapostal",     "complemento",   "cep_caixapostal",
    "cei",           "numero",          "TipoLogradouro", "TipoBairro",      "CodContaPrestador",
    "CodContaTomador", "mercadoria",    "CodPartFortes",  "pais",            "email",         "Classificacao",
    "TipoMaterial",  "TipoFornec",      "banco",          "agencia",         "contacorrente", "tipoconta1",
    "tipoconta2",    "banco1",          "agencia1",       "contacorrente1",  "titularconta1", "titularconta2"};
// When a head-office value is NULL, a branch receives "1899-12-30" for these columns, "0" for
// inteirosFornecedor and empty text for every other column. The seeder also picks its value form
// from these two sets.
const std::set<std::string> datasFornecedor{"dtulcompra", "dtultrecebimento"};
const std::set<std::string> inteirosFornecedor{"codcli", "codpais"};

std::vector<std::string> linhasFornecedor()
{
    // The first element is the statement's header line. The size()==1 check picks out the first
    // column, which is written "  codfornec=:codfornec"; each later column is written ",
    // fornecedor = :fornecedor". Only the header and the first column up to ':' are compared
    // against what is sent.
    std::vector<std::string> out{"insert into cadfornec SET"};
    for (const std::string& n : colunasFornecedor)
        out.push_back(out.size() == 1 ? "  " + n + "=:" + n : ", " + n + " = :" + n);
    return out;
}

const std::vector<std::string> colunasMarca{"codmarca", "marca", "AlteraPrecoAutoRegiao"};

// Suppliers with a value of its own in every column, and columns of the head
// office's own that no branch receives.
void semearFornecedores(const std::string& grupo, const std::vector<int>& codigos)
{
    // Widths of columns too narrow for the usual six-letter prefix. Width 1 gets the column's
    // first letter. Other narrow columns get width-1 letters plus the code, so "uf" with code 1
    // gives "u1" and "banco" gives "banc1".
    const std::map<std::string, std::size_t> estreitas{{"uf", 2}, {"ativo", 1}, {"fornecgarantia", 1},
                                                        {"banco", 5}, {"banco1", 5}};
    for (int i : codigos) {
        // The codes passed in must be single digits: the dates below append n to a fixed stem, so
        // code 3 gives "2024-03-13" and "2023-12-03".
        const std::string n = std::to_string(i);
        std::vector<std::string> valores;
        for (const std::string& col : colunasFornecedor) {
            // The name carries an apostrophe, escaped in SQL by doubling it, and an accented
            // letter, so the refresh must pass both through intact.
            if (col == "fornecedor")
                valores.push_back("'Fornecedor " + n + " d''Ávila'");
            else if (col == "dtulcompra")
                valores.push_back("'2024-03-1" + n + "'");
            else if (col == "dtultrecebimento")
                valores.push_back("'2023-12-0" + n + "'");
            else if (inteirosFornecedor.count(col))
                valores.push_back(std::to_string(i * 10 + int(col.size())));
            else if (estreitas.count(col) && estreitas.at(col) == 1)
                valores.push_back("'" + col.substr(0, 1) + "'");
            else
                valores.push_back("'" + col.substr(0, estreitas.count(col) ? estreitas.at(col) - 1 : 6) + n + "'");
        }
        // limite_credito, situacao and dtalteracao are outside colunasFornecedor. The nulls test
        // expects the branch's defaults there, which shows these columns are never copied.
        exec(grupo, "insert into cadfornec (" + juntar(colunasFornecedor) + ", limite_credito, situacao, dtalteracao)"
                        " values (" + juntar(valores) + ", 99.5, 'I', '2024-01-01 10:00:00')");
    }
}

void semearMarcas(const std::string& grupo, const std::vector<int>& codigos)
{
    for (int i : codigos) {
        std::string n = std::to_string(i);
        // Codes are 'M' plus the number. ativa is 'N' here, but a branch ends with its own
        // default, because the column is not in colunasMarca.
        exec(grupo, "insert into cadmarca (codmarca, marca, AlteraPrecoAutoRegiao, ativa, dtalteracao) values ('M"
                        + n + "', 'Marca " + n + "', 'S', 'N', '2024-01-01 10:00:00')");
    }
}

// Describes one refresh so that every test below runs the same for suppliers and brands. It holds
// the command to call, the table and its key, the columns compared, the expected statement lines,
// the seeder, the question, status and completion texts, and the command's own button.
struct Recarga {
    std::string nome;
    Desfecho (*comando)(rede::Rede&, TelaDeTeste&);
    std::string tabela, chave;
    std::vector<std::string> colunas;
    std::vector<std::string> linhas;
    void (*semear)(const std::string& grupo, const std::vector<int>& codigos);
    std::string pergunta, atualizando, concluida;
    Controle botao;

    // Ordering by the key makes two row lists equal whenever their contents match, whatever order
    // the rows were inserted in.
    std::string selecao() const { return "select " + juntar(colunas) + " from " + tabela + " order by " + chave; }
    std::vector<Linha> linhasEm(const std::string& grupo) const { return rows(grupo, selecao()); }
};

const std::vector<Recarga> recargas{
    {"fornecedores", maintenance::btnFornecedoreClick, "cadfornec", "codfornec", colunasFornecedor,
     linhasFornecedor(), semearFornecedores, "Deseja atualizar os fornecedore agora?",
     "ATUALIZANDO FORNECEDORE EM ", "ATUALIZAÇÃO DE FORNECEDORES CONCLUÍDA COM SUCESSO", Controle::btnFornecedore},
    {"marcas", maintenance::btnMarcaClick, "cadmarca", "codmarca", colunasMarca,
     {"insert into cadmarca SET", " codmarca=:codmarca", ",marca = :marca",
      " , AlteraPrecoAutoRegiao = :AlteraPrecoAutoRegiao"},
     semearMarcas, "Deseja atualizar as marcas agora?", "ATUALIZANDO MARCAS EM ",
     "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO", Controle::btnMarca},
};

// The branches the refreshes write, in the order their status lines appear. "cd" is in
// teste::filiais but never served.
const std::vector<std::string> servidas{"juazeiro", "crato", "saopedro"};

TEST_F(Manutencao, NoAtTheQuestionChangesNothing)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        // The answer No is queued for the confirmation box. The gauge is set beforehand, so the
        // later checks show that a cancelled command leaves it at progress 40 and maximum 100.
        tela.respostas = {Resposta::Nao};
        tela.gauge().setProgress(40);
        EXPECT_EQ(r.comando(c, tela), Desfecho::Cancelado);

        ASSERT_EQ(tela.caixas.size(), 1u);
        EXPECT_EQ(tela.caixas[0].texto, r.pergunta);
        EXPECT_EQ(tela.caixas[0].titulo, "Atenção");
        EXPECT_EQ(tela.caixas[0].botoes, Botoes::SimNao);
        EXPECT_EQ(tela.caixas[0].icone, Icone::Pergunta);
        EXPECT_TRUE(tela.habilitacoes.empty());
        EXPECT_TRUE(tela.status.empty());
        EXPECT_EQ(tela.bombeamentos, 0);
        EXPECT_EQ(tela.gauge().maxValue(), 100);
        EXPECT_EQ(tela.gauge().progress(), 40);
        // No server connection was even opened before the question was answered.
        EXPECT_FALSE(algumConectado(conexoes(c, servidores)));
    }
}

TEST_F(Manutencao, WithNoBranchCheckedTheHeadOfficeIsReadAndNoBranchIsTouched)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        r.semear("central", {1, 2, 3});
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        // With every store unchecked, the maximum of 3 shows that the head office was still
        // counted. The single pump and the full lock and unlock still happen.
        tela.marcarSo({});
        EXPECT_EQ(r.comando(c, tela), Desfecho::Concluido);

        EXPECT_EQ(tela.gauge().maxValue(), 3);
        EXPECT_EQ(tela.status, std::vector<std::string>{r.concluida});
        EXPECT_EQ(tela.bombeamentos, 1);
        EXPECT_EQ(tela.habilitacoes, travaEDestrava(r.botao));
        EXPECT_EQ(tela.habilitacoesDeLojas, lojasTravadasEDestravadas());
        EXPECT_FALSE(algumConectado(conexoes(c, filiais)));
    }
}

TEST_F(Manutencao, EveryCheckedBranchIsReloadedInOrderWithItsStatusAndTheGauge)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        r.semear("central", {1, 2, 3});
        // Stale codes 7 and 8 on every branch mean an exact match with the head office afterwards
        // also proves the old rows were removed.
        for (const std::string& g : teste::filiais)
            r.semear(g, {7, 8});
        const std::vector<Linha> central = r.linhasEm("central");
        ASSERT_EQ(central.size(), 3u);

        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        // Records statements on crato, which are then read for the refresh connection's thread id
        // only.
        GeneralLog log("crato");
        EXPECT_EQ(r.comando(c, tela), Desfecho::Concluido);

        for (const std::string& g : servidas)
            EXPECT_EQ(r.linhasEm(g), central) << g;
        EXPECT_EQ(count("cd", r.tabela), 2);  // never served
        // cd's connection stays closed, not just unwritten.
        EXPECT_FALSE(c.ponto("cd").conexao.connected());

        EXPECT_EQ(tela.status, (std::vector<std::string>{r.atualizando + "JUAZEIRO", r.atualizando + "CRATO",
                                                         r.atualizando + "SAO PEDRO", r.concluida}));
        // One pump per branch, before its rows, and one at the end; the
        // gauge is not reset between branches.
        EXPECT_EQ(tela.progressos, (std::vector<int>{0, 3, 3, 3}));
        EXPECT_EQ(tela.gauge().maxValue(), 3);
        EXPECT_EQ(tela.habilitacoes, travaEDestrava(r.botao));
        EXPECT_EQ(tela.habilitacoesDeLojas, lojasTravadasEDestravadas());

        // The branch's reload is one transaction: emptied, one insert per row.
        auto enviados = log.queries(c.ponto("crato").conexao.threadId());
        // Seven statements: the transaction start, the delete, one insert for each of the three
        // head-office rows, the checksum and the commit.
        ASSERT_EQ(enviados.size(), 7u);
        EXPECT_EQ(enviados[0], "START TRANSACTION");
        EXPECT_EQ(enviados[1], "delete from " + r.tabela);
        // For brands this is "insert into cadmarca SET\r\n codmarca=", and for suppliers "insert
        // into cadfornec SET\r\n  codfornec=". rfind(inicio, 0) == 0 is a starts-with test, so the
        // bound values may differ from row to row.
        const std::string inicio = r.linhas[0] + "\r\n" + r.linhas[1].substr(0, r.linhas[1].find(':'));
        for (int i = 2; i < 5; ++i)
            EXPECT_EQ(enviados[i].rfind(inicio, 0), 0u) << enviados[i];
        EXPECT_EQ(enviados[5], "CHECKSUM TABLE `" + r.tabela + "`");  // what the commit will leave
        EXPECT_EQ(enviados[6], "COMMIT");
        // The loop runs both refreshes inside one test, so the tables are emptied between them;
        // SetUp runs only once.
        emptyAll();
    }
}

TEST_F(Manutencao, OnlyCheckedBranchesAreServedAndTheDistributionCentreNever)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        r.semear("central", {1});
        for (const std::string& g : teste::filiais)
            r.semear(g, {7, 8});

        rede::Rede c(settingsFile());
        TelaDeTeste soCD;
        // Checking only cd serves no branch, so only the completion status appears.
        soCD.marcarSo({"cd"});
        EXPECT_EQ(r.comando(c, soCD), Desfecho::Concluido);
        EXPECT_EQ(soCD.status, std::vector<std::string>{r.concluida});
        EXPECT_FALSE(algumConectado(conexoes(c, filiais)));
        for (const std::string& g : teste::filiais)
            EXPECT_EQ(count(g, r.tabela), 2) << g;

        // cbCD is neither read nor locked: a screen without it still works.
        TelaDeTeste semCD;
        semCD.marcarSo({"crato"});
        // Removing "cd" from marcadas mimics a screen that has no such box. The command must not
        // look it up.
        semCD.marcadas.erase("cd");
        EXPECT_EQ(r.comando(c, semCD), Desfecho::Concluido);
        EXPECT_EQ(semCD.status, (std::vector<std::string>{r.atualizando + "CRATO", r.concluida}));
        EXPECT_EQ(r.linhasEm("crato"), r.linhasEm("central"));
        for (const char* g : {"juazeiro", "saopedro", "cd"})
            EXPECT_EQ(count(g, r.tabela), 2) << g;
        EXPECT_EQ(semCD.habilitacoes, travaEDestrava(r.botao));
        EXPECT_EQ(semCD.habilitacoesDeLojas, lojasTravadasEDestravadas());
        emptyAll();
    }
}

TEST_F(Manutencao, AnEmptyHeadOfficeTableEmptiesEveryCheckedBranch)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        for (const std::string& g : teste::filiais)
            r.semear(g, {7, 8});
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        // Setting the gauge beforehand shows the empty read still resets its maximum to 0.
        tela.gauge().setProgress(50);
        EXPECT_EQ(r.comando(c, tela), Desfecho::Concluido);
        for (const std::string& g : servidas)
            EXPECT_EQ(count(g, r.tabela), 0) << g;
        EXPECT_EQ(count("cd", r.tabela), 2);
        EXPECT_EQ(tela.gauge().maxValue(), 0);
        EXPECT_EQ(tela.status.back(), r.concluida);
        emptyAll();
    }
}

TEST_F(Manutencao, ASecondRefreshSendsWhatTheHeadOfficeHoldsNow)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        r.semear("central", {1, 2});
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        tela.marcarSo({"juazeiro"});
        ASSERT_EQ(r.comando(c, tela), Desfecho::Concluido);
        ASSERT_EQ(count("juazeiro", r.tabela), 2);

        // Removes the code-1 row ('codfor1' or 'M1'). Adding codes 5 and 6 leaves codes 2, 5 and
        // 6, so the branch must lose one row and gain two.
        exec("central", "delete from " + r.tabela + " where " + r.chave + " like '%1'");
        r.semear("central", {5, 6});
        ASSERT_EQ(r.comando(c, tela), Desfecho::Concluido);
        EXPECT_EQ(r.linhasEm("juazeiro"), r.linhasEm("central"));
        EXPECT_EQ(count("juazeiro", r.tabela), 3);
        EXPECT_EQ(tela.gauge().maxValue(), 3);
        emptyAll();
    }
}

TEST_F(Manutencao, AFailureHalfWayLeavesThatBranchAsItWasAndTheEarlierOnesDone)
{
    for (const Recarga& r : recargas) {
        SCOPED_TRACE(r.nome);
        // Crato refuses a second row with the same code; the head office has one.
        Alteracao unico("crato", "create unique index uq_teste on " + r.tabela + " (" + r.chave + ")",
                        "drop index uq_teste on " + r.tabela);
        // Seeding code 2 twice gives the head office a duplicate key. Juazeiro, served first,
        // accepts both copies, while crato's unique index refuses the second one.
        r.semear("central", {1, 2});
        r.semear("central", {2});
        for (const std::string& g : teste::filiais)
            r.semear(g, {7, 8});
        const std::vector<Linha> antesCrato = r.linhasEm("crato");
        const std::vector<Linha> antesSaoPedro = r.linhasEm("saopedro");

        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        // The command must throw. The error names the server as the connection shows it ("Crato")
        // and the step as the refresh's name.
        try {
            r.comando(c, tela);
            ADD_FAILURE() << "the refused row must end the command";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.servidor(), "Crato");
            EXPECT_EQ(e.etapa(), r.nome);
        }

        EXPECT_EQ(r.linhasEm("juazeiro"), r.linhasEm("central"));
        EXPECT_EQ(r.linhasEm("crato"), antesCrato);
        EXPECT_EQ(r.linhasEm("saopedro"), antesSaoPedro);
        // Every checked branch is connected and checked before anything is written; São Pedro got nothing else.
        EXPECT_TRUE(c.ponto("saopedro").conexao.connected());
        EXPECT_EQ(tela.status.back(), r.atualizando + "CRATO");
        // Given back as at the end; the status line keeps the branch where it stopped.
        for (Controle ctl : bloqueioComum)
            EXPECT_TRUE(tela.habilitado[ctl]);
        // Controls are enabled again even though the command ended with an exception.
        EXPECT_TRUE(tela.habilitado[r.botao]);

        // The branch's connection is left usable: a later refresh goes through.
        exec("central", "delete from " + r.tabela + " where " + r.chave + " like '%2' limit 1");
        TelaDeTeste outra;
        outra.marcarSo({"crato"});
        EXPECT_EQ(r.comando(c, outra), Desfecho::Concluido);
        EXPECT_EQ(r.linhasEm("crato"), r.linhasEm("central"));
        emptyAll();
    }
}

TEST_F(Manutencao, SupplierNullsArriveAsEmptyTextZeroOrTheZeroDateAndOnlyTheListedColumnsAreWritten)
{
    // Every column NULL, also those with a default of their own at the head office.
    exec("central", "insert into cadfornec (codfornec, ativo, fornecgarantia, codpais, limite_credito, situacao, "
                    "dtalteracao) values (null, null, null, null, 50, 'I', '2024-01-01 10:00:00')");
    // Only saopedro is checked, so the expected row below is the only row there.
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"saopedro"});
    ASSERT_EQ(maintenance::btnFornecedoreClick(c, tela), Desfecho::Concluido);

    // One expected value per supplier column, in colunasFornecedor order, chosen by the same date
    // and integer sets the seeder uses.
    Linha esperada;
    for (const std::string& n : colunasFornecedor)
        esperada.push_back(datasFornecedor.count(n) ? "1899-12-30" : inteirosFornecedor.count(n) ? "0" : "");
    esperada.insert(esperada.end(), {"0.00", "A", "<NULL>"});  // the branch's own defaults
    EXPECT_EQ(rows("saopedro", "select " + juntar(colunasFornecedor)
                                   + ", limite_credito, situacao, dtalteracao from cadfornec"),
              std::vector<Linha>{esperada});
}

TEST_F(Manutencao, BrandNullsArriveAsEmptyTextAndOnlyTheListedColumnsAreWritten)
{
    exec("central", "insert into cadmarca (codmarca, marca, AlteraPrecoAutoRegiao, ativa, dtalteracao) "
                    "values (null, null, null, 'N', '2024-01-01 10:00:00')");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"juazeiro"});
    // ativa is 'N' at the head office and arrives as "S", the branch's own default, because the
    // refresh writes only the three listed columns.
    ASSERT_EQ(maintenance::btnMarcaClick(c, tela), Desfecho::Concluido);
    EXPECT_EQ(rows("juazeiro", "select codmarca, marca, AlteraPrecoAutoRegiao, ativa, dtalteracao from cadmarca"),
              (std::vector<Linha>{{"", "", "", "S", "<NULL>"}}));
}

// --- The price item refresh --------------------------------------------------------

class PrecoItens : public Manutencao {
protected:
    // The base SetUp runs first so the products survive the emptying. Product 3 is marked deleted,
    // so its items must never travel.
    void SetUp() override
    {
        Manutencao::SetUp();
        exec("central", "insert into cadprod (codprod, descricao, excluido) values "
                        "(1, 'Batom', 'N'), (2, 'Esmalte', 'N'), (3, 'Pente', 'S')");
    }

    // Items of the head office's own numbering, so that a written id shows.
    static void semearItens(const std::string& grupo, const std::vector<std::pair<int, int>>& produtoTabela,
                            int primeiroId)
    {
        // Each pair is (product, price table), and ids count up from primeiroId. preco is built as
        // text: product 1 with table 2 gives 1.25, menorpreco 1.25 and percvariacao 1.5.
        // precoanterior is 9, so a copied value would show up in the check for nonzero
        // precoanterior.
        for (const auto& [produto, tabela] : produtoTabela) {
            std::ostringstream sql;
            sql << "insert into tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao, "
                   "precoanterior) values ("
                << primeiroId++ << ", " << produto << ", " << produto << "." << tabela << "5, " << produto
                << ".25, " << tabela << ", 1.5, 'S', 9)";
            exec(grupo, sql.str());
        }
    }

    // id is left out, so a branch's rows compare with the head office's despite their different
    // numbering.
    static std::vector<Linha> itensEm(const std::string& grupo)
    {
        return rows(grupo, "select codprod, preco, menorpreco, codtab, percvariacao, promocao from tabprecositens "
                           "order by codprod, codtab");
    }

    // The head-office items whose product is not deleted, which is exactly what a branch should
    // end with.
    static std::vector<Linha> itensVendidos()
    {
        return rows("central", "select i.codprod, preco, menorpreco, codtab, percvariacao, promocao "
                               "from tabprecositens i join cadprod p on p.codprod = i.codprod "
                               "where p.excluido = 'N' order by i.codprod, codtab");
    }

    // The report boxes in serving order. This order differs from the status order the supplier and
    // brand refreshes use.
    const std::vector<std::string> boxes{"São Pedro atualizado", "Juazeiro atualizado", "Crato atualizado"};
};

std::vector<std::string> textos(const std::vector<Caixa>& caixas)
{
    std::vector<std::string> out;
    for (const Caixa& c : caixas)
        out.push_back(c.texto);
    return out;
}

// Counts the statements that begin with inicio, using rfind at position 0 as a starts-with test.
std::size_t execucoes(const std::vector<std::string>& enviados, const std::string& inicio)
{
    std::size_t n = 0;
    for (const std::string& s : enviados)
        n += s.rfind(inicio, 0) == 0;
    return n;
}

TEST_F(PrecoItens, EachBranchGetsEveryItemInOneBatchThenItsBoxInOrder)
{
    // Five items, one for deleted product 3, so four should travel. The ids start at 500, away
    // from the branches' own ids 1 and 2.
    semearItens("central", {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}}, 500);
    for (const std::string& g : teste::filiais)
        semearItens(g, {{9, 1}, {9, 2}}, 1);

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    // The item refresh runs on each branch's segundoConjunto connection, so the logs are read for
    // that connection's thread id.
    GeneralLog logSaoPedro("saopedro"), logJuazeiro("juazeiro"), logCrato("crato");
    EXPECT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);

    EXPECT_EQ(textos(tela.caixas), boxes);
    for (const Caixa& cx : tela.caixas) {
        EXPECT_EQ(cx.titulo, "Atenção");
        EXPECT_EQ(cx.botoes, Botoes::Ok);
        EXPECT_EQ(cx.icone, Icone::Exclamacao);
    }
    const std::vector<Linha> vendidos = itensVendidos();
    ASSERT_EQ(vendidos.size(), 4u);  // the deleted product's item stays home
    EXPECT_EQ(vendidos[1], (Linha{"1", "1.2500", "1.2500", "2", "1.5000", "S"}));
    for (const auto& [grupo, log, conexao] : {std::tuple{"saopedro", &logSaoPedro, c.ponto("saopedro").segundoConjunto.get()},
                                        std::tuple{"juazeiro", &logJuazeiro, c.ponto("juazeiro").segundoConjunto.get()},
                                        std::tuple{"crato", &logCrato, c.ponto("crato").segundoConjunto.get()}}) {
        SCOPED_TRACE(grupo);
        EXPECT_EQ(itensEm(grupo), vendidos);
        // id is the branch's own numbering, the rest the branch's defaults.
        EXPECT_EQ(scalar(grupo, "select count(*) from tabprecositens where id >= 500 or precoanterior <> 0"), "0");
        auto enviados = log->queries(conexao->threadId());
        ASSERT_GE(enviados.size(), 4u);
        EXPECT_EQ(enviados.front(), "START TRANSACTION");
        EXPECT_EQ(enviados[1], "delete from tabprecositens");
        EXPECT_EQ(enviados.back(), "COMMIT");
        // All four rows go in a single insert per branch.
        EXPECT_EQ(execucoes(enviados, "insert into tabprecositens set \r\n codprod="), 1u);
    }
    EXPECT_EQ(count("cd", "tabprecositens"), 2);
    EXPECT_FALSE(c.ponto("cd").conexao.connected());

    // One pump per row; the gauge shows the record the query has moved on to.
    EXPECT_EQ(tela.gauge().maxValue(), 4);
    // The same four values recur once for each of the three served branches.
    EXPECT_EQ(tela.progressos, (std::vector<int>{2, 3, 4, 4, 2, 3, 4, 4, 2, 3, 4, 4}));
    EXPECT_EQ(tela.habilitacoes, travaEDestrava(Controle::Button1));
    EXPECT_EQ(tela.habilitacoesDeLojas, lojasTravadasEDestravadas());
    // This command reports through boxes, never the status line.
    EXPECT_TRUE(tela.status.empty());
}

TEST_F(PrecoItens, NullsArriveAsZeroOrEmptyText)
{
    exec("central", "insert into tabprecositens (codprod, preco, menorpreco, codtab, percvariacao, promocao) "
                    "values (2, null, null, null, null, null)");
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"crato"});
    ASSERT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);
    // NULL prices and codtab arrive as zero, and NULL promocao as empty text.
    EXPECT_EQ(itensEm("crato"), (std::vector<Linha>{{"2", "0.0000", "0.0000", "0", "0.0000", ""}}));
    EXPECT_EQ(textos(tela.caixas), std::vector<std::string>{"Crato atualizado"});
}

TEST_F(PrecoItens, AnEmptyHeadOfficeEmptiesEveryCheckedBranchWithoutAnInsertAndStillReports)
{
    for (const std::string& g : teste::filiais)
        semearItens(g, {{9, 1}}, 1);
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    // The gauge is set beforehand, so the checks below show that its maximum drops to 0 and that
    // no pump happens without rows.
    tela.gauge().setProgress(30);
    GeneralLog log("juazeiro");
    ASSERT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);
    for (const std::string& g : servidas)
        EXPECT_EQ(count(g, "tabprecositens"), 0) << g;
    EXPECT_EQ(count("cd", "tabprecositens"), 1);
    // The safety rail asked first (default No), and the operator said Yes.
    ASSERT_FALSE(tela.caixas.empty());
    // The first box is the empty-table question with No as the default; the test screen's queued
    // answer, Yes, lets the command go on.
    EXPECT_EQ(tela.caixas[0].botoes, Botoes::SimNaoPadraoNao);
    EXPECT_NE(tela.caixas[0].texto.find("vazia na Central"), std::string::npos);
    // With the question removed, the remaining boxes must be the three normal reports.
    tela.caixas.erase(tela.caixas.begin());
    EXPECT_EQ(textos(tela.caixas), boxes);
    // Exactly these four statements reach juazeiro's item connection, with no insert at all.
    EXPECT_EQ(log.queries((*c.ponto("juazeiro").segundoConjunto).threadId()),
              (std::vector<std::string>{"START TRANSACTION", "delete from tabprecositens",
                                        "CHECKSUM TABLE `tabprecositens`", "COMMIT"}));
    EXPECT_EQ(tela.gauge().maxValue(), 0);
    EXPECT_EQ(tela.bombeamentos, 0);
}

TEST_F(PrecoItens, WithoutAServedBranchCheckedOnlyTheHeadOfficeIsRead)
{
    semearItens("central", {{1, 1}, {2, 1}}, 500);
    for (bool soCD : {false, true}) {
        SCOPED_TRACE(soCD ? "só CD" : "nenhuma");
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        tela.marcarSo({});
        if (soCD)
            tela.marcarSo({"cd"});
        EXPECT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);
        EXPECT_EQ(tela.gauge().maxValue(), 2);
        EXPECT_TRUE(tela.caixas.empty());
        EXPECT_EQ(tela.bombeamentos, 0);
        // cd has no item connection here, so its main connection is checked instead.
        EXPECT_FALSE(algumConectado({c.ponto("saopedro").segundoConjunto.get(), c.ponto("juazeiro").segundoConjunto.get(),
                                     c.ponto("crato").segundoConjunto.get(), &c.ponto("cd").conexao}));
    }
    // cbCD is never read: a screen without it still works.
    rede::Rede c(settingsFile());
    TelaDeTeste semCD;
    semCD.marcarSo({"saopedro"});
    semCD.marcadas.erase("cd");
    EXPECT_EQ(maintenance::Button1Click(c, semCD), Desfecho::Concluido);
    EXPECT_EQ(itensEm("saopedro"), itensVendidos());
}

TEST_F(PrecoItens, AFailureHalfWayLeavesThatBranchAsItWasAndTheEarlierOnesDone)
{
    // Juazeiro, the second in order, refuses a repeated product and table.
    Alteracao unico("juazeiro", "create unique index uq_teste on tabprecositens (codprod, codtab)",
                    "drop index uq_teste on tabprecositens");
    // Product 2 with table 1 appears twice. São Pedro, served first, accepts both rows, and
    // juazeiro's index refuses the repeat.
    semearItens("central", {{1, 1}, {2, 1}, {2, 1}}, 500);
    for (const std::string& g : teste::filiais)
        semearItens(g, {{9, 1}, {9, 2}}, 1);
    const std::vector<Linha> antes = itensEm("juazeiro");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    try {
        maintenance::Button1Click(c, tela);
        ADD_FAILURE() << "the refused row must end the command";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.servidor(), "Juazeiro");
        EXPECT_EQ(e.etapa(), "itens das tabelas de preço");
    }
    // Only the branch finished before the failure gets its box.
    EXPECT_EQ(textos(tela.caixas), std::vector<std::string>{"São Pedro atualizado"});
    EXPECT_EQ(itensEm("saopedro"), itensVendidos());
    EXPECT_EQ(itensEm("juazeiro"), antes);
    // crato was seeded exactly like juazeiro, so juazeiro's earlier rows are also crato's
    // untouched rows.
    EXPECT_EQ(itensEm("crato"), antes);
    EXPECT_TRUE((*c.ponto("crato").segundoConjunto).connected());  // checked before anything was written, then sent nothing
    EXPECT_TRUE(tela.habilitado[Controle::Button1]);  // given back: the operator may try again
}

TEST_F(PrecoItens, ASecondRunSendsWhatTheHeadOfficeHoldsNow)
{
    semearItens("central", {{1, 1}}, 500);
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"juazeiro"});
    ASSERT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);
    // The second run must bring the two new items and keep the first, leaving three rows.
    semearItens("central", {{2, 1}, {2, 3}}, 600);
    ASSERT_EQ(maintenance::Button1Click(c, tela), Desfecho::Concluido);
    EXPECT_EQ(itensEm("juazeiro"), itensVendidos());
    EXPECT_EQ(count("juazeiro", "tabprecositens"), 3);
}

}  // namespace
