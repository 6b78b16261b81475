#include "settings.h"

#include "error.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace db {

namespace fs = std::filesystem;

namespace {

// A path as a shell command takes it, in single quotes: copied whole from a
// message, it works even with blanks, and no full stop added after the
// message ends up glued to it.
std::string comandoDoShell(const std::string& path)
{
    std::string out = "'";
    for (char c : path)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}


std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimRight(std::string s)
{
    while (!s.empty() && blank(s.back()))
        s.pop_back();
    return s;
}

std::string trim(const std::string& s)
{
    std::size_t b = 0;
    while (b < s.size() && blank(s[b]))
        ++b;
    return trimRight(s.substr(b));
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string normalKey(std::string key)
{
    std::replace(key.begin(), key.end(), '_', '-');
    return key;
}

// Keys the client library takes only as written, in lower case; "HOST=" is
// skipped without a word.
bool knownKey(const std::string& key)
{
    static const char* const known[] = {
        "host", "port", "user", "password", "passwd", "database", "socket", "unix-socket", "protocol",
        "default-character-set", "init-command", "connect-timeout", "read-timeout", "write-timeout",
        "plugin-dir", "default-auth", "bind-address", "ssl", "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key",
        "ssl-cipher", "ssl-crl", "ssl-crlpath", "ssl-verify-server-cert", "ssl-enforce", "ssl-fp", "ssl-fp-list",
        "ssl-fplist", "ssl-passphrase", "tls-version", "tls-ca", "tls-capath", "tls-cert", "tls-key",
        "tls-cipher", "tls-crl", "tls-crlpath", "tls-enforce", "tls-verify-peer", "tls-fp", "tls-fplist",
        "tls-passphrase", "local-infile", "compress", "max-allowed-packet", "reconnect"};
    return std::find(std::begin(known), std::end(known), key) != std::end(known);
}

const char* const tlsKeys[] = {"ssl", "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key", "ssl-cipher", "ssl-crl",
                               "ssl-crlpath", "ssl-verify-server-cert", "ssl-enforce", "ssl-fp", "ssl-fp-list",
                               "ssl-fplist", "ssl-passphrase", "tls-version", "tls-ca", "tls-capath", "tls-cert",
                               "tls-key", "tls-cipher", "tls-crl", "tls-crlpath", "tls-enforce",
                               "tls-verify-peer", "tls-fp", "tls-fplist", "tls-passphrase"};

bool switchedOff(const std::optional<std::string>& v)
{
    if (!v)
        return false;
    const std::string s = lower(trim(*v));
    return s == "0" || s == "off" || s == "false" || s == "no";
}

// The value as the library keeps it: blanks around it dropped, one pair of
// quotes dropped, \n \t \r \b \s \" \' \\ turned into their characters.
std::string libraryValue(const std::string& raw)
{
    std::string v = trim(raw);
    std::size_t b = 0, e = v.size();
    if (e > 0 && (v[0] == '\'' || v[0] == '"')) {
        b = 1;
        if (e > 1 && (v[e - 1] == '\'' || v[e - 1] == '"'))
            --e;
    }
    std::string out;
    for (std::size_t i = b; i < e; ++i) {
        if (v[i] == '\\' && i != e - 1) {
            char c = v[++i];
            switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 's': out += ' '; break;
            case '"': out += '"'; break;
            case '\'': out += '\''; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += c; break;
            }
        } else {
            out += v[i];
        }
    }
    return out;
}

[[noreturn]] void refuseLine(const std::string& file, int line, const std::string& why)
{
    throw SettingsError("O arquivo de configuração " + file + ", linha " + std::to_string(line) + ": " + why);
}

#ifdef _WIN32
// Whether Users, Authenticated Users or Everyone may read the file.
bool readableByEveryone(const std::string& file)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring path = fs::path(file).wstring();
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
        return true;  // what cannot be checked is not trusted
    bool open = dacl == nullptr;  // no list at all: everyone has every right
    BYTE sids[3][SECURITY_MAX_SID_SIZE];
    const WELL_KNOWN_SID_TYPE kinds[3] = {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid};
    for (int k = 0; k < 3; ++k) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(kinds[k], nullptr, sids[k], &size))
            open = true;
    }
    const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; !open && dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & reading))
            continue;
        for (auto& sid : sids)
            if (EqualSid(&allowed->SidStart, sid))
                open = true;
    }
    LocalFree(sd);
    return open;
}
#endif

// Whoever can change a file the library reads chooses the hosts, the
// init-command of every session and the library's plugin folder.
void checkOwnership(const std::string& path, bool directory)
{
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    const std::string what = directory ? "A pasta de configuração " : "O arquivo de configuração ";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        throw SettingsError(what + path + " pertence a outro usuário (uid " + std::to_string(st.st_uid)
                            + "), que poderia mudar os servidores e comandos usados. Ele deve pertencer a quem "
                              "executa o programa ou ao root (chown).");
    const bool sticky = directory && (st.st_mode & S_ISVTX);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
        throw SettingsError(what + path + " pode ser alterado por outros usuários, que poderiam mudar os "
                                          "servidores e comandos usados. Corrija com: chmod go-w " + comandoDoShell(path));
#else
    (void)path;
    (void)directory;
#endif
}

void checkSecret(const std::string& path)
{
#ifndef _WIN32
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        throw SettingsError("O arquivo de configuração " + path
                            + " guarda senha e pode ser lido por outros usuários. Corrija com: chmod 600 "
                            + comandoDoShell(path));
#else
    if (readableByEveryone(path))
        throw SettingsError("O arquivo de configuração " + path
                            + " guarda senha e pode ser lido por Usuários ou Todos. Deixe a leitura só para a "
                              "sua conta (Propriedades > Segurança) e retire a herança de permissões.");
#endif
}

struct Reader {
    OptionFile& out;

    void readFile(const std::string& path, int depth, const std::string& from, int fromLine)
    {
        std::error_code ec;
        if (depth > 0 && !fs::is_regular_file(path, ec))
            refuseLine(from, fromLine, "o arquivo incluído " + path + " não existe ou não é um arquivo.");
        if (depth >= 64)
            refuseLine(from, fromLine, "inclusões demais (um arquivo inclui a si mesmo?).");
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            if (depth == 0)
                throw SettingsError("Não foi possível ler o arquivo de configuração " + path + ".");
            refuseLine(from, fromLine, "não foi possível ler o arquivo incluído " + path + ".");
        }
        checkOwnership(path, false);
        // Whoever may write the folder may put another file in this one's place.
        checkOwnership(fs::absolute(fs::path(path), ec).parent_path().string(), true);
        out.files.push_back(path);

        bool secret = false, inGroup = false;
        std::string group;
        std::string text;
        int line = 0;
        while (std::getline(in, text)) {
            ++line;
            if (text.size() > 4000)
                refuseLine(path, line, "linha longa demais (o cliente a lê em pedaços).");
            std::size_t b = 0;
            while (b < text.size() && blank(text[b]))
                ++b;
            const std::string t = trimRight(text.substr(b));
            if (t.empty() || t[0] == '#' || t[0] == ';')
                continue;
            if (t[0] == '"' || t[0] == '\'')
                refuseLine(path, line, "a linha começa com aspas e seria ignorada. Tire as aspas do começo.");
            if (t[0] == '!') {
                // The library splits at the first space (not a tab) and keeps
                // any further blank as part of the name.
                std::size_t space = t.find(' ');
                const std::string word = t.substr(1, space == std::string::npos ? std::string::npos : space - 1);
                const std::string arg = space == std::string::npos ? std::string() : t.substr(space + 1);
                if ((word != "include" && word != "includedir") || arg.empty() || blank(arg[0]))
                    refuseLine(path, line, "diretiva \"" + t + "\" não reconhecida; use !include ARQUIVO ou "
                                           "!includedir PASTA.");
                if (word == "include") {
                    readFile(arg, depth + 1, path, line);
                } else {
                    if (!fs::is_directory(arg, ec))
                        refuseLine(path, line, "a pasta incluída " + arg + " não existe.");
                    checkOwnership(arg, true);
                    // The library reads only my.cnf (and my.ini on Windows) from such a folder.
#ifdef _WIN32
                    for (const char* name : {"my.ini", "my.cnf"})
#else
                    for (const char* name : {"my.cnf"})
#endif
                        if (fs::exists(fs::path(arg) / name, ec))
                            readFile((fs::path(arg) / name).string(), depth + 1, path, line);
                }
                continue;
            }
            if (t[0] == '[') {
                std::size_t close = t.find(']');
                if (close == std::string::npos)
                    refuseLine(path, line, "falta o ] do grupo \"" + t + "\"; o cliente pararia de ler o arquivo aí.");
                const std::string rest = trim(t.substr(close + 1));
                if (!rest.empty() && rest[0] != '#' && rest[0] != ';')
                    refuseLine(path, line, "texto depois do ] do grupo (\"" + rest + "\") seria ignorado; "
                                           "ponha-o na linha seguinte.");
                group = trimRight(t.substr(1, close - 1));
                if (!group.empty() && blank(group[0]))
                    refuseLine(path, line, "o nome do grupo começa com espaço e não seria reconhecido; escreva [" +
                                               trim(group) + "].");
                inGroup = true;
                out.groups.push_back(group);
                continue;
            }
            if (!inGroup)
                refuseLine(path, line, "\"" + t + "\" vem antes do primeiro [grupo]; o cliente pararia de ler "
                                                  "o arquivo aí.");
            std::size_t eq = t.find('=');
            OptionFile::Entry e;
            e.group = group;
            const std::string written = trimRight(t.substr(0, eq));
            e.key = normalKey(written);
            if (eq != std::string::npos)
                e.value = libraryValue(t.substr(eq + 1));
            e.file = path;
            e.line = line;
            if (e.key != lower(e.key) && knownKey(lower(e.key)))
                refuseLine(path, line, "a chave " + written + " só é reconhecida em minúsculas; escreva " +
                                           lower(written) + ".");
            if (e.key == "password" || e.key == "passwd")
                secret = true;
            out.entries.push_back(std::move(e));
        }
        if (secret) {
            out.holdsPassword = true;
            checkSecret(path);
        }
    }
};

bool clientGroup(const std::string& g)
{
    return g == "client" || g == "client-server" || g == "client-mariadb";
}

unsigned timeoutOf(const OptionFile& o, const std::string& group, const std::string& key, unsigned fallback)
{
    const OptionFile::Entry* e = o.find(group, key);
    if (!e || !e->value)
        return fallback;
    const std::string& v = *e->value;
    const bool digits = !v.empty() && v.size() < 7 && std::all_of(v.begin(), v.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits || std::stoul(v) == 0)
        refuseLine(e->file, e->line, key + " deve ser um número de segundos maior que zero, não \"" + v + "\".");
    return unsigned(std::stoul(v));
}

}  // namespace

bool OptionFile::hasGroup(const std::string& group) const
{
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.group == group; })
           || std::find(groups.begin(), groups.end(), group) != groups.end();
}

const OptionFile::Entry* OptionFile::find(const std::string& group, const std::string& key) const
{
    const Entry* found = nullptr;
    for (const Entry& e : entries)
        if (e.key == key && (e.group == group || clientGroup(e.group)))
            found = &e;
    return found;
}

std::optional<std::string> OptionFile::value(const std::string& group, const std::string& key) const
{
    const Entry* e = find(group, key);
    if (!e)
        return std::nullopt;
    return e->value ? *e->value : std::string();
}

OptionFile readOptionFile(const std::string& file)
{
    OptionFile out;
    Reader r{out};
    r.readFile(file, 0, file, 0);
    return out;
}

EffectiveEndpoint effectiveEndpoint(const OptionFile& o, const std::string& group)
{
    EffectiveEndpoint e;
    e.group = group;
    e.present = o.hasGroup(group);
    e.host = o.value(group, "host").value_or("");
    e.port = o.value(group, "port").value_or("3306");
    e.socket = o.value(group, "socket").value_or(o.value(group, "unix-socket").value_or(""));
    e.database = o.value(group, "database").value_or("beleza");
    e.user = o.value(group, "user").value_or("root");
    e.charset = o.value(group, "default-character-set").value_or("utf8mb4");
    for (const char* k : tlsKeys) {
        const OptionFile::Entry* entry = o.find(group, k);
        if (entry && !switchedOff(entry->value))
            e.tls = true;
    }
    for (const char* k : {"ssl-ca", "ssl-capath", "tls-ca", "tls-capath"})
        if (const OptionFile::Entry* entry = o.find(group, k); entry && entry->value && !entry->value->empty())
            e.tlsVerified = true;
    for (const char* k : {"ssl-verify-server-cert", "tls-verify-peer"})
        if (const OptionFile::Entry* entry = o.find(group, k); entry && !switchedOff(entry->value))
            e.tlsVerified = true;
    e.readTimeout = timeoutOf(o, group, "read-timeout", e.readTimeout);
    e.writeTimeout = timeoutOf(o, group, "write-timeout", e.writeTimeout);
    return e;
}

std::string userSettingsPath()
{
#ifdef _WIN32
    std::string base = env("APPDATA");
    if (base.empty())
        return {};
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#else
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = env("HOME");
        if (home.empty())
            return {};
        base = (fs::path(home) / ".config").string();
    }
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#endif
}

std::string systemSettingsPath()
{
#ifdef _WIN32
    std::string base = env("PROGRAMDATA");
    if (base.empty())
        return {};
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#else
    return "/etc/replicador-lumiara/replicador.cnf";
#endif
}

std::string locateSettingsFile(const std::optional<std::string>& explicitPath)
{
    if (explicitPath && !explicitPath->empty())
        return *explicitPath;
    std::string fromEnv = env("REPLICADOR_CONFIG");
    if (!fromEnv.empty())
        return fromEnv;
    std::error_code ec;
    for (const std::string& candidate : {userSettingsPath(), systemSettingsPath()})
        if (!candidate.empty() && fs::exists(candidate, ec))
            return candidate;
    return {};
}

EffectiveEndpoint checkSettings(const EndpointSettings& settings)
{
    if (settings.file.empty())
        throw SettingsError("Nenhum arquivo de configuração encontrado. Informe-o com --config ARQUIVO "
                            "ou na variável REPLICADOR_CONFIG, ou crie " + userSettingsPath()
                            + " a partir de config/replicador.cnf.example.");
    std::error_code ec;
    if (!fs::is_regular_file(settings.file, ec))
        throw SettingsError("O arquivo de configuração " + settings.file + " não existe ou não é um arquivo.");

    const OptionFile options = readOptionFile(settings.file);
    const std::string& g = settings.group;
    if (!options.hasGroup(g))
        throw SettingsError("O arquivo de configuração " + settings.file + " não tem o grupo [" + g
                            + "] (o nome é lido como está escrito, em minúsculas).");
    EffectiveEndpoint e = effectiveEndpoint(options, g);
    if (e.host.empty())
        throw SettingsError("O grupo [" + g + "] do arquivo de configuração " + settings.file
                            + " não informa o servidor: acrescente host=... a ele (ou ao [client]). Sem isso a "
                              "conexão iria para o servidor desta máquina.");
    for (const char* k : {"ssl-verify-server-cert", "tls-verify-peer"})
        if (const OptionFile::Entry* entry = options.find(g, k);
            entry && switchedOff(entry->value) && (options.find(g, "ssl-ca") || options.find(g, "ssl-capath")
                                                   || options.find(g, "tls-ca") || options.find(g, "tls-capath")))
            refuseLine(entry->file, entry->line, "o grupo [" + g + "] dá uma autoridade certificadora (ssl-ca) mas "
                                                 "desliga a verificação do certificado do servidor. Retire " + k + ".");
    return e;
}

}  // namespace db
