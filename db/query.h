#pragma once

#include "agenda/agenda.h"
#include "connection.h"
#include "statement.h"
#include "value.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct st_mysql_field;
struct st_mysql_res;

namespace db {

class Query;

// A named parameter of a query's statement.
class Param {
public:
    const std::string& name() const { return name_; }
    const Value& value() const { return value_; }
    bool bound() const { return value_.kind != ValueKind::Null; }

    void asString(std::string v) { value_ = Value::ofString(std::move(v)); }
    void asInteger(std::int64_t v) { value_ = Value::ofInteger(v); }
    void asFloat(double v) { value_ = Value::ofFloat(v); }
    void asDate(const DateTime& v) { value_ = Value::ofDate(v); }
    void asTime(const DateTime& v) { value_ = Value::ofTime(v); }
    void asDateTime(const DateTime& v) { value_ = Value::ofDateTime(v); }
    void clear() { value_ = Value::null(); }

private:
    friend class Query;
    std::string name_;
    Value value_;
};

// One column of a query's current row. A NULL reads as the empty text, 0 or
// the zero date-time; the server's zero dates (0000-00-00) read as NULL.
class Field {
public:
    Field(const Query* q, int index) : q_(q), index_(index) {}

    bool isNull() const;
    // The server's own text of the value (its digits, its dot, its ISO date).
    std::string_view view() const;
    std::string asString() const { return std::string(view()); }
    std::int64_t asInteger() const;
    double asFloat() const;
    DateTime asDateTime() const;
    // The value as text; a NULL cannot be converted and raises an error.
    std::string value() const;
    const std::string& name() const;

private:
    const Query* q_;
    int index_;
};

// A statement and, once opened, all the rows of its result in memory; or,
// read as a stream (setFluxo), a window of its latest rows.
// Statement lines are joined by CR LF and trimmed at both ends; parameters
// are written ":name" and matched without regard to case. Values travel as
// literals escaped by the client library, so one execution is one exchange
// with the server whatever the text.
class Query {
public:
    explicit Query(Connection* connection = nullptr, std::vector<std::string> preset = {});
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Connection* connection() const { return connection_; }
    void setConnection(Connection* c);

    // Statement lines.
    void close();
    void clear();
    void add(std::string_view line);
    void setLines(std::initializer_list<std::string_view> lines);
    const std::vector<std::string>& lines() const { return lines_; }
    // The whole text as the server receives it, before values are put in.
    std::string text() const;
    // Gives the query a whole text; it is split again at its line breaks.
    void setText(std::string_view text);

    // Parameters.
    Param& paramByName(std::string_view name);
    Param* findParam(std::string_view name);
    std::size_t paramCount() const { return params_.size(); }
    Param& param(std::size_t index) { return params_[index]; }

    // The text with every value in place, as sent.
    std::string render();

    void execSQL();
    void open();
    // open() in two halves: send the select, then take its answer (the
    // query keeps the scheduler's record of it in between). Nothing else may
    // use the connection in between.
    void startOpen();
    void finishOpen();
    // Opens on a result set read elsewhere (one of several of one exchange).
    void adopt(ResultHandle result);
    bool active() const { return bool(result_); }

    // Read as a stream: open() counts the rows and then takes them as the
    // walk reaches them, on a session of its own to the server of
    // connection(), in one consistent snapshot of it (the count and the rows
    // see the same state). Only the latest linhasNaJanela rows stay in
    // memory: goTo and peek reach those; further back is an error. The
    // connection itself stays free for other statements meanwhile. Takes
    // effect at the next open().
    void setFluxo(bool fluxo);
    // A stream's own session, connected now when it is not (the open that
    // follows finds it ready), so that several can be connected at once.
    void prepararFluxo();
    bool fluxo() const { return fluxo_; }
    // A stream: takes in, without moving, up to `linhas` rows past the
    // current one that the server has already sent or sends now, so that
    // they are read while the branches work rather than when the walk gets
    // there. Nothing for a stored result.
    void adiantar(std::size_t linhas);
    void refresh();

    // Navigation over the rows of an open query.
    void first();
    void next();
    // Stands on row `recNo` (1-based) of an open query.
    void goTo(int recNo);
    bool eof() const { return eof_; }
    int recNo() const { return recNo_; }
    int recordCount() const;

    Field fieldByName(std::string_view name) const;
    // Index of a column, without regard to case; -1 when absent.
    int fieldIndex(std::string_view name) const;
    Field field(int index) const { return Field(this, index); }
    // The text of one column of another row (1-based), leaving the current
    // row where it is; nullopt past the last row.
    std::optional<std::string> peek(int recNo, int fieldIndex);
    int fieldCount() const { return int(fields_.size()); }

private:
    friend class Field;

    void changed();
    void moveTo(std::size_t row);
    // Rows held: all of them, or those of the stream's window read so far.
    std::size_t rowsHeld() const;
    // Whether row `row` (0-based) exists, reading the stream up to it.
    bool reach(std::size_t row);
    void openStreamed();
    bool fetchStreamed();
    void takeFields(st_mysql_res* r);

    // One row of a stream, copied out of the client library's buffer.
    struct RowCopy {
        std::string data;
        std::vector<char*> cells;  // into `data`; null for NULL
        std::vector<unsigned long> lengths;
    };

    Connection* connection_;
    std::vector<std::string> lines_;
    StatementTemplate template_;
    std::vector<Param> params_;

    Troca abertura_;  // the select in flight between startOpen and finishOpen
    bool fluxo_ = false;
    std::unique_ptr<Connection> streamConnection_;  // outlives result_
    std::deque<RowCopy> window_;  // the stream's latest rows
    std::size_t windowStart_ = 0;  // 0-based row of window_.front()
    std::size_t streamCount_ = 0;  // the rows the snapshot holds
    bool streamEnded_ = false;
    ResultHandle result_;
    std::vector<void*> rows_;  // MYSQL_ROW_OFFSET of every row
    std::vector<const st_mysql_field*> fields_;
    std::vector<std::string> fieldNames_;
    NoCaseMap<int> fieldIndex_;
    char** row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    int recNo_ = 0;
    bool eof_ = true;
};

// How a text value is written into a statement's text: quoted, and escaped
// for the session it goes to.
using Citar = std::function<void(std::string&, std::string_view)>;
// Quoting by the client library for `c`'s character set (Connection::appendQuoted).
Citar citarPara(Connection& c);
// Appends `v` to a statement's text as a literal: NULL, a number, a quoted
// text or date. A number that is no finite value is refused (DbError).
void acrescentarLiteral(std::string& out, const Value& v, const Citar& citar);
// The text of `t` with, at each marker, the value of its parameter (by its
// place in `t.names()`; none or a null pointer: NULL). Every statement the
// program composes with values, and the verification's loads, are written
// by these two.
std::string comValores(const StatementTemplate& t, std::span<const Value* const> valores, const Citar& citar);

// Checks a key that a statement carries in its text (a product or price-table
// code) and returns it as the statement writes it: only a whole number
// (digits, an optional leading minus) is accepted, and a whole number that a
// DECIMAL column holds ("123.00") is written as such ("123"). Anything else
// raises KeyError naming `what` and the value, before anything is sent.
std::string checkedKey(const std::string& key, std::string_view what);
bool isWholeNumber(std::string_view key);

}  // namespace db
