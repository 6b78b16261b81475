#include "connection.h"

#include "error.h"
#include "sessao.h"

#include <mysql.h>

#include <cerrno>
#ifdef _WIN32
#include <winsock2.h>
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#define LUMIARA_POLL poll
#endif

#include <cstdlib>
#include <mutex>
#include <vector>

namespace db {

void MysqlCloser::operator()(MYSQL* m) const { mysql_close(m); }
void ResultFreer::operator()(MYSQL_RES* r) const { mysql_free_result(r); }
void StatementCloser::operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

Connection::Connection(std::string name, EndpointSettings settings)
    : name_(std::move(name)), settings_(std::move(settings))
{
}

Connection::~Connection()
{
    // A commit left waiting (commitLater) must not be lost with the connection.
    if (mysql_ && !inTransaction_ && pendingCount_) {
        try {
            flush();
        } catch (const DbError&) {
        }
    }
}

void Connection::setSettings(EndpointSettings settings)
{
    settings_ = std::move(settings);
}

void Connection::connect()
{
    if (mysql_)
        return;
    const EffectiveEndpoint endpoint = checkSettings(settings_);
    initLibrary();
    MysqlHandle m(mysql_init(nullptr));
    if (!m)
        throw DbError("Memória insuficiente para abrir a conexão " + name_ + ".");

    // Defaults first; the option file, read at connect time, overrides them.
    unsigned timeout = 15;
    unsigned port = 3306;
    mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_optionsv(m.get(), MARIADB_OPT_PORT, &port);
    mysql_optionsv(m.get(), MARIADB_OPT_USER, "root");
    mysql_optionsv(m.get(), MARIADB_OPT_SCHEMA, "beleza");
    mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The stores' statements rely on the server converting what it gets to
    // the column's type the lenient way (a head-office NULL sent as '' to a
    // numeric column becomes 0): a strict server would stop the whole run on
    // the first such value. Only strictness is dropped, for these sessions;
    // an init-command of the settings file runs after this one.
    mysql_optionsv(m.get(), MYSQL_INIT_COMMAND,
                   "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(REPLACE(@@SESSION.sql_mode,"
                   "'STRICT_TRANS_TABLES',''),'STRICT_ALL_TABLES',''),',,',','))");
    // Lets a batch be sent to several servers before any answer is awaited;
    // the ordinary calls keep working as before.
    const bool nonBlocking = mysql_optionsv(m.get(), MYSQL_OPT_NONBLOCK, 0) == 0;
    prepararSessao(m.get(), endpoint);
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_FILE, settings_.file.c_str());
    mysql_optionsv(m.get(), MYSQL_READ_DEFAULT_GROUP, settings_.group.c_str());

    // Several statements may travel in one exchange (see Connection::flush);
    // values are always escaped and keys checked, so a value cannot add one.
    if (!mysql_real_connect(m.get(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, CLIENT_MULTI_STATEMENTS))
        falhaAoConectar(m.get(), name_, endpoint);
    verificarSessao(m.get(), name_, endpoint);
    mysql_ = std::move(m);
    maxPacket_ = 0;
    nonBlocking_ = nonBlocking;
    inTransaction_ = false;
    awaiting_ = false;
    startSent_ = true;
    committedPrefix_ = committedCount_ = 0;
    pendingText_.clear();
    pendingCount_ = 0;
}

MYSQL* Connection::handle()
{
    connect();
    return mysql_.get();
}

void Connection::fail()
{
    falhar(*this, mysql_errno(mysql_.get()), mysql_error(mysql_.get()));
}

namespace {

// Statements waiting in a transaction are sent together once they reach this
// size, well under the servers' packet limit.
constexpr std::size_t maxPendingBytes = 1u << 20;

}  // namespace

ResultHandle Connection::send(std::string_view text)
{
    start(text);
    return finish();
}

void Connection::start(std::string_view text)
{
    MYSQL* m = handle();
    if (awaiting_)
        throw DbError("A conexão " + name_ + " ainda aguarda a resposta anterior.");
    ++exchanges_;
    startSent_ = true;
    committedPrefix_ = 0;
    if (mysql_send_query(m, text.data(), static_cast<unsigned long>(text.size())) != 0)
        fail();
    awaiting_ = true;
}

ResultHandle Connection::finish()
{
    std::vector<ResultHandle> all = finishAll();
    return all.empty() ? ResultHandle() : std::move(all.back());
}

std::vector<ResultHandle> Connection::finishAll()
{
    std::vector<ResultHandle> out;
    if (!awaiting_)
        return out;
    awaiting_ = false;
    MYSQL* m = mysql_.get();
    if (mysql_read_query_result(m) != 0)
        fail();
    for (;;) {
        ResultHandle res(mysql_store_result(m));
        if (!res && mysql_field_count(m) != 0)
            fail();
        out.push_back(std::move(res));
        int more = mysql_next_result(m);
        if (more < 0)
            break;
        if (more > 0)
            fail();  // a later statement was refused; the server ran none after it
    }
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

void Connection::startRun(std::string_view sql)
{
    if (pendingCount_ == 0) {
        start(sql);
        return;
    }
    pendingText_ += ';';
    pendingText_ += sql;
    std::string text = std::move(pendingText_);
    pendingText_.clear();
    pendingCount_ = 0;
    start(text);
}

void Connection::startFlush()
{
    if (pendingCount_ == 0)
        return;
    std::string text = std::move(pendingText_);
    pendingText_.clear();
    pendingCount_ = 0;
    start(text);
}

void Connection::execute(std::string_view sql)
{
    if (!deferrable(sql)) {
        run(sql);
        return;
    }
    if (pendingCount_++)
        pendingText_ += ';';
    pendingText_ += sql;
    if (pendingText_.size() >= maxPendingBytes)
        flush();
}

void Connection::flush()
{
    startFlush();
    finish();
}

void Connection::begin()
{
    handle();  // connect now: a failure to connect is no failure of the transaction
    // START TRANSACTION travels with the transaction's first exchange. A commit still waiting (commitLater) goes first, and must go even if
    // this transaction is abandoned.
    committedPrefix_ = pendingText_.size();
    committedCount_ = pendingCount_;
    if (pendingCount_++)
        pendingText_ += ';';
    pendingText_ += "START TRANSACTION";
    startSent_ = false;
    inTransaction_ = true;
}

void Connection::commitLater()
{
    execute("COMMIT");
    inTransaction_ = false;
}

void Connection::commit()
{
    try {
        execute("COMMIT");
        flush();
    } catch (...) {
        // A statement that waited for the commit was refused: the server
        // stopped there with the transaction open.
        rollback();
        throw;
    }
    inTransaction_ = false;
}

void Connection::rollback()
{
    if (!inTransaction_ || !mysql_)
        return;
    inTransaction_ = false;
    if (awaiting_) {
        try {
            finish();
        } catch (const DbError&) {
            // the answer we drop is the error being handled elsewhere
        }
    }
    if (!startSent_) {
        // What never left the client needs no undoing; a commit of an earlier
        // transaction waiting before it still has to go.
        pendingText_.resize(committedPrefix_);
        pendingCount_ = committedCount_;
        startSent_ = true;
        try {
            flush();
        } catch (const DbError&) {
            // already on an error's way out
        }
        return;
    }
    pendingText_.clear();
    pendingCount_ = 0;
    mysql_real_query(mysql_.get(), "ROLLBACK", 8);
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
