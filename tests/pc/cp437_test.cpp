// Code page 437 against Unicode, checked on glyphs known from the PC's
// character set, and the way back for typed characters.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "pc/cp437.h"

namespace {

TEST(Cp437Test, KnownGlyphs) {
    struct Case {
        std::uint8_t byte;
        char32_t glyph;
    };
    // Covers both halves and the spots where the PC set departs from ASCII: bytes below 20h and
    // 7Fh are pictures here, not control codes.
    for (Case c :
         {Case{0x00, U' '}, Case{0x01, U'\u263A'}, Case{0x03, U'\u2665'}, Case{0x0D, U'\u266A'}, Case{0x1B, U'\u2190'},
          Case{0x1F, U'\u25BC'}, Case{0x41, U'A'}, Case{0x7F, U'\u2302'}, Case{0x80, U'\u00C7'}, Case{0x9E, U'\u20A7'},
          Case{0xB0, U'\u2591'}, Case{0xC4, U'\u2500'}, Case{0xC9, U'\u2554'}, Case{0xDB, U'\u2588'},
          Case{0xE1, U'\u00DF'}, Case{0xE6, U'\u00B5'}, Case{0xFE, U'\u25A0'}, Case{0xFF, U'\u00A0'}}) {
        EXPECT_EQ(pc::Cp437ToUnicode(c.byte), c.glyph) << std::hex << int(c.byte);
    }
}

TEST(Cp437Test, EveryByteHasItsOwnPrintableGlyphAndMapsBack) {
    std::set<char32_t> seen;
    // Byte 0 is left out because it shows as a space just like 20h, and would break both the
    // uniqueness check and the way back.
    for (int b = 1; b < 256; ++b) {
        char32_t g = pc::Cp437ToUnicode(static_cast<std::uint8_t>(b));
        EXPECT_GE(g, U' ') << "byte " << b << " must not reach the terminal as a control character";
        // The bound above still lets DEL and the C1 controls through, so 7Fh to 9Fh is ruled out
        // separately.
        EXPECT_FALSE(g >= 0x7F && g < 0xA0) << "byte " << b;
        EXPECT_TRUE(seen.insert(g).second) << "byte " << b << " shares its glyph";
        EXPECT_EQ(pc::UnicodeToCp437(g), b);
    }
    EXPECT_EQ(pc::UnicodeToCp437(U' '), 0x20) << "a typed space is 20h, not the blank byte 0";
    // The euro sign is not in the code page, and the lookup gives an empty optional instead of a
    // substitute.
    EXPECT_FALSE(pc::UnicodeToCp437(U'\u20AC').has_value());
}

TEST(Cp437Test, Utf8Output) {
    const std::array<std::uint8_t, 5> bytes = {'A', 0x01, 0xE1, 0xDB, 0x00};
    // Five bytes become ten: A takes one, U+263A three, U+00DF two, U+2588 three, and the final
    // 00h comes out as one space.
    EXPECT_EQ(pc::Cp437ToUtf8(bytes), "A\xE2\x98\xBA\xC3\x9F\xE2\x96\x88 ");
    std::string s;
    pc::AppendUtf8(s, U'\U0001F600');
    // A code point above FFFFh needs the four-byte form, which no glyph of the code page
    // exercises.
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
}

}  // namespace
