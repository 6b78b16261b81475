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

private:
    unsigned code_;
};

// A settings file that cannot be used (missing, unsafe, lacking a group).
class SettingsError : public DbError {
public:
    using DbError::DbError;
};

// A key that would be written into a statement's text but is not a whole number.
class KeyError : public DbError {
public:
    using DbError::DbError;
};

}  // namespace db
