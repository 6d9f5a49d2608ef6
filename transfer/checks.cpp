#include "transfer/checks.h"

#include <array>

namespace transfer {

namespace {

// Eight tables: Slices[k][b] is the register change of byte b followed by k
// zero bytes, so eight bytes are taken in one step of independent lookups
// instead of a chain of eight.
using Slices = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Slices MakeSlices() {
    Slices t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        t[0][i] = crc;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
        for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr Slices Crc32Slices = MakeSlices();

// The shifting CRC-16 is the remainder of (register x^8n + bytes) by the
// polynomial, so eight bytes at once are register high byte x^72, low byte
// x^64, the first six bytes x^56 .. x^16, and the last two as they are:
// Shifted[k][v] is v x^(8(k+2)), reduced.
using Shifts = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Shifts MakeShifts() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    Shifts t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned reg = v;
        for (std::size_t k = 0; k < t.size() + 1; ++k) {
            reg = ((reg << 8) & 0xFFFF) ^ table[reg >> 8];  // one zero byte
            if (k >= 1) t[k - 1][v] = static_cast<std::uint16_t>(reg);
        }
    }
    return t;
}

constexpr Shifts Crc16Shifts = MakeShifts();

std::uint32_t Word32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::uint32_t AddToCrc32(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    const Slices& t = Crc32Slices;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; n -= 8, p += 8) {
        const std::uint32_t lo = reg ^ Word32(p);
        const std::uint32_t hi = Word32(p + 4);
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) reg = t[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint16_t AddToCrc16(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
    const Shifts& t = Crc16Shifts;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; n -= 8, p += 8) {
        reg = static_cast<std::uint16_t>(t[7][reg >> 8] ^ t[6][reg & 0xFF] ^ t[5][p[0]] ^ t[4][p[1]] ^ t[3][p[2]] ^
                                         t[2][p[3]] ^ t[1][p[4]] ^ t[0][p[5]] ^ (p[6] << 8) ^ p[7]);
    }
    for (; n > 0; --n, ++p) reg = static_cast<std::uint16_t>(((reg << 8) & 0xFFFF) ^ t[0][reg >> 8] ^ *p);
    return reg;
}

}  // namespace transfer
