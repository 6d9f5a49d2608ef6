// DOS's conventional memory: 640 KB of bytes, managed as a chain of memory
// control blocks (a 16-byte header: 'M', or 'Z' for the last, the owner's
// program segment, the size in paragraphs) from segment 0700h to A000h.
//
// At start-up the chain holds what DOS gives the door: its environment block,
// its own block (the program segment prefix first, its data and heap after),
// one further block it owns (the run-time library's heap extension) and the
// free rest. DOS's list of lists tells where the chain begins. The memory is
// reachable through pc::ReadMemory/WriteMemory like every other address.
//
// The DOS version the machine reports comes from ZORBEX_DOS_VERSION=X.Y
// (default 6.22).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc/hw/cpu.h"

namespace pc {

inline constexpr std::uint16_t DosErrMcbDestroyed = 7;
inline constexpr std::uint16_t DosErrNoMemory = 8;
inline constexpr std::uint16_t DosErrBadBlock = 9;

inline constexpr std::uint16_t FirstMcbSegment = 0x0700;
inline constexpr std::uint16_t MemoryTopSegment = 0xA000;
// The sizes DOS gives the door at start-up, in paragraphs.
inline constexpr std::uint16_t ProgramBlockParagraphs = 0x1800;  // 96 KB
inline constexpr std::uint16_t ExtraBlockParagraphs = 0x0400;    // 16 KB

struct MemoryBlock {
    std::uint16_t Mcb = 0;  // the header's segment; the block starts one paragraph later
    char Kind = 'Z';
    std::uint16_t Owner = 0;  // 0: free
    std::uint16_t Size = 0;   // paragraphs
    std::uint16_t Segment() const { return static_cast<std::uint16_t>(Mcb + 1); }
    bool Last() const { return Kind == 'Z'; }
};

// Reads the header at mcb; false when it is not a memory control block.
bool ReadMcb(std::uint16_t mcb, MemoryBlock& block);
// The whole chain from its first block; empty when it is damaged.
std::vector<MemoryBlock> MemoryChain();

// INT 21h 52h: the list of lists; the word just before it (at offset -2)
// holds the first block's segment.
FarPtr DosListOfLists();
// INT 21h 30h.
struct DosVersionNumber {
    std::uint8_t Major = 6, Minor = 22;
};
DosVersionNumber DosVersion();

// The door's program segment prefix and its environment block.
std::uint16_t ProgramSegment();
std::uint16_t EnvironmentSegment();
// The running program, who owns what DosAllocate gives (DOS exec switches it
// to the child and back).
std::uint16_t CurrentProcess();
void SetCurrentProcess(std::uint16_t psp);

// INT 21h 48h, 49h, 4Ah. largest: the biggest block that could be had.
std::uint16_t DosAllocate(std::uint16_t paragraphs, std::uint16_t& segment, std::uint16_t& largest);
std::uint16_t DosFreeMemory(std::uint16_t segment);
std::uint16_t DosResizeMemory(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest);
std::uint16_t DosLargestFree();
// Takes a block back at its old place (the swap-back routine rebuilding the
// chain): the paragraphs from mcb on must be free.
std::uint16_t DosReclaimBlock(std::uint16_t mcb, std::uint16_t owner, std::uint16_t paragraphs);

// Bytes at segment:0 on, for block copies (both stay inside conventional
// memory or fail with false).
bool ReadConventional(std::uint16_t segment, std::span<std::uint8_t> into);
bool WriteConventional(std::uint16_t segment, std::span<const std::uint8_t> bytes);

// The environment strings of a block (NAME=value each), as DOS keeps them.
std::vector<std::string> EnvironmentStrings(std::uint16_t envSegment);
// Writes a fresh environment block's bytes: the strings, each ended by a
// zero byte, one more zero, then the count word 1 and the program's path.
std::vector<std::uint8_t> BuildEnvironmentBlock(const std::vector<std::string>& strings,
                                                const std::string& programPath);

// A host path as a DOS path on the first drive that reaches it ("" when none
// does), and the host's shell (SHELL, else /bin/sh) that way. The door's
// environment gets the shell as COMSPEC when the host gives none, and a
// host-form COMSPEC in its DOS form.
std::string DosPathOfHost(const std::string& hostPath);
std::string HostShellDosPath();

// Lays out the memory as DOS gives it to a starting program, with the
// environment from the machine's; reads ZORBEX_DOS_VERSION.
void InitDosMemory();

}  // namespace pc
