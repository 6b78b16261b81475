#pragma once

// The client library's and the servers' errors as the operator acts on them:
// in Portuguese, naming the server, where the settings put it (host:port and
// group) and the step that was running, with what to do. The library's own
// words stay in the details (and in the log), never in place of these.

#include <exception>
#include <string>
#include <vector>

namespace db {
class Connection;
}
namespace rede {
class Rede;
}

namespace replication {

// Where the settings put a connection: "127.0.0.1:33403, grupo [crato]"
// (the group alone when the file cannot tell).
std::string ondeFica(const db::Connection& c);

// What happened, for the error numbers the program explains: "parou de
// responder", "não aceitou a conexão", ...; empty for any other.
std::string oQueHouve(unsigned codigo);

// Whether the error number means the server could not be reached or the link
// to it was lost (as opposed to a statement it refused).
bool semContato(unsigned codigo);

// An error a command stopped on, told.
struct ErroExplicado {
    std::string texto;    // the sentence to show first
    std::string detalhe;  // the original words and number ("" when the text is them)
};

// Explains a command's error: a data-layer error whose number is explained
// and whose server is known becomes "Crato (127.0.0.1:33403, grupo [crato])
// parou de responder durante produtos, produto 3001." with what to do; any
// other keeps its own (Portuguese) words after where it happened.
ErroExplicado explicarErro(const std::exception& e, rede::Rede& rede);

// The details of a server that could not be reached when a command started:
// where it is, why, what to do, and, for a store, how to serve the others
// (`outras`: the ids of the other stores of the command). The library's words
// and number close it.
std::string semConexao(const db::Connection& c, const std::exception_ptr& erro, bool loja,
                       const std::vector<std::string>& outras);

}  // namespace replication
