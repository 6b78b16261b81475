#pragma once

// How requests travel to a server
// ===============================
//
// A Connection talks to one server over one link, and the link carries one
// exchange at a time: a request goes out, and its answer must be read whole
// before anything else is sent. Every exchange starts and is awaited in one
// place, the scheduler (db/agenda/agenda.h), which keeps the caller's record of it
// (`Troca`); the connection keeps its own record of what is in flight
// (`Exchange`), reachable by the scheduler alone:
//
//   Idle ── start ──> Pending ── finish ──> Completed (results ready) ── start ──> Pending ...
//
// * start: one statement (execute, run), a list of statements that travel
//   together (runAll, or a record of the scheduler), what waits (flush) or
//   one execution of a prepared statement with its rows (BatchQuery, or its
//   record from BatchQuery::execucao). Starting while another
//   exchange is Pending is refused with an error: nothing is ever sent on a
//   link whose answer is still due. Preparing a statement is a whole
//   exchange of its own, and needs the link Idle too.
// * Where each statement begins is known because the connection put it
//   there: a text given as one statement is one statement, and is never read
//   back to find others in it. Statements are joined with ';' (a line
//   comment in one is closed by a line break first); the server answers
//   each of them in order, and an answer that does not match the list (a
//   text that held two statements) is an error.
// * finish: waits for the answer, reads every statement's result in order
//   (each finished statement's affected rows and warnings go to the
//   observer, if any), and only then hands the result sets out. While an
//   observer listens, every write in a text exchange travels with a SHOW
//   WARNINGS right behind it, so that the warnings of each statement are
//   read with their texts before the next one clears them (a batch's are
//   asked for after it, when it has any); these extra statements are the
//   connection's own and are counted nowhere else. The first
//   statement the server refused is raised as a DbError naming the server;
//   the server ran nothing after it, and the exchange's record says which
//   one it was (`Troca::falhou`, its place in the exchange, from 0).
// * Size: one exchange carries at most `limiteDaTroca()` bytes, derived from
//   the server's own max_allowed_packet (read when the session opens). Every
//   group of statements or rows is sized in one place (db/agenda/medida.h);
//   statements waiting in a transaction leave before they would outgrow it;
//   a statement that could never fit is refused before anything is sent,
//   naming the server and the sizes. A packet the server refuses all the
//   same is told as such, not as a lost network.
// * Pending is left only by finish, which the scheduler calls for the
//   record that was sent (Agenda::aguardar). A rollback, a commit and the
//   connection's destructor take what is in flight first
//   (Agenda::descartar), so no ROLLBACK or START TRANSACTION ever goes out
//   while an earlier answer is still due.
//
// Inside a transaction, statements that need no answer of their own
// (execute) wait in the connection and travel in front of the next statement
// that does, or with the commit (flush); each keeps its text and its order.
// START TRANSACTION waits the same way, so a transaction abandoned before
// anything left costs nothing.
//
// Transactions: begin refuses a connection that already has one open.
// rollback never throws: it finishes (and drops) what is in flight, then
// sends ROLLBACK; when that fails, or when the link was lost, the connection
// is closed, so the next command opens a fresh session and a broken one is
// never reused inside a transaction. A link lost in the middle of a
// transaction makes every further statement of it fail instead of silently
// opening a new session.
//
// Several servers work at once by sending a record of the scheduler to each
// connection before awaiting any (db::Agenda): every answer is taken, in
// order, before the first error goes on. Anything left Pending by an error
// on its way out is taken by the rollback of the connection's transaction,
// or by the connection's destructor.

#include "avisos.h"
#include "settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;
struct st_mysql_res;
struct st_mysql_stmt;

namespace db {

class DbError;
struct PrazoDoInicio;

struct MysqlCloser { void operator()(st_mysql* m) const; };
struct ResultFreer { void operator()(st_mysql_res* r) const; };
struct StatementCloser { void operator()(st_mysql_stmt* s) const; };
using MysqlHandle = std::unique_ptr<st_mysql, MysqlCloser>;
using ResultHandle = std::unique_ptr<st_mysql_res, ResultFreer>;
using StatementHandle = std::unique_ptr<st_mysql_stmt, StatementCloser>;

class Connection;

// What the server said about one finished statement of an exchange.
struct Contagem {
    std::size_t instrucao = 0;   // its place in the exchange, from 0
    std::uint64_t afetadas = 0;  // rows it changed (for a select: rows it returned)
    unsigned avisos = 0;         // the server's warnings about it (notes included)
    bool lote = false;           // an execution of a prepared statement (all its rows)
    std::string_view texto;      // the statement as sent (a batch: its prepared text); valid during the call
    std::span<const Aviso> textos;  // the warnings as the server words them (fewer than `avisos` when not all
                                    // could be read); valid during the call
};
using Observador = std::function<void(const Connection&, const Contagem&)>;

// A server the program is waiting on right now (connecting, or for the
// answer of an exchange) and since when: what a screen tells while a
// command seems still. Safe from any thread; the longest wait, if any.
struct Espera {
    std::string servidor;
    std::chrono::steady_clock::time_point desde;
};
std::optional<Espera> esperaMaisLonga();

// One server endpoint. Connecting is explicit (`connect`) or implicit on the
// first statement. Defaults where the settings are silent: port 3306,
// database "beleza", user "root", character set utf8mb4, connect time-out
// 15 s, read and write time-outs 300 s (see db/sessao.h for what is checked
// on connecting).
class Connection {
public:
    Connection(std::string name, EndpointSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Strict sessions (a value the column cannot hold fails its statement)
    // or lenient ones (it is converted, with a warning); lenient unless
    // asked. A strict session also fails, as refused, the statement of an
    // exchange whose value the server only notes as changed (alteraOValor:
    // a decimal rounded, a date-time cut to a date), which no server mode
    // makes an error; the statements after it in the exchange did run, so
    // the caller rolls back, as after any refusal in a transaction. Changing it closes an idle open session, which the next use
    // opens the new way.
    void setEstrito(bool estrito);
    bool estrito() const { return estrito_; }

    // The server as the operator knows it: "Central", "Crato", ...
    const std::string& name() const { return name_; }
    const EndpointSettings& settings() const { return settings_; }
    void setSettings(EndpointSettings settings);

    // Opens the connection; does nothing when it is open. In this order:
    // the login, the cipher confirmed when the group asks for TLS, the
    // session's set-up (comandoDeSessao, the settings' init-command again,
    // the server's max_allowed_packet), the character-set check. No
    // statement of the program leaves before the cipher is confirmed.
    void connect();
    // The connect step of a command: an open connection whose server has
    // gone since (restarted, link dropped) is closed and opened again;
    // a closed one is opened. Outside a transaction only.
    void reconnectIfDead();
    // Closes an open connection whose server has gone; the next use opens it.
    void dropIfDead();
    bool connected() const { return bool(mysql_); }
    // Closes the connection (a transaction left open is lost on the server).
    void close() noexcept;
    // Connects when needed and returns the live handle.
    st_mysql* handle();
    // Grows each time the connection is opened: what was prepared on an
    // earlier session must be prepared again.
    std::uint64_t session() const { return session_; }

    // Runs one statement. Returns its result set when it produced one.
    ResultHandle run(std::string_view sql);
    // Runs the statements in one exchange, in order; every result set in
    // order (none for a statement without rows).
    std::vector<ResultHandle> runAll(std::span<const std::string> statements);
    // Runs a statement that returns no rows (a result set, if any, is dropped).
    // Inside a transaction the statement waits and travels with the next one
    // that needs an answer, or with the commit.
    void execute(std::string_view sql);

    void begin();
    void commit();
    void rollback() noexcept;
    bool inTransaction() const { return inTransaction_; }

    // Sends the statements still waiting, in order, in one exchange, and
    // waits for the answer.
    void flush();

    // Whether an answer is due.
    bool awaiting() const { return exchange_.state == Exchange::State::Pending; }
    // Exchanges with the server so far (for the benchmark and the tests).
    std::size_t exchanges() const { return exchanges_; }

    // Prepared statements (BatchQuery). prepare is an exchange of its own;
    // an execution with the rows bound to it travels as the scheduler's
    // record (db::Troca::lote). retire closes a statement as soon as the
    // link is free.
    StatementHandle prepare(std::string_view sql);
    bool batchInFlight(const st_mysql_stmt* stmt) const
    {
        return awaiting() && exchange_.kind == Exchange::Kind::Batch && exchange_.stmt == stmt;
    }
    void retire(StatementHandle stmt);

    // Told about every finished statement (affected rows, warnings).
    void setObservador(Observador o) { observador_ = std::move(o); }
    // Called by startCommit right before a COMMIT is queued; what it throws
    // rolls the transaction back and goes on (the command's lock on the
    // chain, confirmed before each commit).
    void setAntesDeConfirmar(std::function<void()> f) { antesDeConfirmar_ = std::move(f); }

    // Appends `value` to `out` as a quoted string literal, escaped by the
    // client library for this connection's character set.
    void appendQuoted(std::string& out, std::string_view value);

    unsigned long threadId();
    // Whether the server executes an array of parameter sets in one exchange.
    bool supportsBulk();
    // The largest packet the server takes (its max_allowed_packet, read
    // when the session opens).
    std::size_t maxPacket();
    // The bytes of text one exchange with this server may carry: its
    // max_allowed_packet less room for the packet's header. Every grouping
    // of statements for this server keeps within it.
    std::size_t limiteDaTroca();
    // The bytes `sql` takes in a text exchange at most: its text, its
    // separator and the SHOW WARNINGS the connection may put behind it.
    static std::size_t custo(std::string_view sql) { return sql.size() + acrescimoPorInstrucao; }
    // The largest statement that fits in an exchange on its own.
    std::size_t maiorInstrucao() { return limiteDaTroca() - acrescimoPorInstrucao; }
    // The error of a statement (or a batch's row) of `bytes` that cannot
    // travel to this server at all; raised before anything is sent.
    DbError grandeDemais(std::size_t bytes);
    // Sends batches row by row even to a server that takes arrays, as
    // against one that does not (for tests and comparison).
    void setBulkAllowed(bool allowed) { bulkAllowed_ = allowed; }

    // The error of the last failed call on this connection, naming it; a
    // lost link closes the connection.
    [[noreturn]] void fail();
    [[noreturn]] void failStatement(st_mysql_stmt* stmt);
    // An error of the data layer's own about this connection.
    DbError error(const std::string& message) const;

private:
    // The scheduler (db/agenda/agenda.h) is the only one to start an exchange and
    // to take its answer, with these.
    friend class Agenda;
    // startRun sends what waits and the statements `statements` in one
    // exchange; what waits leaves first on its own when both would not fit
    // in one. startFlush sends only what waits (nothing when nothing does);
    // finishAll waits for the answer and returns every result set in order
    // (none for a statement without rows).
    void startRun(std::span<const std::string> statements);
    // One select whose rows the caller reads as they come: its answer is
    // handed out unread (mysql_use_result), and the link is the result's
    // until it is read to its end or freed. For a session of its own.
    void startRead(std::string_view select);
    void startFlush();
    std::vector<ResultHandle> finishAll();
    std::vector<ResultHandle> lerResposta();  // finishAll's reading of the answer
    // One execution of a prepared statement with the rows bound to it, after
    // what waits; `bytes`: what it carries (for the error of a packet the
    // server refuses).
    void startBatch(st_mysql_stmt* stmt, std::size_t bytes = 0);
    // commit() in two halves, so that several servers confirm at once: the
    // COMMIT leaves with whatever waits; finishCommit takes the answer (on
    // an error the transaction is rolled back and the error goes on).
    void startCommit();
    void finishCommit();

    // What the connection adds to a statement in a text exchange, at most:
    // ';', a line break, ';SHOW WARNINGS'.
    static constexpr std::size_t acrescimoPorInstrucao = 16;

    // Statements joined to travel in one exchange, each put in its place.
    struct Envio {
        struct Trecho {
            std::size_t inicio = 0, tamanho = 0;
            bool propria = false;  // the connection's own SHOW WARNINGS
        };
        std::string text;
        std::vector<Trecho> trechos;  // every statement the server will see, in order
        std::size_t count = 0;        // the sender's statements in it
    };

    // The one record of what is in flight.
    struct Exchange {
        enum class State { Idle, Pending, Completed };
        enum class Kind { Text, Batch };
        State state = State::Idle;
        Kind kind = Kind::Text;
        bool aosPoucos = false;         // a select whose rows are handed out unread (startRead)
        st_mysql_stmt* stmt = nullptr;  // the batch in flight
        int status = 0;                 // what the non-blocking call waits for
        int result = 0;
        std::size_t statements = 0;
        std::size_t failedAt = 0;
        std::size_t bytes = 0;          // the size of what was sent
        Envio sent;                     // a text exchange: what was sent
        std::vector<std::uint64_t> afetadas;  // per finished statement, in order
        std::vector<Aviso> avisos;            // every warning read about them
    };

    void requireIdle(const char* what);
    void launch(Envio envio);
    // Appends the one statement `sql` to what is joined, with a SHOW
    // WARNINGS behind it when it writes and warnings are to be read.
    void append(Envio& envio, std::string_view sql);
    void enqueue(std::string_view sql);
    // Refuses, before anything is sent, statements that cannot travel in
    // one exchange; makes room for them by sending what waits first.
    void medir(std::span<const std::string_view> statements);
    [[noreturn]] void raise(DbError e);
    // The error of a packet larger than the server takes.
    DbError pacoteGrande(std::size_t bytes, bool recusado) const;
    // Waits for what the library asks, no longer than `limite` when given.
    int waitForSocket(int status, std::optional<std::chrono::steady_clock::time_point> limite = {});
    void abrirSessao(st_mysql* m, const PrazoDoInicio& prazo);
    Envio takeQueue();
    void closeRetired();
    void readWarnings(st_mysql_res* res);
    void report(std::size_t sent, std::size_t index, std::uint64_t affected, unsigned warnings, bool batch);

    std::string name_;
    EndpointSettings settings_;
    MysqlHandle mysql_;
    std::uint64_t session_ = 0;
    Exchange exchange_;
    bool inTransaction_ = false;
    bool startSent_ = true;  // the open transaction's START TRANSACTION has left
    bool bulkAllowed_ = true;
    bool estrito_ = false;
    bool nonBlocking_ = false;
    std::size_t maxPacket_ = 0;
    Envio queue_;                // statements waiting for the next exchange
    std::vector<Aviso> avisos_;  // the warnings last read
    std::map<const st_mysql_stmt*, std::string> preparedText_;  // for the counts of a batch
    std::vector<StatementHandle> retired_;
    std::size_t exchanges_ = 0;
    Observador observador_;
    std::function<void()> antesDeConfirmar_;
    // Warnings are read behind every write when someone looks at them.
    bool leAvisos() const { return bool(observador_) || estrito_; }
    // The first statement of the exchange being read that a strict session
    // refuses for a note (see setEstrito).
    struct RecusaEstrita {
        std::size_t instrucao = 0;
        Aviso aviso;
    };
    std::optional<RecusaEstrita> recusaEstrita_;
    void recusarSeEstrito();
};

// What every session runs first, once TLS is confirmed: the conversion mode
// (see setEstrito), room for all of a statement's warnings, and an idle
// time-out of its own of at least eight hours (a server that ends idle
// sessions after a few seconds would end the run's while others work).
const char* comandoDeSessao(bool estrito);

// Rolls back on scope exit unless committed: a failure half-way leaves the
// branch as it was.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(&c) { c.begin(); }
    ~Transaction() { if (c_) c_->rollback(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction(Transaction&& o) noexcept : c_(o.c_) { o.c_ = nullptr; }
    // Sends what waits, so that a refused statement shows before any commit.
    void flush() { c_->flush(); }
    void commit() { Connection* c = c_; c_ = nullptr; c->commit(); }
    Connection& connection() { return *c_; }

private:
    Connection* c_;
};

}  // namespace db
