#include "door/output/emulator.h"

#include <algorithm>

#include "door/output/format.h"
#include "pc/machine/machine.h"

namespace door {

AnsiEmulatorRec AnsiEmulator;

namespace {

// The erase commands work against a fixed 80 x 25 screen, whatever the window.
constexpr int EraseWidth = 80;
constexpr int EraseHeight = 25;

constexpr std::uint8_t Esc = 0x1b;
constexpr std::uint8_t Lf = 0x0a;
constexpr std::uint8_t Ff = 0x0c;
constexpr std::uint8_t Bel = 0x07;

// ANSI colour 0-7 as a PC foreground and as a PC background.
constexpr std::array<std::uint8_t, 8> PcForeground{0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::array<std::uint8_t, 8> PcBackground{0x00, 0x40, 0x20, 0x60, 0x10, 0x50, 0x30, 0x70};

pc::TextScreen& Screen() { return pc::M().Screen; }

// Bytes written as text: FF clears, BEL beeps, the console draws the rest.
void WriteTextByte(std::uint8_t b) {
    if (b == Ff) {
        Screen().ClearWindow();
    } else if (b == Bel) {
        Beep();
    } else {
        Screen().WriteByte(b);
    }
}

void Flush() {
    auto& e = AnsiEmulator;
    for (std::uint8_t i = 0; i < e.PendingCount; ++i) Screen().WriteByte(e.PendingBytes[i]);
    e.PendingCount = 0;
}

void ConvertParameters() {
    auto& e = AnsiEmulator;
    for (std::size_t i = 0; i < MaxParameters; ++i) {
        if (e.ParamLength[i] == 0) {
            e.ParamValue[i] = 1;
            e.Missing[i] = true;
            continue;
        }
        std::uint32_t v = 0;
        for (std::uint8_t k = 0; k < e.ParamLength[i]; ++k) v = v * 10 + (e.ParamText[i][k] - '0');
        // The low 16 bits, as a signed number.
        e.ParamValue[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xffff));
    }
}

// Erases row y of the window from column a to column b. A row below the
// window cannot be reached: the move is ignored and the erase repeats on the
// row the cursor is on.
void EraseRow(int y, int a, int b) {
    auto& s = Screen();
    s.GotoXY(a, y);
    if (b == EraseWidth) {
        s.ClearToEndOfLine();
    } else {
        for (int x = a; x <= b; ++x) s.WriteByte(' ');
    }
}

void EraseRegion(int x1, int y1, int x2, int y2) {
    auto& s = Screen();
    int cx = s.WhereX();
    int cy = s.WhereY();
    if (y1 == y2) {
        EraseRow(y1, x1, x2);
    } else {
        EraseRow(y1, x1, EraseWidth);
        for (int y = y1 + 1; y < y2; ++y) EraseRow(y, 1, EraseWidth);
        EraseRow(y2, 1, x2);
    }
    s.GotoXY(cx, cy);
}

std::uint8_t SwapHalves(std::uint8_t a) { return static_cast<std::uint8_t>((a << 4) | (a >> 4)); }

void ApplyGraphicValue(int v) {
    auto& e = AnsiEmulator;
    auto& s = Screen();
    std::uint8_t attr = s.TextAttr();
    if (e.Reverse) attr = SwapHalves(attr);
    const std::uint8_t fg = attr & 0x0f;
    const std::uint8_t back = attr & 0xf0;
    switch (v) {
        case 0:
            attr = 0x07;
            e.Reverse = e.Bold = e.Blink = false;
            break;
        case 1:
        case 4: e.Bold = true; break;
        case 5:
        case 6: e.Blink = true; break;
        case 7: e.Reverse = true; break;
        case 8: attr = 0x00; break;
        case 27: e.Reverse = false; break;
        default:
            if (v >= 30 && v <= 37) {
                attr = back | PcForeground[v - 30];
            } else if (v >= 40 && v <= 47) {
                attr = fg | PcBackground[v - 40];
            }
            break;
    }
    if (e.Reverse) attr = SwapHalves(attr);
    // Added after every value, so a later colour does not take them away.
    if (e.Bold) attr |= 0x08;
    if (e.Blink) attr |= 0x80;
    s.SetTextAttr(attr);
}

void Execute(std::uint8_t final) {
    auto& e = AnsiEmulator;
    auto& s = Screen();
    ConvertParameters();
    int v1 = e.ParamValue[0];
    if (e.Missing[0] && (final == 'J' || final == 'K')) v1 = 2;
    if (v1 == 0 && (final == 'A' || final == 'B' || final == 'C' || final == 'D')) v1 = 1;
    const int x = s.WhereX();
    const int y = s.WhereY();
    switch (final) {
        case 'H':
        case 'f':  // CUP - cursor position, row first
            s.GotoXY(std::max<int>(e.ParamValue[1], 1), std::max(v1, 1));
            break;
        case 'A':  // CUU - cursor up, stops at the first row
            s.GotoXY(x, std::max(y - v1, 1));
            break;
        case 'B':  // CUD - a move past the window is ignored
            s.GotoXY(x, y + v1);
            break;
        case 'C':  // CUF
            s.GotoXY(x + v1, y);
            break;
        case 'D':  // CUB - stops at the first column
            s.GotoXY(std::max(x - v1, 1), y);
            break;
        case 'J':  // ED - erase in screen
            if (v1 == 0) {
                EraseRegion(x, y, EraseWidth, EraseHeight);
            } else if (v1 == 1) {
                EraseRegion(1, 1, x, y);
            } else if (v1 == 2) {
                s.ClearWindow();
            }
            break;
        case 'K':  // EL - erase in line
            if (v1 == 0) {
                s.ClearToEndOfLine();
            } else if (v1 == 1) {
                EraseRegion(1, y, x, y);
            } else if (v1 == 2) {
                EraseRegion(1, y, EraseWidth, y);
            }
            break;
        case 'h':
        case 'l':  // screen modes are not honoured
            break;
        case 'm':  // SGR
            for (std::uint8_t i = 0; i < e.ParamCount && i < MaxParameters; ++i) ApplyGraphicValue(e.ParamValue[i]);
            break;
        case 's':
            e.SavedColumn = static_cast<std::uint8_t>(x);
            e.SavedRow = static_cast<std::uint8_t>(y);
            break;
        case 'u': s.GotoXY(e.SavedColumn, e.SavedRow); break;
        default:
            // Not a sequence this terminal knows: show what came after the ESC.
            for (std::uint8_t i = 0; i < e.PendingCount; ++i) WriteTextByte(e.PendingBytes[i]);
            break;
    }
}

}  // namespace

void ResetEmulatorParser() {
    auto& e = AnsiEmulator;
    e.PendingCount = 0;
    e.ParamLength = {};
    e.Missing = {};
    e.ParamCount = 1;
    e.State = EmulatorState::Text;
}

void InitEmulator() { AnsiEmulator = AnsiEmulatorRec{}; }

void EmulatorPutByte(std::uint8_t b) {
    auto& e = AnsiEmulator;
    if (e.PendingCount < MaxPendingBytes) e.PendingBytes[e.PendingCount++] = b;
    switch (e.State) {
        case EmulatorState::Text: {
            auto& s = Screen();
            if (b == Esc) {
                e.State = EmulatorState::Escape;
            } else if (b == Lf) {
                // The row a LF scrolls in gets a black background.
                std::uint8_t attr = s.TextAttr();
                s.SetTextAttr(attr & 0x0f);
                s.WriteByte(Lf);
                s.SetTextAttr(attr);
            } else if (b == Ff) {
                s.ClearWindow();
            } else if (b == Bel) {
                Beep();
            } else {
                s.WriteByte(b);
            }
            e.PendingCount = 0;
            break;
        }
        case EmulatorState::Escape:
            if (b == '[') {
                e.State = EmulatorState::Bracket;
            } else {
                Flush();
                ResetEmulatorParser();
            }
            break;
        case EmulatorState::Bracket:
        case EmulatorState::Separator:
        case EmulatorState::Number:
            if (b >= '0' && b <= '9') {
                std::size_t i = e.ParamCount - 1;
                if (e.ParamLength[i] < MaxParameterDigits) e.ParamText[i][e.ParamLength[i]++] = b;
                e.State = EmulatorState::Number;
            } else if (b == '=' || b == '?') {
                // private-mode marks are ignored
            } else if (b == ';') {
                if (e.State == EmulatorState::Separator) {
                    Flush();
                    ResetEmulatorParser();
                } else {
                    e.State = EmulatorState::Separator;
                    if (++e.ParamCount > MaxParameters) {
                        Flush();
                        ResetEmulatorParser();
                    }
                }
            } else {
                Execute(b);
                ResetEmulatorParser();
            }
            break;
    }
}

void EmulatorWrite(const pc::PString& text) {
    EmulatorWrite(std::span(reinterpret_cast<const std::uint8_t*>(text.view().data()), text.size()));
}

void EmulatorWrite(std::span<const std::uint8_t> bytes) {
    auto& e = AnsiEmulator;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Between sequences, a stretch of bytes that the console draws as
        // they are goes to it in one piece; it would leave nothing pending.
        std::size_t n = 0;
        if (e.State == EmulatorState::Text) {
            while (i + n < bytes.size()) {
                const std::uint8_t b = bytes[i + n];
                if (b == Esc || b == Lf || b == Ff || b == Bel) break;
                ++n;
            }
        }
        if (n == 0) {
            EmulatorPutByte(bytes[i++]);
        } else {
            Screen().Write(bytes.subspan(i, n));
            i += n;
        }
    }
}

}  // namespace door
