// The transfer framework: everything about sending files that does not depend
// on the protocol. A TransferState holds one transfer's counters, timers and
// hooks; the file list is a DOS wildcard mask walked with find-first/next;
// ReadSourceBlock hands out blocks of the file from an 8192-byte read-ahead
// window that a step back or a jump re-reads; the accessors feed the transfer
// window; FileChecksum32, Octal12 and UnixSeconds serve the ZMODEM file
// header.
//
// Errors go through ReportError on the transfer's port (modulo 10000 while a
// transfer runs); every operation that can fail sets LastPortError to 0 first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "comm/timers.h"
#include "pc/dos/dos.h"
#include "pc/pstring.h"
#include "transfer/transfer_port.h"

namespace transfer {

inline constexpr std::uint16_t WindowSize = 8192;

// Codes of the framework.
inline constexpr std::uint16_t ErrNoFileName = 2;
inline constexpr std::uint16_t ErrNoMemory = 8;
inline constexpr std::uint16_t ErrMaskPathNotFound = 9905;
inline constexpr std::uint16_t ErrNoMoreFiles = 9906;
inline constexpr std::uint16_t ErrNoMask = 9916;
// The engine's markers: a header was received, no header yet. The progress
// hook never sees them.
inline constexpr std::uint16_t MarkHeaderReceived = 9937;
inline constexpr std::uint16_t MarkNoHeaderYet = 9938;

// File log events.
inline constexpr std::uint8_t LogFileStarted = 4;
inline constexpr std::uint8_t LogFileSent = 5;
inline constexpr std::uint8_t LogFileFailed = 6;
inline constexpr std::uint8_t LogFileSkipped = 7;

// Option bit: the file header carries the whole path, not only the name.
inline constexpr std::uint16_t OptionFullPath = 0x0001;

struct TransferState;

using ProgressProc = std::function<void(TransferState& p, bool starting, bool ending)>;
using NextFileProc = std::function<bool(TransferState& p, pc::ShortString<79>& name)>;
using FileLogProc = std::function<void(TransferState& p, std::uint8_t event)>;
using IdleProc = std::function<void(TransferState& p)>;
using OpenSourceProc = std::function<void(TransferState& p)>;
using ReadSourceProc = std::function<bool(TransferState& p, std::span<std::uint8_t> block, std::uint16_t& len)>;

struct TransferState {
    TransferPort* Port = nullptr;
    std::int32_t FileSize = 0;
    std::int32_t FileDate = 0;  // DOS packed date and time
    ProgressProc ProgressHook;
    std::uint32_t CheckRegister = 0;  // CRC-16 in the low 16 bits, or CRC-32
    std::uint16_t ReplyWaitTicks = 182;
    std::uint16_t ReplyRetries = 10;
    std::uint16_t BlockSize = 128;
    std::uint16_t Options = 0;
    std::uint16_t AckWaitTicks = 1092;
    std::int32_t ResumeOffset = 0;
    pc::ShortString<79> SourceName;
    NextFileProc NextFileHook;
    pc::DosSearchRecord FindState;
    pc::ShortString<79> SendMask;
    bool SearchRestart = false;
    FileLogProc FileLogHook;
    IdleProc IdleHook;
    std::int32_t BytesLeft = 0;
    std::int32_t BytesSent = 0;  // counted from offset 0
    std::uint16_t RetryCount = 0;
    std::uint16_t ErrorCount = 0;
    comm::TickTimer FileClock;
    std::int32_t FileTicks = 0;
    std::uint8_t ProgressDepth = 0;
    std::uint16_t LineCharsPerSec = 0;
    std::uint16_t FrameOverhead = 0;
    std::uint16_t TurnaroundMs = 0;
    comm::TickTimer ProgressClock;
    bool ProgressDue = false;
    std::uint16_t ProgressPeriod = 91;
    OpenSourceProc OpenSourceHook;
    ReadSourceProc ReadSourceHook;
    std::uint16_t SourceFile = 0;  // DOS handle, record size 1
    std::uint8_t* WindowBuffer = nullptr;
    std::int32_t WindowStart = 0;
    std::int32_t WindowEnd = 0;
    std::int32_t LastBlockOffset = 0;
    std::int32_t NextOffset = 0;
    std::int32_t DataEnd = 0;
    bool WindowHasEnd = false;
    bool SourceOpen = false;
    std::uint8_t SavedOpenMode = 0;
};

// Allocates the record and its window; on failure reports 8 and leaves
// nothing allocated (p empty).
void CreateTransfer(TransferState*& p, TransferPort* port, std::uint16_t options);
// Releases the window and the record (closing a file still open); p empty.
void DestroyTransfer(TransferState*& p);
void SetProgressHook(TransferState& p, ProgressProc proc);
void SetSendMask(TransferState& p, std::string_view mask);  // cut to 79

// Read-only accessors for the transfer window.
pc::PString CurrentFileName(const TransferState& p);
inline std::int32_t CurrentFileSize(const TransferState& p) { return p.FileSize; }
inline std::int32_t CurrentFileTicks(const TransferState& p) { return p.FileTicks; }
inline std::uint16_t CurrentErrorCount(const TransferState& p) { return p.ErrorCount; }
inline std::int32_t CurrentResumeOffset(const TransferState& p) { return p.ResumeOffset; }
// BytesSent less what still waits in the output buffer (overhead counted out).
std::int32_t BytesDelivered(const TransferState& p);
// FileSize - BytesDelivered, never below 0.
std::int32_t BytesOutstanding(const TransferState& p);
// Seconds to move size bytes at the line's useful rate.
std::int32_t EstimateSendSeconds(const TransferState& p, std::int32_t size);

// Status.
void CallProgress(TransferState& p, bool starting, bool ending);
void ProgressBegin(TransferState& p);
void ProgressFinish(TransferState& p);
void ClearProgress(TransferState& p);

// Files.
bool NextMaskMatch(TransferState& p, pc::ShortString<79>& name);
void OpenSource(TransferState& p);
void CloseSource(TransferState& p);
// Copies len bytes at NextOffset into block (which holds at least len
// bytes); true when the block reaches the end of the file (len is then cut
// to what is left). NextOffset is not moved.
bool ReadSourceBlock(TransferState& p, std::span<std::uint8_t> block, std::uint16_t& len);
// CRC-32 register (not inverted) over the first maxBytes of a file, 0 = all.
std::uint32_t FileChecksum32(TransferState& p, std::string_view name, std::int32_t maxBytes);

// File header helpers.
pc::ShortString<12> Octal12(std::uint32_t value);
// The local time zone's hours ahead of UTC, taken off file stamps; 0 here.
extern std::int16_t ZoneOffsetHours;
std::int32_t UnixSeconds(std::int32_t packed);

// Start-up: the day number of 1 January 1970.
void InitTransfer();

}  // namespace transfer
