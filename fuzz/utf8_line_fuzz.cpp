// Fuzz target: arbitrary bytes from a UTF-8 caller, split where the input
// says. Traps when the code page 437 that comes out depends on how the bytes
// were split, when a control byte comes out that the caller did not send as
// ASCII, or when more bytes come out than went in.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pc/host/utf8_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t step = data[0] % 7 + 1;  // the size of each read
    std::span<const std::uint8_t> in(data + 1, size - 1);

    pc::Utf8ToCp437 whole;
    std::vector<std::uint8_t> a;
    whole.Feed(in, a);

    pc::Utf8ToCp437 pieces;
    std::vector<std::uint8_t> b;
    for (std::size_t at = 0; at < in.size(); at += step) pieces.Feed(in.subspan(at, std::min(step, in.size() - at)), b);
    if (a != b || a.size() > in.size()) __builtin_trap();

    std::size_t asciiControls = 0, outControls = 0;
    for (std::uint8_t c : in) asciiControls += c < 0x20 || c == 0x7F;
    for (std::uint8_t c : a) outControls += c < 0x20 || c == 0x7F;
    if (outControls > asciiControls) __builtin_trap();

    // The way out never drops a byte: every byte gives one to three.
    std::vector<std::uint8_t> out;
    pc::Cp437ToTerminalUtf8(in, out);
    if (out.size() < in.size() || out.size() > 3 * in.size()) __builtin_trap();
    return 0;
}
