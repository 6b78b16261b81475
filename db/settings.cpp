#include "settings.h"

#include "error.h"
#include "escrita.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace db {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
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
#endif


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
        "tls-passphrase", "local-infile", "compress", "max-allowed-packet", "reconnect", "restricted-auth"};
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


// A file or folder as it was opened: what was checked is this, not a name.
struct Opened {
#ifndef _WIN32
    int fd = -1;
    struct stat st {};
#else
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The folders on its way, held open without sharing their deletion, so
    // that none of them is renamed or replaced while the file is read.
    std::vector<HANDLE> way;
#endif
    std::string path;  // as shown in messages: the way it was reached

    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    Opened(Opened&& o) noexcept { *this = std::move(o); }
    Opened& operator=(Opened&& o) noexcept
    {
        if (this != &o) {
            close();
#ifndef _WIN32
            fd = std::exchange(o.fd, -1);
            st = o.st;
#else
            handle = std::exchange(o.handle, INVALID_HANDLE_VALUE);
            way = std::exchange(o.way, {});
#endif
            path = std::move(o.path);
        }
        return *this;
    }
    ~Opened() { close(); }

private:
    void close()
    {
#ifndef _WIN32
        if (fd >= 0)
            ::close(fd);
        fd = -1;
#else
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        for (HANDLE h : way)
            CloseHandle(h);
        way.clear();
#endif
    }
};

#ifndef _WIN32
// Whoever can change a file the library reads, or any folder on its way,
// chooses the hosts, the init-command of every session and the library's
// plugin folder. `what` names the file ("O arquivo de configuração ").
void checkOwnership(const Opened& o, const std::string& what)
{
    const bool directory = S_ISDIR(o.st.st_mode);
    const std::string who = directory ? "A pasta " : what;
    if (o.st.st_uid != ::geteuid() && o.st.st_uid != 0)
        throw SettingsError(who + o.path + " pertence a outro usuário (uid " + std::to_string(o.st.st_uid)
                            + "), que poderia mudar os servidores e comandos usados. Ele deve pertencer a quem "
                              "executa o programa ou ao root (chown).");
    // In a folder where only owners may remove or rename files (/tmp), no
    // one else can put another file in the place of ours.
    const bool sticky = directory && (o.st.st_mode & S_ISVTX);
    if ((o.st.st_mode & (S_IWGRP | S_IWOTH)) && !sticky)
        throw SettingsError(who + o.path + " pode ser alterado por outros usuários, que poderiam mudar os "
                                           "servidores e comandos usados. Corrija com: chmod go-w "
                            + comandoDoShell(o.path));
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> out;
    std::size_t b = 0;
    while (b <= path.size()) {
        std::size_t e = path.find('/', b);
        if (e == std::string::npos)
            e = path.size();
        if (e > b)
            out.push_back(path.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

// Opens `file` (or the folder, when `directory`) once, walking from the root
// folder down one name at a time, so that nothing can be swapped between a
// check and the use: every folder on the way is checked on what was opened
// (owned by this user or root, not writable by others unless sticky), and a
// link is followed only when it belongs to this user or root and sits in
// such a folder, where no one else can re-point or replace it. The file
// itself is checked on its descriptor. A missing file is named only when
// `nameMissing` (an include's name is the value of its line).
Opened openTrusted(const std::string& file, bool directory, const std::string& what, bool nameMissing = true)
{
    std::error_code ec;
    const std::string absolute = fs::absolute(fs::path(file), ec).string();
    if (ec)
        throw SettingsError("Não foi possível ler " + file + " (" + ec.message() + ").");
    std::vector<std::string> rest = components(absolute);
    std::reverse(rest.begin(), rest.end());  // next name at the back

    auto open = [&](int at, const std::string& name, int flags, const std::string& shown) {
        Opened o;
        o.path = shown;
        o.fd = ::openat(at, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
        if (o.fd >= 0 && ::fstat(o.fd, &o.st) != 0)
            o = Opened{};
        return o;
    };
#ifdef O_PATH
    const int folderFlags = O_PATH | O_DIRECTORY;
#else
    const int folderFlags = O_RDONLY | O_DIRECTORY;
#endif
    std::vector<Opened> way;  // the folders walked through, the root first
    auto fromRoot = [&] {
        way.clear();
        way.push_back(open(AT_FDCWD, "/", folderFlags, "/"));
        if (way.back().fd < 0)
            throw SettingsError("Não foi possível abrir a pasta / para ler " + file + ".");
        checkOwnership(way.back(), what);
    };
    fromRoot();
    auto shownWith = [&](const std::string& name) {
        const std::string& at = way.back().path;
        return at == "/" ? "/" + name : at + "/" + name;
    };
    int links = 0;
    while (!rest.empty()) {
        const std::string name = rest.back();
        rest.pop_back();
        if (name == ".")
            continue;
        if (name == "..") {
            if (way.size() > 1)
                way.pop_back();
            continue;
        }
        const bool last = rest.empty();
        const bool folder = !last || directory;
        const std::string shown = shownWith(name);
        Opened next = open(way.back().fd, name, folder ? folderFlags : O_RDONLY | O_NONBLOCK | O_NOCTTY, shown);
        if (next.fd < 0) {
            const int error = errno;
            struct stat link {};
            if (::fstatat(way.back().fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (link.st_uid != ::geteuid() && link.st_uid != 0)
                    throw SettingsError("O atalho " + shown + " pertence a outro usuário (uid "
                                        + std::to_string(link.st_uid) + "), que poderia apontá-lo para outro "
                                        "arquivo. Use o caminho verdadeiro, sem o atalho, ou troque o dono (chown -h).");
                if (++links > 40)
                    throw SettingsError("Atalhos demais no caminho de " + file + " (um atalho aponta para si mesmo?).");
                std::string target(std::size_t(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
                const ssize_t n = ::readlinkat(way.back().fd, name.c_str(), target.data(), target.size());
                if (n <= 0 || std::size_t(n) >= target.size())
                    throw SettingsError("Não foi possível ler o atalho " + shown + ".");
                target.resize(std::size_t(n));
                std::vector<std::string> more = components(target);
                for (auto i = more.rbegin(); i != more.rend(); ++i)
                    rest.push_back(*i);
                if (target[0] == '/')
                    fromRoot();
                continue;
            }
            if (error == ENOENT || error == ENOTDIR)
                throw SettingsError(what + (nameMissing ? file + " " : std::string()) + "não existe ou não é "
                                    + (directory ? "uma pasta." : "um arquivo."));
            throw SettingsError("Não foi possível abrir " + shown + " (" + std::strerror(error) + ").");
        }
        if (folder != S_ISDIR(next.st.st_mode) || (!folder && !S_ISREG(next.st.st_mode)))
            throw SettingsError(what + file + " não é " + (directory ? "uma pasta." : "um arquivo."));
        checkOwnership(next, what);
        way.push_back(std::move(next));
    }
    if (way.size() == 1 && !directory)
        throw SettingsError(what + file + " não é um arquivo.");
    return std::move(way.back());
}

// The whole content of what was opened.
std::string readAll(const Opened& o)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(o.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw SettingsError("Não foi possível ler " + o.path + " (" + std::strerror(errno) + ").");
        if (n == 0)
            return text;
        text.append(buffer, std::size_t(n));
        if (text.size() > (16u << 20))
            throw SettingsError("O arquivo de configuração " + o.path + " é grande demais.");
    }
}

// A file holding a secret (a password, a key or its passphrase) must be
// readable by its owner only.
bool readableByOthers(const Opened& o)
{
    return (o.st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}
#else
// On Windows whoever may change a file is in its owner and its access list
// (each folder's too): those are checked on the handles opened, and the file
// is read from its own handle.

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& w)
{
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A system error as Windows words it (in the system's language).
std::string systemError(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? trim(narrow(std::wstring(text, n))) : std::string();
    LocalFree(text);
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    return (out.empty() ? std::string("erro") : out) + " (" + std::to_string(code) + ")";
}

// Where the owner or the access list cannot be read, or the file system
// keeps none, nothing says who may change the file: it is not used.
[[noreturn]] void cannotJudge(const std::string& shown, const std::string& why)
{
    throw SettingsError("Não foi possível verificar quem pode alterar " + shown + ": " + why
                        + ". O programa não usa configurações que não pode verificar; guarde-as numa pasta de um "
                          "disco NTFS (por exemplo %PROGRAMDATA%\\replicador-lumiara).");
}

struct Sid {
    BYTE data[SECURITY_MAX_SID_SIZE]{};
    PSID get() { return data; }
};

// The accounts trusted as root is on Linux: this process's user, SYSTEM,
// the Administrators and TrustedInstaller (owner of the system's folders).
const std::vector<Sid>& trustedAccounts()
{
    static const std::vector<Sid> accounts = [] {
        std::vector<Sid> out;
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
            DWORD size = 0;
            if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
                Sid user;
                if (CopySid(sizeof user.data, user.get(), reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid))
                    out.push_back(user);
            }
            CloseHandle(token);
        }
        for (WELL_KNOWN_SID_TYPE kind : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
            Sid sid;
            DWORD size = sizeof sid.data;
            if (CreateWellKnownSid(kind, nullptr, sid.get(), &size))
                out.push_back(sid);
        }
        PSID installer = nullptr;
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
            Sid sid;
            if (CopySid(sizeof sid.data, sid.get(), installer))
                out.push_back(sid);
            LocalFree(installer);
        }
        return out;
    }();
    return accounts;
}

bool trusted(PSID sid)
{
    for (const Sid& t : trustedAccounts())
        if (EqualSid(sid, const_cast<BYTE*>(t.data)))
            return true;
    return false;
}

bool wellKnown(PSID sid, WELL_KNOWN_SID_TYPE kind)
{
    Sid k;
    DWORD size = sizeof k.data;
    return CreateWellKnownSid(kind, nullptr, k.get(), &size) && EqualSid(sid, k.get());
}

// "DOMÍNIO\nome", or the account's S-1-... when it has no name here.
std::string accountName(PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use))
        return d && domain[0] ? narrow(domain) + "\\" + narrow(name) : narrow(name);
    wchar_t* text = nullptr;
    std::string out = "conta desconhecida";
    if (ConvertSidToStringSidW(sid, &text)) {
        out = narrow(text);
        LocalFree(text);
    }
    return out;
}

struct Security {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    Security() = default;
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
    ~Security() { LocalFree(sd); }
};

void readSecurity(HANDLE h, const std::string& shown, Security& s)
{
    const DWORD e = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &s.owner, nullptr, &s.dacl, nullptr, &s.sd);
    if (e != ERROR_SUCCESS)
        cannotJudge(shown, "o dono e as permissões não puderam ser lidos, " + systemError(e));
    if (!s.owner)
        cannotJudge(shown, "ele não tem dono");
}

// The first account that an entry of the access list grants one of
// `rights`, among those `counts` picks; empty when there is none. No list
// at all gives every right to everyone.
template <class Counts>
std::optional<std::string> grantedTo(const Security& s, ACCESS_MASK rights, Counts counts)
{
    if (!s.dacl)
        return std::string("Todos: não há lista de permissões");
    for (DWORD i = 0; i < s.dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(s.dacl, i, &ace))
            continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Entries that only pass on to what the folder will hold do not
        // apply to the folder itself.
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & rights) && counts(sid))
            return accountName(sid);
    }
    return std::nullopt;
}

// The rights that let someone else change a file, or replace or rename
// what a folder holds. Adding a file to a folder is not among them: it
// cannot take the place of one already there.
constexpr ACCESS_MASK writingAFile =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK changingAFolder = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Owned by this user, SYSTEM or the Administrators, and changed by no one
// else. `what` names the file ("O arquivo de configuração ").
void checkOwnership(HANDLE h, bool directory, const std::string& shown, const std::string& what)
{
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        cannotJudge(shown, "o disco não informa se guarda permissões, " + systemError(GetLastError()));
    if (!(flags & FILE_PERSISTENT_ACLS))
        cannotJudge(shown, "o sistema de arquivos do disco não guarda permissões (FAT, exFAT ou uma pasta de rede "
                           "sem elas)");
    Security s;
    readSecurity(h, shown, s);
    const std::string who = directory ? "A pasta " : what;
    if (!trusted(s.owner))
        throw SettingsError(who + shown + " pertence a outro usuário (" + accountName(s.owner)
                            + "), que poderia mudar os servidores e comandos usados. Ele deve pertencer a quem "
                              "executa o programa, a SYSTEM ou aos Administradores (Propriedades > Segurança > "
                              "Avançadas > Proprietário).");
    const auto other = [&](PSID sid) {
        // OWNER RIGHTS stands for the owner, already trusted.
        return !trusted(sid) && !wellKnown(sid, WinCreatorOwnerRightsSid);
    };
    if (auto conta = grantedTo(s, directory ? changingAFolder : writingAFile, other))
        throw SettingsError(who + shown + " pode ser alterado por outros usuários (" + *conta
                            + "), que poderiam mudar os servidores e comandos usados. Deixe a permissão de "
                              "modificar só para a sua conta, SYSTEM e os Administradores (Propriedades > "
                              "Segurança), sem herdar as da pasta de cima.");
}

// Opens `file` (or the folder, when `directory`) and checks it, and every
// folder of the path it was really found at (links and junctions followed)
// from the drive's root down, on the handles opened. The folders stay open
// without sharing their deletion, so none of them is renamed or replaced
// while the file is read; the file itself is shared for reading only. A
// missing file is named only when `nameMissing` (an include's name is the
// value of its line).
Opened openTrusted(const std::string& file, bool directory, const std::string& what, bool nameMissing = true)
{
    Opened o;
    o.path = file;
    const std::wstring name = wide(file);
    o.handle = CreateFileW(name.c_str(), directory ? READ_CONTROL | FILE_READ_ATTRIBUTES : GENERIC_READ | READ_CONTROL,
                           directory ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (o.handle == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
            || e == ERROR_BAD_NETPATH || e == ERROR_INVALID_DRIVE || (file.empty() && e == ERROR_INVALID_PARAMETER))
            throw SettingsError(what + (nameMissing ? file + " " : std::string()) + "não existe ou não é "
                                + (directory ? "uma pasta." : "um arquivo."));
        throw SettingsError("Não foi possível abrir " + file + " (" + systemError(e) + ").");
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(o.handle, &info))
        throw SettingsError("Não foi possível ler " + file + " (" + systemError(GetLastError()) + ").");
    if (bool(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != directory)
        throw SettingsError(what + file + " não é " + (directory ? "uma pasta." : "um arquivo."));

    // The path it was really found at: "\\?\C:\..." or "\\?\UNC\servidor\...".
    std::wstring real(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(o.handle, real.data(), DWORD(real.size()), FILE_NAME_NORMALIZED);
        if (n == 0)
            cannotJudge(file, "o caminho verdadeiro não pôde ser lido, " + systemError(GetLastError()));
        if (n < real.size()) {
            real.resize(n);
            break;
        }
        real.resize(n + 1);
    }
    std::wstring prefix;
    if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // \\?\UNC\servidor\compartilhamento\...: the share is the root.
        const std::size_t server = real.find(L'\\', 8);
        const std::size_t share = server == std::wstring::npos ? server : real.find(L'\\', server + 1);
        if (share == std::wstring::npos)
            cannotJudge(file, "o caminho " + narrow(real) + " não foi entendido");
        prefix = real.substr(0, share + 1);
    } else if (real.rfind(L"\\\\?\\", 0) == 0 && real.size() >= 7 && real[5] == L':') {
        prefix = real.substr(0, 7);  // the drive, "\\?\C:\"
    } else {
        cannotJudge(file, "o caminho " + narrow(real) + " não foi entendido");
    }
    // The folders on the way, the drive's root first.
    std::vector<std::wstring> folders{prefix};
    for (std::size_t b = prefix.size(), e; (e = real.find(L'\\', b)) != std::wstring::npos; b = e + 1)
        if (e > b)
            folders.push_back(real.substr(0, e));
    for (const std::wstring& f : folders) {
        const std::string shown = narrow(f.substr(4));
        HANDLE h = CreateFileW(f.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            cannotJudge(shown, "a pasta não pôde ser aberta, " + systemError(GetLastError()));
        o.way.push_back(h);
        checkOwnership(h, true, shown, what);
    }
    checkOwnership(o.handle, directory, file, what);
    return o;
}

// The whole content of what was opened.
std::string readAll(const Opened& o)
{
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(o.handle, buffer, sizeof buffer, &n, nullptr))
            throw SettingsError("Não foi possível ler " + o.path + " (" + systemError(GetLastError()) + ").");
        if (n == 0)
            return text;
        text.append(buffer, n);
        if (text.size() > (16u << 20))
            throw SettingsError("O arquivo de configuração " + o.path + " é grande demais.");
    }
}

// Whether Users, Authenticated Users or Everyone may read what was opened.
bool readableByOthers(const Opened& o)
{
    Security s;
    readSecurity(o.handle, o.path, s);
    const auto everyone = [](PSID sid) {
        return wellKnown(sid, WinWorldSid) || wellKnown(sid, WinBuiltinUsersSid)
               || wellKnown(sid, WinAuthenticatedUserSid);
    };
    return grantedTo(s, FILE_READ_DATA | GENERIC_READ | GENERIC_ALL, everyone).has_value();
}
#endif

void checkSecret(const Opened& o)
{
#ifndef _WIN32
    if (readableByOthers(o))
        throw SettingsError("O arquivo de configuração " + o.path
                            + " guarda senha e pode ser lido por outros usuários. Corrija com: chmod 600 "
                            + comandoDoShell(o.path));
#else
    if (readableByOthers(o))
        throw SettingsError("O arquivo de configuração " + o.path
                            + " guarda senha e pode ser lido por Usuários ou Todos. Deixe a leitura só para a "
                              "sua conta (Propriedades > Segurança) e retire a herança de permissões.");
#endif
}

// A name that can be shown: a key or a group as they are written, not
// something else put where a key goes (a value, a password on a line of its
// own).
bool showableName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
               || c == '.';
    });
}

bool secretKey(const std::string& key)
{
    return key == "password" || key == "passwd" || key == "ssl-passphrase" || key == "tls-passphrase"
           || key == "segredo-da-trava";
}

struct Reader {
    OptionFile& out;

    void readFile(const std::string& path, int depth, const std::string& from, int fromLine)
    {
        if (depth >= 64)
            refuseLine(from, fromLine, "inclusões demais (um arquivo inclui a si mesmo?).");
        Opened opened;
        try {
            opened = depth == 0 ? openTrusted(path, false, "O arquivo de configuração ")
                                : openTrusted(path, false, "O arquivo incluído ", false);
        } catch (const SettingsError& e) {
            if (depth == 0)
                throw;
            refuseLine(from, fromLine, std::string(e.what()));
        }
        out.files.push_back(path);
        std::istringstream in(readAll(opened));

        bool secret = false, inGroup = false;
        std::string group;
        std::string text;
        int line = 0;
        while (std::getline(in, text)) {
            ++line;
            if (text.size() > 4000)
                refuseLine(path, line, "linha longa demais (o cliente a lê em pedaços).");
            if (text.find('\0') != std::string::npos)
                refuseLine(path, line, "a linha tem um caractere nulo, onde o cliente a cortaria.");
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
                    refuseLine(path, line, "diretiva não reconhecida; use !include ARQUIVO ou !includedir PASTA.");
                if (word == "include") {
                    readFile(arg, depth + 1, path, line);
                } else {
                    try {
                        openTrusted(arg, true, "A pasta incluída ", false);
                    } catch (const SettingsError& e) {
                        refuseLine(path, line, std::string(e.what()));
                    }
                    // The library reads only my.cnf (and my.ini on Windows) from such a folder.
#ifdef _WIN32
                    for (const char* name : {"my.ini", "my.cnf"})
#else
                    for (const char* name : {"my.cnf"})
#endif
                    {
                        std::error_code ec;
                        const fs::path inside = fs::path(arg) / name;
                        if (fs::exists(fs::symlink_status(inside, ec)))
                            readFile(inside.string(), depth + 1, path, line);
                    }
                }
                continue;
            }
            if (t[0] == '[') {
                std::size_t close = t.find(']');
                if (close == std::string::npos)
                    refuseLine(path, line, "falta o ] do grupo; o cliente pararia de ler o arquivo aí.");
                const std::string rest = trim(t.substr(close + 1));
                if (!rest.empty() && rest[0] != '#' && rest[0] != ';')
                    refuseLine(path, line, "texto depois do ] do grupo seria ignorado; ponha-o na linha seguinte.");
                group = trimRight(t.substr(1, close - 1));
                if (!group.empty() && blank(group[0])) {
                    const std::string name = trim(group);
                    refuseLine(path, line, "o nome do grupo começa com espaço e não seria reconhecido; escreva "
                                               + (showableName(name) ? '[' + name + ']' : std::string("o nome logo depois do ["))
                                               + ".");
                }
                inGroup = true;
                out.groups.push_back(group);
                continue;
            }
            std::size_t eq = t.find('=');
            const std::string written = trimRight(t.substr(0, eq));
            // A key is shown by its name; a line that holds no key name (a
            // stray password, say) only by its number.
            const std::string named = showableName(written) && (eq != std::string::npos || knownKey(lower(normalKey(written))))
                                          ? "a chave " + written
                                          : "a linha";
            if (!inGroup)
                refuseLine(path, line, named + " vem antes do primeiro [grupo]; o cliente pararia de ler o arquivo aí.");
            OptionFile::Entry e;
            e.group = group;
            e.key = normalKey(written);
            if (eq != std::string::npos)
                e.value = libraryValue(t.substr(eq + 1));
            e.file = path;
            e.line = line;
            if (e.key != lower(e.key) && knownKey(lower(e.key)))
                refuseLine(path, line, "a chave " + written + " só é reconhecida em minúsculas; escreva " +
                                           lower(written) + ".");
            if (e.key == "default-character-set" && (!e.value || lower(*e.value) != "utf8mb4"))
                refuseLine(path, line, "default-character-set pede outro conjunto de caracteres, e o programa fala "
                                       "sempre utf8mb4, para que todo caractere chegue às filiais como saiu da "
                                       "Central. Retire a chave ou escreva default-character-set=utf8mb4.");
            if (secretKey(e.key))
                secret = true;
            out.entries.push_back(std::move(e));
        }
        if (secret) {
            out.holdsPassword = true;
            checkSecret(opened);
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
        refuseLine(e->file, e->line, key + " deve ser um número de segundos maior que zero.");
    return unsigned(std::stoul(v));
}

// A value written so that the library reads it back as it is: in quotes
// (blanks at its ends kept), with its backslashes and line breaks escaped.
std::string quotedForLibrary(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

// The private key a group names (ssl-key, tls-key) is a secret like its
// password: it must be readable by its owner only, and belong to the one
// running the program or root, in folders no one else can change.
void checkKeyFiles(const OptionFile& o, const std::string& group)
{
    for (const char* k : {"ssl-key", "tls-key"}) {
        const OptionFile::Entry* e = o.find(group, k);
        if (!e || !e->value || e->value->empty())
            continue;
        Opened key;
        try {
            key = openTrusted(*e->value, false, "A chave privada ");
        } catch (const SettingsError& err) {
            refuseLine(e->file, e->line, std::string(k) + ": " + err.what());
        }
        if (readableByOthers(key))
#ifndef _WIN32
            throw SettingsError("A chave privada " + key.path + " (" + k + " do grupo [" + group
                                + "]) pode ser lida por outros usuários. Corrija com: chmod 600 "
                                + comandoDoShell(key.path));
#else
            throw SettingsError("A chave privada " + key.path + " (" + k + " do grupo [" + group
                                + "]) pode ser lida por Usuários ou Todos. Deixe a leitura só para a sua conta "
                                  "(Propriedades > Segurança) e retire a herança de permissões.");
#endif
    }
}

// A folder of this process that only this user can reach, removed at exit.
fs::path privateFolder()
{
    static const struct Folder {
        fs::path path;
        Folder()
        {
            std::error_code ec;
            const fs::path base = fs::temp_directory_path(ec);
            if (ec)
                return;
#ifndef _WIN32
            std::string t = (base / "replicador-lumiara-XXXXXX").string();
            if (::mkdtemp(t.data()))  // mode 700
                path = t;
#else
            // The temporary folder of Windows is the user's own.
            const fs::path p = base / ("replicador-lumiara-" + std::to_string(GetCurrentProcessId()));
            fs::remove_all(p, ec);
            if (fs::create_directory(p, ec))
                path = p;
#endif
        }
        ~Folder()
        {
            std::error_code ec;
            if (!path.empty())
                fs::remove_all(path, ec);
        }
    } folder;
    if (folder.path.empty())
        throw SettingsError("Não foi possível criar uma pasta temporária para entregar as configurações ao cliente.");
#ifndef _WIN32
    openTrusted(folder.path.string(), true, "A pasta temporária ");  // and no one else can replace it
#endif
    return folder.path;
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

std::string OptionFile::textFor(const std::string& group) const
{
    std::string out;
    const std::string* current = nullptr;
    for (const Entry& e : entries) {
        if (e.group != group && !clientGroup(e.group))
            continue;
        if (!current || *current != e.group) {
            out += "[" + e.group + "]\n";
            current = &e.group;
        }
        std::string line = e.key;
        if (e.value)
            line += '=' + quotedForLibrary(*e.value);
        if (line.size() > 4000)
            refuseLine(e.file, e.line, "linha longa demais (o cliente a lê em pedaços).");
        out += line + "\n";
    }
    return out;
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
    e.charset = lower(o.value(group, "default-character-set").value_or("utf8mb4"));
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

std::string exemploInstalado()
{
#ifdef _WIN32
    return "replicador.cnf.example, na pasta doc do programa";
#else
    // Where the package puts it.
    return "/usr/share/doc/replicador-lumiara/replicador.cnf.example";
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

CheckedSettings readCheckedSettings(const EndpointSettings& settings)
{
    if (settings.file.empty())
        throw SettingsError("Nenhum arquivo de configuração encontrado. Use --config ARQUIVO, ou crie "
                            + userSettingsPath() + " a partir do exemplo " + exemploInstalado() + ".");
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
    checkKeyFiles(options, g);
    return {std::move(e), options.textFor(g)};
}

EffectiveEndpoint checkSettings(const EndpointSettings& settings)
{
    return readCheckedSettings(settings).endpoint;
}

PrivateOptionFile::PrivateOptionFile(const std::string& text)
{
#ifdef __linux__
    // In memory, sealed: no one, this process included, can change it now.
    fd_ = ::memfd_create("replicador-config", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ >= 0) {
        path_ = "/proc/self/fd/" + std::to_string(fd_);
        if (escreverTudo(fd_, text) == 0
            && ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0
            && ::access(path_.c_str(), R_OK) == 0)
            return;
        ::close(fd_);
        fd_ = -1;
    }
#endif
    static std::atomic<unsigned> serial{0};
    path_ = (privateFolder() / ("replicador-" + std::to_string(++serial) + ".cnf")).string();
#ifndef _WIN32
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && escreverTudo(fd, text) == 0;
    if (fd >= 0)
        ::close(fd);
#else
    std::ofstream out(fs::path(path_), std::ios::binary | std::ios::trunc);
    out << text;
    const bool written = bool(out.flush());
#endif
    if (!written) {
        std::error_code ec;
        fs::remove(path_, ec);
        throw SettingsError("Não foi possível entregar as configurações ao cliente (cópia em " + path_ + ").");
    }
}

PrivateOptionFile::~PrivateOptionFile()
{
#ifndef _WIN32
    if (fd_ >= 0) {
        ::close(fd_);
        return;
    }
#endif
    std::error_code ec;
    fs::remove(path_, ec);
}

}  // namespace db
