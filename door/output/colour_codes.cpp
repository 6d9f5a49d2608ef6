/*
 * Turns the colour codes inside a text into ANSI escape sequences. Both public functions scan left
 * to right, collect plain bytes and expanded codes in a separate result, and replace the caller's
 * text at the end, so inserted sequences are not scanned again. The BBS's own colours are taken as
 * ready strings from BbsConfig; the others are built from digits.
 */
#include "door/output/colour_codes.h"

#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/records/record_layouts.h"

namespace door {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; ExpandAtText uses that to reject a code.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

const ShortString<10>& BbsColor(int n) {
    switch (n) {
        case 1: return BbsConfig.BbsColor1;
        case 2: return BbsConfig.BbsColor2;
        case 3: return BbsConfig.BbsColor3;
        default: return BbsConfig.BbsColor4;
    }
}

void AppendPipeCode(PString& result, int n) {
    if (n <= 15) {
        result += AnsiColorCode(static_cast<std::uint8_t>(n)) + "m";
    } else if (n >= 20 && n <= 35) {
        // 20-35 become 128-143, the blinking range of AnsiColorCode: 30 gives 138, blink plus
        // bright colour 2.
        result += AnsiColorCode(static_cast<std::uint8_t>(n - 20 + 128)) + "m";
    } else if (n >= 40 && n <= 47) {
        result += AnsiBackgroundCode(static_cast<std::uint8_t>(n - 40)) + "m";
    } else if (n >= 51 && n <= 54) {
        result += BbsColor(n - 50).view();
    }
    // 16-19, 36-39, 48-50, 55-59: no colour, the code just goes.
}

// The table's codes are written with upper-case hex digits only: "@X1e" is a
// well-formed code without an entry, and goes without output like 95-9F.
void AppendAtCode(PString& result, char back, char fore) {
    const int b = back - '0';
    const int f = HexValue(fore);
    if (f < 0 || b < 0 || b > 9 || (fore >= 'a' && fore <= 'f')) return;
    if (b == 9) {
        if (f == 0) {
            result += "\x1b[00m";
        } else if (f >= 1 && f <= 4) {
            result += BbsColor(f).view();
        }
        return;
    }
    // For "@X1E" f is 14: 14 % 8 = 6 picks the digit and 14 >= 8 the bold prefix. fgPart has no
    // closing "m" because a background may follow.
    const char fgDigit = AnsiColorDigits[f % 8];
    const char* intensity = f >= 8 ? "1;" : "0;";
    PString fgPart = PString("\x1b[") + intensity + '3' + fgDigit;
    if (b == 0) {
        // A bright fgPart resets nothing itself, so an earlier background or blink is cleared
        // first.
        result += "\x1b[0m";
        result += fgPart.view();
        result += 'm';
    } else if (b == 8) {
        // 8 stands for a blinking foreground on black.
        result += fgPart.view();
        result += "m\x1b[5m";
    } else if (f == 15) {
        // Reset, bold, background: the foreground is the terminal's default.
        result += "\x1b[0;1;4";
        result += AnsiColorDigits[b];
        result += 'm';
    } else {
        result += fgPart.view();
        result += ";4";
        result += AnsiColorDigits[b];
        result += 'm';
    }
}

}  // namespace

void ExpandPipeText(PString& text) {
    PString result;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        // Both digits must lie inside the text. On a mismatch only the bar is copied, so "||14"
        // keeps its first bar and expands the rest.
        if (c == '|' && i + 2 < n && text[i + 1] >= '0' && text[i + 1] <= '5' && IsDigit(text[i + 2])) {
            if (DoorConfig.AnsiOn) AppendPipeCode(result, (text[i + 1] - '0') * 10 + (text[i + 2] - '0'));
            i += 3;
        } else {
            result += c;
            ++i;
        }
    }
    text = result;
}

void ExpandAtText(PString& text) {
    PString result;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '@' && i + 3 < n && (text[i + 1] == 'X' || text[i + 1] == 'x') && IsDigit(text[i + 2]) &&
            HexValue(text[i + 3]) >= 0) {
            if (DoorConfig.AnsiOn) AppendAtCode(result, text[i + 2], text[i + 3]);
            i += 4;
        } else {
            result += c;
            ++i;
        }
    }
    text = result;
}

}  // namespace door
