// The half of a connection that carries an exchange: statements joined in
// their places, what waits in a transaction sent in front, a batch's
// execution, and the answer read whole, statement by statement, with the
// warnings each one left. Only the scheduler (agenda/agenda.h) starts and
// finishes these; the connection's life (login, session, transactions) is
// in connection.cpp.

#include "connection.h"

#include "agenda/agenda.h"
#include "agenda/parada.h"
#include "error.h"
#include "agenda/medida.h"
#include "connection_detalhe.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace db {

namespace {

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

void Connection::report(std::size_t sent, std::size_t index, std::uint64_t affected, unsigned warnings, bool batch)
{
    // A strict session refuses what the server only notes (a note is no
    // error in any mode) once the exchange is read to its end.
    if (estrito_ && !recusaEstrita_)
        for (const Aviso& a : avisos_)
            if (alteraOValor(a)) {
                recusaEstrita_ = RecusaEstrita{index, a};
                break;
            }
    if (exchange_.afetadas.size() <= index)
        exchange_.afetadas.resize(index + 1);
    exchange_.afetadas[index] = affected;
    exchange_.avisos.insert(exchange_.avisos.end(), avisos_.begin(), avisos_.end());
    if (!observador_) {
        avisos_.clear();
        return;
    }
    std::string_view texto;
    if (batch) {
        auto it = preparedText_.find(exchange_.stmt);
        if (it != preparedText_.end())
            texto = it->second;
    } else if (sent < exchange_.sent.trechos.size()) {
        const Envio::Trecho& t = exchange_.sent.trechos[sent];
        texto = std::string_view(exchange_.sent.text).substr(t.inicio, t.tamanho);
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
    // A ';' or blank at its end would make an empty statement behind it.
    while (!sql.empty() && (sql.back() == ';' || std::isspace(static_cast<unsigned char>(sql.back()))))
        sql.remove_suffix(1);
    if (sql.empty())
        throw error("Instrução vazia para o servidor " + name_ + ".");
    ++envio.count;
    if (!envio.text.empty())
        envio.text += ';';
    envio.trechos.push_back({envio.text.size(), sql.size(), false});
    envio.text += sql;
    // A line comment would swallow the separator that follows.
    if (sql.find('#') != std::string_view::npos || sql.find("--") != std::string_view::npos)
        envio.text += '\n';
    if (leAvisos() && grava(sql)) {
        envio.text += ';';
        envio.trechos.push_back({envio.text.size(), mostrarAvisos.size(), true});
        envio.text += mostrarAvisos;
    }
}

void Connection::medir(std::span<const std::string_view> statements)
{
    const std::size_t limite = limiteDaTroca();
    std::size_t total = 0;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const std::size_t k = custo(statements[i]);
        if (k > limite) {
            // Refused here, nothing sent: the statement's place tells which.
            if (!awaiting()) {
                exchange_.statements = statements.size();
                exchange_.failedAt = i;
            }
            throw grandeDemais(statements[i].size());
        }
        total += k;
    }
    if (total > limite)
        throw error("Um grupo de instruções para o servidor " + name_ + " tem " + emBytes(total)
                    + " bytes, mais do que cabe numa troca com ele (" + emBytes(limite)
                    + " bytes); nada dele foi enviado.");
    // What waits goes first on its own when both would not fit.
    if (queue_.count && queue_.text.size() + total > limite)
        flush();
}

void Connection::enqueue(std::string_view sql)
{
    medir(std::span<const std::string_view>(&sql, 1));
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
    exchange_.bytes = sent.size();
    if (mysql_send_query(m, sent.data(), static_cast<unsigned long>(sent.size())) != 0) {
        exchange_.state = Exchange::State::Completed;
        exchange_.failedAt = 0;
        fail();
    }
    exchange_.state = Exchange::State::Pending;
}

void Connection::startRun(std::span<const std::string> statements)
{
    requireIdle("envio");
    if (statements.empty())
        throw error("Nenhuma instrução para enviar ao servidor " + name_ + ".");
    handle();
    const std::vector<std::string_view> textos(statements.begin(), statements.end());
    medir(textos);
    Envio envio = takeQueue();
    for (std::string_view sql : textos)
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

void Connection::startRead(std::string_view select)
{
    if (inTransaction_ && !queue_.text.empty())
        flush();  // what waits goes first, on its own
    const std::string sql(select);
    startRun(std::span<const std::string>(&sql, 1));
    exchange_.aosPoucos = true;
}

std::vector<ResultHandle> Connection::finishAll()
{
    if (!awaiting())
        return {};
    const Aguardando espera(name_, mysql_.get());
    std::vector<ResultHandle> out;
    try {
        out = lerResposta();
    } catch (const DbError&) {
        // The watch shut the link for a stop: the operator's, not the server's.
        if (!espera.abandonada())
            throw;
        close();
        throw Cancelado();
    }
    if (espera.abandonada())
        close();  // answered as its socket was shut: never used again
    return out;
}

std::vector<ResultHandle> Connection::lerResposta()
{
    std::vector<ResultHandle> out;
    recusaEstrita_.reset();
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
        if (warnings && leAvisos()) {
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
        recusarSeEstrito();
        return out;
    }
    // `i` counts the statements sent, `u` the sender's own among them.
    const std::vector<Envio::Trecho>& trechos = exchange_.sent.trechos;
    auto dela = [&](std::size_t i) { return i < trechos.size() && trechos[i].propria; };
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
    if (exchange_.aosPoucos) {
        // The rows stay on the link until the caller reads them.
        closeRetired();
        ResultHandle res(mysql_use_result(m));
        if (!res && mysql_field_count(m) != 0)
            fail();
        out.push_back(std::move(res));
        return out;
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
        if (i >= trechos.size()) {
            // More answers than statements sent: a text given as one
            // statement held more. What it did cannot be told apart.
            exchange_.failedAt = exchange_.statements;
            while (more == 0) {
                ResultHandle sobra(mysql_store_result(m));
                more = mysql_next_result(m);
            }
            closeRetired();
            raise(error("O servidor " + name_ + " respondeu a mais instruções do que as enviadas: uma delas continha "
                        "outra. Nada mais foi enviado."));
        }
        if (more > 0) {
            // A later statement was refused; the server ran none after it.
            exchange_.failedAt = u;
            closeRetired();
            fail();
        }
    }
    closeRetired();
    if (i + 1 != trechos.size()) {
        exchange_.failedAt = exchange_.statements;
        raise(error("O servidor " + name_ + " respondeu a menos instruções do que as enviadas: uma delas engoliu a "
                    "seguinte."));
    }
    recusarSeEstrito();
    return out;
}

void Connection::recusarSeEstrito()
{
    if (!recusaEstrita_)
        return;
    const RecusaEstrita r = std::move(*recusaEstrita_);
    recusaEstrita_.reset();
    exchange_.failedAt = r.instrucao;
    raise(DbError(r.aviso.mensagem + " (" + r.aviso.nivel + " " + std::to_string(r.aviso.codigo)
                      + ": no modo estrito, um valor que a filial guardaria diferente do enviado é recusado)",
                  r.aviso.codigo, name_));
}

void Connection::startBatch(MYSQL_STMT* stmt, std::size_t bytes)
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
    exchange_.bytes = bytes;
    exchange_.state = Exchange::State::Pending;
    if (nonBlocking_) {
        exchange_.status = mysql_stmt_execute_start(&exchange_.result, stmt);
    } else {
        exchange_.result = mysql_stmt_execute(stmt);
        exchange_.status = 0;
    }
}

}  // namespace db
