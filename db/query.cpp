/*
 * Renders parameterised statements into SQL text and reads their results a row at a time. A Query
 * keeps its lines, a StatementTemplate built from them and one Param per template name, in the
 * template's order. render fills each marker with its parameter's value as a literal, with strings
 * quoted by the connection. Results are either buffered, where adopt records each row's offset so
 * moveTo can seek to any row, or streamed, where a second session counts the rows in a snapshot
 * and fetchStreamed copies rows into a bounded window as navigation reaches them. Field reads
 * whatever row moveTo last set through row_ and lengths_.
 */
#include "query.h"

#include "agenda/medida.h"
#include "error.h"

#include <mysql.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace db {

namespace {

// An error of the layer's own, naming the server whose rows or statement it is about.
DbError erroEm(const Connection* c, const std::string& message)
{
    // With no connection the server name stays empty, so a later setServidor can still fill it in.
    return DbError(message, 0, c ? c->name() : std::string());
}

}  // namespace

void acrescentarLiteral(std::string& out, const Value& v, const Citar& citar)
{
    switch (v.kind) {
    case ValueKind::Null:
        out += "NULL";
        break;
    case ValueKind::String:
        citar(out, v.text);
        break;
    case ValueKind::Integer: {
        // 24 bytes hold any 64-bit integer in decimal, which takes at most 20 characters with its
        // sign, e.g. -9223372036854775808.
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.integer);
        (void)ec;
        out.append(buf, end);
        break;
    }
    case ValueKind::Float:
        // NaN and the infinities have no SQL literal, so they are refused rather than formatted.
        if (!std::isfinite(v.real))
            throw DbError("Valor numérico inválido para o parâmetro.");
        out += formatFloat(v.real);
        break;
    case ValueKind::Date:
        out += '\'';
        out += v.when.dateText();
        out += '\'';
        break;
    case ValueKind::Time:
        out += '\'';
        out += v.when.timeText();
        out += '\'';
        break;
    case ValueKind::DateTime:
        out += '\'';
        out += v.when.dateTimeText();
        out += '\'';
        break;
    }
}

std::string comValores(const StatementTemplate& t, std::span<const Value* const> valores, const Citar& citar)
{
    // There is one more piece than there are markers: two markers, for example, are preceded by
    // pieces 0 and 1, and piece 2 follows the last one.
    const std::vector<std::string_view> pieces = t.pieces();
    const auto& markers = t.markers();
    std::string out;
    out.reserve(t.text().size() + markers.size() * 16);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        out += pieces[i];
        // A marker whose parameter index lies past the given values, or whose pointer is null,
        // gets a default-constructed Value instead of failing.
        const Value* v = markers[i].param < valores.size() ? valores[markers[i].param] : nullptr;
        acrescentarLiteral(out, v ? *v : Value{}, citar);
    }
    out += pieces.back();
    return out;
}

Citar citarPara(Connection& c)
{
    // The lambda holds the connection by reference, so the returned Citar must not outlive c.
    return [&c](std::string& out, std::string_view texto) { c.appendQuoted(out, texto); };
}

Query::Query(Connection* connection, std::vector<std::string> preset)
    : connection_(connection)
{
    // Each line goes through add, so changed() creates a Param for every name the line brings.
    for (const std::string& line : preset)
        add(line);
}

void Query::setConnection(Connection* c)
{
    // Any open result belongs to the old connection, and the streaming session was built from its
    // name and settings, so both are dropped before switching.
    close();
    streamConnection_.reset();
    connection_ = c;
}

void Query::setFluxo(bool fluxo)
{
    // Switching between buffered and streamed mode first closes the current result, since the two
    // modes keep rows in different places.
    close();
    fluxo_ = fluxo;
}

void Query::close()
{
    result_.reset();  // a stream not read to its end is drained here
    window_.clear();
    windowStart_ = 0;
    streamCount_ = 0;
    streamEnded_ = false;
    rows_.clear();
    fields_.clear();
    fieldNames_.clear();
    fieldIndex_.clear();
    row_ = nullptr;
    lengths_ = nullptr;
    recNo_ = 0;
    eof_ = true;
}

void Query::clear()
{
    // Only the statement text and its parameters are reset; an open result stays until close().
    lines_.clear();
    template_.clear();
    params_.clear();
}

void Query::changed()
{
    // Names only ever grow while lines are appended; new names start unbound.
    const auto& names = template_.names();
    // Starting at params_.size() keeps existing values and keeps params_[i] matching template name
    // i.
    for (std::size_t i = params_.size(); i < names.size(); ++i) {
        Param p;
        p.name_ = names[i];
        params_.push_back(std::move(p));
    }
}

void Query::add(std::string_view line)
{
    lines_.emplace_back(line);
    template_.addLine(line);
    changed();
}

void Query::setLines(std::initializer_list<std::string_view> lines)
{
    close();
    clear();
    for (std::string_view line : lines)
        add(line);
}

std::string Query::text() const
{
    std::string out;
    // Lines are joined with CRLF, then bytes at or below space are trimmed from both ends, so
    // "SELECT 1" followed by an empty line comes back as "SELECT 1".
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines_[i];
    }
    std::size_t b = 0, e = out.size();
    while (b < e && static_cast<unsigned char>(out[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(out[e - 1]) <= ' ')
        --e;
    return out.substr(b, e - b);
}

void Query::setText(std::string_view text)
{
    // The old parameters and template are set aside so that values can be carried over by name
    // once the new text is split.
    std::vector<Param> old = std::move(params_);
    StatementTemplate oldTemplate = std::move(template_);
    clear();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            add(text.substr(start));
            break;
        }
        add(text.substr(start, end - start));
        // CRLF counts as one break, as does a lone CR or LF; "a\r\nb" gives the lines "a" and "b".
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        // A text that ends in a break adds no empty last line, while an empty text still adds one
        // empty line.
        if (start == text.size())
            break;
    }
    // A parameter still named in the new text keeps its value.
    for (Param& p : params_) {
        // old is indexed by the old template's positions, so a name found at i takes old[i]'s
        // value.
        int i = oldTemplate.find(p.name_);
        if (i >= 0)
            p.value_ = old[std::size_t(i)].value_;
    }
}

Param* Query::findParam(std::string_view name)
{
    // A template name's position indexes params_ directly, which is the invariant changed() keeps.
    int i = template_.find(name);
    return i < 0 ? nullptr : &params_[std::size_t(i)];
}

Param& Query::paramByName(std::string_view name)
{
    if (Param* p = findParam(name))
        return *p;
    throw erroEm(connection_, "Parameter '" + std::string(name) + "' not found");
}

std::string Query::render()
{
    if (!connection_)
        throw erroEm(connection_, "A consulta não tem conexão.");
    Connection& c = *connection_;
    // The query's own connection is connected first; string literals are then quoted through it by
    // citarPara.
    c.connect();
    std::vector<const Value*> valores;
    valores.reserve(params_.size());
    for (const Param& p : params_)
        valores.push_back(&p.value_);
    try {
        return comValores(template_, valores, citarPara(c));
    } catch (const DbError& e) {
        if (!e.servidor().empty())
            throw;
        throw erroEm(&c, e.what());
    }
}

void Query::execSQL()
{
    close();
    std::string sql = render();
    connection_->execute(sql);
}

void Query::open()
{
    // Opening an active query does nothing; refresh closes the query first so that it runs again.
    if (active())
        return;
    startOpen();
    finishOpen();
}

void Query::startOpen()
{
    if (fluxo_) {
        openStreamed();
        return;
    }
    close();
    // The exchange is kept in abertura_ between the two halves; errors come back in its erro and
    // are thrown here.
    abertura_ = Troca::instrucao(*connection_, render());
    Agenda::enviar(abertura_);
    if (abertura_.erro)
        std::rethrow_exception(abertura_.erro);
}

void Query::finishOpen()
{
    // A streamed query did all of its work in startOpen.
    if (fluxo_)
        return;
    Agenda::aguardar(abertura_);
    if (abertura_.erro)
        std::rethrow_exception(abertura_.erro);
    // Only the exchange's last answer becomes the query's result.
    adopt(abertura_.ultimaResposta());
}

namespace {

// The error of a session the client library speaks to directly.
DbError erroDaSessao(Connection& c)
{
    MYSQL* m = c.handle();
    return DbError(mysql_error(m), mysql_errno(m), c.name());
}

}  // namespace

void Query::takeFields(st_mysql_res* r)
{
    unsigned n = mysql_num_fields(r);
    MYSQL_FIELD* f = mysql_fetch_fields(r);
    // fields_ holds pointers into the result's own field array, so they are valid only while
    // result_ holds that result; close clears both together.
    fields_.reserve(n);
    fieldNames_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        fields_.push_back(&f[i]);
        fieldNames_.emplace_back(f[i].name, f[i].name_length);
        fieldIndex_.emplace(fieldNames_.back(), int(i));  // first of equal names wins
    }
}

// The stream's session is the query's alone: it sets its own write time-out
// (the server gives up on a reader that pauses longer, and the walk pauses
// while the branches take what it read), opens the snapshot, counts the
// rows in it and asks for them. The rows come as the walk reaches them.
void Query::prepararFluxo()
{
    // The streaming session is a second connection, created once from the main connection's name
    // and settings and reconnected if it has died.
    if (!streamConnection_)
        streamConnection_ = std::make_unique<Connection>(connection_->name(), connection_->settings());
    streamConnection_->reconnectIfDead();
}

void Query::openStreamed()
{
    close();
    // The text is rendered through the main connection, before the stream's own session is used.
    const std::string sql = render();
    if (!streamConnection_)
        streamConnection_ = std::make_unique<Connection>(connection_->name(), connection_->settings());
    Connection& c = *streamConnection_;
    try {
        {
            // One round trip: the session's time-out, the snapshot, the count.
            const std::string abertura[] = {"SET SESSION net_write_timeout = 3600",
                                            "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY",
                                            "select count(*) from (" + sql + ") as contagem"};
            // Only the last answer, the count, is read; a missing answer or a NULL count is
            // reported as a statement that returns no rows.
            std::vector<ResultHandle> respostas = c.runAll(abertura);
            ResultHandle contagem = respostas.empty() ? ResultHandle() : std::move(respostas.back());
            MYSQL_ROW row = contagem ? mysql_fetch_row(contagem.get()) : nullptr;
            if (!row || !row[0])
                throw erroEm(connection_, "SQL statement doesn't return rows");
            // This count is what recordCount reports while streaming, since rows not yet fetched
            // cannot be counted.
            streamCount_ = std::size_t(std::strtoull(row[0], nullptr, 10));
        }
        // The rows are read on the same session, after the snapshot was started, so they come from
        // the same snapshot as the count.
        Troca leitura = Troca::leitura(c, sql);
        Agenda::executar(leitura);
        ResultHandle res = leitura.ultimaResposta();
        if (!res)
            throw erroEm(connection_, "SQL statement doesn't return rows");
        takeFields(res.get());
        result_ = std::move(res);
    } catch (const DbError& e) {
        close();
        if (isConnectionFailure(e))
            streamConnection_.reset();  // the next open starts a fresh session
        throw;
    }
    // first fetches the first row, or sets eof_ when the stream is empty.
    first();
}

bool Query::fetchStreamed()
{
    if (streamEnded_)
        return false;
    MYSQL_RES* r = result_.get();
    MYSQL_ROW row = mysql_fetch_row(r);
    if (!row) {
        streamEnded_ = true;
        // A null row means either the end of the rows or a failed read; only the stream session's
        // error number tells them apart.
        if (mysql_errno(streamConnection_->handle()) != 0)
            throw erroDaSessao(*streamConnection_);
        return false;
    }
    const unsigned long* lengths = mysql_fetch_lengths(r);
    const std::size_t n = fields_.size();
    // Filled in place: the cells point into the copy's own text.
    RowCopy& copy = window_.emplace_back();
    // Each non-NULL cell takes its length plus one byte for a terminating zero: cells "ab", NULL
    // and "xyz" need 3 + 4 = 7 bytes.
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (row[i])
            total += lengths[i] + 1;
    // The buffer is sized once, before any cell pointer into it is taken, so no growth can move
    // what those pointers see.
    copy.data.resize(total);
    copy.cells.assign(n, nullptr);
    copy.lengths.assign(lengths, lengths + n);
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!row[i])
            continue;
        std::memcpy(copy.data.data() + at, row[i], lengths[i]);
        copy.data[at + lengths[i]] = '\0';
        copy.cells[i] = copy.data.data() + at;
        at += lengths[i] + 1;
    }
    // Rows past linhasNaJanela fall off the front, and windowStart_ advances so that row index r
    // still maps to window_[r - windowStart_].
    while (window_.size() > linhasNaJanela) {
        window_.pop_front();
        ++windowStart_;
    }
    return true;
}

void Query::adiantar(std::size_t linhas)
{
    if (!fluxo_ || !active() || streamEnded_)
        return;
    // Reads ahead from the current record by at most linhasAdiante rows: at record 10, asking for
    // 5 reaches row index 14, the 15th row.
    const std::size_t alvo = std::size_t(std::max(recNo_, 0)) + std::min(linhas, linhasAdiante);
    reach(alvo - 1);
}

std::size_t Query::rowsHeld() const
{
    // While streaming, this counts every row fetched so far, including rows already dropped from
    // the window, so it bounds absolute row indexes.
    return fluxo_ ? windowStart_ + window_.size() : rows_.size();
}

bool Query::reach(std::size_t row)
{
    // A buffered result already holds all its rows, so a row past the end fails at once; a
    // streamed one fetches until the row arrives or the stream ends.
    while (row >= rowsHeld())
        if (!fluxo_ || !fetchStreamed())
            return false;
    return true;
}

int Query::recordCount() const
{
    if (!active())
        return 0;
    return fluxo_ ? int(streamCount_) : int(rows_.size());
}

void Query::adopt(ResultHandle res)
{
    close();
    if (!res)
        throw erroEm(connection_, "SQL statement doesn't return rows");

    MYSQL_RES* r = res.get();
    takeFields(r);
    // Rows are walked once to record each row's offset, so moveTo can later seek straight to any
    // row of the stored result.
    rows_.reserve(static_cast<std::size_t>(mysql_num_rows(r)));
    for (;;) {
        MYSQL_ROW_OFFSET at = mysql_row_tell(r);
        if (!mysql_fetch_row(r))
            break;
        rows_.push_back(at);
    }
    result_ = std::move(res);
    first();
}

void Query::refresh()
{
    close();
    open();
}

void Query::moveTo(std::size_t row)
{
    if (fluxo_) {
        // While streaming, rows already dropped from the window cannot be revisited.
        if (row < windowStart_ || !reach(row))
            throw erroEm(connection_, "Registro " + std::to_string(row + 1) + " fora da janela da consulta");
        RowCopy& copy = window_[row - windowStart_];
        row_ = copy.cells.data();
        lengths_ = copy.lengths.data();
        // recNo_ is one-based: row index 0 is record 1.
        recNo_ = int(row) + 1;
        return;
    }
    // Seeks to the stored offset and fetches that row again; row must be below rows_.size().
    mysql_row_seek(result_.get(), static_cast<MYSQL_ROW_OFFSET>(rows_[row]));
    row_ = mysql_fetch_row(result_.get());
    lengths_ = mysql_fetch_lengths(result_.get());
    recNo_ = int(row) + 1;
}

void Query::first()
{
    if (!active())
        return;
    if (!reach(0)) {
        eof_ = true;
        recNo_ = 0;
        row_ = nullptr;
        return;
    }
    eof_ = false;
    moveTo(0);
}

void Query::goTo(int recNo)
{
    if (!active() || recNo < 1 || !reach(std::size_t(recNo - 1)))
        throw erroEm(connection_, "Registro " + std::to_string(recNo) + " fora da consulta");
    eof_ = false;
    moveTo(std::size_t(recNo - 1));
}

void Query::next()
{
    if (!active() || eof_)
        return;
    // Because recNo_ is one-based, used as an index it names the row after the current one.
    if (!reach(std::size_t(recNo_))) {
        eof_ = true;  // stays on the last row
        return;
    }
    moveTo(std::size_t(recNo_));
}

std::optional<std::string> Query::peek(int recNo, int fieldIndex)
{
    // Records out of range, or already dropped from the window while streaming, give nothing.
    // Otherwise the field is read and the query moves back, so a query that had no current row
    // stays on the peeked one.
    if (!active() || recNo < 1 || !reach(std::size_t(recNo - 1)) || (fluxo_ && std::size_t(recNo - 1) < windowStart_))
        return std::nullopt;
    const int here = recNo_;
    moveTo(std::size_t(recNo - 1));
    std::string value(field(fieldIndex).view());
    if (here > 0)
        moveTo(std::size_t(here - 1));
    return value;
}

int Query::fieldIndex(std::string_view name) const
{
    auto it = fieldIndex_.find(name);
    return it == fieldIndex_.end() ? -1 : it->second;
}

Field Query::fieldByName(std::string_view name) const
{
    int i = fieldIndex(name);
    if (i < 0)
        throw erroEm(connection_, "Field '" + std::string(name) + "' not found");
    return Field(this, i);
}

// --- Field -----------------------------------------------------------------

const std::string& Field::name() const
{
    return q_->fieldNames_[std::size_t(index_)];
}

bool Field::isNull() const
{
    // A missing row or a NULL cell is null, and so is a value in a date-typed column that
    // isZeroDate accepts.
    if (!q_->row_ || !q_->row_[index_])
        return true;
    const MYSQL_FIELD* f = q_->fields_[std::size_t(index_)];
    bool dateColumn = f->type == MYSQL_TYPE_DATE || f->type == MYSQL_TYPE_DATETIME
                      || f->type == MYSQL_TYPE_TIMESTAMP || f->type == MYSQL_TYPE_NEWDATE;
    return dateColumn && isZeroDate(std::string_view(q_->row_[index_], q_->lengths_[index_]));
}

std::string_view Field::view() const
{
    if (isNull())
        return {};
    return std::string_view(q_->row_[index_], q_->lengths_[index_]);
}

std::int64_t Field::asInteger() const
{
    if (isNull())
        return 0;
    std::string_view t = view();
    std::int64_t i = 0;
    if (parseInteger(t, i))
        return i;
    double d = 0;
    // Text that only parses as a float is rounded, but only below 9.2e18 in magnitude, just inside
    // the int64 range, so llround cannot overflow.
    if (parseFloat(t, d) && std::fabs(d) < 9.2e18)
        return std::llround(d);
    throw erroEm(q_->connection(), "'" + std::string(t) + "' não é um número inteiro válido.");
}

double Field::asFloat() const
{
    if (isNull())
        return 0;
    std::string_view t = view();
    double d = 0;
    if (parseFloat(t, d))
        return d;
    throw erroEm(q_->connection(), "'" + std::string(t) + "' não é um número válido.");
}

DateTime Field::asDateTime() const
{
    if (isNull())
        return DateTime::zero();
    std::string_view t = view();
    DateTime dt;
    if (parseDateTime(t, dt))
        return dt;
    throw erroEm(q_->connection(), "'" + std::string(t) + "' não é uma data e hora válida.");
}

std::string Field::value() const
{
    // A null field is refused here, before asString is reached.
    if (isNull())
        throw erroEm(q_->connection(), "Could not convert variant of type (Null) into type (String)");
    return asString();
}

// --- keys ------------------------------------------------------------------

namespace {

// The key without a fraction of zeros ("123.00" -> "123"); the text itself otherwise.
std::string_view semFracaoNula(std::string_view key)
{
    const std::size_t ponto = key.find('.');
    // With no dot, or with a dot as the last character, the text is kept as it is: "123." stays
    // "123.".
    if (ponto == std::string_view::npos || ponto + 1 >= key.size())
        return key;
    for (std::size_t i = ponto + 1; i < key.size(); ++i)
        if (key[i] != '0')
            return key;
    // "123.00" gives "123"; in "12.50" the digit 5 keeps the whole text.
    return key.substr(0, ponto);
}

}  // namespace

bool isWholeNumber(std::string_view key)
{
    key = semFracaoNula(key);
    std::size_t start = (!key.empty() && key[0] == '-') ? 1 : 0;
    // After an optional minus sign, the text of at most 20 characters must be all digits: "-42.0"
    // becomes "-42" and passes, while "4e2" fails.
    bool ok = key.size() > start && key.size() <= 20;
    for (std::size_t i = start; ok && i < key.size(); ++i)
        ok = key[i] >= '0' && key[i] <= '9';
    return ok;
}

std::string checkedKey(const std::string& key, std::string_view what)
{
    if (!isWholeNumber(key))
        throw KeyError("O código " + std::string(what) + " \"" + key + "\" não é um número inteiro.");
    // The key is returned without a zero fraction, so "7.0" is written into statements as "7".
    return std::string(semFracaoNula(key));
}

}  // namespace db
