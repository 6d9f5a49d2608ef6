// Byte reads and writes of the PC's I/O ports (IN/OUT). An address nothing
// answers at reads FFh and takes writes without effect. Every access is one
// of the machine's moments: the connections move bytes and a pending
// interrupt is delivered before it returns.
#pragma once

#include <cstdint>

#include "pc/hw/hardware.h"

namespace pc {

inline std::uint8_t In(std::uint16_t port) { return Hw().In(port); }
inline void Out(std::uint16_t port, std::uint8_t value) { Hw().Out(port, value); }

// The same at base + reg (reg 0-7): a driver's access to a chip's register.
[[gnu::always_inline]] inline std::uint8_t InAt(std::uint16_t base, std::uint16_t reg) { return Hw().InAt(base, reg); }
[[gnu::always_inline]] inline void OutAt(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
    Hw().OutAt(base, reg, value);
}

}  // namespace pc
