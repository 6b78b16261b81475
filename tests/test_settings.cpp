// Where the settings file is found and when it is refused. The client
// library reads the file itself; these checks come first.

#include "db/connection.h"
#include "db/error.h"
#include "db/settings.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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
    EXPECT_NE(m.find("chmod 600 " + open), std::string::npos) << m;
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
