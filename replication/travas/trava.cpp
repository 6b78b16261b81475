#include "trava.h"

#include "db/error.h"
#include "db/settings.h"
#include "db/sha256.h"
#include "replication/tela.h"


#include <mysql.h>

#ifdef _WIN32
#include <winsock2.h>
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#define LUMIARA_POLL poll
#endif

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

namespace replication {

namespace {

// The first column of the first row, empty for none or NULL.
std::string primeiroValor(db::ResultHandle& r)
{
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    return row && row[0] ? std::string(row[0]) : std::string();
}

// The client's address without its port: "10.0.0.7:51234" -> "10.0.0.7".
std::string semPorta(std::string host)
{
    const std::size_t doisPontos = host.rfind(':');
    if (doisPontos != std::string::npos && host.find(':') == doisPontos)
        host.resize(doisPontos);
    return host;
}

// The local time `segundos` ago: "02:30", or "12/12 02:30" when not today.
std::string horaDeHaPouco(long long segundos)
{
    const std::time_t agora = std::time(nullptr);
    const std::time_t entao = agora - std::time_t(segundos);
    std::tm a{}, e{};
#ifdef _WIN32
    localtime_s(&a, &agora);
    localtime_s(&e, &entao);
#else
    localtime_r(&agora, &a);
    localtime_r(&entao, &e);
#endif
    char buf[32];
    if (a.tm_yday == e.tm_yday && a.tm_year == e.tm_year)
        std::strftime(buf, sizeof buf, "%H:%M", &e);
    else
        std::strftime(buf, sizeof buf, "%d/%m %H:%M", &e);
    return buf;
}

}  // namespace

std::string nomeDaTrava(const std::string& arquivo)
{
    std::optional<std::string> segredo;
    try {
        const db::OptionFile f = db::readOptionFile(arquivo);
        segredo = f.value("replicador", "segredo-da-trava");
        if (!segredo || segredo->empty())
            segredo = f.value("central", "password");
        if (!segredo || segredo->empty())
            segredo = f.value("central", "passwd");
    } catch (const std::exception&) {
        // the connection tells what is wrong with the file
    }
    if (!segredo || segredo->empty())
        return nomeDaTravaAntiga;
    // Many rounds, so that trying passwords against a name that was seen
    // costs what it costs; a name of 128 bits.
    std::string d = db::sha256Hex("replicador-lumiara: trava da rede\n" + *segredo);
    for (int i = 0; i < 20000; ++i)
        d = db::sha256Hex(d + *segredo);
    return nomeDaTravaAntiga + "-" + d.substr(0, 32);
}

TravaDaRede::TravaDaRede(const db::EndpointSettings& central)
    : sessao_(std::make_unique<db::Connection>("Central", central)), nome_(nomeDaTrava(central.file))
{
}

TravaDaRede::TravaDaRede(rede::Rede& rede)
    : TravaDaRede(rede.central().settings())
{
    vigiadas_ = rede.conexoesDasLojas();
}

TravaDaRede::~TravaDaRede()
{
    if (tomada_)
        for (db::Connection* c : vigiadas_)
            c->setAntesDeConfirmar({});
    // closing the session lets the lock go
}

std::string TravaDaRede::quemTemAgora()
{
    db::ResultHandle r = sessao_->run("SELECT HOST, TIME FROM information_schema.PROCESSLIST WHERE ID = "
                                      "COALESCE(IS_USED_LOCK('" + nome_ + "'), IS_USED_LOCK('" + nomeDaTravaAntiga + "'))");
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    if (!row)
        return {};
    std::string host = row[0] && *row[0] ? semPorta(row[0]) : "outro computador";
    std::string desde = row[1] ? horaDeHaPouco(std::atoll(row[1])) : std::string();
    return "Outra atualização está em andamento (" + host + (desde.empty() ? "" : ", desde " + desde) + ")";
}

bool TravaDaRede::tomar()
{
    // The session must outlive a head office that ends idle sessions after
    // a few seconds; it ends anyway when this program does.
    sessao_->run("SET SESSION wait_timeout = GREATEST(@@GLOBAL.wait_timeout, 28800)");
    bool tomada = false;
    if (nome_ == nomeDaTravaAntiga) {
        db::ResultHandle r = sessao_->run("SELECT GET_LOCK('" + nome_ + "', 0)");
        tomada = primeiroValor(r) == "1";
    } else {
        // The derived name, and the name of before when it is free. Held by
        // a session of this account, the name of before is an older
        // program's run; held by another account's, it stops nothing.
        db::ResultHandle r = sessao_->run("SELECT GET_LOCK('" + nome_ + "', 0)");
        tomada = primeiroValor(r) == "1";
        if (tomada) {
            db::ResultHandle antiga =
                sessao_->run("SELECT GET_LOCK('" + nomeDaTravaAntiga + "', 0) = 1 OR NOT EXISTS (SELECT 1 FROM "
                             "information_schema.PROCESSLIST WHERE ID = IS_USED_LOCK('" + nomeDaTravaAntiga + "') "
                             "AND USER = SUBSTRING_INDEX(USER(), '@', 1))");
            if (primeiroValor(antiga) != "1") {
                sessao_->run("SELECT RELEASE_LOCK('" + nome_ + "')");
                tomada = false;
            }
        }
    }
    if (tomada) {
        tomada_ = true;
        for (db::Connection* c : vigiadas_)
            c->setAntesDeConfirmar([this, c] { antesDeConfirmar(*c); });
        return true;
    }
    quemTem_ = quemTemAgora();
    if (quemTem_.empty())  // let go meanwhile: whoever it was has just ended
        quemTem_ = "Outra atualização está em andamento (outro computador)";
    return false;
}

void TravaDaRede::perder(const std::string& motivo)
{
    if (perdida_.empty()) {
        perdida_ = "A trava da rede na Central se perdeu durante a execução" + (motivo.empty() ? "" : " (" + motivo + ")")
                   + "; nada mais foi gravado nas filiais.";
        // Who holds it now, as the head office sees it, on a session of its own.
        std::string quem;
        try {
            sessao_->close();
            quem = quemTemAgora();
            sessao_->close();
        } catch (const std::exception&) {
        }
        perdida_ += quem.empty() ? " Nenhuma outra execução a tem agora." : " " + quem + ".";
    }
    throw TravaPerdida(perdida_);
}

// The question: is the lock held by this very session?
void TravaDaRede::perguntar()
{
    try {
        pergunta_ = db::Troca::instrucao(*sessao_, "SELECT IS_USED_LOCK('" + nome_ + "') = CONNECTION_ID()");
        db::Agenda::enviar(pergunta_);
        if (pergunta_.erro)
            std::rethrow_exception(pergunta_.erro);
    } catch (const db::DbError& e) {
        perder(e.what());
    }
    perguntando_ = true;
}

void TravaDaRede::tomarResposta()
{
    perguntando_ = false;
    std::string resposta;
    try {
        db::Agenda::aguardar(pergunta_);
        if (pergunta_.erro)
            std::rethrow_exception(pergunta_.erro);
        db::ResultHandle r = pergunta_.ultimaResposta();
        resposta = primeiroValor(r);
    } catch (const db::DbError& e) {
        perder(e.what());
    }
    confirmaram_.clear();
    if (resposta != "1")
        perder({});
}

// Whether the session's socket has something to read: the answer to the
// question on its way, or, with none, the server's goodbye (a session ended
// by KILL, by its idle time-out, by a restart).
bool TravaDaRede::haAlgoParaLer() const
{
    if (!sessao_->connected())
        return true;
    pollfd p{};
    p.fd = mysql_get_socket(sessao_->handle());
    p.events = POLLIN;
    return LUMIARA_POLL(&p, 1, 0) != 0;
}

void TravaDaRede::confirmar()
{
    if (!perdida_.empty())
        throw TravaPerdida(perdida_);
    if (perguntando_)
        tomarResposta();
    perguntar();
    tomarResposta();
    // Already on its way for the phase's first commit.
    perguntar();
}

void TravaDaRede::antesDeConfirmar(const db::Connection& conexao)
{
    if (!perdida_.empty())
        throw TravaPerdida(perdida_);
    // The connections of one round of commits confirm on the same answer,
    // so that none of them waits for a question sent by another.
    if (perguntando_ && (confirmaram_.count(&conexao) || haAlgoParaLer()))
        tomarResposta();
    if (!perguntando_) {
        // Something to read with nothing asked: the server may have ended
        // the session; asking tells for sure.
        if (haAlgoParaLer()) {
            perguntar();
            tomarResposta();
        }
        perguntar();
    }
    confirmaram_.insert(&conexao);
}

bool tomarOuAvisar(TravaDaRede& trava, Tela& tela)
{
    bool tomada = false;
    try {
        tomada = trava.tomar();
    } catch (const db::SettingsError&) {
        throw;
    } catch (const db::DbError& e) {
        db::ConnectError falha(e.what(), e.code());
        falha.setServidor("Central");
        throw falha;
    }
    if (!tomada)
        tela.messageBox(trava.quemTem(), tituloAtencao, Botoes::Ok, Icone::Aviso);
    return tomada;
}

}  // namespace replication
