// The program without window, run the way a scheduler runs it: no terminal,
// no display. Exit statuses, the confirmation, the branch and option
// choices, and where texts go.

#include "db/connection.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace teste;

namespace {

struct Saida {
    int status;
    std::string out, err;
};

// Runs the program as a scheduler does; `config` empty: no --config at all.
Saida rodar(const QStringList& argumentos, const std::string& config = settingsFile())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("REPLICADOR_CONFIG"));
    p.setProcessEnvironment(env);
    QStringList args;
    if (!config.empty())
        args << QStringLiteral("--config") << QString::fromStdString(config);
    args += argumentos;
    p.start(QStringLiteral(REPLICADOR_EXE), args);
    p.closeWriteChannel();  // no terminal, no one to answer
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

bool contem(const std::string& texto, const std::string& trecho)
{
    return texto.find(trecho) != std::string::npos;
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
        exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
        exec("central", "insert into tabprecositens (id, codprod, codtab, preco) values (10, 1, 1, 9.9), (11, 2, 1, 4.5)");
    }
};

TEST_F(Headless, WithoutATerminalAndWithoutSimTheRunRefusesAndTouchesNothing)
{
    Saida s = rodar({QStringLiteral("--atualizar")});
    EXPECT_EQ(s.status, 1);
    EXPECT_TRUE(contem(s.err, "Deseja atualizar as filiais?")) << s.err;
    EXPECT_TRUE(contem(s.err, "--sim")) << s.err;
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 0) << g;
}

TEST_F(Headless, ChosenBranchesAndOptionsAreServedAndTheStatusGoesToStandardOutput)
{
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
                     QStringLiteral("crato,CD"), QStringLiteral("--sem-precos"), QStringLiteral("--detalhado")});
    ASSERT_EQ(s.status, 0) << s.err;
    // Every status line, each with the time in front.
    EXPECT_TRUE(contem(s.out, " PRODUTOS\n")) << s.out;
    EXPECT_TRUE(contem(s.out, " PRODUTOS 1 de 2\n")) << s.out;
    EXPECT_TRUE(contem(s.out, " PRODUTOS 2 de 2\n")) << s.out;
    EXPECT_TRUE(contem(s.out, " GRADES DE CRATO \n")) << s.out;
    EXPECT_TRUE(contem(s.out, " CONCLUÍDO COM SUCESSO...\n")) << s.out;
    EXPECT_FALSE(contem(s.out, "TABELA")) << "prices were cleared";
    EXPECT_TRUE(s.err.empty()) << s.err;
    EXPECT_EQ(count("crato", "cadprod"), 2);
    EXPECT_EQ(count("cd", "cadprod"), 2);
    EXPECT_EQ(count("juazeiro", "cadprod"), 0);
    EXPECT_EQ(count("saopedro", "cadprod"), 0);
    EXPECT_EQ(count("crato", "tabprecositens"), 0);

    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--sem-produtos")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(count("juazeiro", "cadprod"), 0);  // products were cleared
    EXPECT_EQ(count("juazeiro", "tabprecositens"), 2);
}

TEST_F(Headless, EachWayOfEndingHasItsOwnStatus)
{
    EXPECT_EQ(rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
                     QStringLiteral("crato,recife")})
                  .status,
              2);
    EXPECT_EQ(rodar({QStringLiteral("--atualizar"), QStringLiteral("--marcas")}).status, 2);
    EXPECT_EQ(rodar({QStringLiteral("--atualizar"), QStringLiteral("argumento-solto")}).status, 2);

    SettingsVariant foraDoAr("[crato]\nport=1\n", "headless-crato-fora");
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")}, foraDoAr.path());
    EXPECT_EQ(s.status, 3);
    EXPECT_TRUE(contem(s.err, "Não foi possível conectar na Filial Crato")) << s.err;
    EXPECT_FALSE(contem(s.out, "CONCLUÍDO")) << s.out;

    exec("central", "rename table cadprod to cadprod_fora");
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")});
    exec("central", "rename table cadprod_fora to cadprod");
    EXPECT_EQ(s.status, 4);
    EXPECT_TRUE(contem(s.err, "cadprod")) << s.err;
    EXPECT_FALSE(contem(s.out, "CONCLUÍDO")) << s.out;

    // A maintenance command that cannot reach a server.
    SettingsVariant loteFora("[saopedro-lote]\nport=1\n", "headless-lote-fora");
    s = rodar({QStringLiteral("--itens"), QStringLiteral("--sim")}, loteFora.path());
    EXPECT_EQ(s.status, 3) << s.err;
}

TEST_F(Headless, TheMaintenanceCommandsRunTheSameCodeAsTheirButtons)
{
    Saida s = rodar({QStringLiteral("--itens"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
                     QStringLiteral("saopedro,juazeiro")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, " São Pedro atualizado\n")) << s.out;
    EXPECT_TRUE(contem(s.out, " Juazeiro atualizado\n")) << s.out;
    EXPECT_LT(s.out.find("São Pedro atualizado"), s.out.find("Juazeiro atualizado"));
    EXPECT_EQ(count("saopedro", "tabprecositens"), 2);
    EXPECT_EQ(count("crato", "tabprecositens"), 0);

    exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara')");
    s = rodar({QStringLiteral("--marcas"), QStringLiteral("--sim")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO")) << s.out;
    EXPECT_EQ(count("crato", "cadmarca"), 1);
    EXPECT_EQ(count("cd", "cadmarca"), 0);  // CD is never served by it
}

TEST_F(Headless, AnotherRunHoldingTheChainEndsWithSevenAndNothingWritten)
{
    auto outra = std::make_unique<db::Connection>("Central", db::EndpointSettings{settingsFile(), "central"});
    outra->run("SELECT GET_LOCK('replicador-lumiara', 0)");
    for (const char* comando : {"--atualizar", "--marcas", "--itens"}) {
        Saida s = rodar({QString::fromLatin1(comando), QStringLiteral("--sim")});
        EXPECT_EQ(s.status, 7) << comando << "\n" << s.err;
        EXPECT_TRUE(contem(s.err, "Outra atualização está em andamento (")) << s.err;
    }
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod") + count(g, "tabprecositens"), 0) << g;
    outra.reset();
    EXPECT_EQ(rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")}).status, 0);
}

struct Porta {
    QStringList argumentos;
    bool comConfig;  // --config of the sandbox in front
    int status;
    const char* trecho;  // in standard error (or output, for status 0)
};

TEST_F(Headless, TheFrontDoorNeverStartsTheWrongThingNorAborts)
{
    const std::vector<Porta> casos{
        {{"--help-all", "--sim"}, true, 0, "Uso: replicador-lumiara"},
        {{"--version"}, false, 0, "replicador-lumiara "},
        {{"-v"}, false, 0, "replicador-lumiara "},
        {{"--atualisar", "--sim"}, true, 2, "Opção desconhecida: --atualisar"},
        {{"--sim"}, true, 2, "--sim só vale com"},
        {{"--filiais", "crato"}, true, 2, "--filiais só vale com"},
        {{}, true, 2, "Não há tela para abrir a janela"},
        {{"--manutencao"}, true, 2, "Não há tela para abrir a janela"},
        {{"--atualizar", "--sim", "--filiais", ""}, true, 2, "não nomeia nenhuma filial"},
        {{"--atualizar", "--sim", "--filiais", ",,"}, true, 2, "não nomeia nenhuma filial"},
        {{"--fornecedores", "--sim", "--filiais", "cd"}, true, 2, "não atende a filial cd"},
        {{"--config", "", "--atualizar", "--sim"}, false, 2, "--config precisa do caminho"},
        {{"--atualizar", "--sim", "--manutencao"}, true, 2, "--manutencao só vale"},
        {{"--itens"}, true, 1, "use --sim"},
        {{"--atualizar", "--sim", "--config", "/nao/existe.cnf"}, false, 6, "/nao/existe.cnf"},
    };
    for (const Porta& c : casos) {
        const std::string linha = c.argumentos.join(QLatin1Char(' ')).toStdString();
        Saida s = rodar(c.argumentos, c.comConfig ? settingsFile() : std::string());
        EXPECT_EQ(s.status, c.status) << linha << "\n" << s.err;
        EXPECT_TRUE(contem(c.status == 0 ? s.out : s.err, c.trecho)) << linha << "\n" << s.out << s.err;
        if (c.status != 0) {
            EXPECT_EQ(s.err.find("QCommandLineParser"), std::string::npos) << linha;
        }
        for (const std::string& g : filiais) {
            EXPECT_EQ(count(g, "cadprod"), 0) << linha << " " << g;
            EXPECT_EQ(count(g, "tabprecositens"), 0) << linha << " " << g;
        }
    }
}

TEST(HeadlessHelp, ListsEveryOptionAndTheExitStatuses)
{
    QProcess p;
    p.start(QStringLiteral(REPLICADOR_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const std::string out = p.readAllStandardOutput().toStdString();
    for (const char* opcao : {"--atualizar", "--fornecedores", "--marcas", "--itens", "--sim", "--filiais",
                              "--sem-produtos", "--sem-precos", "--config", "--manutencao"})
        EXPECT_TRUE(contem(out, opcao)) << opcao;
    for (const char* saida : {"0  concluído", "1  cancelado", "2  linha de comando inválida", "3  um servidor não respondeu",
                              "4  erro durante a execução", "5  concluído, com avisos", "6  configuração recusada",
                              "7  outra execução", "8  interrompido por uma verificação", "9  a verificação encontrou"})
        EXPECT_TRUE(contem(out, saida)) << saida << "\n" << out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
