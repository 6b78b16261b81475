// The program without window, run the way a scheduler runs it: no terminal,
// no display. Exit statuses, the confirmation, the branch and option
// choices, and where texts go.

#include "db/connection.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace teste;

namespace {

struct Saida {
    int status;
    std::string out, err;
};

std::string pastaDeDados()
{
    static const std::string pasta = (std::filesystem::temp_directory_path() / "replicador-teste-dados").string();
    return pasta;
}

// Runs the program as a scheduler does; `config` empty: no --config at all.
Saida rodar(const QStringList& argumentos, const std::string& config = settingsFile())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("REPLICADOR_CONFIG"));
    // The run history goes to a folder of the tests' own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(pastaDeDados()));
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

// Settings that ask for another character set than utf8mb4 end every command
// with the settings' status; a malformed file holding a password shows it in
// no output and in no file the run writes.
TEST_F(Headless, UnusableSettingsEndWithSixAndShowNoSecret)
{
    for (const std::string conjunto : {"sjis", "latin1", "utf8"}) {
        SettingsVariant v("[client]\ndefault-character-set=" + conjunto + "\n", "headless-conjunto");
        for (const QStringList& args : {QStringList{QStringLiteral("--atualizar"), QStringLiteral("--sim")},
                                        QStringList{QStringLiteral("--verificar")}, QStringList{QStringLiteral("--previa")}}) {
            SCOPED_TRACE(conjunto + " " + args.join(QLatin1Char(' ')).toStdString());
            const Saida s = rodar(args, v.path());
            EXPECT_EQ(s.status, 6) << s.err;
            EXPECT_TRUE(contem(s.err, "utf8mb4")) << s.err;
        }
    }

    const std::string segredo = "SegredoDoArquivo-93";
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / "replicador-headless-segredo";
    std::filesystem::remove_all(pasta);
    std::filesystem::create_directories(pasta);
    std::ifstream in(settingsFile());
    const std::string sandbox((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& texto : {"password=" + segredo + "\n" + sandbox, sandbox + "\n[crato password=" + segredo + "\n",
                                     sandbox + "\n\"password=" + segredo + "\"\n", segredo + "\n" + sandbox}) {
        const std::filesystem::path config = pasta / "replicador.cnf";
        std::ofstream(config) << texto;
        std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string relatorio = (pasta / "relatorio.json").string(), log = (pasta / "replicador.log").string();
        const Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
                               QString::fromStdString(relatorio), QStringLiteral("--log"), QString::fromStdString(log)},
                              config.string());
        EXPECT_EQ(s.status, 6) << s.err;
        EXPECT_TRUE(contem(s.err, config.string() + ", linha ")) << s.err;
        EXPECT_FALSE(contem(s.err, segredo)) << s.err;
        EXPECT_FALSE(contem(s.out, segredo)) << s.out;
        for (const std::string& raiz : {pasta.string(), pastaDeDados()})
            for (const auto& f : std::filesystem::exists(raiz) ? std::filesystem::recursive_directory_iterator(raiz)
                                                                : std::filesystem::recursive_directory_iterator())
                if (f.is_regular_file() && f.path() != config) {
                    std::ifstream arquivo(f.path(), std::ios::binary);
                    const std::string conteudo((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
                    EXPECT_FALSE(contem(conteudo, segredo)) << f.path();
                }
    }
    std::filesystem::remove_all(pasta);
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

QJsonObject lerJson(const std::string& caminho)
{
    QFile f(QString::fromStdString(caminho));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << caminho;
    return QJsonDocument::fromJson(f.readAll()).object();
}

long long contagem(const QJsonObject& relatorio, const char* filial, const char* tabela, const char* campo)
{
    return relatorio["filiais"][filial]["tabelas"][tabela][campo].toInteger(-1);
}

TEST_F(Headless, TheReportCountsWhatEachStoreReallyReceivedAndTheHistoryKeepsIt)
{
    // Central: products 1 and 2 (from the fixture) with barcodes, sections.
    exec("central", "insert into codbarras (codprod, codbarras) values (1, 'A1'), (1, 'A2'), (2, 'B1')");
    exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria'), ('2', 'Cabelos')");
    // Crato already has product 1 as it is at Central but one column, a
    // product of its own, an old barcode and three old sections.
    exec("crato", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom velho', 'N'), (9, 'Própria', 'N')");
    exec("crato", "insert into codbarras (codprod, codbarras) values (1, 'VELHO')");
    exec("crato", "insert into cadsecao (codsecao) values ('7'), ('8'), ('9')");
    const long long prodAntes = count("crato", "cadprod"), barrasAntes = count("crato", "codbarras"),
                    secoesAntes = count("crato", "cadsecao");
    std::filesystem::remove_all(pastaDeDados());

    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-relatorio.json").string();
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
                     QStringLiteral("crato,cd"), QStringLiteral("--relatorio"), QString::fromStdString(arquivo)});
    ASSERT_EQ(s.status, 0) << s.err;
    const QJsonObject r = lerJson(arquivo);
    EXPECT_EQ(r["comando"].toString(), "atualizar");
    EXPECT_EQ(r["resultado"].toString(), "concluido");
    EXPECT_EQ(r["saida"].toInt(-1), 0);
    EXPECT_EQ(r["filiais"]["juazeiro"]["resultado"].toString(), "nao_marcada");
    EXPECT_EQ(r["filiais"]["crato"]["resultado"].toString(), "concluido");

    // Against the store's own before and after.
    EXPECT_EQ(contagem(r, "crato", "cadprod", "inseridas"), count("crato", "cadprod") - prodAntes);
    EXPECT_EQ(contagem(r, "crato", "cadprod", "atualizadas"), 1);  // only product 1 differed
    EXPECT_EQ(contagem(r, "crato", "codbarras", "apagadas"), barrasAntes);
    EXPECT_EQ(contagem(r, "crato", "codbarras", "inseridas"), count("crato", "codbarras"));
    EXPECT_EQ(contagem(r, "crato", "cadsecao", "apagadas"), secoesAntes);
    EXPECT_EQ(contagem(r, "crato", "cadsecao", "inseridas"), count("crato", "cadsecao"));
    EXPECT_EQ(contagem(r, "crato", "tabprecositens", "inseridas"), count("crato", "tabprecositens"));
    EXPECT_EQ(contagem(r, "cd", "cadprod", "inseridas"), count("cd", "cadprod"));
    EXPECT_EQ(contagem(r, "crato", "cadprod", "avisos"), 0);
    // The same on standard output, as a table.
    EXPECT_TRUE(contem(s.out, "Relatório: atualizar, concluída (saída 0)")) << s.out;
    EXPECT_TRUE(contem(s.out, "Crato")) << s.out;

    // The history keeps the run; --historico tells it.
    Saida h = rodar({QStringLiteral("--historico"), QStringLiteral("1")});
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contem(h.out, "atualizar")) << h.out;
    EXPECT_TRUE(contem(h.out, "Crato concluída")) << h.out;
    EXPECT_TRUE(contem(h.out, "Juazeiro não marcada")) << h.out;
    std::filesystem::remove(arquivo);
}

// A value the store cannot hold as sent: the run ends with 5 and says so
// on standard error after its success text, or, strict (the option or the
// settings' key), fails there with 4 and leaves the product as it was.
TEST_F(Headless, AStoreThatCutsAValueEndsTheRunWithFiveOrFailsItWhenStrict)
{
    struct Estreita {
        Estreita() { exec("crato", "alter table cadprod modify descricao varchar(3) null default null"); }
        ~Estreita() { exec("crato", "alter table cadprod modify descricao varchar(120) null default null"); }
    } estreita;
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-avisos.json").string();
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
                     QStringLiteral("crato"), QStringLiteral("--relatorio"), QString::fromStdString(arquivo)});
    EXPECT_EQ(s.status, 5) << s.err;
    EXPECT_TRUE(contem(s.out, "CONCLUÍDO COM SUCESSO...")) << s.out;
    EXPECT_TRUE(contem(s.err, "As filiais gravaram 2 valores diferentes do que a Central enviou")) << s.err;
    EXPECT_TRUE(contem(s.err, "Crato: 2 (cadprod 2)")) << s.err;
    EXPECT_TRUE(contem(s.err, "Crato, cadprod: Data truncated for column 'descricao'")) << s.err;
    const QJsonObject r = lerJson(arquivo);
    EXPECT_EQ(r["resultado"].toString(), "avisos");
    EXPECT_EQ(r["saida"].toInt(-1), 5);
    EXPECT_EQ(r["filiais"]["crato"]["tabelas"]["cadprod"]["avisos"].toInt(-1), 2);
    EXPECT_EQ(r["filiais"]["crato"]["primeiros_avisos"].toArray().size(), 2);
    EXPECT_EQ(rows("crato", "select descricao from cadprod order by codprod"), (std::vector<Linha>{{"Bat"}, {"Pen"}}));

    exec("crato", "delete from cadprod");
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
               QStringLiteral("crato"), QStringLiteral("--estrito")});
    EXPECT_EQ(s.status, 4) << s.err;
    EXPECT_TRUE(contem(s.err, "Crato, produtos")) << s.err;
    EXPECT_TRUE(contem(s.err, "descricao")) << s.err;
    EXPECT_EQ(count("crato", "cadprod"), 0);

    SettingsVariant estrito("[replicador]\nestrito = sim\n", "headless-estrito");
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais"),
               QStringLiteral("crato")}, estrito.path());
    EXPECT_EQ(s.status, 4) << s.err;
    EXPECT_EQ(count("crato", "cadprod"), 0);
}

TEST_F(Headless, AFailureAtOneStoreIsNamedInTheReportAndOnStandardError)
{
    // A table Crato lacks, met while its products are copied.
    exec("crato", "rename table codbarras to codbarras_fora");
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-falha.json").string();
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
                     QString::fromStdString(arquivo)});
    exec("crato", "rename table codbarras_fora to codbarras");
    EXPECT_EQ(s.status, 4) << s.err;
    EXPECT_TRUE(contem(s.err, "Crato, produtos")) << s.err;
    EXPECT_TRUE(contem(s.err, "codbarras")) << s.err;
    const QJsonObject r = lerJson(arquivo);
    EXPECT_EQ(r["resultado"].toString(), "falhou");
    EXPECT_EQ(r["saida"].toInt(-1), 4);
    EXPECT_EQ(r["filiais"]["crato"]["resultado"].toString(), "falhou");
    EXPECT_TRUE(r["filiais"]["crato"]["erro"].toString().contains(QStringLiteral("codbarras")));
    EXPECT_EQ(r["filiais"]["cd"]["resultado"].toString(), "nao_alcancada");
    std::filesystem::remove(arquivo);
}

TEST_F(Headless, VerificationPreviewAndTheSafetyRailsFromTheCommandLine)
{
    // Nothing yet at the branches: the preview says what a run would do, and writes nothing.
    Saida p = rodar({QStringLiteral("--previa"), QStringLiteral("--filiais"), QStringLiteral("crato")});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(count("crato", "cadprod"), 0);
    EXPECT_EQ(rodar({QStringLiteral("--verificar"), QStringLiteral("--filiais"), QStringLiteral("crato")}).status, 9);

    // A run, verified right after: equal.
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--verificar")});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_EQ(rodar({QStringLiteral("--verificar")}).status, 0);

    // A store's price list about to be emptied by an empty head office: stopped before writing.
    exec("central", "delete from tabprecositens");
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")});
    EXPECT_EQ(s.status, 8) << s.err;
    EXPECT_TRUE(contem(s.err, "--forcar")) << s.err;
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "tabprecositens"), 2) << g;
    EXPECT_EQ(rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--forcar")}).status, 0);
    EXPECT_EQ(count("crato", "tabprecositens"), 0);
}

TEST_F(Headless, TheEffectiveSettingsAreShownWithoutAnyPassword)
{
    Saida s = rodar({QStringLiteral("--mostrar-config")});
    EXPECT_EQ(s.status, 0) << s.err;
    for (const char* grupo : {"central", "juazeiro", "crato", "saopedro", "cd", "crato-lote"})
        EXPECT_TRUE(contem(s.out, grupo)) << grupo << "\n" << s.out;
    // The sandbox's passwords, as its settings file holds them, appear nowhere.
    std::ifstream in(settingsFile());
    int senhas = 0;
    for (std::string linha; std::getline(in, linha);) {
        if (linha.rfind("password=", 0) != 0)
            continue;
        ++senhas;
        EXPECT_FALSE(contem(s.out, linha.substr(9))) << "a password was shown";
    }
    EXPECT_GT(senhas, 0);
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
