#pragma once

// Access to the five local servers that scripts/sandbox.sh starts, for tests.

#include "db/connection.h"
#include "db/query.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace teste {

// The settings file of the running sandbox (REPLICADOR_CONFIG); fails the
// test program when it is not set.
const std::string& settingsFile();

// The five servers by settings group: central, juazeiro, crato, saopedro, cd.
inline const std::vector<std::string> servidores{"central", "juazeiro", "crato", "saopedro", "cd"};
inline const std::vector<std::string> filiais{"juazeiro", "crato", "saopedro", "cd"};

// A connection of the test's own to one server (not the program's).
db::Connection& admin(const std::string& group);

void exec(const std::string& group, const std::string& sql);
// Rows of a select as text; NULL reads as "<NULL>".
using Linha = std::vector<std::string>;
std::vector<Linha> rows(const std::string& group, const std::string& sql);
// The first column of the first row, or nullopt for no row / NULL.
std::optional<std::string> scalar(const std::string& group, const std::string& sql);
long long count(const std::string& group, const std::string& table);

// Re-creates the store schema on every server, empty (scripts/schema.sql).
void recreateSchema();
// Empties every store table on every server.
void emptyAll();
// Empties every store table on one server.
void esvaziar(const std::string& group);

// The store the settings can add, on the sandbox's sixth server (started when
// REPLICADOR_SANDBOX_LOJAS_EXTRAS names it, as scripts/test.sh does); the
// sandbox's settings have its group, not the "lojas =" line.
inline const std::string lojaExtra = "iguatu";
// Whether the sandbox runs it.
bool temLojaExtra();

// The statements of one exchange: several may travel together, separated by
// ';' outside quotes.
std::vector<std::string> splitStatements(const std::string& text);
// The statements of one general-log entry that a command sent, leaving out
// the session set-up a connection runs when it opens.
std::vector<std::string> statementsOf(const std::string& logEntry);

// What one server received from one client thread, in order (general log),
// one entry per statement.
class GeneralLog {
public:
    explicit GeneralLog(const std::string& group);  // clears and turns the log on
    ~GeneralLog();                                   // turns it off
    // Statements (command "Query") received from the given thread.
    std::vector<std::string> queries(unsigned long threadId);
    // Every statement received from any client but the test's own.
    std::vector<std::string> allQueries();
    // The same, each session's apart, in the order it sent them: sessions
    // working side by side interleave in allQueries.
    std::vector<std::vector<std::string>> sessions();

private:
    std::string group_;
};

// One server stopped (SIGSTOP) for as long as this lives: it keeps its
// connections and answers nothing. Continued (SIGCONT) on the way out, also
// when the test fails. POSIX only.
class ServidorParado {
public:
    explicit ServidorParado(const std::string& group);
    ~ServidorParado();
    ServidorParado(const ServidorParado&) = delete;
    ServidorParado& operator=(const ServidorParado&) = delete;

private:
    long pid_ = 0;
};

}  // namespace teste
