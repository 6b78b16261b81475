#pragma once

// When requests travel: one exchange on each of several servers, all sent
// before any answer is awaited, so that the servers work side by side.
// Every answer is taken, in the order given, before anything else happens on
// those connections; the first error in that order goes on after the last
// answer is in (see db/connection.h for what one exchange is).

#include "db/connection.h"

#include <exception>
#include <span>
#include <string>
#include <vector>

namespace replication {

struct Requisicao {
    db::Connection* conexao;
    std::vector<std::string> instrucoes;      // one statement each, in order, in one exchange
    std::vector<db::ResultHandle> respostas;  // after the round: one per statement
    std::exception_ptr erro;                  // after the round: its own error, if any
};

// Sends every request, then takes every answer; raises the first error.
void emRodada(std::span<Requisicao> pedidos);
// The two halves: enviar sends one request (an error is kept in it);
// aguardar takes the answer of every request sent, in order, and raises the
// first error.
void enviar(Requisicao& pedido);
void aguardar(std::span<Requisicao> pedidos);

// The same for commits: each connection's transaction is confirmed; every
// confirmation goes out before the first is awaited.
void confirmarJuntos(std::span<db::Connection* const> conexoes);
// The same, with each connection's own outcome: no error where it committed.
std::vector<std::exception_ptr> confirmarCadaUm(std::span<db::Connection* const> conexoes);

}  // namespace replication
