// Formatting utilities shared by the door: ANSI colour prefixes, number and
// text formatting, the current date and time as text, file existence, share-
// aware text files, and the local cursor shape, cursor placement, shift-key
// state and beep. Texts are PStrings; results past 255 bytes are cut.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/files.h"
#include "pc/pstring.h"

namespace door {

// The ANSI colour digit of PC colours 0-7.
inline constexpr std::string_view AnsiColorDigits = "04261537";
// Indexed by day of week, 0 = Sunday.
inline constexpr std::array<std::string_view, 7> DayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                             "Thursday", "Friday", "Saturday"};
// Indexed 1-12 (entry 0 is empty).
inline constexpr std::array<std::string_view, 13> MonthNames = {
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

// The letter of the last visible cursor shape set ("U" at start).
extern char CursorShapeLetter;

// "\x1b[" + "0;" or "5;" (blink) + "1;" for bright + "3" + digit; no final "m".
pc::PString AnsiColorCode(std::uint8_t color);
// "\x1b[4" + digit; no final "m".
pc::PString AnsiBackgroundCode(std::uint8_t color);

// Decimal, right-aligned with spaces to at least width (0: no alignment).
pc::PString NumStr(std::int32_t value, std::uint8_t width);
// Fixed-point with the given decimals, right-aligned to at least width.
pc::PString RealStr(double value, std::uint8_t width, std::uint8_t decimals);
// At least two digits: 7 -> "07".
pc::PString TwoDigits(std::uint16_t value);
// Leading spaces, optional sign, decimal digits or "$" and hex digits; the low
// 16 bits of the value. Bad text, or a number past 32 bits, gives 0.
std::int16_t StrToInt(const pc::PString& text);
// Exactly width bytes: the text, cut or padded with fill on the right.
pc::PString PadRight(const pc::PString& text, std::uint8_t width, char fill);
// Exactly width bytes: the text centred (the odd fill byte on the right), or
// its middle width bytes when it is longer.
pc::PString CenterText(const pc::PString& text, std::uint8_t width, char fill);
pc::PString LeftStr(const pc::PString& text, std::uint8_t count);
// Only a..z change.
pc::PString UpperCase(const pc::PString& text);

// The machine's current time: style "U" a 12-hour clock (" 1:05:09 p.m."),
// any other letter 24-hour ("9:05:03").
pc::PString FormatTime(char style);
// The machine's current date: "L" 'Monday November 18, 1996', "M"
// 'Mon 1996-11-18', "U" '11/18/96', any other letter '96-11-18'.
pc::PString FormatDate(char style);

// The path (cut to 79 bytes) names a file: not a directory or volume label,
// no wildcards, no search path. False on any error.
bool FileExists(const pc::PString& path);

// A line for the sysop on standard error when the program ends: what the
// file is for, its host path and what was wrong ("korvanex: drop file
// /srv/bbs/PCEDOOR.DA1: not found").
void NoteFileProblem(std::string_view what, std::string_view dosPath, std::string_view reason);
// The reason a path is not an existing file, as FileExists found it.
std::string MissingFileReason(const pc::PString& path);

// pc::FileMode := read/write + deny none (42h) / deny write (22h) / deny read
// (32h) / deny read and write (12h).
void SetShareMode(bool othersMayRead, bool othersMayWrite);
// SetShareMode, then binds the closed text file to the path (cut to 79 bytes)
// with a 128-byte buffer; Reset opens it read-only with those sharing bits.
void AssignShared(pc::TextFile& file, const pc::PString& path, bool othersMayRead, bool othersMayWrite);
// Opens the file for reading, up to 101 attempts back to back. On failure the
// last error stays the file's IoResult().
bool ResetWithRetry(pc::TextFile& file);

// "B" block, "H" half block, "U" underline, "N" hidden (case does not
// matter); any other letter does nothing.
void SetCursorShape(char letter);
void HideCursor();
void ShowCursor();  // back to CursorShapeLetter
// Absolute screen position, 1-based; ignores the text window.
void BiosGotoXY(std::uint8_t column, std::uint8_t row);
// Right or left shift is down.
bool ShiftKeyDown();
// 400 Hz for 150 ms, 300 Hz for 100 ms, silence.
void Beep();

// CursorShapeLetter back to "U".
void InitFormat();

}  // namespace door
