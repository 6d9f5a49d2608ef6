// The door's output channel: every text the door shows is written twice, to
// the local screen through the ANSI emulator and byte for byte to the caller.
//
// DoorWrite checks the carrier, expands the inline codes (pipe codes, macros,
// "@X" codes, as DoorConfig switches them), draws the text locally and sends
// it to the port unless the run is local. The ANSI primitives (cursor
// position, colours, clear screen, cursor save/restore, line end) all go
// through DoorWrite. The local-only drawing (status lines, screen save,
// progress track) touches the local screen alone and sends nothing.
// LocalLine/LocalText are plain local writes for messages meant for the sysop
// only (start-up, gate and carrier messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pc/pstring.h"

namespace door {

using pc::PString;

// Writes text (a copy; the caller's text is not changed) to both sides. May
// end the program with exit code 99 when the carrier is gone.
void DoorWrite(PString text);
// DoorWrite with CR LF appended after expansion; a text of 254 or 255 bytes
// after expansion loses one or both line-end bytes.
void DoorWriteLn(PString text);
// DoorWrite("\r\n").
void DoorNewLine();
// DoorWrite of a text of one byte, without building one: a display file's
// bytes go through here.
void DoorWriteChar(char c);
// DoorWriteChar of each byte in turn while the carrier lasts, as a display
// file writes a line: before each byte the carrier is looked at (with
// CarrierCheck on), and at the first look that finds it gone the run stops,
// without the exit a write would take. Returns the bytes written.
std::size_t DoorWriteRun(std::span<const std::uint8_t> bytes);
// DoorWrite with every inline-code expansion off: text that came from the
// caller (an echo, a redraw of typed text) is shown as it stands.
void DoorWritePlain(PString text);

// Draws text on the local screen through the emulator. In quiet mode the BEL
// bytes are removed from text itself, so the caller does not get them either.
void LocalWrite(PString& text);
// Sends one byte to the port. While the port cannot take it, the wait runs
// OutputWaitHook (or gives the time slice away when none is set); inside the
// hook and once the run is ending, a byte waits about a second at most and
// is dropped, and so is every later one that would wait until the hook
// returns.
void DoorSendChar(std::uint8_t ch);

// The watch of a key wait, run by a write that waits for the line (set by
// key input at its start, empty before): carrier, the sysop's hot keys,
// inactivity and the time limit, any of which may end the run.
using OutputWaitFn = void (*)();
extern OutputWaitFn OutputWaitHook;
// The run is ending (the farewell of a time-out or a hang-up, the exit
// handler): from here on no write waits for more than a bounded time.
void EndOutputWaits();
// Releases the processor to a multitasker (the only place an idle door waits).
void GiveTimeSlice();

// ANSI primitives, both sides.
void DoorGotoXY(std::uint8_t column, std::uint8_t row);
void DoorSetColor(std::uint8_t colour);                                // only when AnsiOn
void DoorSetColors(std::uint8_t foreground, std::uint8_t background);  // only when AnsiOn
void DoorClearScreen();
void DoorSaveCursor();
void DoorRestoreCursor();

// Discard pending keys (local type-ahead and port input) and port output.
void DoorPurgeInput();
void DoorPurgeOutput();
void DoorPurge();

// Local-only drawing.
void SaveLocalCursor();
void RestoreLocalCursor();
// Text at an absolute position on screen row 1 or 2 (anything else: nothing).
void StatusWriteAt(std::uint8_t foreground, std::uint8_t background, std::uint8_t column, std::uint8_t row,
                   const PString& text);
// Writes text at the cursor; each "^" flips between StatusTextColor and
// StatusHighlightColor (the toggle persists between calls); then clears to
// the end of the line.
void WriteHighlighted(const PString& text);
void ShowStatusLines(const PString& line1, const PString& line2);
void HideStatusLines();
void SaveLocalScreen();
void RestoreLocalScreen();
void DrawProgressTrack();

// True while the two status lines occupy screen rows 1-2 and the text window
// starts at row 3.
extern bool StatusLinesShown;

// A message for the local screen alone, with a plain console write (not
// through the emulator, never to the port); also handed to the machine's
// local message hook so a run without a terminal shows it on stderr.
// LocalLine ends it with a line end, LocalText does not.
void LocalLine(const PString& line);
void LocalText(const PString& text);

// Resets the channel's state: the emulator, StatusLinesShown, the highlight
// toggle, the remembered cursor, the screen save buffer, the output wait's
// hook and state.
void InitOutput();

}  // namespace door
