#pragma once

// Writing a whole text to an open file descriptor, on every platform.

#include <string_view>

namespace db {

// Writes all of `texto` to `fd`, again after an interrupted or short write.
// Returns 0, or the error number (errno) of the write that failed.
int escreverTudo(int fd, std::string_view texto);

}  // namespace db
