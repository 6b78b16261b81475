// atraso - a delaying TCP relay for the benchmark on loopback.
//
//   atraso LOCAL_PORT TARGET_PORT DELAY_MS
//
// Listens on 127.0.0.1:LOCAL_PORT and relays every connection to
// 127.0.0.1:TARGET_PORT, holding each chunk read in either direction for
// DELAY_MS / 2 before writing it on, so that a request and its answer cost
// about DELAY_MS more than on the bare loopback: the round trip of a store
// server across the chain's network. DELAY_MS may have decimals (0.5); 0
// relays without delay.
//
// One thread, non-blocking sockets and poll. Chunks leave in the order they
// came; a direction stops reading while more than 4 MiB wait in it. Only ever
// connects to 127.0.0.1. SIGINT or SIGTERM end it; it then reports on
// standard error how many connections and bytes it relayed.

#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxQueuedPerDirection = 4u << 20;
constexpr std::size_t readSize = 64u << 10;
constexpr std::size_t maxConnections = 1000;
constexpr double maxDelayMs = 10000;

volatile sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

// One direction of a relayed connection: what is read from `src` waits in
// `queue` until due, then is written to `dst`.
struct Direction {
    int src = -1;
    int dst = -1;
    bool srcOpen = true;   // no end of stream read from src yet
    bool blocked = false;  // dst refused more bytes; wait for POLLOUT
    bool shut = false;     // everything delivered and dst's write side shut
    bool failed = false;   // dst can take nothing more; the rest is dropped
    std::deque<Chunk> queue;
    std::size_t queued = 0;

    bool finished() const { return shut || failed; }
    bool wantsInput() const { return srcOpen && !failed && queued < maxQueuedPerDirection; }
};

struct Relay {
    int client = -1;
    int server = -1;
    bool connected = false;  // the connect to the target has completed
    bool broken = false;     // an error: close both sides now
    Direction up;            // client to server
    Direction down;          // server to client
};

struct Totals {
    unsigned long long connections = 0;
    unsigned long long bytes = 0;
};

void say(const char* what)
{
    std::fprintf(stderr, "atraso: %s: %s\n", what, std::strerror(errno));
}

bool setNonBlocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Small requests must not wait for Nagle: the delay is ours to add.
void setNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int listenOn(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        say("socket");
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 || !setNonBlocking(fd)) {
        say("listen");
        close(fd);
        return -1;
    }
    return fd;
}

// Starts a non-blocking connect to the target; completion shows as POLLOUT.
int connectTo(unsigned short port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || !setNonBlocking(fd)) {
        say("socket");
        if (fd >= 0)
            close(fd);
        return -1;
    }
    setNoDelay(fd);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        say("connect");
        close(fd);
        return -1;
    }
    return fd;
}

void acceptAll(int listener, unsigned short target, std::list<Relay>& relays, Totals& totals)
{
    while (relays.size() < maxConnections) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                say("accept");
            return;
        }
        if (!setNonBlocking(client)) {
            close(client);
            continue;
        }
        setNoDelay(client);
        int server = connectTo(target);
        if (server < 0) {
            close(client);
            continue;
        }
        Relay& r = relays.emplace_back();
        r.client = client;
        r.server = server;
        r.up.src = client;
        r.up.dst = server;
        r.down.src = server;
        r.down.dst = client;
        ++totals.connections;
    }
}

// Reads one chunk from the direction's source and queues it until due.
void readInto(Relay& r, Direction& d, Clock::duration half)
{
    std::vector<char> buffer(readSize);
    ssize_t n = recv(d.src, buffer.data(), buffer.size(), 0);
    if (n > 0) {
        buffer.resize(std::size_t(n));
        if (d.failed)
            return;  // nowhere to deliver it
        d.queued += buffer.size();
        d.queue.push_back({Clock::now() + half, std::move(buffer), 0});
    } else if (n == 0) {
        d.srcOpen = false;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        r.broken = true;  // a reset: pass it on by closing both sides
    }
}

// Writes every due chunk that the destination takes.
void flush(Direction& d, Clock::time_point now, Totals& totals)
{
    while (!d.blocked && !d.failed && !d.queue.empty() && d.queue.front().due <= now) {
        Chunk& c = d.queue.front();
        ssize_t n = send(d.dst, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                d.blocked = true;
            else if (errno != EINTR) {
                d.failed = true;
                d.srcOpen = false;
                d.queue.clear();
                d.queued = 0;
            }
            return;
        }
        c.sent += std::size_t(n);
        d.queued -= std::size_t(n);
        totals.bytes += std::uint64_t(n);
        if (c.sent == c.bytes.size())
            d.queue.pop_front();
    }
    if (!d.srcOpen && !d.failed && !d.shut && d.queue.empty()) {
        shutdown(d.dst, SHUT_WR);
        d.shut = true;
    }
}

short eventsFor(const Relay& r, int fd)
{
    if (fd == r.server && !r.connected)
        return POLLOUT;
    const Direction& from = fd == r.client ? r.up : r.down;
    const Direction& to = fd == r.client ? r.down : r.up;
    short events = 0;
    if (from.wantsInput())
        events |= POLLIN;
    if (to.blocked)
        events |= POLLOUT;
    return events;
}

void handle(Relay& r, int fd, short revents, Clock::duration half)
{
    if (revents == 0 || r.broken)
        return;
    if (fd == r.server && !r.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            errno = err;
            say("connect to the target");
            r.broken = true;
            return;
        }
        r.connected = true;
        return;
    }
    if (revents & POLLERR) {
        r.broken = true;
        return;
    }
    Direction& from = fd == r.client ? r.up : r.down;
    Direction& to = fd == r.client ? r.down : r.up;
    // POLLHUP after the end of stream: try the pending write, which then
    // fails for good instead of being polled for again and again.
    if ((revents & POLLOUT) || ((revents & POLLHUP) && !from.srcOpen))
        to.blocked = false;
    if ((revents & (POLLIN | POLLHUP)) && from.srcOpen)
        readInto(r, from, half);
}

// Time until the next chunk falls due, for poll; nullopt when nothing waits.
std::optional<Clock::duration> nextDue(const std::list<Relay>& relays, Clock::time_point now)
{
    std::optional<Clock::time_point> earliest;
    for (const Relay& r : relays) {
        if (!r.connected)
            continue;
        for (const Direction* d : {&r.up, &r.down})
            if (!d->blocked && !d->failed && !d->queue.empty())
                earliest = earliest ? std::min(*earliest, d->queue.front().due) : d->queue.front().due;
    }
    if (!earliest)
        return std::nullopt;
    return std::max(Clock::duration::zero(), *earliest - now);
}

int waitFor(std::vector<pollfd>& fds, std::optional<Clock::duration> timeout)
{
#ifdef __linux__
    timespec ts{};
    if (timeout) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
        ts.tv_sec = time_t(ns / 1000000000);
        ts.tv_nsec = long(ns % 1000000000);
    }
    return ppoll(fds.data(), fds.size(), timeout ? &ts : nullptr, nullptr);
#else
    int ms = -1;
    if (timeout)
        ms = int((std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count() + 999) / 1000);
    return poll(fds.data(), nfds_t(fds.size()), ms);
#endif
}

int relayLoop(int listener, unsigned short target, Clock::duration half)
{
    std::list<Relay> relays;
    Totals totals;
    std::vector<pollfd> fds;
    std::vector<Relay*> owners;

    while (!stopRequested) {
        fds.clear();
        owners.clear();
        fds.push_back({relays.size() < maxConnections ? listener : -1, POLLIN, 0});
        owners.push_back(nullptr);
        for (Relay& r : relays)
            for (int fd : {r.client, r.server}) {
                short events = eventsFor(r, fd);
                fds.push_back({events ? fd : -1, events, 0});
                owners.push_back(&r);
            }

        if (waitFor(fds, nextDue(relays, Clock::now())) < 0) {
            if (errno == EINTR)
                continue;
            say("poll");
            break;
        }

        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd >= 0)
                handle(*owners[i], fds[i].fd, fds[i].revents, half);
        if (fds[0].revents & POLLIN)
            acceptAll(listener, target, relays, totals);

        const auto now = Clock::now();
        for (auto it = relays.begin(); it != relays.end();) {
            Relay& r = *it;
            if (r.connected && !r.broken) {
                flush(r.up, now, totals);
                flush(r.down, now, totals);
            }
            if (r.broken || (r.up.finished() && r.down.finished())) {
                close(r.client);
                close(r.server);
                it = relays.erase(it);
            } else {
                ++it;
            }
        }
    }

    for (Relay& r : relays) {
        close(r.client);
        close(r.server);
    }
    std::fprintf(stderr, "atraso: %llu connections, %llu bytes relayed\n", totals.connections, totals.bytes);
    return 0;
}

std::optional<unsigned short> parsePort(std::string_view text)
{
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(value);
}

std::optional<double> parseDelay(const char* text)
{
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 0 || value > maxDelayMs)
        return std::nullopt;
    return value;
}

int usage()
{
    std::fputs("usage: atraso LOCAL_PORT TARGET_PORT DELAY_MS\n"
               "  relays 127.0.0.1:LOCAL_PORT to 127.0.0.1:TARGET_PORT, adding DELAY_MS\n"
               "  (0 to 10000, decimals allowed) to every round trip\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
        return usage();
    const auto local = parsePort(argv[1]);
    const auto target = parsePort(argv[2]);
    const auto delay = parseDelay(argv[3]);
    if (!local || !target || !delay || *local == *target)
        return usage();

    struct sigaction sa {};
    sa.sa_handler = requestStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int listener = listenOn(*local);
    if (listener < 0)
        return 1;
    const auto half = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(*delay / 2));
    std::fprintf(stderr, "atraso: 127.0.0.1:%u -> 127.0.0.1:%u, %g ms per round trip\n", unsigned(*local),
                 unsigned(*target), *delay);
    int status = relayLoop(listener, *target, half);
    close(listener);
    return status;
}

#else

#include <cstdio>

int main()
{
    std::fputs("atraso: a Linux benchmark tool; not built for Windows\n", stderr);
    return 2;
}

#endif
