#pragma once

// SHA-256 (FIPS 180-4), for the digests the update run compares with the
// ones a server computes with SHA2(..., 256): the same bytes give the same
// lower-case hexadecimal text on both sides.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {

class Sha256 {
public:
    Sha256();
    void acrescentar(std::string_view bytes);
    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // The object is spent afterwards.
    std::string hex();

private:
    void bloco(const unsigned char* p);

    std::array<std::uint32_t, 8> h_;
    std::array<unsigned char, 64> pendente_{};
    std::size_t nPendente_ = 0;
    std::uint64_t total_ = 0;
};

// SHA2(texto, 256) as a server writes it.
std::string sha256Hex(std::string_view texto);

}  // namespace db
