// Code page 437, the PC's character set, against Unicode: the glyph of every
// byte as the screen shows it (the control bytes 01h-1Fh and 7Fh included;
// byte 0 is a blank cell), the way back for typed characters, and UTF-8
// output of CP437 text for the host terminal and screen dumps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pc {

// The glyph a cell with this character byte shows.
char32_t Cp437ToUnicode(std::uint8_t b);

// The byte whose glyph is c; none when code page 437 has no such glyph.
// A space is 20h (not the blank byte 0).
std::optional<std::uint8_t> UnicodeToCp437(char32_t c);

void AppendUtf8(std::string& out, char32_t c);

// The glyphs of the bytes, as UTF-8.
std::string Cp437ToUtf8(std::span<const std::uint8_t> bytes);

}  // namespace pc
