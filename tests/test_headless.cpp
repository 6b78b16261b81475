// The program without window, run the way a scheduler runs it: no terminal,
// no display. Exit statuses, the confirmation, the branch and option
// choices, and where texts go.

#include "db/connection.h"
#include "db/settings.h"
#include "replication/travas/trava.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <sys/stat.h>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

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

// Starts the program as a scheduler does; `config` empty: no --config at all.
std::unique_ptr<QProcess> iniciar(const QStringList& argumentos, const std::string& config = settingsFile())
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("REPLICADOR_CONFIG"));
    // The run history goes to a folder of the tests' own.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(pastaDeDados()));
    p->setProcessEnvironment(env);
    QStringList args;
    if (!config.empty())
        args << QStringLiteral("--config") << QString::fromStdString(config);
    args += argumentos;
    p->start(QStringLiteral(REPLICADOR_EXE), args);
    p->closeWriteChannel();  // no terminal, no one to answer
    return p;
}

Saida esperar(QProcess& p)
{
    EXPECT_TRUE(p.waitForFinished(120000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

Saida rodar(const QStringList& argumentos, const std::string& config = settingsFile())
{
    return esperar(*iniciar(argumentos, config));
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
    // CD was reached (connected at the start) and nothing was written there.
    EXPECT_EQ(r["filiais"]["cd"]["resultado"].toString(), "intocada");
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
    Saida v = rodar({QStringLiteral("--verificar")});
    EXPECT_EQ(v.status, 0);
    EXPECT_FALSE(contem(v.out, "Primeiros códigos")) << v.out;

    // A product changed at a store: the grid counts it and the lines below
    // name its code, as the report's JSON does.
    const std::string codigo = scalar("crato", "select min(codprod) from cadprod").value();
    exec("crato", "update cadprod set descricao = 'mudado na loja' where codprod = " + codigo);
    v = rodar({QStringLiteral("--verificar"), QStringLiteral("--filiais"), QStringLiteral("crato")});
    EXPECT_EQ(v.status, 9) << v.err;
    EXPECT_TRUE(contem(v.out, "Primeiros códigos diferentes ou em falta:\n  Crato, cadprod: " + codigo)) << v.out;
    EXPECT_TRUE(rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")}).status == 0);

    // A store's price list about to be emptied by an empty head office: stopped before writing.
    exec("central", "delete from tabprecositens");
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-barrado.json").string();
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
               QString::fromStdString(relatorio)});
    EXPECT_EQ(s.status, 8) << s.err;
    EXPECT_TRUE(contem(s.err, "--forcar")) << s.err;
    // Without a terminal nobody is asked: the refusal and how to go on, no question anywhere.
    const QJsonObject barrado = lerJson(relatorio);
    EXPECT_TRUE(barrado["erro"].toString().contains(QStringLiteral("--forcar"))) << s.out;
    for (const std::string& texto : {s.out, s.err, barrado["erro"].toString().toStdString()})
        EXPECT_FALSE(contem(texto, "Deseja continuar")) << texto;
    std::filesystem::remove(relatorio);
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
    // The chain's lock: what its name comes from is said, never the name.
    EXPECT_TRUE(contem(s.out, "trava da rede: nome derivado da senha da Central (não mostrado)")) << s.out;
    EXPECT_FALSE(contem(s.out, replication::nomeDaTrava(settingsFile()))) << s.out;
    SettingsVariant segredo("[replicador]\nsegredo-da-trava=Segredo-Da-Trava-5e2\n", "headless-segredo");
    s = rodar({QStringLiteral("--mostrar-config")}, segredo.path());
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "trava da rede: nome derivado de segredo-da-trava (não mostrado)")) << s.out;
    EXPECT_FALSE(contem(s.out, "Segredo-Da-Trava-5e2")) << s.out;
    EXPECT_FALSE(contem(s.out, replication::nomeDaTrava(segredo.path()))) << s.out;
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
        {{"--atualisar", "--sim"}, true, 2, "Opção desconhecida: --atualisar (você quis dizer --atualizar?)"},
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

// Every status of the exit table, as a scheduler sees it.
struct CasoDeSaida {
    const char* oQue;
    QStringList argumentos;
    int status;
    const char* trecho;                          // in standard error (or output, for status 0)
    std::string extra = {};                      // lines added to the settings
    std::function<void()> antes = {}, depois = {};  // the servers' state for the case, and back
};

TEST_F(Headless, EveryExitStatusOfTheTable)
{
    const std::string portaDaCentral = scalar("central", "select @@port").value();
    std::unique_ptr<db::Connection> outra;
    const std::vector<CasoDeSaida> casos{
        {"concluded", {"--marcas", "--sim"}, 0, "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO"},
        {"unanswered", {"--atualizar"}, 1, "--sim"},
        {"bad command line", {"--atualizar", "--sim", "--filiais", "recife"}, 2, "recife"},
        {"a branch out of reach", {"--atualizar", "--sim"}, 3, "Não foi possível conectar na Filial Crato",
         "[crato]\nport=1\n"},
        {"an error during the run", {"--atualizar", "--sim"}, 4, "cadprod", {},
         [] { exec("central", "rename table cadprod to cadprod_fora"); },
         [] { exec("central", "rename table cadprod_fora to cadprod"); }},
        {"a store that cut a value", {"--marcas", "--sim", "--filiais", "crato"}, 5, "Data truncated", {},
         [] {
             exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara')");
             exec("crato", "alter table cadmarca modify marca varchar(3) null default null");
         },
         [] { exec("crato", "alter table cadmarca modify marca varchar(60) null default null"); }},
        {"settings refused", {"--atualizar", "--sim", "--config", "/nao/existe.cnf"}, 6, "/nao/existe.cnf"},
        {"settings refused, verifying", {"--verificar", "--config", "/nao/existe.cnf"}, 6, "/nao/existe.cnf"},
        {"settings refused, preview", {"--previa", "--config", "/nao/existe.cnf"}, 6, "/nao/existe.cnf"},
        {"settings refused, history", {"--historico", "--config", "/nao/existe.cnf"}, 6, "/nao/existe.cnf"},
        {"another run holds the chain", {"--fornecedores", "--sim"}, 7, "Outra atualização está em andamento (", {},
         [&] {
             outra = std::make_unique<db::Connection>("Central", db::EndpointSettings{settingsFile(), "central"});
             outra->run("SELECT GET_LOCK('replicador-lumiara', 0)");
         },
         [&] { outra.reset(); }},
        {"a safety rail", {"--atualizar", "--sim"}, 8, "--forcar", {},
         [] { exec("crato", "insert into tabprecositens (id, codprod, codtab, preco) values (1, 1, 1, 1)"); },
         [] { exec("crato", "delete from tabprecositens"); }},
        {"a branch that is the head office", {"--marcas", "--sim"}, 8, "mesmo servidor",
         "[crato]\nport=" + portaDaCentral + "\n"},
        {"a session in another character set", {"--atualizar", "--sim"}, 8, "conjunto de caracteres",
         "[saopedro]\ninit-command=SET NAMES latin1\n"},
        {"a trigger on a reloaded table", {"--fornecedores", "--sim"}, 8, "gatilho", {},
         [] { exec("juazeiro", "create trigger gatilho_teste before delete on cadfornec for each row set @x = 1"); },
         [] { exec("juazeiro", "drop trigger gatilho_teste"); }},
        {"differences found", {"--verificar", "--filiais", "crato"}, 9, "Crato"},
    };
    for (const CasoDeSaida& c : casos) {
        SCOPED_TRACE(c.oQue);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N')");
        if (c.antes)
            c.antes();
        std::optional<SettingsVariant> variante;
        if (!c.extra.empty())
            variante.emplace(c.extra, "headless-saida");
        const bool configPropria = c.argumentos.contains(QStringLiteral("--config"));
        Saida s = rodar(c.argumentos, configPropria ? std::string() : variante ? variante->path() : settingsFile());
        if (c.depois)
            c.depois();
        EXPECT_EQ(s.status, c.status) << s.out << s.err;
        EXPECT_TRUE(contem(s.out + s.err, c.trecho)) << s.out << s.err;
        if (c.status >= 6 && c.status <= 8) {  // refused before writing anything
            for (const std::string& g : filiais)
                EXPECT_EQ(count(g, "cadprod"), 0) << g;
        }
    }
}

// The files the program writes for the operator: never through a link
// someone planted, its owner's only, refused before any server when they
// cannot be created, and a write that fails later is said, never ending in 0.
TEST_F(Headless, TheFilesItWritesCannotBeRedirectedAndAFailedWriteIsNeverSilent)
{
    namespace fs = std::filesystem;
    const fs::path pasta = fs::temp_directory_path() / "replicador-arquivos";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const fs::path alheio = pasta / "de-outro-usuario.conf";  // what a planted link points at
    std::ofstream(alheio) << "intacto\n";
    fs::create_symlink(alheio, pasta / "relatorio.json");
    fs::create_symlink(alheio, pasta / "execucao.log");
    auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };

    struct Recusado {
        const char* opcao;
        fs::path caminho;
        const char* motivo;
    };
    for (const Recusado& r : std::vector<Recusado>{{"--relatorio", pasta / "relatorio.json", "link simbólico"},
                                                   {"--log", pasta / "execucao.log", "link simbólico"},
                                                   {"--relatorio", pasta / "falta" / "r.json", "não existe"},
                                                   {"--log", pasta / "falta" / "l.log", "No such file"},
                                                   {"--relatorio", pasta, "é uma pasta"}}) {
        SCOPED_TRACE(r.caminho.string());
        Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QString::fromLatin1(r.opcao),
                         q(r.caminho)});
        EXPECT_EQ(s.status, 2) << s.out << s.err;
        EXPECT_TRUE(contem(s.err, r.caminho.string())) << s.err;
        EXPECT_TRUE(contem(s.err, r.motivo)) << s.err;
        EXPECT_FALSE(contem(s.out, "PRODUTOS")) << s.out;  // nothing was started
        for (const std::string& g : filiais)
            EXPECT_EQ(count(g, "cadprod"), 0) << g;
    }
    EXPECT_FALSE(fs::exists(pasta / "falta"));

    // A report replaces an older one whole; report, log and history are the owner's only.
    const fs::path antigo = pasta / "antigo.json";
    std::ofstream(antigo) << "{\"velho\": true}\n";
    fs::permissions(antigo, fs::perms(0644));
    fs::remove_all(pastaDeDados());
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"), q(antigo),
                     QStringLiteral("--log"), q(pasta / "novo.log")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(lerJson(antigo.string())["resultado"].toString(), "concluido");
    const fs::path historico = fs::path(pastaDeDados()) / "replicador-lumiara" / "historico.jsonl";
    for (const fs::path& p : {antigo, pasta / "novo.log", historico})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms(0600)) << p;
    EXPECT_EQ(fs::status(historico.parent_path()).permissions() & fs::perms::all, fs::perms(0700));
    std::set<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta))
        nomes.insert(e.path().filename().string());
    EXPECT_EQ(nomes, (std::set<std::string>{"de-outro-usuario.conf", "relatorio.json", "execucao.log", "antigo.json",
                                            "novo.log"}));  // no half-written report left behind
    std::ifstream in(alheio);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "intacto\n");

    // A device that takes nothing: the run is done, the loss is said and the status is not 0.
    for (const char* opcao : {"--relatorio", "--log"}) {
        SCOPED_TRACE(opcao);
        s = rodar({QStringLiteral("--marcas"), QStringLiteral("--sim"), QString::fromLatin1(opcao),
                   QStringLiteral("/dev/full")});
        EXPECT_EQ(s.status, 5) << s.err;
        EXPECT_TRUE(contem(s.err, "/dev/full")) << s.err;
        EXPECT_TRUE(contem(s.out, "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO")) << s.out;
    }
    fs::remove_all(pasta);
}

// Whether a statement like `trecho` is running on a server, other than the asking session's.
bool rodando(const std::string& grupo, const std::string& trecho)
{
    return std::stoll(scalar(grupo, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() "
                                    "AND INFO LIKE '%" + trecho + "%'")
                          .value()) > 0;
}

// A head office that ends idle sessions after five seconds: the session
// holding the chain's lock outlives them, so a second command started
// meanwhile is refused; and a run whose lock is lost anyway stops before
// its next commit, with 7 and who holds the chain now.
TEST_F(Headless, TheLockOutlivesAShortIdleTimeOutAndALostLockStopsTheRun)
{
    exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara')");
    exec("crato", "insert into cadsecao (codsecao, secao) values ('7', 'Antiga')");
    exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria')");
    // Crato's sections are held by a transaction of the test's own: the run waits there.
    db::Connection bloqueio("Crato", db::EndpointSettings{settingsFile(), "crato"});
    bloqueio.begin();
    bloqueio.execute("insert into cadsecao (codsecao, secao) values ('8', 'Presa')");
    bloqueio.flush();
    struct TempoCurto {
        std::string antes = scalar("central", "select @@global.wait_timeout").value();
        TempoCurto() { exec("central", "SET GLOBAL wait_timeout = 5"); }
        ~TempoCurto() { exec("central", "SET GLOBAL wait_timeout = " + antes); }
    } tempoCurto;

    auto primeira = iniciar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--sem-precos")});
    for (int i = 0; i < 300 && !rodando("crato", "delete from cadsecao"); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(rodando("crato", "delete from cadsecao"));
    QThread::msleep(7000);  // the lock's session has been idle longer than the server allows

    ASSERT_TRUE(scalar("central", "SELECT IS_USED_LOCK('replicador-lumiara')").has_value());
    Saida segunda = rodar({QStringLiteral("--marcas"), QStringLiteral("--sim")});
    EXPECT_EQ(segunda.status, 7) << segunda.err;
    EXPECT_TRUE(contem(segunda.err, "Outra atualização está em andamento (")) << segunda.err;
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadmarca"), 0) << g;

    // The lock's session ends anyway (killed); then Crato's reload goes on to its commit.
    exec("central", "KILL " + scalar("central", "SELECT IS_USED_LOCK('replicador-lumiara')").value());
    bloqueio.rollback();
    Saida s = esperar(*primeira);
    EXPECT_EQ(s.status, 7) << s.out << s.err;
    EXPECT_TRUE(contem(s.err, "A trava da rede na Central se perdeu durante a execução")) << s.err;
    EXPECT_TRUE(contem(s.err, "Nenhuma outra execução a tem agora")) << s.err;
    // Crato's reload was rolled back; the branches after it were never reached.
    EXPECT_EQ(rows("crato", "select codsecao from cadsecao"), (std::vector<Linha>{{"7"}}));
    EXPECT_EQ(count("crato", "cadprod"), 2);     // the products, committed before, stay
    EXPECT_EQ(count("juazeiro", "cadsecao"), 1); // served before Crato
    EXPECT_EQ(count("saopedro", "cadsecao"), 0);
}

// The lines of a text, split at its line breaks (a carriage return starts over).
std::vector<QString> linhasDe(const std::string& texto)
{
    std::vector<QString> out;
    for (const QString& l : QString::fromStdString(texto).split(QLatin1Char('\n')))
        out.push_back(l.mid(l.lastIndexOf(QLatin1Char('\r')) + 1));
    return out;
}

// What the program prints for someone to read fits a terminal of 80 columns,
// counted in characters: the report, the history, the preview, the
// verification, the help and a refused command line.
TEST_F(Headless, EveryLineItPrintsFitsEightyColumns)
{
    exec("crato", "rename table codbarras to codbarras_fora");  // a failure with a long error in the report
    rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")});
    exec("crato", "rename table codbarras_fora to codbarras");
    struct Medida {
        QStringList argumentos;
        bool saidaDeErros;  // standard error is measured too
    };
    const std::vector<Medida> comandos{
        {{"--atualizar", "--sim"}, false},
        {{"--marcas", "--sim"}, false},
        {{"--previa"}, false},
        {{"--verificar"}, false},
        {{"--historico", "20"}, true},
        {{"--help"}, true},
        {{"--atualisar"}, true},
        {{"--sim"}, true},
    };
    for (const Medida& m : comandos) {
        const std::string linha = m.argumentos.join(QLatin1Char(' ')).toStdString();
        const Saida s = rodar(m.argumentos);
        const std::vector<QString> linhas = linhasDe(s.out + (m.saidaDeErros ? s.err : std::string()));
        EXPECT_GT(linhas.size(), 1u) << linha;
        // The timed lines are a log's, read with their time in front.
        static const QRegularExpression comHora(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"));
        for (const QString& l : linhas)
            if (!comHora.match(l).hasMatch()) {
                EXPECT_LE(l.size(), 80) << linha << ": " << l.toStdString();
            }
    }
    // The report's dates are whole, on a line of their own.
    const Saida s = rodar({QStringLiteral("--marcas"), QStringLiteral("--sim")});
    EXPECT_TRUE(contem(s.out, "\n  de 20")) << s.out;
    // The history has a heading.
    EXPECT_EQ(rodar({QStringLiteral("--historico")}).out.rfind("Início ", 0), 0u);
}

// Starts the program with standard error going to a file, and the journal's
// variable naming that file (or, when `outro`, another one).
Saida rodarNoDiario(const QStringList& argumentos, const std::string& config, bool outro, std::string& erros)
{
    namespace fs = std::filesystem;
    const fs::path arquivo = fs::temp_directory_path() / "replicador-diario.txt";
    const fs::path alheio = fs::temp_directory_path() / "replicador-diario-outro.txt";
    std::ofstream(arquivo).flush();
    std::ofstream(alheio).flush();
    struct stat st {};
    EXPECT_EQ(stat((outro ? alheio : arquivo).c_str(), &st), 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("REPLICADOR_CONFIG"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(pastaDeDados()));
    env.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino));
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QString::fromStdString(arquivo.string()));
    p.start(QStringLiteral(REPLICADOR_EXE), QStringList{QStringLiteral("--config"), QString::fromStdString(config)} + argumentos);
    p.closeWriteChannel();
    Saida s = esperar(p);
    std::ifstream in(arquivo);
    erros.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(arquivo);
    fs::remove(alheio);
    return s;
}

// Under the journal, every line on standard error carries its priority, so
// that `journalctl -p warning` shows exactly the run's problems; standard
// output stays unmarked; another stream named by the variable changes nothing.
TEST_F(Headless, UnderTheJournalEveryErrorLineCarriesItsPriority)
{
    struct Caso {
        const char* oQue;
        QStringList argumentos;
        std::string extra;
        int status;
        const char* prioridade;
        const char* trecho;
    };
    const std::vector<Caso> casos{
        {"a branch out of reach", {"--atualizar", "--sim"}, "[crato]\nport=1\n", 3, "<4>",
         "Não foi possível conectar na Filial Crato"},
        {"a value cut by a store", {"--marcas", "--sim", "--filiais", "crato"}, "", 5, "<4>", "Data truncated"},
        {"a safety stop", {"--atualizar", "--sim"}, "", 8, "<3>", "--forcar"},
    };
    exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara')");
    struct Estreita {
        Estreita() { exec("crato", "alter table cadmarca modify marca varchar(3) null default null"); }
        ~Estreita() { exec("crato", "alter table cadmarca modify marca varchar(60) null default null"); }
    } estreita;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        if (c.status == 8) {  // the head office would empty Crato's price list
            exec("central", "delete from tabprecositens");
            exec("crato", "insert into tabprecositens (id, codprod, codtab, preco) values (1, 1, 1, 1)");
        }
        std::optional<SettingsVariant> variante;
        if (!c.extra.empty())
            variante.emplace(c.extra, "headless-diario");
        const std::string config = variante ? variante->path() : settingsFile();
        for (bool outro : {false, true}) {
            std::string erros;
            const Saida s = rodarNoDiario(c.argumentos, config, outro, erros);
            EXPECT_EQ(s.status, c.status) << erros;
            EXPECT_TRUE(contem(erros, c.trecho)) << erros;
            EXPECT_FALSE(contem(s.out, "<3>") || contem(s.out, "<4>")) << s.out;
            const std::vector<QString> linhas = linhasDe(erros);
            ASSERT_GT(linhas.size(), 1u);
            for (std::size_t i = 0; i + 1 < linhas.size(); ++i) {  // the last is the empty one after the end
                if (outro)
                    EXPECT_FALSE(linhas[i].startsWith(QLatin1Char('<'))) << linhas[i].toStdString();
                else
                    EXPECT_TRUE(linhas[i].startsWith(QLatin1String("<3>")) || linhas[i].startsWith(QLatin1String("<4>")))
                        << linhas[i].toStdString();
            }
            for (const QString& l : linhas)
                if (!outro && l.contains(QString::fromUtf8(c.trecho))) {
                    EXPECT_TRUE(l.startsWith(QLatin1String(c.prioridade))) << l.toStdString();
                }
            // The safety stop asks nobody anything.
            EXPECT_FALSE(contem(erros, "Deseja continuar")) << erros;
        }
        exec("crato", "delete from tabprecositens");
    }
}

// One history: the settings' file when they name one, for the runs and for
// --historico alike; the user's data folder is then left alone.
TEST_F(Headless, TheHistoryTheSettingsNameIsTheOneWrittenAndRead)
{
    namespace fs = std::filesystem;
    const fs::path pasta = fs::temp_directory_path() / "replicador-historico-proprio";
    fs::remove_all(pasta);
    fs::remove_all(pastaDeDados());
    const fs::path arquivo = pasta / "noites.jsonl";
    SettingsVariant v("[replicador]\nhistorico=" + arquivo.string() + "\n", "headless-historico");
    ASSERT_EQ(rodar({QStringLiteral("--marcas"), QStringLiteral("--sim")}, v.path()).status, 0);
    EXPECT_TRUE(fs::exists(arquivo));
    EXPECT_FALSE(fs::exists(fs::path(pastaDeDados()) / "replicador-lumiara" / "historico.jsonl"));
    const Saida h = rodar({QStringLiteral("--historico")}, v.path());
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(contem(h.out, "marcas")) << h.out;
    // Without the key, the data folder's history, which has no run.
    const Saida vazio = rodar({QStringLiteral("--historico")});
    EXPECT_EQ(vazio.status, 0) << vazio.err;
    EXPECT_TRUE(contem(vazio.out, "Nenhuma execução registrada")) << vazio.out;
    // A key that does not read ends --historico like any command.
    SettingsVariant ruim("[replicador]\nestrito=talvez\n", "headless-historico-ruim");
    EXPECT_EQ(rodar({QStringLiteral("--historico")}, ruim.path()).status, 6);
    fs::remove_all(pasta);
}

// The report says where and how it was made: the version, the machine, the
// settings file and every option given; after --atualizar --verificar it
// holds the verification; a store reached but left untouched is told apart
// from one never contacted.
TEST_F(Headless, TheReportSaysWhereItRanWithWhatAndWhatWasVerified)
{
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-completo.json").string();
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--verificar"),
                     QStringLiteral("--filiais"), QStringLiteral("crato,cd"), QStringLiteral("--relatorio"),
                     QString::fromStdString(arquivo), QStringLiteral("--silencioso")});
    ASSERT_EQ(s.status, 0) << s.err;
    QJsonObject r = lerJson(arquivo);
    EXPECT_FALSE(std::as_const(r)["versao"].toString().isEmpty());
    EXPECT_EQ(std::as_const(r)["maquina"].toString(), QSysInfo::machineHostName());
    EXPECT_EQ(std::as_const(r)["configuracao"].toString().toStdString(), settingsFile());
    QStringList opcoes;
    for (const QJsonValue& o : std::as_const(r)["opcoes"].toArray())
        opcoes << o.toString();
    EXPECT_EQ(opcoes, (QStringList{"--config=" + QString::fromStdString(settingsFile()), "--atualizar", "--sim",
                                   "--verificar", "--filiais=crato,cd", "--relatorio=" + QString::fromStdString(arquivo),
                                   "--silencioso"}));
    EXPECT_EQ(std::as_const(r)["verificacao_resultado"].toString(), "concluido");
    EXPECT_TRUE(std::as_const(r)["verificacao"]["crato"]["cadprod"].isObject()) << QJsonDocument(r).toJson().toStdString();
    EXPECT_EQ(std::as_const(r)["verificacao"]["crato"]["cadprod"]["faltando"].toInt(-1), 0);
    EXPECT_FALSE(std::as_const(r)["verificacao"]["juazeiro"].isObject());

    // A verification's own report carries the same.
    s = rodar({QStringLiteral("--verificar"), QStringLiteral("--relatorio"), QString::fromStdString(arquivo)});
    r = lerJson(arquivo);
    EXPECT_FALSE(std::as_const(r)["versao"].toString().isEmpty());
    EXPECT_EQ(std::as_const(r)["configuracao"].toString().toStdString(), settingsFile());
    EXPECT_TRUE(std::as_const(r)["opcoes"].toArray().contains(QStringLiteral("--verificar")));

    // Stopped by a safety rail: every store was reached, none was written.
    exec("central", "delete from tabprecositens");
    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
               QString::fromStdString(arquivo)});
    EXPECT_EQ(s.status, 8) << s.err;
    r = lerJson(arquivo);
    for (const char* filial : {"juazeiro", "crato", "saopedro", "cd"})
        EXPECT_EQ(std::as_const(r)["filiais"][QLatin1String(filial)]["resultado"].toString(), "intocada") << filial;
    EXPECT_TRUE(contem(s.out, "contatada, nada gravado")) << s.out;
    std::filesystem::remove(arquivo);
}

// How the update run sends: --so-diferencas, else diferencas = in the
// settings, which --completa overrides. The report tells which way it went,
// by its options and, per table, by what it found equal; a full run's report
// has no key of those. A diferencas that does not read is a settings error
// for every command; --mostrar-config shows the one that does.
TEST_F(Headless, TheUpdateRunSendsOnlyWhatDiffersByItsOptionOrItsSettings)
{
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-diferencas.json").string();
    SettingsVariant sim("[replicador]\ndiferencas = sim\n", "headless-diferencas");
    struct Caso {
        const char* oQue;
        QStringList argumentos;
        std::string config;
        bool soDiferencas;
    };
    const Caso casos[] = {
        {"no option, no setting", {}, settingsFile(), false},
        {"the option", {QStringLiteral("--so-diferencas")}, settingsFile(), true},
        {"the setting", {}, sim.path(), true},
        {"--completa over the setting", {QStringLiteral("--completa")}, sim.path(), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        const Saida s = rodar(QStringList{QStringLiteral("--atualizar"), QStringLiteral("--sim"),
                                          QStringLiteral("--relatorio"), QString::fromStdString(arquivo)} +
                                  c.argumentos,
                              c.config);
        ASSERT_EQ(s.status, 0) << s.err;
        const QJsonObject r = lerJson(arquivo);
        EXPECT_EQ(r["opcoes"].toArray().contains(QStringLiteral("--so-diferencas")), c.soDiferencas)
            << QJsonDocument(r).toJson().toStdString();
        const QJsonObject cadprod = r["filiais"]["crato"]["tabelas"]["cadprod"].toObject();
        ASSERT_FALSE(cadprod.isEmpty()) << QJsonDocument(r).toJson().toStdString();
        for (const char* chave : {"iguais", "blocos_iguais", "blocos_enviados"})
            EXPECT_EQ(cadprod.contains(QLatin1String(chave)), c.soDiferencas) << chave;
        for (const std::string& g : filiais)
            EXPECT_EQ(count(g, "cadprod"), 2) << g;
    }
    std::filesystem::remove(arquivo);

    Saida s = rodar({QStringLiteral("--mostrar-config")}, sim.path());
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "[replicador]\n  diferencas: sim (a atualização envia só o que mudou)")) << s.out;
    s = rodar({QStringLiteral("--mostrar-config")});
    EXPECT_TRUE(contem(s.out, "[replicador]\n  diferencas: não (a atualização envia tudo)")) << s.out;

    exec("central", "update cadprod set descricao = 'Batom novo' where codprod = 1");
    SettingsVariant ruim("[replicador]\ndiferencas = talvez\n", "headless-diferencas-ruim");
    for (const QStringList& comando : {QStringList{QStringLiteral("--atualizar"), QStringLiteral("--sim")},
                                       QStringList{QStringLiteral("--marcas"), QStringLiteral("--sim")},
                                       QStringList{QStringLiteral("--mostrar-config")}}) {
        s = rodar(comando, ruim.path());
        EXPECT_EQ(s.status, 6) << comando.join(' ').toStdString() << s.err;
        EXPECT_TRUE(contem(s.err, "diferencas, no grupo [replicador] de " + ruim.path() +
                                      ", deve ser sim ou não, não \"talvez\"."))
            << s.err;
    }
    EXPECT_EQ(scalar("crato", "select descricao from cadprod where codprod = 1"), "Batom") << "nothing written";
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

#ifndef _WIN32
// A server stopped (it accepts the connection and never greets) is given up
// after the connect time-out, without a window as in it.
TEST_F(Headless, AServerThatNeverGreetsIsGivenUpAfterTheConnectTimeOut)
{
    const auto inicio = std::chrono::steady_clock::now();
    Saida s;
    {
        ServidorParado parado("crato");
        s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")});
    }
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_EQ(s.status, 3) << s.err;
    EXPECT_TRUE(contem(s.out + s.err, "Não foi possível conectar na Filial Crato")) << s.out << s.err;
    // No speed target: a hang detector, far below the read time-out.
    EXPECT_LT(segundos, 60.0);
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 0) << g;
}

// SIGTERM stops the run before its next write: exit 1, the report says
// "cancelado", and no store is left with half a product.
TEST_F(Headless, SigtermStopsTheRunBeforeItsNextWriteAndEndsWithOne)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) "
                    "select seq, concat('Produto ', seq), 'N' from seq_3_to_300");
    exec("central", "insert into codbarras (codprod, codbarras) select seq, concat('789', seq) from seq_1_to_300");
    // Another session holds Juazeiro's products table: the run waits there.
    struct Travada {
        Travada() { exec("juazeiro-lote", "lock tables cadprod write, codbarras write"); }
        ~Travada() { exec("juazeiro-lote", "unlock tables"); }
    };
    auto travada = std::make_unique<Travada>();
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-cancelado.json").string();
    std::filesystem::remove(relatorio);
    auto p = iniciar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
                      QString::fromStdString(relatorio)});
    bool esperando = false;
    for (int i = 0; i < 600 && !esperando; ++i) {
        QThread::msleep(50);
        esperando = scalar("juazeiro", "select count(*) from information_schema.processlist "
                                       "where state like 'Waiting for table%'")
                    != "0";
    }
    ASSERT_TRUE(esperando);
    p->terminate();  // SIGTERM
    QThread::msleep(200);
    travada.reset();
    const Saida s = esperar(*p);
    EXPECT_EQ(s.status, 1) << s.out << s.err;
    QFile arquivo(QString::fromStdString(relatorio));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    const QJsonObject r = QJsonDocument::fromJson(arquivo.readAll()).object();
    EXPECT_EQ(r.value(QStringLiteral("resultado")).toString(), QStringLiteral("cancelado"));
    EXPECT_EQ(r.value(QStringLiteral("saida")).toInt(), 1);
    for (const std::string& g : filiais) {
        EXPECT_EQ(scalar(g, "select count(*) from codbarras b where not exists "
                            "(select 1 from cadprod p where p.codprod = b.codprod)"),
                  "0")
            << g;
        EXPECT_EQ(count(g, "tabprecositens"), 0) << g;
    }
    // The products Juazeiro was receiving when the signal came are there
    // whole (their batch was being written) or not at all.
    const long long produtos = count("juazeiro", "cadprod");
    EXPECT_TRUE(produtos == 0 || produtos == 300) << produtos;
    std::filesystem::remove(relatorio);
}

// The last line of the run history, as JSON.
QJsonObject ultimaDoHistorico()
{
    std::ifstream in(std::filesystem::path(pastaDeDados()) / "replicador-lumiara" / "historico.jsonl");
    std::string linha, ultima;
    while (std::getline(in, linha))
        if (!linha.empty())
            ultima = linha;
    return QJsonDocument::fromJson(QByteArray::fromStdString(ultima)).object();
}

// What the report says of each store after a stop, checked against what the
// store holds: a store with products of this run is "parcial" with the
// first and last code it holds for certain (codes 1..n, sent in order), and
// holds none past them (or past talvez_ate); one without is untouched. The
// history's line says the same.
void conferirParada(const QJsonObject& r, const std::string& saidaPadrao)
{
    EXPECT_EQ(r["resultado"].toString(), "cancelado");
    EXPECT_EQ(r["saida"].toInt(), 1);
    int comProdutos = 0;
    for (const std::string& g : filiais) {
        SCOPED_TRACE(g);
        const QJsonObject f = r["filiais"][QString::fromStdString(g)].toObject();
        const long long n = count(g, "cadprod");
        const QString resultado = f["resultado"].toString();
        if (n == 0) {
            EXPECT_TRUE(resultado == "intocada" || resultado == "nao_alcancada") << resultado.toStdString();
            continue;
        }
        ++comProdutos;
        EXPECT_TRUE(resultado == "parcial" || resultado == "desconhecido") << resultado.toStdString();
        const QJsonObject rec = f["recebidas"]["cadprod"].toObject();
        ASSERT_FALSE(rec.isEmpty()) << QJsonDocument(f).toJson().toStdString();
        EXPECT_EQ(rec["primeira"].toString(), "1");
        const long long ultima = rec["ultima"].toString().toLongLong();
        const long long talvez = rec["talvez_ate"].isNull() ? ultima : rec["talvez_ate"].toString().toLongLong();
        EXPECT_EQ(std::stoll(scalar(g, "select count(*) from cadprod where codprod <= " + std::to_string(ultima)).value()),
                  ultima);
        EXPECT_LE(n, std::max(ultima, talvez));
        EXPECT_EQ(contagem(r, g.c_str(), "cadprod", "inseridas"), ultima);
    }
    EXPECT_GT(comProdutos, 0);
    EXPECT_TRUE(contem(saidaPadrao, "incompleta")) << saidaPadrao;
    const QJsonObject h = ultimaDoHistorico();
    EXPECT_EQ(h["resultado"].toString(), "cancelado");
    for (const std::string& g : filiais) {
        const QString id = QString::fromStdString(g);
        EXPECT_EQ(h["filiais"][id]["resultado"], r["filiais"][id]["resultado"]) << g;
        EXPECT_EQ(h["filiais"][id]["recebidas"], r["filiais"][id]["recebidas"]) << g;
    }
}

// SIGINT and SIGTERM in the middle of the products, in the full run and in
// the one that sends only what differs: the stores hold thousands of new
// products, and the report, the history and the table say which.
TEST_F(Headless, AStoppedRunTellsWhatEachStoreHolds)
{
    struct Caso {
        const char* oQue;
        int sinal;
        const char* modo;
    };
    const std::vector<Caso> casos{
        {"SIGINT, full run", SIGINT, "--completa"},
        {"SIGTERM, only what differs", SIGTERM, "--so-diferencas"},
    };
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-parado.json").string();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) "
                        "select seq, concat('Produto ', seq), 'N' from seq_1_to_30000");
        std::filesystem::remove(relatorio);
        auto p = iniciar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QString::fromLatin1(c.modo),
                          QStringLiteral("--relatorio"), QString::fromStdString(relatorio)});
        // Stopped once a few remessas are committed everywhere.
        bool chegou = false;
        for (int i = 0; i < 3000 && !chegou && p->state() != QProcess::NotRunning; ++i) {
            QThread::msleep(10);
            chegou = count("cd", "cadprod") >= 1500;
        }
        ASSERT_TRUE(chegou);
        ::kill(pid_t(p->processId()), c.sinal);
        const Saida s = esperar(*p);
        EXPECT_EQ(s.status, 1) << s.err;
        EXPECT_TRUE(contem(s.err, "Cancelando…")) << s.err;
        EXPECT_LT(count("cd", "cadprod"), 30000) << "the run ended before the signal";
        conferirParada(lerJson(relatorio), s.out);
    }
    std::filesystem::remove(relatorio);
}

// A store that stops answering (SIGSTOP) holds no stop back: the first
// SIGINT ends the run within a few seconds, a second one sooner, and each
// leaves the report, the JSON and the history; stopped while the stores are
// connected, the run is cancelled, not failed. No speed target: a bound
// far below the five minutes of the read time-out.
TEST_F(Headless, AStopTakesEffectWhileAStoreDoesNotAnswer)
{
    struct Caso {
        const char* oQue;
        bool aoConectar;  // stopped before the run starts
        int sinais;
    };
    const std::vector<Caso> casos{
        {"mid-run, one SIGINT", false, 1},
        {"mid-run, two SIGINTs", false, 2},
        {"while connecting", true, 1},
    };
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-travado.json").string();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) "
                        "select seq, concat('Produto ', seq), 'N' from seq_1_to_30000");
        std::filesystem::remove(relatorio);
        std::optional<ServidorParado> parado;
        if (c.aoConectar)
            parado.emplace("crato");
        auto p = iniciar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
                          QString::fromStdString(relatorio)});
        if (c.aoConectar) {
            QThread::msleep(1500);
        } else {
            bool chegou = false;
            for (int i = 0; i < 3000 && !chegou && p->state() != QProcess::NotRunning; ++i) {
                QThread::msleep(10);
                chegou = count("crato", "cadprod") >= 1000;
            }
            ASSERT_TRUE(chegou);
            parado.emplace("crato");
            QThread::msleep(500);  // the run is waiting on Crato now
        }
        const auto inicio = std::chrono::steady_clock::now();
        for (int i = 0; i < c.sinais; ++i) {
            ::kill(pid_t(p->processId()), SIGINT);
            QThread::msleep(100);
        }
        const Saida s = esperar(*p);
        const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        parado.reset();  // Crato goes on
        EXPECT_LT(segundos, 30.0);
        if (c.aoConectar) {
            EXPECT_LT(segundos, 10.0) << "the connect held the stop back until its time-out (15 s)";
        }
        EXPECT_EQ(s.status, 1) << s.err;
        EXPECT_TRUE(contem(s.err, "Cancelando…")) << s.err;
        const QJsonObject r = lerJson(relatorio);
        EXPECT_EQ(r["resultado"].toString(), "cancelado") << s.err;
        const QJsonObject h = ultimaDoHistorico();
        EXPECT_EQ(h["resultado"].toString(), "cancelado");
        EXPECT_EQ(h["inicio"], r["inicio"]);
        if (c.aoConectar) {
            for (const std::string& g : filiais)
                EXPECT_EQ(count(g, "cadprod"), 0) << g;
        } else {
            // Those that answered hold what they committed, and say so.
            for (const std::string g : {"juazeiro", "saopedro", "cd"}) {
                EXPECT_GT(count(g, "cadprod"), 0) << g;
                const QString resultado = r["filiais"][QString::fromStdString(g)]["resultado"].toString();
                EXPECT_TRUE(resultado == "parcial" || resultado == "desconhecido") << g << " " << resultado.toStdString();
            }
        }
    }
    std::filesystem::remove(relatorio);
}

// A branch that cannot be reached at the start: nothing is sent anywhere,
// and the stores that were connected are told "intocada", not "não alcançada".
TEST_F(Headless, ABranchDownLeavesTheConnectedOnesUntouched)
{
    SettingsVariant v("[crato]\nport=1\n", "headless-crato-fora");
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-fora.json").string();
    const Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--relatorio"),
                           QString::fromStdString(relatorio)},
                          v.path());
    EXPECT_EQ(s.status, 3) << s.err;
    const QJsonObject r = lerJson(relatorio);
    EXPECT_EQ(r["filiais"]["crato"]["resultado"].toString(), "nao_alcancada");
    const QJsonObject h = ultimaDoHistorico();
    for (const char* g : {"juazeiro", "saopedro", "cd"}) {
        EXPECT_EQ(r["filiais"][g]["resultado"].toString(), "intocada") << g;
        EXPECT_EQ(h["filiais"][g]["resultado"].toString(), "intocada") << g;
        EXPECT_EQ(count(g, "cadprod"), 0) << g;
    }
    std::filesystem::remove(relatorio);
}

// The report, the log and the history go into regular files only: a pipe
// at their name (there at the start, or put there during the run) is
// refused, never opened waiting for a reader; the run is done and its
// status says so.
TEST_F(Headless, APipeAtAFilesNameIsRefusedNeverWaitedOn)
{
    namespace fs = std::filesystem;
    const fs::path pasta = fs::temp_directory_path() / "replicador-fila";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    struct Caso {
        const char* oQue;
        const char* opcao;  // empty: the history
        bool duranteACorrida;
    };
    const std::vector<Caso> casos{
        {"the report, a pipe from the start", "--relatorio", false},
        {"the report, a pipe put in its place during the run", "--relatorio", true},
        {"the log", "--log", false},
        {"the history", "", false},
    };
    const fs::path historico = fs::path(pastaDeDados()) / "replicador-lumiara" / "historico.jsonl";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        const fs::path fila = *c.opcao ? pasta / "fila" : historico;
        fs::remove(fila);
        fs::create_directories(fila.parent_path());
        QStringList args{QStringLiteral("--marcas"), QStringLiteral("--sim")};
        if (*c.opcao)
            args << QString::fromLatin1(c.opcao) << QString::fromStdString(fila.string());
        if (!c.duranteACorrida) {
            ASSERT_EQ(::mkfifo(fila.c_str(), 0600), 0);
        }
        auto p = iniciar(args);
        if (c.duranteACorrida) {  // the name was free when the program looked at it, or about to be looked at
            ASSERT_EQ(::mkfifo(fila.c_str(), 0600), 0);
        }
        const auto inicio = std::chrono::steady_clock::now();
        ASSERT_TRUE(p->waitForFinished(60000)) << "the run waits on the pipe";
        const Saida s{p->exitCode(), p->readAllStandardOutput().toStdString(), p->readAllStandardError().toStdString()};
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(60));
        EXPECT_GE(s.status, 5) << s.err;
        EXPECT_TRUE(contem(s.err, fila.string())) << s.err;
        EXPECT_TRUE(contem(s.err, "não é um arquivo comum")) << s.err;
        EXPECT_TRUE(contem(s.out, "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO")) << s.out;
        // Nothing went into the pipe: opened without waiting, it holds nothing.
        struct stat st{};
        ASSERT_EQ(::lstat(fila.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        const int fd = ::open(fila.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        char b[16];
        EXPECT_LE(::read(fd, b, sizeof b), 0);
        ::close(fd);
        fs::remove(fila);
    }
    fs::remove_all(pasta);
}
#endif

namespace {

// A sixth server named in the settings as a store, without a rebuild: the
// sandbox's sixth server, iguatu, with "lojas = iguatu" written here.
class LojaDasConfiguracoes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!temLojaExtra())
            GTEST_SKIP() << "o sandbox não tem o sexto servidor (REPLICADOR_SANDBOX_LOJAS_EXTRAS=iguatu, "
                            "como scripts/test.sh o inicia)";
        emptyAll();
        esvaziar(lojaExtra);
        exec("central", "insert into cadprod (codprod, descricao, excluido, punit) values "
                        "(1, 'Batom', 'N', 9.9), (2, 'Pente', 'N', 4.5), (3, 'Escova', 'S', 1)");
        exec("central", "insert into codbarras (codprod, codbarras) values (1, '789001'), (2, '789002')");
        exec("central", "insert into cadsecao (codsecao, secao) values ('01', 'Perfumaria'), ('02', 'Cabelos')");
        exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
        exec("central", "insert into tabprecositens (id, codprod, codtab, preco) values (10, 1, 1, 9.9), (11, 2, 1, 4.5)");
    }

    // Each of the run's tables, as sorted rows.
    static std::map<std::string, std::vector<Linha>> tabelasDe(const std::string& grupo)
    {
        std::map<std::string, std::vector<Linha>> out;
        for (const char* t : {"cadprod", "codbarras", "cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes",
                              "cadtabprecos", "tabprecositens"}) {
            std::vector<Linha> r = rows(grupo, std::string("select * from ") + t);
            std::sort(r.begin(), r.end());
            out[t] = std::move(r);
        }
        return out;
    }

    SettingsVariant comIguatu{"[replicador]\nlojas = iguatu\n", "loja-extra"};
};

TEST_F(LojaDasConfiguracoes, TheUpdateVerificationAndPreviewServeItAndItEndsAsJuazeiroDoes)
{
    const std::string relatorio = (std::filesystem::temp_directory_path() / "replicador-loja-extra.json").string();
    const QString r = QString::fromStdString(relatorio);

    // Before the run the preview finds what Iguatu lacks, and names it.
    Saida s = rodar({QStringLiteral("--previa")}, comIguatu.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "Iguatu")) << s.out;
    s = rodar({QStringLiteral("--verificar")}, comIguatu.path());
    EXPECT_EQ(s.status, 9) << s.out << s.err;  // differences

    s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--detalhado"),
               QStringLiteral("--relatorio"), r},
              comIguatu.path());
    ASSERT_EQ(s.status, 0) << s.err;
    // After the four, in the status texts' spelling: the name in capitals.
    EXPECT_TRUE(contem(s.out, " SEÇOES DE CD \n")) << s.out;
    EXPECT_TRUE(contem(s.out, " SEÇOES DE IGUATU \n")) << s.out;
    EXPECT_TRUE(contem(s.out, " GRADES DE IGUATU \n")) << s.out;
    EXPECT_LT(s.out.find("GRADES DE CD"), s.out.find("SEÇOES DE IGUATU"));
    EXPECT_FALSE(tabelasDe("juazeiro")["cadprod"].empty());
    EXPECT_EQ(tabelasDe(lojaExtra), tabelasDe("juazeiro"));

    // The report names it after the four, with its own counts.
    const QJsonObject j = lerJson(relatorio);
    const QJsonObject iguatu = j["filiais"]["iguatu"].toObject();
    EXPECT_EQ(iguatu["nome"].toString(), QStringLiteral("Iguatu"));
    EXPECT_EQ(iguatu["resultado"].toString(), QStringLiteral("concluido"));
    EXPECT_EQ(iguatu["tabelas"]["cadprod"]["inseridas"].toInteger(-1), 3);
    std::filesystem::remove(relatorio);
    // So does the history.
    Saida h = rodar({QStringLiteral("--historico"), QStringLiteral("1")}, comIguatu.path());
    EXPECT_TRUE(contem(h.out, "CD concluída,")) << h.out;
    EXPECT_TRUE(contem(h.out, "Iguatu concluída")) << h.out;

    // The verification finds it equal, and names it in its grid.
    s = rodar({QStringLiteral("--verificar")}, comIguatu.path());
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_TRUE(contem(s.out, "Iguatu")) << s.out;

    // A second run finds nothing to insert there.
    s = rodar({QStringLiteral("--previa")}, comIguatu.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(tabelasDe(lojaExtra), tabelasDe("juazeiro"));
}

TEST_F(LojaDasConfiguracoes, FiliaisWithItsIdServesOnlyItAndTheRefreshesServeIt)
{
    Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim"), QStringLiteral("--filiais=iguatu")},
                    comIguatu.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(count(lojaExtra, "cadprod"), 3);
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 0) << g;

    // The supplier refresh serves it like the three; without a -lote group
    // the item refresh does not.
    exec("central", "insert into cadfornec (codfornec, fornecedor) values (1, 'Lumi')");
    s = rodar({QStringLiteral("--fornecedores"), QStringLiteral("--sim"), QStringLiteral("--detalhado")},
              comIguatu.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "ATUALIZANDO FORNECEDORE EM IGUATU")) << s.out;
    EXPECT_EQ(count(lojaExtra, "cadfornec"), 1);
    EXPECT_EQ(count("cd", "cadfornec"), 0);
    s = rodar({QStringLiteral("--itens"), QStringLiteral("--sim"), QStringLiteral("--filiais=iguatu")},
              comIguatu.path());
    EXPECT_EQ(s.status, 2) << s.err;
    EXPECT_TRUE(contem(s.err, "--itens não atende a filial iguatu (use juazeiro, crato ou saopedro).")) << s.err;

    // With its -lote group it does, after the three.
    const db::OptionFile f = db::readOptionFile(settingsFile());
    SettingsVariant comLote("[replicador]\nlojas = iguatu\n[iguatu-lote]\nhost=127.0.0.1\nport=" +
                                f.value(lojaExtra, "port").value() + "\n",
                            "loja-extra-lote");
    s = rodar({QStringLiteral("--itens"), QStringLiteral("--sim")}, comLote.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(count(lojaExtra, "tabprecositens"), 2);
    EXPECT_EQ(count("saopedro", "tabprecositens"), 2);
    EXPECT_EQ(count("cd", "tabprecositens"), 0);

    // --mostrar-config names it, its second set too.
    s = rodar({QStringLiteral("--mostrar-config")}, comLote.path());
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_TRUE(contem(s.out, "[iguatu] Iguatu\n")) << s.out;
    EXPECT_TRUE(contem(s.out, "[iguatu-lote] Iguatu\n")) << s.out;
    EXPECT_LT(s.out.find("[cd] CD"), s.out.find("[iguatu] Iguatu"));
}

TEST_F(LojaDasConfiguracoes, PointedAtAnotherStoresServerItIsRefusedBeforeAnythingIsWritten)
{
    const std::string portaDoCrato = db::readOptionFile(settingsFile()).value("crato", "port").value();
    for (const std::string& porta : {portaDoCrato, db::readOptionFile(settingsFile()).value("central", "port").value()}) {
        SettingsVariant v("[replicador]\nlojas = iguatu\n[iguatu]\nport=" + porta + "\n", "loja-extra-mesma");
        const Saida s = rodar({QStringLiteral("--atualizar"), QStringLiteral("--sim")}, v.path());
        EXPECT_EQ(s.status, 8) << porta << ": " << s.err;
        EXPECT_TRUE(contem(s.err, "Iguatu")) << s.err;
        for (const std::string& g : filiais)
            EXPECT_EQ(count(g, "cadprod"), 0) << g;
    }
}

TEST_F(LojaDasConfiguracoes, ATableOfStoresThatDoesNotReadIsASettingsError)
{
    struct Caso {
        const char* linhas;
        const char* trecho;
    };
    const Caso casos[] = {
        {"lojas = Iguatu\n", "\"Iguatu\" não serve de nome de loja"},
        {"lojas = iguatu,são-pedro\n", "\"são-pedro\" não serve de nome de loja"},
        {"lojas = iguatu,,barbalha\n", "\"\" não serve de nome de loja"},
        {"lojas = crato\n", "\"crato\" já é uma loja da rede"},
        {"lojas = iguatu,iguatu\n", "a loja \"iguatu\" foi dada mais de uma vez"},
        {"lojas = central\n", "\"central\" é o nome de um grupo que não é de loja"},
        {"lojas = client\n", "\"client\" é o nome de um grupo que não é de loja"},
        {"lojas = replicador\n", "\"replicador\" é o nome de um grupo que não é de loja"},
        {"lojas = iguatu\nnome-recife = Recife\n", "nome-recife, no grupo [replicador]"},
        {"lojas = iguatu\nnome-crato = Outra\n", "o nome das quatro lojas da rede não muda"},
        {"lojas = iguatu\nnome-iguatu =\n", "o nome da loja não pode ficar vazio"},
        {"lojas = iguatu\nnome-iguatu = crato\n", "\"crato\" já é o nome da loja crato"},
    };
    for (const Caso& c : casos) {
        SettingsVariant v(std::string("[replicador]\n") + c.linhas, "loja-extra-ruim");
        for (const QStringList& comando : {QStringList{QStringLiteral("--atualizar"), QStringLiteral("--sim")},
                                           QStringList{QStringLiteral("--mostrar-config")}}) {
            const Saida s = rodar(comando, v.path());
            EXPECT_EQ(s.status, 6) << c.linhas << s.err;
            EXPECT_TRUE(contem(s.err, c.trecho)) << c.linhas << s.err;
            EXPECT_TRUE(contem(s.err, "no grupo [replicador] de " + v.path())) << s.err;
        }
    }
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 0) << g;
}

}  // namespace
