#include "connection.h"

#include "agenda/agenda.h"
#include "agenda/parada.h"
#include "error.h"
#include "agenda/medida.h"
#include "sessao.h"
#include "connection_detalhe.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cerrno>
#ifdef _WIN32
#include <winsock2.h>
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#define LUMIARA_POLL poll
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace db {

void MysqlCloser::operator()(MYSQL* m) const { mysql_close(m); }
void ResultFreer::operator()(MYSQL_RES* r) const { mysql_free_result(r); }
void StatementCloser::operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }

bool isConnectionFailure(const DbError& e)
{
    switch (e.code()) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_SOCKET_CREATE_ERROR:
    case CR_TCP_CONNECTION:
    case CR_SSL_CONNECTION_ERROR:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
        return true;
    default:
        return false;
    }
}

namespace {

// The library's wait on a socket, as its MARIADB_OPT_IO_WAIT calls it.
int esperaDaIo(my_socket s, my_bool leitura, int milissegundos)
{
    return esperaDaBiblioteca(static_cast<std::uint64_t>(s), leitura != 0, milissegundos);
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Room left in every exchange for the packet's header and the command byte,
// with a wide margin.
constexpr std::size_t cabecalhoDoPacote = 1024;

}  // namespace

std::string emBytes(std::size_t n)
{
    std::string digitos = std::to_string(n), out;
    for (std::size_t i = 0; i < digitos.size(); ++i) {
        if (i && (digitos.size() - i) % 3 == 0)
            out += '.';
        out += digitos[i];
    }
    return out;
}


Connection::Connection(std::string name, EndpointSettings settings)
    : name_(std::move(name)), settings_(std::move(settings))
{
}

Connection::~Connection()
{
    rollback();
    Agenda::descartar(*this);
    retired_.clear();
}

void Connection::setSettings(EndpointSettings settings)
{
    settings_ = std::move(settings);
}

const char* comandoDeSessao(bool estrito)
{
    // Lenient: the stores' statements rely on the server converting what it
    // gets to the column's type (a head-office NULL sent as '' to a numeric
    // column becomes 0), and a strict server would stop the run on the first
    // such value; what the conversion changes comes back as warnings, which
    // are read (all of them: the server keeps 64 by default). Strict: a
    // value the column cannot hold as it was sent fails its statement.
    // Either way an init-command of the settings file runs after this one.
    // Nothing here can change the character set, which is checked after.
    // A run keeps sessions idle while other servers work (the streams that
    // read the head office, the head office's own session, a branch's open
    // transaction while another branch stalls): each outlives a server that
    // ends idle sessions after a few seconds, as the chain's lock does. They
    // end anyway when the program does.
    return estrito ? "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES'),"
                     " SESSION max_error_count = 65535, SESSION wait_timeout = GREATEST(@@GLOBAL.wait_timeout, 28800)"
                   : "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(REPLACE(@@SESSION.sql_mode,"
                     "'STRICT_TRANS_TABLES',''),'STRICT_ALL_TABLES',''),',,',',')), SESSION max_error_count = 65535,"
                     " SESSION wait_timeout = GREATEST(@@GLOBAL.wait_timeout, 28800)";
}

void Connection::setEstrito(bool estrito)
{
    if (estrito == estrito_)
        return;
    estrito_ = estrito;
    // A session opened the other way is opened again at the next use.
    if (mysql_ && !inTransaction_ && !awaiting())
        close();
}

DbError Connection::error(const std::string& message) const
{
    return DbError(message, 0, name_);
}

void Connection::connect()
{
    if (mysql_)
        return;
    const Aguardando espera(name_);
    const CheckedSettings checked = readCheckedSettings(settings_);
    const EffectiveEndpoint& endpoint = checked.endpoint;
    initLibrary();
    MysqlHandle m(mysql_init(nullptr));
    if (!m)
        throw error("Memória insuficiente para abrir a conexão " + name_ + ".");

    // Defaults first; the option file, read at connect time, overrides them.
    unsigned timeout = 15;
    unsigned port = 3306;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m.get(), MARIADB_OPT_PORT, &port);
    mysql_optionsv(m.get(), MARIADB_OPT_USER, "root");
    mysql_optionsv(m.get(), MARIADB_OPT_SCHEMA, "beleza");
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // No init command: the session is set up by abrirSessao once TLS is
    // confirmed, so that none of the program's statements travels before.
    // Lets an execution of a prepared statement be sent to several servers
    // before any answer is awaited.
    const bool nonBlocking = mysql_optionsv(m.get(), MYSQL_OPT_NONBLOCK, 0) == 0;
    // A stop asked for while the server is slow to greet or to log in is not
    // held back by the connect time-out.
    mysql_optionsv(m.get(), MARIADB_OPT_IO_WAIT, reinterpret_cast<void*>(&esperaDaIo));
    prepararSessao(m.get(), endpoint);
    // The library reads the text that was checked, from a private copy,
    // never the settings file by its name: what it uses is what was checked.
    // With a file given it reads no other (no /etc/my.cnf, no ~/.my.cnf).
    const PrivateOptionFile copia(checked.optionText);
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_FILE, copia.path().c_str());
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_GROUP, settings_.group.c_str());

    // Several statements may travel in one exchange; values are always
    // escaped and keys checked, so a value cannot add one.
    conectando = true;
    const bool conectou =
        mysql_real_connect(m.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_MULTI_STATEMENTS) != nullptr;
    conectando = false;
    if (!conectou) {
        // Given up for the operator's stop (esperaDaBiblioteca): a cancelled
        // command, not a server out of reach.
        if (pedidoDeCancelamento.load())
            throw Cancelado();
        falhaAoConectar(m.get(), name_, endpoint);
    }
    verificarCifra(m.get(), name_, endpoint);
    const PrazoDoInicio prazo = prazoDoInicio(m.get(), nonBlocking);
    abrirSessao(m.get(), prazo);
    verificarSessao(*this, m.get(), endpoint, prazo);
    mysql_ = std::move(m);
    ++session_;
    nonBlocking_ = nonBlocking;
    inTransaction_ = false;
    startSent_ = true;
    exchange_ = Exchange{};
    queue_ = Envio{};
}

void Connection::close() noexcept
{
    // Statements prepared on the session die with it; the client library
    // detaches them, so closing them later is harmless.
    retired_.clear();
    deixarDeVigiar(mysql_.get());
    mysql_.reset();
    Exchange last;  // which statement failed stays known
    last.statements = exchange_.statements;
    last.failedAt = exchange_.failedAt;
    exchange_ = last;
    queue_ = Envio{};
    startSent_ = true;
    maxPacket_ = 0;
}

void Connection::dropIfDead()
{
    if (!mysql_ || inTransaction_ || awaiting())
        return;
    if (nonBlocking_) {
        // A server that stopped answering on a session kept from an earlier
        // command is given up after the connect time-out, as a server that
        // does not greet is, not after the read time-out.
        MYSQL* m = mysql_.get();
        unsigned segundos = 0;
        mysql_get_optionv(m, MYSQL_OPT_CONNECT_TIMEOUT, &segundos);
        if (segundos == 0)
            segundos = 15;
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
        const Aguardando espera(name_);  // the screens name the server while it keeps silent
        int r = 0;
        int status = mysql_ping_start(&r, m);
        while (status) {
            const int pronto = waitForSocket(status, limite);
            if (std::chrono::steady_clock::now() >= limite) {
                mariadb_cancel(m);
                close();
                throw erroDaConexao(*this, CR_SERVER_LOST,
                                    "o servidor não respondeu em " + std::to_string(segundos) + " s");
            }
            status = mysql_ping_cont(&r, m, pronto);
        }
        if (r != 0) {
            DbError e(mysql_error(m), mysql_errno(m), name_);
            if (isConnectionFailure(e))
                close();
        }
        return;
    }
    if (mysql_ping(mysql_.get()) != 0) {
        DbError e(mysql_error(mysql_.get()), mysql_errno(mysql_.get()), name_);
        if (isConnectionFailure(e))
            close();
    }
}

void Connection::reconnectIfDead()
{
    dropIfDead();
    connect();
}

MYSQL* Connection::handle()
{
    if (!mysql_ && inTransaction_)
        throw DbError("A conexão com " + name_ + " foi perdida no meio de uma transação.", CR_SERVER_LOST, name_);
    connect();
    return mysql_.get();
}

void Connection::raise(DbError e)
{
    if (isConnectionFailure(e))
        close();
    throw e;
}

DbError Connection::grandeDemais(std::size_t bytes)
{
    return DbError("Uma instrução para o servidor " + name_ + " (grupo [" + settings_.group + "]) tem "
                       + emBytes(bytes) + " bytes, mais do que cabe numa troca com ele (" + emBytes(limiteDaTroca())
                       + " bytes, pelo max_allowed_packet do servidor de " + emBytes(maxPacket_)
                       + " bytes). Ela não foi enviada. Aumente o max_allowed_packet do servidor ou reduza o valor "
                         "muito longo.",
                   ER_NET_PACKET_TOO_LARGE, name_);
}

DbError Connection::pacoteGrande(std::size_t bytes, bool recusado) const
{
    return DbError("O grupo de instruções enviado ao servidor " + name_ + " (grupo [" + settings_.group + "]) "
                       + (bytes ? "tinha " + emBytes(bytes) + " bytes e " : std::string()) + "era maior que o "
                       + "max_allowed_packet do servidor (" + emBytes(maxPacket_) + " bytes): "
                       + (recusado ? "o servidor o recusou" : "o servidor fechou a conexão ao recebê-lo")
                       + ". Aumente o max_allowed_packet do servidor.",
                   ER_NET_PACKET_TOO_LARGE, name_);
}

namespace {

// Whether a failure is the server's refusal of a packet too large: told so,
// or the link dropped right after more than it takes was sent.
bool pacoteRecusado(unsigned code, std::size_t bytes, std::size_t maxPacket)
{
    if (code == ER_NET_PACKET_TOO_LARGE || code == CR_NET_PACKET_TOO_LARGE)
        return true;
    return maxPacket && bytes + 1 > maxPacket
           && (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_ERR_NET_WRITE);
}

}  // namespace

void Connection::fail()
{
    const unsigned code = mysql_errno(mysql_.get());
    if (pacoteRecusado(code, exchange_.bytes, maxPacket_)) {
        DbError e = pacoteGrande(exchange_.bytes, code == ER_NET_PACKET_TOO_LARGE || code == CR_NET_PACKET_TOO_LARGE);
        close();  // the server drops the link after such a packet
        throw e;
    }
    raise(erroDaConexao(*this, code, mysql_error(mysql_.get())));
}

void Connection::failStatement(MYSQL_STMT* stmt)
{
    const unsigned code = mysql_stmt_errno(stmt);
    if (pacoteRecusado(code, exchange_.bytes, maxPacket_)) {
        DbError e = pacoteGrande(exchange_.bytes, code == ER_NET_PACKET_TOO_LARGE || code == CR_NET_PACKET_TOO_LARGE);
        close();
        throw e;
    }
    raise(erroDaConexao(*this, code, mysql_stmt_error(stmt)));
}

void Connection::requireIdle(const char* what)
{
    if (awaiting())
        throw error("A conexão " + name_ + " ainda aguarda a resposta anterior (" + what + ").");
}

ResultHandle Connection::run(std::string_view sql)
{
    Troca t = Troca::instrucao(*this, std::string(sql));
    Agenda::executar(t);
    return t.ultimaResposta();
}

std::vector<ResultHandle> Connection::runAll(std::span<const std::string> statements)
{
    Troca t = Troca::de(*this, std::vector<std::string>(statements.begin(), statements.end()));
    Agenda::executar(t);
    return std::move(t.respostas);
}

void Connection::execute(std::string_view sql)
{
    if (!inTransaction_) {
        run(sql);
        return;
    }
    enqueue(sql);
    if (queue_.text.size() >= medida(*this).fila)
        flush();
}

void Connection::flush()
{
    requireIdle("envio");
    if (queue_.count == 0)
        return;
    Troca t = Troca::pendentes(*this);
    Agenda::executar(t);
}

void Connection::begin()
{
    if (inTransaction_)
        throw error("A conexão " + name_ + " já tem uma transação aberta; outra não pode começar antes que ela termine.");
    handle();  // connect now: a failure to connect is no failure of the transaction
    requireIdle("início de transação");
    // START TRANSACTION travels with the transaction's first exchange.
    enqueue("START TRANSACTION");
    startSent_ = false;
    inTransaction_ = true;
}

void Connection::commit()
{
    Troca t = Troca::confirmacao(*this);
    Agenda::executar(t);
}

void Connection::startCommit()
{
    if (!inTransaction_)
        throw error("A conexão " + name_ + " não tem transação aberta para confirmar.");
    try {
        // A strict session reads the notes of what waits before committing
        // it (see setEstrito): what travels with the COMMIT is kept.
        if (estrito_ && queue_.count > 0 && !awaiting())
            flush();
        if (antesDeConfirmar_)
            antesDeConfirmar_();
        execute("COMMIT");
        startFlush();
    } catch (...) {
        rollback();
        throw;
    }
}

void Connection::finishCommit()
{
    try {
        finishAll();
    } catch (...) {
        // A statement that waited for the commit was refused (or the link
        // went): the server stopped there with the transaction open.
        rollback();
        throw;
    }
    inTransaction_ = false;
}

void Connection::rollback() noexcept
{
    if (!inTransaction_)
        return;
    inTransaction_ = false;
    Agenda::descartar(*this);  // the answer dropped here belongs to the error being handled
    const bool sent = startSent_;
    queue_ = Envio{};
    startSent_ = true;
    if (!mysql_ || !sent)
        return;  // the link is gone (the server drops the work) or nothing left the client
    try {
        Troca t = Troca::instrucao(*this, "ROLLBACK");
        Agenda::executar(t);
    } catch (...) {
        // (or its wait given up for a stop)
        close();  // never reused with the transaction in an unknown state
    }
}

StatementHandle Connection::prepare(std::string_view sql)
{
    MYSQL* m = handle();
    requireIdle("preparação");
    flush();  // statements waiting go first
    ++exchanges_;
    exchange_.bytes = sql.size();
    StatementHandle s(mysql_stmt_init(m));
    if (!s)
        fail();
    if (mysql_stmt_prepare(s.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
        failStatement(s.get());
    // What it writes, for the counts of its executions (a later statement
    // at the same address takes the place over).
    preparedText_[s.get()] = std::string(sql.substr(0, 120));
    return s;
}

void Connection::retire(StatementHandle stmt)
{
    if (!stmt)
        return;
    if (awaiting() || !mysql_)
        retired_.push_back(std::move(stmt));  // closed once the link is free (or with the session)
    else
        stmt.reset();
}

void Connection::closeRetired()
{
    retired_.clear();
}

void Connection::appendQuoted(std::string& out, std::string_view value)
{
    MYSQL* m = handle();
    std::size_t start = out.size();
    out.resize(start + 2 * value.size() + 3);
    out[start] = '\'';
    unsigned long n = mysql_real_escape_string(m, out.data() + start + 1, value.data(),
                                               static_cast<unsigned long>(value.size()));
    out[start + 1 + n] = '\'';
    out.resize(start + n + 2);
}

unsigned long Connection::threadId()
{
    return mysql_thread_id(handle());
}

int Connection::waitForSocket(int status, std::optional<std::chrono::steady_clock::time_point> limite)
{
    pollfd p{};
    p.fd = mysql_get_socket(mysql_.get());
    if (status & MYSQL_WAIT_READ)
        p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        p.events |= POLLOUT;
#ifndef _WIN32  // WSAPoll refuses POLLPRI
    if (status & MYSQL_WAIT_EXCEPT)
        p.events |= POLLPRI;
#endif
    int timeout = (status & MYSQL_WAIT_TIMEOUT) ? int(mysql_get_timeout_value_ms(mysql_.get())) : -1;
    if (limite) {
        const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(*limite - std::chrono::steady_clock::now());
        const int ms = int(std::max<std::chrono::milliseconds::rep>(0, resta.count()));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    int n;
    do
        n = LUMIARA_POLL(&p, 1, timeout);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return MYSQL_WAIT_TIMEOUT;
    int ready = 0;
    if (p.revents & (POLLIN | POLLERR | POLLHUP))
        ready |= MYSQL_WAIT_READ;
    if (p.revents & POLLOUT)
        ready |= MYSQL_WAIT_WRITE;
#ifndef _WIN32
    if (p.revents & POLLPRI)
        ready |= MYSQL_WAIT_EXCEPT;
#endif
    return ready ? ready : status;
}

// Set up once TLS is confirmed: the conversion mode, then the settings
// file's own init-command once more (the library ran it inside the connect,
// before this; it keeps the last word), then the server's packet limit.
// The library gives the login no longer than the connect time-out; what the
// program says right after it is bounded the same way (see consultaDoInicio).
void Connection::abrirSessao(MYSQL* m, const PrazoDoInicio& prazo)
{
    auto executar = [&](std::string_view sql) { return consultaDoInicio(*this, m, sql, prazo); };
    executar(comandoDeSessao(estrito_));
    char** doArquivo = nullptr;
    std::size_t quantos = 0;  // the library writes an unsigned int here, or a size_t
    if (mysql_get_optionv(m, MYSQL_INIT_COMMAND, &doArquivo, &quantos) == 0 && doArquivo)
        for (std::size_t i = 0; i < static_cast<unsigned int>(quantos); ++i)
            executar(doArquivo[i]);
    ResultHandle r = executar("select @@max_allowed_packet");
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    maxPacket_ = row && row[0] ? std::size_t(std::strtoull(row[0], nullptr, 10)) : 0;
    if (maxPacket_ < (1u << 10))
        maxPacket_ = 1u << 10;  // the smallest a server allows
}

std::size_t Connection::maxPacket()
{
    handle();
    return maxPacket_;
}

std::size_t Connection::limiteDaTroca()
{
    const std::size_t m = maxPacket();
    return m > 2 * cabecalhoDoPacote ? m - cabecalhoDoPacote : m / 2;
}

bool Connection::supportsBulk()
{
    MYSQL* m = handle();
    if (!bulkAllowed_)
        return false;
    unsigned long caps = 0;
    if (mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &caps) != 0)
        return false;
    return (caps & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

}  // namespace db
