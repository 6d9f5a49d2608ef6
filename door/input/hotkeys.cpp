#include "door/input/hotkeys.h"

#include <random>

#include "comm/timers.h"
#include "door/input/file_prompts.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/records/record_layouts.h"
#include "door/run/time_watch.h"
#include "pc/dos/exec.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace door {

HotKeyHook ShellKeyHook = nullptr;

namespace {

using pc::PString;

// Until InitSysopKeys seeds it, this yields the same sequence in every run.
std::minstd_rand noiseSource;

constexpr std::uint8_t Esc = 27, Backspace = 8, Enter = 13;

// The local speaker at 200 Hz for 5 ms.
void Click() {
    pc::M().Sound(200);
    comm::WaitMs(5);
    pc::M().NoSound();
}

// 1 ms per hertz from one frequency to the other.
void Sweep(int fromHz, int toHz) {
    const int step = fromHz < toHz ? 1 : -1;
    // The end is tested after the tone, so toHz itself is heard too. From 2000 to 4000 Hz is 2001
    // steps, about two seconds.
    for (int hz = fromHz;; hz += step) {
        pc::M().Sound(hz);
        comm::WaitMs(1);
        if (hz == toHz) break;
    }
    pc::M().NoSound();
}

void LineNoise() {
    // Gives 8 to 22 bytes. The range from 33 up leaves out the control codes and the space, so no
    // ESC can start a terminal sequence.
    std::uniform_int_distribution<int> count(0, 14), byte(33, 254);
    const int n = count(noiseSource) + 8;
    // One write per byte: noise never forms an inline code.
    for (int i = 0; i < n; ++i) DoorWrite(PString().append(1, static_cast<char>(byte(noiseSource))));
}

[[noreturn]] void ThrowOut() {
    EndOutputWaits();
    DoorSetColors(15, 0);
    DoorClearScreen();
    DoorWriteLn("\x07");
    DoorWriteLn("The Sysop is throwing you out of the door!");
    DoorWriteLn("Standby as control returns to " + BbsConfig.BoardName);
    for (char n = '5'; n >= '1'; --n) {
        DoorWrite(PString().append(1, n).append(" "));
        comm::WaitMs(200);
    }
    DoorWrite("Poff!");
    pc::Halt(1);
}

[[noreturn]] void LockOut() {
    EndOutputWaits();
    DoorUser.SecurityLevel = 0;
    DisplayFile(BbsConfig.TextFilesPath + "LOCKOUT", false);
    EndCall();
}

void Shell() {
    if (ShellKeyHook == nullptr) return;
    // The shell runs on the sysop's console only; without one (no terminal,
    // no watch console) nothing happens for the caller.
    if (!pc::ChildConsoleAvailable()) {
        pc::M().Console().LocalMessage("korvanex: Alt-J: no local console to give the shell to");
        return;
    }
    DoorWrite("SysOp has left the building...");
    ShellKeyHook();
    DoorPurge();
    DoorWrite("Thnx for waiting.");
}

void ToggleScreenLines() {
    auto& screen = pc::M().Screen;
    // The other branch also serves adapters without EGA or VGA; there the key just sets the normal
    // mode again.
    if (screen.EgaOrVgaPresent() && !DoorConfig.TallScreen) {
        screen.SetMode(pc::ModeColor80, true);
        DoorConfig.TallScreen = true;
    } else {
        screen.SetMode(DoorConfig.MonoScreen ? pc::ModeMono80 : pc::ModeColor80);
        DoorConfig.TallScreen = false;
    }
    // The mode switch cleared the screen and the window; the attribute stays.
    if (StatusLinesShown) {
        // Rows 1 and 2 stay outside the window for the status bar. Rows() is asked after the mode
        // switch, so it gives the new height.
        screen.SetWindow(1, 3, pc::ScreenColumns, screen.Rows());
        ShowStatusPage(StatusBar.StatusPage);
    } else {
        screen.SetWindow(1, 1, pc::ScreenColumns, screen.Rows());
    }
}

void StepSecurityLevel(int delta) {
    // The sum is cut to 16 bits: 3 - 5 becomes 65534 and ends as 0, while 253 + 5 is 258 and ends
    // as 255.
    auto level = static_cast<std::uint16_t>(DoorUser.SecurityLevel + delta);
    // Past 255 going up is the top; past 255 going down wrapped below 0.
    if (level > 255) level = delta > 0 ? 255 : 0;
    DoorUser.SecurityLevel = level;
    if (BarShowsPage(2))
        StatusWriteAt(DoorConfig.StatusHighlightColor, DoorConfig.StatusBackColor, 7, 1, NumStr(level, 3));
    Click();
}

void StepTimeLeft(int delta) {
    int left = TimeBase.TimeLeft + delta;
    // The limits keep the value within the three columns of the status field.
    if (left < 0) left = 0;
    if (left > 999) left = 999;
    TimeBase.TimeLeft = static_cast<std::int16_t>(left);
    if (BarShowsPage(2))
        StatusWriteAt(DoorConfig.StatusHighlightColor, DoorConfig.StatusBackColor, 7, 2, NumStr(TimeLeftMinutes(), 3));
    Click();
}

bool ShiftHotKey(std::uint8_t key) {
    switch (key) {
        case KeyIns:
            DoorUser.Vip = DoorUser.Vip != 0 ? 0 : 1;
            if (BarShowsPage(1)) DrawMarker(78, 1, DoorUser.Vip != 0, MarkerGreen);
            Click();
            return true;
        case KeyDel:
            // The sound tells the states apart: rising when the flag is cleared, falling when it
            // is set.
            if (DoorUser.KillUser != 0) {
                DoorUser.KillUser = 0;
                Sweep(2000, 4000);
            } else {
                DoorUser.KillUser = 1;
                Sweep(4000, 2000);
            }
            if (BarShowsPage(2)) DrawMarker(62, 2, DoorUser.KillUser != 0, MarkerRed);
            return true;
        case KeyHome: DoorWrite("\x07"); return true;
        case KeyEnd: ToggleScreenLines(); return true;
        case KeyPgUp: StepSecurityLevel(5); return true;
        case KeyPgDn: StepSecurityLevel(-5); return true;
        case KeyUp: StepTimeLeft(1); return true;
        case KeyDown: StepTimeLeft(-1); return true;
        case KeyRight: StepTimeLeft(5); return true;
        case KeyLeft: StepTimeLeft(-5); return true;
        default: return false;
    }
}

}  // namespace

void SysopChat(std::uint8_t& key) {
    DisplayFile(BbsConfig.TextFilesPath + "CHATSTART", false);
    do {
        key = DoorReadKey();
        // Only half of the erasing: this steps left and blanks the character, and the 08h written
        // below moves the cursor back over the blank.
        if (key == Backspace) DoorWrite("\x1b[1D ");
        // The 0Dh itself still goes out below, and only returns to column 1 of the new line.
        if (key == Enter) DoorNewLine();
        // The colour goes with every key, ANSI or not: the chat is the BBS's.
        DoorWrite((DoorConfig.LastKeyRemote ? BbsConfig.BbsColor6 : BbsConfig.BbsColor5) + static_cast<char>(key));
    } while (key != Esc);
    DisplayFile(BbsConfig.TextFilesPath + "CHATEND", false);
}

bool SysopHotKey(std::uint8_t& key) {
    if (ShiftKeyDown()) {
        // A key the Shift table does not know goes on to the tests below, so Alt-C works with
        // Shift held as well.
        if (ShiftHotKey(key)) return true;
    }
    if (key >= KeyF1 && key <= KeyF10) {
        // The codes run without a gap, so 187 to 196 become pages 1 to 10.
        ShowStatusPage(static_cast<std::uint8_t>(key - KeyF1 + 1));
        return true;
    }
    switch (key) {
        case KeyAltC: SysopChat(key); return true;
        // ThrowOut, EndCall and LockOut do not come back, so their cases have no return. If one
        // did, control would drop into the case below it.
        case KeyAltQ: ThrowOut();
        case KeyAltH: EndCall();
        case KeyAltG: LineNoise(); return true;
        case KeyAltT: DisplayFilePrompt(); return true;
        case KeyAltS: DoorClearScreen(); return true;
        case KeyAltJ: Shell(); return true;
        case KeyAltZ:
            // Tested before the prompt opens, so that no path is asked for when nothing could send
            // it.
            if (SendFileHook != nullptr) SendFilePrompt();
            return true;
        case KeyAltL: LockOut();
        default: return false;
    }
}

void InitSysopKeys() {
    // The noise differs from run to run, as a seeded generator's would.
    noiseSource.seed(static_cast<std::uint32_t>(pc::M().Time().BiosTicks()) + 1u);
}

}  // namespace door
