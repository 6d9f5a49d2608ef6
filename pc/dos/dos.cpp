#include "pc/dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "pc/dos/dos_memory.h"
#include "pc/machine/machine.h"
#include "pc/pstring.h"

namespace pc {

namespace {

// DOS hands out handles from 5 (0-4 are the standard devices) up to the
// FILES= limit.
constexpr std::uint16_t FirstHandle = 5;
constexpr std::size_t MaxHandles = 250;

constexpr std::uint16_t DosErrGeneralFailure = 31;

struct OpenFile {
    int Fd = -1;
    int LockFd = -1;  // the descriptor holding the sharing locks (may be Fd)
    std::uint8_t Access = OpenRead;
    char Drive = 'C';     // the DOS drive it was opened on
    int StandardOf = -1;  // a copy of the process's own standard handle n
};

std::vector<std::optional<OpenFile>> handles;
std::array<std::optional<OpenFile>, 5> standardHandles;

// Sharing markers: byte-range locks far beyond any data a DOS file can hold.
// An open holds a shared lock on the marker of each thing it does (reads,
// writes) and of each thing it denies others; an open that wants something is
// refused when another open holds the marker that denies it.
constexpr off_t MarkerBase = off_t{1} << 62;
constexpr off_t MarkerReads = MarkerBase + 0;
constexpr off_t MarkerWrites = MarkerBase + 1;
constexpr off_t MarkerDeniesRead = MarkerBase + 2;
constexpr off_t MarkerDeniesWrite = MarkerBase + 3;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The name in folder dir that the DOS name means: the exact name when it
// exists, else the first entry equal but for letter case, else the name as
// given.
std::string MatchName(const std::string& dir, std::string_view name) {
    std::string exact = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + std::string(name);
    if (name == "." || name == ".." || Exists(exact)) return exact;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return exact;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (SameIgnoringCase(e->d_name, name)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    if (found.empty()) return exact;
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + found;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The host path, or a DOS error (an unmapped drive other than C:).
std::uint16_t Resolve(std::string_view dosPath, std::string& host) {
    std::string base;
    bool haveDrive = dosPath.size() >= 2 && dosPath[1] == ':' &&
                     ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'));
    std::string_view rest = dosPath;
    char drive = 'C';
    if (haveDrive) {
        drive = AsciiUpCase(dosPath[0]);
        rest = dosPath.substr(2);
    }
    bool absolute = !rest.empty() && IsSeparator(rest[0]);
    if (haveDrive || absolute) {
        std::string mapped;
        if (HasMachine()) mapped = M().GetEnv(std::string("ZORBEX_DRIVE_") + drive);
        if (mapped.empty()) {
            if (drive != 'C') return DosErrInvalidDrive;
            mapped.assign(1, '/');
        }
        base = mapped;
    }
    // No drive and no leading separator: relative to the current directory,
    // which is the host's.
    std::string path = base;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        if (j > i) path = MatchName(path, rest.substr(i, j - i));
        i = j;
    }
    // assign() rather than a one-byte literal: GCC 12 reports a false overlap
    // (-Wrestrict) for the literal at -O3.
    if (path.empty()) path.assign(1, '.');
    host = path;
    return 0;
}

// 2 when the folder exists (the file is missing), 3 when the folder does not.
std::uint16_t NotFoundError(const std::string& host) {
    std::size_t slash = host.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return DosErrFileNotFound;
    return DosErrPathNotFound;
}

std::uint16_t OpenError(int err, const std::string& host) {
    if (err == ENOENT) return NotFoundError(host);
    return DosErrorFromHost(err);
}

bool HasWildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

OpenFile* Entry(std::uint16_t handle) {
    if (handle < FirstHandle) return standardHandles[handle] ? &*standardHandles[handle] : nullptr;
    std::size_t i = handle - FirstHandle;
    if (i >= handles.size() || !handles[i]) return nullptr;
    return &*handles[i];
}

// A successful open remembers the drive of the DOS path it was given.
std::uint16_t NoteDrive(std::uint16_t result, std::string_view dosPath, std::uint16_t handle) {
    if (result != 0) return result;
    OpenFile* f = Entry(handle);
    const bool haveDrive = dosPath.size() >= 2 && dosPath[1] == ':';
    if (f != nullptr) f->Drive = haveDrive ? AsciiUpCase(dosPath[0]) : 'C';
    return 0;
}

// True when some other open holds the marker.
bool MarkerHeld(int fd, off_t marker) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = marker;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// False only when another open holds the marker against us; a file system
// without these locks shares freely rather than refusing every open.
bool HoldMarker(int fd, off_t marker) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = marker;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

// The whole-file lock that makes check-and-take one step between processes.
// Our own nodes hold it for microseconds; another program may hold it for
// as long as it likes (a sysop's script serialising nodes with flock), so it
// is tried for a tenth of a second (room for many nodes at once on a loaded
// host) and then counts as a sharing violation: the caller's attempts go on,
// and a stop signal is acted on.
class ShareMutex {
public:
    explicit ShareMutex(int fd) : fd_(fd) {
        for (int attempt = 0; attempt < Attempts; ++attempt) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // A file system without these locks: shares freely.
                held_ = true;
                locked_ = false;
                return;
            }
            timespec pause{0, PauseNs};
            ::nanosleep(&pause, nullptr);
        }
    }
    ~ShareMutex() {
        if (held_ && locked_) ::flock(fd_, LOCK_UN);
    }
    ShareMutex(const ShareMutex&) = delete;
    ShareMutex& operator=(const ShareMutex&) = delete;
    bool Held() const { return held_; }

private:
    static constexpr int Attempts = 400;
    static constexpr long PauseNs = 250000;  // 400 x 0.25 ms: 100 ms at most
    int fd_;
    bool held_ = false;
    bool locked_ = true;
};

// Checks the new open against the others and takes its markers.
std::uint16_t TakeShare(int lockFd, std::uint8_t access, std::uint8_t sharing) {
    bool reads = access != OpenWrite;
    bool writes = access != OpenRead;
    bool deniesRead = sharing == 1 || sharing == 3;
    bool deniesWrite = sharing == 1 || sharing == 2;
    ShareMutex guard(lockFd);
    if (!guard.Held()) return DosErrSharingViolation;
    if ((reads && MarkerHeld(lockFd, MarkerDeniesRead)) || (writes && MarkerHeld(lockFd, MarkerDeniesWrite)) ||
        (deniesRead && MarkerHeld(lockFd, MarkerReads)) || (deniesWrite && MarkerHeld(lockFd, MarkerWrites)))
        return DosErrSharingViolation;
    if ((reads && !HoldMarker(lockFd, MarkerReads)) || (writes && !HoldMarker(lockFd, MarkerWrites)) ||
        (deniesRead && !HoldMarker(lockFd, MarkerDeniesRead)) ||
        (deniesWrite && !HoldMarker(lockFd, MarkerDeniesWrite)))
        return DosErrSharingViolation;
    return 0;
}

void CloseEntry(OpenFile& f) {
    if (f.LockFd >= 0 && f.LockFd != f.Fd) ::close(f.LockFd);
    if (f.Fd >= 0) ::close(f.Fd);
    f.Fd = f.LockFd = -1;
}

std::uint16_t AddHandle(const OpenFile& f, std::uint16_t& handle) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (!handles[i]) {
            handles[i] = f;
            handle = static_cast<std::uint16_t>(FirstHandle + i);
            return 0;
        }
    }
    if (handles.size() >= MaxHandles) return DosErrTooManyOpenFiles;
    handles.emplace_back(f);
    handle = static_cast<std::uint16_t>(FirstHandle + handles.size() - 1);
    return 0;
}

enum class Create { No, Truncate, New };

// Opens host for access with the sharing mode; a create truncates an existing
// file, a create-new fails with DosErrFileExists when there is one.
std::uint16_t OpenHost(const std::string& host, std::uint8_t access, std::uint8_t sharing, Create create,
                       std::uint16_t& handle) {
    if (handles.size() >= MaxHandles) {
        bool free = false;
        for (auto& h : handles) free = free || !h;
        if (!free) return DosErrTooManyOpenFiles;
    }
    int flags = access == OpenRead ? O_RDONLY : access == OpenWrite ? O_WRONLY : O_RDWR;
    if (create != Create::No) flags |= O_CREAT;
    if (create == Create::New) flags |= O_EXCL;
    OpenFile f;
    f.Access = access;
    // Directories, FIFOs and devices are not files DOS would open here, and
    // the host's open of a FIFO or a device can wait for ever: refuse them
    // before opening, and open without waiting (the name may change in
    // between), then check again what was opened.
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return DosErrAccessDenied;
    f.Fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (f.Fd < 0) {
        if (errno == EEXIST && create == Create::New) return DosErrFileExists;
        return errno == ENXIO ? DosErrAccessDenied : OpenError(errno, host);
    }
    if (::fstat(f.Fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f.Fd);
        return DosErrAccessDenied;
    }
    ::fcntl(f.Fd, F_SETFL, ::fcntl(f.Fd, F_GETFL) & ~O_NONBLOCK);
    if (access == OpenWrite) {
        // A read lock needs a descriptor open for reading.
        f.LockFd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } else {
        f.LockFd = f.Fd;
    }
    if (f.LockFd >= 0) {
        if (std::uint16_t r = TakeShare(f.LockFd, access, sharing); r != 0) {
            CloseEntry(f);
            return r;
        }
    }
    if (create == Create::Truncate && ::ftruncate(f.Fd, 0) != 0) {
        int err = errno;
        CloseEntry(f);
        return DosErrorFromHost(err);
    }
    if (std::uint16_t r = AddHandle(f, handle); r != 0) {
        CloseEntry(f);
        return r;
    }
    return 0;
}

}  // namespace

std::uint16_t DosErrorFromHost(int hostError) {
    switch (hostError) {
        case 0: return 0;
        case ENOENT: return DosErrFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return DosErrPathNotFound;
        case EMFILE:
        case ENFILE: return DosErrTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EEXIST:
        case ENOTEMPTY: return DosErrAccessDenied;
        case EBADF: return DosErrBadHandle;
        case EINVAL: return DosErrInvalidFunction;
        case ENOSPC:
        case EFBIG:
        case EDQUOT: return DosErrWriteFault;
        case EAGAIN:
        case EBUSY:
        case ETXTBSY: return DosErrSharingViolation;
        default: return DosErrGeneralFailure;
    }
}

std::string AbsoluteHostPath(std::string_view dosPath) {
    std::string host = HostPath(dosPath);
    if (!host.empty() && host.front() == '/') return host;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return host;
    if (host == ".") return cwd;
    std::string base(cwd);
    if (base.back() != '/') base.push_back('/');
    return base + host;
}

bool HostFileIsRegular(std::string_view path) {
    std::string host;
    if (Resolve(path, host) != 0) return false;
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

HostFileAccess HostFileAccessOf(std::string_view path) {
    std::string host;
    if (Resolve(path, host) != 0) return {};
    return {::access(host.c_str(), R_OK) == 0, ::access(host.c_str(), W_OK) == 0};
}

std::string HostPath(std::string_view dosPath) {
    std::string host;
    Resolve(dosPath, host);
    return host;
}

std::uint16_t DosGetAttributes(std::string_view path, std::uint8_t& attributes) {
    attributes = 0;
    if (path.empty()) return DosErrFileNotFound;
    if (HasWildcard(path)) return DosErrFileNotFound;
    std::string host;
    if (std::uint16_t r = Resolve(path, host); r != 0) return r;
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return OpenError(errno, host);
    if (S_ISDIR(st.st_mode)) {
        // A folder without any write permission bit is DOS's read-only
        // directory (the bits, not access(): they hold for root as well).
        attributes = AttrDirectory;
        if ((st.st_mode & 0222) == 0) attributes |= AttrReadOnly;
    } else {
        attributes = AttrArchive;
        if (::access(host.c_str(), W_OK) != 0) attributes |= AttrReadOnly;
    }
    return 0;
}

std::uint16_t DosOpen(std::string_view path, std::uint8_t openMode, std::uint16_t& handle) {
    handle = 0;
    std::uint8_t access = openMode & 0x07;
    std::uint8_t sharing = (openMode >> 4) & 0x07;
    if (access > OpenReadWrite || sharing > 4) return DosErrInvalidAccess;
    if (path.empty() || HasWildcard(path)) return DosErrFileNotFound;
    std::string host;
    if (std::uint16_t r = Resolve(path, host); r != 0) return r;
    const std::uint16_t opened = OpenHost(host, access, sharing, Create::No, handle);
    return NoteDrive(opened, path, handle);
}

std::uint16_t DosCreate(std::string_view path, std::uint16_t& handle) {
    handle = 0;
    if (path.empty() || HasWildcard(path)) return DosErrPathNotFound;
    std::string host;
    if (std::uint16_t r = Resolve(path, host); r != 0) return r;
    const std::uint16_t opened = OpenHost(host, OpenReadWrite, 0, Create::Truncate, handle);
    return NoteDrive(opened, path, handle);
}

std::uint16_t DosCreateNew(std::string_view path, std::uint16_t& handle) {
    handle = 0;
    if (path.empty() || HasWildcard(path)) return DosErrPathNotFound;
    std::string host;
    if (std::uint16_t r = Resolve(path, host); r != 0) return r;
    const std::uint16_t opened = OpenHost(host, OpenReadWrite, 0, Create::New, handle);
    return NoteDrive(opened, path, handle);
}

std::uint16_t DosRead(std::uint16_t handle, std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    if (f->Access == OpenWrite) return DosErrAccessDenied;
    while (count < buffer.size()) {
        ssize_t n = ::read(f->Fd, buffer.data() + count, buffer.size() - count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? DosErrReadFault : DosErrorFromHost(errno);
        }
        if (n == 0) break;
        count += static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint16_t DosWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::size_t& count) {
    count = 0;
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    if (f->Access == OpenRead) return DosErrAccessDenied;
    if (bytes.empty()) {
        off_t at = ::lseek(f->Fd, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(f->Fd, at) != 0) return DosErrorFromHost(errno);
        return 0;
    }
    while (count < bytes.size()) {
        ssize_t n = ::write(f->Fd, bytes.data() + count, bytes.size() - count);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A full disk is a short count, as DOS reports it.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return 0;
            return DosErrorFromHost(errno);
        }
        if (n == 0) break;
        count += static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint16_t DosAppendWrite(std::uint16_t handle, std::span<const std::uint8_t> bytes, std::size_t& count) {
    count = 0;
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    if (f->Access == OpenRead) return DosErrAccessDenied;
    if (bytes.empty()) return 0;
    // The host puts an append at the true end and writes it whole, however
    // many processes append at once.
    const int flags = ::fcntl(f->Fd, F_GETFL);
    if (flags < 0 || ::fcntl(f->Fd, F_SETFL, flags | O_APPEND) != 0) return DosErrorFromHost(errno);
    ssize_t n;
    do {
        n = ::write(f->Fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::fcntl(f->Fd, F_SETFL, flags);
    if (n == static_cast<ssize_t>(bytes.size())) {
        count = bytes.size();
        return 0;
    }
    if (n > 0) {
        // A piece went in (the disk is full): take it back, unless another
        // process has appended after it meanwhile.
        const off_t end = ::lseek(f->Fd, 0, SEEK_CUR);
        struct stat st {};
        if (end >= n && ::fstat(f->Fd, &st) == 0 && st.st_size == end) (void)!::ftruncate(f->Fd, end - n);
        return 0;
    }
    if (err == ENOSPC || err == EFBIG || err == EDQUOT) return 0;
    return DosErrorFromHost(err);
}

std::uint16_t DosSeek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) {
    position = 0;
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    int whence = origin == SeekFromStart ? SEEK_SET : origin == SeekFromCurrent ? SEEK_CUR : SEEK_END;
    if (origin > SeekFromEnd) return DosErrInvalidFunction;
    off_t at = ::lseek(f->Fd, offset, whence);
    if (at < 0) return DosErrorFromHost(errno);
    position = static_cast<std::uint32_t>(at);
    return 0;
}

std::uint16_t DosClose(std::uint16_t handle) {
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    CloseEntry(*f);
    if (handle < FirstHandle) {
        standardHandles[handle].reset();
    } else {
        handles[handle - FirstHandle].reset();
    }
    return 0;
}

std::uint16_t DosCreateUnique(std::string_view dir, std::string& path, std::uint16_t& handle) {
    handle = 0;
    path.clear();
    if (HasMachine() && DosVersion().Major < 3) return DosErrInvalidFunction;
    std::string prefix(dir);
    if (!prefix.empty() && !IsSeparator(prefix.back()) && prefix.back() != ':') prefix += '\\';
    std::string hostDir;
    if (std::uint16_t r = Resolve(prefix.empty() ? "." : prefix, hostDir); r != 0) return r;
    struct stat st {};
    if (::stat(hostDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosErrPathNotFound;
    // Eight hex digits from the clock, as DOS makes them; a taken name moves on.
    std::uint32_t seed = HasMachine() ? static_cast<std::uint32_t>(M().Time().MonotonicMs()) : 0;
    seed ^= static_cast<std::uint32_t>(::getpid()) << 12;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[9];
        std::snprintf(name, sizeof name, "%08X", seed + static_cast<std::uint32_t>(attempt) * 0x9E3779B1u);
        const std::string host = hostDir + (hostDir.back() == '/' ? "" : "/") + name;
        std::uint16_t r = OpenHost(host, OpenReadWrite, 0, Create::New, handle);
        r = NoteDrive(r, prefix, handle);
        if (r == 0) {
            path = prefix + name;
            return 0;
        }
        if (r != DosErrFileExists && !Exists(host)) return r;
    }
    return DosErrAccessDenied;
}

int DosHostDescriptor(std::uint16_t handle) {
    if (const OpenFile* f = Entry(handle)) return f->Fd;
    return handle <= 2 ? handle : -1;
}

int DosFileDescriptor(std::uint16_t handle) {
    const OpenFile* f = Entry(handle);
    return f == nullptr || f->StandardOf >= 0 ? -1 : f->Fd;
}

std::uint16_t DosDuplicateHandle(std::uint16_t handle, std::uint16_t& copy) {
    copy = 0;
    const int fd = DosHostDescriptor(handle);
    if (fd < 0) return DosErrBadHandle;
    OpenFile f;
    const OpenFile* from = Entry(handle);
    f.Access = from ? from->Access : OpenReadWrite;
    if (from) f.Drive = from->Drive;
    f.StandardOf = from ? from->StandardOf : handle;
    f.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (f.Fd < 0) return DosErrorFromHost(errno);
    if (std::uint16_t r = AddHandle(f, copy); r != 0) {
        ::close(f.Fd);
        return r;
    }
    return 0;
}

std::uint16_t DosForceDuplicate(std::uint16_t handle, std::uint16_t target) {
    const int fd = DosHostDescriptor(handle);
    if (fd < 0) return DosErrBadHandle;
    if (handle == target) return 0;
    if (target < FirstHandle && Entry(handle) != nullptr && Entry(handle)->StandardOf == target) {
        // The process's own descriptor goes back on its handle.
        if (standardHandles[target]) CloseEntry(*standardHandles[target]);
        standardHandles[target].reset();
        return 0;
    }
    OpenFile f;
    const OpenFile* from = Entry(handle);
    f.Access = from ? from->Access : OpenReadWrite;
    if (from) f.Drive = from->Drive;
    f.StandardOf = from ? from->StandardOf : handle;  // a copy of CON stays CON
    f.Fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (f.Fd < 0) return DosErrorFromHost(errno);
    if (target < FirstHandle) {
        if (standardHandles[target]) CloseEntry(*standardHandles[target]);
        standardHandles[target] = f;
        return 0;
    }
    const std::size_t i = target - FirstHandle;
    if (i >= MaxHandles) {
        ::close(f.Fd);
        return DosErrBadHandle;
    }
    if (i >= handles.size()) handles.resize(i + 1);
    if (handles[i]) CloseEntry(*handles[i]);
    handles[i] = f;
    return 0;
}

std::string DriveFolder(char drive) {
    std::string key = "ZORBEX_DRIVE_";
    key.push_back(AsciiUpCase(drive));
    std::string mapped;
    if (HasMachine()) mapped = M().GetEnv(key);
    if (mapped.empty() && key.back() == 'C') mapped.assign(1, '/');
    return mapped;
}

std::uint16_t DosHandleIsRemote(std::uint16_t handle, bool& remote) {
    remote = false;
    const OpenFile* f = Entry(handle);
    if (f == nullptr) return handle <= 4 ? 0 : DosErrBadHandle;
    if (HasMachine())
        for (char d : M().GetEnv("ZORBEX_REMOTE_DRIVES")) remote = remote || AsciiUpCase(d) == f->Drive;
    struct statfs fs {};
    if (!remote && ::fstatfs(f->Fd, &fs) == 0) {
        // NFS, SMB, CIFS, SMB2, FUSE (sshfs and the like), AFS, Coda
        for (long magic : {0x6969L, 0x517BL, 0xFF534D42L, 0xFE534D42L, 0x65735546L, 0x5346414FL, 0x73757245L})
            remote = remote || static_cast<long>(fs.f_type) == magic;
    }
    return 0;
}

char DosCurrentDrive() { return 'C'; }

std::uint16_t DosGetCurrentDirectory(char drive, std::string& directory) {
    directory.clear();
    if (drive == 0) drive = DosCurrentDrive();
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z'))) return DosErrInvalidDrive;
    std::string folder = DriveFolder(drive);
    if (folder.empty()) return DosErrInvalidDrive;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosErrNotReady;
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return DosErrPathNotFound;
    std::string cwd = buf;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string rel;
    if (folder == "/") {
        rel = cwd.substr(1);
    } else if (cwd == folder) {
        rel.clear();
    } else if (cwd.compare(0, folder.size() + 1, folder + "/") == 0) {
        rel = cwd.substr(folder.size() + 1);
    }  // a drive the current folder is not on stands at its root
    for (char& c : rel)
        if (c == '/') c = '\\';
    directory = rel;
    return 0;
}

std::uint16_t DosDelete(std::string_view path) {
    if (path.empty() || HasWildcard(path)) return DosErrFileNotFound;
    std::string host;
    if (std::uint16_t r = Resolve(path, host); r != 0) return r;
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0) return OpenError(errno, host);
    if (S_ISDIR(st.st_mode)) return DosErrAccessDenied;
    // A file that some open holds cannot go away under it.
    if (int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); fd >= 0) {
        std::uint16_t result = 0;
        {
            ShareMutex guard(fd);
            if (!guard.Held() || MarkerHeld(fd, MarkerReads) || MarkerHeld(fd, MarkerWrites) ||
                MarkerHeld(fd, MarkerDeniesRead) || MarkerHeld(fd, MarkerDeniesWrite)) {
                result = DosErrSharingViolation;
            } else if (::unlink(host.c_str()) != 0) {
                result = OpenError(errno, host);
            }
        }
        ::close(fd);
        return result;
    }
    if (::unlink(host.c_str()) != 0) return OpenError(errno, host);
    return 0;
}

std::size_t DosOpenHandleCount() {
    std::size_t n = 0;
    for (auto& h : handles) n += h.has_value();
    for (auto& h : standardHandles) n += h.has_value();
    return n;
}

std::uint32_t PackDosDateTime(const LocalDateTime& t) {
    LocalDateTime c = t;
    if (c.Year < 1980) c = LocalDateTime{1980, 1, 1, 0, 0, 0, 0, 0};
    if (c.Year > 2107) c = LocalDateTime{2107, 12, 31, 0, 23, 59, 58, 0};
    std::uint32_t date = (static_cast<std::uint32_t>(c.Year - 1980) << 9) | (static_cast<std::uint32_t>(c.Month) << 5) |
                         static_cast<std::uint32_t>(c.Day);
    std::uint32_t time = (static_cast<std::uint32_t>(c.Hour) << 11) | (static_cast<std::uint32_t>(c.Minute) << 5) |
                         static_cast<std::uint32_t>(c.Second / 2);
    return (date << 16) | time;
}

LocalDateTime UnpackDosDateTime(std::uint32_t packed) {
    LocalDateTime t;
    std::uint32_t date = packed >> 16;
    std::uint32_t time = packed & 0xFFFF;
    t.Year = static_cast<int>(1980 + (date >> 9));
    t.Month = static_cast<int>((date >> 5) & 0x0F);
    t.Day = static_cast<int>(date & 0x1F);
    t.DayOfWeek = 0;
    t.Hour = static_cast<int>(time >> 11);
    t.Minute = static_cast<int>((time >> 5) & 0x3F);
    t.Second = static_cast<int>((time & 0x1F) * 2);
    t.Hundredths = 0;
    return t;
}

std::int32_t HostUtcOffsetAt(std::uint32_t packed) {
    const LocalDateTime t = UnpackDosDateTime(packed);
    std::tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;  // the host knows whether daylight saving was on then
    if (::mktime(&tm) == static_cast<std::time_t>(-1)) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

namespace {

std::uint32_t PackHostTime(std::time_t when) {
    std::tm tm{};
    if (::localtime_r(&when, &tm) == nullptr) return PackDosDateTime(LocalDateTime{1980, 1, 1, 0, 0, 0, 0, 0});
    return PackDosDateTime(
        LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0});
}

// One field (name or extension) against its part of the pattern.
bool FieldMatch(std::string_view pattern, std::string_view name) {
    std::size_t at = 0;
    for (char p : pattern) {
        if (p == '*') return true;
        if (p == '?') {
            if (at < name.size()) ++at;  // past the end "?" matches nothing
            continue;
        }
        if (at >= name.size() || AsciiLower(p) != AsciiLower(name[at])) return false;
        ++at;
    }
    return at == name.size();
}

std::pair<std::string_view, std::string_view> SplitName(std::string_view name, bool atLastDot) {
    std::size_t dot = atLastDot ? name.rfind('.') : name.find('.');
    if (dot == std::string_view::npos) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// The attributes DOS would show for a host entry; false for entries DOS has
// no form for (sockets, devices, dangling links).
bool EntryAttributes(const std::string& host, std::string_view name, std::uint8_t& attr, std::uint32_t& size,
                     std::uint32_t& time) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        attr = AttrDirectory;
    } else if (S_ISREG(st.st_mode)) {
        attr = AttrArchive;
        if (::access(host.c_str(), W_OK) != 0) attr |= AttrReadOnly;
    } else {
        return false;
    }
    if (!name.empty() && name[0] == '.') attr |= AttrHidden;
    size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(st.st_size);
    time = PackHostTime(st.st_mtime);
    return true;
}

// Takes the next pending name that the search attributes let through.
std::uint16_t NextEntry(DosSearchRecord& s) {
    while (!s.Pending.empty()) {
        std::string name = std::move(s.Pending.front());
        s.Pending.erase(s.Pending.begin());
        std::string host = s.Folder + (s.Folder.back() == '/' ? "" : "/") + name;
        std::uint8_t attr = 0;
        std::uint32_t size = 0, time = 0;
        if (!EntryAttributes(host, name, attr, size, time)) continue;
        // Hidden, system and directory entries need their bit; read-only and
        // archive never keep an entry out.
        if ((attr & (AttrHidden | AttrSystem | AttrDirectory)) & ~s.SearchAttr) continue;
        s.Attr = attr;
        s.Size = attr & AttrDirectory ? 0 : size;
        s.Time = time;
        s.Name = name;
        return 0;
    }
    s.Name.clear();
    return DosErrNoMoreFiles;
}

}  // namespace

bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
    auto [pBase, pExt] = SplitName(pattern, false);
    auto [nBase, nExt] = SplitName(name, true);
    return FieldMatch(pBase, nBase) && FieldMatch(pExt, nExt);
}

std::uint16_t DosFindFirst(std::string_view mask, std::uint8_t attributes, DosSearchRecord& search) {
    search = DosSearchRecord{};
    search.SearchAttr = attributes;
    std::size_t cut = mask.find_last_of("\\/:");
    std::string_view folder = cut == std::string_view::npos ? std::string_view{} : mask.substr(0, cut + 1);
    std::string_view pattern = cut == std::string_view::npos ? mask : mask.substr(cut + 1);
    // "C:\" and "\" name a root; a trailing separator elsewhere is dropped.
    std::string folderPath(folder);
    if (folderPath.size() > 1 && IsSeparator(folderPath.back()) && !(folderPath.size() == 3 && folderPath[1] == ':'))
        folderPath.pop_back();
    std::string host;
    if (folderPath.empty()) {
        host = ".";
    } else if (std::uint16_t r = Resolve(folderPath, host); r != 0) {
        return DosErrPathNotFound;
    }
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DosErrPathNotFound;
    if (pattern.empty()) return DosErrNoMoreFiles;
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) return DosErrPathNotFound;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (DosWildcardMatch(pattern, name)) search.Pending.emplace_back(name);
    }
    ::closedir(d);
    std::sort(search.Pending.begin(), search.Pending.end());
    search.Folder = host;
    return NextEntry(search);
}

std::uint16_t DosFindNext(DosSearchRecord& search) {
    if (search.Folder.empty()) return DosErrNoMoreFiles;
    return NextEntry(search);
}

std::uint16_t DosGetFileTime(std::uint16_t handle, std::uint32_t& packed) {
    packed = 0;
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    struct stat st {};
    if (::fstat(f->Fd, &st) != 0) return DosErrorFromHost(errno);
    packed = PackHostTime(st.st_mtime);
    return 0;
}

std::uint16_t DosSetFileTime(std::uint16_t handle, std::uint32_t packed) {
    OpenFile* f = Entry(handle);
    if (f == nullptr) return DosErrBadHandle;
    LocalDateTime t = UnpackDosDateTime(packed);
    std::tm tm{};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    tm.tm_isdst = -1;
    std::time_t when = ::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return DosErrInvalidFunction;
    struct timespec times[2] = {{when, 0}, {when, 0}};
    if (::futimens(f->Fd, times) != 0) return DosErrorFromHost(errno);
    return 0;
}

void InitDos() {
    for (auto& h : handles)
        if (h) CloseEntry(*h);
    handles.clear();
    for (auto& h : standardHandles)
        if (h) CloseEntry(*h);
    for (auto& h : standardHandles) h.reset();
}

}  // namespace pc
