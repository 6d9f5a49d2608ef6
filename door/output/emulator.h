// The local ANSI emulator: draws every byte the channel writes locally onto
// the local text screen, so the sysop sees what the caller's ANSI terminal
// shows.
//
// It understands cursor position and moves, colours ("m"), erase in screen
// and line, cursor save and restore, and prints everything else as text. The
// parser keeps its state between calls, so a sequence may arrive split over
// any number of writes. Its deliberate oddities are the terminal's behaviour
// the sysop has to see: a missing parameter counts as 1 (so "ESC[m" is bold),
// Bold and Blink stay on until a 0, an unusable sequence shows from its "[" on,
// and a LF scrolls in a row with a black background.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pc/pstring.h"

namespace door {

inline constexpr std::size_t MaxPendingBytes = 10;
inline constexpr std::size_t MaxParameters = 5;
inline constexpr std::size_t MaxParameterDigits = 5;

enum class EmulatorState : std::uint8_t {
    Text = 0,       // plain text
    Escape = 1,     // after ESC
    Bracket = 2,    // after ESC "["
    Separator = 3,  // just after a ";"
    Number = 4,     // inside a number
};

struct AnsiEmulatorRec {
    EmulatorState State = EmulatorState::Text;
    // The bytes received since the ESC (the ESC itself is not kept); shown as
    // text when the sequence turns out unusable.
    std::array<std::uint8_t, MaxPendingBytes> PendingBytes{};
    std::uint8_t PendingCount = 0;
    // Digits of parameters 1-5; a sixth digit of one parameter is dropped.
    std::array<std::array<std::uint8_t, MaxParameterDigits>, MaxParameters> ParamText{};
    std::array<std::uint8_t, MaxParameters> ParamLength{};
    std::uint8_t ParamCount = 1;  // the parameter being read; also how many "m" applies
    std::array<std::int16_t, MaxParameters> ParamValue{};
    std::array<bool, MaxParameters> Missing{};
    // Sticky attribute modes set by "m".
    bool Reverse = false;
    bool Bold = false;
    bool Blink = false;
    std::uint8_t SavedColumn = 1;
    std::uint8_t SavedRow = 1;
};

extern AnsiEmulatorRec AnsiEmulator;

// Feeds each byte of text to EmulatorPutByte, first to last.
void EmulatorWrite(const pc::PString& text);
void EmulatorWrite(std::span<const std::uint8_t> bytes);
// One byte through the emulator's state machine, drawn on pc::M().Screen.
void EmulatorPutByte(std::uint8_t b);

// The parser back to plain text (pending bytes and parameters dropped).
void ResetEmulatorParser();
// Program start: the parser, the attribute modes and the saved cursor.
void InitEmulator();

}  // namespace door
