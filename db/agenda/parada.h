#pragma once

// A stop asked for while servers are being waited on
// ==================================================
//
// The operator asks a command to stop (the window's Cancelar, SIGINT or
// SIGTERM without one). A command stops at its next pump; but a wait on a
// server that has stopped answering would hold it there until the read
// time-out. So, while a command runs, a watch (`VigiaDaParada`) looks at the
// waits in progress: once a stop is asked for, a wait that goes on for more
// than a short grace after it (no grace at all after a second request) is
// abandoned: the link's socket is shut, the waiting call fails at once, and
// the error raised there is `Cancelado`, which no retry catches. A server
// that answers within the grace ends its exchange as it would have (a commit
// answered is a commit known), and the command stops at its next pump.
// A connect (the greeting, the login) waits through the library's own calls:
// their waits on the socket look at the request the same way
// (esperaDaBiblioteca), so a server that accepts the link and never greets
// holds a stop back no longer than the grace either.

#include "db/error.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace db {

// The operator's request to stop the running command; the second asks for
// it at once. Set from a signal handler too, so nothing but lock-free
// stores and loads touch them.
extern std::atomic<bool> pedidoDeCancelamento;
extern std::atomic<bool> paradaImediata;

// How long, after a stop is asked for, a server is given to answer what it
// was asked before it (longer than any answer of a healthy server to one
// exchange, short enough for an operator to wait for).
inline constexpr std::chrono::milliseconds folgaDaParada{2000};

// Raised where a command stops for the operator: at its pump, or where a
// wait on a server was abandoned. It unwinds through the command's failure
// paths, so that what is in flight is rolled back and what was committed
// stays; `entregas` tells what each server holds of a copy by key that
// stopped (see Entrega).
class Cancelado : public std::runtime_error {
public:
    Cancelado() : std::runtime_error("Comando cancelado pelo operador.") {}
    std::vector<Entrega> entregas;
};

// Whether `e` is a stop of the operator's.
bool ehCancelamento(const std::exception_ptr& e);

// Watches the waits on servers for as long as it lives (see above). One at
// a time; a second one does nothing.
class VigiaDaParada {
public:
    VigiaDaParada();
    ~VigiaDaParada();
    VigiaDaParada(const VigiaDaParada&) = delete;
    VigiaDaParada& operator=(const VigiaDaParada&) = delete;

private:
    std::atomic<bool> fim_{false};
    std::thread linha_;
    bool dona_ = false;
};

}  // namespace db
