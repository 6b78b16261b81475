#pragma once

// The scheduler: the one place where an exchange with a server starts and
// where its answer is awaited (see db/connection.h for what one exchange is
// and how a connection carries it).
//
// Every exchange is a record (`Troca`): whose it is, what it carries, its
// state (waiting, sent, answered) and, once answered, what the server said
// about each statement, or the error and the place of the statement the
// server refused. The record is the caller's: whatever happens on the
// connection afterwards, the record keeps what happened to its exchange.
//
// Several servers work at once by sending a record to each before awaiting
// any (`Agenda`): every answer is then taken, in the order the records were
// made, before the first error goes on. One connection never has two
// records in flight: sending a second one before the first is answered is
// refused with an error, and nothing travels.

#include "db/avisos.h"
#include "db/connection.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct st_mysql_stmt;

namespace db {

// Whose an exchange is, as a message names it: the server (as the operator
// knows it), the table, the first and last key of the rows it carries.
struct DonoDaTroca {
    std::string loja;
    std::string tabela;
    std::string primeira, ultima;
};

struct Troca {
    enum class Estado { Esperando, Enviada, Respondida };
    enum class Tipo {
        Instrucoes,    // the statements in `instrucoes`, after what waits in the connection
        Pendentes,     // only what waits in the connection's transaction (nothing when nothing does)
        Lote,          // one execution of a prepared statement with the rows bound to it
        Confirmacao,   // the connection's COMMIT, after what waits
        Leitura,       // one select whose rows are read as they come (its one answer holds the link
                       // until it is read or freed: a session of its own)
        Nenhuma,       // nothing to send: answered at once, empty
    };

    static Troca instrucao(Connection& c, std::string sql, DonoDaTroca dono = {});
    static Troca de(Connection& c, std::vector<std::string> instrucoes, DonoDaTroca dono = {});
    static Troca pendentes(Connection& c);
    static Troca lote(Connection& c, st_mysql_stmt* comando, std::size_t bytes);
    static Troca confirmacao(Connection& c);
    static Troca leitura(Connection& c, std::string sql, DonoDaTroca dono = {});

    Connection* conexao = nullptr;
    Tipo tipo = Tipo::Nenhuma;
    std::vector<std::string> instrucoes;  // Instrucoes: one statement each, in order
    st_mysql_stmt* comando = nullptr;     // Lote: the prepared statement, its rows bound
    std::size_t bytes = 0;                // Lote: what the execution carries
    DonoDaTroca dono;

    Estado estado = Estado::Esperando;
    // Once sent: the statements that waited in the connection and went in
    // front of `instrucoes`, and where every statement of the exchange
    // begins in the text that travelled (a Lote: none).
    std::size_t naFrente = 0;
    std::vector<std::size_t> inicios;
    // Once answered: the result sets of the statements in order (none for a
    // statement without rows), the rows each statement changed (a select:
    // returned), in the exchange's order, and the warnings read about them.
    std::vector<ResultHandle> respostas;
    std::vector<std::uint64_t> afetadas;
    std::vector<Aviso> avisos;
    // The error, if any; and the place, in the exchange, of the statement the
    // server refused (from 0, counting those that went in front), when one was.
    std::exception_ptr erro;
    std::optional<std::size_t> falhou;

    // The place of the refused statement among `instrucoes`; none when it was
    // none of them (or nothing was refused).
    std::optional<std::size_t> falhouEntreAsMinhas() const;
    bool enviada() const { return estado == Estado::Enviada; }
    // The result set of the last statement (none when it had no rows).
    ResultHandle ultimaResposta();
};

// A round of exchanges on several servers.
class Agenda {
public:
    // Takes a record into the round, waiting; the reference stays valid as
    // long as the round lives.
    Troca& pedir(Troca t);

    // Sends one record: the one place an exchange starts. An error is kept
    // in the record (answered, with its error), never raised.
    static void enviar(Troca& t);
    // Takes the answer of a sent record (nothing for one not sent); an
    // error is kept in the record.
    static void aguardar(Troca& t);
    // Sends and awaits one record, raising its error.
    static void executar(Troca& t);
    // Takes and drops whatever answer the connection still owes, whoever
    // sent it: what an error on its way out leaves behind (a rollback, a
    // closing connection or statement). Never throws.
    static void descartar(Connection& c) noexcept;

    // Sends every waiting record, in order; with `pararNoErro`, none after
    // the first whose sending failed.
    void enviarTodas(bool pararNoErro = false);
    // Takes the answer of every record sent, in order.
    void aguardarTodas();
    // The first error, in the records' order.
    std::exception_ptr primeiroErro() const;
    // Sends every record, takes every answer, raises the first error.
    void rodada(bool pararNoErro = false);
    void lancarPrimeiroErro() const;

    std::deque<Troca>& trocas() { return trocas_; }
    std::size_t size() const { return trocas_.size(); }
    Troca& operator[](std::size_t i) { return trocas_[i]; }

    // Commits each connection's transaction, every COMMIT out before the first
    // answer is awaited: each connection's own outcome, no error where it committed.
    static std::vector<std::exception_ptr> confirmarCadaUm(std::span<Connection* const> conexoes);

private:
    std::deque<Troca> trocas_;
};

// Takes, when it goes out of scope, every answer of a round still on its way
// (what an error between sending and awaiting leaves behind), so that the
// connections can carry the next exchange.
class AguardarAoSair {
public:
    explicit AguardarAoSair(Agenda& a) : a_(a) {}
    ~AguardarAoSair() { a_.aguardarTodas(); }
    AguardarAoSair(const AguardarAoSair&) = delete;
    AguardarAoSair& operator=(const AguardarAoSair&) = delete;

private:
    Agenda& a_;
};

}  // namespace db
