#pragma once

// What every connection checks about its own session, and what the process
// does to keep the passwords it holds out of crash dumps.

#include "connection.h"
#include "error.h"
#include "settings.h"

#include <string>
#include <string_view>

struct st_mysql;

namespace db {

class Connection;

// The error of a failed call of the client library on `c`, naming its
// server. The library's own errors (a lost connection, a time-out) name no
// server, so these are told with the server and its settings group.
// falhar raises it.
DbError erroDaConexao(const Connection& c, unsigned code, const std::string& message);
[[noreturn]] void falhar(const Connection& conexao, unsigned code, const std::string& message);

// Options set before connecting: statement time-outs from the settings
// (read-timeout and write-timeout, which the library does not take from the
// file); the login methods the library may answer (metodosDeLogin, unless
// the group names its own in restricted-auth: never the clear-text one
// otherwise); and TLS required, and verified, when the group asks for it,
// so that a server whose greeting offers no TLS is refused before the login
// leaves.
void prepararSessao(st_mysql* m, const EffectiveEndpoint& endpoint);
// The login methods a group that names none may use, as the library's list.
const char* metodosDeLogin(const EffectiveEndpoint& endpoint);

// Raises the error of a failed connect: ServerRefused when TLS was asked for
// and could not be had, DbError with the library's message otherwise.
[[noreturn]] void falhaAoConectar(st_mysql* m, const std::string& name, const EffectiveEndpoint& endpoint);

// Right after the login, before any statement of the program travels: a
// group that asks for TLS must have it, verified when it gives a CA.
// Throws ServerRefused naming the server.
void verificarCifra(st_mysql* m, const std::string& name, const EffectiveEndpoint& endpoint);
// How long a server that accepted the login may take over each statement
// of the session's set-up: the connect time-out, as for its greeting and
// the login, not the read time-out of the program's own statements. A
// server that accepts the login and then falls silent is given up as one
// that never greets. Without the library's non-blocking calls (`limitado`
// false) the read time-out still applies.
struct PrazoDoInicio {
    bool limitado = false;
    unsigned segundos = 15;
};
PrazoDoInicio prazoDoInicio(st_mysql* m, bool naoBloqueante);
// One statement of the set-up and its whole answer within the time-out;
// the result (null for none). Throws DbError naming the server.
ResultHandle consultaDoInicio(const Connection& c, st_mysql* m, std::string_view sql, const PrazoDoInicio& prazo);

// Once the session is set up (after verificarCifra): the character set the
// server uses for what it reads and sends, and the one the library escapes
// values for, must be utf8mb4 (an init command can change them after the
// connect); throws ServerRefused naming the server. Also turns TCP
// keepalive on, so that a vanished server is noticed.
void verificarSessao(const Connection& c, st_mysql* m, const EffectiveEndpoint& endpoint, const PrazoDoInicio& prazo);

// The character set the library escapes values for on this connection.
std::string conjuntoDeCaracteres(st_mysql* m);

// Keeps the process out of core files and crash dumps, where the passwords
// it holds would outlive it. Call once at start-up.
void desativarDespejoDeMemoria();

}  // namespace db
