/*
 * Provides expanded and extended memory to the emulated machine, with host vectors as the storage.
 * InitMemoryManagers reads the two configured sizes, then installs the service handlers and
 * interrupt vectors for the kinds that are enabled. Programs then call EmsService and XmsEntry
 * through registers, while accesses to the page frame are resolved byte by byte through FrameByte.
 * All of them share one state object, which each initialization replaces, dropping earlier handles
 * and their contents.
 */
#include "pc/dos/memory_managers.h"

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine/machine.h"

namespace pc {

namespace {

constexpr std::uint32_t EmsPageBytes = 16384;
// Shares its segment with the driver name written during initialization, which lies at a lower
// offset.
constexpr FarPtr EmsHandler{0x0040, EmsDriverSegment};
constexpr FarPtr XmsHook{0x0000, 0xC500};  // the driver's interrupt 2Fh hook

// Holds numbers, not a pointer, so each access looks the page up again and a released handle
// leaves nothing dangling.
struct Mapping {
    std::uint16_t Handle = 0;
    std::uint16_t Page = 0;
};

struct ManagersState {
    bool Ems = false;
    std::uint8_t EmsVersionBcd = 0x40;
    std::uint32_t EmsTotalPages = 0;
    std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> EmsHandles;
    std::array<std::optional<Mapping>, 4> Frame{};
    // Where the search for an unused number begins. It moves on after each allocation, so a
    // released number is not handed out again at once.
    std::uint16_t NextEmsHandle = 1;

    bool Xms = false;
    std::uint32_t XmsTotalKb = 0;
    std::map<std::uint16_t, std::vector<std::uint8_t>> XmsBlocks;
    std::uint16_t NextXmsHandle = 1;
    FarPtr Previous2F;
};

std::unique_ptr<ManagersState> state;

// Creates an empty state on first use, so the usage counters can be asked before initialization
// and give 0.
ManagersState& S() {
    if (!state) state = std::make_unique<ManagersState>();
    return *state;
}

// Counted from the live handles each time, so there is no separate total to keep in step.
// Allocation refuses more than this, which keeps the subtraction from going below zero.
std::uint32_t EmsFreePages() {
    std::uint32_t used = 0;
    for (const auto& [h, pages] : S().EmsHandles) used += static_cast<std::uint32_t>(pages.size());
    return S().EmsTotalPages - used;
}

std::uint32_t XmsFreeKb() { return S().XmsTotalKb - XmsKilobytesInUse(); }

// Turns an address inside the page frame into the host byte behind it. Offset 0x4005 is slot 1,
// byte 5 of whichever page is mapped there. Null means that nothing is mapped. The address must
// lie in the 64 KB frame, since the slot index is not checked.
std::uint8_t* FrameByte(std::uint32_t linear) {
    const std::uint32_t offset = linear - std::uint32_t{EmsPageFrameSegment} * 16;
    const auto& m = S().Frame[offset / EmsPageBytes];
    if (!m) return nullptr;
    auto it = S().EmsHandles.find(m->Handle);
    if (it == S().EmsHandles.end() || m->Page >= it->second.size()) return nullptr;
    return &it->second[m->Page][offset % EmsPageBytes];
}

// The function number arrives in AH, and the status goes back in the same register, with 0 for
// success.
void EmsService(Registers& r) {
    ManagersState& s = S();
    switch (r.AH()) {
        case 0x40: r.SetAH(0); return;
        case 0x41:
            r.BX = EmsPageFrameSegment;
            r.SetAH(0);
            return;
        case 0x42:
            r.BX = static_cast<std::uint16_t>(EmsFreePages());
            r.DX = static_cast<std::uint16_t>(s.EmsTotalPages);
            r.SetAH(0);
            return;
        case 0x43: {
            // Tested before the free count, so a request that could never be met gets a different
            // code from one that fails only because pages are in use.
            if (r.BX > s.EmsTotalPages) return r.SetAH(0x87);
            if (r.BX > EmsFreePages()) return r.SetAH(0x88);
            if (r.BX == 0) return r.SetAH(0x89);
            if (s.EmsHandles.size() >= 254) return r.SetAH(0x85);
            while (s.EmsHandles.count(s.NextEmsHandle) || s.NextEmsHandle == 0) ++s.NextEmsHandle;
            s.EmsHandles[s.NextEmsHandle].assign(r.BX, std::vector<std::uint8_t>(EmsPageBytes, 0));
            r.DX = s.NextEmsHandle++;
            r.SetAH(0);
            return;
        }
        case 0x44: {
            auto it = s.EmsHandles.find(r.DX);
            if (it == s.EmsHandles.end()) return r.SetAH(0x83);
            if (r.AL() > 3) return r.SetAH(0x8B);
            // Page 0xFFFF empties the slot. The handle and slot number have already been checked,
            // so they must be valid for this as well.
            if (r.BX == 0xFFFF) {
                s.Frame[r.AL()].reset();
            } else {
                if (r.BX >= it->second.size()) return r.SetAH(0x8A);
                // Replaces whatever the slot showed. The page itself is not copied, so two slots
                // mapped to one page show the same bytes.
                s.Frame[r.AL()] = Mapping{r.DX, r.BX};
            }
            r.SetAH(0);
            return;
        }
        case 0x45: {
            auto it = s.EmsHandles.find(r.DX);
            if (it == s.EmsHandles.end()) return r.SetAH(0x83);
            // Slots are cleared before the handle goes; otherwise a later allocation that received
            // the same number would appear in the frame without being mapped.
            for (auto& m : s.Frame)
                if (m && m->Handle == r.DX) m.reset();
            s.EmsHandles.erase(it);
            r.SetAH(0);
            return;
        }
        case 0x46:
            r.SetAL(s.EmsVersionBcd);
            r.SetAH(0);
            return;
        default: r.SetAH(0x84); return;
    }
}

// Builds a little-endian value starting from the highest byte: 00 02 00 00 in memory gives 0x200.
// The offset wraps within the segment.
std::uint32_t ReadDword(FarPtr at, std::uint16_t offset) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | ReadMemory({static_cast<std::uint16_t>(at.Offset + offset + i), at.Segment});
    return v;
}

std::uint16_t ReadWord(FarPtr at, std::uint16_t offset) { return static_cast<std::uint16_t>(ReadDword(at, offset)); }

// Failure is AX = 0 with the code in BL; BH is left as the caller had it.
void XmsFail(Registers& r, std::uint8_t code) {
    r.AX = 0;
    r.BX = static_cast<std::uint16_t>((r.BX & 0xFF00) | code);
}

// One side of a move: an extended-memory block, or conventional memory.
struct MoveSide {
    // Null selects conventional memory, and then Real is used instead of Offset.
    std::vector<std::uint8_t>* Block = nullptr;
    std::uint32_t Offset = 0;
    FarPtr Real;
};

// The request record at DS:SI has the length at 0, the source handle and offset at 4 and 6, and
// the destination's at 10 and 12. Both sides are checked before the first byte is copied, so a
// refused move changes no memory.
void XmsMove(Registers& r) {
    ManagersState& s = S();
    const FarPtr record{r.SI, r.DS};
    const std::uint32_t length = ReadDword(record, 0);
    if (length % 2 != 0) return XmsFail(r, 0xA7);
    MoveSide sides[2];
    for (int i = 0; i < 2; ++i) {
        const std::uint16_t handle = ReadWord(record, static_cast<std::uint16_t>(4 + i * 6));
        const std::uint32_t offset = ReadDword(record, static_cast<std::uint16_t>(6 + i * 6));
        if (handle == 0) {
            // With handle 0 the offset field is a packed far pointer: 0x12340010 means 1234:0010.
            sides[i].Real = FarPtr{static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(offset >> 16)};
            continue;
        }
        auto it = s.XmsBlocks.find(handle);
        if (it == s.XmsBlocks.end()) return XmsFail(r, i == 0 ? 0xA3 : 0xA5);
        // Compares with the room left instead of adding, because offset plus length could wrap in
        // 32 bits. In a block of 65536 bytes, offset 65000 leaves 536, so a length of 1000 is
        // refused.
        if (offset > it->second.size() || length > it->second.size() - offset) return XmsFail(r, i == 0 ? 0xA4 : 0xA6);
        sides[i].Block = &it->second;
        sides[i].Offset = offset;
    }
    // Rebuilds the far pointer for each byte so a copy can cross a 64 KB segment limit: 1234:FFFF
    // plus 1 becomes 2234:0000, where adding to the offset alone would wrap back to 1234:0000.
    const auto linear = [](FarPtr p, std::uint32_t i) {
        const std::uint32_t l = std::uint32_t{p.Segment} * 16 + p.Offset + i;
        return FarPtr{static_cast<std::uint16_t>(l & 0xF), static_cast<std::uint16_t>(l >> 4)};
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b =
            sides[0].Block ? (*sides[0].Block)[sides[0].Offset + i] : ReadMemory(linear(sides[0].Real, i));
        if (sides[1].Block) {
            (*sides[1].Block)[sides[1].Offset + i] = b;
        } else {
            WriteMemory(linear(sides[1].Real, i), b);
        }
    }
    r.AX = 1;
    r.BX &= 0xFF00;
}

void XmsEntry(Registers& r) {
    ManagersState& s = S();
    switch (r.AH()) {
        case 0x00:
            r.AX = 0x0300;
            r.BX = 0x0001;
            r.DX = 0;  // no high memory area
            return;
        case 0x08: {
            // The amount is capped to fit 16 bits. Largest block and total are the same number,
            // since blocks are separate host vectors and free space cannot fragment.
            const auto free = static_cast<std::uint16_t>(std::min<std::uint32_t>(XmsFreeKb(), 0xFFFF));
            r.AX = free;
            r.DX = free;
            r.BX &= 0xFF00;
            return;
        }
        case 0x09: {
            // DX is in kilobytes. A request for 0 is accepted and uses up a handle, though it
            // takes no memory.
            if (r.DX > XmsFreeKb()) return XmsFail(r, 0xA0);
            if (s.XmsBlocks.size() >= 32) return XmsFail(r, 0xA1);
            while (s.XmsBlocks.count(s.NextXmsHandle) || s.NextXmsHandle == 0) ++s.NextXmsHandle;
            s.XmsBlocks[s.NextXmsHandle].assign(std::size_t{r.DX} * 1024, 0);
            r.DX = s.NextXmsHandle++;
            r.AX = 1;
            return;
        }
        case 0x0A:
            if (s.XmsBlocks.erase(r.DX) == 0) return XmsFail(r, 0xA2);
            r.AX = 1;
            return;
        case 0x0B: XmsMove(r); return;
        default: XmsFail(r, 0x80); return;
    }
}

// Answers the presence check and the request for the entry point, and forwards other calls. The
// comparison with its own address prevents endless recursion if the hook was already installed
// when the previous vector was saved.
void XmsMultiplex(Registers& r) {
    if (r.AX == 0x4300) {
        r.SetAL(0x80);
        return;
    }
    if (r.AX == 0x4310) {
        r.ES = XmsEntryPoint.Segment;
        r.BX = XmsEntryPoint.Offset;
        return;
    }
    // Everything else goes on down the chain.
    if (!(S().Previous2F == XmsHook)) FarCall(S().Previous2F, r);
}

// "<KB>[,version=X.Y]"; false when it is not a size.
bool ParseSize(const std::string& text, std::uint32_t& kb, std::string& rest) {
    // "8192,version=3.2" gives 8192 and leaves ",version=3.2" for the caller. Empty text, zero or
    // a size above the limit returns false with both outputs untouched.
    unsigned long v = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%lu%n", &v, &used) != 1 || v == 0 || v > 32 * 1024 * 1024) return false;
    kb = static_cast<std::uint32_t>(v);
    rest = text.substr(static_cast<std::size_t>(used));
    return true;
}

}  // namespace

std::uint32_t EmsPagesInUse() { return S().EmsTotalPages - EmsFreePages(); }

std::uint32_t XmsKilobytesInUse() {
    std::uint32_t kb = 0;
    // Blocks are allocated in whole kilobytes, so the division loses nothing.
    for (const auto& [h, block] : S().XmsBlocks) kb += static_cast<std::uint32_t>(block.size() / 1024);
    return kb;
}

void InitMemoryManagers() {
    state = std::make_unique<ManagersState>();
    // Without a machine there is no environment or memory to set up, and the fresh state reports
    // no memory of either kind.
    if (!HasMachine()) return;
    ManagersState& s = *state;
    std::uint32_t kb = 0;
    std::string rest;
    if (ParseSize(M().GetEnv("ZORBEX_EMS"), kb, rest)) {
        unsigned major = 4, minor = 0;
        // A suffix that does not parse in full falls back to 4.0. Both numbers are reset because
        // the scan may already have stored the major one.
        if (!rest.empty() && std::sscanf(rest.c_str(), ",version=%u.%u", &major, &minor) != 2) major = 4, minor = 0;
        s.Ems = true;
        // One decimal digit per half byte, so 3.2 becomes 0x32.
        s.EmsVersionBcd = static_cast<std::uint8_t>((major % 10) << 4 | (minor % 10));
        // Pages are 16 KB, so 8192 KB gives 512; a remainder smaller than a page is dropped.
        s.EmsTotalPages = kb / 16;
        const char name[] = "EMMXXXX0";
        // DOS programs detect the driver by comparing these eight bytes at offset 10 of the
        // segment in vector 67h, so the name and the handler must share that segment. The
        // terminating zero is not written.
        for (std::uint16_t i = 0; i < 8; ++i)
            WriteMemory({static_cast<std::uint16_t>(10 + i), EmsDriverSegment}, static_cast<std::uint8_t>(name[i]));
        InstallService(EmsHandler, EmsService);
        SetVector(0x67, EmsHandler);
        MapMemory(std::uint32_t{EmsPageFrameSegment} * 16, 4 * EmsPageBytes, FrameByte);
    }
    if (ParseSize(M().GetEnv("ZORBEX_XMS"), kb, rest)) {
        s.Xms = true;
        s.XmsTotalKb = kb;
        // Saved before the vector is replaced, so that calls meant for others can still be passed
        // on.
        s.Previous2F = GetVector(0x2F);
        InstallService(XmsHook, XmsMultiplex);
        InstallService(XmsEntryPoint, XmsEntry);
        SetVector(0x2F, XmsHook);
    }
}

}  // namespace pc
