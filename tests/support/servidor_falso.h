#pragma once

// A server of the tests' own that speaks only the start of the protocol, on
// a loopback port, and keeps every byte it receives: what a client sends to
// a server that is not what its settings say. POSIX only.

#ifndef _WIN32

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace teste {

class ServidorFalso {
public:
    // What it does once the client has answered its greeting.
    enum class Depois {
        TextoClaro,  // asks for the clear-text login method; takes what comes, then accepts the login
        Silencio,    // accepts the login, then never answers again
    };
    explicit ServidorFalso(Depois depois, bool ofereceTls = false);
    ~ServidorFalso();
    ServidorFalso(const ServidorFalso&) = delete;
    ServidorFalso& operator=(const ServidorFalso&) = delete;

    int porta() const { return porta_; }
    // Every byte received so far, from every connection, in order.
    std::string recebido() const;
    // How many connections it took.
    int conexoes() const { return conexoes_; }

private:
    void servir();
    void atender(int s);

    Depois depois_;
    bool ofereceTls_;
    int escuta_ = -1;
    int porta_ = 0;
    std::atomic<bool> parar_{false};
    std::atomic<int> conexoes_{0};
    mutable std::mutex mutex_;
    std::string recebido_;
    std::thread thread_;
};

}  // namespace teste

#endif
