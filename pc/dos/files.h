// The language run-time's file variables over the DOS file services:
// `FileMode`, record files (`RecordFile`) and text files (`TextFile`).
//
// Every operation returns its I/O result: 0, a DOS error number (2 file not
// found, 3 path not found, 5 access denied, 32 sharing violation ...) or a
// run-time error number (100 read past end, 101 disk write error, 103 file not
// open, 104 not open for input, 105 not open for output). The door runs with
// I/O checking on, so most callers wrap the call in CheckIo, which raises
// RunError(code) at the caller's place:
//
//     pc::RecordFile f;
//     f.Assign(path);
//     pc::CheckIo(f.Reset(1704));
//     pc::CheckIo(f.Read(record));
//
// The last result also stays readable as IoResult() until the next operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pstring.h"

namespace pc {

// Run-time error numbers of the file routines.
inline constexpr std::uint16_t IoReadPastEnd = 100;
inline constexpr std::uint16_t IoDiskWrite = 101;
inline constexpr std::uint16_t IoFileNotOpen = 103;
inline constexpr std::uint16_t IoNotOpenForInput = 104;
inline constexpr std::uint16_t IoNotOpenForOutput = 105;

// The open-mode byte that RecordFile::Reset uses (text files do not use it).
// Start value 2: read/write, compatibility mode.
inline constexpr std::uint8_t DefaultFileMode = 2;
extern std::uint8_t FileMode;

// FileMode back to its start value (program start; the exit handler), the
// last failure forgotten.
void InitFiles();

// Raises RunError(code) when code is not 0.
void CheckIo(std::uint16_t code, std::source_location where = std::source_location::current());

// A file of fixed-size records.
class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile();  // closes a file left open

    void Assign(std::string_view path);
    // Opens the existing file with FileMode; position 0.
    std::uint16_t Reset(std::uint16_t recordSize);
    // Creates or truncates the file; read/write.
    std::uint16_t Rewrite(std::uint16_t recordSize);
    // To record n (0-based).
    std::uint16_t Seek(std::uint32_t record);
    // One record: record.size() bytes (normally the record size). A record
    // that is not all there gives 100 and leaves the position where it was.
    std::uint16_t Read(std::span<std::uint8_t> record);
    std::uint16_t Write(std::span<const std::uint8_t> record);
    // Whole records in the file.
    std::uint16_t FileSize(std::uint32_t& records);
    std::uint16_t FilePos(std::uint32_t& record);
    std::uint16_t Close();

    bool IsOpen() const { return handle_ != 0; }
    std::uint16_t RecordSize() const { return recordSize_; }
    const std::string& Name() const { return name_; }
    std::uint16_t IoResult() const { return result_; }

private:
    std::uint16_t Done(std::uint16_t code);

    std::string name_;
    std::uint16_t handle_ = 0;
    std::uint16_t recordSize_ = 128;
    std::uint16_t result_ = 0;
};

// The last operation of a RecordFile or TextFile that failed: its result
// and the file's DOS path, for the sysop's diagnostics.
struct FileFailure {
    std::uint16_t Code = 0;
    std::string Path;
};
const FileFailure& LastFileFailure();

// Why a file operation with that result failed, in a few words for a sysop
// ("not found", "permission denied", "not a regular file", ...); the host
// path is looked at where the number alone does not tell.
std::string FailureReason(std::uint16_t code, std::string_view dosPath);

// Creates an empty file unless one exists (then 0 as well); it never
// truncates, so lines another node wrote a moment before are kept.
std::uint16_t CreateFileIfMissing(std::string_view path);

// A text file: lines end in CR LF (a lone LF also ends a line when read), a
// Ctrl-Z byte ends the text. Reads and writes go through a buffer, 128 bytes
// unless SetBufferSize says otherwise.
class TextFile {
public:
    static constexpr std::size_t DefaultBufferSize = 128;
    static constexpr std::size_t MaxAppendHeld = 64 * 1024;

    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();  // flushes and closes a file left open

    // Binds the name; a file still open is closed first. The file is a plain
    // one again: an input open mode set before is dropped.
    void Assign(std::string_view path);
    // For the next opens; takes effect at Reset/Rewrite/Append.
    void SetBufferSize(std::size_t bytes);
    // The sharing bits Reset uses from now on (access is always read).
    // Without it, Reset opens in compatibility mode: FileMode does not apply
    // to text files.
    void SetInputOpenMode(std::uint8_t mode);

    std::uint16_t Reset();    // existing file, for reading
    std::uint16_t Rewrite();  // created or truncated, for writing
    // Existing file, for writing at its end (a final Ctrl-Z is dropped), in
    // compatibility mode. What is written is held until a flush (Flush,
    // Close, or past MaxAppendHeld bytes) and then goes to the true end of
    // the file in one piece, or not at all on a full disk (101), so lines
    // that other nodes add at the same moment are neither lost nor torn.
    std::uint16_t Append();

    // One character; at the end of the text Ctrl-Z (1Ah), as the run-time gives.
    std::uint16_t Read(char& c);
    // The rest of the line without its end, cut at the string's maximum; then
    // on to the next line.
    std::uint16_t ReadLn(PString& line);
    template <std::size_t N>
    std::uint16_t ReadLn(ShortString<N>& line) {
        PString whole;
        std::uint16_t r = ReadLn(whole);
        line = whole;
        return r;
    }
    // Skips to the start of the next line.
    std::uint16_t ReadLn();
    // The bytes the buffer holds from the next one on, up to a Ctrl-Z or the
    // buffer's end, for a reader that takes text in runs; a used-up buffer is
    // refilled first. Empty exactly when Eof is true (IoResult says whether
    // the file could not be read). Valid until the next read of any kind.
    std::span<const std::uint8_t> Buffered();
    // Passes count bytes of Buffered(), as that many Reads would.
    void Skip(std::size_t count);
    // End of the text: no more bytes, or the next byte is Ctrl-Z. True also
    // when the file is not open for input (IoResult then says why).
    bool Eof();
    // At a line end (CR or LF next) or at Eof.
    bool Eoln();

    std::uint16_t Write(std::string_view text);
    std::uint16_t WriteLn(std::string_view text = {});  // text, CR, LF
    std::uint16_t Flush();
    std::uint16_t Close();

    bool IsOpen() const { return handle_ != 0; }
    bool IsInput() const { return handle_ != 0 && input_; }
    const std::string& Name() const { return name_; }
    std::size_t BufferSize() const { return bufferSize_; }
    std::uint16_t IoResult() const { return result_; }

private:
    std::uint16_t Done(std::uint16_t code);
    std::uint16_t Open(std::uint8_t mode, bool create, bool input);
    // Refills the buffer when it is used up; false at the end of the file or
    // on a read error (result_ says which).
    bool Fill();
    std::uint16_t FlushBuffer();

    std::string name_;
    std::uint16_t handle_ = 0;
    bool input_ = false;
    bool haveInputMode_ = false;
    std::uint8_t inputMode_ = 0;
    std::size_t bufferSize_ = DefaultBufferSize;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;  // next byte in buffer_ (input) / bytes held (output)
    std::size_t end_ = 0;  // bytes in buffer_ (input)
    bool atEnd_ = false;   // the last read returned 0 bytes
    bool appending_ = false;
    std::uint16_t result_ = 0;
};

}  // namespace pc
