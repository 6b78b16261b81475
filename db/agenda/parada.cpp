/*
 * Keeps a list of the waits on servers in progress and runs a background watch that, once the
 * operator asks for a stop, shuts the socket of any wait that outlasts the grace. Each Aguardando
 * adds its entry when built and removes it when destroyed, both under esperasMutex, and
 * esperaMaisLonga reports the front entry. Only one VigiaDaParada at a time starts the watch
 * thread, which checks the request every 50 ms. During a connect there is no socket to shut, so
 * the library's socket wait (esperaDaBiblioteca) gives up on its own by returning a time-out.
 * Connection::close calls deixarDeVigiar before freeing the handle, so the watch stops shutting
 * that socket.
 */
#include "parada.h"

#include "db/connection.h"
#include "db/connection_detalhe.h"

#include <mysql.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <cerrno>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#define LUMIARA_FECHAR_ENVIO_E_RECEBIMENTO SD_BOTH
#define LUMIARA_POLL WSAPoll
#else
#include <poll.h>
#include <sys/socket.h>
#define LUMIARA_FECHAR_ENVIO_E_RECEBIMENTO SHUT_RDWR
#define LUMIARA_POLL poll
#endif

namespace db {

std::atomic<bool> pedidoDeCancelamento{false};
std::atomic<bool> paradaImediata{false};

namespace {

// A wait in progress: its server, since when, and the socket the watch may
// shut (none while connecting: the connect watches the request itself).
struct Registro {
    // Marks the entry for removal by its destructor and is the object whose abandonada_ the watch
    // sets; both happen under esperasMutex, so the watch never reaches an Aguardando already
    // destroyed.
    const Aguardando* dono;
    Espera espera;
    std::optional<my_socket> socket;
};

std::mutex esperasMutex;
std::vector<Registro> esperas;  // the oldest first

// shutdown, not close: the descriptor stays the library's to close, while shutting both directions
// makes a call blocked on it return at once.
void fechar(my_socket s) noexcept
{
    ::shutdown(s, LUMIARA_FECHAR_ENVIO_E_RECEBIMENTO);
}

// When the wait that began at `desde` is to be given up, a stop having been
// asked for at `pedido`.
bool passouDaFolga(std::chrono::steady_clock::time_point desde, std::chrono::steady_clock::time_point pedido,
                   std::chrono::steady_clock::time_point agora)
{
    // The grace counts from the later of the wait's start and the request: a wait begun 5 s before
    // the request is given up 2 s after it, and one begun 1 s after the request is given up 3 s
    // after it. A second request skips the grace.
    return paradaImediata.load() || agora >= std::max(desde, pedido) + folgaDaParada;
}

// Set by the first VigiaDaParada; any later one finds it true and starts no thread.
std::atomic<bool> vigiando{false};

}  // namespace

Aguardando::Aguardando(const std::string& servidor)
{
    const std::lock_guard<std::mutex> l(esperasMutex);
    esperas.push_back({this, Espera{servidor, std::chrono::steady_clock::now()}, std::nullopt});
}

Aguardando::Aguardando(const std::string& servidor, st_mysql* m)
{
    std::optional<my_socket> s;
    if (m) {
        // Only a socket the library reports as valid is kept; otherwise the wait is listed but
        // never shut.
        const my_socket n = mysql_get_socket(m);
#ifdef _WIN32
        if (n != INVALID_SOCKET)
#else
        if (n >= 0)
#endif
            s = n;
    }
    const std::lock_guard<std::mutex> l(esperasMutex);
    esperas.push_back({this, Espera{servidor, std::chrono::steady_clock::now()}, s});
}

Aguardando::~Aguardando()
{
    const std::lock_guard<std::mutex> l(esperasMutex);
    // Under the lock, so the watch cannot be using this entry while it goes.
    std::erase_if(esperas, [this](const Registro& r) { return r.dono == this; });
}

void deixarDeVigiar(st_mysql* m) noexcept
{
    if (!m)
        return;
    // Every entry on this socket loses it, so the watch skips them; the entries themselves stay
    // until their Aguardando is destroyed.
    const my_socket s = mysql_get_socket(m);
    const std::lock_guard<std::mutex> l(esperasMutex);
    for (Registro& r : esperas)
        if (r.socket && *r.socket == s)
            r.socket.reset();
}

std::optional<Espera> esperaMaisLonga()
{
    const std::lock_guard<std::mutex> l(esperasMutex);
    if (esperas.empty())
        return std::nullopt;
    // A copy, read by the caller without the lock.
    return esperas.front().espera;
}

// Set only around mysql_real_connect on this thread, so the same callback, used by every link's
// waits, gives up for a stop only while connecting.
thread_local bool conectando = false;

int esperaDaBiblioteca(std::uint64_t socket, bool leitura, int milissegundos)
{
    using relogio = std::chrono::steady_clock;
    const auto inicio = relogio::now();
    std::optional<relogio::time_point> pedido;
    for (;;) {
        // Polls in slices of at most 100 ms, so a stop request is seen within about that; with a
        // negative time-out the slices go on until the socket is ready or the grace has passed.
        int fatia = 100;
        if (milissegundos >= 0) {
            const auto passados =
                std::chrono::duration_cast<std::chrono::milliseconds>(relogio::now() - inicio).count();
            if (passados >= milissegundos)
                return 0;
            // With milissegundos 250 and 180 passed, the slice is 70 ms.
            fatia = std::min<int>(fatia, milissegundos - static_cast<int>(passados));
        }
        pollfd p{};
        p.fd = static_cast<my_socket>(socket);
        p.events = leitura ? POLLIN : POLLOUT;
        const int r = LUMIARA_POLL(&p, 1, fatia);
#ifndef _WIN32
        if (r < 0 && errno == EINTR)
            continue;  // the operator's signal: seen below, at the next slice
#endif
        // Ready (positive) or a failure other than EINTR: poll's result goes back to the library
        // as it is.
        if (r != 0)
            return r;
        // Elsewhere the watch shuts the link, so that the wait ends as the
        // operator's stop (Aguardando::abandonada), not as the server's fault.
        if (!conectando || !pedidoDeCancelamento.load())
            continue;
        const auto agora = relogio::now();
        if (!pedido)
            pedido = agora;
        // A 0 reports a time-out, so the connect fails and connect() throws Cancelado on seeing
        // the request.
        if (passouDaFolga(inicio, *pedido, agora))
            return 0;
    }
}

bool ehCancelamento(const std::exception_ptr& e)
{
    if (!e)
        return false;
    try {
        // Rethrowing is the only way to test what an exception_ptr holds; anything other than
        // Cancelado gives false.
        std::rethrow_exception(e);
    } catch (const Cancelado&) {
        return true;
    } catch (...) {
    }
    return false;
}

VigiaDaParada::VigiaDaParada()
{
    // exchange returns the earlier value, so only the instance that found false owns the thread.
    dona_ = !vigiando.exchange(true);
    if (!dona_)
        return;
    linha_ = std::thread([this] {
        std::optional<std::chrono::steady_clock::time_point> pedido;
        while (!fim_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!pedidoDeCancelamento.load()) {
                // A withdrawn request clears the time, so a later request gets a full grace of its
                // own.
                pedido.reset();
                continue;
            }
            const auto agora = std::chrono::steady_clock::now();
            if (!pedido)
                pedido = agora;
            // The lock is held while shutting, so no entry can be removed in the meantime.
            const std::lock_guard<std::mutex> l(esperasMutex);
            for (Registro& r : esperas)
                if (r.socket && passouDaFolga(r.espera.desde, *pedido, agora)) {
                    // The flag first: the call that fails sees it set.
                    const_cast<Aguardando*>(r.dono)->abandonada_ = true;
                    fechar(*r.socket);
                    // Cleared so that each socket is shut once.
                    r.socket.reset();
                }
        }
    });
}

VigiaDaParada::~VigiaDaParada()
{
    if (!dona_)
        return;
    fim_ = true;
    // The thread looks at fim_ every 50 ms, so this may wait that long; vigiando is cleared only
    // after, so a new watch cannot start while this one runs.
    linha_.join();
    vigiando = false;
}

}  // namespace db
