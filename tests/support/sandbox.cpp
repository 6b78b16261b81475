/*
 * Gives tests their own connections to the sandbox servers named in REPLICADOR_CONFIG, with
 * helpers that run statements, read rows as text, rebuild the schema from scripts/schema.sql and
 * empty the store tables. GeneralLog turns a server's general log into the statements a command
 * sent. It splits them at semicolons outside quotes and filters out connection set-up and
 * pre-write checks, per thread or per session. ServidorParado freezes a local server process by
 * signal and resumes it when it goes out of scope.
 */
#include "sandbox.h"

#include "db/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <sstream>

#ifndef LUMIARA_SOURCE_DIR
#error "LUMIARA_SOURCE_DIR must be defined"
#endif

namespace teste {

const std::string& settingsFile()
{
    // The variable is read once, on first use. A missing or empty variable ends the whole test
    // program rather than failing one test.
    static const std::string file = [] {
        const char* v = std::getenv("REPLICADOR_CONFIG");
        if (!v || !*v) {
            std::fprintf(stderr, "REPLICADOR_CONFIG is not set: start the servers with scripts/sandbox.sh start "
                                 "and source its env file (scripts/test.sh does both).\n");
            std::abort();
        }
        return std::string(v);
    }();
    return file;
}

db::Connection& admin(const std::string& group)
{
    // Keeps one connection per group, opened on first use and kept for the program's life, so
    // every helper call on a group shares one session and one thread id.
    static std::map<std::string, std::unique_ptr<db::Connection>> pool;
    auto& c = pool[group];
    if (!c)
        c = std::make_unique<db::Connection>("teste-" + group, db::EndpointSettings{settingsFile(), group});
    return *c;
}

void exec(const std::string& group, const std::string& sql)
{
    admin(group).execute(sql);
}

std::vector<Linha> rows(const std::string& group, const std::string& sql)
{
    db::Query q(&admin(group));
    q.setText(sql);
    q.open();
    std::vector<Linha> out;
    for (q.first(); !q.eof(); q.next()) {
        Linha l;
        for (int i = 0; i < q.fieldCount(); ++i)
            l.push_back(q.field(i).isNull() ? "<NULL>" : q.field(i).asString());
        out.push_back(std::move(l));
    }
    return out;
}

std::optional<std::string> scalar(const std::string& group, const std::string& sql)
{
    auto r = rows(group, sql);
    // No row, a row with no column, or a NULL value all give nullopt.
    if (r.empty() || r[0].empty() || r[0][0] == "<NULL>")
        return std::nullopt;
    return r[0][0];
}

long long count(const std::string& group, const std::string& table)
{
    // value() throws std::bad_optional_access when the count comes back empty.
    return std::stoll(scalar(group, "select count(*) from " + table).value());
}

namespace {

std::vector<std::string> schemaStatements()
{
    std::ifstream in(std::string(LUMIARA_SOURCE_DIR) + "/scripts/schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // Statements end with ';' at the end of a line; strip "--" comment lines.
    std::vector<std::string> out;
    std::string cur, line;
    std::istringstream lines(all);
    while (std::getline(lines, line)) {
        std::string t = line;
        // Trailing CR and spaces are trimmed first, so a file with CRLF endings splits the same
        // way.
        while (!t.empty() && (t.back() == '\r' || t.back() == ' '))
            t.pop_back();
        std::size_t b = t.find_first_not_of(' ');
        if (b == std::string::npos || t.compare(b, 2, "--") == 0)
            continue;
        cur += t + "\n";
        // Here cur ends in ";" plus a newline. The two pop_backs drop the newline and the
        // semicolon, so "create table x (a int);" is stored without its ';'. A last statement
        // without ';' is never pushed.
        if (t.back() == ';') {
            cur.pop_back();
            cur.pop_back();
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

// These are the eleven store tables that esvaziar truncates.
const std::vector<std::string> tabelas{"cadprod", "codbarras", "cadsecao", "produtograde", "cadgrade", "cadcores",
                                       "cadpadroes", "cadtabprecos", "tabprecositens", "cadfornec", "cadmarca"};

}  // namespace

void recreateSchema()
{
    // The file is read and split once per program and reused on every call.
    static const std::vector<std::string> statements = schemaStatements();
    for (const std::string& g : servidores)
        for (const std::string& s : statements)
            exec(g, s);
}

void emptyAll()
{
    for (const std::string& g : servidores)
        esvaziar(g);
}

void esvaziar(const std::string& group)
{
    for (const std::string& t : tabelas)
        exec(group, "truncate table " + t);
}

bool temLojaExtra()
{
    return db::readOptionFile(settingsFile()).hasGroup(lojaExtra);
}

GeneralLog::GeneralLog(const std::string& group) : group_(group)
{
    // The log is off while its table is emptied, then routed to the table and turned back on, so
    // the table holds only what arrives after construction.
    exec(group_, "set global general_log = 0");
    exec(group_, "truncate table mysql.general_log");
    exec(group_, "set global log_output = 'TABLE'");
    exec(group_, "set global general_log = 1");
}

GeneralLog::~GeneralLog()
{
    // Errors are swallowed so the destructor never throws, including while a failed test unwinds.
    try {
        exec(group_, "set global general_log = 0");
    } catch (...) {
    }
}

std::vector<std::string> splitStatements(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            cur += c;
            // Inside single or double quotes a backslash carries the next character with it, so an
            // escaped quote does not close the string. Inside backticks a backslash is an ordinary
            // character.
            if (c == '\\' && quote != '`' && i + 1 < text.size())
                cur += text[++i];
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == ';') {
            out.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        if (c == '\'' || c == '"' || c == '`')
            quote = c;
        cur += c;
    }
    // The last piece is always pushed, so "a; b;" gives "a", " b" and an empty string, with the
    // leading space kept.
    out.push_back(std::move(cur));
    return out;
}

std::vector<std::string> statementsOf(const std::string& logEntry)
{
    std::vector<std::string> out;
    // A connection's own set-up, the warnings it reads after a write and the
    // checks made before writing (the servers' identity, the reloadable
    // tables, the safety rails' counts), not the run's.
    static const char* const ownPrefixes[] = {"SET SESSION sql_mode", "select @@max_allowed_packet",
                                              "select @@character_set_client", "SHOW WARNINGS",
                                              "select @@hostname, @@port, @@datadir, get_lock(",
                                              "select is_used_lock(", "select release_lock(",
                                              "select t.table_name, t.table_type",
                                              "select constraint_schema, constraint_name",
                                              "select trigger_name, event_object_table",
                                              "select count(*) from cadsecao", "select count(*) from produtograde",
                                              "select count(*) from cadgrade", "select count(*) from cadcores",
                                              "select count(*) from cadpadroes", "select count(*) from tabprecositens",
                                              "select count(*) from cadfornec", "select count(*) from cadmarca"};
    for (std::string& s : splitStatements(logEntry)) {
        bool own = false;
        for (const char* p : ownPrefixes)
            own = own || s.rfind(p, 0) == 0;
        if (!own)
            out.push_back(std::move(s));
    }
    return out;
}

namespace {

std::vector<std::string> logged(const std::string& group, const std::string& condition)
{
    std::vector<std::string> out;
    // Both plain and prepared statements count. Each entry is split, so one exchange carrying
    // several statements yields several entries.
    for (auto& r : rows(group, "select argument from mysql.general_log where command_type in ('Query','Execute') "
                               "and " + condition + " order by event_time"))
        for (std::string& s : statementsOf(r[0]))
            out.push_back(std::move(s));
    return out;
}

}  // namespace

std::vector<std::string> GeneralLog::queries(unsigned long threadId)
{
    return logged(group_, "thread_id = " + std::to_string(threadId));
}

std::vector<std::string> GeneralLog::allQueries()
{
    // The test's own admin thread is left out, so its set-up and its reads of the log do not show.
    return logged(group_, "thread_id <> " + std::to_string(admin(group_).threadId()));
}

std::vector<std::vector<std::string>> GeneralLog::sessions()
{
    std::vector<std::vector<std::string>> out;
    std::string sessao;
    for (auto& r : rows(group_, "select thread_id, argument from mysql.general_log where command_type in"
                                " ('Query','Execute') and thread_id <> " + std::to_string(admin(group_).threadId())
                                + " order by thread_id, event_time")) {
        // Rows arrive grouped by thread, so a new thread id starts a new inner list.
        if (out.empty() || r[0] != sessao)
            out.emplace_back();
        sessao = r[0];
        for (std::string& s : statementsOf(r[1]))
            out.back().push_back(std::move(s));
    }
    return out;
}

ServidorParado::ServidorParado(const std::string& group)
{
#ifndef _WIN32
    // The pid file is read on this machine, so the server must run locally.
    const std::optional<std::string> arquivo = scalar(group, "select @@pid_file");
    if (!arquivo)
        throw std::runtime_error("sem pid_file em " + group);
    std::ifstream in(*arquivo);
    in >> pid_;
    // A failed read leaves pid_ at 0 and throws. Since the constructor throws, the destructor
    // never runs, so no SIGCONT is sent.
    if (pid_ <= 0 || ::kill(pid_t(pid_), SIGSTOP) != 0)
        throw std::runtime_error("não foi possível parar o servidor " + group);
#else
    (void)group;
    throw std::runtime_error("ServidorParado só existe em POSIX");
#endif
}

ServidorParado::~ServidorParado()
{
#ifndef _WIN32
    // pid_ is positive only after a successful stop.
    if (pid_ > 0)
        ::kill(pid_t(pid_), SIGCONT);
#endif
}

}  // namespace teste
