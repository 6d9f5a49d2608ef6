/*
 * Formats numbers, dates, times and ANSI colour prefixes as text, and wraps file checks, shared
 * opening, cursor shape and sound. The text functions return new strings and leave their arguments
 * alone. A text file is opened in two steps: AssignShared prepares it with its sharing mode, then
 * ResetWithRetry opens it. Two values outlive a call: CursorShapeLetter and the global
 * pc::FileMode.
 */
#include "door/output/format.h"

#include <charconv>

#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"

namespace door {

namespace {
constexpr std::size_t MaxPathLength = 79;

pc::PString Decimal(std::int64_t value) {
    // A 64-bit number takes at most 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return pc::PString(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

pc::PString AlignRight(const pc::PString& text, std::uint8_t width) {
    // Text that already fills the width is returned whole; a number is never cut to fit its
    // column.
    if (text.size() >= width) return text;
    pc::PString r;
    r.append(width - text.size(), ' ');
    r.append(text.view());
    return r;
}
}  // namespace

// The last visible shape chosen. Hiding the cursor leaves it alone, so ShowCursor can bring that
// shape back.
char CursorShapeLetter = 'U';

// The result lacks its final "m", which the caller adds. Colour 14 gives "0;", "1;" and the digit
// for 6; colour 138 gives "5;", "1;" and the digit for 2.
pc::PString AnsiColorCode(std::uint8_t color) {
    pc::PString r("\x1b[");
    unsigned n = color;
    if (n >= 128) {
        r += "5;";
        n -= 128;
    } else {
        r += "0;";
    }
    if (n > 7) {
        r += "1;";
        n -= 8;
    }
    r += '3';
    // Only 0-15 and 128-143 are colours; keep any other number inside the
    // table rather than reading past it.
    r += AnsiColorDigits[n & 7];
    return r;
}

pc::PString AnsiBackgroundCode(std::uint8_t color) {
    pc::PString r("\x1b[4");
    r += AnsiColorDigits[color & 7];
    return r;
}

pc::PString NumStr(std::int32_t value, std::uint8_t width) { return AlignRight(Decimal(value), width); }

pc::PString RealStr(double value, std::uint8_t width, std::uint8_t decimals) {
    // Room for any double: a sign, 309 integer digits, the point and 255
    // decimals. The text is cut at 255 bytes afterwards, like every result.
    char buf[600];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A failed conversion shows as a blank field of the asked width.
    if (res.ec != std::errc()) return AlignRight(pc::PString(), width);
    return AlignRight(pc::PString(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf))), width);
}

// Pads but does not cut: 7 gives "07", 123 stays "123".
pc::PString TwoDigits(std::uint16_t value) {
    pc::PString r = Decimal(value);
    return value < 10 ? "0" + r : r;
}

// Reads leading spaces, an optional sign, then decimal digits or "$" and hex digits. Anything
// else, even a trailing space, makes the whole result 0, so a caller cannot tell bad input from a
// real zero.
std::int16_t StrToInt(const pc::PString& text) {
    std::string_view s = text.view();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    bool hex = i < s.size() && s[i] == '$';
    if (hex) ++i;
    if (i == s.size()) return 0;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        char c = pc::AsciiUpCase(s[i]);
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + digit;
        // Hexadecimal may use all 32 bits; decimal is a signed 32-bit number.
        std::uint64_t max = hex ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
        // Checked after every digit, so value stays within 32 bits before the next multiplication
        // and the 64-bit arithmetic cannot overflow.
        if (value > max) return 0;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    // Only the low 16 bits are kept, as a signed number: "40000" gives -25536 and "$FFFF" gives
    // -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFF));
}

// The result has exactly width characters: longer text loses its end, shorter text is filled on
// the right.
pc::PString PadRight(const pc::PString& text, std::uint8_t width, char fill) {
    pc::PString r(text.view().substr(0, width));
    r.resize(width, fill);
    return r;
}

pc::PString CenterText(const pc::PString& text, std::uint8_t width, char fill) {
    std::size_t len = text.size();
    // Text that is too long keeps its middle: 10 characters in a width of 5 start at offset 2.
    if (len > width) return text.substr((len - width) / 2, width);
    pc::PString r;
    r.resize(width, fill);
    // An odd leftover goes to the right: 5 characters in a width of 10 get 2 fill characters
    // before and 3 after.
    std::size_t at = (width - len) / 2;
    for (std::size_t i = 0; i < len; ++i) r[at + i] = text[i];
    return r;
}

pc::PString LeftStr(const pc::PString& text, std::uint8_t count) { return text.substr(0, count); }

pc::PString UpperCase(const pc::PString& text) {
    pc::PString r(text);
    for (char& c : r) c = pc::AsciiUpCase(c);
    return r;
}

pc::PString FormatTime(char style) {
    // The clock is read once, so hour, minute and second belong to the same moment.
    pc::LocalDateTime now = pc::M().Time().Now();
    pc::PString rest = ":" + TwoDigits(static_cast<std::uint16_t>(now.Minute)) + ":" +
                       TwoDigits(static_cast<std::uint16_t>(now.Second));
    if (pc::AsciiUpCase(style) != 'U') return Decimal(now.Hour) + rest;
    // Afternoon hours are aligned to two columns, so 13:05:09 becomes " 1:05:09 p.m."; morning
    // hours get no leading blank.
    if (now.Hour >= 13) return AlignRight(Decimal(now.Hour - 12), 2) + rest + " p.m.";
    if (now.Hour == 12) return "12" + rest + " p.m.";
    return Decimal(now.Hour) + rest + " a.m.";
}

pc::PString FormatDate(char style) {
    pc::LocalDateTime now = pc::M().Time().Now();
    auto month = static_cast<std::uint16_t>(now.Month);
    auto day = static_cast<std::uint16_t>(now.Day);
    pc::PString year = Decimal(now.Year);
    pc::PString shortYear = year.substr(2);
    // For year 1999, month 3, day 5, "U" gives "03/05/99", "M" a three-letter day name and
    // "1999-03-05", and an unknown style "99-03-05". The remainders in the name lookups limit the
    // day index to 0-6 and the month index to 0-12.
    switch (pc::AsciiUpCase(style)) {
        case 'L':
            return pc::PString(DayNames[static_cast<std::size_t>(now.DayOfWeek) % 7]) + " " + MonthNames[month % 13] +
                   " " + Decimal(now.Day) + ", " + year;
        case 'M':
            return pc::PString(DayNames[static_cast<std::size_t>(now.DayOfWeek) % 7].substr(0, 3)) + " " + year + "-" +
                   TwoDigits(month) + "-" + TwoDigits(day);
        case 'U': return TwoDigits(month) + "/" + TwoDigits(day) + "/" + shortYear;
        default: return shortYear + "-" + TwoDigits(month) + "-" + TwoDigits(day);
    }
}

// Any error from the attribute call counts as not existing, and so does a folder or volume label.
// The path is cut to the same length as in AssignShared, so both mean the same file.
bool FileExists(const pc::PString& path) {
    std::uint8_t attributes = 0;
    if (pc::DosGetAttributes(path.view().substr(0, MaxPathLength), attributes) != 0) return false;
    return (attributes & (pc::AttrDirectory | pc::AttrVolumeLabel)) == 0;
}

void NoteFileProblem(std::string_view what, std::string_view dosPath, std::string_view reason) {
    std::string line = "korvanex: ";
    line += what;
    line += ' ';
    line += pc::AbsoluteHostPath(dosPath.substr(0, MaxPathLength));
    line += ": ";
    line += reason;
    pc::M().SysopNote(std::move(line));
}

// Explains a false result from FileExists by asking for the attributes again: first the call's own
// error, then a folder, then whatever else is no file.
std::string MissingFileReason(const pc::PString& path) {
    std::uint8_t attributes = 0;
    const std::string_view dosPath = path.view().substr(0, MaxPathLength);
    if (std::uint16_t r = pc::DosGetAttributes(dosPath, attributes); r != 0) return pc::FailureReason(r, dosPath);
    if (attributes & pc::AttrDirectory) return "it is a folder";
    return "not a file";
}

void SetShareMode(bool othersMayRead, bool othersMayWrite) {
    std::uint8_t sharing = othersMayRead ? (othersMayWrite ? pc::ShareDenyNone : pc::ShareDenyWrite)
                                         : (othersMayWrite ? pc::ShareDenyRead : pc::ShareDenyAll);
    // This changes a global, so the mode stays in force after the call until something sets it
    // again.
    pc::FileMode = static_cast<std::uint8_t>(pc::OpenReadWrite | sharing);
}

void AssignShared(pc::TextFile& file, const pc::PString& path, bool othersMayRead, bool othersMayWrite) {
    SetShareMode(othersMayRead, othersMayWrite);
    file.Assign(path.view().substr(0, MaxPathLength));
    file.SetBufferSize(128);
    // Hands over the mode SetShareMode has just stored, so that call must come first.
    file.SetInputOpenMode(pc::FileMode);
}

bool ResetWithRetry(pc::TextFile& file) {
    // Up to 101 attempts, with no pause of its own between them. On false the file is not open,
    // and the caller must not read from it.
    for (int attempt = 0; attempt < 101; ++attempt)
        if (file.Reset() == 0) return true;
    return false;
}

void SetCursorShape(char letter) {
    pc::CursorShape shape;
    switch (pc::AsciiUpCase(letter)) {
        case 'B': shape = pc::CursorShape::Block; break;                     // scan lines 0-7
        case 'H': shape = pc::CursorShape::HalfBlock; break;                 // 4-7
        case 'U': shape = pc::CursorShape::Underline; break;                 // 6-7
        // Returns before the letter is stored, so hiding does not overwrite the shape to restore.
        // Unknown letters change nothing either.
        case 'N': pc::M().Screen.SetShape(pc::CursorShape::Hidden); return;  // start line 20h
        default: return;
    }
    pc::M().Screen.SetShape(shape);
    CursorShapeLetter = letter;
}

void HideCursor() { SetCursorShape('N'); }
void ShowCursor() { SetCursorShape(CursorShapeLetter); }

void BiosGotoXY(std::uint8_t column, std::uint8_t row) { pc::M().Screen.SetAbsoluteCursor(column, row); }

bool ShiftKeyDown() { return (pc::M().Keys.ShiftFlags() & (pc::RightShiftFlag | pc::LeftShiftFlag)) != 0; }

// The caller is held for both waits, 250 ms in all; the last call ends the second tone.
void Beep() {
    pc::M().Sound(400);
    pc::M().WaitMs(150);
    pc::M().Sound(300);
    pc::M().WaitMs(100);
    pc::M().NoSound();
}

// Resets only the remembered letter; the cursor on the screen keeps its shape until ShowCursor or
// SetCursorShape runs.
void InitFormat() { CursorShapeLetter = 'U'; }

}  // namespace door
