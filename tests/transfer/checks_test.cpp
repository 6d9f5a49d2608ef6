// The block checks against the byte-at-a-time forms (whose tables the
// utilities' tests hold to the standard check values): every length around
// the eight-byte steps, every start within a word, registers carried over
// from an earlier block.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "comm/utils.h"
#include "transfer/checks.h"

namespace transfer {
namespace {

std::uint32_t Crc32ByBytes(std::uint32_t reg, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) reg = comm::Crc32Table[(reg ^ b) & 0xFF] ^ (reg >> 8);
    return reg;
}

std::uint16_t Crc16ByBytes(std::uint16_t reg, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) reg = comm::UpdateCrc16(b, reg);
    return reg;
}

TEST(BlockChecks, MatchTheByteFormsForEveryLengthStartAndRegister) {
    std::vector<std::uint8_t> data(1100);
    std::mt19937 gen(5);
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(gen());
    const std::uint32_t registers[] = {0, 0xFFFFFFFF, 0x1D0F, 0x89ABCDEF};
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (std::size_t n : {255, 1023, 1024, 1025}) lengths.push_back(n);
    for (std::uint32_t reg : registers) {
        for (std::size_t start = 0; start < 8; ++start) {
            for (std::size_t n : lengths) {
                const std::span<const std::uint8_t> block(data.data() + start, n);
                EXPECT_EQ(AddToCrc32(reg, block), Crc32ByBytes(reg, block)) << reg << " " << start << " " << n;
                const auto reg16 = static_cast<std::uint16_t>(reg);
                EXPECT_EQ(AddToCrc16(reg16, block), Crc16ByBytes(reg16, block)) << reg << " " << start << " " << n;
            }
        }
    }
}

TEST(BlockChecks, GiveTheStandardCheckValues) {
    const std::string_view text = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    EXPECT_EQ(~AddToCrc32(0xFFFFFFFF, bytes), 0xCBF43926u);
    const std::uint8_t zeros[2] = {0, 0};
    EXPECT_EQ(AddToCrc16(AddToCrc16(0, bytes), zeros), 0x31C3);
}

}  // namespace
}  // namespace transfer
