// DOS file services on host files: DOS paths, attributes, handles opened with
// a DOS open-mode byte (access and sharing bits), create, read, write, seek,
// close, delete, and DOS error numbers for every failure.
//
// Paths: "\" and "/" both separate; a drive letter maps to the host folder in
// the machine's ZORBEX_DRIVE_<letter> variable (without one, "C:" is the host's
// root); a relative path is relative to the current directory; each name is
// matched without regard to letter case when the exact name is missing, so
// PCEDOOR.DA1 finds pcedoor.da1.
//
// Sharing modes hold between processes on the same host (and between handles
// of this process) through advisory locks on marker bytes far beyond the data,
// taken under a short exclusive lock, so two nodes deny each other as on a
// network drive. The compatibility mode denies others nothing, but it still
// has to pass the denials of the other opens of the file.
//
// Every operation returns 0 or a DOS error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"

namespace pc {

// DOS error numbers.
inline constexpr std::uint16_t DosErrInvalidFunction = 1;
inline constexpr std::uint16_t DosErrFileNotFound = 2;
inline constexpr std::uint16_t DosErrPathNotFound = 3;
inline constexpr std::uint16_t DosErrTooManyOpenFiles = 4;
inline constexpr std::uint16_t DosErrAccessDenied = 5;
inline constexpr std::uint16_t DosErrBadHandle = 6;
inline constexpr std::uint16_t DosErrInvalidAccess = 12;  // bad open-mode byte
inline constexpr std::uint16_t DosErrInvalidDrive = 15;
inline constexpr std::uint16_t DosErrNotReady = 21;
inline constexpr std::uint16_t DosErrWriteFault = 29;
inline constexpr std::uint16_t DosErrReadFault = 30;
inline constexpr std::uint16_t DosErrSharingViolation = 32;
inline constexpr std::uint16_t DosErrNoMoreFiles = 18;
inline constexpr std::uint16_t DosErrFileExists = 80;

// File attribute bits.
inline constexpr std::uint8_t AttrReadOnly = 0x01;
inline constexpr std::uint8_t AttrHidden = 0x02;
inline constexpr std::uint8_t AttrSystem = 0x04;
inline constexpr std::uint8_t AttrVolumeLabel = 0x08;
inline constexpr std::uint8_t AttrDirectory = 0x10;
inline constexpr std::uint8_t AttrArchive = 0x20;

// Open-mode byte: access in bits 0-2, sharing in bits 4-6.
inline constexpr std::uint8_t OpenRead = 0x00;
inline constexpr std::uint8_t OpenWrite = 0x01;
inline constexpr std::uint8_t OpenReadWrite = 0x02;
inline constexpr std::uint8_t ShareCompat = 0x00;
inline constexpr std::uint8_t ShareDenyAll = 0x10;
inline constexpr std::uint8_t ShareDenyWrite = 0x20;
inline constexpr std::uint8_t ShareDenyRead = 0x30;
inline constexpr std::uint8_t ShareDenyNone = 0x40;

// Seek origins.
inline constexpr std::uint8_t SeekFromStart = 0;
inline constexpr std::uint8_t SeekFromCurrent = 1;
inline constexpr std::uint8_t SeekFromEnd = 2;

// The host path a DOS path names. Existing names are matched case-
// insensitively; a missing last name is kept as given (for a create).
std::string HostPath(std::string_view dosPath);

// Get-file-attributes. Directories report AttrDirectory; read-only host files
// AttrReadOnly; other files AttrArchive.
std::uint16_t DosGetAttributes(std::string_view path, std::uint8_t& attributes);

// Opens an existing file; the handle is 5 or more.
std::uint16_t DosOpen(std::string_view path, std::uint8_t openMode, std::uint16_t& handle);
// Creates a file, or truncates an existing one (which must pass the sharing
// rules first); opened read/write in compatibility mode.
std::uint16_t DosCreate(std::string_view path, std::uint16_t& handle);
// Creates a file that must not exist yet (DosErrFileExists when it does);
// nothing another process wrote is ever truncated.
std::uint16_t DosCreateNew(std::string_view path, std::uint16_t& handle);
// Reads up to buffer.size() bytes; count 0 at the end of the file.
std::uint16_t DosRead(std::uint16_t handle, std::span<std::uint8_t> buffer, std::size_t& count);
// Writes the bytes; count short of the size when the disk is full. A write of
// 0 bytes sets the end of the file at the current position, as DOS does.
std::uint16_t DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::size_t& count);
// Writes the bytes at the true end of the file in one piece, whatever other
// handles or processes add at the same moment. count is bytes.size(), or 0
// when they did not all fit (a full disk): a piece is taken back, so the file
// never ends in half of them.
std::uint16_t DosAppendWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::size_t& count);
std::uint16_t DosSeek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position);
std::uint16_t DosClose(std::uint16_t handle);
std::uint16_t DosDelete(std::string_view path);

// Create-unique (DOS 3.0 on): a new file with a name DOS makes up in the
// folder dir (a DOS path ending in a separator); path is dir + the name.
// Invalid function on DOS before 3.0.
std::uint16_t DosCreateUnique(std::string_view dir, std::string& path, std::uint16_t& handle);

// Duplicate and force-duplicate. Handles 0-4 are the standard devices: the
// process's own descriptors until a force-duplicate puts a file there.
std::uint16_t DosDuplicateHandle(std::uint16_t handle, std::uint16_t& copy);
std::uint16_t DosForceDuplicate(std::uint16_t handle, std::uint16_t target);
// The host descriptor behind a handle, -1 for none; for a standard handle
// not redirected, the process's own descriptor.
int DosHostDescriptor(std::uint16_t handle);
// The descriptor of the file a handle is redirected to; -1 when the handle
// is DOS's CON (a standard handle not redirected, or a copy of one) or not
// open. A child gets the console's CON for the former, never the process's
// own standard descriptors (in a remote run they may be the caller's line).
int DosFileDescriptor(std::uint16_t handle);

// IOCTL "is handle remote": a file on a network drive. Drives are remote
// when listed in ZORBEX_REMOTE_DRIVES (letters) or when the host folder is
// on a network file system.
std::uint16_t DosHandleIsRemote(std::uint16_t handle, bool& remote);

// The current drive ('C') and a drive's current directory without the drive
// and the leading backslash ("" at the root); drive 0 is the current one.
// Invalid drive for an unmapped letter, not ready when its folder is gone.
char DosCurrentDrive();
std::uint16_t DosGetCurrentDirectory(char drive, std::string& directory);
// The host folder a drive letter stands for ("" when unmapped).
std::string DriveFolder(char drive);

// HostPath, made absolute from the current directory (for messages).
std::string AbsoluteHostPath(std::string_view dosPath);

// True when the path names a regular host file (not a folder, FIFO or
// device).
bool HostFileIsRegular(std::string_view path);
// What this process may do with the host file behind a DOS path (false for
// both when it cannot be told).
struct HostFileAccess {
    bool Read = false;
    bool Write = false;
};
HostFileAccess HostFileAccessOf(std::string_view path);

// The DOS error number for a host errno value.
std::uint16_t DosErrorFromHost(int hostError);

// Handles open now (tests check that nothing leaks).
std::size_t DosOpenHandleCount();

// File date and time stamps in DOS's packed form: the date in the high word
// (bits 9-15 years since 1980, 5-8 month, 0-4 day), the time in the low word
// (bits 11-15 hours, 5-10 minutes, 0-4 seconds / 2). Local time. Dates
// outside 1980..2107 are held to the nearest end of that range.
std::uint32_t PackDosDateTime(const LocalDateTime& t);
LocalDateTime UnpackDosDateTime(std::uint32_t packed);  // weekday and hundredths 0
// Seconds the host's local time is ahead of UTC at the local date and time
// of a packed stamp (its time zone and daylight saving on that day).
std::int32_t HostUtcOffsetAt(std::uint32_t packed);
// The stamp of an open file (its host modification time), and setting it.
std::uint16_t DosGetFileTime(std::uint16_t handle, std::uint32_t& packed);
std::uint16_t DosSetFileTime(std::uint16_t handle, std::uint32_t packed);

// Find-first/find-next: the search state and the entry found, as DOS keeps
// them in the disk transfer area. The mask's last name may hold wildcards by
// DOS rules: name and extension are matched apart (split at the last dot of
// a host name), "*" matches the rest of its field, "?" one character or the
// end of the field, letters without regard to case; a mask without a dot
// finds only names without an extension. A plain file is always found; a
// hidden (a host name starting with "."), system or directory entry only
// when its bit is in the search attributes. The stand-in's directory order
// is name order, so a search is repeatable.
struct DosSearchRecord {
    std::uint8_t Attr = 0;
    std::uint32_t Time = 0;  // packed date and time
    std::uint32_t Size = 0;  // held to 4 GiB - 1
    std::string Name;        // the host name as it is
    // The search: the host folder and the names still to report.
    std::string Folder;
    std::vector<std::string> Pending;
    std::uint8_t SearchAttr = 0;
};
// 0 and the first entry; 3 when the mask's folder is missing, 18 when
// nothing matches.
std::uint16_t DosFindFirst(std::string_view mask, std::uint8_t attributes, DosSearchRecord& search);
// 0 and the next entry, or 18 when there are no more.
std::uint16_t DosFindNext(DosSearchRecord& search);
// The DOS wildcard rule alone, for one name.
bool DosWildcardMatch(std::string_view pattern, std::string_view name);

// Closes every handle still open (program start).
void InitDos();

}  // namespace pc
