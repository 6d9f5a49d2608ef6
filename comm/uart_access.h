// Inside the UART driver: register access on a port or a base address, the
// interrupt controllers' ports, and the bounded wait on a line-status bit.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "comm/uart.h"
#include "pc/hw/io_bus.h"

namespace comm::uart {

inline constexpr std::uint16_t PicCommand = 0x20;
inline constexpr std::uint16_t PicMask = 0x21;
inline constexpr std::uint16_t SlavePicCommand = 0xA0;
inline constexpr std::uint16_t SlavePicMask = 0xA1;
inline constexpr std::uint8_t EndOfInterrupt = 0x20;

inline constexpr std::uint8_t LsrDataReady = 0x01;
inline constexpr std::uint8_t LsrOverrun = 0x02;
inline constexpr std::uint8_t LsrParity = 0x04;
inline constexpr std::uint8_t LsrFraming = 0x08;
inline constexpr std::uint8_t LsrBreak = 0x10;
inline constexpr std::uint8_t LsrHoldingEmpty = 0x20;
inline constexpr std::uint8_t LsrTransmitterEmpty = 0x40;

inline constexpr std::uint8_t McrOut2 = 0x08;
inline constexpr std::uint8_t IerNoTransmit = 0x0D;  // received data, line status, modem status
inline constexpr std::uint8_t IerAll = 0x0F;

[[gnu::always_inline]] inline std::uint8_t InAt(std::uint16_t base, std::uint16_t reg) { return pc::InAt(base, reg); }
[[gnu::always_inline]] inline void OutAt(std::uint16_t base, std::uint16_t reg, std::uint8_t v) {
    pc::OutAt(base, reg, v);
}
[[gnu::always_inline]] inline std::uint8_t InReg(PortRef p, std::uint16_t reg) { return InAt(p->UartBase, reg); }
[[gnu::always_inline]] inline void OutReg(PortRef p, std::uint16_t reg, std::uint8_t v) { OutAt(p->UartBase, reg, v); }

// A chip that never becomes ready must not hang the door: waits on a
// line-status bit give up after this many ticks.
inline constexpr std::int32_t ReadyWaitTicks = 3;

// Polls the line status until one of `bits` shows (true) or the bound passes
// (false): at most maxPolls reads and at most ReadyWaitTicks ticks.
bool WaitLineStatus(std::uint16_t base, std::uint8_t bits, long maxPolls = -1);

}  // namespace comm::uart
