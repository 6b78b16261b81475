#pragma once

#include <stdexcept>
#include <string>

namespace db {

// Every failure of the data layer. `code` is the server's (or client library's)
// error number when there is one, 0 for the layer's own errors.
class DbError : public std::runtime_error {
public:
    explicit DbError(const std::string& message, unsigned code = 0)
        : std::runtime_error(message), code_(code) {}
    unsigned code() const { return code_; }

    // Where it happened, as the operator knows it: the server ("Central",
    // "Crato", ...) and the step of the command ("produtos", "cadsecao", ...).
    // Empty when not known.
    const std::string& servidor() const { return servidor_; }
    const std::string& etapa() const { return etapa_; }
    void setServidor(std::string s) { servidor_ = std::move(s); }
    void setEtapa(std::string e) { etapa_ = std::move(e); }

private:
    unsigned code_;
    std::string servidor_;
    std::string etapa_;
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

}  // namespace db
