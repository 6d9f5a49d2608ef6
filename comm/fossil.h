// The FOSSIL driver of the port layer: every operation handed to a FOSSIL
// driver that the BBS already loaded, through interrupt 14h with the function
// number in AH and the port number in DX. The FOSSIL owns the UART and its
// buffers, so the port record keeps no rings; the count questions are
// answered from the FOSSIL's information block (function 1Bh).
//
// UseFossilDriver fills driver slots 1..29 except KickTransmitter, which
// only ports with rings use. FOSSIL ports take port-table entries 9..36.
// Closing calls no FOSSIL function: the line stays up after the door ends.
#pragma once

#include <cstdint>

#include "comm/port.h"
#include "pc/hw/cpu.h"

namespace comm {

// The FOSSIL's answer to function 04h when it serves the port.
inline constexpr std::uint16_t FossilSignature = 0x1954;
// The information block is asked for with this many bytes.
inline constexpr std::uint16_t FossilInfoSize = 21;

// The module's state: the one register block all calls share, and the masks
// the reported status bytes are and-ed with before they are kept.
struct FossilDriverState {
    pc::Registers Regs;
    std::uint8_t LineStatusMask = 0xFF;   // AH -> LsrCopy
    std::uint8_t ModemStatusMask = 0xFF;  // AL -> MsrCopy
};
extern FossilDriverState Fossil;

// Fills driver slots 1..29 (not 11) with this driver's routines.
void UseFossilDriver();

// The routines, also reachable through PortDriver once selected.
void FossilOpenPort(PortRef& p, std::uint8_t comIndex, std::int32_t lineSpeed, std::uint8_t parity,
                    std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                    std::uint16_t options);
void FossilOpenPortAsIs(PortRef& p, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize);
void FossilClosePort(PortRef& p);
void FossilWriteByte(PortRef p, std::uint8_t ch);

// Start-up: the register block cleared, the masks at FFh, the driver
// selected and slot 30 set. Runs after the port layer's start-up and before
// the UART driver's, which then takes the table over.
void InitFossilDriver();

}  // namespace comm
