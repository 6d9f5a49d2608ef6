// The transfer's check values over whole blocks, with the registers kept as
// the byte-at-a-time forms keep them (so a check can be started over one
// block and carried on byte by byte, or the other way round):
//  - CRC-32, reflected, no inversion inside (the caller starts at FFFFFFFFh
//    and inverts at the end): reg = Crc32Table[(reg ^ b) and FFh] xor (reg
//    shr 8) for every byte;
//  - CRC-16 in its shifting form: reg = comm::UpdateCrc16(b, reg) for every
//    byte (two zero bytes added at the end give the sent check).
#pragma once

#include <cstdint>
#include <span>

namespace transfer {

std::uint32_t AddToCrc32(std::uint32_t reg, std::span<const std::uint8_t> bytes);
std::uint16_t AddToCrc16(std::uint16_t reg, std::span<const std::uint8_t> bytes);

}  // namespace transfer
