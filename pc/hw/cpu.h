// The PC's processor as the drivers see it: the interrupt flag, the
// interrupt vector table, the program's own interrupt handlers, software
// interrupts with their register block, and the firmware's memory.
//
// Everything here acts on the installed machine (pc::M()). A hardware
// interrupt is delivered only at the machine's moments (an I/O-port access,
// a tick read, the time-slice release, and the flag being set again, as
// after STI) while the flag is set, and its handler runs to its end there
// with the flag clear, so a disable/enable section really holds the handler
// off. The model is in pc/hw/hardware.h.
#pragma once

#include <cstdint>

namespace pc {

// A 32-bit far address, as the vector table holds it.
struct FarPtr {
    std::uint16_t Offset = 0;
    std::uint16_t Segment = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
    std::uint32_t Packed() const { return static_cast<std::uint32_t>(Segment) << 16 | Offset; }
};

namespace detail {
// The installed machine's interrupt flag: the drivers save and restore it
// around every ring operation, so these are inline.
inline bool* interruptFlag = nullptr;
}  // namespace detail

// The interrupt flag (CLI/STI). Setting it delivers what waited for it.
inline void DisableInterrupts() { *detail::interruptFlag = false; }
void EnableInterrupts();
inline bool InterruptsEnabled() { return *detail::interruptFlag; }
// PUSHF + CLI, and POPF: nestable saves of the flag.
inline bool SaveFlagsDisable() {
    const bool was = *detail::interruptFlag;
    *detail::interruptFlag = false;
    return was;
}
inline void RestoreFlags(bool wasEnabled) {
    if (wasEnabled) {
        EnableInterrupts();
    } else {
        *detail::interruptFlag = false;
    }
}

// Disables interrupts for its lifetime, putting the flag back as it was.
class InterruptsOff {
public:
    InterruptsOff() : was_(SaveFlagsDisable()) {}
    ~InterruptsOff() { RestoreFlags(was_); }
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool was_;
};

// The vector table: 256 far addresses; the initial entries point at the
// firmware's defaults (a hardware interrupt reaching one is acknowledged at
// the controller and returns).
FarPtr GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, FarPtr address);

// One of the program's hardware interrupt handlers. It ends with its own
// end-of-interrupt to the controllers, as on the PC.
using InterruptHandler = void (*)();
// Gives a handler a far address of its own (the same address for the same
// handler every time), to be put into the vector table.
FarPtr RegisterHandler(InterruptHandler handler);

// The register block of a software interrupt (INT n).
struct Registers {
    std::uint16_t AX = 0, BX = 0, CX = 0, DX = 0, SI = 0, DI = 0, DS = 0, ES = 0;
    bool Carry = false;
    std::uint8_t AH() const { return static_cast<std::uint8_t>(AX >> 8); }
    std::uint8_t AL() const { return static_cast<std::uint8_t>(AX); }
    void SetAH(std::uint8_t v) { AX = static_cast<std::uint16_t>(v << 8 | (AX & 0xFF)); }
    void SetAL(std::uint8_t v) { AX = static_cast<std::uint16_t>((AX & 0xFF00) | v); }
    std::uint8_t BH() const { return static_cast<std::uint8_t>(BX >> 8); }
    std::uint8_t BL() const { return static_cast<std::uint8_t>(BX); }
    std::uint8_t CH() const { return static_cast<std::uint8_t>(CX >> 8); }
    std::uint8_t CL() const { return static_cast<std::uint8_t>(CX); }
    std::uint8_t DH() const { return static_cast<std::uint8_t>(DX >> 8); }
    std::uint8_t DL() const { return static_cast<std::uint8_t>(DX); }
};

// INT n: the firmware's or a resident driver's service (14h FOSSIL, 15h the
// system configuration call, ...). A vector nobody serves leaves the
// registers as they were.
void Intr(std::uint8_t vector, Registers& regs);

// Resident drivers of other stand-ins (the memory managers): a routine at a
// far address the driver chooses. An INT whose vector holds that address,
// or a far call to it, runs the routine. A later install at the same address
// replaces it; nullptr removes it.
using ServiceRoutine = void (*)(Registers& regs);
void InstallService(FarPtr at, ServiceRoutine routine);
// CALL FAR to a driver's entry point (what the XMS entry point is); an
// address nobody serves leaves the registers as they were.
void FarCall(FarPtr at, Registers& regs);

// Memory a stand-in keeps itself (conventional memory, a page frame): the
// accessor gives the byte behind a linear address of its range, or nullptr
// where nothing is behind it (reads 0, writes are lost). A later map of the
// same base replaces it; nullptr removes it.
using MemoryAccessor = std::uint8_t* (*)(std::uint32_t linear);
void MapMemory(std::uint32_t linearBase, std::uint32_t size, MemoryAccessor accessor);

// Bytes of the machine's memory that the drivers read: the BIOS model byte
// at F000:FFFE and the system configuration table that INT 15h C0h points at.
// Other addresses read 0; a program write to memory goes through WriteMemory
// (far buffers handed to FOSSIL calls live there).
std::uint8_t ReadMemory(FarPtr at);
void WriteMemory(FarPtr at, std::uint8_t value);

}  // namespace pc
