#pragma once

// One command at a time across the chain: whoever writes to the stores holds
// a named lock on the head office for the whole command. The server's
// advisory locks are seen by every machine that connects to it, and a
// session that ends (a command that finished, failed or was killed) lets
// its lock go.

#include "db/connection.h"

#include <memory>
#include <string>

namespace replication {

// The lock's name on the head office.
inline const std::string nomeDaTrava = "replicador-lumiara";

class TravaDaRede {
public:
    // Opens a session of its own on the head office, used for nothing else:
    // while it holds the lock it stays idle, so the server's process list
    // tells since when.
    explicit TravaDaRede(const db::EndpointSettings& central);
    ~TravaDaRede();
    TravaDaRede(const TravaDaRede&) = delete;
    TravaDaRede& operator=(const TravaDaRede&) = delete;

    // Takes the lock without waiting. False when another session holds it;
    // `quemTem` then says who.
    bool tomar();
    // "Outra atualização está em andamento (10.0.0.7, desde 02:30)"
    const std::string& quemTem() const { return quemTem_; }

private:
    std::unique_ptr<db::Connection> sessao_;
    std::string quemTem_;
};

// Takes the chain's lock for a command. When another session holds it, the
// screen is told who ("Atenção") and the answer is false. A head office that
// cannot be reached raises db::ConnectError.
class Tela;
bool tomarOuAvisar(TravaDaRede& trava, Tela& tela);

}  // namespace replication
