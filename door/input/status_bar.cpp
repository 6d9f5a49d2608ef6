#include "door/input/status_bar.h"

#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/records/record_layouts.h"
#include "door/run/time_watch.h"

namespace door {

StatusBarRec StatusBar;

namespace {

using pc::PString;

PString Num(std::int32_t value, std::uint8_t width) { return NumStr(value, width); }
PString Text(const PString& value, std::uint8_t width) { return PadRight(value, width, ' '); }

}  // namespace

// Carets are paired within each literal line, since the channel's highlight toggle persists from
// one line and page to the next; an odd count would swap the two colours from there on.
StatusPageLines StatusPageText(std::uint8_t page) {
    const auto& u = DoorUser;
    switch (page) {
        // Carets take no cell, so the blank after "Vip [" falls at 7 + 30 + 2 + 30 + 8 + 1 =
        // column 78, where ShowStatusPage draws the marker; changing a label or a width moves it.
        case 1:
            return {" User [^" + Text(u.UserName, 30) + "^][^" + Text(u.Location, 30) + "^]  Vip [ ]",
                    " Comment [^" + Text(u.Comment, 45) + "^]  Help F5-F8   Chat [ ]"};
        // A megabyte is 1000000 bytes here and the division truncates, so 2999999 shows as 2. The
        // kill blank lands in column 62 as long as the numbers fit their widths.
        case 2:
            // Signed 32-bit divisions: a negative count stays negative.
            return {" LvL [^" + Num(u.SecurityLevel, 3) + "^] UL(#/Mb) [^" + Num(u.Uploads, 5) + "^/^" +
                        Num(u.UploadBytes / 1000000, 5) + "^] Posted  [^" + Num(u.MsgsPosted, 5) + "^] Calls [^" +
                        Num(u.Calls, 5) + "^]",
                    " Min [^" + Num(TimeLeftMinutes(), 3) + "^] DL(#/Mb) [^" + Num(u.Downloads, 5) + "^/^" +
                        Num(u.DownloadBytes / 1000000, 5) + "^] Recived [^" + Num(u.MsgsReceived, 5) +
                        "^] Kill User [ ]"};
        case 3:
            return {" UL Week [^" + Num(u.UploadBytesWeek, 11) + "^]      UL Month [^" + Num(u.UploadBytesMonth, 11) +
                        "^]      Byte Cred [^" + Num(u.ByteCredit, 11) + "^]",
                    " DL Week [^" + Num(u.DownloadBytesWeek, 11) + "^]      DL Month [^" +
                        Num(u.DownloadBytesMonth, 11) + "^]      File Cred [^" + Num(u.FileCredit, 11) + "^]"};
        case 4:
            return {" Baud rate  [^" + Num(u.BaudRate, 5) + "^] Top UL CPS [^" + Num(u.TopUploadCps, 4) +
                        "^] Lastdate [^" + u.LastDate + "^] First date [^" + u.FirstDate + "^]",
                    " Lock rate [^" + Num(u.LockedRate, 6) + "^] Top DL CPS [^" + Num(u.TopDownloadCps, 4) +
                        "^] Lasttime [^" + u.LastTime + "^] Birthdate  [^" + u.BirthDate + "^]"};
        case 5:
            return {" Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen",
                    "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout"};
        // The bytes 18h-1Bh are arrow glyphs in the PC character set. WriteHighlighted puts them
        // on the screen without the ANSI emulator, so 1Bh starts no escape sequence here.
        case 6:
            return {" Shift: [^\x18^] Inc Time 1 Min    [^\x1a^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]",
                    "        [^\x19^] Dec Time 1 Min    [^\x1b^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"};
        case 7:
            return {" Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)",
                    "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode"};
        case 8:
            return {" [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys",
                    " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar"};
        case 9: {
            // Our own wording of the framework's line: the name highlighted
            // between two rules.
            PString about(" ");
            about.append(2, '\xc4');
            about += "[ ^ZORBEX^ Version 2.67, by the KORVANEX developers ]";
            about.append(2, '\xc4');
            return {StatusBar.AboutLine, about};
        }
        default: return {};
    }
}

// The top bit of colour is the blink. On a mono screen StatusWriteAt replaces the colour: 8Ah
// (138) becomes 143, or 128 when the background is 7.
void DrawMarker(std::uint8_t column, std::uint8_t row, bool on, std::uint8_t colour) {
    if (on)
        StatusWriteAt(colour, DoorConfig.StatusBackColor, column, row,
                      PString().append(1, static_cast<char>(MarkerChar)));
    else
        StatusWriteAt(DoorConfig.StatusTextColor, DoorConfig.StatusBackColor, column, row, " ");
}

bool BarShowsPage(std::uint8_t n) { return StatusLinesShown && StatusBar.StatusPage == n; }

void ShowStatusPage(std::uint8_t n) {
    if (n == 10) {
        HideStatusLines();
        return;
    }
    if (n < 1 || n > 9) return;
    const StatusPageLines lines = StatusPageText(n);
    ShowStatusLines(lines.Line1, lines.Line2);
    // After the lines, over the blank inside the brackets; a flag that is off
    // leaves the blank.
    if (n == 1) {
        if (DoorUser.Vip != 0) DrawMarker(78, 1, true, MarkerGreen);
        if (DoorUser.ChatRequested != 0) DrawMarker(78, 2, true, MarkerGreen);
    } else if (n == 2) {
        if (DoorUser.KillUser != 0) DrawMarker(62, 2, true, MarkerRed);
    }
    StatusBar.StatusPage = n;
}

// Also empties AboutLine, so the door program's text has to be set after this call;
// StatusLinesShown belongs to the channel and is not touched.
void InitStatusBar() { StatusBar = StatusBarRec{}; }

}  // namespace door
