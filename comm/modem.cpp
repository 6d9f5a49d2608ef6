/*
 * Interprets what a modem answers and supplies the default Hayes tables for doing so. The readable
 * lists of commands, responses and numeric codes are packed into byte tables, and CreateModem
 * points a new ModemState at them. FindCommand, MatchResponse and LookupNumeric walk whatever
 * tables the state points to, using its lengths, so another table in the same layout works too.
 * Text answers go through MatchResponse and ConnectSpeedIn, numeric ones through LookupNumeric,
 * and ResultCode turns a result into an error code.
 */
#include "comm/modem.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/utils.h"

namespace comm {
namespace {

// One command before packing. The code identifies it, not the text: S appears twice, as 11 and 12.
struct CommandDef {
    std::uint8_t Code;
    std::string_view Text;
    std::uint8_t Flags;
};

struct ResponseDef {
    std::string_view Text;
    std::uint8_t Result;
};

constexpr CommandDef Commands[] = {
    {1, "A", 0x07},  {2, "A/", 0x00}, {3, "C", 0x03},   {4, "D", 0x0F},   {5, "E", 0x03},
    {6, "F", 0x03},  {7, "H", 0x03},  {8, "M", 0x03},   {9, "O", 0x03},   {10, "Q", 0x03},
    {11, "S", 0x03}, {12, "S", 0x03}, {13, "P", 0x03},  {14, "V", 0x03},  {15, "X", 0x03},
    {16, "Z", 0x03}, {17, "T", 0x03}, {19, "&C", 0x03}, {20, "&D", 0x03}, {21, "+++", 0x00},
};

// Order matters only between texts of equal length, where MatchResponse keeps the earlier one.
constexpr ResponseDef Responses[] = {
    {"CONNECT", ResultConnect},    {"NO CARRIER", ResultNoCarrier},
    {"ERROR", ResultError},        {"NO DIAL", ResultNoDialTone},
    {"NO TONE", ResultNoDialTone}, {"BUSY", ResultBusy},
    {"NO ANSWER", ResultNoAnswer}, {"VOICE", ResultVoice},
    {"RING", ResultRing},          {"OK", ResultOk},
};

// Each entry is a length, the flags, the text and the code. The length leaves out its own byte, so
// D becomes 3, 0Fh, 'D', 4. Bytes left over stay 0, which ends a scan.
constexpr auto BuildCommands() {
    std::array<std::uint8_t, CommandTableSize> t{};
    std::size_t p = 0;
    for (const auto& c : Commands) {
        t[p++] = static_cast<std::uint8_t>(c.Text.size() + 2);
        t[p++] = c.Flags;
        for (char ch : c.Text) t[p++] = static_cast<std::uint8_t>(ch);
        t[p++] = c.Code;
    }
    return t;
}

// Same scheme without flags: OK becomes 3, 'O', 'K' and the result.
constexpr auto BuildResponses() {
    std::array<std::uint8_t, ResponseTableSize> t{};
    std::size_t p = 0;
    for (const auto& r : Responses) {
        t[p++] = static_cast<std::uint8_t>(r.Text.size() + 1);
        for (char ch : r.Text) t[p++] = static_cast<std::uint8_t>(ch);
        t[p++] = r.Result;
    }
    return t;
}

// Entries have a fixed four bytes with the speed bits high byte first, so answer 10 starts 0Ah,
// 00h, 10h. LookupNumeric must read them in the same order.
constexpr auto BuildCodes() {
    std::array<std::uint8_t, CodeTableSize> t{};
    // (numeric answer, speed bits, result)
    struct Code {
        std::uint8_t Numeric;
        std::uint16_t Bits;
        std::uint8_t Result;
    };
    constexpr Code codes[] = {
        {0, 0, 0},       {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4},
        {5, 0x0008, 1},  {6, 0, 6}, {7, 0, 7}, {8, 0, 8}, {9, 0, ResultUnknown},
        {10, 0x0010, 1},
    };
    std::size_t p = 0;
    for (const auto& c : codes) {
        t[p++] = c.Numeric;
        t[p++] = static_cast<std::uint8_t>(c.Bits >> 8);
        t[p++] = static_cast<std::uint8_t>(c.Bits);
        t[p++] = c.Result;
    }
    return t;
}

constexpr std::array<SRegister, 13> SRegisterDefaults{{
    {0, 255, 0},
    {0, 255, 0},
    {0, 127, 43},
    {0, 127, 13},
    {0, 127, 10},
    {0, 32, 8},
    {0, 255, 2},
    {1, 255, 30},
    {0, 255, 2},
    {1, 255, 6},
    {1, 255, 7},
    {1, 255, 70},
    {20, 255, 50},
}};

// Returns a view into the table, not a copy, and checks no bounds; callers first make sure the
// entry fits.
std::string_view TextAt(const std::uint8_t* table, std::size_t at, std::size_t length) {
    return {reinterpret_cast<const char*>(table + at), length};
}

}  // namespace

const std::array<std::uint8_t, CommandTableSize> HayesCommands = BuildCommands();
const std::array<std::uint8_t, ResponseTableSize> HayesResponses = BuildResponses();
const std::array<std::uint8_t, CodeTableSize> HayesCodes = BuildCodes();

// Finds the first entry with this code. flags and text are written only on success, and a missing
// table counts as empty.
bool FindCommand(const ModemState& m, std::uint8_t code, std::uint8_t& flags, pc::PString& text) {
    const std::uint8_t* t = m.CommandTable;
    std::size_t size = t == nullptr ? 0 : m.CommandTableLength;
    // An entry of L takes L + 1 bytes; one that would run past the table
    // ends it like a length of 0.
    for (std::size_t p = 0; p < size && t[p] != 0;) {
        std::size_t length = t[p];
        // A length below 2 has no room for flags and code, and would make length - 2 wrap around
        // to a huge text size.
        if (length < 2 || p + length >= size) break;
        if (t[p + length] == code) {
            flags = t[p + 1];
            text = TextAt(t, p + 2, length - 2);
            return true;
        }
        p += length + 1;
    }
    return false;
}

// The longest known text found anywhere in the line wins, so a line holding both RING and NO
// CARRIER gives the result for NO CARRIER. No match gives ResultUnknown.
std::uint8_t MatchResponse(const ModemState& m, std::string_view line) {
    const std::uint8_t* t = m.ResponseTable;
    std::size_t size = t == nullptr ? 0 : m.ResponseTableLength;
    std::uint8_t result = ResultUnknown;
    std::size_t best = 0;
    for (std::size_t p = 0; p < size && t[p] != 0;) {
        std::size_t length = t[p];
        if (p + length >= size) break;
        std::string_view text = TextAt(t, p + 1, length - 1);
        // Strictly longer, so an entry with empty text can never match, though every line contains
        // it.
        if (text.size() > best && line.find(text) != std::string_view::npos) {
            best = text.size();
            result = t[p + length];
        }
        p += length + 1;
    }
    return result;
}

// Bit 0 is the error-correction flag and is masked off: 0010h and 0011h both give 2400. No speed
// bit, or several together, gives 0.
std::int32_t SpeedOfBits(std::uint16_t bits) {
    switch (bits & 0xFFFE) {
        case 0x0004: return 600;
        case 0x0008: return 1200;
        case 0x0010: return 2400;
        case 0x0020: return 4800;
        case 0x0040: return 7200;
        case 0x0080: return 9600;
        case 0x0100: return 12000;
        case 0x0200: return 14400;
        default: return 0;
    }
}

// Looks up an answer given as a number. speed and corrected are written only for a connect result,
// so the caller should set them beforehand.
std::uint8_t LookupNumeric(const ModemState& m, std::int32_t numeric, std::int32_t& speed, bool& corrected) {
    const std::uint8_t* t = m.CodeTable;
    std::size_t size = t == nullptr ? 0 : m.CodeTableLength;
    for (std::size_t p = 0; p + 4 <= size; p += 4) {
        // The first entry is the answer 0; a later 0 ends the table.
        if (p > 0 && t[p] == 0) break;
        // The comparison is done in the wider type, so an answer such as 256 matches nothing
        // instead of wrapping to 0.
        if (t[p] != numeric) continue;
        std::uint8_t result = t[p + 3];
        if (result == ResultConnect) {
            std::uint16_t bits = static_cast<std::uint16_t>(t[p + 1] << 8 | t[p + 2]);
            speed = SpeedOfBits(bits);
            corrected = (bits & 1) != 0;
        }
        return result;
    }
    return ResultUnknown;
}

namespace {
// Without the unsigned cast, characters from 80h up could be negative and count as blank.
constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::string_view TrimAnswer(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts digits only, with no sign or blanks, and leaves value untouched on failure. Checking the
// limit after each digit stops long input before v can overflow: with limit 255, "256" fails at
// the 6.
bool ParseAnswerNumber(std::string_view s, std::int32_t limit, std::int32_t& value) {
    if (s.empty()) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
        if (v > limit) return false;
    }
    value = static_cast<std::int32_t>(v);
    return true;
}

// Reads the number between CONNECT and speedEnd or the carriage return, whichever comes first.
// With '/' as speedEnd, "CONNECT 2400/ARQ" gives 2400; a bare CONNECT or other text there gives 0.
std::int32_t ConnectSpeedIn(std::string_view line, char speedEnd) {
    constexpr std::string_view connect = "CONNECT";
    std::size_t at = line.find(connect);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = line.substr(at + connect.size());
    std::size_t end = rest.find('\r');
    std::size_t slash = rest.find(speedEnd);
    // A mark that is not found is npos, the largest value, so min picks the other one, or the
    // whole rest if both are absent.
    rest = rest.substr(0, std::min(end, slash));
    std::int32_t speed = 0;
    return ParseAnswerNumber(TrimAnswer(rest), 0x7FFFFFFF, speed) ? speed : 0;
}

// Results without a case of their own, ResultVoice and ResultUnknown among them, become 9940.
// ResultOk becomes 0, the value LastPortError uses for success.
std::uint16_t ResultCode(std::uint8_t result) {
    switch (result) {
        case ResultOk: return 0;
        case ResultConnect: return 9941;
        case ResultRing: return 9942;
        case ResultNoCarrier: return 9943;
        case ResultError: return 9950;
        case ResultNoDialTone: return 9944;
        case ResultBusy: return 9945;
        case ResultNoAnswer: return 9947;
        default: return 9940;
    }
}

// On failure m stays null and the error is reported against the port. The state keeps the port
// pointer and the tables' addresses without owning them; the default tables last as long as the
// program.
void CreateModem(ModemState*& m, SerialPort* port) {
    LastPortError = 0;
    m = nullptr;
    if (!AllocateOrNil(m, sizeof(ModemState))) {
        ReportError(port, PortCode::NoMemory);
        return;
    }
    m->Port = port;
    m->SRegisters = SRegisterDefaults;
    m->CommandTable = HayesCommands.data();
    m->CommandTableLength = CommandTableSize;
    m->ResponseTable = HayesResponses.data();
    m->ResponseTableLength = ResponseTableSize;
    m->CodeTable = HayesCodes.data();
    m->CodeTableLength = CodeTableSize;
}

// Frees the state alone; the port is neither closed nor released.
void ReleaseModem(ModemState*& m) { ReleaseAndClear(m, sizeof(ModemState)); }

}  // namespace comm
