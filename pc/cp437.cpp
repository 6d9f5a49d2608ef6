/*
 * Translates between CP437 bytes and Unicode through two fixed glyph tables, with plain ASCII
 * passed through between them. Cp437ToUnicode is the one source of the mapping: the reverse table
 * is built from it by calling it for the bytes 1 to 255, so a change to a glyph table changes both
 * directions. Cp437ToUtf8 chains it with AppendUtf8, one glyph at a time.
 */
#include "pc/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {

namespace {

// 00h-1Fh and 7Fh are shown as the pictures the PC's character generator
// draws for them, not as control characters.
constexpr std::array<char32_t, 32> LowGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Entry i belongs to byte 80h + i, so 82h is entry 2, U+00E9. The order is the mapping: a dropped
// entry would still compile, shift all later glyphs down and leave a zero at the end.
constexpr std::array<char32_t, 128> HighGlyphs = {
    // 80h
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    // 90h
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // A0h
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // B0h
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    // C0h
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    // D0h
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // E0h
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    // F0h
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// (glyph, byte) sorted by glyph, for the way back; byte 0 is left out so that
// a typed space is 20h.
using ReverseTable = std::array<std::pair<char32_t, std::uint8_t>, 255>;

// Byte b goes to slot b - 1, which fills all 255 slots. The sort is what lets UnicodeToCp437 use a
// binary search.
ReverseTable MakeReverse() {
    ReverseTable t{};
    for (int b = 1; b < 256; ++b)
        t[b - 1] = {Cp437ToUnicode(static_cast<std::uint8_t>(b)), static_cast<std::uint8_t>(b)};
    std::sort(t.begin(), t.end());
    return t;
}

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t b) {
    if (b < 0x20) return LowGlyphs[b];
    // 7Fh lies between the two tables and needs its own case; without it the next line would
    // return the control character.
    if (b == 0x7F) return U'\u2302';
    if (b < 0x80) return b;
    return HighGlyphs[b - 0x80];
}

// Only the exact code point matches: U+00DF gives E1h, while the Greek small beta U+03B2 gives
// none. Control characters such as U+000D give none either, since their bytes stand for pictures
// here; a caller must handle Enter or Tab before asking.
std::optional<std::uint8_t> UnicodeToCp437(char32_t c) {
    // Built on the first call and kept for the rest of the run.
    static const ReverseTable reverse = MakeReverse();
    // Pairs compare by glyph, then byte. Byte 0 is below every stored byte, so the search lands on
    // the first entry for c if there is one.
    auto it = std::lower_bound(reverse.begin(), reverse.end(), std::pair<char32_t, std::uint8_t>{c, 0});
    if (it == reverse.end() || it->first != c) return std::nullopt;
    return it->second;
}

// The lead byte tells the length and each following byte carries six bits. U+00E9 becomes C3 A9,
// and U+2588 becomes E2 96 88. Glyphs from the tables above need at most three bytes; the last
// branch serves other callers.
void AppendUtf8(std::string& out, char32_t c) {
    auto put = [&out](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

std::string Cp437ToUtf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A lower bound, as each glyph takes at least one byte; the string grows for the longer ones.
    out.reserve(bytes.size());
    // CR and LF come out as pictures too (0Dh as U+266A), so line breaks must be added by the
    // caller.
    for (auto b : bytes) AppendUtf8(out, Cp437ToUnicode(b));
    return out;
}

}  // namespace pc
