// Expanded and extended memory managers, as resident drivers answer them.
//
// EMS (ZORBEX_EMS=<KB>[,version=X.Y], version 4.0 by default): the driver's
// interrupt 67h handler lives in a segment whose offset 10 holds the device
// name "EMMXXXX0"; it answers status (40h), the page frame (41h, four 16 KB
// pages at E000h), the page counts (42h), allocate (43h), map (44h), release
// (45h) and the version (46h) with the usual status codes in AH.
//
// XMS (ZORBEX_XMS=<KB>): interrupt 2Fh 4300h answers 80h in AL, 4310h gives
// the driver's entry point in ES:BX; a far call there answers the version
// (00h), free memory (08h), allocate (09h), release (0Ah) and moves (0Bh,
// the move record at DS:SI; handle 0 means a real-mode seg:off address).
//
// Without its variable a manager is absent: vector 67h points at the
// firmware and interrupt 2Fh 4300h leaves AL as it was.
#pragma once

#include <cstdint>

#include "pc/hw/cpu.h"

namespace pc {

inline constexpr std::uint16_t EmsPageFrameSegment = 0xE000;
inline constexpr std::uint16_t EmsDriverSegment = 0xC400;
inline constexpr FarPtr XmsEntryPoint{0x0010, 0xC500};

// Pages and kilobytes still held by the program (tests check the swap gives
// back what it took).
std::uint32_t EmsPagesInUse();
std::uint32_t XmsKilobytesInUse();

// Reads ZORBEX_EMS and ZORBEX_XMS from the machine's environment and
// installs the drivers it names (after InitDosMemory).
void InitMemoryManagers();

}  // namespace pc
