// Where the settings file is found and when it is refused. The client
// library reads the file itself; these checks come first.

#include "db/connection.h"
#include "rede/rede.h"
#include "db/error.h"
#include "db/settings.h"
#include "support/sandbox.h"

#include "replication/tela.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/wait.h>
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
    // No file at all: what to do, and the example where the package put it,
    // never a path of the source tree.
    m = messageOf({"", "central"});
    EXPECT_NE(m.find("--config"), std::string::npos) << m;
#ifndef _WIN32
    EXPECT_NE(m.find("/usr/share/doc/replicador-lumiara/replicador.cnf.example"), std::string::npos) << m;
#endif
    EXPECT_EQ(m.find("config/replicador.cnf.example"), std::string::npos) << m;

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
        {"[central]\nhost=x\n!include " + (dir / "falta.cnf").string() + "\n", 3, "arquivo incluído não existe"},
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
                          "[juazeiro]\nssl\ndefault-character-set=utf8mb4\n"
                          "[saopedro]\n[cd]\n[crato-lote]\npassword=NuncaMostrar2\n");
    std::vector<db::EndpointDescription> d = rede::descreverRede(f);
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
    EXPECT_EQ(d[1].charset, "utf8mb4");
    EXPECT_FALSE(d[5].present);  // juazeiro-lote
    EXPECT_TRUE(d[6].present);

    const std::string texto = db::formatEndpoints(f, d);
    EXPECT_EQ(texto.find("NuncaMostrar"), std::string::npos) << texto;
    for (const char* parte : {"[central] Central", "central.example:3307", "banco: matriz", "usuário: loja",
                              "TLS: sim, certificado verificado", "TLS: sim, sem verificar", "conjunto de caracteres: utf8mb4",
                              "[juazeiro-lote] Juazeiro\n  grupo ausente", "leitura 20 s"})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte << "\n" << texto;

    // A malformed file is refused rather than described.
    EXPECT_THROW(rede::descreverRede(write("ruim.cnf", "[central\nhost=x\n")), db::SettingsError);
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
    for (const db::EndpointDescription& d : rede::descreverRede(f)) {
        EXPECT_TRUE(d.present) << d.group;
        EXPECT_NE(d.host, "") << d.group;
        EXPECT_EQ(db::checkSettings({f, d.group}).host, d.host);
    }
}

TEST_F(Settings, AMalformedLineIsNamedByFileLineAndKeyNeverByItsValue)
{
    const std::string segredo = "Segredo-7Q!x";
    struct Caso {
        std::string texto;
        int linha;
        std::string motivo;
    };
    const std::vector<Caso> casos{
        {"password=" + segredo + "\n[central]\nhost=x\n", 1, "a chave password vem antes"},
        {segredo + "\n[central]\nhost=x\n", 1, "a linha vem antes"},
        {"pass word=" + segredo + "\n[central]\n", 1, "a linha vem antes"},
        {"[central]\nhost=x\n\"password=" + segredo + "\"\n", 3, "aspas"},
        {"[central]\nhost=x\n'" + segredo + "'\n", 3, "aspas"},
        {"[client password=" + segredo + "\n[central]\nhost=x\n", 1, "falta o ]"},
        {"[central] password=" + segredo + "\nhost=x\n", 1, "depois do ]"},
        {"[ password=" + segredo + "]\n[central]\nhost=x\n", 1, "começa com espaço"},
        {"[central]\nhost=x\n!password=" + segredo + "\n", 3, "diretiva"},
        {"[central]\nhost=x\n!include " + segredo + "\n", 3, "arquivo incluído não existe"},
        {"[central]\nhost=x\n!includedir " + segredo + "\n", 3, "pasta incluída não existe"},
        {"[central]\nhost=x\nread-timeout=" + segredo + "\n", 3, "read-timeout"},
        {"[central]\nhost=x\ndefault-character-set=" + segredo + "\n", 3, "default-character-set"},
        {"[central]\nhost=x\nPASSWORD=" + segredo + "\n", 3, "escreva password"},
        {"[central]\nhost=x\npassword=" + std::string(4000, 'x') + segredo + "\n", 3, "longa demais"},
        {"[central]\nhost=x\npassword=" + segredo + std::string(1, '\0') + "\n", 3, "caractere nulo"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.motivo);
        const std::string f = write("segredo.cnf", c.texto);
        const std::string m = messageOf({f, "central"});
        EXPECT_NE(m.find(f + ", linha " + std::to_string(c.linha) + ":"), std::string::npos) << m;
        EXPECT_NE(m.find(c.motivo), std::string::npos) << m;
        EXPECT_EQ(m.find(segredo), std::string::npos) << m;
        EXPECT_EQ(m.find("Segredo"), std::string::npos) << m;
    }
}

TEST_F(Settings, EveryCharacterSetButUtf8mb4IsRefusedAsASettingsError)
{
    for (const std::string conjunto : {"sjis", "latin1", "utf8", "utf8mb3", "gbk", "binary", ""}) {
        for (const std::string grupo : {"client", "central", "crato"}) {
            SCOPED_TRACE(conjunto + " in [" + grupo + "]");
            const std::string f = write("conjunto.cnf", "[central]\nhost=x\n[" + grupo + "]\nhost=y\n"
                                                        "default-character-set=" + conjunto + "\n");
            const std::string m = messageOf({f, "central"});
            EXPECT_NE(m.find(f + ", linha 5:"), std::string::npos) << m;
            EXPECT_NE(m.find("fala sempre utf8mb4"), std::string::npos) << m;
            EXPECT_NE(m.find("default-character-set=utf8mb4"), std::string::npos) << m;
            // The description of the file refuses it too.
            EXPECT_THROW(rede::descreverRede(f), db::SettingsError);
        }
    }
    for (const std::string conjunto : {"utf8mb4", "UTF8MB4", " utf8mb4 "}) {
        const std::string f = write("conjunto.cnf", "[client]\ndefault-character-set=" + conjunto + "\n[central]\nhost=x\n");
        EXPECT_EQ(messageOf({f, "central"}), "") << conjunto;
        EXPECT_EQ(db::checkSettings({f, "central"}).charset, "utf8mb4");
    }
}

// Secrets besides the password: a key's passphrase in the file, and the
// private key file a group names.
TEST_F(Settings, PassphrasesAndPrivateKeysAreKeptLikePasswords)
{
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    // The chain's lock's secret (in [replicador]) too.
    for (const std::string chave : {"ssl-passphrase", "tls-passphrase", "segredo-da-trava"}) {
        const std::string grupo = chave == "segredo-da-trava" ? "[central]\nhost=x\n[replicador]\n" : "[central]\nhost=x\n";
        const std::string f = write("frase.cnf", grupo + chave + "=FraseSecreta\n", rw | fs::perms::others_read);
        const std::string m = messageOf({f, "central"});
        EXPECT_NE(m.find("chmod 600 '" + f + "'"), std::string::npos) << chave << ": " << m;
        EXPECT_EQ(m.find("FraseSecreta"), std::string::npos) << m;
        fs::permissions(f, rw);
        EXPECT_EQ(messageOf({f, "central"}), "") << chave;
    }

    const std::string chavePrivada = write("certs/cliente-key.pem", "-----BEGIN PRIVATE KEY-----\n");
    for (const std::string chave : {"ssl-key", "tls-key"}) {
        SCOPED_TRACE(chave);
        const std::string f = write("chave.cnf", "[client]\nhost=x\n[central]\n" + chave + "=" + chavePrivada + "\n");
        EXPECT_EQ(messageOf({f, "central"}), "");
        fs::permissions(chavePrivada, rw | fs::perms::group_read);
        std::string m = messageOf({f, "central"});
        EXPECT_NE(m.find("A chave privada " + chavePrivada), std::string::npos) << m;
        EXPECT_NE(m.find("chmod 600 '" + chavePrivada + "'"), std::string::npos) << m;
        fs::permissions(chavePrivada, rw);
        // Another group's key is not this connection's.
        EXPECT_EQ(messageOf({write("outra.cnf", "[client]\nhost=x\n[central]\n[crato]\n" + chave + "=" +
                                                     (dir / "nenhuma.pem").string() + "\n"), "central"}), "");
        m = messageOf({write("falta.cnf", "[client]\nhost=x\n[central]\n" + chave + "=" + (dir / "nenhuma.pem").string() + "\n"),
                       "central"});
        EXPECT_NE(m.find(", linha 4: " + chave), std::string::npos) << m;
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(chavePrivada.c_str(), 65534, 65534), 0);
            m = messageOf({f, "central"});
            EXPECT_NE(m.find("pertence a outro usuário"), std::string::npos) << m;
            ASSERT_EQ(::chown(chavePrivada.c_str(), 0, 0), 0);
        }
    }
}

// Another local user who could rename or replace anything on the way to the
// file could swap it between the check and the use: every folder up to the
// root is checked, and a link is followed only when no one else can change it.
TEST_F(Settings, EveryFolderAndLinkOnTheWayToTheFileIsCheckedUpToTheRoot)
{
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    const std::string fundo = write("a/b/c/replicador.cnf", "[central]\nhost=x\n");
    EXPECT_EQ(messageOf({fundo, "central"}), "");

    // Writable by others two folders up.
    fs::permissions(dir / "a", fs::perms::all);
    std::string m = messageOf({fundo, "central"});
    EXPECT_NE(m.find("A pasta " + (dir / "a").string() + " pode ser alterado"), std::string::npos) << m;
    EXPECT_NE(m.find("chmod go-w '" + (dir / "a").string() + "'"), std::string::npos) << m;
    fs::permissions(dir / "a", fs::perms::all | fs::perms::sticky_bit);
    EXPECT_EQ(messageOf({fundo, "central"}), "");
    fs::permissions(dir / "a", fs::perms::owner_all);

    // A link of ours, in a folder of ours, to a file of ours: followed.
    fs::create_directory_symlink(dir / "a" / "b", dir / "atalho");
    EXPECT_EQ(messageOf({(dir / "atalho" / "c" / "replicador.cnf").string(), "central"}), "");
    fs::create_symlink("c/replicador.cnf", dir / "a" / "b" / "relativo.cnf");
    EXPECT_EQ(messageOf({(dir / "atalho" / "relativo.cnf").string(), "central"}), "");
    // A link to a folder others can write is refused there.
    fs::permissions(dir / "a" / "b" / "c", fs::perms::all);
    m = messageOf({(dir / "atalho" / "relativo.cnf").string(), "central"});
    EXPECT_NE(m.find("chmod go-w '" + (dir / "a" / "b" / "c").string() + "'"), std::string::npos) << m;
    fs::permissions(dir / "a" / "b" / "c", fs::perms::owner_all);
    // A link inside a folder others can write: they could re-point it.
    fs::create_directories(dir / "publica");
    fs::create_symlink(fundo, dir / "publica" / "replicador.cnf");
    fs::permissions(dir / "publica", fs::perms::all);
    m = messageOf({(dir / "publica" / "replicador.cnf").string(), "central"});
    EXPECT_NE(m.find("chmod go-w '" + (dir / "publica").string() + "'"), std::string::npos) << m;
    // A link that points to itself.
    fs::create_symlink(dir / "laco", dir / "laco");
    EXPECT_NE(messageOf({(dir / "laco").string(), "central"}).find("Atalhos demais"), std::string::npos);

    // Something that is not a file is refused without being read (a pipe would block).
    ASSERT_EQ(::mkfifo((dir / "fila.cnf").c_str(), 0600), 0);
    m = messageOf({(dir / "fila.cnf").string(), "central"});
    EXPECT_NE(m.find("não é um arquivo"), std::string::npos) << m;

    if (::geteuid() != 0)
        return;  // what follows needs another real user
    // Owned by another user: a folder two levels up, a link, the target of a link.
    ASSERT_EQ(::chown((dir / "a").c_str(), 65534, 65534), 0);
    m = messageOf({fundo, "central"});
    EXPECT_NE(m.find("A pasta " + (dir / "a").string() + " pertence a outro usuário (uid 65534)"), std::string::npos) << m;
    m = messageOf({(dir / "atalho" / "c" / "replicador.cnf").string(), "central"});
    EXPECT_NE(m.find("pertence a outro usuário"), std::string::npos) << m;
    ASSERT_EQ(::chown((dir / "a").c_str(), 0, 0), 0);

    fs::create_symlink(fundo, dir / "alheio.cnf");
    ASSERT_EQ(::lchown((dir / "alheio.cnf").c_str(), 65534, 65534), 0);
    m = messageOf({(dir / "alheio.cnf").string(), "central"});
    EXPECT_NE(m.find("O atalho " + (dir / "alheio.cnf").string() + " pertence a outro usuário"), std::string::npos) << m;
    ASSERT_EQ(::lchown((dir / "atalho").c_str(), 65534, 65534), 0);
    m = messageOf({(dir / "atalho" / "c" / "replicador.cnf").string(), "central"});
    EXPECT_NE(m.find("O atalho " + (dir / "atalho").string()), std::string::npos) << m;

    // The same for what a file includes.
    const std::string inc = write("d/inc.cnf", "[central]\nhost=x\n");
    ASSERT_EQ(::chown((dir / "d").c_str(), 65534, 65534), 0);
    m = messageOf({write("inclui.cnf", "[client]\n!include " + inc + "\n"), "central"});
    EXPECT_NE(m.find(", linha 2: "), std::string::npos) << m;
    EXPECT_NE(m.find("pertence a outro usuário"), std::string::npos) << m;
    (void)rw;
}

// The library is handed the text that was checked: only the keys of the
// group and of [client], includes in place, each value as it was read.
TEST_F(Settings, TheLibraryIsHandedTheCheckedTextOfTheGroupNeverTheFile)
{
    const std::string inc = write("inc/portas.cnf", "[central]\nport=3399\n[crato]\nport=4000\n");
    const std::string f = write("principal.cnf",
                                "[client]\nuser=loja\npassword =  \"  a\\\\b\\\"c #;d  \" \n!include " + inc +
                                    "\nssl\n[crato]\npassword=DeOutroGrupo\n[central]\nhost=central.example\n");
    const db::CheckedSettings checked = db::readCheckedSettings({f, "central"});
    EXPECT_EQ(checked.endpoint.port, "3399");
    EXPECT_EQ(checked.optionText, "[client]\nuser=\"loja\"\npassword=\"  a\\\\b\"c #;d  \"\n[central]\nport=\"3399\"\n"
                                  "[client]\nssl\n[central]\nhost=\"central.example\"\n");
    EXPECT_EQ(checked.optionText.find("DeOutroGrupo"), std::string::npos);

    const db::PrivateOptionFile copia(checked.optionText);
    std::ifstream in(copia.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), checked.optionText);
    EXPECT_EQ(copia.path().find(dir.string()), std::string::npos) << "a copy of its own, not the file: " << copia.path();
#ifdef __linux__
    // In memory and sealed: not even this process can change it.
    std::ofstream(copia.path(), std::ios::app) << "port=1\n";
    std::ifstream again(copia.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), checked.optionText);
#endif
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

#ifndef _WIN32
std::string textoDe(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void escrever(const fs::path& p, const std::string& text)
{
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

std::string portaDaSessao(MYSQL* m)
{
    if (mysql_query(m, "select @@port") != 0)
        return std::string("erro: ") + mysql_error(m);
    db::ResultHandle r(mysql_store_result(m));
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    return row && row[0] ? row[0] : "";
}

// Where the client library connects with a given option file and group: the
// server's port, or the library's error.
std::string portaPelaBiblioteca(const std::string& optionFile, const std::string& group)
{
    db::MysqlHandle m(mysql_init(nullptr));
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_FILE, optionFile.c_str());
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_GROUP, group.c_str());
    if (!mysql_real_connect(m.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0))
        return std::string("erro: ") + mysql_error(m.get());
    return portaDaSessao(m.get());
}

// Between the check and the connect the file is rewritten in place, and then
// its whole folder is swapped for another: the library still gets the bytes
// that were checked, while the file read by its name would lead elsewhere.
TEST(SettingsOnTheServers, TheConnectionUsesWhatWasCheckedWhateverBecomesOfTheFileAfterwards)
{
    const fs::path dir = fs::temp_directory_path() / "replicador-troca";
    fs::remove_all(dir);
    fs::create_directories(dir / "conf");
    const std::string sandbox = textoDe(teste::settingsFile());
    const std::string central = teste::scalar("central", "select @@port").value();
    const std::string juazeiro = teste::scalar("juazeiro", "select @@port").value();
    const fs::path arquivo = dir / "conf" / "replicador.cnf";
    const fs::path porta = dir / "conf" / "porta.cnf";
    escrever(arquivo, sandbox + "\n[alvo]\nhost=127.0.0.1\n!include " + porta.string() + "\n");
    escrever(porta, "[alvo]\nport=" + central + "\n");

    const db::CheckedSettings checked = db::readCheckedSettings({arquivo.string(), "alvo"});
    EXPECT_EQ(checked.endpoint.port, central);
    escrever(porta, "[alvo]\nport=" + juazeiro + "\n");
    {
        const db::PrivateOptionFile copia(checked.optionText);
        EXPECT_EQ(portaPelaBiblioteca(copia.path(), "alvo"), central);
    }
    EXPECT_EQ(portaPelaBiblioteca(arquivo.string(), "alvo"), juazeiro);

    fs::rename(dir / "conf", dir / "velha");
    fs::create_directories(dir / "conf");
    escrever(arquivo, sandbox + "\n[alvo]\nhost=127.0.0.1\nport=" + juazeiro + "\n");
    {
        const db::PrivateOptionFile copia(checked.optionText);
        EXPECT_EQ(portaPelaBiblioteca(copia.path(), "alvo"), central);
    }
    EXPECT_EQ(portaPelaBiblioteca(arquivo.string(), "alvo"), juazeiro);

    // A connection checks the file when it connects and hands the library
    // that copy: the file and what it includes are opened once each, by the
    // check, and never again by the library.
    escrever(arquivo, sandbox + "\n[alvo]\nhost=127.0.0.1\n!include " + porta.string() + "\n");
    escrever(porta, "[alvo]\nport=" + juazeiro + "\n");
    db::Connection c("Alvo", {arquivo.string(), "alvo"});
#ifdef __linux__
    const int avisos = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(avisos, 0);
    const int principal = inotify_add_watch(avisos, arquivo.c_str(), IN_OPEN);
    const int incluido = inotify_add_watch(avisos, porta.c_str(), IN_OPEN);
#endif
    c.connect();
    EXPECT_EQ(portaDaSessao(c.handle()), juazeiro);
#ifdef __linux__
    std::map<int, int> aberturas;
    alignas(inotify_event) char eventos[4096];
    for (ssize_t n; (n = ::read(avisos, eventos, sizeof eventos)) > 0;)
        for (char* p = eventos; p < eventos + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            ++aberturas[e->wd];
            p += sizeof(inotify_event) + e->len;
        }
    ::close(avisos);
    EXPECT_EQ(aberturas[principal], 1);
    EXPECT_EQ(aberturas[incluido], 1);
#endif
    fs::remove_all(dir);
}

// The library reads no option file of its own besides the one it is handed
// (/etc/my.cnf, ~/.my.cnf, $MYSQL_HOME/my.cnf): another plugin folder or
// authentication plugin cannot come in that way.
TEST(SettingsOnTheServers, NoOtherOptionFileReachesTheLibrary)
{
    const fs::path dir = fs::temp_directory_path() / "replicador-casa";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string intruso = "[client]\nhost=10.255.255.1\nport=1\nplugin-dir=" + dir.string() +
                                "\ndefault-auth=intruso\n[central]\nport=1\n";
    escrever(dir / ".my.cnf", intruso);
    escrever(dir / "my.cnf", intruso);
    const std::string casa = std::getenv("HOME") ? std::getenv("HOME") : "";
    definir("HOME", dir.string());
    definir("MYSQL_HOME", dir.string());
    db::Connection c("Central", {teste::settingsFile(), "central"});
    EXPECT_NO_THROW(c.connect());
    definir("HOME", casa);
    apagar("MYSQL_HOME");
    EXPECT_EQ(portaDaSessao(c.handle()), teste::scalar("central", "select @@port").value());
    fs::remove_all(dir);
}

// Blanks at the ends, quotes, backslashes, # and ; in a password reach the
// server as the file says.
TEST(SettingsOnTheServers, AValueReachesTheLibraryAsItWasRead)
{
    const std::string senha = "  a\\b\"c #;d  ";
    std::string sql = "create user 'escape'@'127.0.0.1' identified by ";
    teste::admin("central").appendQuoted(sql, senha);
    teste::exec("central", "drop user if exists 'escape'@'127.0.0.1'");
    teste::exec("central", sql);
    teste::exec("central", "grant select on beleza.* to 'escape'@'127.0.0.1'");
    const fs::path f = fs::temp_directory_path() / "replicador-escape.cnf";
    escrever(f, textoDe(teste::settingsFile()) + "\n[escape]\nhost=127.0.0.1\nport=" +
                    teste::scalar("central", "select @@port").value() + "\nuser=escape\n"
                    "password =  \"  a\\\\b\\\"c #;d  \" \n");
    db::Connection c("Escape", {f.string(), "escape"});
    EXPECT_NO_THROW(c.connect());
    teste::exec("central", "drop user 'escape'@'127.0.0.1'");
    fs::remove(f);
}
#endif

#ifdef __linux__
// Another local user who owns a folder on the way swaps the settings file
// for one of its own, back and forth as fast as it can, while the program
// connects again and again: every attempt is refused, and neither its server
// nor its plugin folder is ever used.
TEST(SettingsOnTheServers, AnotherUserSwappingTheFileNeverGetsItsSettingsUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another real user";
    const fs::path dir = fs::temp_directory_path() / "replicador-corrida";
    fs::remove_all(dir);
    const fs::path dele = dir / "dele";
    fs::create_directories(dele / "boa");
    fs::create_directories(dele / "ma");
    const std::string sandbox = textoDe(teste::settingsFile());
    const std::string central = teste::scalar("central", "select @@port").value();
    const std::string juazeiro = teste::scalar("juazeiro", "select @@port").value();
    escrever(dele / "boa" / "replicador.cnf", sandbox + "\n[alvo]\nhost=127.0.0.1\nport=" + central + "\n");
    escrever(dele / "ma" / "replicador.cnf", sandbox + "\n[alvo]\nhost=127.0.0.1\nport=" + juazeiro +
                                                 "\nplugin-dir=" + (dele / "ma").string() + "\ndefault-auth=intruso\n");
    // The good file and its folder are root's; the folder above them is the other user's.
    for (const fs::path& p : {dele, dele / "ma", dele / "ma" / "replicador.cnf"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);

    // What the two processes share: how many swaps were made, and when to stop.
    struct Compartilhado {
        std::atomic<unsigned> trocas{0};
        std::atomic<bool> parar{false};
    };
    void* memoria = ::mmap(nullptr, sizeof(Compartilhado), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memoria, MAP_FAILED);
    auto* comum = new (memoria) Compartilhado;
    const pid_t outro = ::fork();
    ASSERT_GE(outro, 0);
    if (outro == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const std::string boa = (dele / "boa").string(), ma = (dele / "ma").string(), meio = (dele / "meio").string();
        while (!comum->parar)
            if (::rename(boa.c_str(), meio.c_str()) == 0 && ::rename(ma.c_str(), boa.c_str()) == 0
                && ::rename(meio.c_str(), ma.c_str()) == 0)
                ++comum->trocas;
        ::_exit(0);
    }
    while (comum->trocas == 0 && ::waitpid(outro, nullptr, WNOHANG) == 0)
        std::this_thread::yield();

    int recusadas = 0, alheias = 0, outras = 0;
    for (int i = 0; i < 300; ++i) {
        db::Connection c("Alvo", {(dele / "boa" / "replicador.cnf").string(), "alvo"});
        try {
            c.connect();
            if (portaDaSessao(c.handle()) != central)
                ++alheias;
        } catch (const db::SettingsError&) {
            ++recusadas;
        } catch (const db::DbError&) {
            ++outras;  // the library never got as far as the other's plugin
        }
    }
    comum->parar = true;
    int estado = 0;
    ::waitpid(outro, &estado, 0);
    const unsigned trocas = comum->trocas;
    ::munmap(memoria, sizeof(Compartilhado));
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    EXPECT_GT(trocas, 0u) << "the other user never swapped anything";
    EXPECT_EQ(alheias, 0);
    EXPECT_EQ(outras, 0);
    EXPECT_EQ(recusadas, 300);
    fs::remove_all(dir);
}
#endif

}  // namespace
