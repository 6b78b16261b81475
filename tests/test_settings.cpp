// Where the settings file is found and when it is refused. The client
// library reads the file itself; these checks come first.

#include "db/connection.h"
#include "db/endpoints.h"
#include "db/error.h"
#include "db/settings.h"
#include "support/sandbox.h"

#include "replication/tela.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

void definir(const char* nome, const std::string& valor)
{
#ifdef _WIN32
    _putenv_s(nome, valor.c_str());
#else
    setenv(nome, valor.c_str(), 1);
#endif
}

void apagar(const char* nome)
{
#ifdef _WIN32
    _putenv_s(nome, "");
#else
    unsetenv(nome);
#endif
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("replicador-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        saved = std::getenv("REPLICADOR_CONFIG") ? std::getenv("REPLICADOR_CONFIG") : "";
    }
    void TearDown() override
    {
        definir("REPLICADOR_CONFIG", saved);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write)
    {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        fs::permissions(p, perms);
        return p.string();
    }
    std::string messageOf(const db::EndpointSettings& s)
    {
        try {
            db::checkSettings(s);
        } catch (const db::SettingsError& e) {
            return e.what();
        }
        return {};
    }

    fs::path dir;
    std::string saved;
};

#ifndef _WIN32  // the user and system folders, and file modes, are those of POSIX systems
TEST_F(Settings, TheFileIsSoughtInOrder)
{
    std::string explicitFile = write("explicit.cnf", "[central]\n");
    std::string envFile = write("env.cnf", "[central]\n");
    std::string xdgFile = write("xdg/replicador-lumiara/replicador.cnf", "[central]\n");
    definir("XDG_CONFIG_HOME", (dir / "xdg").string());

    definir("REPLICADOR_CONFIG", envFile);
    EXPECT_EQ(db::locateSettingsFile(explicitFile), explicitFile);
    EXPECT_EQ(db::locateSettingsFile(std::nullopt), envFile);
    apagar("REPLICADOR_CONFIG");
    EXPECT_EQ(db::locateSettingsFile(std::nullopt), xdgFile);
    EXPECT_EQ(db::userSettingsPath(), xdgFile);
    apagar("XDG_CONFIG_HOME");
    definir("HOME", dir.string());
    EXPECT_EQ(db::userSettingsPath(), (dir / ".config/replicador-lumiara/replicador.cnf").string());
    EXPECT_EQ(db::systemSettingsPath(), "/etc/replicador-lumiara/replicador.cnf");
}

TEST_F(Settings, UnusableFilesAreRefusedWithAMessageThatSaysWhy)
{
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    std::string open = write("aberto.cnf", "[client]\npassword=segredo123\n[central]\nhost=x\n", shared);
    std::string noGroup = write("semgrupo.cnf", "[crato]\nhost=x\n");
    std::string noPassword = write("semsenha.cnf", "[central]\nhost=x\n", shared);
    std::string fine = write("bom.cnf", "[client]\npassword = segredo123\n[central]\nhost=x\n");

    std::string m = messageOf({open, "central"});
    EXPECT_NE(m.find("chmod 600 '" + open + "'"), std::string::npos) << m;
    // As the error boxes show it: no full stop glued to the path of the command.
    EXPECT_EQ(replication::textoDoErro(m).find(open + "."), std::string::npos) << m;
    EXPECT_EQ(m.find("segredo123"), std::string::npos) << "a password must never be shown";

    m = messageOf({noGroup, "central"});
    EXPECT_NE(m.find("[central]"), std::string::npos) << m;
    EXPECT_NE(m.find(noGroup), std::string::npos) << m;

    m = messageOf({(dir / "nao-existe.cnf").string(), "central"});
    EXPECT_NE(m.find("nao-existe.cnf"), std::string::npos) << m;
    EXPECT_NE(messageOf({"", "central"}).find("--config"), std::string::npos);

    EXPECT_EQ(messageOf({noPassword, "central"}), "");
    EXPECT_EQ(messageOf({fine, "central"}), "");
}

TEST_F(Settings, AConnectionRefusesAnUnsafeFileBeforeContactingAnyone)
{
    std::string open = write("aberto.cnf", "[central]\nhost=127.0.0.1\nport=1\npassword=x\n",
                             fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    db::Connection c("Central", {open, "central"});
    EXPECT_THROW(c.connect(), db::SettingsError);
}

TEST_F(Settings, WhatTheLibraryWouldReadOtherwiseThanItLooksIsRefusedNamingTheLine)
{
    struct Caso {
        std::string texto;
        int linha;
        std::string motivo;
    };
    const std::vector<Caso> casos{
        {"[client\nhost=x\n[central]\n", 1, "falta o ]"},
        {"host=x\n[central]\n", 1, "antes do primeiro [grupo]"},
        {"[central]\nhost=x\nHOST=y\n", 3, "escreva host"},
        {"# servidores\n[ central ]\nhost=x\n", 2, "escreva [central]"},
        {"[central] host=x\n", 1, "depois do ]"},
        {"[central]\nhost=x\n!include\n", 3, "!include ARQUIVO"},
        {"[central]\nhost=x\n!inclua outro.cnf\n", 3, "!include ARQUIVO"},
        {"[central]\nhost=x\n!include\toutro.cnf\n", 3, "!include ARQUIVO"},
        {"[central]\nhost=x\n!include  outro.cnf\n", 3, "!include ARQUIVO"},
        {"[central]\nhost=x\n\"port=1\"\n", 3, "aspas"},
        {"[central]\nhost=x\nread-timeout=cinco\n", 3, "read-timeout"},
        {"[central]\nhost=x\nwrite-timeout=0\n", 3, "write-timeout"},
        {"[central]\nhost=x\n!include " + (dir / "falta.cnf").string() + "\n", 3, "falta.cnf"},
        {"[central]\nhost=x\nssl-ca=/etc/ca.pem\nssl-verify-server-cert=0\n", 4, "ssl-verify-server-cert"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        std::string f = write("malformado.cnf", c.texto);
        std::string m = messageOf({f, "central"});
        EXPECT_NE(m.find(f + ", linha " + std::to_string(c.linha) + ":"), std::string::npos) << m;
        EXPECT_NE(m.find(c.motivo), std::string::npos) << m;
    }
}

TEST_F(Settings, TheHostOfEveryGroupComesFromTheFile)
{
    std::string semHost = write("semhost.cnf", "[client]\nuser=root\n[central]\nport=3307\n");
    std::string m = messageOf({semHost, "central"});
    EXPECT_NE(m.find("[central]"), std::string::npos) << m;
    EXPECT_NE(m.find("host="), std::string::npos) << m;
    // A group of another program does not count, [client] does.
    EXPECT_NE(messageOf({write("outro.cnf", "[mysql]\nhost=x\n[central]\n"), "central"}), "");
    EXPECT_EQ(messageOf({write("cliente.cnf", "[client]\nhost=x\n[central]\n"), "central"}), "");
    // A host given in a section that comes after is the one the library keeps.
    db::EffectiveEndpoint e = db::checkSettings({write("dois.cnf", "[central]\nhost=a\n[client]\nhost=b\n"), "central"});
    EXPECT_EQ(e.host, "b");
}

TEST_F(Settings, IncludedFilesAreCheckedLikeTheMainOne)
{
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    std::string inc = write("inc/senhas.cnf", "[client]\npassword=segredo\n[central]\nhost=incluido\nport=4000\n");
    std::string main = write("principal.cnf", "!include " + inc + "\n[crato]\nhost=c\n");
    db::EffectiveEndpoint e = db::checkSettings({main, "central"});
    EXPECT_EQ(e.host, "incluido");
    EXPECT_EQ(e.port, "4000");

    fs::permissions(inc, rw | fs::perms::group_write);
    std::string m = messageOf({main, "central"});
    EXPECT_NE(m.find(inc), std::string::npos) << m;
    EXPECT_NE(m.find("chmod go-w"), std::string::npos) << m;

    fs::permissions(inc, rw | fs::perms::others_read);
    m = messageOf({main, "central"});
    EXPECT_NE(m.find("chmod 600 '" + inc + "'"), std::string::npos) << m;
    fs::permissions(inc, rw);

    // A folder: only its my.cnf is read, and whoever may add one is refused.
    std::string pasta = (dir / "conf.d").string();
    write("conf.d/my.cnf", "[central]\nhost=da-pasta\n");
    std::string comPasta = write("compasta.cnf", "[client]\nhost=x\n!includedir " + pasta + "\n");
    EXPECT_EQ(db::checkSettings({comPasta, "central"}).host, "da-pasta");
    fs::permissions(pasta, fs::perms::owner_all | fs::perms::others_all);
    m = messageOf({comPasta, "central"});
    EXPECT_NE(m.find(pasta), std::string::npos) << m;
    fs::permissions(pasta, fs::perms::owner_all);

    // A file including itself is stopped.
    std::string laco = (dir / "laco.cnf").string();
    write("laco.cnf", "[central]\nhost=x\n!include " + laco + "\n");
    EXPECT_NE(messageOf({laco, "central"}).find("inclusões demais"), std::string::npos);
}

TEST_F(Settings, AFileOthersCanChangeIsRefusedEvenWithoutAPassword)
{
    std::string f = write("gravavel.cnf", "[central]\nhost=x\n",
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
    std::string m = messageOf({f, "central"});
    EXPECT_NE(m.find("chmod go-w '" + f + "'"), std::string::npos) << m;
    // The same for the folder that holds it, unless only owners may remove files there (/tmp).
    std::string aberta = write("aberta/replicador.cnf", "[central]\nhost=x\n");
    fs::permissions(dir / "aberta", fs::perms::all);
    m = messageOf({aberta, "central"});
    EXPECT_NE(m.find("chmod go-w '" + (dir / "aberta").string() + "'"), std::string::npos) << m;
    fs::permissions(dir / "aberta", fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(messageOf({aberta, "central"}), "");
    if (::geteuid() == 0) {
        // Owned by someone else than the one running the program (or root).
        std::string alheio = write("alheio.cnf", "[central]\nhost=x\n");
        ASSERT_EQ(::chown(alheio.c_str(), 65534, 65534), 0);
        m = messageOf({alheio, "central"});
        EXPECT_NE(m.find("pertence a outro usuário"), std::string::npos) << m;
    }
}

TEST_F(Settings, TheEffectiveEndpointsAreDescribedWithoutAnyPassword)
{
    std::string f = write("descrito.cnf",
                          "[client]\nuser=loja\npassword=NuncaMostrar1\nhost=padrao.example\n"
                          "[central]\nhost=central.example\nport=3307\ndatabase=matriz\n"
                          "[crato]\nssl-ca=/etc/ca.pem\nread-timeout=20\n"
                          "[juazeiro]\nssl\ndefault-character-set=latin1\n"
                          "[saopedro]\n[cd]\n[crato-lote]\npassword=NuncaMostrar2\n");
    std::vector<db::EndpointDescription> d = db::describeEndpoints(f);
    ASSERT_EQ(d.size(), 8u);
    EXPECT_EQ(d[0].group, "central");
    EXPECT_EQ(d[0].host, "central.example");
    EXPECT_EQ(d[0].port, "3307");
    EXPECT_EQ(d[0].database, "matriz");
    EXPECT_EQ(d[0].user, "loja");
    EXPECT_FALSE(d[0].tls);
    EXPECT_EQ(d[2].group, "crato");
    EXPECT_EQ(d[2].host, "padrao.example");
    EXPECT_TRUE(d[2].tls && d[2].tlsVerified);
    EXPECT_EQ(d[2].readTimeout, 20u);
    EXPECT_EQ(d[2].database, "beleza");
    EXPECT_TRUE(d[1].tls && !d[1].tlsVerified);
    EXPECT_EQ(d[1].charset, "latin1");
    EXPECT_FALSE(d[5].present);  // juazeiro-lote
    EXPECT_TRUE(d[6].present);

    const std::string texto = db::formatEndpoints(f, d);
    EXPECT_EQ(texto.find("NuncaMostrar"), std::string::npos) << texto;
    for (const char* parte : {"[central] Central", "central.example:3307", "banco: matriz", "usuário: loja",
                              "TLS: sim, certificado verificado", "TLS: sim, sem verificar", "conjunto de caracteres: latin1",
                              "[juazeiro-lote] Juazeiro\n  grupo ausente", "leitura 20 s"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;

    // A malformed file is refused rather than described.
    EXPECT_THROW(db::describeEndpoints(write("ruim.cnf", "[central\nhost=x\n")), db::SettingsError);
}

TEST_F(Settings, TheShippedExampleReadsCleanlyAndHoldsNoWorkingPassword)
{
    std::ifstream in(std::string(LUMIARA_SOURCE_DIR) + "/config/replicador.cnf.example");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    // Every password in it is a placeholder that says to replace it.
    std::istringstream linhas(text);
    int senhas = 0;
    for (std::string linha; std::getline(linhas, linha);)
        if (linha.rfind("password=", 0) == 0) {
            ++senhas;
            EXPECT_EQ(linha.rfind("password=TROQUE-", 0), 0u) << linha;
        }
    EXPECT_GT(senhas, 0);
    std::string f = write("exemplo.cnf", text);
    for (const db::EndpointDescription& d : db::describeEndpoints(f)) {
        EXPECT_TRUE(d.present) << d.group;
        EXPECT_NE(d.host, "") << d.group;
        EXPECT_EQ(db::checkSettings({f, d.group}).host, d.host);
    }
}

#endif

TEST(SettingsOnTheServers, AWrongPasswordIsRefusedWithoutShowingIt)
{
    fs::path p = fs::temp_directory_path() / "replicador-senha-errada.cnf";
    std::ifstream in(teste::settingsFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text += "\n[errada]\nhost=127.0.0.1\npassword=SenhaErradaXYZ\n";
    // Same port as central: take it from the sandbox connection.
    db::Connection central("Central", {teste::settingsFile(), "central"});
    central.connect();
    text += "port=" + teste::scalar("central", "select @@port").value() + "\n";
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    db::Connection c("Errada", {p.string(), "errada"});
    try {
        c.connect();
        FAIL() << "a wrong password must not connect";
    } catch (const db::DbError& e) {
        EXPECT_EQ(std::string(e.what()).find("SenhaErradaXYZ"), std::string::npos);
        EXPECT_EQ(e.code(), 1045u);
    }
    fs::remove(p);
}

}  // namespace
