#pragma once

#include <optional>
#include <string>

namespace db {

// Where one endpoint's settings live: a MySQL option file and the group in it.
// The client library reads the file itself, so every key it knows works
// (host, port, user, password, database, ssl-*, default-character-set, ...).
struct EndpointSettings {
    std::string file;
    std::string group;
};

// Finds the settings file: the explicit path when given, else the variable
// REPLICADOR_CONFIG, else the user's config folder, else the system folder.
// Returns the first candidate that exists, or the explicit / environment path
// even when missing (so that the error names it); empty when nothing is found.
std::string locateSettingsFile(const std::optional<std::string>& explicitPath);

// The places searched when neither --config nor REPLICADOR_CONFIG is given.
std::string userSettingsPath();
std::string systemSettingsPath();

// Checks that the file can be used for `group`: it exists, is not readable by
// group or others when it holds a password, and has a [group] section (or an
// !include that may hold it). Throws SettingsError with a message in Portuguese.
void checkSettings(const EndpointSettings& settings);

}  // namespace db
