#pragma once

#include "agenda/agenda.h"
#include "connection.h"
#include "statement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql_bind;

namespace db {

// A statement executed for many parameter sets at once. With a server that
// takes arrays of parameters (MariaDB's bulk execution) each chunk of rows
// travels in one exchange; with one that does not, the rows are executed one
// by one over the same prepared statement.
class BatchQuery {
public:
    enum class Kind { Unset, Integer, Float, String };

    class Param {
    public:
        const std::string& name() const { return name_; }
        void asInteger(std::size_t row, std::int64_t v);
        void asFloat(std::size_t row, double v);
        // The text is copied into the row's element, whose storage a later
        // chunk filled into the same rows reuses.
        void asString(std::size_t row, std::string_view v);
        Kind kind() const { return kind_; }

    private:
        friend class BatchQuery;
        void use(Kind k, std::size_t row);
        std::string name_;
        Kind kind_ = Kind::Unset;
        std::vector<std::int64_t> ints_;
        std::vector<double> floats_;
        std::vector<std::string> texts_;
        std::vector<char> indicators_;  // STMT_INDICATOR_NULL until a value is set
    };

    BatchQuery();
    ~BatchQuery();
    BatchQuery(const BatchQuery&) = delete;
    BatchQuery& operator=(const BatchQuery&) = delete;

    Connection* connection() const { return connection_; }
    void setConnection(Connection* c);

    void close();
    void clear();
    void add(std::string_view line);
    std::string text() const;

    // Runs the statement once, without parameters.
    void execSQL();

    void setArraySize(std::size_t n);
    Param& paramByName(std::string_view name);

    // Executes rows [offset, offset + count) of the parameter arrays.
    void execute(std::size_t count, std::size_t offset = 0);
    // execute() for the scheduler, so that several servers work at once: the
    // rows bound, the last execution's record, waiting, for the caller to
    // send (db::Agenda); the chunks before it, if any, have gone and been
    // answered. Nothing else may use this statement until it is answered.
    Troca execucao(std::size_t count, std::size_t offset = 0);

    // All the rows travel in one exchange, unless they would outgrow what
    // the server takes in one packet (db::Medida::troca): then they
    // go in as few chunks as fit. A row that could never fit is refused
    // before anything is sent.
    // How many exchanges the last execute() took (for the benchmark).
    std::size_t lastExchanges() const { return lastExchanges_; }

private:
    void prepare();
    void runChunk(std::size_t offset, std::size_t count, bool bulk, std::size_t bytes);
    void bindChunk(std::size_t offset, std::size_t count, bool bulk);

    Connection* connection_ = nullptr;
    std::vector<std::string> lines_;
    StatementTemplate template_;
    std::vector<Param> params_;
    std::size_t arraySize_ = 0;
    StatementHandle stmt_;
    std::size_t lastExchanges_ = 0;
    std::vector<st_mysql_bind> binds_;
    std::vector<std::vector<const char*>> ptrs_;
    std::vector<std::vector<unsigned long>> lens_;
    std::uint64_t session_ = 0;  // the connection's session the statement was prepared on
};

}  // namespace db
