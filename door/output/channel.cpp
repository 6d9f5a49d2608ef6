#include "door/output/channel.h"

#include <array>

#include "comm/timers.h"
#include "door/output/colour_codes.h"
#include "door/output/emulator.h"
#include "door/output/format.h"
#include "door/output/macros.h"
#include "door/records/door_config.h"
#include "door/records/door_port_state.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace door {

bool StatusLinesShown = false;
OutputWaitFn OutputWaitHook = nullptr;

namespace {

// How long a byte waits for the line where the watch cannot run (inside the
// watch itself, or once the run is ending): about a second, which a slow
// caller who reads at all never comes near.
constexpr std::int32_t StuckTicks = 18;

struct OutputWaitState {
    bool WatchRunning = false;  // the hook runs: a write inside it must not run it again
    bool Ending = false;        // EndOutputWaits was called
    bool Stuck = false;         // a bounded wait ran out: later bytes of the same stretch are dropped
};
OutputWaitState Waits;

// The hook, run once; a write from inside it (a warning, a hot key's
// output) waits bounded, and the stretch of such writes ends with it.
void RunOutputWatch() {
    struct Running {
        Running() { Waits.WatchRunning = true; }
        ~Running() {
            Waits.WatchRunning = false;
            Waits.Stuck = false;
        }
    } running;
    OutputWaitHook();
}

constexpr std::uint8_t Bel = 0x07;

struct RememberedCursor {
    std::uint8_t Column = 1;
    std::uint8_t Row = 1;
    std::uint8_t Attr = 0x07;
};

RememberedCursor SavedCursor;
bool HighlightOn = false;  // the toggle of WriteHighlighted
std::array<std::uint8_t, pc::VideoMemorySize> ScreenSave{};

pc::TextScreen& Screen() { return pc::M().Screen; }

// Colour values as the local text services take them: the foreground keeps
// bits 0-3 and 7 of the value, the background bits 0-2.
void SetLocalForeground(std::uint8_t colour) {
    Screen().SetTextAttr(static_cast<std::uint8_t>((Screen().TextAttr() & 0x70) | (colour & 0x8f)));
}
void SetLocalBackground(std::uint8_t colour) {
    Screen().SetTextAttr(static_cast<std::uint8_t>((Screen().TextAttr() & 0x8f) | ((colour & 0x07) << 4)));
}

void CheckCarrier() {
    if (DoorConfig.CarrierCheck && DoorPort != nullptr && !comm::CarrierPresent(DoorPort)) {
        LocalLine("No carrier..., Exiting with error level 99.");
        pc::Halt(99);
    }
}

void WriteChannel(PString copy, bool lineEnd, bool expand = true) {
    CheckCarrier();
    if (expand && DoorConfig.ExpandPipeCodes && copy.contains('|')) ExpandPipeText(copy);
    if (expand && DoorConfig.ExpandMacros && copy.contains('@')) ExpandMacroText(copy);
    if (expand && DoorConfig.ExpandAtCodes && copy.contains('@')) ExpandAtText(copy);
    if (lineEnd) copy += "\r\n";
    LocalWrite(copy);
    if (!DoorConfig.LocalMode && DoorPort != nullptr)
        for (std::size_t i = 0; i < copy.size(); ++i) DoorSendChar(copy.byte(i));
}

PString Decimal(unsigned value) {
    PString s;
    char digits[3];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) s += digits[--n];
    return s;
}

}  // namespace

void DoorWrite(PString text) { WriteChannel(text, false); }

void DoorWriteLn(PString text) { WriteChannel(text, true); }

void DoorNewLine() { DoorWrite("\r\n"); }

void DoorWritePlain(PString text) { WriteChannel(text, false, false); }

void DoorWriteChar(char c) {
    // The bytes that start an inline code take the whole way (alone they
    // expand to themselves, but that is the expanders' rule to keep).
    if (c == '|' || c == '@') {
        DoorWrite(PString(std::string_view(&c, 1)));
        return;
    }
    CheckCarrier();
    const auto b = static_cast<std::uint8_t>(c);
    if (DoorConfig.QuietMode && b == Bel) return;
    EmulatorPutByte(b);
    if (!DoorConfig.LocalMode && DoorPort != nullptr) DoorSendChar(b);
}

namespace {

bool CarrierGone() { return DoorConfig.CarrierCheck && DoorPort != nullptr && !comm::CarrierPresent(DoorPort); }

// DoorWriteChar's short way: no inline code can start with it, and it does
// not sound (a beep waits, and lets the machine act in between).
bool PlainByte(std::uint8_t b) { return b != '|' && b != '@' && b != Bel; }

// Whether the port takes count more bytes without a wait: with the bytes
// going through its transmit ring, while the ring has room for them all.
bool TakesWithoutWait(comm::PortRef port, std::size_t count) {
    return port == nullptr || (port->TxQueued && comm::OutputRoom(port) >= count);
}

}  // namespace

std::size_t DoorWriteRun(std::span<const std::uint8_t> bytes) {
    comm::PortRef port = !DoorConfig.LocalMode ? DoorPort : nullptr;
    // While no byte can wait, a plain byte costs its look at the carrier and
    // its put, and the sysop's screen draws the plain bytes together (it is
    // shown only when the machine waits, and nothing here waits). A byte
    // that may wait for the line (the watch runs in the wait, and must find
    // the sysop's screen where the line is), or that starts an inline code
    // or sounds, goes the whole way after what was put before it is drawn.
    bool noWait = TakesWithoutWait(port, bytes.size());
    std::size_t done = 0;
    std::size_t drawn = 0;  // the bytes before this one are on the local screen
    for (; done < bytes.size(); ++done) {
        if (CarrierGone()) break;
        const std::uint8_t b = bytes[done];
        if (noWait && PlainByte(b)) {
            if (port != nullptr) comm::PortDriver.WriteByte(port, b);
            continue;
        }
        EmulatorWrite(bytes.subspan(drawn, done - drawn));
        DoorWriteChar(static_cast<char>(b));
        drawn = done + 1;
        noWait = TakesWithoutWait(port, bytes.size() - drawn);
    }
    EmulatorWrite(bytes.subspan(drawn, done - drawn));
    return done;
}

void LocalWrite(PString& text) {
    if (DoorConfig.QuietMode) {
        for (std::size_t i = text.size(); i-- > 0;)
            if (text.byte(i) == Bel) text.erase(i, 1);
    }
    EmulatorWrite(text);
}

void DoorSendChar(std::uint8_t ch) {
    if (DoorPort == nullptr) return;
    // A caller who stops reading holds the port busy for good. Where the
    // watch can run, the wait is as long as the line needs, and the watch
    // (inactivity, time limit, the sysop's keys) ends the run in time;
    // where it cannot, a byte waits a bounded time and is then dropped,
    // with every later one until the watch returns (or for good once the
    // run is ending). A lost carrier drops the byte at once; the next
    // write's carrier check ends the run.
    const bool bounded = Waits.Ending || Waits.WatchRunning;
    if (bounded && Waits.Stuck && !comm::PortDriver.CanWrite(DoorPort)) return;
    comm::TickTimer limit;
    if (bounded) comm::StartTimer(limit, StuckTicks);
    while (!comm::PortDriver.CanWrite(DoorPort)) {
        if (DoorConfig.CarrierCheck && !comm::CarrierPresent(DoorPort)) return;
        if (bounded) {
            if (comm::TimerDone(limit)) {
                Waits.Stuck = true;
                return;
            }
            GiveTimeSlice();
        } else if (OutputWaitHook != nullptr) {
            RunOutputWatch();
        } else {
            GiveTimeSlice();
        }
    }
    comm::PortDriver.WriteByte(DoorPort, ch);
}

void EndOutputWaits() { Waits.Ending = true; }

void GiveTimeSlice() { pc::M().TimeSlice(); }

void DoorGotoXY(std::uint8_t column, std::uint8_t row) {
    DoorWrite(PString("\x1b[") + Decimal(row) + ";" + Decimal(column) + "H");
}

void DoorSetColor(std::uint8_t colour) {
    if (DoorConfig.AnsiOn) DoorWrite(AnsiColorCode(colour) + "m");
}

void DoorSetColors(std::uint8_t foreground, std::uint8_t background) {
    if (!DoorConfig.AnsiOn) return;
    struct PipeCodesOn {
        bool Former = DoorConfig.ExpandPipeCodes;
        PipeCodesOn() { DoorConfig.ExpandPipeCodes = true; }
        ~PipeCodesOn() { DoorConfig.ExpandPipeCodes = Former; }
    } pipeCodesOn;
    DoorWrite(PString("|") + TwoDigits(foreground) + "|" + TwoDigits(static_cast<std::uint16_t>(background + 40)));
}

void DoorClearScreen() { DoorWrite("\x1b[2J"); }
void DoorSaveCursor() { DoorWrite("\x1b[s"); }
void DoorRestoreCursor() { DoorWrite("\x1b[u"); }

void DoorPurgeInput() {
    // The stand-in keyboard has no interrupt of its own to race with: the
    // discard is one step, and takes the keys still held on the host side.
    pc::M().DiscardKeys();
    if (!DoorConfig.LocalMode && DoorPort != nullptr) comm::DiscardInput(DoorPort);
}

void DoorPurgeOutput() {
    if (!DoorConfig.LocalMode && DoorPort != nullptr) comm::DiscardOutput(DoorPort);
}

void DoorPurge() {
    DoorPurgeOutput();
    DoorPurgeInput();
}

void SaveLocalCursor() {
    SavedCursor.Column = static_cast<std::uint8_t>(Screen().WhereX());
    SavedCursor.Row = static_cast<std::uint8_t>(Screen().WhereY());
    SavedCursor.Attr = Screen().TextAttr();
}

void RestoreLocalCursor() {
    Screen().GotoXY(SavedCursor.Column, SavedCursor.Row);
    Screen().SetTextAttr(SavedCursor.Attr);
}

void StatusWriteAt(std::uint8_t foreground, std::uint8_t background, std::uint8_t column, std::uint8_t row,
                   const PString& text) {
    if ((row != 1 && row != 2) || column < 1 || column > 80) return;
    if (DoorConfig.MonoScreen) {
        if (background == 7) {
            foreground = foreground > 128 ? 128 : 0;
        } else {
            background = 0;
            if (foreground <= 6) {
                foreground = 7;
            } else if (foreground >= 8 && foreground <= 14) {
                foreground = 15;
            } else if (foreground >= 128 && foreground <= 134) {
                foreground = 135;
            } else if (foreground >= 136 && foreground <= 142) {
                foreground = 143;
            }
        }
    }
    SaveLocalCursor();
    HideCursor();
    SetLocalForeground(foreground);
    SetLocalBackground(background);
    BiosGotoXY(column, row);
    Screen().Write(text.view());
    RestoreLocalCursor();
    ShowCursor();
}

void WriteHighlighted(const PString& text) {
    // A line that fills its row keeps the cursor on it: written on, the
    // cursor would wrap to the next row and the clear below would wipe that
    // row (the first line of the text window under the bar).
    bool rowFull = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t b = text.byte(i);
        if (b == '^') {
            HighlightOn = !HighlightOn;
            SetLocalForeground(HighlightOn ? DoorConfig.StatusHighlightColor : DoorConfig.StatusTextColor);
        } else if (rowFull) {
            continue;
        } else if (Screen().CursorColumn() == pc::ScreenColumns && b != '\r' && b != '\n' && b != '\b' && b != Bel) {
            Screen().Put(pc::ScreenColumns, Screen().CursorRow(), pc::Cell{b, Screen().TextAttr()});
            rowFull = true;
        } else {
            Screen().WriteByte(b);
        }
    }
    if (!rowFull) Screen().ClearToEndOfLine();
}

void ShowStatusLines(const PString& line1, const PString& line2) {
    SaveLocalCursor();
    HideCursor();
    SetLocalForeground(DoorConfig.StatusTextColor);
    SetLocalBackground(DoorConfig.StatusBackColor);
    BiosGotoXY(1, 1);
    WriteHighlighted(line1);
    BiosGotoXY(1, 2);
    WriteHighlighted(line2);
    if (!StatusLinesShown) {
        Screen().SetWindow(1, 3, 80, Screen().WindowBottom());
        // The same place on the screen is two rows higher in the new window.
        SavedCursor.Row = static_cast<std::uint8_t>(SavedCursor.Row - 2);
    }
    StatusLinesShown = true;
    RestoreLocalCursor();
    ShowCursor();
}

void HideStatusLines() {
    if (!StatusLinesShown) return;
    SaveLocalCursor();
    HideCursor();
    Screen().SetWindow(1, 1, 80, Screen().WindowBottom());
    BiosGotoXY(1, 1);
    Screen().ClearToEndOfLine();
    BiosGotoXY(1, 2);
    Screen().ClearToEndOfLine();
    SavedCursor.Row = static_cast<std::uint8_t>(SavedCursor.Row + 2);
    StatusLinesShown = false;
    RestoreLocalCursor();
    ShowCursor();
}

void SaveLocalScreen() {
    SaveLocalCursor();
    Screen().ReadVideoMemory(ScreenSave);
}

void RestoreLocalScreen() {
    Screen().WriteVideoMemory(ScreenSave);
    RestoreLocalCursor();
}

void DrawProgressTrack() {
    SetLocalForeground(DoorConfig.StatusTextColor);
    Screen().GotoXY(4, 8);
    Screen().Write(PadRight("\xb1", 74, '\xb1').view());
    SetLocalForeground(DoorConfig.StatusHighlightColor);
}

void LocalText(const PString& text) {
    Screen().Write(text.view());
    pc::M().LocalMessage(text.view());
}

void LocalLine(const PString& line) {
    Screen().WriteLine(line.view());
    pc::M().LocalMessage(line.view());
}

void InitOutput() {
    InitEmulator();
    StatusLinesShown = false;
    SavedCursor = RememberedCursor{};
    HighlightOn = false;
    ScreenSave.fill(0);
    OutputWaitHook = nullptr;
    Waits = OutputWaitState{};
}

}  // namespace door
