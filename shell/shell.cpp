#include "shell/shell.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "door/input/hotkeys.h"
#include "door/run/door_port.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_memory.h"
#include "pc/dos/exec.h"
#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/pstring.h"

namespace shell {

namespace {

// Characters that end the program name in COMSPEC and a file name in a redirection. The slash is
// among them, so COMMAND.COM/P splits into the program and the argument /P without a space
// between.
constexpr std::string_view Delimiters = ";,=+/\"[]|<> \t";
constexpr std::size_t MaxShellArgs = 128;
constexpr std::size_t MaxDirectory = 66;
constexpr std::size_t ResidentSaveOffset = 0x5C;
// The saved range runs from 5Ch to 57Fh (92 + 1316 = 1408 = 580h). It covers what SwapAndRun
// overwrites in the program segment: both file control blocks, the command tail at 80h, the XMS
// record at 200h and the IRET at 300h. A new scratch area has to stay inside it or it will not be
// restored.
constexpr std::size_t ResidentSaveBytes = 1316;
constexpr std::uint16_t FilePiece = 2048;        // paragraphs per write
constexpr std::uint16_t FileLastPiece = 2304;    // a rest below this goes in one piece
constexpr std::uint16_t XmsMoveRecord = 0x0200;  // inside the resident area
constexpr std::uint16_t BareReturn = 0x0300;     // the divide-error stand-in, also there

struct ShellState {
    // No value means that nothing has been set yet, and lookups then read the door's DOS
    // environment. That differs from an empty list, which would give the child an environment
    // without variables.
    std::optional<std::vector<std::string>> ChildEnvironment;
    std::string ShellPath, ShellArgs;
    std::uint8_t SwapMedium = MediumNone;
    // Holds only the directory while DOS is still to make up a name; PlanSwap then replaces it
    // with the full path, which ReleaseSwap needs for the delete.
    std::string SwapFilePath;
    // The plan.
    std::uint16_t OwnParagraphs = 0;  // the door's block as it was
    // The door's other DOS blocks that leave memory with it, in chain order. Copying out and
    // copying back both walk this list and compute the same offsets from it, so it must not change
    // between the two.
    std::vector<pc::MemoryBlock> Further;
    std::uint16_t EmsHandle = 0, PageFrame = 0;
    std::uint16_t XmsHandle = 0;
    pc::FarPtr XmsEntry;
    std::uint16_t FileHandle = 0;
};

std::unique_ptr<ShellState> state;

// Creates the state on first use, so the functions here also work before InitShell has run.
ShellState& S() {
    if (!state) state = std::make_unique<ShellState>();
    return *state;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Works on a copy and leaves the argument as it was.
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = pc::AsciiUpCase(c);
    return u;
}

std::vector<std::string> DosEnvironment() { return pc::EnvironmentStrings(pc::EnvironmentSegment()); }

// The text after NAME= in the entry, when the entry is that variable's.
bool Matches(const std::string& entry, std::string_view upperName) {
    // The length and the equals sign are tested before the text, so PATH does not match PATHEXT=X:
    // the character at index 4 is E, not an equals sign. The entry is raised to upper case here,
    // but the name must already be.
    return entry.size() > upperName.size() && entry[upperName.size()] == '=' &&
           Upper(std::string_view(entry).substr(0, upperName.size())) == upperName;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Rounds up to whole 16-byte paragraphs: 17 bytes give (17 + 15) / 16 = 2. The largest environment
// let through, 8000h bytes, gives 2048, well inside 16 bits.
std::uint16_t Paragraphs(std::size_t bytes) { return static_cast<std::uint16_t>((bytes + 15) / 16); }

// The interpreter, looked for while none is known.
void FindInterpreter() {
    // A path once found is kept, so later changes to COMSPEC have no effect until InitShell makes
    // a new state. For C:\COMMAND.COM /P the text is cut at the blank: the first part becomes the
    // program and "/P " the standing arguments, with a blank added so that further arguments can
    // follow directly.
    ShellState& s = S();
    if (!s.ShellPath.empty()) return;
    std::string text = GetChildEnv("COMSPEC");
    text.erase(0, std::min(text.find_first_not_of(" \t"), text.size()));
    s.ShellArgs.clear();
    const std::size_t cut = text.find_first_of(Delimiters);
    std::string program = text.substr(0, cut);
    if (cut != std::string::npos) {
        std::string args = text.substr(cut, MaxShellArgs);
        args.erase(0, std::min(args.find_first_not_of(" \t"), args.size()));
        if (!args.empty()) args += ' ';
        s.ShellArgs = args;
    }
    // LocateProgram reads an empty name as "the interpreter": none yet.
    if (!program.empty() && LocateProgram(program) > 0) {
        s.ShellPath = program;
        return;
    }
    // The arguments came with the COMSPEC program that was not found, so they are dropped before
    // COMMAND.COM is tried in its place.
    s.ShellArgs.clear();
    program = "COMMAND.COM";
    s.ShellPath = LocateProgram(program) > 0 ? program : std::string();
}

bool FileExists(const std::string& path, int& result) {
    // CheckPath rewrites its argument to the full path, so it gets a copy and the caller's name
    // stays as it was. Negative results are ruled out before the flag tests, since a negative
    // number has high bits set that would look like flags.
    std::string p = path;
    result = CheckPath(p);
    return result >= 0 && (result & PathExists) && !(result & PathIsDirectory);
}

// The .COM/.EXE/.BAT tries on a name without extension, then the host's
// own executable without one; kind 0 when none exists.
int TryExtensions(std::string& name, int checked) {
    // A name with an extension is tried only as it stands. Only .BAT makes it a batch file; any
    // other extension counts as a program.
    if (checked & PathExtension) {
        int r = 0;
        if (!FileExists(name, r)) return 0;
        const auto dot = name.find_last_of('.');
        return Upper(name.substr(dot)) == ".BAT" ? KindBatch : KindProgram;
    }
    // The order decides between files of the same name: with X.COM and X.BAT in one folder, X runs
    // X.COM.
    for (const char* ext : {".COM", ".EXE", ".BAT"}) {
        std::string candidate = name + ext;
        int r = 0;
        if (FileExists(candidate, r)) {
            // FileExists worked on a copy, so this second call is what turns the candidate into a
            // full path before it is handed back.
            CheckPath(candidate);
            name = candidate;
            return std::strcmp(ext, ".BAT") == 0 ? KindBatch : KindProgram;
        }
    }
    int r = 0;
    if (FileExists(name, r)) return KindProgram;
    return 0;
}

std::vector<std::string> PathEntries() {
    std::vector<std::string> entries;
    const std::string path = GetChildEnv("PATH");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find(';', i);
        if (j == std::string::npos) j = path.size();
        std::string e = path.substr(i, j - i);
        // DOS entries are split at semicolons first. A piece such as /usr/bin:/bin starts with a
        // slash and holds a colon, so it is split again into two entries, while C:\DOS;D:\BIN
        // never gets here. Empty pieces are left out, which lets LocateProgram look at an entry's
        // last character without a test.
        if (!e.empty() && e[0] == '/' && e.find(':') != std::string::npos) {
            // A host-form PATH: its entries are separated by colons.
            std::size_t a = 0;
            while (a <= e.size()) {
                std::size_t b = e.find(':', a);
                if (b == std::string::npos) b = e.size();
                if (b > a) entries.push_back(e.substr(a, b - a));
                a = b + 1;
            }
        } else if (!e.empty()) {
            entries.push_back(e);
        }
        i = j + 1;
    }
    return entries;
}

// ---- the swap ----

void ReleaseSwap() {
    // Gives back what PlanSwap reserved. Once SwapAndRun has accepted the medium, each of its
    // returns goes through here exactly once; the medium itself stays recorded, so a second call
    // would free the same handle again.
    ShellState& s = S();
    pc::Registers r;
    switch (s.SwapMedium) {
        case MediumEms:
            r.AX = 0x4500;
            r.DX = s.EmsHandle;
            pc::Intr(0x67, r);
            break;
        case MediumXms:
            r.AX = 0x0A00;
            r.DX = s.XmsHandle;
            pc::FarCall(s.XmsEntry, r);
            break;
        case MediumFile:
            pc::DosClose(s.FileHandle);
            pc::DosDelete(s.SwapFilePath);
            break;
        default: break;
    }
}

// Moves count bytes between conventional memory at segment and the swap
// space at byte offset at; false on a failure.
bool MoveImage(bool out, std::uint16_t segment, std::uint32_t at, std::uint32_t count) {
    ShellState& s = S();
    std::vector<std::uint8_t> bytes(count);
    // Going out, the buffer is filled from memory before the medium is chosen; coming in, it
    // starts as zeros, the medium fills it and the last line of the function writes it to memory.
    if (out && !pc::ReadConventional(segment, bytes)) return false;
    switch (s.SwapMedium) {
        case MediumEms: {
            // Page after page through the first page of the frame.
            std::uint32_t done = 0;
            while (done < count) {
                const std::uint32_t pos = at + done;
                pc::Registers r;
                r.AX = 0x4400;
                r.BX = static_cast<std::uint16_t>(pos / 16384);
                r.DX = s.EmsHandle;
                pc::Intr(0x67, r);
                if (r.AH() != 0) return false;
                // A run may start inside a page. With at = 20000 the logical page is 1 and the
                // offset 3616, so the first round moves at most 12768 bytes, and the next starts
                // at offset 0 of page 2. Each round maps its page anew before touching the frame.
                const std::uint32_t in = pos % 16384;
                const std::uint32_t n = std::min(count - done, 16384 - in);
                for (std::uint32_t i = 0; i < n; ++i) {
                    const pc::FarPtr p{static_cast<std::uint16_t>(in + i), s.PageFrame};
                    if (out) {
                        pc::WriteMemory(p, bytes[done + i]);
                    } else {
                        bytes[done + i] = pc::ReadMemory(p);
                    }
                }
                done += n;
            }
            break;
        }
        case MediumXms: {
            // One move; the record lives in the resident area.
            const std::uint16_t psp = pc::ProgramSegment();
            std::uint8_t record[16] = {};
            // XMS moves only even lengths, so an odd count is rounded up.
            const std::uint32_t length = (count + 1) & ~1u;
            // Handle 0 in the record means conventional memory, and the offset field then holds a
            // segment:offset pair with the segment in the high word. The record is zeroed first,
            // so only the XMS side's handle is written; source is at bytes 4-9 and destination at
            // 10-15, which is why the two directions fill different fields.
            std::uint32_t real = std::uint32_t{segment} << 16;
            std::memcpy(record, &length, 4);
            if (out) {
                std::memcpy(record + 6, &real, 4);
                std::memcpy(record + 10, &s.XmsHandle, 2);
                std::memcpy(record + 12, &at, 4);
            } else {
                std::memcpy(record + 4, &s.XmsHandle, 2);
                std::memcpy(record + 6, &at, 4);
                std::memcpy(record + 12, &real, 4);
            }
            for (std::uint16_t i = 0; i < 16; ++i)
                pc::WriteMemory({static_cast<std::uint16_t>(XmsMoveRecord + i), psp}, record[i]);
            pc::Registers r;
            r.AX = 0x0B00;
            r.DS = psp;
            r.SI = XmsMoveRecord;
            pc::FarCall(s.XmsEntry, r);
            if (r.AX != 1) return false;
            // Going on to the end of the function on the way in would write the zero-filled buffer
            // over the memory the move has just restored.
            return true;  // the move went straight to memory
        }
        case MediumFile: {
            std::uint32_t pos = 0;
            if (pc::DosSeek(s.FileHandle, static_cast<std::int32_t>(at), pc::SeekFromStart, pos) != 0) return false;
            // Pieces of 32 KB; a rest below 36 KB in one piece.
            std::uint32_t done = 0;
            while (done < count) {
                // For 70000 bytes the pieces are 32768, 32768 and 4464: after the first, 37232
                // remain, which is not below 36864. A count of 36000 goes in one piece.
                std::uint32_t n = std::min<std::uint32_t>(count - done, FilePiece * 16u);
                if (count - done < FileLastPiece * 16u) n = count - done;
                std::size_t moved = 0;
                const auto piece = std::span(bytes).subspan(done, n);
                const std::uint16_t e =
                    out ? pc::DosWrite(s.FileHandle, piece, moved) : pc::DosRead(s.FileHandle, piece, moved);
                // A full disk makes DOS write fewer bytes without an error code, so the count is
                // compared as well.
                if (e != 0 || moved != n) return false;
                done += n;
            }
            break;
        }
        default: return false;
    }
    return out || pc::WriteConventional(segment, bytes);
}

// The door's swappable image: the door's block above the resident area and
// each further block the door owns (the inherited environment left out when
// the flags say so), in paragraphs with a header for each further block.
// False when the door's block is not found or holds only the resident area.
bool MeasureImage(std::uint16_t flags, std::uint32_t& size) {
    ShellState& s = S();
    const std::uint16_t psp = pc::ProgramSegment();
    const std::vector<pc::MemoryBlock> chain = pc::MemoryChain();
    size = 0;
    bool own = false;
    for (const auto& b : chain) {
        if (b.Segment() == psp) {
            if (b.Size <= ResidentParagraphs) return false;
            own = true;
            s.OwnParagraphs = b.Size;
            size += b.Size - ResidentParagraphs;
        } else if (b.Owner == psp) {
            if (b.Segment() == pc::EnvironmentSegment() && (flags & SwapEnvironmentInherited)) continue;
            s.Further.push_back(b);
            size += b.Size + 2u;
        }
    }
    return own;
}

// EMS when its driver is there, at version 3.0 or later, with a page frame
// and the pages for the image.
bool TakeEms(std::uint32_t size) {
    ShellState& s = S();
    const pc::FarPtr handler = pc::GetVector(0x67);
    char name[9] = {};
    for (std::uint16_t i = 0; i < 8; ++i)
        name[i] = static_cast<char>(pc::ReadMemory({static_cast<std::uint16_t>(10 + i), handler.Segment}));
    if (std::strcmp(name, "EMMXXXX0") != 0) return false;
    pc::Registers r;
    r.AX = 0x4000;
    pc::Intr(0x67, r);
    if (r.AH() != 0) return false;
    r.AX = 0x4600;
    pc::Intr(0x67, r);
    if (r.AH() != 0 || r.AL() < 0x30) return false;
    r.AX = 0x4100;
    pc::Intr(0x67, r);
    s.PageFrame = r.BX;
    if (r.AH() != 0) return false;
    r.AX = 0x4300;
    r.BX = static_cast<std::uint16_t>((size + 1023) / 1024);
    pc::Intr(0x67, r);
    s.EmsHandle = r.DX;
    if (r.AH() != 0) return false;
    s.SwapMedium = MediumEms;
    return true;
}

// XMS when its driver is there and gives a block for the image.
bool TakeXms(std::uint32_t size) {
    ShellState& s = S();
    pc::Registers r;
    r.AX = 0x4300;
    pc::Intr(0x2F, r);
    if (r.AL() != 0x80) return false;
    r.AX = 0x4310;
    pc::Intr(0x2F, r);
    s.XmsEntry = pc::FarPtr{r.BX, r.ES};
    r = pc::Registers{};
    r.AX = 0x0900;
    r.DX = static_cast<std::uint16_t>((size + 63) / 64);
    pc::FarCall(s.XmsEntry, r);
    if (r.AX != 1) return false;
    s.XmsHandle = r.DX;
    s.SwapMedium = MediumXms;
    return true;
}

// A swap file of the image's size (a unique name when the flags ask for one);
// a file that cannot take it is closed and deleted again.
bool TakeSwapFile(std::uint16_t flags, std::uint32_t bytes) {
    ShellState& s = S();
    std::uint16_t e = 0;
    if (flags & SwapUniqueName) {
        std::string made;
        e = pc::DosCreateUnique(s.SwapFilePath, made, s.FileHandle);
        if (e == 0) s.SwapFilePath = made;
    } else {
        e = pc::DosCreate(s.SwapFilePath, s.FileHandle);
    }
    if (e != 0) return false;
    bool remote = false;
    pc::DosHandleIsRemote(s.FileHandle, remote);
    bool ok = true;
    if (!(remote && (flags & SwapNoExtendOnNetwork))) {
        // The whole size at once: a full disk shows now, not with the door
        // half written out.
        std::uint32_t pos = 0;
        std::size_t n = 0;
        const std::uint8_t one = 0;
        ok = pc::DosSeek(s.FileHandle, static_cast<std::int32_t>(bytes - 1), pc::SeekFromStart, pos) == 0 &&
             pc::DosWrite(s.FileHandle, std::span(&one, 1), n) == 0 && n == 1 &&
             pc::DosSeek(s.FileHandle, 0, pc::SeekFromStart, pos) == 0;
    }
    if (ok) {
        s.SwapMedium = MediumFile;
        return true;
    }
    pc::DosClose(s.FileHandle);
    pc::DosDelete(s.SwapFilePath);
    return false;
}

std::uint16_t PlanSwap(std::uint16_t flags) {
    ShellState& s = S();
    s.SwapMedium = MediumNone;
    s.Further.clear();
    std::uint32_t size = 0;
    if (!MeasureImage(flags, size)) return 2;
    // The media in the order of their speed, each only when the flags allow it.
    if ((flags & SwapEms) && TakeEms(size)) return 0;
    if ((flags & SwapXms) && TakeXms(size)) return 0;
    if ((flags & SwapFile) && TakeSwapFile(flags, size * 16)) return 0;
    return 1;
}

// The first two words of the tail as file control blocks' drive and name.
void ParseFcb(std::string_view word, std::uint16_t psp, std::uint16_t at) {
    // Byte 0 is the drive (A = 1, 0 for the default), bytes 1-8 the name and 9-11 the extension,
    // padded with blanks. B:README.TXT gives 2, README and two blanks, TXT. An empty word leaves
    // drive 0 and blanks. All 16 bytes are written, so a block at 5Ch ends just before the one at
    // 6Ch.
    std::uint8_t fcb[16];
    std::fill(std::begin(fcb), std::end(fcb), 0);
    std::fill(fcb + 1, fcb + 12, ' ');
    if (word.size() >= 2 && word[1] == ':') {
        fcb[0] = static_cast<std::uint8_t>(pc::AsciiUpCase(word[0]) - 'A' + 1);
        word.remove_prefix(2);
    }
    std::size_t i = 0, o = 1;
    while (i < word.size() && word[i] != '.' && o < 9) fcb[o++] = static_cast<std::uint8_t>(pc::AsciiUpCase(word[i++]));
    while (i < word.size() && word[i] != '.') ++i;
    if (i < word.size()) ++i;
    // The extension starts at its fixed place however short the name was. Name characters past the
    // eighth were skipped up to the dot, so LONGFILENAME.C keeps LONGFILE and C.
    o = 9;
    while (i < word.size() && o < 12) fcb[o++] = static_cast<std::uint8_t>(pc::AsciiUpCase(word[i++]));
    for (std::uint16_t k = 0; k < 16; ++k) pc::WriteMemory({static_cast<std::uint16_t>(at + k), psp}, fcb[k]);
}

std::uint16_t OpenRedirection(const std::string& target, bool input, std::uint16_t& handle) {
    if (input) return pc::DosOpen(target, pc::OpenRead, handle);
    // ParseRedirections marks an append by a leading > in the target. An existing file is opened
    // and positioned at its end; only a missing one is created, because creating would empty an
    // existing file. A plain output target is always created anew.
    if (!target.empty() && target[0] == '>') {
        const std::string name = target.substr(1);
        std::uint16_t e = pc::DosOpen(name, pc::OpenReadWrite, handle);
        if (e == pc::DosErrFileNotFound) e = pc::DosCreate(name, handle);
        if (e != 0) return e;
        std::uint32_t pos = 0;
        return pc::DosSeek(handle, 0, pc::SeekFromEnd, pos);
    }
    return pc::DosCreate(target, handle);
}

// The redirections on handles 0-2 for the child, the door's own handles kept
// and put back.
class StandardHandles {
public:
    StandardHandles() = default;
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;
    ~StandardHandles() { PutBack(); }

    // 0 or the DOS error of the first file that would not open (the
    // handles are then the door's again).
    std::uint16_t Redirect(const Redirections& redirect) {
        const std::string* names[3] = {&redirect.Input, &redirect.Output, &redirect.Error};
        // For each redirection the order is open, keep a duplicate of the standard handle, then
        // force the new file onto it. The flag is set only after the last step, so PutBack touches
        // just the handles that were really changed.
        for (std::uint16_t i = 0; i < 3; ++i) {
            if (names[i]->empty()) continue;
            std::uint16_t h = 0;
            std::uint16_t e = OpenRedirection(*names[i], i == 0, h);
            if (e == 0) e = pc::DosDuplicateHandle(i, old_[i]);
            if (e == 0) {
                e = pc::DosForceDuplicate(h, i);
                if (e == 0) {
                    moved_[i] = true;
                } else {
                    pc::DosClose(old_[i]);
                }
            }
            // The standard handle now refers to the file by itself, so the extra handle is closed.
            // This also covers a file that opened but failed a later step, such as the seek for an
            // append.
            if (h != 0) pc::DosClose(h);
            if (e != 0) {
                PutBack();
                return e;
            }
        }
        return 0;
    }

    // Can be called repeatedly: a restored handle has its flag cleared, so the destructor does
    // nothing after an explicit call.
    void PutBack() {
        for (std::uint16_t i = 0; i < 3; ++i)
            if (moved_[i]) {
                pc::DosForceDuplicate(old_[i], i);
                pc::DosClose(old_[i]);
                moved_[i] = false;
            }
    }

private:
    std::uint16_t old_[3] = {0, 0, 0};
    bool moved_[3] = {false, false, false};
};

// A child that fits in the free memory runs without a swap: its environment
// in a DOS block of its own, its standard handles as redirected.
std::uint16_t RunInPlace(const std::string& program, const std::string& args, const Redirections& redirect,
                         const std::vector<std::uint8_t>* envBlock) {
    // Segment 0 tells DOS to pass on the parent's environment, so without a block nothing is
    // allocated or freed.
    std::uint16_t envSeg = 0, largest = 0;
    if (envBlock) {
        if (pc::DosAllocate(Paragraphs(envBlock->size()), envSeg, largest) != 0) return SpawnNoEnvMemory;
        pc::WriteConventional(envSeg, *envBlock);
    }
    std::uint16_t code = 0, execError = 0;
    {
        // The inner scope puts the door's handles back before the environment is freed and the
        // result is returned.
        StandardHandles handles;
        execError = handles.Redirect(redirect);
        if (execError != 0) {
            if (envSeg != 0) pc::DosFreeMemory(envSeg);
            return static_cast<std::uint16_t>(SpawnRedirection + execError);
        }
        execError = pc::DosExec(program, args.substr(0, 126), envSeg, code);
    }
    if (envSeg != 0) pc::DosFreeMemory(envSeg);
    // Success returns the child's exit code; a failed start returns the DOS error added to
    // SpawnExecFailed.
    return execError != 0 ? static_cast<std::uint16_t>(SpawnExecFailed + execError) : code;
}

[[noreturn]] void SwapBackFailed() { pc::Halt(SwapBackFailedExitCode); }

// The part of the resident area the child may overwrite, kept aside and put
// back after it.
class ResidentSave {
public:
    explicit ResidentSave(std::uint16_t psp) : psp_(psp), saved_(ResidentSaveBytes) {
        std::vector<std::uint8_t> area(ResidentSaveOffset + ResidentSaveBytes);
        pc::ReadConventional(psp_, area);
        std::copy(area.begin() + ResidentSaveOffset, area.end(), saved_.begin());
    }
    void Restore() const {
        std::vector<std::uint8_t> area(ResidentSaveOffset + ResidentSaveBytes);
        pc::ReadConventional(psp_, area);
        std::copy(saved_.begin(), saved_.end(), area.begin() + ResidentSaveOffset);
        pc::WriteConventional(psp_, area);
    }

private:
    const std::uint16_t psp_;
    std::vector<std::uint8_t> saved_;
};

// The image out to the swap medium: the door's block above the resident
// area, then each further block with its 16-byte header, each checked to be
// still where the plan found it. 0, or why it could not be written.
std::uint16_t WriteImage(std::uint16_t psp, std::uint32_t ownBytes) {
    const ShellState& s = S();
    if (!MoveImage(true, static_cast<std::uint16_t>(psp + ResidentParagraphs), 0, ownBytes)) return SpawnWriteFailed;
    std::uint32_t at = ownBytes;
    const std::vector<pc::MemoryBlock> chain = pc::MemoryChain();
    for (const auto& b : s.Further) {
        const bool present = std::any_of(chain.begin(), chain.end(), [&](const pc::MemoryBlock& c) {
            return c.Mcb == b.Mcb && c.Owner == b.Owner && c.Size == b.Size;
        });
        if (!present) return SpawnChainDamaged;
        if (!MoveImage(true, b.Mcb, at, (std::uint32_t{b.Size} + 1) * 16)) return SpawnWriteFailed;
        at += (std::uint32_t{b.Size} + 2) * 16;
    }
    return 0;
}

// Back from the child: the door's block at its size, the further blocks at
// their places, the image read in. The door cannot go on without them.
void ReadImageBack(std::uint16_t psp, std::uint32_t ownBytes) {
    const ShellState& s = S();
    std::uint16_t largest = 0;
    if (pc::DosResizeMemory(psp, s.OwnParagraphs, largest) != 0) SwapBackFailed();
    for (const auto& b : s.Further)
        if (pc::DosReclaimBlock(b.Mcb, b.Owner, b.Size) != 0) SwapBackFailed();
    if (!MoveImage(false, static_cast<std::uint16_t>(psp + ResidentParagraphs), 0, ownBytes)) SwapBackFailed();
    std::uint32_t at = ownBytes;
    for (const auto& b : s.Further) {
        if (!MoveImage(false, b.Mcb, at, (std::uint32_t{b.Size} + 1) * 16)) SwapBackFailed();
        at += (std::uint32_t{b.Size} + 2) * 16;
    }
}

// The exec block's parts in the resident area: the command tail and the two
// file control blocks of its first two words.
void WriteExecBlock(std::uint16_t psp, const std::string& tail) {
    pc::WriteMemory({0x80, psp}, static_cast<std::uint8_t>(tail.size()));
    for (std::uint16_t i = 0; i < tail.size(); ++i)
        pc::WriteMemory({static_cast<std::uint16_t>(0x81 + i), psp}, static_cast<std::uint8_t>(tail[i]));
    pc::WriteMemory({static_cast<std::uint16_t>(0x81 + tail.size()), psp}, 0x0D);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < tail.size() && words.size() < 2) {
        while (i < tail.size() && IsBlank(tail[i])) ++i;
        std::size_t j = i;
        while (j < tail.size() && !IsBlank(tail[j])) ++j;
        if (j > i) words.push_back(tail.substr(i, j - i));
        i = j;
    }
    words.resize(2);
    ParseFcb(words[0], psp, 0x5C);
    ParseFcb(words[1], psp, 0x6C);
}

// The resident part: shrink to the resident area (and the new environment
// after it), free the further blocks, run the child. The DOS error of the
// exec, the child's code in code.
std::uint16_t RunResident(std::uint16_t psp, const std::string& program, const std::string& tail,
                          const std::vector<std::uint8_t>* envBlock, std::uint16_t envParas, std::uint16_t& code) {
    std::uint16_t largest = 0;
    pc::DosResizeMemory(psp, static_cast<std::uint16_t>(ResidentParagraphs + envParas), largest);
    std::uint16_t envSeg = pc::EnvironmentSegment();
    if (envBlock) {
        envSeg = static_cast<std::uint16_t>(psp + ResidentParagraphs);
        pc::WriteConventional(envSeg, *envBlock);
    }
    for (const auto& b : S().Further) pc::DosFreeMemory(b.Segment());
    return pc::DosExec(program, tail, envSeg, code);
}

std::uint16_t SwapAndRun(const std::string& program, const std::string& args, const Redirections& redirect,
                         const std::vector<std::uint8_t>* envBlock) {
    const ShellState& s = S();
    if (s.SwapMedium != MediumEms && s.SwapMedium != MediumXms && s.SwapMedium != MediumFile) return SpawnNoMethod;
    const std::uint16_t psp = pc::ProgramSegment();
    // The new environment goes right after the resident area, inside the
    // door's block.
    const std::uint16_t envParas = envBlock ? Paragraphs(envBlock->size()) : 0;
    if (ResidentParagraphs + envParas > s.OwnParagraphs) {
        ReleaseSwap();
        return SpawnNoEnvMemory;
    }

    const ResidentSave saved(psp);
    const std::uint32_t ownBytes = (std::uint32_t{s.OwnParagraphs} - ResidentParagraphs) * 16;
    if (const std::uint16_t e = WriteImage(psp, ownBytes); e != 0) {
        ReleaseSwap();
        return e;
    }

    // The redirections on handles 0-2, the old ones kept.
    StandardHandles handles;
    if (const std::uint16_t e = handles.Redirect(redirect); e != 0) {
        saved.Restore();
        ReleaseSwap();
        return static_cast<std::uint16_t>(SpawnRedirection + e);
    }

    const std::string tail = args.substr(0, 126);
    WriteExecBlock(psp, tail);
    const pc::FarPtr divideVector = pc::GetVector(0);
    pc::WriteMemory({BareReturn, psp}, 0xCF);  // IRET
    pc::SetVector(0, {BareReturn, psp});

    std::uint16_t code = 0;
    const std::uint16_t execError = RunResident(psp, program, tail, envBlock, envParas, code);
    handles.PutBack();
    ReadImageBack(psp, ownBytes);
    ReleaseSwap();

    pc::SetVector(0, divideVector);
    saved.Restore();
    return execError != 0 ? static_cast<std::uint16_t>(SpawnExecFailed + execError) : code;
}

void ShellKey() {
    // Replaces an earlier prompt entry instead of adding a second one, and makes sure a child
    // environment exists, so that SpawnSwapped builds a new block for the shell. The empty command
    // then starts the interpreter interactively.
    SetChildEnv(door::ShellPromptVariable);
    RunShell("");
}

}  // namespace

// This and the other accessors that return references point into the shared state; InitShell
// replaces that state and leaves such references dangling.
const std::optional<std::vector<std::string>>& ChildEnvironment() { return S().ChildEnvironment; }
const std::string& ShellPath() { return S().ShellPath; }
const std::string& ShellArgs() { return S().ShellArgs; }
std::uint8_t SwapMedium() { return S().SwapMedium; }
const std::string& SwapFilePath() { return S().SwapFilePath; }

void SetChildEnv(std::string_view assignment) {
    ShellState& s = S();
    // The first call copies the DOS environment, even when the assignment has no equals sign and
    // changes nothing else. From then on the copy alone is used.
    if (!s.ChildEnvironment) s.ChildEnvironment = DosEnvironment();
    const std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) return;
    std::string a = Upper(assignment.substr(0, eq + 1)) + std::string(assignment.substr(eq + 1));
    const std::string name = a.substr(0, eq);
    // An empty value removes the variable, as SET NAME= does in DOS. Otherwise prompt=X becomes
    // PROMPT=X: the name is raised, the value kept, and an existing entry keeps its position.
    const bool value = a.size() > eq + 1;
    auto& env = *s.ChildEnvironment;
    auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return Matches(e, name); });
    if (it != env.end()) {
        if (value) {
            *it = a;
        } else {
            env.erase(it);
        }
    } else if (value) {
        env.push_back(a);
    }
}

std::string GetChildEnv(std::string_view name) {
    const std::string upper = Upper(name);
    // The temporary list lives to the end of the function, so the reference chosen below stays
    // valid during the search.
    const std::vector<std::string> dos = S().ChildEnvironment ? std::vector<std::string>() : DosEnvironment();
    const auto& env = S().ChildEnvironment ? *S().ChildEnvironment : dos;
    for (const auto& e : env)
        if (Matches(e, upper)) return e.substr(upper.size() + 1);
    return {};
}

int CheckPath(std::string& text) {
    // Turns the text into a full path and returns flags, with the file's DOS attributes in bits
    // 8-15 when it exists, or a negative code. With current directory A\B on drive C, ..\X.EXE
    // becomes C:\A\X.EXE: the current parts come first, then .. removes B. On a negative result
    // the text is unchanged.
    int result = 0;
    std::string_view t = text;
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    char drive = pc::DosCurrentDrive();
    if (t.size() >= 2 && t[1] == ':') {
        const char d = pc::AsciiUpCase(t[0]);
        if (d < 'A' || d > 'Z') return -4;
        drive = d;
        result |= PathDrive;
        t.remove_prefix(2);
    }
    std::size_t lastSep = std::string_view::npos;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (IsSeparator(t[i])) lastSep = i;
    std::string_view dir = lastSep == std::string_view::npos ? std::string_view() : t.substr(0, lastSep + 1);
    std::string_view file = lastSep == std::string_view::npos ? t : t.substr(lastSep + 1);
    // "." and ".." at the end name folders.
    std::string dirText(dir);
    if (file == "." || file == "..") {
        dirText += std::string(file) + "\\";
        file = {};
    }
    if (!dirText.empty()) result |= PathDirectory;
    if (dirText.size() > MaxDirectory) return -5;
    if (file.find_first_of("*?") != std::string_view::npos) result |= PathWildcards;
    const std::size_t dot = file.find('.');
    if (dot != std::string_view::npos) {
        // DOS names have one dot at most, and not in front, so .X and A.B.C are refused. A single
        // or double dot was already taken as a folder above.
        if (dot == 0 || file.find('.', dot + 1) != std::string_view::npos) return -3;
        result |= PathExtension;
    }
    if (!file.empty()) result |= PathName;

    std::string current;
    switch (pc::DosGetCurrentDirectory(drive, current)) {
        case 0: break;
        case pc::DosErrInvalidDrive: return -4;
        case pc::DosErrNotReady: return -6;
        default: return -1;
    }
    std::vector<std::string> parts;
    const auto addParts = [&](std::string_view p) {
        std::size_t i = 0;
        while (i < p.size()) {
            while (i < p.size() && IsSeparator(p[i])) ++i;
            std::size_t j = i;
            while (j < p.size() && !IsSeparator(p[j])) ++j;
            const std::string_view part = p.substr(i, j - i);
            i = j;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (parts.empty()) return false;  // above the root
                parts.pop_back();
                continue;
            }
            if (part.find_first_not_of('.') == std::string_view::npos) return false;
            parts.emplace_back(part);
        }
        return true;
    };
    if (dirText.empty() || !IsSeparator(dirText[0])) {
        if (!addParts(current)) return -1;
    }
    if (!addParts(dirText)) return -3;
    std::string full = std::string(1, drive) + ":\\";
    for (std::size_t i = 0; i < parts.size(); ++i) full += parts[i] + "\\";
    // Each folder but the root must exist and be a directory, even when the file itself need not.
    // The closing backslash is taken off for the query and kept in the path.
    if (parts.size() > 0) {
        std::uint8_t a = 0;
        const std::string folder = full.substr(0, full.size() - 1);
        if (pc::DosGetAttributes(folder, a) != 0 || !(a & pc::AttrDirectory)) return -2;
    }
    if (file.empty()) {
        // The folder itself: a bare root counts as a directory.
        std::uint8_t a = pc::AttrDirectory;
        if (pc::DosGetAttributes(parts.empty() ? full : full.substr(0, full.size() - 1), a) != 0) a = pc::AttrDirectory;
        result |= PathExists | (a << 8);
        text = full;
        return result;
    }
    full += std::string(file);
    // A pattern names no single file, so its existence is not asked about and PathExists stays
    // clear.
    if (!(result & PathWildcards)) {
        std::uint8_t a = 0;
        if (pc::DosGetAttributes(full, a) == 0) result |= PathExists | (a << 8);
    }
    text = full;
    return result;
}

int LocateProgram(std::string& name) {
    if (name.empty()) return S().ShellPath.empty() ? -7 : KindInterpreter;
    // CheckPath expands its argument with the current directory, so the name as given is kept for
    // the search along PATH.
    const std::string given = name;
    std::string expanded = name;
    const int checked = CheckPath(expanded);
    if (checked < 0) return checked;
    if ((checked & PathWildcards) || !(checked & PathName)) return -3;
    int kind = TryExtensions(expanded, checked);
    if (kind > 0) {
        name = expanded;
        return kind;
    }
    // PATH is searched only for bare names; one with a drive or folder has been looked for in its
    // own place. A PATH entry that CheckPath refuses is skipped, and the first hit wins.
    if (checked & (PathDirectory | PathDrive)) return 0;
    std::string bare = given;
    bare.erase(0, std::min(bare.find_first_not_of(" \t"), bare.size()));
    for (const auto& entry : PathEntries()) {
        std::string candidate = entry;
        if (!IsSeparator(candidate.back())) candidate += '\\';
        candidate += bare;
        const int c = CheckPath(candidate);
        if (c < 0) continue;
        kind = TryExtensions(candidate, c);
        if (kind > 0) {
            name = candidate;
            return kind;
        }
    }
    return 0;
}

bool ParseRedirections(std::string& args, Redirections& r) {
    // For "DIR >>OUT.TXT" the output target becomes ">OUT.TXT", its leading sign marking an
    // append, and args keeps "DIR ". The form >& sends errors to a file. A missing file name or a
    // second target for the same stream returns false and leaves args as it was.
    const std::size_t first = args.find_first_of("<>");
    if (first == std::string::npos) return true;
    std::size_t i = first;
    while (i < args.size() && (args[i] == '<' || args[i] == '>')) {
        std::string* target = &r.Input;
        bool append = false;
        if (args[i] == '<') {
            ++i;
        } else {
            ++i;
            target = &r.Output;
            if (i < args.size() && args[i] == '&') {
                target = &r.Error;
                ++i;
            }
            if (i < args.size() && args[i] == '>') {
                append = true;
                ++i;
            }
        }
        while (i < args.size() && IsBlank(args[i])) ++i;
        const std::size_t start = i;
        while (i < args.size() && Delimiters.find(args[i]) == std::string_view::npos) ++i;
        if (i == start || !target->empty()) return false;
        target->assign(append ? 1 : 0, '>');
        target->append(args, start, i - start);
        while (i < args.size() && IsBlank(args[i])) ++i;
    }
    args.erase(first);
    return true;
}

std::string FindSwapDirectory() {
    // Tried in this order, and the first that exists as a directory without the read-only
    // attribute is taken. CheckPath gives C:\TEMP no closing backslash, so one is added for the
    // file name to follow.
    std::vector<std::string> choices{GetChildEnv("TMP"), GetChildEnv("TEMP"), ".\\", "\\"};
    for (auto& c : choices) {
        if (c.empty()) continue;
        std::string p = c;
        const int r = CheckPath(p);
        if (r < 0 || !(r & PathExists) || !(r & PathIsDirectory) || (r & PathReadOnly)) continue;
        if (!p.empty() && !IsSeparator(p.back())) p += '\\';
        return p;
    }
    return {};
}

std::uint16_t SpawnSwapped(std::string_view progName, std::string_view argsIn, std::uint16_t swapChoices,
                           std::uint16_t paragraphsNeeded, bool passChildEnv) {
    ShellState& s = S();
    FindInterpreter();
    std::string program(progName);
    const int kind = LocateProgram(program);
    // A negative code is added as a positive number: -3 gives SpawnNotFound + 3, and 0, plainly
    // not found, gives SpawnNotFound itself.
    if (kind <= 0) return static_cast<std::uint16_t>(SpawnNotFound - kind);
    std::string args(argsIn);
    if (kind == KindBatch || kind == KindInterpreter) {
        if (s.ShellPath.empty()) return SpawnNoInterpreter;
        // A batch file cannot be executed by DOS directly, so X.BAT with argument 1 becomes the
        // interpreter with its standing arguments, /c, the full path and 1. Redirections are
        // parsed after this, from the combined line.
        args = s.ShellArgs + (kind == KindBatch ? "/c " + program + " " : std::string()) + args;
        program = s.ShellPath;
    }
    Redirections redirect;
    if (!ParseRedirections(args, redirect)) return SpawnRedirection;

    std::uint16_t flags = swapChoices;
    std::optional<std::vector<std::uint8_t>> envBlock;
    if (passChildEnv && s.ChildEnvironment) {
        // Built only now, because it takes the program that will really run, which may have become
        // the interpreter.
        envBlock = pc::BuildEnvironmentBlock(*s.ChildEnvironment, program);
        // A DOS environment cannot be larger than 32 KB.
        if (envBlock->size() > 0x8000) return SpawnNoEnvMemory;
    } else {
        flags |= SwapEnvironmentInherited;
    }

    // The door itself asks for FFFFh, more than DOS ever has free, so it is
    // always swapped out.
    if (paragraphsNeeded <= pc::DosLargestFree()) {
        s.SwapMedium = MediumNone;
        return RunInPlace(program, args, redirect, envBlock ? &*envBlock : nullptr);
    }
    if (flags & SwapFile) {
        const std::string dir = FindSwapDirectory();
        if (dir.empty()) {
            flags &= static_cast<std::uint16_t>(~SwapFile);
        } else if (pc::DosVersion().Major < 3) {
            // DOS 2 cannot make up a name: ZORBEX.SWP, its last letters
            // counted up while a file of the name exists.
            std::string name = dir + "ZORBEX.SWP";
            std::uint8_t a = 0;
            while (pc::DosGetAttributes(name, a) == 0) {
                std::size_t i = name.size() - 1;
                while (i > dir.size() && (name[i] == '.' || static_cast<unsigned char>(name[i]) >= 'Z')) --i;
                if (i <= dir.size()) break;  // every name taken: the create fails on the last
                ++name[i];
            }
            s.SwapFilePath = name;
        } else {
            flags |= SwapUniqueName;
            s.SwapFilePath = dir;
        }
    }
    if (const std::uint16_t planned = PlanSwap(flags); planned != 0) return static_cast<std::uint16_t>(0x100 + planned);
    return SwapAndRun(program, args, redirect, envBlock ? &*envBlock : nullptr);
}

// About a second: the caller's last text before the port is put aside.
constexpr std::uint16_t ShellDrainTicks = 18;

void RunShell(std::string_view command) {
    // The door's port is taken out of service through the driver's slots
    // (its UART state saved, the port unhooked with its vector given back):
    // its interrupt handler is in the memory that goes away.
    const comm::PortRef port = door::DoorPort;
    comm::UartState uartState{};
    if (port != nullptr) {
        // What the caller was just told ("SysOp has left the building...")
        // leaves before the port stops: unhooked, the ring would keep it
        // until the sysop is back.
        comm::DrainOutput(port, ShellDrainTicks);
        comm::PortDriver.SaveUartState(port, uartState);
        comm::PortDriver.UnhookPort(port, true);
    }
    // The result is not looked at: the port is put back whether or not the child could be started.
    // By then SpawnSwapped has brought the door's memory back, which hooking the interrupt handler
    // again depends on.
    SpawnSwapped("", command.empty() ? std::string() : "/C " + std::string(command), DoorSwapChoices, 0xFFFF, true);
    if (port != nullptr) {
        comm::PortDriver.RestoreUartState(port, uartState);
        comm::PortDriver.HookPort(port, true);
    }
}

void InitShell() {
    // Starts from a fresh state, dropping the child environment and the interpreter found earlier,
    // and connects the door's shell key to ShellKey.
    state = std::make_unique<ShellState>();
    door::ShellKeyHook = ShellKey;
}

}  // namespace shell
