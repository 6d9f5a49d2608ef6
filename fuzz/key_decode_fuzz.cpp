// Fuzz target: arbitrary terminal bytes through the host key decoder, fed
// whole, in pieces cut at fuzzer-chosen places, and one byte at a time, then
// settled as at the end of input. Traps when the three feeds give different
// keys, when a key is not one a PC keyboard gives (the keys the decoder
// documents: characters, control and editing keys, F1-F12 with Shift, Ctrl
// or Alt, Shift-Tab, Alt with a letter, digit, minus, equals or Backspace,
// and Alt-keypad bytes), when a key's shift flags contradict it, when the
// decoder gives more keys than it was fed bytes, or when it still holds a
// sequence after being settled.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "pc/console/key_decode.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The scan code of a character key on the US keyboard, 0 where there is none.
std::uint8_t MainKeyScan(std::uint8_t c) {
    constexpr std::string_view plain[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    constexpr std::string_view shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
    constexpr std::uint8_t first[] = {0x02, 0x10, 0x1E, 0x2C};
    if (c == ' ') return 0x39;
    if (c == '\\' || c == '|') return 0x2B;
    for (int r = 0; r < 4; ++r) {
        for (auto row : {plain[r], shifted[r]}) {
            auto i = row.find(static_cast<char>(c));
            if (i != std::string_view::npos) return static_cast<std::uint8_t>(first[r] + i);
        }
    }
    return 0;
}

// The same character from the numeric keypad.
bool KeypadGives(std::uint8_t c, std::uint8_t scan) {
    constexpr std::string_view keys = "789-456+1230.";
    if (scan >= 0x47 && scan <= 0x53) return keys[scan - 0x47] == c;
    return (scan == 0x37 && c == '*') || (scan == 0xE0 && (c == '/' || c == '\r' || c == '\n'));
}

bool IsAltLetterScan(std::uint8_t s) {
    return (s >= 0x10 && s <= 0x19) || (s >= 0x1E && s <= 0x26) || (s >= 0x2C && s <= 0x32);
}

// An extended key (ASCII 0) of the PC keyboard.
bool ExtendedKey(std::uint8_t s) {
    return s == 0x03                                                         // Ctrl-2
           || s == 0x0E || s == 0x0F                                         // Alt-Backspace, Shift-Tab
           || IsAltLetterScan(s)                                             //
           || (s >= 0x3B && s <= 0x44)                                       // F1-F10
           || s == 0x47 || s == 0x48 || s == 0x49 || s == 0x4B || s == 0x4D  // Home Up PgUp Left Right
           || (s >= 0x4F && s <= 0x53)                                       // End Down PgDn Ins Del
           || (s >= 0x54 && s <= 0x71)                                       // Shift, Ctrl, Alt F1-F10
           || (s >= 0x72 && s <= 0x77)                                       // Ctrl-PrtSc, Ctrl cursor keys
           || (s >= 0x78 && s <= 0x83)                                       // Alt-1 .. Alt-=
           || (s >= 0x84 && s <= 0x8C);                                      // Ctrl-PgUp, F11 F12 and their forms
}

// A key with an ASCII code: a character or control key, or any byte entered
// with Alt and the keypad (scan 0).
bool CharacterKey(std::uint8_t c, std::uint8_t s) {
    if (s == 0) return true;
    if (c >= 0x80) return false;
    if (c >= 0x20 && c < 0x7F) return MainKeyScan(c) == s || KeypadGives(c, s);
    if (c >= 1 && c <= 26 && s == MainKeyScan(static_cast<std::uint8_t>('a' + c - 1))) return true;  // Ctrl-letter
    switch (c) {
        case 0x08: return s == 0x0E;  // Backspace
        case 0x09: return s == 0x0F;  // Tab
        case 0x0A:
        case 0x0D: return s == 0x1C || s == 0xE0;  // Enter, Ctrl-Enter
        case 0x1B: return s == 0x01 || s == 0x1A;  // Esc, Ctrl-[
        case 0x1C: return s == 0x2B;               // Ctrl-backslash
        case 0x1D: return s == 0x1B;               // Ctrl-]
        case 0x1E: return s == 0x07;               // Ctrl-6
        case 0x1F: return s == 0x0C;               // Ctrl-minus
        case 0x7F: return s == 0x0E;               // Ctrl-Backspace
        default: return false;
    }
}

// The shift flags the key could not have come without.
std::uint8_t NeededFlags(std::uint8_t s) {
    constexpr std::uint8_t shift = pc::LeftShiftFlag | pc::RightShiftFlag;
    if (IsAltLetterScan(s) || s == 0x0E || (s >= 0x68 && s <= 0x71) || (s >= 0x78 && s <= 0x83) || s == 0x8B ||
        s == 0x8C)
        return pc::AltFlag;
    if (s == 0x0F || (s >= 0x54 && s <= 0x5D) || s == 0x87 || s == 0x88) return shift;
    if ((s >= 0x5E && s <= 0x67) || (s >= 0x73 && s <= 0x77) || s == 0x84 || s == 0x89 || s == 0x8A)
        return pc::CtrlFlag;
    return 0;
}

void CheckKey(const pc::HostKey& k) {
    constexpr std::uint8_t modifiers = pc::LeftShiftFlag | pc::RightShiftFlag | pc::CtrlFlag | pc::AltFlag;
    Check((k.Flags & ~modifiers) == 0);  // never a lock bit
    if (k.Key.Ascii == 0) {
        Check(ExtendedKey(k.Key.Scan));
        if (std::uint8_t need = NeededFlags(k.Key.Scan)) Check((k.Flags & need) != 0);
    } else {
        Check(CharacterKey(k.Key.Ascii, k.Key.Scan));
    }
}

std::deque<pc::HostKey> DecodeWhole(std::span<const std::uint8_t> bytes) {
    pc::KeyDecoder d;
    d.Feed(bytes);
    d.Timeout();
    Check(!d.Holding());
    return std::move(d.Keys);
}

std::deque<pc::HostKey> DecodeOneByOne(std::span<const std::uint8_t> bytes) {
    pc::KeyDecoder d;
    for (auto b : bytes) d.Feed(b);
    d.Timeout();
    return std::move(d.Keys);
}

// Pieces of 1..16 bytes, their lengths drawn from the seed; keys are taken
// from the front as the console does, between the pieces.
std::deque<pc::HostKey> DecodeInPieces(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    pc::KeyDecoder d;
    std::deque<pc::HostKey> out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % 16;
        if (n > bytes.size() - pos) n = bytes.size() - pos;
        d.Feed(bytes.subspan(pos, n));
        pos += n;
        while (!d.Keys.empty()) {
            out.push_back(d.Keys.front());
            d.Keys.pop_front();
        }
    }
    d.Timeout();
    out.insert(out.end(), d.Keys.begin(), d.Keys.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t seed = data[0];
    std::span<const std::uint8_t> bytes(data + 1, size - 1);

    std::deque<pc::HostKey> whole = DecodeWhole(bytes);
    Check(whole.size() <= bytes.size());
    for (const auto& k : whole) CheckKey(k);
    Check(DecodeOneByOne(bytes) == whole);
    Check(DecodeInPieces(bytes, seed) == whole);
    return 0;
}
