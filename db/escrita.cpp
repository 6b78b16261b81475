/*
 * Writes a whole text to a descriptor, looping over short writes and, off Windows, retrying calls
 * a signal interrupted.
 */
#include "escrita.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace db {

int escreverTudo(int fd, std::string_view texto)
{
    std::size_t feito = 0;
    while (feito < texto.size()) {
#ifdef _WIN32
        const int n = _write(fd, texto.data() + feito, unsigned(std::min<std::size_t>(texto.size() - feito, 1 << 30)));
#else
        const auto n = ::write(fd, texto.data() + feito, texto.size() - feito);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        // A write of zero bytes, or a failure that left errno unset, is reported as EIO, so 0 only
        // ever means everything was written.
        if (n <= 0)
            return n < 0 && errno ? errno : EIO;
        feito += std::size_t(n);
    }
    return 0;
}

}  // namespace db
