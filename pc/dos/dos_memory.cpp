/*
 * Keeps 640 KB of emulated conventional memory in one byte vector and hands it out in paragraphs
 * through a chain of headers stored in that same memory. There is no side table: each request
 * walks the headers afresh, so a program that writes over them changes what the next call finds.
 * Requests for room first join neighbouring free blocks, then pick a block from a copied list of
 * the chain, and finally cut it to size by rewriting headers. InitDosMemory must run first,
 * because until then the memory is all zeros and holds no valid header.
 */
#include "pc/dos/dos_memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "pc/dos/dos.h"
#include "pc/machine/machine.h"

namespace pc {

namespace {

// The list of lists sits in DOS's own data below the chain.
constexpr FarPtr ListOfLists{0x0026, 0x00C0};
// A000h paragraphs of 16 bytes, or 655360; the 32-bit type is needed because the product does not
// fit in 16 bits.
constexpr std::uint32_t MemoryBytes = std::uint32_t{MemoryTopSegment} * 16;

struct DosMemoryState {
    std::vector<std::uint8_t> Ram = std::vector<std::uint8_t>(MemoryBytes, 0);
    std::uint16_t Psp = 0;
    std::uint16_t Env = 0;
    std::uint16_t Current = 0;
    DosVersionNumber Version;
};

std::unique_ptr<DosMemoryState> state;

// Creates a zeroed state on first use, so early callers get a damaged chain or zero values instead
// of a null pointer. InitDosMemory replaces the whole object, so references into the old one must
// not be kept across it.
DosMemoryState& S() {
    if (!state) state = std::make_unique<DosMemoryState>();
    return *state;
}

// Gives null at A0000h and above. It goes through S() on each call, so it follows the state when
// InitDosMemory replaces it.
std::uint8_t* RamByte(std::uint32_t linear) { return linear < MemoryBytes ? &S().Ram[linear] : nullptr; }

// Little-endian, and without a range check: the caller must make sure that linear + 1 is still
// inside the memory.
std::uint16_t Word(std::uint32_t linear) {
    const auto& ram = S().Ram;
    return static_cast<std::uint16_t>(ram[linear] | ram[linear + 1] << 8);
}
void SetWord(std::uint32_t linear, std::uint16_t v) {
    auto& ram = S().Ram;
    ram[linear] = static_cast<std::uint8_t>(v);
    ram[linear + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Builds the header as kind at byte 0, owner at 1-2 and size at 3-4, clearing the other bytes.
// Header 0700h lies at linear 7000h. Neither mcb nor size is checked here, so callers must keep
// the chain consistent.
void WriteMcb(std::uint16_t mcb, char kind, std::uint16_t owner, std::uint16_t size) {
    const std::uint32_t at = std::uint32_t{mcb} * 16;
    auto& ram = S().Ram;
    std::fill(ram.begin() + at, ram.begin() + at + 16, 0);
    ram[at] = static_cast<std::uint8_t>(kind);
    SetWord(at + 1, owner);
    SetWord(at + 3, size);
}

// Joins each free block with the free blocks right after it, as DOS does
// before it looks for room.
bool Coalesce() {
    // ReadMcb accepts only blocks that end at or below A000h, so the next header's segment cannot
    // wrap, and each move goes at least one paragraph up. That is what ends this loop on any
    // contents.
    std::uint16_t mcb = FirstMcbSegment;
    for (;;) {
        MemoryBlock b;
        if (!ReadMcb(mcb, b)) return false;
        if (b.Owner == 0 && !b.Last()) {
            MemoryBlock next;
            const auto nextMcb = static_cast<std::uint16_t>(mcb + 1 + b.Size);
            if (!ReadMcb(nextMcb, next)) return false;
            if (next.Owner == 0) {
                // The second header's paragraph becomes usable room: free blocks of 10h and 20h
                // paragraphs join to 31h. Taking the second block's kind keeps the 'Z' at the end
                // of the chain when the last block is absorbed.
                WriteMcb(mcb, next.Kind, 0, static_cast<std::uint16_t>(b.Size + 1 + next.Size));
                continue;  // look again from the same block
            }
        }
        if (b.Last()) return true;
        mcb = static_cast<std::uint16_t>(mcb + 1 + b.Size);
    }
}

// Cuts block b to size paragraphs; the rest becomes a free block after it.
void Split(const MemoryBlock& b, std::uint16_t owner, std::uint16_t size) {
    // An exact fit needs no second header, and the block keeps its kind. Callers must ensure size
    // <= b.Size, or the subtraction below would wrap.
    if (size == b.Size) {
        WriteMcb(b.Mcb, b.Kind, owner, size);
        return;
    }
    WriteMcb(b.Mcb, 'M', owner, size);
    // One paragraph goes to the new header: cutting 100h to 40h leaves BFh free, with its header
    // at Mcb + 41h. The rest inherits the old kind, so a 'Z' moves on to it. Cutting off just one
    // paragraph leaves a free block of size 0, which is still a valid link.
    WriteMcb(static_cast<std::uint16_t>(b.Mcb + 1 + size), b.Kind, 0, static_cast<std::uint16_t>(b.Size - size - 1));
}

bool FindBlock(std::uint16_t segment, MemoryBlock& found) {
    for (const auto& b : MemoryChain())
        if (b.Segment() == segment) {
            found = b;
            return true;
        }
    return false;
}

DosVersionNumber ParseVersion(const std::string& text) {
    DosVersionNumber v;
    unsigned major = 0, minor = 0;
    char dot = 0;
    // The minor number is read as a plain integer, so "6.22" gives 22 and "5.0" gives 0. Empty,
    // malformed or out-of-range text leaves the default from DosVersionNumber.
    if (std::sscanf(text.c_str(), "%u%c%u", &major, &dot, &minor) == 3 && dot == '.' && major >= 2 && major < 100 &&
        minor < 100) {
        v.Major = static_cast<std::uint8_t>(major);
        v.Minor = static_cast<std::uint8_t>(minor);
    }
    return v;
}

}  // namespace

std::string DosPathOfHost(const std::string& hostPath) {
    if (hostPath.empty() || hostPath[0] != '/') return {};
    for (char d = 'C'; d <= 'Z'; ++d) {
        std::string folder = DriveFolder(d);
        if (folder.empty()) continue;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        std::string rest;
        // A drive at the root reaches every absolute path, and the path's own leading slash serves
        // as the separator.
        if (folder == "/") {
            // Nothing is cut off here, so /bin/sh becomes \bin\sh after the drive letter.
            rest = hostPath;
        } else if (hostPath.compare(0, folder.size() + 1, folder + "/") == 0) {
            // The match included the slash after the folder, so /dos does not claim /dosbox/x. The
            // slash stays in the rest: with C: at /dos, /dos/bin/x gives C:\bin\x.
            rest = hostPath.substr(folder.size());
        } else {
            continue;
        }
        for (char& c : rest)
            if (c == '/') c = '\\';
        return std::string(1, d) + ":" + rest;
    }
    return {};
}

std::string HostShellDosPath() {
    std::string shell = HasMachine() ? M().GetEnv("SHELL") : std::string();
    if (shell.empty() || shell[0] != '/') shell = "/bin/sh";
    return DosPathOfHost(shell);
}

// When the size check at the end fails, block has already been filled in, so callers must not use
// it after a false result.
bool ReadMcb(std::uint16_t mcb, MemoryBlock& block) {
    if (mcb < FirstMcbSegment || mcb >= MemoryTopSegment) return false;
    const std::uint32_t at = std::uint32_t{mcb} * 16;
    const char kind = static_cast<char>(S().Ram[at]);
    if (kind != 'M' && kind != 'Z') return false;
    block.Mcb = mcb;
    block.Kind = kind;
    block.Owner = Word(at + 1);
    block.Size = Word(at + 3);
    // A block that runs past the top of memory is a damaged header too.
    return std::uint32_t{mcb} + 1 + block.Size <= MemoryTopSegment;
}

std::vector<MemoryBlock> MemoryChain() {
    std::vector<MemoryBlock> chain;
    // The start comes from the word before the list of lists, in emulated memory, while Coalesce
    // starts at FirstMcbSegment.
    std::uint16_t mcb = Word(ListOfLists.Segment * 16u + ListOfLists.Offset - 2);
    for (;;) {
        MemoryBlock b;
        // One bad header discards the blocks already collected, so callers never work on part of a
        // chain. The result is a copy, which lets them rewrite headers while looping over it.
        if (!ReadMcb(mcb, b)) return {};
        chain.push_back(b);
        if (b.Last()) return chain;
        mcb = static_cast<std::uint16_t>(mcb + 1 + b.Size);
    }
}

FarPtr DosListOfLists() { return ListOfLists; }
DosVersionNumber DosVersion() { return S().Version; }
std::uint16_t ProgramSegment() { return S().Psp; }
std::uint16_t EnvironmentSegment() { return S().Env; }
std::uint16_t CurrentProcess() { return S().Current; }
// DosAllocate writes this value into headers as the owner. DosExec sets it to the child's segment
// and puts the parent's back before releasing the child's blocks.
void SetCurrentProcess(std::uint16_t psp) { S().Current = psp; }

// Gives 0 both for a damaged chain and for no free room. The joined blocks stay joined, so a
// DosAllocate of exactly this size right afterwards succeeds.
std::uint16_t DosLargestFree() {
    if (!Coalesce()) return 0;
    std::uint16_t largest = 0;
    for (const auto& b : MemoryChain())
        if (b.Owner == 0) largest = std::max(largest, b.Size);
    return largest;
}

std::uint16_t DosAllocate(std::uint16_t paragraphs, std::uint16_t& segment, std::uint16_t& largest) {
    segment = 0;
    largest = 0;
    if (!Coalesce()) return DosErrMcbDestroyed;
    for (const auto& b : MemoryChain()) {
        if (b.Owner != 0) continue;
        // On success the search stops at the first block that fits, so largest covers the whole
        // chain only when DosErrNoMemory is returned. A request for 0 paragraphs always ends that
        // way and so reports the biggest free block.
        largest = std::max(largest, b.Size);
        if (b.Size >= paragraphs && paragraphs > 0) {
            // The block belongs to the program that asked: the door, or the
            // child running while it is swapped out.
            Split(b, S().Current, paragraphs);
            segment = b.Segment();
            return 0;
        }
    }
    return DosErrNoMemory;
}

std::uint16_t DosFreeMemory(std::uint16_t segment) {
    MemoryBlock b;
    // Segment 0 wraps to header FFFFh, which ReadMcb rejects.
    if (!ReadMcb(static_cast<std::uint16_t>(segment - 1), b)) return DosErrBadBlock;
    // Only the header changes. Free neighbours are not joined until the next call that runs
    // Coalesce.
    WriteMcb(b.Mcb, b.Kind, 0, b.Size);
    return 0;
}

std::uint16_t DosResizeMemory(std::uint16_t segment, std::uint16_t paragraphs, std::uint16_t& largest) {
    largest = 0;
    if (!Coalesce()) return DosErrMcbDestroyed;
    MemoryBlock b;
    if (!FindBlock(segment, b)) return DosErrBadBlock;
    if (paragraphs <= b.Size) {
        Split(b, b.Owner, paragraphs);
        // The paragraphs cut off may now lie before another free block, so join them at once.
        Coalesce();
        return 0;
    }
    std::uint16_t room = b.Size;
    MemoryBlock next;
    if (!b.Last() && ReadMcb(static_cast<std::uint16_t>(b.Mcb + 1 + b.Size), next) && next.Owner == 0)
        room = static_cast<std::uint16_t>(b.Size + 1 + next.Size);
    if (room < paragraphs) {
        // Nothing has been written yet, so the block keeps its old size when the request fails.
        largest = room;
        return DosErrNoMemory;
    }
    const MemoryBlock joined{b.Mcb, room == b.Size ? b.Kind : next.Kind, b.Owner, room};
    // Growing 100h to 140h within a room of 181h leaves a free block of 40h. The block beyond it
    // is not free, so no further joining is needed.
    Split(joined, b.Owner, paragraphs);
    return 0;
}

std::uint16_t DosReclaimBlock(std::uint16_t mcb, std::uint16_t owner, std::uint16_t paragraphs) {
    if (!Coalesce()) return DosErrMcbDestroyed;
    for (const auto& b : MemoryChain()) {
        // The old header's place may be anywhere in a block, from its header to its last
        // paragraph, because freeing and joining may have swallowed it.
        if (mcb < b.Mcb || mcb > b.Mcb + b.Size) continue;
        // Computed in 32 bits so that a large size cannot wrap and seem to fit.
        const std::uint32_t end = std::uint32_t{mcb} + 1 + paragraphs;
        if (b.Owner != 0 || end > std::uint32_t{b.Mcb} + 1 + b.Size) return DosErrNoMemory;
        MemoryBlock rest = b;
        if (mcb > b.Mcb) {
            // The free space before the block stays a free block of its own.
            const auto before = static_cast<std::uint16_t>(mcb - b.Mcb - 1);
            WriteMcb(b.Mcb, 'M', 0, before);
            // With a free block at 2000h of size 1000h, taking back 200h at 2400h leaves 3FFh in
            // front and C00h from 2400h on; Split then frees the last 9FFh with a header at 2601h.
            rest = MemoryBlock{mcb, b.Kind, 0, static_cast<std::uint16_t>(b.Size - before - 1)};
        }
        Split(rest, owner, paragraphs);
        return 0;
    }
    return DosErrNoMemory;
}

bool ReadConventional(std::uint16_t segment, std::span<std::uint8_t> into) {
    const std::uint32_t at = std::uint32_t{segment} * 16;
    // The first test keeps MemoryBytes - at from wrapping for segments above A000h. On failure
    // nothing is copied.
    if (at > MemoryBytes || into.size() > MemoryBytes - at) return false;
    std::memcpy(into.data(), S().Ram.data() + at, into.size());
    return true;
}

bool WriteConventional(std::uint16_t segment, std::span<const std::uint8_t> bytes) {
    const std::uint32_t at = std::uint32_t{segment} * 16;
    if (at > MemoryBytes || bytes.size() > MemoryBytes - at) return false;
    std::memcpy(S().Ram.data() + at, bytes.data(), bytes.size());
    return true;
}

std::vector<std::string> EnvironmentStrings(std::uint16_t envSegment) {
    std::vector<std::string> strings;
    std::uint32_t at = std::uint32_t{envSegment} * 16;
    const auto& ram = S().Ram;
    // At most 32 KB, as DOS allows.
    const std::uint32_t end = std::min<std::uint32_t>(MemoryBytes, at + 0x8000);
    // An empty string ends the list. A start above the top of memory makes end smaller than at, so
    // the result is empty, and a string reaching the limit is returned cut there.
    while (at < end && ram[at] != 0) {
        std::string s;
        while (at < end && ram[at] != 0) s.push_back(static_cast<char>(ram[at++]));
        ++at;
        strings.push_back(std::move(s));
    }
    return strings;
}

std::vector<std::uint8_t> BuildEnvironmentBlock(const std::vector<std::string>& strings,
                                                const std::string& programPath) {
    std::vector<std::uint8_t> block;
    for (const auto& s : strings) {
        block.insert(block.end(), s.begin(), s.end());
        block.push_back(0);
    }
    if (strings.empty()) block.push_back(0);  // an empty environment still has its first zero
    block.push_back(0);
    block.push_back(1);
    block.push_back(0);
    block.insert(block.end(), programPath.begin(), programPath.end());
    block.push_back(0);
    return block;
}

void InitDosMemory() {
    // Must come first: the helpers below reach the memory through S() and have to find this same
    // object.
    state = std::make_unique<DosMemoryState>();
    DosMemoryState& s = *state;
    std::vector<std::string> env;
    if (HasMachine()) {
        s.Version = ParseVersion(M().GetEnv("ZORBEX_DOS_VERSION"));
        // A DOS environment always names its interpreter as a DOS path:
        // without one from the host, the host's shell; one in the host's
        // form (/bin/bash) is given its DOS form.
        std::string comspec = M().GetEnv("COMSPEC");
        if (comspec.empty()) {
            comspec = HostShellDosPath();
        } else if (comspec[0] == '/') {
            // Only the path before the first blank is translated; switches after it are put back
            // unchanged. If no drive reaches the path, COMSPEC keeps its host form.
            const auto cut = comspec.find_first_of(" \t");
            const std::string dos = DosPathOfHost(comspec.substr(0, cut));
            if (!dos.empty()) comspec = dos + (cut == std::string::npos ? std::string() : comspec.substr(cut));
        }
        for (const auto& [name, value] : M().Env)
            if (name != "COMSPEC") env.push_back(name + "=" + value);
        // Added once and last, so it gets room only after the other strings have taken theirs.
        if (!comspec.empty()) env.push_back("COMSPEC=" + comspec);
    }
    // DOS's limit is 32 KB: the strings that do not fit are left out whole.
    const std::string programPath = "C:\\KORVANEX.EXE";
    // The 5 covers the list's closing zero, the two-byte count, the path's zero and the extra zero
    // of an empty environment. With the 15-character path, 32748 bytes remain for strings.
    std::size_t room = 0x8000 - programPath.size() - 5;
    std::vector<std::string> fitting;
    for (auto& e : env) {
        // A string that is too long is skipped, but shorter ones after it may still fit.
        if (e.size() + 1 > room) continue;
        room -= e.size() + 1;
        fitting.push_back(std::move(e));
    }
    const auto envBytes = BuildEnvironmentBlock(fitting, programPath);
    // Rounded up to whole paragraphs: 33 bytes take 3.
    const auto envParas = static_cast<std::uint16_t>((envBytes.size() + 15) / 16);

    SetWord(ListOfLists.Segment * 16u + ListOfLists.Offset - 2, FirstMcbSegment);
    std::uint16_t mcb = FirstMcbSegment;
    s.Env = static_cast<std::uint16_t>(mcb + 1);
    // The extra paragraph is the program block's header. With an environment of 10h paragraphs,
    // Env is 0701h, Psp 0712h, the extra block's header 1F12h and the free block's header 2313h.
    s.Psp = static_cast<std::uint16_t>(s.Env + envParas + 1);
    s.Current = s.Psp;
    WriteMcb(mcb, 'M', s.Psp, envParas);
    WriteConventional(s.Env, envBytes);
    mcb = static_cast<std::uint16_t>(s.Psp - 1);
    WriteMcb(mcb, 'M', s.Psp, ProgramBlockParagraphs);
    mcb = static_cast<std::uint16_t>(mcb + 1 + ProgramBlockParagraphs);
    WriteMcb(mcb, 'M', s.Psp, ExtraBlockParagraphs);
    mcb = static_cast<std::uint16_t>(mcb + 1 + ExtraBlockParagraphs);
    // Sized to end exactly at A000h, the furthest ReadMcb accepts; in the same example that is
    // 7CECh paragraphs.
    WriteMcb(mcb, 'Z', 0, static_cast<std::uint16_t>(MemoryTopSegment - mcb - 1));

    // The program segment prefix: INT 20h, the top of memory, the handle
    // table (standard devices on 0-4) with its size and far address, the
    // environment's segment, an empty command tail.
    const std::uint32_t psp = std::uint32_t{s.Psp} * 16;
    s.Ram[psp] = 0xCD;
    s.Ram[psp + 1] = 0x20;
    SetWord(psp + 2, MemoryTopSegment);
    // Standard input, output and error on the console (device 1), the
    // auxiliary device 0, the printer 2; the other 15 entries free (FFh).
    const std::array<std::uint8_t, 5> standard{1, 1, 1, 0, 2};
    std::fill(s.Ram.begin() + psp + 0x18, s.Ram.begin() + psp + 0x18 + 20, 0xFF);
    std::copy(standard.begin(), standard.end(), s.Ram.begin() + psp + 0x18);
    SetWord(psp + 0x2C, s.Env);
    SetWord(psp + 0x32, 20);
    SetWord(psp + 0x34, 0x18);
    SetWord(psp + 0x36, s.Psp);
    // The tail's length byte at 80h is already 0 in the fresh memory, so only its closing carriage
    // return is written.
    s.Ram[psp + 0x81] = 0x0D;

    if (HasMachine()) MapMemory(0, MemoryBytes, RamByte);
}

}  // namespace pc
