#include "sessao.h"

#include "connection.h"
#include "error.h"

#include <mysql.h>
#include <errmsg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <cstdlib>
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#define LUMIARA_POLL poll
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace db {

namespace {

std::string servidor(const std::string& name, const EffectiveEndpoint& e)
{
    return "O servidor " + name + " (grupo [" + e.group + "])";
}

// The one character set of every session.
const char* const conjuntoDaSessao = "utf8mb4";

// The server says utf8mb3 where the library says utf8.
std::string canonical(std::string cs)
{
    return cs == "utf8" ? "utf8mb3" : cs;
}

void keepAlive(MYSQL* m)
{
    const auto s = mysql_get_socket(m);
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return;  // not a TCP connection
#ifdef TCP_KEEPIDLE
    int idle = 60, interval = 10, count = 6;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

#ifdef _WIN32
LONG WINAPI terminarSemDespejo(EXCEPTION_POINTERS*)
{
    TerminateProcess(GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

DbError erroDaConexao(const Connection& c, unsigned code, const std::string& message)
{
    return DbError(code >= 2000 && code < 3000
                       ? "A conexão com o servidor " + c.name() + " (grupo [" + c.settings().group + "]) falhou: "
                             + message
                             + " (servidor sem resposta dentro de read-timeout / write-timeout, ou fora do ar, ou "
                               "rede caída)."
                       : message,
                   code, c.name());
}

void falhar(const Connection& c, unsigned code, const std::string& message)
{
    throw erroDaConexao(c, code, message);
}

std::string conjuntoDeCaracteres(MYSQL* m)
{
    const char* name = mysql_character_set_name(m);
    return canonical(name ? name : "");
}

const char* metodosDeLogin(const EffectiveEndpoint& e)
{
    // Each of these proves the password without sending it. The SHA-256
    // methods send it whole (in clear over TLS, or encrypted with a key the
    // server itself hands out), so they are only for a server whose
    // certificate is verified.
    return e.tlsVerified ? "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password"
                         : "mysql_native_password,client_ed25519";
}

void prepararSessao(MYSQL* m, const EffectiveEndpoint& e)
{
    unsigned read = e.readTimeout, write = e.writeTimeout;
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write);
    // The login methods the library may answer: a server that asks for
    // another one (the clear-text method, the dialog that sends the password
    // as typed) is refused by the library before it answers. A group that
    // needs one names its list in restricted-auth, which the library reads
    // from the settings after this and which then decides alone.
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, metodosDeLogin(e));
    if (e.tls) {
        my_bool on = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
        if (e.tlsVerified)
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        else
            // This library refuses a server whose greeting offers no TLS,
            // before it sends the login, only when the certificate is to be
            // verified or a fingerprint is given; ssl-enforce alone lets it
            // log in without TLS. An empty fingerprint makes that refusal
            // and checks nothing once TLS is up (a fingerprint of the
            // settings, read after this, replaces it). What is left after the
            // login (verificarCifra) catches a library that behaves otherwise.
            mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, "");
    }
}

void falhaAoConectar(MYSQL* m, const std::string& name, const EffectiveEndpoint& e)
{
    const unsigned code = mysql_errno(m);
    const std::string message = mysql_error(m);
    if (code == CR_PLUGIN_NOT_ALLOWED)
        throw ServerRefused(servidor(name, e) + " foi recusado: ele pediu um método de login que o grupo não "
                                                 "permite, e a senha não foi enviada. Sem outra indicação, só valem "
                                                 "os métodos que não mandam a senha"
                                + std::string(e.tlsVerified ? " (e, com o certificado verificado, os de SHA-256)"
                                                            : "")
                                + ": " + metodosDeLogin(e) + ". Se o servidor precisa de outro, nomeie os "
                                  "permitidos em restricted-auth no grupo.",
                            code, name);
    if (e.tls && (code == CR_SSL_CONNECTION_ERROR || message.find("SSL") != std::string::npos
                  || message.find("TLS") != std::string::npos))
        throw ServerRefused(servidor(name, e) + " foi recusado: o grupo pede conexão cifrada (TLS"
                                + std::string(e.tlsVerified ? ", com o certificado verificado" : "")
                                + ") e ela não foi obtida (" + message + "). Ative TLS no servidor com um "
                                  "certificado da autoridade indicada em ssl-ca, ou corrija as chaves ssl-* do grupo.",
                            code, name);
    throw DbError(message, code, name);
}

void verificarCifra(MYSQL* m, const std::string& name, const EffectiveEndpoint& e)
{
    if (e.tls && !mysql_get_ssl_cipher(m))
        throw ServerRefused(servidor(name, e) + " foi recusado: o grupo pede conexão cifrada (TLS), mas a "
                                                 "conexão ficou sem cifra. Ative TLS no servidor ou corrija as "
                                                 "chaves ssl-* do grupo.");
    if (e.tlsVerified) {
        my_bool verify = 0;
        mysql_get_optionv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        if (!verify)
            throw ServerRefused(servidor(name, e) + " foi recusado: o grupo dá uma autoridade certificadora, "
                                                     "mas o certificado do servidor não foi verificado. Retire "
                                                     "ssl-verify-server-cert=0 das configurações.");
    }
}

PrazoDoInicio prazoDoInicio(MYSQL* m, bool naoBloqueante)
{
    PrazoDoInicio p;
    p.limitado = naoBloqueante;
    unsigned segundos = 0;
    if (mysql_get_optionv(m, MYSQL_OPT_CONNECT_TIMEOUT, &segundos) == 0 && segundos > 0)
        p.segundos = segundos;
    return p;
}

namespace {

// Waits until the socket is ready as the library asks, or until `limite`;
// what is ready, 0 when the time is up.
int esperarAte(MYSQL* m, int status, std::chrono::steady_clock::time_point limite)
{
    pollfd p{};
    p.fd = mysql_get_socket(m);
    if (status & MYSQL_WAIT_READ)
        p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        p.events |= POLLOUT;
    for (;;) {
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= limite)
            return 0;
        // Rounded up, so that the wait never ends just before the limit.
        const long long resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - agora).count() + 1;
        const long long daBiblioteca = (status & MYSQL_WAIT_TIMEOUT) ? mysql_get_timeout_value_ms(m) : -1;
        const bool delaMenor = daBiblioteca >= 0 && daBiblioteca < resta;
        const int ms = int(std::min<long long>(delaMenor ? daBiblioteca : resta, 1000 * 1000));
        const int n = LUMIARA_POLL(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return status;  // the library's next call tells what is wrong
        if (n == 0) {
            if (delaMenor)
                return MYSQL_WAIT_TIMEOUT;  // the library's own time-out, shorter
            continue;  // the limit, checked above
        }
        int pronto = 0;
        if (p.revents & (POLLIN | POLLERR | POLLHUP))
            pronto |= MYSQL_WAIT_READ;
        if (p.revents & POLLOUT)
            pronto |= MYSQL_WAIT_WRITE;
        return pronto ? pronto : status;
    }
}

}  // namespace

ResultHandle consultaDoInicio(const Connection& c, MYSQL* m, std::string_view sql, const PrazoDoInicio& prazo)
{
    const auto falha = [&] { return erroDaConexao(c, mysql_errno(m), mysql_error(m)); };
    if (!prazo.limitado) {
        if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0)
            throw falha();
        ResultHandle r(mysql_store_result(m));
        if (!r && mysql_field_count(m) != 0)
            throw falha();
        return r;
    }
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(prazo.segundos);
    // Drives one non-blocking call of the library to its end, or gives the
    // server up when the time is out.
    auto conduzir = [&](int status, auto continuar) {
        while (status) {
            const int pronto = esperarAte(m, status, limite);
            if (pronto == 0) {
                mariadb_cancel(m);
                throw DbError("O servidor " + c.name() + " (grupo [" + c.settings().group
                                  + "]) aceitou o login e depois não respondeu em " + std::to_string(prazo.segundos)
                                  + " s (connect-timeout); a conexão foi abandonada.",
                              CR_SERVER_LOST, c.name());
            }
            status = continuar(pronto);
        }
    };
    int erro = 0;
    conduzir(mysql_real_query_start(&erro, m, sql.data(), static_cast<unsigned long>(sql.size())),
             [&](int pronto) { return mysql_real_query_cont(&erro, m, pronto); });
    if (erro != 0)
        throw falha();
    MYSQL_RES* res = nullptr;
    conduzir(mysql_store_result_start(&res, m), [&](int pronto) { return mysql_store_result_cont(&res, m, pronto); });
    ResultHandle r(res);
    if (!r && mysql_field_count(m) != 0)
        throw falha();
    return r;
}

void verificarSessao(const Connection& c, MYSQL* m, const EffectiveEndpoint& e, const PrazoDoInicio& prazo)
{
    const std::string& name = c.name();
    // Every session speaks utf8mb4, so that every character arrives as it
    // left; the settings cannot ask for another set, but an init-command
    // here or an init_connect at the server still could.
    const std::string escaped = conjuntoDeCaracteres(m);
    static const char query[] = "select @@character_set_client, @@character_set_connection, @@character_set_results";
    ResultHandle resultado = consultaDoInicio(c, m, query, prazo);
    MYSQL_RES* r = resultado.get();
    if (!r)
        throw DbError("O servidor " + name + " não respondeu à consulta do conjunto de caracteres.", 0, name);
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string used[3];
    bool same = row != nullptr && escaped == conjuntoDaSessao;
    for (int i = 0; row && i < 3; ++i) {
        used[i] = canonical(row[i] ? row[i] : "NULL");
        same = same && used[i] == conjuntoDaSessao;
    }
    resultado.reset();
    if (!same)
        throw ServerRefused(servidor(name, e) + " foi recusado: a sessão usa o conjunto de caracteres "
                                + used[0] + " (client), " + used[1] + " (connection), " + used[2]
                                + " (results), com os valores preparados para " + escaped
                                + ", mas o programa fala sempre " + conjuntoDaSessao
                                + ", para que todo caractere chegue como saiu. Retire o SET NAMES / SET CHARACTER "
                                  "SET do init_connect do servidor ou do init-command das configurações.");
    keepAlive(m);
    // A silent reconnect would skip these checks and lose the transaction;
    // a lost connection must be an error. (The settings file may have asked
    // for reconnect; it is read during the connect, so this comes after.)
    my_bool off = 0;
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);
}

void desativarDespejoDeMemoria()
{
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#ifdef _MSC_VER
    _set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
#endif
    // A crash ends the process at once, before Windows Error Reporting can
    // take a dump of it.
    SetUnhandledExceptionFilter(&terminarSemDespejo);
#else
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#endif
}

}  // namespace db
