// korvanex-records: makes the BBS's record files from a readable text form and
// shows what a record file holds in that same form.
//
//   korvanex-records make TEXTFILE OUTFILE
//   korvanex-records dump FILE [DoorUser|BbsConfig|ConferenceRec|BbsDat]
//
// The text form: one "Name = value" per line, "#" starts a comment line.
// "Record = DoorUser" (or BbsConfig, ConferenceRec, BbsDat) starts a record;
// a file may hold several (CONFER.CFG has one per conference). Field names
// are those of the door's records; strings are text, with \xNN for a control
// byte, a byte above 7Eh, a backslash, or a space at either end; numbers are
// decimal (0x... is accepted too). Every byte the named fields do not give is
// written as "Raw.<offset> = <hex bytes>", so dump then make gives the file
// back byte for byte. "Length = n" marks a last record that the file holds
// only the first n bytes of.
//
// Without a type, dump takes it from the file name (PCEDOOR.DA*, EXPRESS.CF*,
// CONFER.CFG, BBS.DAT).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/run/records.h"

namespace {

// Carries every failure this tool reports itself. It has no standard exception base, so a handler
// must name it. Inner helpers throw the bare message, callers that know the text line put path and
// line number in front, and main prints the result and exits with 1.
struct ToolError {
    std::string Message;
};

enum class Kind { DoorUser, BbsConfig, ConferenceRec, BbsDat };

// Size is both the step by which a dump cuts the file into records and the upper limit for a
// Length line.
struct KindInfo {
    Kind K;
    std::string_view Name;
    std::size_t Size;
};

// A new kind needs a row here and a case in WithRecord, plus a test in KindFromFileName if its
// file name should identify it.
constexpr KindInfo Kinds[] = {
    {Kind::DoorUser, "DoorUser", door::DoorUserSize},
    {Kind::BbsConfig, "BbsConfig", door::BbsConfigSize},
    {Kind::ConferenceRec, "ConferenceRec", door::ConferenceRecSize},
    {Kind::BbsDat, "BbsDat", door::BbsDatSize},
};

// The match is exact, upper and lower case included. The pointer leads into the constant table, so
// it stays valid for the whole run; nullptr means an unknown name.
const KindInfo* FindKind(std::string_view name) {
    for (const auto& k : Kinds)
        if (k.Name == name) return &k;
    return nullptr;
}

// Calls f with a freshly made record of the kind (its Raw all zero).
template <class F>
void WithRecord(Kind k, F&& f) {
    // Turns the run-time kind into a compile-time record type, so f must be generic and compile
    // for all four. There is no default: a kind without a case would return without calling f. The
    // record is destroyed on return, so f must not keep a reference to it.
    switch (k) {
        case Kind::DoorUser: {
            auto r = std::make_unique<door::DoorUserRec>();
            f(*r);
            break;
        }
        case Kind::BbsConfig: {
            auto r = std::make_unique<door::BbsConfigRec>();
            f(*r);
            break;
        }
        case Kind::ConferenceRec: {
            auto r = std::make_unique<door::ConferenceRecord>();
            f(*r);
            break;
        }
        case Kind::BbsDat: {
            auto r = std::make_unique<door::BbsDatRecord>();
            f(*r);
            break;
        }
    }
}

// ---- strings -------------------------------------------------------------

std::string EscapeText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Make trims each value, so a plain space at either end would be lost on the way back. The
        // text " a b" becomes "\x20a b", with the inner space left readable.
        bool edgeSpace = c == ' ' && (i == 0 || i + 1 == s.size());
        if (c < 0x20 || c > 0x7E || c == '\\' || edgeSpace) {
            // Four characters and the terminating zero. Because c is unsigned, %02X gives exactly
            // two digits even for bytes above 7Fh.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses EscapeText and also takes a doubled backslash, which EscapeText does not write itself.
// Any other use of a backslash throws, so a typing slip cannot end up in a record as literal text.
std::string UnescapeText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must exist before they are read: "\x4" fails this test and falls through to
        // the throw.
        if (i + 3 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            int hi = HexDigit(s[i + 2]), lo = HexDigit(s[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // With the loop's own step this passes the four characters of the escape.
                i += 3;
                continue;
            }
        }
        if (i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        throw ToolError{"bad escape in \"" + std::string(s) + "\" (use \\xNN)"};
    }
    return out;
}

// The casts matter because isspace is undefined for negative char values. Text of nothing but
// white space comes back empty.
std::string Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// The sign comes off before the base is chosen, so "-0x10" gives -16. The whole text must be used
// up: "12a", an empty string and a bare "0x" all throw, as does a value too large for long long.
long long ParseNumber(const std::string& text) {
    std::string_view s = text;
    bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    long long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) throw ToolError{"not a number: " + text};
    return negative ? -v : v;
}

template <class T>
void SetField(T& field, const std::string& value, std::string_view name) {
    if constexpr (std::is_integral_v<T>) {
        long long v = ParseNumber(value);
        // The test is made in long long before narrowing. Without it, 70000 put into an unsigned
        // 16-bit field would quietly become 4464.
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
            throw ToolError{std::string(name) + ": " + value + " is out of range"};
        field = static_cast<T>(v);
    } else {
        std::string bytes = UnescapeText(value);
        // The limit applies to the unescaped bytes, so "\x0D" counts as one character and not
        // four.
        if (bytes.size() > T::MaxLength)
            throw ToolError{std::string(name) + ": longer than " + std::to_string(T::MaxLength) + " characters"};
        field.assign(bytes);
    }
}

// The counterpart of SetField: what it returns must be readable by SetField and give the same
// value again.
template <class T>
std::string ShowField(const T& field) {
    if constexpr (std::is_integral_v<T>) {
        return std::to_string(static_cast<long long>(field));
    } else {
        return EscapeText(field.view());
    }
}

// Writes every named field into raw, as a record made from text holds it.
template <class Rec>
void PutFields(Rec& rec, std::span<std::uint8_t> raw) {
    // Both directions rely on this function: make builds its output with it, and dump compares the
    // file against its result to find what needs a Raw line. Bytes outside the fields are not
    // touched, so the caller decides what they hold.
    door::VisitFields(rec, [&](const auto&, std::size_t at, auto& field) {
        using T = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_integral_v<T>) {
            // A negative value wraps when converted, -2 becoming FFFFFFFEh, and sizeof(T) tells
            // how many bytes the field takes in the record.
            door::detail::PutLittle(raw, at, sizeof(T), static_cast<std::uint32_t>(field));
        } else {
            field.StoreField(raw.data() + at);
        }
    });
}

// ---- make ------------------------------------------------------------------

struct Pending {
    const KindInfo* Info = nullptr;
    // The line number is kept because names and values are checked in BuildRecord, after the whole
    // text has been read.
    struct Field {
        std::string Name, Value;
        int Line;
    };
    std::vector<Field> Fields;
    // Offset and bytes of each Raw line in text order, held apart from Fields so that they can be
    // applied after them.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> Raws;
    std::size_t Length = 0;  // 0 = whole record
};

// Works in a fixed order: set the fields, encode them into Raw, lay the Raw lines on top, then cut
// to Length. Text order between field lines and Raw lines therefore has no effect.
std::vector<std::uint8_t> BuildRecord(const Pending& p, const std::string& textPath) {
    std::vector<std::uint8_t> out;
    WithRecord(p.Info->K, [&](auto& rec) {
        for (const auto& [name, value, line] : p.Fields) {
            try {
                // VisitFields goes through all the fields, so a flag records the match. A name
                // given twice is set twice and the later line wins.
                bool found = false;
                door::VisitFields(rec, [&](const auto& fieldName, std::size_t, auto& field) {
                    if (std::string_view(fieldName) == name) {
                        SetField(field, value, name);
                        found = true;
                    }
                });
                if (!found) throw ToolError{"no field " + name + " in " + std::string(p.Info->Name)};
            } catch (const ToolError& e) {
                throw ToolError{textPath + ":" + std::to_string(line) + ": " + e.Message};
            }
        }
        // Must come before the Raw lines are copied in, since a Raw line may cover bytes inside a
        // field and has to override what the field encodes to.
        PutFields(rec, rec.Raw);
        for (const auto& [at, bytes] : p.Raws) {
            if (at + bytes.size() > rec.Raw.size())
                throw ToolError{"Raw." + std::to_string(at) + " runs past the end of the record"};
            std::copy(bytes.begin(), bytes.end(), rec.Raw.begin() + static_cast<std::ptrdiff_t>(at));
        }
        out.assign(rec.Raw.begin(), rec.Raw.end());
    });
    // The cut comes last, so a short record may still name fields beyond its end. Dump prints such
    // fields too; they are checked here but do not reach the file.
    if (p.Length != 0) {
        if (p.Length > out.size()) throw ToolError{"Length is longer than the record"};
        out.resize(p.Length);
    }
    return out;
}

// White space is dropped before the digits are paired, so "0A FF" and "0AFF" give the same two
// bytes. An empty value or an odd number of digits throws.
std::vector<std::uint8_t> ParseHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
    if (digits.empty() || digits.size() % 2 != 0) throw ToolError{"Raw needs pairs of hex digits: " + text};
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) throw ToolError{"not hex: " + text};
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

void Make(const std::string& textPath, const std::string& outPath) {
    std::ifstream in(textPath, std::ios::binary);
    if (!in) throw ToolError{"cannot read " + textPath};
    std::vector<Pending> records;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Catching per line lets the helpers throw without knowing where they are; the handler
        // adds the place.
        try {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string trimmed = Trim(line);
            // A "#" counts as a comment mark at the start of a line alone; later in the line it
            // belongs to the value.
            if (trimmed.empty() || trimmed[0] == '#') continue;
            // Splits at the first "=", so a value may itself contain one: "A = b=c" gives "b=c".
            auto eq = trimmed.find('=');
            if (eq == std::string::npos) throw ToolError{"expected Name = value"};
            std::string name = Trim(std::string_view(trimmed).substr(0, eq));
            std::string value = Trim(std::string_view(trimmed).substr(eq + 1));
            if (name == "Record") {
                const KindInfo* k = FindKind(value);
                if (k == nullptr) throw ToolError{"unknown record type " + value};
                records.push_back({k, {}, {}, 0});
                continue;
            }
            if (records.empty()) throw ToolError{"a \"Record = <type>\" line must come first"};
            // Fetched anew for each line because adding a record can move the vector's elements
            // and leave an older reference dangling.
            Pending& p = records.back();
            if (name == "Length") {
                long long n = ParseNumber(value);
                // Zero is refused because Pending uses it for "whole record". A Length equal to
                // the full size is allowed but still ties the record to the last place.
                if (n <= 0 || static_cast<std::size_t>(n) > p.Info->Size) throw ToolError{"bad Length " + value};
                p.Length = static_cast<std::size_t>(n);
            } else if (name.starts_with("Raw.")) {
                // The offset goes through ParseNumber, so "Raw.0x10" and "Raw.16" mean the same
                // byte.
                long long at = ParseNumber(name.substr(4));
                if (at < 0) throw ToolError{"bad offset in " + name};
                p.Raws.emplace_back(static_cast<std::size_t>(at), ParseHex(value));
            } else {
                p.Fields.push_back({name, value, lineNo});
            }
        } catch (const ToolError& e) {
            throw ToolError{textPath + ":" + std::to_string(lineNo) + ": " + e.Message};
        }
    }
    if (records.empty()) throw ToolError{textPath + ": no record"};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Dump cuts the file at fixed steps, so a short record in the middle would shift all the
        // records behind it.
        if (records[i].Length != 0 && i + 1 != records.size())
            throw ToolError{textPath + ": only the last record may be short"};
        auto rec = BuildRecord(records[i], textPath);
        bytes.insert(bytes.end(), rec.begin(), rec.end());
    }
    // Opened after all records are built, so an error in the text leaves an existing output file
    // as it was.
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this test also covers a path that
    // cannot be opened.
    if (!out) throw ToolError{"cannot write " + outPath};
}

// ---- dump ------------------------------------------------------------------

void DumpRecord(const KindInfo& info, std::span<const std::uint8_t> bytes, std::ostream& os) {
    os << "Record = " << info.Name << "\n";
    if (bytes.size() < info.Size) os << "Length = " << bytes.size() << "\n";
    WithRecord(info.K, [&](auto& rec) {
        // For a short record the rest of Raw stays zero, and fields lying there are decoded from
        // zeros. Raw must be filled before DecodeRecord, and the fields are read after it.
        std::copy(bytes.begin(), bytes.end(), rec.Raw.begin());
        door::DecodeRecord(rec);
        door::VisitFields(
            rec, [&](const auto& name, std::size_t, auto& field) { os << name << " = " << ShowField(field) << "\n"; });
        // What the fields alone would make; every other byte is shown raw.
        std::vector<std::uint8_t> fromFields(info.Size, 0);
        // Encodes the decoded fields the way make will. Bytes no field covers are zero here, so
        // they get a Raw line when the file holds something else there.
        PutFields(rec, fromFields);
        std::size_t i = 0;
        while (i < bytes.size()) {
            if (bytes[i] == fromFields[i]) {
                ++i;
                continue;
            }
            // A run of differing bytes; short gaps of equal ones join runs.
            std::size_t end = i + 1, gap = 0;
            // Up to four equal bytes are bridged. Differences at 10 and 15 give one line of six
            // bytes at Raw.10; at 10 and 16 they give two lines. No run is extended once it has 32
            // bytes, though a bridged gap can take the last step to 36.
            for (std::size_t j = i + 1; j < bytes.size() && gap <= 4 && end - i < 32; ++j) {
                if (bytes[j] != fromFields[j]) {
                    end = j + 1;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            os << "Raw." << i << " =";
            for (std::size_t j = i; j < end; ++j) {
                char buf[4];
                std::snprintf(buf, sizeof buf, " %02X", bytes[j]);
                os << buf;
            }
            os << "\n";
            i = end;
        }
    });
}

// Drops the directory, with either kind of slash, and ignores case. Two names are matched by their
// start, so "pcedoor.da1" counts as DoorUser; the other two must match in full.
const KindInfo* KindFromFileName(std::string path) {
    auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.starts_with("PCEDOOR.DA")) return FindKind("DoorUser");
    if (name.starts_with("EXPRESS.CF")) return FindKind("BbsConfig");
    if (name == "CONFER.CFG") return FindKind("ConferenceRec");
    if (name == "BBS.DAT") return FindKind("BbsDat");
    return nullptr;
}

void Dump(const std::string& path, const KindInfo* info) {
    // A type given by the user comes first; the file name is looked at when there is none.
    if (info == nullptr) info = KindFromFileName(path);
    if (info == nullptr) throw ToolError{"cannot tell the record type of " + path + "; name it"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError{"cannot read " + path};
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw ToolError{path + " is empty"};
    // Collected first and printed at the end, so a failure part way leaves standard output empty.
    std::ostringstream os;
    for (std::size_t at = 0; at < bytes.size(); at += info->Size) {
        if (at != 0) os << "\n";
        // The last piece may be shorter: with records of 100 bytes, a file of 250 gives pieces of
        // 100, 100 and 50.
        std::size_t n = std::min(info->Size, bytes.size() - at);
        DumpRecord(*info, std::span<const std::uint8_t>(bytes.data() + at, n), os);
    }
    std::cout << os.str();
}

int Usage() {
    std::cerr << "usage: korvanex-records make TEXTFILE OUTFILE\n"
                 "       korvanex-records dump FILE [DoorUser|BbsConfig|ConferenceRec|BbsDat]\n";
    // Wrong usage exits with 2, which a script can tell from 1 for a failed run.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "make") {
            Make(args[1], args[2]);
            return 0;
        }
        if ((args.size() == 2 || args.size() == 3) && args[0] == "dump") {
            const KindInfo* info = nullptr;
            if (args.size() == 3) {
                info = FindKind(args[2]);
                if (info == nullptr) throw ToolError{"unknown record type " + args[2]};
            }
            Dump(args[1], info);
            return 0;
        }
        return Usage();
    } catch (const ToolError& e) {
        std::cerr << "korvanex-records: " << e.Message << "\n";
        return 1;
    }
}
