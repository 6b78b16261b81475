#include "sessao.h"

#include "connection.h"
#include "error.h"

#include <mysql.h>
#include <errmsg.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <cstdlib>
#else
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

void prepararSessao(MYSQL* m, const EffectiveEndpoint& e)
{
    unsigned read = e.readTimeout, write = e.writeTimeout;
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &read);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &write);
    if (e.tls) {
        my_bool on = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
        if (e.tlsVerified)
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
}

void falhaAoConectar(MYSQL* m, const std::string& name, const EffectiveEndpoint& e)
{
    const unsigned code = mysql_errno(m);
    const std::string message = mysql_error(m);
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

void verificarSessao(MYSQL* m, const std::string& name, const EffectiveEndpoint& e)
{
    // Every session speaks utf8mb4, so that every character arrives as it
    // left; the settings cannot ask for another set, but an init-command
    // here or an init_connect at the server still could.
    const std::string escaped = conjuntoDeCaracteres(m);
    static const char query[] = "select @@character_set_client, @@character_set_connection, @@character_set_results";
    if (mysql_real_query(m, query, sizeof query - 1) != 0)
        throw DbError(mysql_error(m), mysql_errno(m));
    MYSQL_RES* r = mysql_store_result(m);
    if (!r)
        throw DbError(mysql_error(m), mysql_errno(m));
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string used[3];
    bool same = row != nullptr && escaped == conjuntoDaSessao;
    for (int i = 0; row && i < 3; ++i) {
        used[i] = canonical(row[i] ? row[i] : "NULL");
        same = same && used[i] == conjuntoDaSessao;
    }
    mysql_free_result(r);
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
