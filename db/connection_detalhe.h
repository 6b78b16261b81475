#pragma once

// What the two halves of a connection (connection.cpp, exchange.cpp) share
// and nothing else uses.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct st_mysql;

namespace db {

// Bytes written the way the operator reads them: 1.048.576.
std::string emBytes(std::size_t n);

// Marks a wait on a server for as long as it lasts (esperaMaisLonga); with
// the link's socket, the watch of a stop may shut it (agenda/parada.h).
class Aguardando {
public:
    explicit Aguardando(const std::string& servidor);
    Aguardando(const std::string& servidor, st_mysql* m);
    ~Aguardando();
    Aguardando(const Aguardando&) = delete;
    Aguardando& operator=(const Aguardando&) = delete;
    // Whether the watch shut the link for a stop while this wait lasted.
    bool abandonada() const { return abandonada_.load(); }
    std::atomic<bool> abandonada_{false};
};

// The link of `m` is being closed: no watch may shut its socket any more
// (the number may be another link's soon).
void deixarDeVigiar(st_mysql* m) noexcept;

// How the client library waits on a socket in the calls that block: in
// short slices, so that a stop asked for while connecting (the greeting, the
// login) gives the wait up after the same grace as any other (it then
// answers as a time-out of the library's). Given to the library as
// MARIADB_OPT_IO_WAIT.
int esperaDaBiblioteca(std::uint64_t socket, bool leitura, int milissegundos);
// Whether this thread is in a connect: only there does a wait give itself up.
extern thread_local bool conectando;

}  // namespace db
