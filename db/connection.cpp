#include "connection.h"

#include "error.h"
#include "sessao.h"

#include <errmsg.h>
#include <mysql.h>

#include <cerrno>
#ifdef _WIN32
#include <winsock2.h>
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#define LUMIARA_POLL poll
#endif

#include <cctype>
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

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Statements waiting in a transaction are sent together once they reach this
// size, well under the servers' packet limit.
constexpr std::size_t maxQueuedBytes = 1u << 20;

}  // namespace

Connection::Connection(std::string name, EndpointSettings settings)
    : name_(std::move(name)), settings_(std::move(settings))
{
}

Connection::~Connection()
{
    rollback();
    if (awaiting()) {
        try {
            finishAll();
        } catch (const DbError&) {
        }
    }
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
    return estrito ? "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@SESSION.sql_mode, ''), 'STRICT_ALL_TABLES'),"
                     " SESSION max_error_count = 65535"
                   : "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(REPLACE(@@SESSION.sql_mode,"
                     "'STRICT_TRANS_TABLES',''),'STRICT_ALL_TABLES',''),',,',',')), SESSION max_error_count = 65535";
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
    const EffectiveEndpoint endpoint = checkSettings(settings_);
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
    mysql_optionsv(m.get(), MYSQL_INIT_COMMAND, comandoDeSessao(estrito_));
    // Lets an execution of a prepared statement be sent to several servers
    // before any answer is awaited.
    const bool nonBlocking = mysql_optionsv(m.get(), MYSQL_OPT_NONBLOCK, 0) == 0;
    prepararSessao(m.get(), endpoint);
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_FILE, settings_.file.c_str());
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_GROUP, settings_.group.c_str());

    // Several statements may travel in one exchange; values are always
    // escaped and keys checked, so a value cannot add one.
    if (!mysql_real_connect(m.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_MULTI_STATEMENTS))
        falhaAoConectar(m.get(), name_, endpoint);
    verificarSessao(m.get(), name_, endpoint);
    mysql_ = std::move(m);
    ++session_;
    maxPacket_ = 0;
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

void Connection::fail()
{
    raise(erroDaConexao(*this, mysql_errno(mysql_.get()), mysql_error(mysql_.get())));
}

void Connection::failStatement(MYSQL_STMT* stmt)
{
    raise(erroDaConexao(*this, mysql_stmt_errno(stmt), mysql_stmt_error(stmt)));
}

void Connection::requireIdle(const char* what)
{
    if (awaiting())
        throw error("A conexão " + name_ + " ainda aguarda a resposta anterior (" + what + ").");
}

namespace {

// Reads a text of statements as the server does, as far as where each
// statement begins goes: after every ';' outside a quoted string or name.
// Values are escaped by the client library, with backslashes unless the
// server's mode says otherwise. `comentario` tells whether a comment starts
// outside the quotes (it could swallow a separator that follows).
struct Leitura {
    std::vector<std::size_t> inicios{0};
    bool comentario = false;
};

Leitura ler(std::string_view text, bool barraInvertida)
{
    Leitura out;
    char aspa = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (aspa) {
            if (c == '\\' && barraInvertida && aspa != '`')
                ++i;
            else if (c == aspa) {
                if (i + 1 < text.size() && text[i + 1] == aspa)
                    ++i;
                else
                    aspa = 0;
            }
        } else if (c == '\'' || c == '"' || c == '`') {
            aspa = c;
        } else if (c == ';') {
            out.inicios.push_back(i + 1);
        } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '*')
                   || (c == '-' && i + 1 < text.size() && text[i + 1] == '-')) {
            out.comentario = true;
        }
    }
    return out;
}

// INSERT, UPDATE, DELETE or REPLACE: a statement that stores values.
bool grava(std::string_view sql)
{
    std::size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '('))
        ++i;
    std::string verbo;
    while (i < sql.size() && verbo.size() < 8 && std::isalpha(static_cast<unsigned char>(sql[i])))
        verbo += char(std::tolower(static_cast<unsigned char>(sql[i++])));
    return verbo == "insert" || verbo == "update" || verbo == "delete" || verbo == "replace";
}

constexpr std::string_view mostrarAvisos = "SHOW WARNINGS";

}  // namespace

bool Connection::backslashEscapes() const
{
    return !mysql_ || !(mysql_->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES);
}

void Connection::report(std::size_t sent, std::size_t index, std::uint64_t affected, unsigned warnings, bool batch)
{
    if (!observador_) {
        avisos_.clear();
        return;
    }
    std::string_view texto;
    if (batch) {
        auto it = preparedText_.find(exchange_.stmt);
        if (it != preparedText_.end())
            texto = it->second;
    } else if (const std::vector<std::size_t>& starts = exchange_.sent.starts; sent < starts.size()) {
        const std::size_t fim = sent + 1 < starts.size() ? starts[sent + 1] - 1 : exchange_.sent.text.size();
        texto = std::string_view(exchange_.sent.text).substr(starts[sent], fim - starts[sent]);
    }
    observador_(*this, Contagem{index, affected, warnings, batch, texto, avisos_});
    avisos_.clear();
}

void Connection::readWarnings(MYSQL_RES* res)
{
    avisos_.clear();
    if (!res)
        return;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        Aviso a;
        a.nivel = row[0] ? row[0] : "";
        a.codigo = row[1] ? unsigned(std::strtoul(row[1], nullptr, 10)) : 0;
        a.mensagem = row[2] ? row[2] : "";
        avisos_.push_back(std::move(a));
    }
}

void Connection::append(Envio& envio, std::string_view sql)
{
    ++envio.count;
    if (!envio.text.empty())
        envio.text += ';';
    if (!observador_) {
        // Only what is told to an observer needs each statement's place.
        envio.text += sql;
        return;
    }
    // A sender may join statements itself: each one the server will see
    // gets its place.
    const Leitura l = ler(sql, backslashEscapes());
    envio.text.reserve(envio.text.size() + sql.size() + l.inicios.size() * (mostrarAvisos.size() + 1));
    for (std::size_t k = 0; k < l.inicios.size(); ++k) {
        const std::size_t inicio = l.inicios[k];
        const std::size_t fim = k + 1 < l.inicios.size() ? l.inicios[k + 1] - 1 : sql.size();
        const std::string_view instrucao = sql.substr(inicio, fim - inicio);
        if (k)
            envio.text += ';';
        if (instrucao.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            envio.text += instrucao;
            continue;  // nothing after a last ';'
        }
        envio.starts.push_back(envio.text.size());
        envio.propria.push_back(0);
        envio.text += instrucao;
        if (!l.comentario && grava(instrucao)) {
            envio.text += ';';
            envio.starts.push_back(envio.text.size());
            envio.propria.push_back(1);
            envio.text += mostrarAvisos;
        }
    }
}

void Connection::enqueue(std::string_view sql)
{
    append(queue_, sql);
}

Connection::Envio Connection::takeQueue()
{
    Envio envio = std::move(queue_);
    queue_ = Envio{};
    return envio;
}

void Connection::launch(Envio envio)
{
    MYSQL* m = handle();
    requireIdle("envio");
    ++exchanges_;
    startSent_ = true;
    exchange_ = Exchange{};
    exchange_.kind = Exchange::Kind::Text;
    exchange_.statements = envio.count;
    exchange_.failedAt = envio.count;
    exchange_.sent = std::move(envio);
    const std::string& sent = exchange_.sent.text;
    if (mysql_send_query(m, sent.data(), static_cast<unsigned long>(sent.size())) != 0) {
        exchange_.state = Exchange::State::Completed;
        exchange_.failedAt = 0;
        fail();
    }
    exchange_.state = Exchange::State::Pending;
}

void Connection::startRun(std::string_view sql)
{
    requireIdle("envio");
    Envio envio = takeQueue();
    append(envio, sql);
    launch(std::move(envio));
}

void Connection::startFlush()
{
    if (queue_.count == 0)
        return;
    requireIdle("envio");
    launch(takeQueue());
}

ResultHandle Connection::finish()
{
    std::vector<ResultHandle> all = finishAll();
    return all.empty() ? ResultHandle() : std::move(all.back());
}

std::vector<ResultHandle> Connection::finishAll()
{
    std::vector<ResultHandle> out;
    if (!awaiting())
        return out;
    MYSQL* m = mysql_.get();
    exchange_.state = Exchange::State::Completed;
    if (exchange_.kind == Exchange::Kind::Batch) {
        MYSQL_STMT* s = exchange_.stmt;
        while (exchange_.status != 0)
            exchange_.status = mysql_stmt_execute_cont(&exchange_.result, s, waitForSocket(exchange_.status));
        closeRetired();
        if (exchange_.result != 0) {
            exchange_.failedAt = 0;
            failStatement(s);
        }
        const unsigned warnings = mysql_stmt_warning_count(s);
        avisos_.clear();
        if (warnings && observador_) {
            // The batch was an exchange of its own: its warnings are still the
            // session's last.
            ++exchanges_;
            if (mysql_real_query(m, mostrarAvisos.data(), static_cast<unsigned long>(mostrarAvisos.size())) != 0)
                fail();
            ResultHandle res(mysql_store_result(m));
            if (!res)
                fail();
            readWarnings(res.get());
        }
        report(0, 0, mysql_stmt_affected_rows(s), warnings, true);
        return out;
    }
    // `i` counts the statements sent, `u` the sender's own among them.
    const std::vector<char>& propria = exchange_.sent.propria;
    auto dela = [&](std::size_t i) { return i < propria.size() && propria[i]; };
    std::size_t i = 0, u = 0;
    struct {
        std::size_t sent = 0, index = 0;
        std::uint64_t affected = 0;
        unsigned warnings = 0;
    } aguardando;  // a write whose warnings come next
    if (mysql_read_query_result(m) != 0) {
        exchange_.failedAt = 0;
        closeRetired();
        fail();
    }
    for (;;) {
        ResultHandle res(mysql_store_result(m));
        if (!res && mysql_field_count(m) != 0) {
            exchange_.failedAt = u;
            fail();
        }
        if (dela(i)) {
            readWarnings(res.get());
            report(aguardando.sent, aguardando.index, aguardando.affected, aguardando.warnings, false);
        } else {
            if (dela(i + 1))
                aguardando = {i, u, mysql_affected_rows(m), mysql_warning_count(m)};
            else
                report(i, u, mysql_affected_rows(m), mysql_warning_count(m), false);
            out.push_back(std::move(res));
            ++u;
        }
        int more = mysql_next_result(m);
        if (more < 0)
            break;
        ++i;
        if (more > 0) {
            // A later statement was refused; the server ran none after it.
            exchange_.failedAt = u;
            closeRetired();
            fail();
        }
    }
    closeRetired();
    return out;
}

bool Connection::deferrable(std::string_view sql) const
{
    // A comment could swallow the separator that follows; such a statement
    // goes on its own.
    return inTransaction_ && sql.find("--") == std::string_view::npos
           && sql.find('#') == std::string_view::npos && sql.find("/*") == std::string_view::npos;
}

ResultHandle Connection::run(std::string_view sql)
{
    startRun(sql);
    return finish();
}

void Connection::execute(std::string_view sql)
{
    if (!deferrable(sql)) {
        run(sql);
        return;
    }
    enqueue(sql);
    if (queue_.text.size() >= maxQueuedBytes)
        flush();
}

void Connection::flush()
{
    requireIdle("envio");
    if (queue_.count == 0)
        return;
    startFlush();
    finishAll();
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
    startCommit();
    finishCommit();
}

void Connection::startCommit()
{
    if (!inTransaction_)
        throw error("A conexão " + name_ + " não tem transação aberta para confirmar.");
    try {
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
    if (awaiting()) {
        try {
            finishAll();
        } catch (const DbError&) {
            // the answer dropped here belongs to the error being handled
        }
    }
    const bool sent = startSent_;
    queue_ = Envio{};
    startSent_ = true;
    if (!mysql_ || !sent)
        return;  // the link is gone (the server drops the work) or nothing left the client
    try {
        Envio rollback;
        append(rollback, "ROLLBACK");
        launch(std::move(rollback));
        finishAll();
    } catch (const DbError&) {
        close();  // never reused with the transaction in an unknown state
    }
}

StatementHandle Connection::prepare(std::string_view sql)
{
    MYSQL* m = handle();
    requireIdle("preparação");
    flush();  // statements waiting go first
    ++exchanges_;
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

void Connection::startBatch(MYSQL_STMT* stmt)
{
    requireIdle("lote");
    flush();  // statements waiting go first
    ++exchanges_;
    startSent_ = true;
    exchange_ = Exchange{};
    exchange_.kind = Exchange::Kind::Batch;
    exchange_.stmt = stmt;
    exchange_.statements = 1;
    exchange_.failedAt = 1;
    exchange_.state = Exchange::State::Pending;
    if (nonBlocking_) {
        exchange_.status = mysql_stmt_execute_start(&exchange_.result, stmt);
    } else {
        exchange_.result = mysql_stmt_execute(stmt);
        exchange_.status = 0;
    }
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

int Connection::waitForSocket(int status)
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
    const int timeout = (status & MYSQL_WAIT_TIMEOUT) ? int(mysql_get_timeout_value_ms(mysql_.get())) : -1;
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

std::size_t Connection::maxPacket()
{
    if (maxPacket_ == 0) {
        ResultHandle r = run("select @@max_allowed_packet");
        MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
        maxPacket_ = row && row[0] ? std::size_t(std::strtoull(row[0], nullptr, 10)) : 0;
        if (maxPacket_ < (1u << 20))
            maxPacket_ = 1u << 20;  // the smallest a server allows
    }
    return maxPacket_;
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
