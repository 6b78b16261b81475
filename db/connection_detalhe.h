#pragma once

// What the two halves of a connection (connection.cpp, exchange.cpp) share
// and nothing else uses.

#include <cstddef>
#include <string>

namespace db {

// Bytes written the way the operator reads them: 1.048.576.
std::string emBytes(std::size_t n);

// Marks a wait on a server for as long as it lasts (esperaMaisLonga).
class Aguardando {
public:
    explicit Aguardando(const std::string& servidor);
    ~Aguardando();
    Aguardando(const Aguardando&) = delete;
    Aguardando& operator=(const Aguardando&) = delete;
};

}  // namespace db
