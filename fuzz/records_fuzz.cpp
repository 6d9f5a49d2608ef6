// Fuzz target: arbitrary bytes as a BBS record (drop file, configuration
// record, conference record, BBS.DAT) through the record decoding and
// encoding, and for the drop file and the configuration also through the
// files as the door reads them at start and writes them back at the end.
// Traps when bytes read and stored back unchanged differ from the bytes read,
// when one changed field does not read back as set or moves a byte outside
// its own place, when a file the door reads and writes back comes out
// different, or when a file shorter than a record is taken as read.
//
// Input: byte 0 picks the record kind (bits 0-1), the run through the files
// (bit 2) and the file's length (bits 3-4: one record, a record and a tail,
// shorter than a record); byte 1 picks the field to change; the rest are the
// record's bytes, repeated to fill it, and the new field value.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "door/records/door_config.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

template <std::size_t N>
void Fill(std::array<std::uint8_t, N>& raw, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < N; ++i) raw[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
}

std::size_t FieldCount(auto& rec) {
    std::size_t n = 0;
    door::VisitFields(rec, [&](const auto&, std::size_t, auto&) { ++n; });
    return n;
}

// Sets field `which` from value (an integer's bytes little-endian, a
// string's bytes cut at its maximum); gives its place in the record.
template <class Rec>
void SetField(Rec& rec, std::size_t which, std::span<const std::uint8_t> value, std::size_t& at, std::size_t& width) {
    std::size_t i = 0;
    door::VisitFields(rec, [&](const auto&, std::size_t offset, auto& field) {
        if (i++ != which) return;
        using T = std::remove_cvref_t<decltype(field)>;
        at = offset;
        if constexpr (std::is_integral_v<T>) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < sizeof(T) && b < value.size(); ++b) v |= std::uint32_t{value[b]} << (8 * b);
            field = static_cast<T>(v);
            width = sizeof(T);
        } else {
            field.assign(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
            width = 1 + T::MaxLength;
        }
    });
}

// The value field `which` reads as, as bytes: integers little-endian,
// strings as their text.
template <class Rec>
std::string FieldValue(Rec& rec, std::size_t which) {
    std::string out;
    std::size_t i = 0;
    door::VisitFields(rec, [&](const auto&, std::size_t, auto& field) {
        if (i++ != which) return;
        using T = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_integral_v<T>) {
            auto v = static_cast<std::uint32_t>(field);
            for (std::size_t b = 0; b < sizeof(T); ++b) out.push_back(static_cast<char>(v >> (8 * b)));
        } else {
            out = std::string(field.view());
        }
    });
    return out;
}

template <class Rec>
void InMemory(std::span<const std::uint8_t> bytes, std::uint8_t pick) {
    Rec rec;
    Fill(rec.Raw, bytes);
    const auto asRead = rec.Raw;

    // Read and stored back untouched: the same bytes.
    door::DecodeRecord(rec);
    door::EncodeRecord(rec);
    Check(rec.Raw == asRead);

    // One field changed: it reads back as set, and no byte outside its
    // place moves.
    const std::size_t which = pick % FieldCount(rec);
    const std::size_t valueLen = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
    std::size_t at = 0, width = 0;
    SetField(rec, which, bytes.first(valueLen), at, width);
    const std::string wanted = FieldValue(rec, which);
    door::EncodeRecord(rec);
    for (std::size_t i = 0; i < rec.Raw.size(); ++i)
        if (i < at || i >= at + width) Check(rec.Raw[i] == asRead[i]);
    Rec again;
    again.Raw = rec.Raw;
    door::DecodeRecord(again);
    Check(FieldValue(again, which) == wanted);
    // And storing that again changes nothing more.
    const auto stored = again.Raw;
    door::EncodeRecord(again);
    Check(again.Raw == stored);
}

// rec holds the first record of file, every field decoded from it.
template <class Rec>
bool SameAsDecoded(Rec& rec, const std::string& file) {
    Rec expect;
    std::memcpy(expect.Raw.data(), file.data(), expect.Raw.size());
    door::DecodeRecord(expect);
    if (rec.Raw != expect.Raw) return false;
    for (std::size_t i = 0; i < FieldCount(rec); ++i)
        if (FieldValue(rec, i) != FieldValue(expect, i)) return false;
    return true;
}

// One folder for the run's files, removed when the fuzzer ends.
struct FuzzFolder {
    fs::path Path = fs::temp_directory_path() / ("korvanex-records-fuzz-" + std::to_string(::getpid()));
    FuzzFolder() { fs::create_directories(Path); }
    ~FuzzFolder() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
};

const fs::path& Folder() {
    static const FuzzFolder folder;
    return folder.Path;
}

std::string ReadHostFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file as the BBS left it; the door reads record 0 at start and, when it
// was read, writes it back at the end. The whole file must come back as it
// was: a frozen clock uses no time, so not even TimeLeft moves.
void ThroughFile(bool dropFile, std::span<const std::uint8_t> bytes, int lengthMode) {
    const std::size_t size = dropFile ? door::DoorUserSize : door::BbsConfigSize;
    std::string file(size, '\0');
    for (std::size_t i = 0; i < size; ++i) file[i] = bytes.empty() ? 0 : static_cast<char>(bytes[i % bytes.size()]);
    if (lengthMode == 1) file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());  // a tail
    if (lengthMode == 2) file.resize(bytes.empty() ? 0 : bytes[0] * size / 256);                  // short

    pc::TestMachine machine;
    machine.machine().Env["PCEXPRESS"] = Folder().string();
    gate::StartUp();
    door::DoorConfig.NodeNumber = 1;
    door::SetBbsPath();
    const fs::path host = Folder() / (dropFile ? "PCEDOOR.DA1" : "EXPRESS.CF1");
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }

    bool read = false;
    if (dropFile) {
        door::ReadDropFile();
        read = door::DoorConfig.DropFileRead;
        if (read) door::WriteDropFile();
    } else {
        door::ReadBbsConfig();
        read = door::DoorConfig.BbsConfigRead;
        if (read) door::WriteBbsConfig();
    }
    Check(read == (file.size() >= size));
    Check(ReadHostFile(host) == file);
    if (read) {
        // What was read is the record's bytes, decoded as in memory.
        if (dropFile) {
            Check(SameAsDecoded(door::DoorUser, file));
        } else {
            Check(SameAsDecoded(door::BbsConfig, file));
        }
    } else {
        // Nothing of a short file may reach the record.
        Check(dropFile ? door::DoorUser.Raw == door::DoorUserRec{}.Raw
                       : door::BbsConfig.Raw == door::BbsConfigRec{}.Raw);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t options = data[0];
    const std::uint8_t pick = data[1];
    std::span<const std::uint8_t> bytes(data + 2, size - 2);
    const int kind = options & 3;
    if (options & 4) {
        if (kind < 2) ThroughFile(kind == 0, bytes, (options >> 3) % 3);
        return 0;
    }
    switch (kind) {
        case 0: InMemory<door::DoorUserRec>(bytes, pick); break;
        case 1: InMemory<door::BbsConfigRec>(bytes, pick); break;
        case 2: InMemory<door::ConferenceRecord>(bytes, pick); break;
        case 3: InMemory<door::BbsDatRecord>(bytes, pick); break;
    }
    return 0;
}
