#pragma once

// One command at a time across the chain: whoever writes to the stores holds
// a named lock on the head office for the whole command. The server's
// advisory locks are seen by every machine that connects to it, and a
// session that ends (a command that finished, failed or was killed) lets
// its lock go.
//
// So the lock is only as good as its session. The session asks the server
// for a long idle time-out of its own (a head office whose wait_timeout is
// a few seconds would otherwise end it while the command works), and the
// command confirms that the lock is still its own before every phase and
// before every commit on a branch. A lock that is gone stops the command
// before its next write (TravaPerdida): another command may have started.

#include "db/agenda/agenda.h"
#include "db/connection.h"
#include "rede/rede.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace replication {

// The lock's name on the head office. Any account of the head office can
// take any name, so a name anyone can guess lets an account that only reads
// hold the chain for good. The name is derived from a secret of the
// settings, which such an account does not have: segredo-da-trava in
// [replicador] when given, else the head office's password as the settings
// give it (iterated, so that the name tells nothing usable about it). Two
// programs with the same settings take the same name. Settings with neither
// keep the name of before, nomeDaTravaAntiga.
inline const std::string nomeDaTravaAntiga = "replicador-lumiara";
std::string nomeDaTrava(const std::string& arquivoDeConfiguracao);

// The command's lock on the chain was lost while it ran; nothing more is
// written. What was committed before stays.
class TravaPerdida : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TravaDaRede {
public:
    // Opens a session of its own on the head office, used for nothing else:
    // while it holds the lock it only answers the command's checks, so the
    // server's process list tells since when.
    explicit TravaDaRede(const db::EndpointSettings& central);
    // The same, and, once the lock is taken, every branch connection (both
    // sets) confirms it before each COMMIT it sends, for as long as this
    // object lives.
    explicit TravaDaRede(rede::Rede& rede);
    ~TravaDaRede();
    TravaDaRede(const TravaDaRede&) = delete;
    TravaDaRede& operator=(const TravaDaRede&) = delete;

    // Takes the lock without waiting. False when another session holds it;
    // `quemTem` then says who. With a derived name the name of before is
    // taken too when it is free, so that an older program started meanwhile
    // finds the chain held; held by a session of this very account, it is an
    // older program's run, and the answer is false. Held by another account
    // it stops nothing.
    bool tomar();
    // "Outra atualização está em andamento (10.0.0.7, desde 02:30)"
    const std::string& quemTem() const { return quemTem_; }

    // At a phase's start: asks the server whether the lock is still this
    // command's (a round trip, which also keeps the session alive). Throws
    // TravaPerdida when it is not.
    void confirmar();
    // Right before `conexao` sends a COMMIT. Costs no round trip of its own:
    // it takes the answer to a question sent at the previous commit (or
    // phase), which has long arrived, and sends the next one, so the
    // question travels while the next writes do. Throws TravaPerdida.
    void antesDeConfirmar(const db::Connection& conexao);

private:
    void perguntar();
    bool respostaChegou() const;
    bool haAlgoParaLer() const;
    void tomarResposta();
    [[noreturn]] void perder(const std::string& motivo);
    std::string quemTemAgora();

    std::unique_ptr<db::Connection> sessao_;
    std::string nome_;  // never shown: it is derived from a secret
    std::string quemTem_;
    std::vector<db::Connection*> vigiadas_;  // their commits confirm the lock
    bool tomada_ = false;
    bool perguntando_ = false;                     // a question is on its way
    db::Troca pergunta_;                           // the question, as it travels
    std::set<const db::Connection*> confirmaram_;  // committed since the last answer was taken
    std::string perdida_;                          // why the lock is gone; empty while held
};

// Takes the chain's lock for a command. When another session holds it, the
// screen is told who ("Atenção") and the answer is false. A head office that
// cannot be reached raises db::ConnectError.
class Tela;
bool tomarOuAvisar(TravaDaRede& trava, Tela& tela);

}  // namespace replication
