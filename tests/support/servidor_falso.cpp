/*
 * Plays the server's side of the start of a MySQL-style login on a loopback port the system picks.
 * The constructor binds, then starts one thread running servir, which accepts one client at a time
 * and hands it to atender. atender sends the greeting, splits incoming bytes into packets and
 * answers each as depois_ says. Received bytes go to recebido_ under mutex_ for the test thread;
 * parar_ ends both loops.
 */
#include "servidor_falso.h"

#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace teste {

namespace {

// Capabilities: 4.1 protocol, secure and pluggable login, several
// statements; TLS only when offered.
constexpr std::uint32_t capacidades = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
constexpr std::uint32_t clienteSsl = 0x800;

// Frames a body with three length bytes, least significant first, then the sequence number; a
// 7-byte body starts "\x07\x00\x00" and then seq.
std::string pacote(std::uint8_t seq, const std::string& corpo)
{
    std::string p;
    p += char(corpo.size() & 0xff);
    p += char((corpo.size() >> 8) & 0xff);
    p += char((corpo.size() >> 16) & 0xff);
    p += char(seq);
    return p + corpo;
}

std::string saudacao(bool tls)
{
    const std::uint32_t caps = capacidades | (tls ? clienteSsl : 0);
    std::string g;
    g += char(10);
    g += std::string("5.5.5-10.11.0-Falso") + '\0';
    g += std::string("\x07\x00\x00\x00", 4);  // connection id
    g += "abcdefgh";                           // the scramble's first part
    g += '\0';
    g += char(caps & 0xff);
    g += char((caps >> 8) & 0xff);
    g += char(45);  // utf8mb4
    g += std::string("\x02\x00", 2);
    g += char((caps >> 16) & 0xff);
    g += char((caps >> 24) & 0xff);
    // 21 is the 8 scramble bytes above plus the 12 below and their terminating zero.
    g += char(21);
    g += std::string(10, '\0');
    g += std::string("ijklmnopqrst") + '\0';
    g += std::string("mysql_native_password") + '\0';
    return pacote(0, g);
}

const std::string ok = std::string("\x00\x00\x00\x02\x00\x00\x00", 7);

// The result is ignored; MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE
// in the test process.
void enviar(int s, const std::string& dados)
{
    ::send(s, dados.data(), dados.size(), MSG_NOSIGNAL);
}

}  // namespace

ServidorFalso::ServidorFalso(Depois depois, bool ofereceTls) : depois_(depois), ofereceTls_(ofereceTls)
{
    escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // a is zeroed, so port 0 lets the system choose a free port; getsockname then reads the chosen
    // one back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 8) != 0
        || ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("o servidor falso não conseguiu escutar");
    porta_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { servir(); });
}

ServidorFalso::~ServidorFalso()
{
    // Both loops poll with a 100 ms timeout, so the thread sees parar_ within about that long. The
    // socket is closed only after join, so the thread never polls a closed descriptor.
    parar_ = true;
    thread_.join();
    ::close(escuta_);
}

std::string ServidorFalso::recebido() const
{
    const std::lock_guard<std::mutex> l(mutex_);
    return recebido_;
}

void ServidorFalso::servir()
{
    while (!parar_) {
        pollfd p{escuta_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // Clients are served one after another: a second one waits in the listen backlog until
        // atender returns.
        const int s = ::accept(escuta_, nullptr, nullptr);
        if (s < 0)
            continue;
        ++conexoes_;
        atender(s);
        ::close(s);
    }
}

// One client: the greeting, then the packets it sends, each answered as
// `depois_` says, until it leaves or the server stops.
void ServidorFalso::atender(int s)
{
    enviar(s, saudacao(ofereceTls_));
    std::string buffer;
    int pacotes = 0;
    while (!parar_) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char dados[4096];
        const ssize_t n = ::recv(s, dados, sizeof dados, 0);
        if (n <= 0)
            return;
        {
            const std::lock_guard<std::mutex> l(mutex_);
            recebido_.append(dados, std::size_t(n));
        }
        // buffer keeps a packet split across reads until the rest arrives; recebido_ gets the raw
        // bytes before any framing.
        buffer.append(dados, std::size_t(n));
        // Each whole packet in turn.
        while (buffer.size() >= 4) {
            const std::size_t tamanho = std::uint8_t(buffer[0]) | std::uint8_t(buffer[1]) << 8
                                        | std::uint8_t(buffer[2]) << 16;
            // Length bytes 05 00 00 need 9 bytes in all; with fewer, the loop waits for the next
            // recv.
            if (buffer.size() < 4 + tamanho)
                break;
            const std::uint8_t seq = std::uint8_t(buffer[3]);
            buffer.erase(0, 4 + tamanho);
            ++pacotes;
            if (depois_ == Depois::Silencio) {
                if (pacotes == 1)
                    enviar(s, pacote(seq + 1, ok));  // the login is accepted; nothing more is ever said
            } else if (pacotes == 1) {
                // Each reply carries the client's sequence number plus one.
                enviar(s, pacote(seq + 1, std::string("\xfe", 1) + "mysql_clear_password" + '\0'));
            } else if (pacotes == 2) {
                enviar(s, pacote(seq + 1, ok));
            } else {
                enviar(s, pacote(1, std::string("\xff\x51\x04#HY000", 9) + "servidor falso"));
            }
        }
    }
}

}  // namespace teste

#endif
