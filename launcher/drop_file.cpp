/*
 * Turns the text of a DOOR32.SYS or DOOR.SYS drop file into one DropInfo, or into an error that
 * names the file and the line. ParseDropFile splits the text into lines, checks that enough of
 * them are there, then walks a table of rules for the chosen kind, each of which takes one line by
 * its number. The rules report a bad value by throwing LineError, which ParseDropFile catches and
 * words for the reader. Text fields end up in code page 437 whether the file holds that or UTF-8.
 */
#include "launcher/drop_file.h"

#include <charconv>
#include <functional>
#include <span>
#include <vector>

#include "pc/cp437.h"

namespace launcher {

// Strict decoding: a single bad sequence gives nullopt for the whole string, which is how ToCp437
// tells UTF-8 from 8-bit text. Bytes E2 82 AC start as 0x02, grow to 0x82 and end as 0x20AC.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes; -1 marks a byte that cannot start a sequence,
        // such as 0x80.
        int n = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0 || (n > 0 && i + static_cast<std::size_t>(n) >= s.size())) return std::nullopt;
        char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= n; ++k) {
            auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cont & 0x3F);
        }
        static constexpr char32_t Least[] = {0, 0x80, 0x800, 0x10000};
        // The smallest code point for each length refuses overlong forms: C0 80 decodes to 0,
        // below the 0x80 that two bytes must reach. Surrogates and values above 0x10FFFF are
        // refused too.
        if (c < Least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += static_cast<std::size_t>(n) + 1;
    }
    return out;
}

namespace {

// Empty lines are kept, since the rules find a field by its line number. The views point into the
// text passed in, which must outlive them.
std::vector<std::string_view> SplitLines(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // 0x1A is the DOS end-of-file mark; whatever follows it is not part of the text.
    if (auto eof = text.find('\x1A'); eof != std::string_view::npos) text = text.substr(0, eof);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one line end, while a lone CR or a lone LF also ends a line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line without its line end still counts.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The choice is made for each string by itself, so one undecodable field does not affect the
// others. A character without a code page 437 byte becomes '?'.
std::string ToCp437(std::string_view s) {
    bool high = false;
    for (char c : s) high |= static_cast<unsigned char>(c) >= 0x80;
    if (!high) return std::string(s);
    auto points = DecodeUtf8(s);
    if (!points) return std::string(s);  // already code page 437 (or another 8-bit set)
    std::string out;
    for (char32_t c : *points) {
        auto b = pc::UnicodeToCp437(c);
        out.push_back(b ? static_cast<char>(*b) : '?');
    }
    return out;
}

// Carries only the reason; ParseDropFile adds the file name, the line number and what the line
// holds.
struct LineError {
    std::string Why;
};

// The whole trimmed text must be a number, so "12x" throws even with clamp set. Clamp only decides
// what happens outside least..most: with 0..32767, "40000" gives 32767 and "-5" gives 0, where
// without it both throw.
std::int64_t ParseNumber(std::string_view text, std::int64_t least, std::int64_t most, bool clamp) {
    std::string_view t = Trim(text);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec == std::errc::invalid_argument || end != t.data() + t.size())
        throw LineError{"\"" + std::string(t) + "\" is not a number"};
    // from_chars leaves v at 0 when the number does not fit 64 bits, so the error code has to be
    // tested beside the range; otherwise a huge number could pass as 0.
    if (ec == std::errc::result_out_of_range || v < least || v > most) {
        if (!clamp)
            throw LineError{"\"" + std::string(t) + "\" is not in " + std::to_string(least) + ".." +
                            std::to_string(most)};
        // v holds nothing useful here, so the sign character picks the end of the range.
        if (ec == std::errc::result_out_of_range) return t.front() == '-' ? least : most;
        return v < least ? least : most;
    }
    return v;
}

// One line of a layout: what it holds (for messages) and how it is taken.
struct LineRule {
    // Counted from 1, as in the error messages.
    int Line;
    const char* What;
    std::function<void(DropInfo&, std::string_view)> Take;
};

// The cast uses the number in the file as the enumerator's value, so CommType must keep the
// numbering 0 to 2.
void Door32Comm(DropInfo& d, std::string_view v) { d.Comm = static_cast<CommType>(ParseNumber(v, 0, 2, false)); }

// Takes the port in any letter case, with or without the colon: "com2:" loses its colon, "2" is
// parsed, and the caller is Serial on port 2. Port 0 means a local caller.
void DoorSysPort(DropInfo& d, std::string_view v) {
    std::string_view t = Trim(v);
    if (!t.empty() && t.back() == ':') t.remove_suffix(1);
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    bool com = t.size() > 3 && upper(t[0]) == 'C' && upper(t[1]) == 'O' && upper(t[2]) == 'M';
    if (!com) throw LineError{"\"" + std::string(Trim(v)) + "\" is not COM0: .. COM8:"};
    // ParseNumber would quote only the part after COM, so its error is replaced by one that shows
    // the whole field.
    try {
        d.ComPort = static_cast<int>(ParseNumber(t.substr(3), 0, 8, false));
    } catch (const LineError&) {
        throw LineError{"\"" + std::string(Trim(v)) + "\" is not COM0: .. COM8:"};
    }
    d.Comm = d.ComPort == 0 ? CommType::Local : CommType::Serial;
}

// Only raises flags: NG and 7E are valid but leave Ansi and Rip as the fresh DropInfo has them.
void DoorSysGraphics(DropInfo& d, std::string_view v) {
    std::string t(Trim(v));
    for (auto& c : t) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (t == "GR") {
        d.Ansi = true;
    } else if (t == "RIP") {
        d.Ansi = d.Rip = true;
    } else if (t != "NG" && t != "7E") {
        throw LineError{"\"" + t + "\" is not GR, RIP, NG or 7E"};
    }
}

// Cuts blanks at the end only; rules for which leading blanks do not count pass a trimmed view.
std::string Text(std::string_view v) {
    std::string_view t = v;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return ToCp437(t);
}

// Clamping to 32767 first keeps the cast to 16 bits from changing the value.
std::int16_t Minutes(std::string_view v) { return static_cast<std::int16_t>(ParseNumber(v, 0, 32767, true)); }

// DOOR32.SYS: every line is needed.
const std::vector<LineRule>& Door32Rules() {
    static const std::vector<LineRule> rules = {
        {1, "the comm type (0 local, 1 serial, 2 telnet)", Door32Comm},
        {2, "the comm handle",
         [](DropInfo& d, std::string_view v) {
             d.Handle = static_cast<int>(ParseNumber(v, -1, 65535, false));
             // Line 1 came first: a serial or telnet caller is on a descriptor.
             if (d.Comm != CommType::Local && d.Handle < 0)
                 throw LineError{"a serial or telnet caller needs a descriptor number of 0 or more, not " +
                                 std::to_string(d.Handle)};
         }},
        {3, "the baud rate", [](DropInfo& d, std::string_view v) { d.BaudRate = ParseNumber(v, 0, INT32_MAX, true); }},
        {4, "the BBS program's name", [](DropInfo& d, std::string_view v) { d.BbsId = Text(v); }},
        {5, "the user record number", [](DropInfo&, std::string_view) {}},  // not the door's business
        {6, "the user's real name", [](DropInfo& d, std::string_view v) { d.RealName = Text(Trim(v)); }},
        {7, "the user's alias", [](DropInfo& d, std::string_view v) { d.Alias = Text(Trim(v)); }},
        {8, "the security level",
         [](DropInfo& d, std::string_view v) {
             // Not clamped: 70000 is an error here instead of quietly becoming level 65535.
             d.SecurityLevel = static_cast<std::uint16_t>(ParseNumber(v, 0, 65535, false));
         }},
        {9, "the minutes left", [](DropInfo& d, std::string_view v) { d.TimeLeft = Minutes(v); }},
        {10, "the emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 Max Graphics)",
         [](DropInfo& d, std::string_view v) {
             // Any emulation but 0 counts as ANSI, and 3 sets Rip as well.
             auto e = ParseNumber(v, 0, 4, false);
             d.Ansi = e != 0;
             d.Rip = e == 3;
         }},
        {11, "the node number",
         [](DropInfo& d, std::string_view v) { d.Node = static_cast<int>(ParseNumber(v, 0, 65535, false)); }},
    };
    return rules;
}

// DOOR.SYS: the lines through the graphics mode are needed; the long form's
// later lines are taken when they are there.
constexpr std::size_t DoorSysRequired = 20;

// Lines without a rule, such as 3 and 6 to 9, are not looked at, but they still count towards the
// required 20.
const std::vector<LineRule>& DoorSysRules() {
    static const std::vector<LineRule> rules = {
        {1, "the comm port (COM0: for a local caller)", DoorSysPort},
        {2, "the baud rate", [](DropInfo& d, std::string_view v) { d.BaudRate = ParseNumber(v, 0, INT32_MAX, true); }},
        {4, "the node number",
         [](DropInfo& d, std::string_view v) { d.Node = static_cast<int>(ParseNumber(v, 0, 65535, false)); }},
        {5, "the locked (DTE) rate",
         [](DropInfo& d, std::string_view v) { d.LockedRate = ParseNumber(v, 0, INT32_MAX, true); }},
        {10, "the user's name", [](DropInfo& d, std::string_view v) { d.RealName = Text(Trim(v)); }},
        {11, "the user's location", [](DropInfo& d, std::string_view v) { d.Location = Text(Trim(v)); }},
        {12, "the user's phone number", [](DropInfo& d, std::string_view v) { d.PhoneNumber = Text(Trim(v)); }},
        {15, "the security level",
         [](DropInfo& d, std::string_view v) {
             d.SecurityLevel = static_cast<std::uint16_t>(ParseNumber(v, 0, 65535, false));
         }},
        {16, "the number of calls",
         [](DropInfo& d, std::string_view v) { d.Calls = static_cast<std::uint16_t>(ParseNumber(v, 0, 65535, true)); }},
        {17, "the last date called", [](DropInfo& d, std::string_view v) { d.LastDate = Text(Trim(v)); }},
        {19, "the minutes left", [](DropInfo& d, std::string_view v) { d.TimeLeft = Minutes(v); }},
        {20, "the graphics mode (GR, RIP, NG or 7E)", DoorSysGraphics},
        {21, "the page length",
         [](DropInfo& d, std::string_view v) {
             d.PageLength = static_cast<std::uint16_t>(ParseNumber(v, 0, 255, true));
         }},
        {35, "the sysop's name", [](DropInfo& d, std::string_view v) { d.SysopName = Text(Trim(v)); }},
        {36, "the user's alias", [](DropInfo& d, std::string_view v) { d.Alias = Text(Trim(v)); }},
    };
    return rules;
}

}  // namespace

// The result holds either the info or the error, not both. The first rule that fails ends the
// parse, and the fields filled until then are dropped.
DropParse ParseDropFile(DropKind kind, std::string_view text, std::string_view fileName) {
    const auto& rules = kind == DropKind::Door32 ? Door32Rules() : DoorSysRules();
    const std::size_t required = kind == DropKind::Door32 ? 11 : DoorSysRequired;
    auto lines = SplitLines(text);
    if (lines.size() < required) {
        std::size_t missing = lines.size() + 1;
        std::string what;
        for (const auto& rule : rules)
            if (static_cast<std::size_t>(rule.Line) == missing) what = std::string(" (") + rule.What + ")";
        std::string where = lines.empty() ? "is empty" : "ends after line " + std::to_string(lines.size());
        return {std::nullopt, DropError{std::string(fileName) + ": the file " + where + "; line " +
                                        std::to_string(missing) + what + " is missing"}};
    }
    DropInfo info;
    for (const auto& rule : rules) {
        auto at = static_cast<std::size_t>(rule.Line);
        if (at > lines.size()) continue;  // a later line of the long form
        try {
            rule.Take(info, lines[at - 1]);
        } catch (const LineError& e) {
            return {std::nullopt, DropError{std::string(fileName) + ", line " + std::to_string(rule.Line) + " (" +
                                            rule.What + "): " + e.Why}};
        }
    }
    return {info, std::nullopt};
}

}  // namespace launcher
