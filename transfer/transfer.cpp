/*
 * Holds the protocol-independent half of a file transfer: the state's life, progress counts, the
 * search for files and buffered reading of the source. CreateTransfer installs NextMaskMatch,
 * OpenSource and ReadSourceBlock as the state's hooks, which take a batch from mask to name, open
 * file and data blocks. All three clear comm::LastPortError first and report through it, so it
 * must be read before the next call. InitTransfer has to run before UnixSeconds, which counts days
 * from the value it stores.
 */
#include "transfer/transfer.h"

#include <algorithm>
#include <cstring>

#include "comm/utils.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "transfer/checks.h"

namespace transfer {

namespace {

constexpr std::uint8_t FindAttributes = 0x27;  // read-only, hidden, system, archive
constexpr std::uint8_t CtrlZ = 0x1A;
// Stays 65,535 below the largest signed 32-bit number, so an offset slightly past the end of the
// largest accepted file does not turn negative.
constexpr std::uint32_t MaxSourceSize = 0x7FFF0000;

std::uint16_t dayOf1970 = 0;

// The mask up to and including its last separator. The stand-in DOS takes
// "/" as a separator too, so a host path typed by the sysop keeps its folder.
pc::ShortString<79> MaskFolder(const pc::ShortString<79>& mask) {
    std::size_t cut = mask.view().find_last_of("\\/:");
    if (cut == std::string_view::npos) return {};
    return mask.substr(0, cut + 1);
}

}  // namespace

// A further correction in whole hours, taken off by UnixSeconds on top of the host's own UTC
// offset: 1 makes a stamp 3600 seconds earlier.
std::int16_t ZoneOffsetHours = 0;

void TransferPort::ReportError(std::uint16_t code) {
    // FileChecksum32 adds 10000 to its codes; during a transfer the remainder takes that off
    // again, so 10008 is stored as 8.
    comm::LastPortError = transferRunning_ ? static_cast<std::uint16_t>(code % 10000) : code;
}

void WriteString(TransferPort& port, std::string_view bytes) {
    for (char c : bytes) {
        // Cleared before each byte so that an old error cannot stop the string; the first new one
        // does, and stays set for the caller.
        comm::LastPortError = 0;
        port.WriteByte(static_cast<std::uint8_t>(c));
        if (comm::LastPortError != 0) return;
    }
}

// Returns when the queue is empty or the ticks have run out, without telling which; a caller that
// needs to know must look at OutputQueued again.
void DrainOutput(TransferPort& port, std::int32_t ticks) {
    comm::TickTimer t;
    comm::StartTimer(t, ticks);
    while (port.OutputQueued() > 0 && !comm::TimerDone(t)) pc::M().TimeSlice();
}

// p stays nullptr unless both allocations succeed, and a failed second one gives the first back,
// so a caller never holds half a state. The port may be nullptr; errors then go straight to
// LastPortError.
void CreateTransfer(TransferState*& p, TransferPort* port, std::uint16_t options) {
    comm::LastPortError = 0;
    p = nullptr;
    TransferState* s = nullptr;
    if (!comm::AllocateOrNil(s, sizeof(TransferState))) {
        if (port != nullptr)
            ReportError(*port, ErrNoMemory);
        else
            comm::LastPortError = ErrNoMemory;
        return;
    }
    if (!comm::AllocateOrNil(s->WindowBuffer, WindowSize)) {
        comm::ReleaseAndClear(s, sizeof(TransferState));
        if (port != nullptr)
            ReportError(*port, ErrNoMemory);
        else
            comm::LastPortError = ErrNoMemory;
        return;
    }
    s->Port = port;
    s->Options = options;
    s->LineCharsPerSec =
        port != nullptr ? static_cast<std::uint16_t>(std::min<std::uint32_t>(port->LineSpeed() / 10, 0xFFFF)) : 0;
    s->NextFileHook = NextMaskMatch;
    s->OpenSourceHook = OpenSource;
    s->ReadSourceHook = ReadSourceBlock;
    p = s;
}

void DestroyTransfer(TransferState*& p) {
    if (p == nullptr) return;
    CloseSource(*p);
    // The buffer goes before the state, since the pointer to it lies inside the state.
    comm::ReleaseAndClear(p->WindowBuffer, WindowSize);
    comm::ReleaseAndClear(p, sizeof(TransferState));
}

void SetProgressHook(TransferState& p, ProgressProc proc) { p.ProgressHook = std::move(proc); }

void SetSendMask(TransferState& p, std::string_view mask) { p.SendMask = mask; }

pc::PString CurrentFileName(const TransferState& p) {
    // After the last "\\", ":" or "/" (the stand-in DOS takes "/" too), at most 64.
    std::size_t cut = p.SourceName.view().find_last_of("\\/:");
    return cut == std::string_view::npos ? p.SourceName.substr(0, 64) : p.SourceName.substr(cut + 1, 64);
}

// Takes the bytes still queued off those sent, after removing the framing from the queue's count.
// With blocks of 1024, an overhead of 20, 8192 sent and 2088 queued, two blocks' overhead is 40,
// so 8192 - 2048 = 6144 are delivered. A queue shorter than one block counts as already delivered.
std::int32_t BytesDelivered(const TransferState& p) {
    std::int32_t queued = p.Port != nullptr ? static_cast<std::int32_t>(p.Port->OutputQueued()) : 0;
    if (queued < p.BlockSize) return p.BytesSent;
    std::int32_t overhead = p.BlockSize == 0 ? p.FrameOverhead : (queued / p.BlockSize) * p.FrameOverhead;
    std::int32_t delivered = p.BytesSent - (queued - overhead);
    return delivered > 0 ? delivered : 0;
}

std::int32_t BytesOutstanding(const TransferState& p) { return std::max(p.FileSize - BytesDelivered(p), 0); }

std::int32_t EstimateSendSeconds(const TransferState& p, std::int32_t size) {
    if (size == 0) return 0;
    // Held in 64 bits: a fast line with a long turnaround would run over.
    const std::int64_t cps = p.LineCharsPerSec;
    const std::int64_t per = p.BlockSize + p.FrameOverhead + (cps * p.TurnaroundMs) / 1000;
    if (per <= 0) return 0;
    // The share of each block's time that carries data, in whole percent, times the line's speed.
    // Blocks of 1024 with 20 overhead at 1920 characters a second and no turnaround give 98
    // percent, 1881 a second, so 100,000 bytes take 53 seconds. An unknown speed of 0 ends in the
    // test below instead of a division by zero.
    const std::int64_t useful = ((p.BlockSize * 100) / per) * cps / 100;
    if (useful <= 0) return 0;
    return static_cast<std::int32_t>(size / useful);
}

void CallProgress(TransferState& p, bool starting, bool ending) {
    std::uint16_t saved = comm::LastPortError;
    // These two codes are marks rather than failures, so the hook sees 0. The saved value comes
    // back afterwards, whatever the hook's own calls did to it.
    if (saved == MarkHeaderReceived || saved == MarkNoHeaderYet) comm::LastPortError = 0;
    if (p.ProgressHook) p.ProgressHook(p, starting, ending);
    comm::LastPortError = saved;
}

void ProgressBegin(TransferState& p) {
    // The depth is raised after this call and lowered before the one in ProgressFinish, so only
    // the outermost pair passes starting and ending; nested pairs give plain updates.
    CallProgress(p, p.ProgressDepth == 0, false);
    ++p.ProgressDepth;
}

void ProgressFinish(TransferState& p) {
    if (p.ProgressDepth == 0) return;
    --p.ProgressDepth;
    CallProgress(p, false, p.ProgressDepth == 0);
}

void ClearProgress(TransferState& p) {
    // Inside a running progress session the file's size and remaining count are kept; only the
    // counters start over.
    if (p.ProgressDepth == 0) {
        p.FileSize = 0;
        p.BytesLeft = 0;
    }
    p.BytesSent = 0;
    p.FileTicks = 0;
    p.RetryCount = 0;
    p.ErrorCount = 0;
}

bool NextMaskMatch(TransferState& p, pc::ShortString<79>& name) {
    comm::LastPortError = 0;
    if (p.SendMask.empty()) {
        ReportError(*p.Port, ErrNoMask);
        // Set directly as well, so the caller finds ErrNoMask itself whatever form the port's
        // ReportError stored.
        comm::LastPortError = ErrNoMask;
        return false;
    }
    std::uint16_t dosError = 0;
    if (p.SearchRestart) {
        dosError = pc::DosFindFirst(p.SendMask, FindAttributes, p.FindState);
        if (dosError == pc::DosErrNoMoreFiles) {
            ReportError(*p.Port, ErrNoMoreFiles);
            name.clear();
            return false;
        }
        p.SearchRestart = false;
    } else {
        dosError = pc::DosFindNext(p.FindState);
    }
    const pc::ShortString<79> folder = MaskFolder(p.SendMask);
    // A host name too long for a DOS path would be cut to another file's
    // name (or none): it is skipped and logged, and the batch goes on.
    while (dosError == 0 && folder.size() + p.FindState.Name.size() > pc::ShortString<79>::MaxLength) {
        p.SourceName = folder;
        p.SourceName += p.FindState.Name;  // cut, for the log to show
        if (p.FileLogHook) p.FileLogHook(p, LogFileSkipped);
        dosError = pc::DosFindNext(p.FindState);
    }
    if (dosError != 0) {
        // Running out of further matches is the normal end of a batch and is not reported; only a
        // first search that finds nothing gives ErrNoMoreFiles.
        if (dosError == pc::DosErrPathNotFound) ReportError(*p.Port, ErrMaskPathNotFound);
        name.clear();
        return false;
    }
    name = folder;
    name += p.FindState.Name;
    return true;
}

void OpenSource(TransferState& p) {
    comm::LastPortError = 0;
    if (p.SourceOpen) return;
    if (p.SourceName.empty()) {
        ReportError(*p.Port, ErrNoFileName);
        return;
    }
    p.SavedOpenMode = pc::FileMode;
    pc::FileMode = comm::ReadOnlyOpenMode;
    std::uint16_t handle = 0;
    std::uint16_t result = pc::DosOpen(p.SourceName, pc::FileMode, handle);
    // FileMode is shared by the whole program, so it is put back before the result is looked at,
    // on failure too.
    pc::FileMode = p.SavedOpenMode;
    if (result != 0) {
        ReportError(*p.Port, result);
        return;
    }
    std::uint32_t end = 0;
    pc::DosSeek(handle, 0, pc::SeekFromEnd, end);
    std::uint32_t start = 0;
    pc::DosSeek(handle, 0, pc::SeekFromStart, start);
    // The offsets are signed 32-bit numbers with a window's room above the
    // end: a larger file is refused rather than sent cut short.
    if (end > MaxSourceSize) {
        // SourceOpen is not set yet, so CloseSource would pass this handle by; it has to be closed
        // here.
        pc::DosClose(handle);
        ReportError(*p.Port, pc::DosErrAccessDenied);
        return;
    }
    p.SourceFile = handle;
    p.FileSize = static_cast<std::int32_t>(end);
    p.BytesLeft = p.FileSize;
    CallProgress(p, false, false);
    std::uint32_t stamp = 0;
    pc::DosGetFileTime(handle, stamp);
    p.FileDate = static_cast<std::int32_t>(stamp);
    // An empty window at offset 0 makes the first ReadSourceBlock fill it from the file.
    p.WindowStart = p.WindowEnd = p.LastBlockOffset = 0;
    p.WindowHasEnd = false;
    p.SourceOpen = true;
}

void CloseSource(TransferState& p) {
    if (!p.SourceOpen) return;
    pc::DosClose(p.SourceFile);
    p.SourceFile = 0;
    p.SourceOpen = false;
}

// Copies up to len bytes from NextOffset and sets len to the file bytes among them. True means the
// last block or a failed read, which LastPortError tells apart. A 1500-byte file in blocks of 1024
// gives 1024 and false, then 476 and true. If the data stops exactly at the window's end, only the
// next call finds out and returns true with len 0.
bool ReadSourceBlock(TransferState& p, std::span<std::uint8_t> block, std::uint16_t& len) {
    comm::LastPortError = 0;
    len = static_cast<std::uint16_t>(std::min<std::size_t>({len, block.size(), WindowSize}));
    // A jump forward or a step back empties the window.
    if (p.NextOffset > p.WindowEnd) p.WindowEnd = p.NextOffset;
    if (p.NextOffset < p.LastBlockOffset) p.WindowEnd = p.NextOffset;
    if (p.NextOffset + len > p.WindowEnd) {
        // The unread tail moves to the front and the file is read on behind it. With a window of
        // 8192 bytes from offset 0, a 1024-byte block at 7680 keeps 512 bytes and reads from 8192.
        std::int32_t keep = p.WindowEnd - p.NextOffset;
        // Past a known end the window holds only the 1Ah filler: keeping it
        // would make it file data, so only the file's own bytes are kept.
        if (p.WindowHasEnd && p.NextOffset + keep > p.DataEnd) keep = std::max(p.DataEnd - p.NextOffset, 0);
        if (keep > 0)
            std::memmove(p.WindowBuffer, p.WindowBuffer + (p.NextOffset - p.WindowStart),
                         static_cast<std::size_t>(keep));
        std::uint32_t at = 0;
        std::size_t got = 0;
        std::uint16_t result = 0;
        if (p.NextOffset + keep < 0) {
            result = pc::DosErrInvalidFunction;  // a position beyond 2 GiB
        } else {
            result = pc::DosSeek(p.SourceFile, p.NextOffset + keep, pc::SeekFromStart, at);
            if (result == 0)
                result = pc::DosRead(
                    p.SourceFile,
                    std::span<std::uint8_t>(p.WindowBuffer + keep, static_cast<std::size_t>(WindowSize - keep)), got);
        }
        if (result != 0) {
            ReportError(*p.Port, result);
            len = 0;
            return true;
        }
        p.WindowStart = p.NextOffset;
        // The window counts as full even after a short read, because filler covers the rest;
        // DataEnd marks where the file's bytes stop.
        p.WindowEnd = p.NextOffset + WindowSize;
        if (got < static_cast<std::size_t>(WindowSize - keep)) {
            p.DataEnd = p.WindowStart + keep + static_cast<std::int32_t>(got);
            std::memset(p.WindowBuffer + keep + got, CtrlZ, WindowSize - keep - got);
            p.WindowHasEnd = true;
        } else {
            p.WindowHasEnd = false;
        }
    }
    if (len > 0) std::memcpy(block.data(), p.WindowBuffer + (p.NextOffset - p.WindowStart), len);
    p.LastBlockOffset = p.NextOffset;
    if (p.WindowHasEnd && p.NextOffset + len >= p.DataEnd) {
        len = static_cast<std::uint16_t>(std::max(p.DataEnd - p.NextOffset, 0));
        return true;
    }
    return false;
}

// Returns the CRC-32 register without the final inversion, so an empty file gives FFFFFFFFh. A
// maxBytes of 0 sets the limit to 7FFFFFFFh bytes. When the buffer or the file cannot be had, the
// result is 0 and the error is reported with 10000 added.
std::uint32_t FileChecksum32(TransferState& p, std::string_view name, std::int32_t maxBytes) {
    pc::ShortString<79> path(name);
    comm::LastPortError = 0;
    std::int64_t limit = maxBytes == 0 ? 0x7FFFFFFF : maxBytes;
    std::uint8_t* buffer = nullptr;
    if (!comm::AllocateOrNil(buffer, WindowSize)) {
        ReportError(*p.Port, 10000 + ErrNoMemory);
        return 0;
    }
    std::uint16_t handle = 0;
    std::uint16_t result = pc::DosOpen(path, comm::ReadOnlyOpenMode, handle);
    if (result != 0) {
        comm::ReleaseAndClear(buffer, WindowSize);
        ReportError(*p.Port, static_cast<std::uint16_t>(10000 + result));
        return 0;
    }
    std::uint32_t reg = 0xFFFFFFFF;
    std::int64_t done = 0;
    while (done < limit) {
        std::size_t got = 0;
        if (pc::DosRead(handle, std::span<std::uint8_t>(buffer, WindowSize), got) != 0 || got == 0) break;
        got = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(got), limit - done));
        reg = AddToCrc32(reg, std::span<const std::uint8_t>(buffer, got));
        done += static_cast<std::int64_t>(got);
    }
    pc::DosClose(handle);
    comm::ReleaseAndClear(buffer, WindowSize);
    return reg;
}

// Fills from the right with leading zeros: 1000 becomes 000000001750. Eleven digits hold 32 bits,
// so the first is always 0.
pc::ShortString<12> Octal12(std::uint32_t value) {
    char digits[12];
    for (int i = 11; i >= 0; --i) {
        digits[i] = "01234567"[value & 7];
        value >>= 3;
    }
    return pc::ShortString<12>(std::string_view(digits, 12));
}

std::int32_t UnixSeconds(std::int32_t packed) {
    pc::LocalDateTime t = pc::UnpackDosDateTime(static_cast<std::uint32_t>(packed));
    std::uint16_t day = comm::DayNumber(static_cast<std::uint16_t>(t.Day), static_cast<std::uint16_t>(t.Month),
                                        static_cast<std::uint16_t>(t.Year));
    // A stamp with no valid date (month 0, say) counts as the epoch.
    if (day == comm::NoDate) return 0;
    // The stamp is the host's local time: its offset from UTC on that day
    // comes off, so the receiver sets the file's time as it is on the host.
    std::int32_t seconds = comm::HmsToSeconds(static_cast<std::uint8_t>(t.Hour), static_cast<std::uint8_t>(t.Minute),
                                              static_cast<std::uint8_t>(t.Second)) -
                           3600 * ZoneOffsetHours - pc::HostUtcOffsetAt(static_cast<std::uint32_t>(packed));
    // The seconds may be negative and then reach into the day before: 00:30 on a host two hours
    // ahead of UTC gives 1800 - 7200 = -5400.
    return (static_cast<std::int32_t>(day) - dayOf1970) * 86400 + seconds;
}

void InitTransfer() {
    dayOf1970 = comm::DayNumber(1, 1, 1970);
    ZoneOffsetHours = 0;
}

}  // namespace transfer
