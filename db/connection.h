#pragma once

#include "settings.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;
struct st_mysql_res;
struct st_mysql_stmt;

namespace db {

struct MysqlCloser { void operator()(st_mysql* m) const; };
struct ResultFreer { void operator()(st_mysql_res* r) const; };
struct StatementCloser { void operator()(st_mysql_stmt* s) const; };
using MysqlHandle = std::unique_ptr<st_mysql, MysqlCloser>;
using ResultHandle = std::unique_ptr<st_mysql_res, ResultFreer>;
using StatementHandle = std::unique_ptr<st_mysql_stmt, StatementCloser>;

// One server endpoint. Connecting is explicit (`connect`) or implicit on the
// first statement; once connected it stays so until destroyed. Defaults where
// the settings are silent: port 3306, database "beleza", user "root",
// character set utf8mb4, connect time-out 15 s, read and write time-outs
// 300 s (see db/sessao.h for what is checked on connecting).
class Connection {
public:
    Connection(std::string name, EndpointSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }
    const EndpointSettings& settings() const { return settings_; }
    void setSettings(EndpointSettings settings);

    // Opens the connection; does nothing when already connected.
    void connect();
    bool connected() const { return bool(mysql_); }
    // Connects when needed and returns the live handle.
    st_mysql* handle();

    // Runs one statement. Returns its result set when it produced one.
    ResultHandle run(std::string_view sql);
    // Runs a statement that returns no rows (a result set, if any, is dropped).
    // Inside a transaction the statement may wait and travel with the next
    // one that needs an answer, or with the commit (see `flush`).
    void execute(std::string_view sql);

    void begin();
    void commit();
    // Ends the transaction with a COMMIT that travels with the next exchange
    // (the next transaction's first answer, or flush). Whoever uses it must
    // flush before relying on the commit; the destructor flushes too.
    void commitLater();
    void rollback();  // never throws: a failed rollback leaves the server to discard the work
    bool inTransaction() const { return inTransaction_; }

    // Sends the statements still waiting, in order, in one exchange. An
    // error of any of them is raised here; the server runs none after it.
    void flush();

    // The same in two halves, so that several servers work at once: start
    // sends and returns at once; finish waits for the answer (raising the
    // error, if any) and returns the result set of the last statement. One
    // exchange at a time per connection.
    void startRun(std::string_view sql);
    void startFlush();
    ResultHandle finish();
    // Every result set of the exchange, in order (none for a statement without rows).
    std::vector<ResultHandle> finishAll();
    bool awaiting() const { return awaiting_; }
    // Exchanges with the server so far (for the benchmark and the tests).
    std::size_t exchanges() const { return exchanges_; }

    // Appends `value` to `out` as a quoted string literal, escaped by the
    // client library for this connection's character set.
    void appendQuoted(std::string& out, std::string_view value);

    unsigned long threadId();
    // Whether the server executes an array of parameter sets in one exchange.
    bool supportsBulk();
    // The largest packet the server takes (asked once per connection).
    std::size_t maxPacket();
    // Whether calls may be started and finished later (batches, see BatchQuery).
    bool nonBlocking() const { return nonBlocking_; }
    // Waits until the socket is ready for what `status` (the client
    // library's MYSQL_WAIT_* bits) asks, and says which of it is ready.
    int waitForSocket(int status);
    // Sends batches row by row even to a server that takes arrays, as
    // against one that does not (for tests and comparison).
    void setBulkAllowed(bool allowed) { bulkAllowed_ = allowed; }

    [[noreturn]] void fail();

private:
    // Sends `text` (one or several statements separated by ';') and reads
    // every answer; returns the result set of the last one, if any.
    ResultHandle send(std::string_view text);
    void start(std::string_view text);
    bool deferrable(std::string_view sql) const;

    std::string name_;
    EndpointSettings settings_;
    MysqlHandle mysql_;
    bool inTransaction_ = false;
    bool bulkAllowed_ = true;
    std::size_t maxPacket_ = 0;
    bool nonBlocking_ = false;
    bool awaiting_ = false;
    bool startSent_ = true;            // the open transaction's START TRANSACTION has left
    std::size_t committedPrefix_ = 0;  // pending text of a commit that waits (commitLater)
    std::size_t committedCount_ = 0;
    std::string pendingText_;
    std::size_t pendingCount_ = 0;
    std::size_t exchanges_ = 0;
};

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
    void commitLater() { Connection* c = c_; c_ = nullptr; c->commitLater(); }
    Connection& connection() { return *c_; }

private:
    Connection* c_;
};

}  // namespace db
