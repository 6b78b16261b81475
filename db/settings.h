#pragma once

#include <optional>
#include <string>
#include <vector>

namespace db {

// Where one endpoint's settings live: a MySQL option file and the group in it.
// Every key the client library knows works (host, port, user, password,
// database, ssl-*, init-command, ...). The file is opened once and checked
// on what was opened; the library is then handed the checked text of the
// group (see CheckedSettings), never the file's name.
struct EndpointSettings {
    std::string file;
    std::string group;
};

// An option file read line by line as the client library reads it, with the
// files it includes in place.
struct OptionFile {
    struct Entry {
        std::string group;                 // as the library matches it (case and leading blanks kept)
        std::string key;                   // '_' written as '-'
        std::optional<std::string> value;  // none for a key without '='
        std::string file;
        int line = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::string> files;   // the main file first, then every included one
    std::vector<std::string> groups;  // every group header, as the library matches it
    bool holdsPassword = false;       // a password or a key's passphrase

    bool hasGroup(const std::string& group) const;
    // What the library ends up with for `key` when it reads `group`: the last
    // value among [client], [client-server], [client-mariadb] and [group].
    const Entry* find(const std::string& group, const std::string& key) const;
    std::optional<std::string> value(const std::string& group, const std::string& key) const;
    // Everything the library takes for `group`, as one option file of its
    // own: the entries of [client], [client-server], [client-mariadb] and
    // [group], in their order, with the included files in place.
    std::string textFor(const std::string& group) const;
};

// Reads `file` and every file it includes, each opened once, from the root
// folder down, without following a link another user could have placed or
// re-pointed, and read from what was opened. Refuses (SettingsError)
// what the library would read otherwise than it looks: a malformed line, a
// line before the first group, an include that cannot be read; a character
// set other than utf8mb4; and a file that another user could change (itself,
// or any folder from it up to the root) or, when it holds a password or a
// passphrase, read. A refused line is named by
// file, line and key, never by its value.
OptionFile readOptionFile(const std::string& file);

// What a connection to one group will use, from the file or the defaults.
struct EffectiveEndpoint {
    std::string group;
    bool present = false;      // the file has the group
    std::string host;          // always from the file
    std::string port;          // "3306" by default
    std::string socket;
    std::string database;      // "beleza" by default
    std::string user;          // "root" by default
    std::string charset;       // always "utf8mb4": a file asking for another set is refused
    bool tls = false;          // some TLS key is set: the connection must be encrypted
    bool tlsVerified = false;  // a CA is given: the server's certificate must be verified
    unsigned readTimeout = 300;   // seconds without an answer before a statement is given up
    unsigned writeTimeout = 300;
};

// Finds the settings file: the explicit path when given, else the variable
// REPLICADOR_CONFIG, else the user's config folder, else the system folder.
// Returns the first candidate that exists, or the explicit / environment path
// even when missing (so that the error names it); empty when nothing is found.
std::string locateSettingsFile(const std::optional<std::string>& explicitPath);

// The places searched when neither --config nor REPLICADOR_CONFIG is given.
std::string userSettingsPath();
std::string systemSettingsPath();
// The commented settings example as the package installs it.
std::string exemploInstalado();

// Checks that the file can be used for `group` and says what the connection
// will use: the file and its includes read cleanly and are safe (see
// readOptionFile), the group is there and the host comes from the file.
// Throws SettingsError with a message in Portuguese.
EffectiveEndpoint checkSettings(const EndpointSettings& settings);

// The same without refusing a missing group or host (for describing a file).
EffectiveEndpoint effectiveEndpoint(const OptionFile& options, const std::string& group);

// What a connection uses: the endpoint as checkSettings says, and the text
// the client library is handed for its group, made from the very bytes that
// were checked.
struct CheckedSettings {
    EffectiveEndpoint endpoint;
    std::string optionText;
};
CheckedSettings readCheckedSettings(const EndpointSettings& settings);

// A private copy of an option text for the client library to read while it
// connects, removed when this goes. On Linux a sealed file in memory, read
// through /proc/self/fd (nothing on disk); elsewhere a file only this user
// can read, in a folder of this process that only this user can reach.
class PrivateOptionFile {
public:
    explicit PrivateOptionFile(const std::string& text);
    ~PrivateOptionFile();
    PrivateOptionFile(const PrivateOptionFile&) = delete;
    PrivateOptionFile& operator=(const PrivateOptionFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace db
