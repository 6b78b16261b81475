#pragma once

#include <optional>
#include <string>
#include <vector>

namespace db {

// Where one endpoint's settings live: a MySQL option file and the group in it.
// The client library reads the file itself, so every key it knows works
// (host, port, user, password, database, ssl-*, default-character-set, ...).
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
    bool holdsPassword = false;

    bool hasGroup(const std::string& group) const;
    // What the library ends up with for `key` when it reads `group`: the last
    // value among [client], [client-server], [client-mariadb] and [group].
    const Entry* find(const std::string& group, const std::string& key) const;
    std::optional<std::string> value(const std::string& group, const std::string& key) const;
};

// Reads `file` and every file it includes. Refuses (SettingsError) what the
// library would read otherwise than it looks: a malformed line, a line before
// the first group, an include that cannot be read; and a file that another
// user could change or, when it holds a password, read.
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
    std::string charset;       // "utf8mb4" by default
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

// Checks that the file can be used for `group` and says what the connection
// will use: the file and its includes read cleanly and are safe (see
// readOptionFile), the group is there and the host comes from the file.
// Throws SettingsError with a message in Portuguese.
EffectiveEndpoint checkSettings(const EndpointSettings& settings);

// The same without refusing a missing group or host (for describing a file).
EffectiveEndpoint effectiveEndpoint(const OptionFile& options, const std::string& group);

}  // namespace db
