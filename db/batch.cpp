/*
 * Builds a parameterised statement from lines of text, keeps each parameter's values as per-row
 * arrays with null indicators, and executes the statement for a range of those rows. add() feeds
 * each line to the template and creates a Param for each new name; setArraySize() sizes every
 * parameter's rows and resets them to NULL; the Param setters fill rows. execucao() prepares on
 * the connection's current session, refuses any row too large for one exchange, then binds rows
 * either as arrays (bulk) or one row at a time, sends all chunks but the last, and returns the
 * last as a Troca. The bind arrays are members because that Troca still reads them after execucao
 * returns.
 */
#include "batch.h"
#include "agenda/agenda.h"
#include "agenda/medida.h"
#include "sessao.h"

#include "error.h"

#include <mysql.h>

namespace db {

// The first value given fixes the kind for the batch until setArraySize resets it to Unset. A row
// past the batch size throws, and the row stops being NULL.
void BatchQuery::Param::use(Kind k, std::size_t row)
{
    if (kind_ != k && kind_ != Kind::Unset)
        throw DbError("O parâmetro '" + name_ + "' recebeu valores de tipos diferentes.");
    kind_ = k;
    if (row >= indicators_.size())
        throw DbError("O parâmetro '" + name_ + "' não tem a linha " + std::to_string(row) + ": o lote é menor.");
    indicators_[row] = STMT_INDICATOR_NONE;
}

void BatchQuery::Param::asInteger(std::size_t row, std::int64_t v)
{
    use(Kind::Integer, row);
    // Grown lazily to the batch size; earlier rows keep their values.
    ints_.resize(indicators_.size());
    ints_[row] = v;
}

void BatchQuery::Param::asFloat(std::size_t row, double v)
{
    use(Kind::Float, row);
    floats_.resize(indicators_.size());
    floats_[row] = v;
}

void BatchQuery::Param::asString(std::size_t row, std::string_view v)
{
    use(Kind::String, row);
    texts_.resize(indicators_.size());
    // assign reuses the row string's storage.
    texts_[row].assign(v.data(), v.size());
}

void BatchQuery::setConnection(Connection* c)
{
    // The prepared statement belongs to the old connection, so it is given back first.
    close();
    connection_ = c;
}

void BatchQuery::close()
{
    // Whoever sent it and did not await it has an error of its own on the way.
    if (connection_ && stmt_ && connection_->batchInFlight(stmt_.get()))
        Agenda::descartar(*connection_);
    // retire closes the statement now, or later if the link is still awaiting an answer.
    if (connection_)
        connection_->retire(std::move(stmt_));
    stmt_.reset();
}

void BatchQuery::clear()
{
    close();
    lines_.clear();
    template_.clear();
    params_.clear();
    arraySize_ = 0;
}

void BatchQuery::add(std::string_view line)
{
    // The text changed, so any prepared statement is stale.
    close();
    lines_.emplace_back(line);
    template_.addLine(line);
    // Only names past params_.size() are new; params_ stays aligned with template_.names(), as
    // paramByName indexes params_ with template_.find.
    for (std::size_t i = params_.size(); i < template_.names().size(); ++i) {
        Param p;
        p.name_ = template_.names()[i];
        p.indicators_.assign(arraySize_, STMT_INDICATOR_NULL);
        params_.push_back(std::move(p));
    }
}

std::string BatchQuery::text() const
{
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // CRLF between lines, none after the last.
        if (i)
            out += "\r\n";
        out += lines_[i];
    }
    return out;
}

void BatchQuery::execSQL()
{
    if (!connection_)
        throw DbError("A consulta não tem conexão.");
    // A statement with markers needs values and goes through execute.
    if (!template_.markers().empty())
        throw DbError("execSQL sem valores para os parâmetros");
    std::string sql;
    for (std::string_view piece : template_.pieces())
        sql += piece;
    connection_->execute(sql);
}

void BatchQuery::setArraySize(std::size_t n)
{
    arraySize_ = n;
    for (Param& p : params_) {
        // Rows not set afterwards travel as NULL.
        p.indicators_.assign(n, STMT_INDICATOR_NULL);
        p.ints_.clear();
        p.floats_.clear();
        p.texts_.clear();
        p.kind_ = Kind::Unset;
    }
}

BatchQuery::Param& BatchQuery::paramByName(std::string_view name)
{
    int i = template_.find(name);
    if (i < 0)
        throw DbError("Parameter '" + std::string(name) + "' not found");
    return params_[std::size_t(i)];
}

void BatchQuery::prepare()
{
    if (!connection_)
        throw DbError("A consulta não tem conexão.");
    // session_ changes at each connect, so a statement prepared before a reconnect is prepared
    // again.
    if (stmt_ && session_ == connection_->session())
        return;
    stmt_.reset();  // prepared on a session that is gone (the library has detached it)
    std::vector<std::string_view> pieces = template_.pieces();
    std::string sql;
    // n markers give n + 1 pieces, joined here by '?'.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        sql += pieces[i];
        if (i + 1 < pieces.size())
            sql += '?';
    }
    stmt_ = connection_->prepare(sql);
    session_ = connection_->session();
}

void BatchQuery::runChunk(std::size_t offset, std::size_t count, bool bulk, std::size_t bytes)
{
    bindChunk(offset, count, bulk);
    ++lastExchanges_;
    Troca t = Troca::lote(*connection_, stmt_.get(), bytes);
    Agenda::executar(t);
}

void BatchQuery::bindChunk(std::size_t offset, std::size_t count, bool bulk)
{
    const auto& markers = template_.markers();
    // Kept as members: an execution started and finished later still reads them.
    std::vector<MYSQL_BIND>& binds = binds_;
    // One bind per marker, not per parameter: a name used twice has two markers that read the same
    // arrays.
    binds.assign(markers.size(), MYSQL_BIND{});
    // String columns need arrays of pointers and lengths for the chunk.
    std::vector<std::vector<const char*>>& ptrs = ptrs_;
    std::vector<std::vector<unsigned long>>& lens = lens_;
    ptrs.assign(params_.size(), {});
    lens.assign(params_.size(), {});
    for (std::size_t p = 0; p < params_.size(); ++p) {
        Param& prm = params_[p];
        if (prm.kind_ == Kind::String) {
            // Sized to the whole batch, so data() + offset is valid even where trailing rows were
            // never set (they read as 0 or empty).
            prm.texts_.resize(arraySize_);
            ptrs[p].resize(count);
            lens[p].resize(count);
            for (std::size_t r = 0; r < count; ++r) {
                ptrs[p][r] = prm.texts_[offset + r].data();
                lens[p][r] = static_cast<unsigned long>(prm.texts_[offset + r].size());
            }
        } else if (prm.kind_ == Kind::Integer) {
            prm.ints_.resize(arraySize_);
        } else if (prm.kind_ == Kind::Float) {
            prm.floats_.resize(arraySize_);
        }
    }
    for (std::size_t i = 0; i < markers.size(); ++i) {
        std::size_t p = markers[i].param;
        Param& prm = params_[p];
        MYSQL_BIND& b = binds[i];
        b = MYSQL_BIND{};
        // In bulk the library reads count indicators starting at the chunk's first row.
        b.u.indicator = prm.indicators_.data() + offset;
        switch (prm.kind_) {
        case Kind::Integer:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = prm.ints_.data() + offset;
            break;
        case Kind::Float:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = prm.floats_.data() + offset;
            break;
        case Kind::String:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = ptrs[p].data();
            b.length = lens[p].data();
            break;
        case Kind::Unset:
            // A parameter never given a value is NULL in every row.
            b.buffer_type = MYSQL_TYPE_NULL;
            break;
        }
        if (!bulk) {
            // Row-wise: point at one element, no arrays.
            b.u.indicator = nullptr;
            // Row-wise there is no indicator array, so a NULL row is sent as a NULL type.
            if (prm.indicators_[offset] == STMT_INDICATOR_NULL) {
                b.buffer_type = MYSQL_TYPE_NULL;
            } else if (prm.kind_ == Kind::String) {
                // count is 1 here, so element 0 is the row at offset.
                b.buffer = const_cast<char*>(ptrs[p][0]);
                b.buffer_length = lens[p][0];
                b.length = &lens[p][0];
            }
        }
    }
    // A size of 0 returns the statement to single-row binding.
    unsigned int size = static_cast<unsigned int>(bulk ? count : 0);
    if (mysql_stmt_attr_set(stmt_.get(), STMT_ATTR_ARRAY_SIZE, &size) != 0)
        connection_->failStatement(stmt_.get());
    if (mysql_stmt_bind_param(stmt_.get(), binds.data()) != 0)
        connection_->failStatement(stmt_.get());
}

void BatchQuery::execute(std::size_t count, std::size_t offset)
{
    Troca t = execucao(count, offset);
    Agenda::executar(t);
}

Troca BatchQuery::execucao(std::size_t count, std::size_t offset)
{
    if (connection_ && stmt_ && connection_->batchInFlight(stmt_.get()))
        throw connection_->error("A execução em lote anterior ainda não terminou.");
    lastExchanges_ = 0;
    // With a batch of 100, offset 90 and count 20 reach row 110 and are refused.
    if (offset + count > arraySize_)
        throw DbError("Execução em lote além do tamanho do lote");
    // Nothing is prepared or sent.
    if (count == 0)
        return Troca{};
    prepare();
    const bool bulk = connection_->supportsBulk();
    // What a row adds to an execution, at most: per value a null indicator,
    // a length and the text, or 8 bytes of a number.
    auto rowBytes = [&](std::size_t r) {
        std::size_t bytes = 0;
        for (const auto& marker : template_.markers()) {
            const Param& p = params_[marker.param];
            // Two markers, one of them the text "abc": 10 + 3 + 10 = 23 bytes.
            bytes += 10 + (p.kind_ == Kind::String && p.texts_.size() > r ? p.texts_[r].size() : 0);
        }
        return bytes;
    };
    // The execution's own header and the parameters' types.
    const std::size_t header = 16 + 2 * template_.markers().size();
    const std::size_t limit = medida(*connection_).troca;
    const std::size_t end = offset + count;
    for (std::size_t r = offset; r < end; ++r)
        if (header + rowBytes(r) > limit)
            throw connection_->grandeDemais(header + rowBytes(r));  // nothing sent
    if (!bulk) {
        // Every row but the last is executed and answered here, one exchange each.
        for (std::size_t r = offset; r + 1 < end; ++r)
            runChunk(r, 1, false, header + rowBytes(r));
        bindChunk(end - 1, 1, false);
        ++lastExchanges_;
        return Troca::lote(*connection_, stmt_.get(), header + rowBytes(end - 1));
    }
    std::size_t total = header;
    for (std::size_t r = offset; r < end; ++r)
        total += rowBytes(r);
    if (total <= limit) {
        // One exchange, left to the caller to send, so that other servers
        // can work meanwhile.
        bindChunk(offset, count, true);
        ++lastExchanges_;
        return Troca::lote(*connection_, stmt_.get(), total);
    }
    // As few chunks as fit in what the server takes in one packet; the last
    // one is the caller's to send.
    const std::vector<std::size_t> inicios =
        agrupar(count, limit, [&](std::size_t i) { return rowBytes(offset + i); }, header);
    for (std::size_t k = 0;; ++k) {
        const std::size_t start = offset + inicios[k];
        // The last chunk runs to end.
        const std::size_t stop = k + 1 < inicios.size() ? offset + inicios[k + 1] : end;
        std::size_t bytes = header;
        for (std::size_t r = start; r < stop; ++r)
            bytes += rowBytes(r);
        // The last chunk is bound and handed back instead of being run.
        if (stop == end) {
            bindChunk(start, stop - start, true);
            ++lastExchanges_;
            return Troca::lote(*connection_, stmt_.get(), bytes);
        }
        runChunk(start, stop - start, true, bytes);
    }
}

BatchQuery::BatchQuery() = default;

BatchQuery::~BatchQuery()
{
    // Goes through close, so a statement still awaited is discarded and the handle given to the
    // connection.
    close();
}

}  // namespace db
