#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// What one server holds of the rows a copy by key wrote before it stopped:
// for one table, the first and the last key of the run it has for certain.
// `talvezAte` is the last key of a remessa whose commit was sent but whose
// answer was lost: the server may hold the rows up to it, or not.
struct Entrega {
    std::string servidor;  // "Crato", ...
    std::string tabela;    // "cadprod", "cadtabprecos"
    std::string primeira, ultima;  // empty when it has none for certain
    std::string talvezAte;
    // A reload whose commit's answer was lost, and the server could not
    // tell whether it landed (no keys then).
    bool incerta = false;
};

// Every failure of the data layer. `code` is the server's (or client library's)
// error number when there is one, 0 for the layer's own errors. `what()` is
// the message as the server (or the layer) gave it; `servidor` names the
// server as the operator knows it ("Central", "Crato", ...) when the failure
// happened on one, and `etapa` the step of the command that was running
// ("produtos", "cadsecao", "tabelas de preço", ...) once the command has
// said so (see naEtapa).
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& message, unsigned code = 0, std::string servidor = {})
        : std::runtime_error(message), code_(code), servidor_(std::move(servidor)) {}
    unsigned code() const { return code_; }
    const std::string& servidor() const { return servidor_; }
    const std::string& etapa() const { return etapa_; }
    // The first to say keeps it: the innermost step names the failure.
    void setServidor(std::string s) { if (servidor_.empty()) servidor_ = std::move(s); }
    void setEtapa(std::string e) { if (etapa_.empty()) etapa_ = std::move(e); }
    // The row the failure is about, as the operator knows it ("produto 3001").
    const std::string& registro() const { return registro_; }
    void setRegistro(std::string r) { if (registro_.empty()) registro_ = std::move(r); }
    // What each server holds of the copy that stopped here (see Entrega).
    const std::vector<Entrega>& entregas() const { return entregas_; }
    void addEntrega(Entrega e) { entregas_.push_back(std::move(e)); }

private:
    unsigned code_;
    std::string servidor_;
    std::string etapa_;
    std::string registro_;
    std::vector<Entrega> entregas_;
};

// A settings file that cannot be used (missing, unsafe, lacking a group).
class SettingsError : public DbError {
public:
    using DbError::DbError;
};

// A server that could not be reached at the start of a command, before
// anything was written anywhere.
class ConnectError : public DbError {
public:
    using DbError::DbError;
};

// A check made before anything is written found that writing would be
// unsafe (a branch that is the head office, a reload the schema would carry
// elsewhere, servers that disagree on the character set). Nothing was written.
class SafetyError : public DbError {
public:
    using DbError::DbError;
};

// A server refused right after connecting: its session does not use the
// character set the values are escaped for, or TLS was asked for and not
// obtained. The connection is dropped; nothing was written.
class ServerRefused : public SafetyError {
public:
    using SafetyError::SafetyError;
};

// A key that would be written into a statement's text but is not a whole number.
class KeyError : public DbError {
public:
    using DbError::DbError;
};

// Whether the failure is the client's own about the link to the server: it
// could not be reached, it went away, the link broke. Such a connection is
// of no further use until it is opened again.
bool isConnectionFailure(const DbError& e);

// Runs `f` as step `etapa` of a command: a DbError leaving it names the step
// (unless an inner step already named itself) and goes on.
template <class F>
decltype(auto) naEtapa(std::string_view etapa, F&& f)
{
    try {
        return f();
    } catch (DbError& e) {
        e.setEtapa(std::string(etapa));
        throw;
    }
}

}  // namespace db
