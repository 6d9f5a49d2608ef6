// Byte reads and writes of the PC's I/O ports (IN/OUT). An address nothing
// answers at reads FFh and takes writes without effect. Every access is one
// of the machine's moments: the connections move bytes and a pending
// interrupt is delivered before it returns.
#pragma once

#include <cstdint>

namespace pc {

std::uint8_t In(std::uint16_t port);
void Out(std::uint16_t port, std::uint8_t value);

}  // namespace pc
