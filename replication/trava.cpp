/*
 * Holds the chain-wide lock on the head office through a session of its own. tomar asks GET_LOCK
 * without waiting; when refused, it reads from the process list which host holds the lock and
 * since when, and keeps that as the message. tomarOuAvisar wraps tomar for a command, showing that
 * message or rethrowing failures as head-office connection errors.
 */
#include "trava.h"

#include "db/error.h"
#include "tela.h"

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <ctime>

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
    // Cuts only when there is exactly one colon, so an IPv6 address such as "::1" is kept whole.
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
    // Same day means the same day of the year and the same year; a time from yesterday also gets
    // its date.
    if (a.tm_yday == e.tm_yday && a.tm_year == e.tm_year)
        std::strftime(buf, sizeof buf, "%H:%M", &e);
    else
        std::strftime(buf, sizeof buf, "%d/%m %H:%M", &e);
    return buf;
}

}  // namespace

TravaDaRede::TravaDaRede(const db::EndpointSettings& central)
    : sessao_(std::make_unique<db::Connection>("Central", central))
{
}

TravaDaRede::~TravaDaRede() = default;  // closing the session lets the lock go

bool TravaDaRede::tomar()
{
    // A timeout of 0 returns at once: "1" when taken, "0" when another session holds it. A NULL or
    // missing row reads as empty and also counts as not taken.
    db::ResultHandle r = sessao_->run("SELECT GET_LOCK('" + nomeDaTrava + "', 0)");
    if (primeiroValor(r) == "1")
        return true;

    // Who holds it: its session, idle since it took the lock.
    std::string host = "outro computador";
    std::string desde;
    // IS_USED_LOCK gives the holder's connection id. If the lock was let go in between, it is NULL
    // and no row matches, so the message keeps "outro computador" with no time.
    r = sessao_->run("SELECT HOST, TIME FROM information_schema.PROCESSLIST WHERE ID = IS_USED_LOCK('"
                     + nomeDaTrava + "')");
    if (MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr) {
        if (row[0] && *row[0])
            host = semPorta(row[0]);
        // TIME is the number of seconds the holder's session has been in its state. For example,
        // 9000 read at 11:00 today gives "desde 08:30".
        if (row[1])
            desde = horaDeHaPouco(std::atoll(row[1]));
    }
    quemTem_ = "Outra atualização está em andamento (" + host + (desde.empty() ? "" : ", desde " + desde) + ")";
    return false;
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
