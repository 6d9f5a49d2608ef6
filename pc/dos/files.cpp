/*
 * Puts buffered and record-based file access on top of DOS handles, where a handle of 0 means
 * closed. Opening, moving and transferring go to the Dos* calls, and results pass through Done,
 * which stores them in the object and copies failures into one record shared by both classes.
 * Record files go straight to the handle. Text files keep one buffer that serves either input,
 * refilled by Fill, or output, emptied by FlushBuffer. A name has to be bound with Assign before
 * an open, and buffered output reaches the file only on a flush, a close or a full buffer.
 */
#include "pc/dos/files.h"

#include <algorithm>
#include <array>

#include "pc/dos/dos.h"
#include "pc/machine/runtime.h"

namespace pc {

namespace {
constexpr char CtrlZ = 0x1A;
// Bits 4 to 6 of an open-mode byte; the access bits below them are masked away.
constexpr std::uint8_t SharingBits = 0x70;
}  // namespace

std::uint8_t FileMode = DefaultFileMode;

void CheckIo(std::uint16_t code, std::source_location where) {
    if (code != 0) RunError(code, where);
}

namespace {
// Shared by all record and text files. Only a failure overwrites it, so it can describe an older
// operation than the one that has just succeeded.
FileFailure lastFailure;
}  // namespace

void InitFiles() {
    FileMode = DefaultFileMode;
    lastFailure = {};
}

// ---- RecordFile ----

RecordFile::~RecordFile() {
    if (IsOpen()) Close();
}

const FileFailure& LastFileFailure() { return lastFailure; }

// Most codes map straight to a phrase. Access denied covers several causes, so the path is
// examined again here, and the answer describes the file as it is now, not as it was when the
// operation failed.
std::string FailureReason(std::uint16_t code, std::string_view dosPath) {
    switch (code) {
        case DosErrFileNotFound: return "not found";
        case DosErrPathNotFound: return "its folder was not found";
        case DosErrTooManyOpenFiles: return "too many open files";
        case DosErrAccessDenied: {
            std::uint8_t attributes = 0;
            if (DosGetAttributes(dosPath, attributes) != 0) return "permission denied";
            if (attributes & AttrDirectory) return "it is a folder";
            if (!HostFileIsRegular(dosPath)) return "not a regular file (a FIFO or a device)";
            // Name the right that is missing.
            const HostFileAccess may = HostFileAccessOf(dosPath);
            if (may.Read && !may.Write) return "permission denied: this user may read it but not write it";
            if (!may.Read && may.Write) return "permission denied: this user may write it but not read it";
            if (!may.Read) return "permission denied: this user may neither read nor write it";
            // Reached when the user may both read and write the file, so its rights do not explain
            // the refusal.
            return "permission denied";
        }
        case DosErrSharingViolation: return "held by another program (sharing violation)";
        case DosErrWriteFault:
        case IoDiskWrite: return "the disk is full, or the write failed";
        case DosErrReadFault: return "the read failed";
        case IoReadPastEnd: return "shorter than expected (read past the end)";
        case IoFileNotOpen: return "the file is not open";
        default: return "DOS error " + std::to_string(code);
    }
}

// Clearing the result also wipes what closing the former file returned; a caller who needs that
// code has to call Close first.
void RecordFile::Assign(std::string_view path) {
    if (IsOpen()) Close();
    name_ = std::string(path);
    result_ = 0;
}

std::uint16_t RecordFile::Reset(std::uint16_t recordSize) {
    if (IsOpen()) Close();
    // A size of 0 becomes 1, because FileSize and FilePos divide by it.
    recordSize_ = std::max<std::uint16_t>(recordSize, 1);
    return Done(DosOpen(name_, FileMode, handle_));
}

std::uint16_t RecordFile::Rewrite(std::uint16_t recordSize) {
    if (IsOpen()) Close();
    recordSize_ = std::max<std::uint16_t>(recordSize, 1);
    return Done(DosCreate(name_, handle_));
}

std::uint16_t RecordFile::Seek(std::uint32_t record) {
    if (!IsOpen()) return Done(IoFileNotOpen);
    // The product is taken in 64 bits so that a large record number cannot wrap to a valid-looking
    // place. Record 40,000,000 of 128 bytes lies at 5,120,000,000, which 32 bits would turn into
    // 825,032,704. The limit is the largest offset DosSeek's signed argument can hold.
    std::uint64_t at = std::uint64_t{record} * recordSize_;
    if (at > 0x7FFFFFFF) return Done(DosErrInvalidFunction);
    std::uint32_t pos = 0;
    return Done(DosSeek(handle_, static_cast<std::int32_t>(at), SeekFromStart, pos));
}

std::uint16_t RecordFile::Read(std::span<std::uint8_t> record) {
    if (!IsOpen()) return Done(IoFileNotOpen);
    // Moving by 0 from the current place only reports the position, which is needed if the read
    // comes up short.
    std::uint32_t before = 0;
    if (std::uint16_t r = DosSeek(handle_, 0, SeekFromCurrent, before); r != 0) return Done(r);
    std::size_t got = 0;
    if (std::uint16_t r = DosRead(handle_, record, got); r != 0) return Done(r);
    if (got < record.size()) {
        // Half a record is no record: stay where the read began.
        std::uint32_t pos = 0;
        DosSeek(handle_, static_cast<std::int32_t>(before), SeekFromStart, pos);
        return Done(IoReadPastEnd);
    }
    return Done(0);
}

// A short write is reported as a disk write error even though DOS itself returned success. Unlike
// Read, nothing here moves the position back.
std::uint16_t RecordFile::Write(std::span<const std::uint8_t> record) {
    if (!IsOpen()) return Done(IoFileNotOpen);
    std::size_t put = 0;
    if (std::uint16_t r = DosWrite(handle_, record, put); r != 0) return Done(r);
    return Done(put < record.size() ? IoDiskWrite : 0);
}

// Finds the length by going to the end and then returning to the saved position. A trailing part
// of a record is not counted: 1000 bytes in records of 128 give 7, with 104 bytes left over.
std::uint16_t RecordFile::FileSize(std::uint32_t& records) {
    records = 0;
    if (!IsOpen()) return Done(IoFileNotOpen);
    std::uint32_t here = 0, end = 0, pos = 0;
    if (std::uint16_t r = DosSeek(handle_, 0, SeekFromCurrent, here); r != 0) return Done(r);
    if (std::uint16_t r = DosSeek(handle_, 0, SeekFromEnd, end); r != 0) return Done(r);
    DosSeek(handle_, static_cast<std::int32_t>(here), SeekFromStart, pos);
    records = end / recordSize_;
    return Done(0);
}

std::uint16_t RecordFile::FilePos(std::uint32_t& record) {
    record = 0;
    if (!IsOpen()) return Done(IoFileNotOpen);
    std::uint32_t here = 0;
    if (std::uint16_t r = DosSeek(handle_, 0, SeekFromCurrent, here); r != 0) return Done(r);
    // Rounds down, so a position inside a record gives that record's number.
    record = here / recordSize_;
    return Done(0);
}

std::uint16_t RecordFile::Close() {
    if (!IsOpen()) return Done(IoFileNotOpen);
    std::uint16_t r = DosClose(handle_);
    // Cleared even when DosClose fails, so the destructor or a later Assign does not close the
    // same handle number again.
    handle_ = 0;
    return Done(r);
}

// Relies on the create-new call to test and create in one request. A file that already exists
// counts as success. There is no file object here, so a failure is recorded directly instead of
// through Done.
std::uint16_t CreateFileIfMissing(std::string_view path) {
    std::uint16_t handle = 0;
    std::uint16_t r = DosCreateNew(path, handle);
    if (r == DosErrFileExists) return 0;
    if (r == 0) r = DosClose(handle);
    if (r != 0) lastFailure = {r, std::string(path)};
    return r;
}

// Common exit of the operations: stores the code for IoResult, notes a failure with this file's
// name and hands the code back, so callers can return it directly.
std::uint16_t RecordFile::Done(std::uint16_t code) {
    if (code != 0) lastFailure = {code, name_};
    return result_ = code;
}

std::uint16_t TextFile::Done(std::uint16_t code) {
    if (code != 0) lastFailure = {code, name_};
    return result_ = code;
}

// ---- TextFile ----

TextFile::~TextFile() {
    if (IsOpen()) Close();
}

void TextFile::Assign(std::string_view path) {
    if (IsOpen()) Close();
    name_ = std::string(path);
    // A fresh binding is a plain text file again, whatever was bound before.
    haveInputMode_ = false;
    result_ = 0;
}

// At least one byte: with an empty buffer, Fill would take every read for the end of the file, and
// doubling in Write would never make room.
void TextFile::SetBufferSize(std::size_t bytes) { bufferSize_ = std::max<std::size_t>(bytes, 1); }

void TextFile::SetInputOpenMode(std::uint8_t mode) {
    haveInputMode_ = true;
    // Keeps the sharing part only, so 0x42 is stored as 0x40; Reset adds the read access itself.
    inputMode_ = static_cast<std::uint8_t>(mode & SharingBits);
}

// Shared start of Reset, Rewrite and Append. Assigning the buffer anew brings it back to the
// configured size after an append has enlarged it, and clears what the previous use left. The mode
// matters only when an existing file is opened.
std::uint16_t TextFile::Open(std::uint8_t mode, bool create, bool input) {
    if (IsOpen()) Close();
    buffer_.assign(bufferSize_, 0);
    pos_ = end_ = 0;
    atEnd_ = false;
    input_ = input;
    appending_ = false;
    std::uint16_t r = create ? DosCreate(name_, handle_) : DosOpen(name_, mode, handle_);
    // IsOpen looks only at the handle, so a failed open must leave it at 0.
    if (r != 0) handle_ = 0;
    return Done(r);
}

std::uint16_t TextFile::Reset() {
    // FileMode is for record files; a plain text file is opened for reading in
    // compatibility mode, so the sharing left by the last record open neither
    // locks others out of it nor keeps it from opening.
    std::uint8_t sharing = haveInputMode_ ? inputMode_ : ShareCompat;
    return Open(static_cast<std::uint8_t>(sharing | OpenRead), false, true);
}

std::uint16_t TextFile::Rewrite() { return Open(0, true, false); }

std::uint16_t TextFile::Append() {
    // Compatibility mode, whatever FileMode says: a log that several nodes
    // append to must not lock the others out.
    if (std::uint16_t r = Open(OpenReadWrite | ShareCompat, false, false); r != 0) return r;
    // A Ctrl-Z in the last 128 bytes marks where the text ends; new lines go
    // there, not after it.
    std::uint32_t end = 0, pos = 0;
    DosSeek(handle_, 0, SeekFromEnd, end);
    // Gives the start of the part to search: a file of 1000 bytes is read from 872, one of 50
    // bytes from 0 with only 50 bytes requested.
    std::uint32_t from = end > 128 ? end - 128 : 0;
    std::array<std::uint8_t, 128> tail{};
    std::size_t got = 0;
    if (DosSeek(handle_, static_cast<std::int32_t>(from), SeekFromStart, pos) == 0 &&
        DosRead(handle_, std::span(tail).first(end - from), got) == 0) {
        auto z = std::find(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(got), CtrlZ);
        if (z != tail.begin() + static_cast<std::ptrdiff_t>(got)) {
            std::size_t none = 0;
            DosSeek(handle_, static_cast<std::int32_t>(from + (z - tail.begin())), SeekFromStart, pos);
            // A DOS write of zero bytes sets the file's length to the current position, which cuts
            // off the Ctrl-Z and whatever follows it.
            DosWrite(handle_, {}, none);
        }
    }
    // Set last, since Open clears it; from here on Write may enlarge the buffer and FlushBuffer
    // uses the appending call.
    appending_ = true;
    return Done(0);
}

// On true, buffer_[pos_] is a valid unread byte, which the readers below depend on. The end of the
// file is remembered and not asked for again until the next open, whereas a read error is not
// remembered, so the next call tries once more.
bool TextFile::Fill() {
    if (pos_ < end_) return true;
    if (atEnd_) return false;
    std::size_t got = 0;
    if (std::uint16_t r = DosRead(handle_, buffer_, got); r != 0) {
        Done(r);
        return false;
    }
    pos_ = 0;
    end_ = got;
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    return true;
}

std::uint16_t TextFile::Read(char& c) {
    // Set before any check, so each failing path also hands back the end-of-text character.
    c = CtrlZ;
    if (!IsOpen()) return Done(IoFileNotOpen);
    if (!input_) return Done(IoNotOpenForInput);
    // Clears the older result first; Fill changes it only on a read error, so a plain end of file
    // returns 0.
    Done(0);
    if (!Fill()) return result_;
    c = static_cast<char>(buffer_[pos_]);
    // The text ends at Ctrl-Z: it is read, but never passed.
    if (c != CtrlZ) ++pos_;
    return result_;
}

std::uint16_t TextFile::ReadLn(PString& line) {
    line.clear();
    if (!IsOpen()) return Done(IoFileNotOpen);
    if (!input_) return Done(IoNotOpenForInput);
    Done(0);
    while (Fill()) {
        char c = static_cast<char>(buffer_[pos_]);
        // The Ctrl-Z stays unread, so later reads and Eof still see the end of the text.
        if (c == CtrlZ) return result_;
        ++pos_;
        if (c == '\n') return result_;
        if (c == '\r') {
            // The LF may be the first byte of the next buffer load, so the buffer is refilled
            // before looking. A CR with no LF after it ends the line as well.
            if (Fill() && buffer_[pos_] == '\n') ++pos_;
            return result_;
        }
        line.push_back(c);
    }
    return result_;
}

std::uint16_t TextFile::ReadLn() {
    PString skipped;
    return ReadLn(skipped);
}

// Eof does the refill and the open checks. The run may stop in the middle of a line, because it
// ends where the buffer does.
std::span<const std::uint8_t> TextFile::Buffered() {
    if (Eof()) return {};
    const auto held = std::span<const std::uint8_t>(buffer_).subspan(pos_, end_ - pos_);
    const auto z = std::find(held.begin(), held.end(), static_cast<std::uint8_t>(CtrlZ));
    return held.first(static_cast<std::size_t>(z - held.begin()));
}

// Limited to the bytes held and never refills, so a count that is too large cannot move past the
// loaded data.
void TextFile::Skip(std::size_t count) { pos_ += std::min(count, end_ - pos_); }

// More than a query: it can read from the file, and it replaces the stored result.
bool TextFile::Eof() {
    if (!IsOpen()) {
        Done(IoFileNotOpen);
        return true;
    }
    if (!input_) {
        Done(IoNotOpenForInput);
        return true;
    }
    Done(0);
    if (!Fill()) return true;
    return buffer_[pos_] == CtrlZ;
}

bool TextFile::Eoln() {
    if (Eof()) return true;
    // Eof returned false, so a byte is waiting at this position.
    return buffer_[pos_] == '\r' || buffer_[pos_] == '\n';
}

std::uint16_t TextFile::Write(std::string_view text) {
    if (!IsOpen()) return Done(IoFileNotOpen);
    if (input_) return Done(IoNotOpenForOutput);
    for (char c : text) {
        // Room is made only when another byte needs it, so a buffer that has just become full
        // stays held.
        if (pos_ == buffer_.size()) {
            // Appended text is held until the flush, so a line written at
            // once goes to the file in one piece and is never torn by another
            // node's line; past a bound it goes in parts.
            if (appending_ && buffer_.size() < MaxAppendHeld) {
                // From the default 128 bytes, nine doublings reach 65536; after that, a full
                // buffer is flushed instead. The held bytes keep their places, so pos_ is
                // unchanged.
                buffer_.resize(buffer_.size() * 2);
            } else if (std::uint16_t r = FlushBuffer(); r != 0) {
                return Done(r);
            }
        }
        buffer_[pos_++] = static_cast<std::uint8_t>(c);
    }
    return Done(0);
}

std::uint16_t TextFile::WriteLn(std::string_view text) {
    if (std::uint16_t r = Write(text); r != 0) return r;
    return Write("\r\n");
}

// Returns its code without recording it; the callers pass it to Done.
std::uint16_t TextFile::FlushBuffer() {
    if (pos_ == 0) return 0;
    std::size_t put = 0;
    std::size_t held = pos_;
    // Emptied before the write, so after a failure these bytes are dropped and a later Close does
    // not send them again.
    pos_ = 0;
    // Another node may add lines at the same moment: an append goes to the
    // true end in one piece, or not at all when the disk is full.
    const auto bytes = std::span<const std::uint8_t>(buffer_).first(held);
    std::uint16_t r = appending_ ? DosAppendWrite(handle_, bytes, put) : DosWrite(handle_, bytes, put);
    if (r != 0) return r;
    return put < held ? IoDiskWrite : 0;
}

std::uint16_t TextFile::Flush() {
    if (!IsOpen()) return Done(IoFileNotOpen);
    if (input_) return Done(0);
    return Done(FlushBuffer());
}

std::uint16_t TextFile::Close() {
    if (!IsOpen()) return Done(IoFileNotOpen);
    // The handle is closed even when the flush fails, and the flush error takes precedence over
    // the one from closing.
    std::uint16_t r = input_ ? 0 : FlushBuffer();
    std::uint16_t c = DosClose(handle_);
    handle_ = 0;
    pos_ = end_ = 0;
    return Done(r != 0 ? r : c);
}

}  // namespace pc
