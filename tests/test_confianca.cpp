// What the program refuses to trust: a session whose character set is not
// the one values are escaped for, a branch that is another server of the
// run, TLS asked for and not had, a store that stops answering, reloads the
// schema would carry elsewhere. Every refusal leaves every server as it was.

#include "rede/rede.h"
#include "db/error.h"
#include "db/sessao.h"
#include "maintenance/execucao.h"
#include "maintenance/manutencao.h"
#include "replication/fases/atualizacao.h"
#include "replication/conferencia/previa.h"
#include "replication/conferencia/verificacao.h"
#include "support/sandbox.h"
#include "support/servidor_falso.h"
#include "support/settings_variant.h"
#include "support/tela_de_teste.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

using namespace teste;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> tabelas{"cadprod", "codbarras", "cadsecao", "produtograde", "cadgrade", "cadcores",
                                       "cadpadroes", "cadtabprecos", "tabprecositens", "cadfornec", "cadmarca"};

// Every store table of every server, as checksums: equal means untouched.
std::vector<Linha> retrato()
{
    std::vector<Linha> out;
    for (const std::string& g : servidores)
        for (const std::string& t : tabelas) {
            Linha l = rows(g, "checksum table " + t).at(0);
            l.insert(l.begin(), g);
            out.push_back(std::move(l));
        }
    return out;
}

void semearCentral()
{
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom'), (2, 'Esmalte')");
    exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria')");
    exec("central", "insert into cadgrade (codGrade, Grade) values (1, 'Única')");
    exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
    exec("central", "insert into tabprecositens (codprod, preco, codtab) values (1, 9.9, 1), (2, 4.5, 1)");
    for (const std::string& f : filiais) {
        exec(f, "insert into cadsecao (codsecao, secao) values ('77', 'Antiga')");
        exec(f, "insert into tabprecositens (codprod, preco, codtab) values (7, 1, 1)");
    }
}

// Changes one server for a test and puts it back afterwards.
class Alteracao {
public:
    Alteracao(std::string grupo, const std::vector<std::string>& fazer, std::vector<std::string> desfazer)
        : grupo_(std::move(grupo)), desfazer_(std::move(desfazer))
    {
        for (const std::string& s : fazer)
            exec(grupo_, s);
    }
    ~Alteracao()
    {
        for (const std::string& s : desfazer_)
            try {
                exec(grupo_, s);
            } catch (...) {
            }
    }

private:
    std::string grupo_;
    std::vector<std::string> desfazer_;
};

std::string porta(const std::string& grupo)
{
    return scalar(grupo, "select @@port").value();
}

fs::path pastaDoSandbox()
{
    return fs::path(settingsFile()).parent_path();
}

class Confianca : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        semearCentral();
    }

    // Runs the update and returns the refusal's message; fails when the run is not refused.
    template <class Erro = db::SafetyError>
    std::string recusada(const std::string& settings, const std::function<void(TelaDeTeste&)>& preparar = {})
    {
        const std::vector<Linha> antes = retrato();
        rede::Rede c(settings);
        TelaDeTeste tela;
        if (preparar)
            preparar(tela);
        std::string message;
        try {
            replication::btnAtualizarClick(c, tela);
            ADD_FAILURE() << "the run was not refused";
        } catch (const Erro& e) {
            message = e.what();
        }
        EXPECT_TRUE(tela.habilitacoes.empty()) << "refused before the window was locked";
        EXPECT_EQ(retrato(), antes) << "nothing may be written anywhere: " << message;
        return message;
    }
};

bool contem(const std::string& texto, const std::string& parte)
{
    return texto.find(parte) != std::string::npos;
}

// --- 1. The character set the server really uses --------------------------------

TEST_F(Confianca, ABranchWhoseServerSwitchesTheCharacterSetIsRefusedWithNothingWritten)
{
    Alteracao conta("juazeiro",
                    {"create user 'loja'@'127.0.0.1' identified by 'loja-senha-1'",
                     "grant select, insert, update, delete on beleza.* to 'loja'@'127.0.0.1'",
                     "set global init_connect = 'SET NAMES gbk'"},
                    {"set global init_connect = ''", "drop user 'loja'@'127.0.0.1'"});
    SettingsVariant v("[juazeiro]\nuser=loja\npassword=loja-senha-1\n", "init-connect-gbk");
    const std::string m = recusada<db::ServerRefused>(v.path());
    EXPECT_TRUE(contem(m, "Juazeiro")) << m;
    EXPECT_TRUE(contem(m, "[juazeiro]")) << m;
    EXPECT_TRUE(contem(m, "gbk")) << m;
    EXPECT_TRUE(contem(m, "init_connect")) << m;

    // The settings' own init command: the library follows the change it is
    // told of, so that session is consistent, but not in utf8mb4.
    SettingsVariant latin("[crato]\ninit-command=SET NAMES latin1\n", "init-command-latin1");
    const std::string m2 = recusada<db::ServerRefused>(latin.path());
    EXPECT_TRUE(contem(m2, "Crato (grupo [crato]) foi recusado")) << m2;
    EXPECT_TRUE(contem(m2, "latin1")) << m2;
    EXPECT_TRUE(contem(m2, "init-command")) << m2;
}

// Every session speaks utf8mb4: settings that ask for another set, for one
// branch or for all, are a settings error, before anything is written.
TEST_F(Confianca, SettingsThatAskForAnotherCharacterSetAreRefusedBeforeAnythingIsWritten)
{
    for (const std::string variante : {"[cd]\ndefault-character-set=latin1\n", "[client]\ndefault-character-set=sjis\n",
                                       "[central]\ndefault-character-set=utf8\n", "[client]\ndefault-character-set=gbk\n"}) {
        SCOPED_TRACE(variante);
        SettingsVariant v(variante, "outro-conjunto");
        const std::string m = recusada<db::SettingsError>(v.path());
        EXPECT_TRUE(contem(m, v.path() + ", linha ")) << m;
        EXPECT_TRUE(contem(m, "sempre utf8mb4")) << m;
    }
}

TEST_F(Confianca, MultiByteTextAndAQuoteAfterItArriveByteExact)
{
    // U+4E57 is 0x81 0x5C in gbk: its second byte is a backslash. A quote
    // after it is where a client and server that disagree go wrong; with
    // accents, a four-byte character and a Japanese one, nothing may turn
    // into '?'.
    const std::string valor = "Batom \xe4\xb9\x97' or 1=1 -- \xe4\xb9\x97\\' Ma\xc3\xa7\xc3\xa3 "
                              "\xf0\x9f\x92\x84 \xe5\x8f\xa3\xe7\xb4\x85";
    db::Connection& central = admin("central");
    std::string sql = "update cadprod set descricao = ";
    central.appendQuoted(sql, valor);
    exec("central", sql + " where codprod = 1");
    ASSERT_EQ(scalar("central", "select descricao from cadprod where codprod = 1"), valor);
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    ASSERT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
    for (const std::string& f : filiais) {
        EXPECT_EQ(scalar(f, "select descricao from cadprod where codprod = 1"), valor) << f;
        EXPECT_EQ(count(f, "cadprod"), 2) << f;
    }
}

// --- 2. A branch is never the head office, nor another branch --------------------

TEST_F(Confianca, ABranchPointingAtAnotherServerOfTheRunIsRefusedNamingBothGroups)
{
    struct Caso {
        std::string variante, esperado1, esperado2;
    };
    const std::vector<Caso> casos{
        {"[crato]\nport=" + porta("central") + "\n", "Crato (grupo [crato])", "a Central (grupo [central])"},
        {"[cd]\nport=" + porta("juazeiro") + "\n", "CD (grupo [cd])", "Juazeiro (grupo [juazeiro])"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.variante);
        SettingsVariant v(caso.variante, "mesmo-servidor");
        const std::string m = recusada(v.path());
        EXPECT_TRUE(contem(m, caso.esperado1)) << m;
        EXPECT_TRUE(contem(m, caso.esperado2)) << m;
        EXPECT_TRUE(contem(m, v.path())) << m;
    }
    // An unchecked branch is not part of the run and is not compared.
    SettingsVariant v("[cd]\nport=" + porta("juazeiro") + "\n", "cd-desmarcado");
    rede::Rede c(v.path());
    TelaDeTeste tela;
    tela.marcadas.erase("cd");
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
    EXPECT_FALSE(c.ponto("cd").conexao.connected());
}

// --- 6. Warnings are never swallowed --------------------------------------------

// Crato's description is narrower than Central's and its price column
// smaller: "Esmalte" does not fit, nor a price of 150.
class ColunasEstreitas : public Confianca {
protected:
    void SetUp() override
    {
        Confianca::SetUp();
        exec("central", "update tabprecositens set preco = 150 where codprod = 2");
    }
    Alteracao estreitas{"crato",
                        {"alter table cadprod modify descricao varchar(5) null default null",
                         "alter table tabprecositens modify preco decimal(4,2) null default 0"},
                        {"alter table cadprod modify descricao varchar(120) null default null",
                         "alter table tabprecositens modify preco decimal(15,4) null default 0"}};

    replication::Relatorio rodar(bool estrito, bool produtos = true)
    {
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        replication::Pedido p = tela.pedido();
        p.estrito = estrito;
        p.produtos = produtos;
        replication::Relatorio r;
        try {
            maintenance::executar(replication::Comando::Atualizar, c, tela, p, r);
        } catch (const db::DbError& e) {
            erro = e;
        }
        status = tela.status;
        return r;
    }

    std::optional<db::DbError> erro;
    std::vector<std::string> status;
};

TEST_F(ColunasEstreitas, LenientTheRunEndsWithWarningsCountedWhereTheyHappened)
{
    // A store whose group code is a number: the head office's NULL arrives
    // as the empty text and is stored as 0, by rule, and is no warning.
    Alteracao numerica("crato", {"alter table cadprod modify CodGrupo int null default null"},
                       {"alter table cadprod modify CodGrupo varchar(10) null default null"});
    const replication::Relatorio r = rodar(false);
    ASSERT_FALSE(erro) << erro->what();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back(), "CONCLUÍDO COM SUCESSO...");
    EXPECT_EQ(r.resultado, "avisos");
    EXPECT_EQ(r.saida, replication::saidaAvisos);

    const replication::RelatorioDaFilial& crato = r.filiais.at(1);
    ASSERT_EQ(crato.chave, "crato");
    EXPECT_EQ(crato.resultado, "avisos");
    ASSERT_NE(crato.tabela("cadprod"), nullptr);
    EXPECT_EQ(crato.tabela("cadprod")->avisos, 1u);
    ASSERT_NE(crato.tabela("tabprecositens"), nullptr);
    EXPECT_EQ(crato.tabela("tabprecositens")->avisos, 1u);
    EXPECT_EQ(crato.avisos(), 2u);
    ASSERT_EQ(crato.primeirosAvisos.size(), 2u);
    EXPECT_TRUE(contem(crato.primeirosAvisos[0], "cadprod: ") && contem(crato.primeirosAvisos[0], "descricao"))
        << crato.primeirosAvisos[0];
    EXPECT_TRUE(contem(crato.primeirosAvisos[1], "tabprecositens: ") && contem(crato.primeirosAvisos[1], "preco"))
        << crato.primeirosAvisos[1];
    for (const replication::RelatorioDaFilial& f : r.filiais)
        if (f.chave != "crato") {
            EXPECT_EQ(f.resultado, "concluido") << f.chave;
            EXPECT_EQ(f.avisos(), 0u) << f.chave;
        }
    // What the store kept: cut, clipped, and the rule's 0.
    EXPECT_EQ(rows("crato", "select descricao, CodGrupo from cadprod order by codprod"),
              (std::vector<Linha>{{"Batom", "0"}, {"Esmal", "0"}}));
    EXPECT_EQ(scalar("crato", "select preco from tabprecositens where codprod = 2"), "99.99");

    // What the operator reads after the success text: how many, where, the first ones.
    const std::string aviso = replication::textoDosAvisos(r);
    EXPECT_TRUE(contem(aviso, "2 valores")) << aviso;
    EXPECT_TRUE(contem(aviso, "Crato: 2 (cadprod 1, tabprecositens 1)")) << aviso;
    EXPECT_TRUE(contem(aviso, "Crato, cadprod: ")) << aviso;
    EXPECT_TRUE(contem(aviso, "--estrito")) << aviso;
    EXPECT_FALSE(contem(aviso, "Juazeiro")) << aviso;
}

TEST_F(ColunasEstreitas, StrictTheValueFailsItsProductOrItsTableAndNothingOfItStays)
{
    const std::vector<Linha> itensAntes = rows("crato", "select codprod, preco from tabprecositens order by id");
    replication::Relatorio r = rodar(true);
    ASSERT_TRUE(erro);
    EXPECT_EQ(erro->servidor(), "Crato");
    EXPECT_TRUE(contem(erro->what(), "descricao")) << erro->what();
    EXPECT_EQ(r.saida, replication::saidaErro);
    // The product before it is written; the refused one is not, nor is anything after it.
    EXPECT_EQ(rows("crato", "select codprod, descricao from cadprod order by codprod"), (std::vector<Linha>{{"1", "Batom"}}));
    EXPECT_EQ(count("crato", "cadprod where descricao = 'Esmal'"), 0);

    // The prices alone: the item reload fails at Crato and its items stay whole.
    erro.reset();
    r = rodar(true, false);
    ASSERT_TRUE(erro);
    EXPECT_EQ(erro->servidor(), "Crato");
    EXPECT_TRUE(contem(erro->what(), "preco")) << erro->what();
    EXPECT_EQ(rows("crato", "select codprod, preco from tabprecositens order by id"), itensAntes);
}

// --- 7. Reloaded tables that the schema would carry elsewhere -----------------------

TEST_F(Confianca, AReloadThatWouldReachOtherRowsOrCouldBeLeftPartialIsRefusedBeforeWriting)
{
    struct Caso {
        std::string grupo;
        std::vector<std::string> fazer, desfazer;
        std::vector<std::string> esperado;
    };
    const std::vector<Caso> casos{
        {"crato",
         {"create table teste_filho (codsecao varchar(10), constraint fk_teste_secao foreign key (codsecao) "
          "references cadsecao (codsecao) on delete cascade) engine=InnoDB"},
         {"drop table if exists teste_filho"},
         {"fk_teste_secao", "teste_filho", "CASCADE", "cadsecao", "Crato (grupo [crato])"}},
        {"saopedro",
         {"create table teste_filho (codgrade int, constraint fk_teste_grade foreign key (codgrade) "
          "references cadgrade (codGrade) on delete set null) engine=InnoDB"},
         {"drop table if exists teste_filho"},
         {"fk_teste_grade", "SET NULL", "cadgrade", "São Pedro (grupo [saopedro])"}},
        {"crato",
         {"create table teste_log (n int)",
          "create trigger tg_teste_padrao after delete on cadpadroes for each row insert into teste_log values (1)"},
         {"drop trigger if exists tg_teste_padrao", "drop table if exists teste_log"},
         {"tg_teste_padrao", "cadpadroes", "Crato (grupo [crato])"}},
        {"cd", {"alter table cadcores engine=MyISAM"}, {"alter table cadcores engine=InnoDB"},
         {"cadcores", "MyISAM", "CD (grupo [cd])", "ENGINE=InnoDB"}},
        {"juazeiro", {"alter table tabprecositens engine=Aria"}, {"alter table tabprecositens engine=InnoDB"},
         {"tabprecositens", "Aria", "Juazeiro (grupo [juazeiro])"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.fazer[0]);
        Alteracao a(caso.grupo, caso.fazer, caso.desfazer);
        const std::string m = recusada(settingsFile());
        for (const std::string& e : caso.esperado)
            EXPECT_TRUE(contem(m, e)) << m;
    }
    // A restricting key is no danger: the delete would fail and roll back.
    Alteracao restrita("crato",
                       {"create table teste_filho (codsecao varchar(10), constraint fk_teste_restrita foreign key "
                        "(codsecao) references cadsecao (codsecao) on delete restrict) engine=InnoDB"},
                       {"drop table if exists teste_filho"});
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
}

TEST_F(Confianca, AnItemReloadIsCheckedOnlyWhenPricesAreReplicated)
{
    Alteracao a("juazeiro", {"alter table tabprecositens engine=MyISAM"}, {"alter table tabprecositens engine=InnoDB"});
    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcado[Controle::cbPreco] = false;
    EXPECT_EQ(replication::btnAtualizarClick(c, tela), replication::Desfecho::Concluido);
}

TEST_F(Confianca, MaintenanceCommandsCheckTheirOwnTableOnTheServersTheyWrite)
{
    {
        Alteracao a("saopedro", {"alter table cadmarca engine=MyISAM"}, {"alter table cadmarca engine=InnoDB"});
        const std::vector<Linha> antes = retrato();
        rede::Rede c(settingsFile());
        TelaDeTeste tela;
        try {
            maintenance::btnMarcaClick(c, tela);
            ADD_FAILURE() << "not refused";
        } catch (const db::SafetyError& e) {
            EXPECT_TRUE(contem(e.what(), "cadmarca")) << e.what();
            EXPECT_TRUE(contem(e.what(), "São Pedro")) << e.what();
        }
        EXPECT_EQ(retrato(), antes);
        EXPECT_TRUE(tela.habilitacoes.empty());
    }
    {
        // The second set: [crato-lote] copied onto Juazeiro's server.
        SettingsVariant v("[crato-lote]\nport=" + porta("juazeiro") + "\n", "lote-repetido");
        const std::vector<Linha> antes = retrato();
        rede::Rede c(v.path());
        TelaDeTeste tela;
        try {
            maintenance::Button1Click(c, tela);
            ADD_FAILURE() << "not refused";
        } catch (const db::SafetyError& e) {
            EXPECT_TRUE(contem(e.what(), "[crato-lote]")) << e.what();
            EXPECT_TRUE(contem(e.what(), "[juazeiro-lote]")) << e.what();
        }
        EXPECT_EQ(retrato(), antes);
    }
}

// --- 4. TLS means TLS ----------------------------------------------------------------

// Runs a command, failing the test when it fails.
void sh(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A certificate authority and a server certificate for 127.0.0.1, made with
// the openssl tool, and a second authority that signed nothing here.
class Certificados {
public:
    Certificados()
    {
        dir_ = fs::temp_directory_path() / "replicador-tls";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        sh("cd '" + d + "' && "
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 2 -subj /CN=Lumiara-Teste-CA"
           " >/dev/null 2>&1 && "
           "openssl req -x509 -newkey rsa:2048 -nodes -keyout outra-key.pem -out outra-ca.pem -days 2 "
           "-subj /CN=Outra-CA >/dev/null 2>&1 && "
           "openssl req -newkey rsa:2048 -nodes -keyout server-key.pem -out server.csr -subj /CN=127.0.0.1 "
           ">/dev/null 2>&1 && "
           "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -out server.pem -days 2 "
           "-extfile ext.cnf >/dev/null 2>&1");
    }
    ~Certificados() { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    fs::path dir_;
};

#ifndef _WIN32
// A loopback port nobody listens on now, as the system hands it out.
int portaLivre()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int porta = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        porta = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return porta;
}

// A sixth server, reachable only over TLS, from the sandbox's template.
class ServidorSoTls {
public:
    explicit ServidorSoTls(const Certificados& cert)
    {
        const fs::path sandbox = pastaDoSandbox();
        dir_ = fs::temp_directory_path() / "replicador-tls-server";
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
        fs::copy(sandbox / "template", dir_ / "data", fs::copy_options::recursive);
        const std::string d = dir_.string();
        // A port the system says is free; another program may still take it
        // before the server binds it (the loopback ports are also the
        // system's ephemeral ones), so a refused bind tries again elsewhere.
        for (int tentativa = 0; tentativa < 5 && !up_; ++tentativa) {
            port_ = portaLivre();
            fs::remove(dir_ / "s.err");
            std::string cmd = "$(command -v mariadbd || echo /usr/sbin/mariadbd) --no-defaults --datadir=" + d +
                              "/data --socket=" + d + "/s.sock --pid-file=" + d + "/s.pid --log-error=" + d +
                              "/s.err --tmpdir=" + d + "/tmp --port=" + std::to_string(port_) +
                              " --bind-address=127.0.0.1 --skip-networking=0 --skip-name-resolve"
                              " --skip-performance-schema --innodb-buffer-pool-size=64M --innodb-log-file-size=8M"
                              " --innodb-log-buffer-size=4M --innodb-use-native-aio=0"
                              " --innodb-temp-data-file-path=ibtmp1:1M:autoextend --skip-innodb-doublewrite"
                              " --innodb-buffer-pool-dump-at-shutdown=0 --innodb-buffer-pool-load-at-startup=0"
                              " --require-secure-transport=ON --ssl-ca=" + cert.path("ca.pem") +
                              " --ssl-cert=" + cert.path("server.pem") + " --ssl-key=" + cert.path("server-key.pem");
            if (::geteuid() == 0)
                cmd += " --user=root";
            sh("(" + cmd + " </dev/null >/dev/null 2>&1 &)");
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(dir_ / "s.sock") && std::chrono::steady_clock::now() < limite
                   && log().find("Aborting") == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            up_ = fs::exists(dir_ / "s.sock");
        }
    }
    ~ServidorSoTls()
    {
        std::ifstream in(dir_ / "s.pid");
        long pid = 0;
        if (in >> pid && pid > 0) {
            ::kill(pid_t(pid), SIGTERM);
            for (int i = 0; i < 600 && ::kill(pid_t(pid), 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        fs::remove_all(dir_);
    }
    bool up() const { return up_; }
    int port() const { return port_; }
    std::string log() const
    {
        std::ifstream in(dir_ / "s.err");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path dir_;
    int port_ = 0;
    bool up_ = false;
};

TEST(Tls, AGroupThatAsksForTlsIsEncryptedAndVerifiedOrRefused)
{
    Certificados cert;
    ServidorSoTls tls(cert);
    ASSERT_TRUE(tls.up()) << tls.log();
    const std::string alvo = "host=127.0.0.1\nport=" + std::to_string(tls.port()) + "\ndatabase=mysql\n";
    SettingsVariant v("[tls-ca]\n" + alvo + "ssl-ca=" + cert.path("ca.pem") +
                      "\n[tls-outra-ca]\n" + alvo + "ssl-ca=" + cert.path("outra-ca.pem") +
                      "\n[tls-sem-ca]\n" + alvo + "ssl\n"
                      "[tls-nada]\n" + alvo +
                      "[plano-ca]\nssl-ca=" + cert.path("ca.pem") + "\nhost=127.0.0.1\nport=" + porta("juazeiro") +
                      "\n[plano-ssl]\nssl=1\nhost=127.0.0.1\nport=" + porta("juazeiro") + "\n",
                      "tls");

    auto conectar = [&](const std::string& grupo) {
        auto c = std::make_unique<db::Connection>("Teste " + grupo, db::EndpointSettings{v.path(), grupo});
        c->connect();
        return c;
    };
    // Verified against the right authority, with the name in the certificate.
    auto ok = conectar("tls-ca");
    EXPECT_NE(mysql_get_ssl_cipher(ok->handle()), nullptr);
    // The session was set up once the cipher was there.
    db::Query configurada(ok.get(), {"select @@session.max_error_count"});
    configurada.open();
    EXPECT_EQ(configurada.field(0).asInteger(), 65535);
    // Encrypted without a CA: allowed, though not verified.
    EXPECT_NE(mysql_get_ssl_cipher(conectar("tls-sem-ca")->handle()), nullptr);

    // A certificate from another authority, and plain servers given TLS keys.
    for (const std::string grupo : {"tls-outra-ca", "plano-ca", "plano-ssl"}) {
        SCOPED_TRACE(grupo);
        try {
            conectar(grupo);
            ADD_FAILURE() << "connected without the TLS it asked for";
        } catch (const db::ServerRefused& e) {
            EXPECT_TRUE(contem(e.what(), "[" + grupo + "]")) << e.what();
            EXPECT_TRUE(contem(e.what(), "TLS")) << e.what();
        }
    }
    // A server that wants TLS refuses a group without it: its own error.
    EXPECT_THROW(conectar("tls-nada"), db::DbError);
}

// A server that is not what the settings say: it offers no TLS, and once
// the client answers its greeting it asks for the clear-text login method.
// Every byte the client sends is kept. The password never arrives, whatever
// the group says about TLS; a group that asks for TLS sends nothing at all,
// not even the user's name. Only a group that names the clear-text method
// answers it (which shows that the server would have got it).
TEST(Tls, NoPasswordGoesToAServerThatAsksForItInClearAndNoLoginWithoutTheTlsAsked)
{
    Certificados cert;
    ServidorFalso falso(ServidorFalso::Depois::TextoClaro);
    const std::string senha = "Segredo-Que-Nao-Sai-7f3a";
    const std::string alvo = "host=127.0.0.1\nport=" + std::to_string(falso.porta()) +
                             "\nuser=usuario-falso\npassword=" + senha + "\nconnect-timeout=3\n";
    struct Caso {
        std::string grupo, chaves;
        bool tls;                     // refused before anything is sent
        bool nomeiaOTextoClaro = false;
    };
    const std::vector<Caso> casos{
        {"sem-chaves", "", false},
        {"ssl", "ssl=1\n", true},
        {"ssl-ca", "ssl-ca=" + cert.path("ca.pem") + "\n", true},
        {"verificado", "ssl-ca=" + cert.path("ca.pem") + "\nssl-verify-server-cert\n", true},
        {"chave", "ssl-cert=" + cert.path("server.pem") + "\nssl-key=" + cert.path("server-key.pem") + "\n", true},
        {"outros-metodos", "restricted-auth=mysql_native_password,client_ed25519,dialog\n", false},
        {"nomeia", "restricted-auth=mysql_native_password,mysql_clear_password\n", false, true},
    };
    std::string grupos;
    for (const Caso& c : casos)
        grupos += "[falso-" + c.grupo + "]\n" + alvo + c.chaves;
    SettingsVariant v(grupos, "falso");
    ::chmod(cert.path("server-key.pem").c_str(), 0600);

    std::size_t antes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.grupo);
        db::Connection conexao("Falso", {v.path(), "falso-" + c.grupo});
        try {
            conexao.connect();
            ADD_FAILURE() << "connected to the fake server";
        } catch (const db::DbError& e) {
            const std::string m = e.what();
            if (!c.nomeiaOTextoClaro) {
                EXPECT_NE(dynamic_cast<const db::ServerRefused*>(&e), nullptr) << m;
                EXPECT_TRUE(contem(m, "[falso-" + c.grupo + "]")) << m;
                EXPECT_TRUE(contem(m, c.tls ? "TLS" : "método de login")) << m;
                EXPECT_FALSE(contem(m, senha)) << m;
            }
        }
        // This connection's bytes, as the server got them.
        const std::string tudo = falso.recebido();
        const std::string desta = tudo.substr(antes);
        antes = tudo.size();
        EXPECT_EQ(contem(desta, senha), c.nomeiaOTextoClaro);
        if (c.tls)
            EXPECT_EQ(desta, "") << "a group that asks for TLS sent something to a server without it";
        else
            EXPECT_TRUE(contem(desta, "usuario-falso")) << "the fake server got no login at all";
    }
    EXPECT_EQ(falso.conexoes(), int(casos.size()));
}

// A server that accepts the login and then says nothing more is given up
// after the connect time-out, as one that never greets is, not after the
// read time-out of the program's statements.
TEST(Tls, AServerSilentAfterTheLoginIsGivenUpAfterTheConnectTimeout)
{
    ServidorFalso falso(ServidorFalso::Depois::Silencio);
    SettingsVariant v("[mudo]\nhost=127.0.0.1\nport=" + std::to_string(falso.porta()) +
                          "\nconnect-timeout=2\nread-timeout=600\n",
                      "mudo");
    db::Connection c("Mudo", {v.path(), "mudo"});
    const auto inicio = std::chrono::steady_clock::now();
    try {
        c.connect();
        ADD_FAILURE() << "connected to a silent server";
    } catch (const db::DbError& e) {
        const std::string m = e.what();
        EXPECT_TRUE(contem(m, "Mudo (grupo [mudo])")) << m;
        EXPECT_TRUE(contem(m, "não respondeu em 2 s")) << m;
        EXPECT_TRUE(db::isConnectionFailure(e)) << m;
    }
    // About two seconds; far from the ten minutes of the read time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(30));
    EXPECT_FALSE(c.connected());
    // The login went, and the session's set-up after it.
    EXPECT_TRUE(contem(falso.recebido(), "SET SESSION sql_mode")) << falso.recebido();
}

// --- 9. A branch that takes small packets ----------------------------------------

// Juazeiro's new sessions take packets of 1 MB at most, and the catalogue
// has long rows and many barcodes: every command that writes it, and the
// comparisons, keep within its packet, and it ends as the head office.
TEST_F(Confianca, ABranchThatTakesPacketsOfOneMegabyteIsServedByEveryCommand)
{
    Alteracao pequena("juazeiro", {"set global max_allowed_packet = 1048576"},
                      {"set global max_allowed_packet = " +
                       scalar("juazeiro", "select @@global.max_allowed_packet").value()});
    exec("central", "insert into cadprod (codprod, descricao, excluido) "
                    "select seq, concat(repeat('Descrição longa ', 7), seq), 'N' from seq_3_to_3002");
    exec("central", "insert into codbarras (codprod, codbarras) select p.seq, concat(p.seq, '-', b.seq, '-789123456') "
                    "from seq_3_to_3002 p, seq_1_to_8 b");
    exec("central", "insert into tabprecositens (codprod, preco, codtab) select seq, seq / 10, 1 from seq_3_to_3002");
    exec("central", "insert into cadfornec (codfornec, fornecedor, fantasia, endereco, email) "
                    "select seq, concat(repeat('Fornecedor ', 7), seq), repeat('F', 60), repeat('Rua ', 20), "
                    "repeat('e', 100) from seq_1_to_4000");

    rede::Rede c(settingsFile());
    TelaDeTeste tela;
    tela.marcarSo({"juazeiro"});
    replication::Pedido p = tela.pedido();
    p.confirmado = true;
    p.forcar = true;
    // The run twice: first the products are inserted, then updated.
    for (replication::Comando t : {replication::Comando::Fornecedores, replication::Comando::Itens,
                                  replication::Comando::Atualizar, replication::Comando::Atualizar}) {
        SCOPED_TRACE(std::string(replication::definicao(t).nome));
        replication::Relatorio r;
        try {
            EXPECT_EQ(maintenance::executar(t, c, tela, p, r), replication::Desfecho::Concluido);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    EXPECT_EQ(c.ponto("juazeiro").conexao.maxPacket(), 1048576u);
    for (const char* t : {"cadprod", "codbarras", "tabprecositens", "cadfornec"})
        EXPECT_EQ(count("juazeiro", t), count("central", t)) << t;
    EXPECT_EQ(scalar("juazeiro", "select count(*) from cadfornec where fornecedor like 'Fornecedor %'"), "4000");

    const replication::ResultadoVerificacao v = replication::verificar(c, {"juazeiro"}, tela);
    EXPECT_TRUE(v.igual());
    const replication::ResultadoPrevia previa = replication::prever(c, {"juazeiro"}, true, true, tela);
    EXPECT_TRUE(previa.nenhuma());
}

// --- 5. A hung store does not hold the others ------------------------------------

// A stop signal lands on each thread of the server in its own time: waits
// until every one of them has stopped.
void esperarParado(long pid)
{
#ifdef __linux__
    const fs::path tarefas = "/proc/" + std::to_string(pid) + "/task";
    for (int i = 0; i < 200; ++i) {
        bool todas = true;
        std::error_code ec;
        for (const auto& t : fs::directory_iterator(tarefas, ec)) {
            std::ifstream in(t.path() / "stat");
            std::string linha;
            std::getline(in, linha);
            const std::size_t fim = linha.rfind(')');
            if (fim != std::string::npos && fim + 2 < linha.size() && linha[fim + 2] != 'T' && linha[fim + 2] != 't')
                todas = false;
        }
        if (todas)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#else
    (void)pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
#endif
}

TEST_F(Confianca, AStoreThatStopsAnsweringEndsTheRunNamingItAndHoldsNoOneElse)
{
    std::ifstream in(pastaDoSandbox() / "crato.pid");
    long pid = 0;
    ASSERT_TRUE(in >> pid && pid > 0);
    SettingsVariant v("[client]\nread-timeout=3\nwrite-timeout=3\n", "tempo-curto");

    struct Caso {
        std::string quando;
        int itensNaCentral;
        std::function<bool(const TelaDeTeste&)> parar;
    };
    const auto nosItens = [](const TelaDeTeste& t) {
        return !t.status.empty() && t.status.back().rfind("TABELA PREÇO ITENS", 0) == 0;
    };
    const std::vector<Caso> casos{
        {"amid the products", 0, [](const TelaDeTeste& t) { return t.bombeamentos > 3; }},
        // The four item reloads stand open side by side here: stopped after
        // the first of three chunks, or with the commits on their way.
        {"amid the price items", 2500, nosItens},
        {"at the end of the price items", 0, nosItens},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.quando);
        emptyAll();
        semearCentral();
        for (int i = 3; i <= 40; ++i)
            exec("central", "insert into cadprod (codprod, descricao) values (" + std::to_string(i) + ", 'P')");
        if (caso.itensNaCentral > 0)
            exec("central", "insert into tabprecositens (codprod, preco, codtab) select 1 + seq % 40, seq, 1 "
                            "from seq_1_to_" + std::to_string(caso.itensNaCentral));
        std::map<std::string, std::vector<Linha>> itensAntes;
        for (const std::string& f : filiais)
            itensAntes[f] = rows(f, "select codprod, preco from tabprecositens order by id");

        struct Retomar {
            long pid;
            bool parado = false;
            ~Retomar()
            {
                if (parado)
                    ::kill(pid_t(pid), SIGCONT);
            }
        } retomar{pid};

        rede::Rede c(v.path());
        TelaDeTeste tela;
        tela.aoBombear = [&] {
            if (!retomar.parado && caso.parar(tela)) {
                ::kill(pid_t(pid), SIGSTOP);
                retomar.parado = true;
                esperarParado(pid);
            }
        };
        const auto inicio = std::chrono::steady_clock::now();
        try {
            replication::btnAtualizarClick(c, tela);
            ADD_FAILURE() << "the run went on with Crato stopped";
        } catch (const db::DbError& e) {
            EXPECT_TRUE(contem(e.what(), "Crato (grupo [crato])")) << e.what();
        }
        EXPECT_TRUE(retomar.parado);
        EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(60));

        // While Crato is still stopped, nothing of the others is held.
        for (const std::string g : {"juazeiro", "saopedro", "cd"}) {
            exec(g, "set session innodb_lock_wait_timeout = 2");
            EXPECT_NO_THROW(exec(g, "update tabprecositens set preco = preco")) << g;
            EXPECT_NO_THROW(exec(g, "update cadprod set descricao = descricao")) << g;
            EXPECT_EQ(rows(g, "select codprod, preco from tabprecositens order by id"), itensAntes[g]) << g;
        }
        ::kill(pid_t(pid), SIGCONT);
        retomar.parado = false;
        // Crato is whole too: its open work rolled back, or, when the stop
        // caught its COMMIT on the way, the complete new items.
        for (int i = 0; i < 50 && scalar("crato", "select count(*) from information_schema.innodb_trx") != "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<Linha> itensCrato = rows("crato", "select codprod, preco from tabprecositens order by id");
        EXPECT_TRUE(itensCrato == itensAntes["crato"]
                    || itensCrato == rows("central", "select codprod, preco from tabprecositens order by id"))
            << itensCrato.size() << " items at Crato";
    }
}

// --- 8. Secrets in memory ---------------------------------------------------------

TEST(Processo, NoCoreFileIsWritten)
{
    db::desativarDespejoDeMemoria();
    rlimit r{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &r), 0);
    EXPECT_EQ(r.rlim_cur, 0u);
    EXPECT_EQ(r.rlim_max, 0u);
#ifdef __linux__
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
#endif
}
#endif  // !_WIN32

}  // namespace
