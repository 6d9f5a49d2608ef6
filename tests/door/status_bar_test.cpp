// The status pages and the display-file prompt against the test machine's
// cells: each page's two rows byte for byte with their colours and markers,
// the window below the bar, F10, and the prompt's byte rules, the page put
// back and the file shown.
#include <gtest/gtest.h>

#include <string>

#include "door/input/file_prompts.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "support/files.h"
#include "watch_fixture.h"

namespace {

using namespace door;

std::string Row80(std::string text) {
    text.resize(80, ' ');
    return text;
}
std::string Rule(int n) { return std::string(static_cast<std::size_t>(n), '\xc4'); }

class StatusBarTest : public testwatch::RemoteRunTest {
protected:
    void SetUp() override {
        RemoteRunTest::SetUp();
        auto& u = DoorUser;
        u.UserName = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde";  // 31: cut to 30
        u.Location = "Springfield";
        u.Comment = "Likes doors";
        u.SecurityLevel = 20;
        u.Uploads = 3;
        u.UploadBytes = 2500000;
        u.MsgsPosted = 7;
        u.Calls = 1234;
        u.Downloads = 0;
        u.DownloadBytes = -2500000;
        u.MsgsReceived = 65535;
        u.UploadBytesWeek = 2147483647;
        u.UploadBytesMonth = -2147483647 - 1;
        u.ByteCredit = 0;
        u.DownloadBytesWeek = 12;
        u.DownloadBytesMonth = 345678;
        u.FileCredit = -3;
        u.BaudRate = 38400;
        u.TopUploadCps = 1650;
        u.LastDate = "11-17-96";
        u.FirstDate = "01-02-93";
        u.LockedRate = 115200;
        u.TopDownloadCps = 3;
        u.LastTime = "23:59";
        u.BirthDate = "07-04-70";
        StartTimeBase(-5);
        // The door's own text on the first row of the window, below the bar.
        machine.machine().Screen.GotoXY(1, 3);
        machine.machine().Screen.Write("door text");
    }
    pc::Cell CellAt(int column, int row) { return machine.machine().Screen.At(column, row); }
    std::uint8_t Attr(std::uint8_t fg) const {
        return static_cast<std::uint8_t>((fg & 0x8f) | ((DoorConfig.StatusBackColor & 7) << 4));
    }
    void ExpectDoorTextKept() { EXPECT_EQ(machine.Row(3).substr(0, 9), "door text"); }
};

TEST_F(StatusBarTest, EachPageShowsItsTwoLinesByteForByte) {
    StatusBar.AboutLine = "My Door 1.0";
    struct Case {
        std::uint8_t Page;
        std::string Row1, Row2;
    };
    const Case cases[] = {
        {1, " User [ABCDEFGHIJKLMNOPQRSTUVWXYZabcd][Springfield                   ]  Vip [ ]",
         " Comment [Likes doors                                  ]  Help F5-F8   Chat [ ]"},
        {2, " LvL [ 20] UL(#/Mb) [    3/    2] Posted  [    7] Calls [ 1234]",
         " Min [ -5] DL(#/Mb) [    0/   -2] Recived [65535] Kill User [ ]"},
        {3, " UL Week [ 2147483647]      UL Month [-2147483648]      Byte Cred [          0]",
         " DL Week [         12]      DL Month [     345678]      File Cred [         -3]"},
        {4, " Baud rate  [38400] Top UL CPS [1650] Lastdate [11-17-96] First date [01-02-93]",
         " Lock rate [115200] Top DL CPS [   3] Lasttime [23:59] Birthdate  [07-04-70]"},
        {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
         "      [T]ype File    [Z]end File  [J]ump 2 Dos [L]ockout"},
        {6, " Shift: [\x18] Inc Time 1 Min    [\x1a] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
         "        [\x19] Dec Time 1 Min    [\x1b] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
        {7, " Shift: [Insert] Toggle Vip  User    [Home] Will Send Bell To Wpke User Up ;)",
         "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode"},
        {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
         " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
        {9, "My Door 1.0", " " + Rule(2) + "[ ZORBEX Version 2.67, by the KORVANEX developers ]" + Rule(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Page));
        ShowStatusPage(c.Page);
        EXPECT_EQ(StatusBar.StatusPage, c.Page);
        EXPECT_EQ(machine.Row(1), Row80(c.Row1));
        EXPECT_EQ(machine.Row(2), Row80(c.Row2));
        EXPECT_EQ(machine.machine().Screen.WindowTop(), 3);
        ExpectDoorTextKept();
    }
    // Page 9's framework name in the highlight colour, the rest not.
    EXPECT_EQ(CellAt(6, 2).Attr, Attr(DoorConfig.StatusHighlightColor));
    EXPECT_EQ(CellAt(12, 2).Attr, Attr(DoorConfig.StatusTextColor));
    // Labels, brackets and the blanks of the markers in the text colour,
    // values in the highlight colour, the row's rest cleared in the text colour.
    struct Look {
        std::uint8_t Page;
        int Column, Row;
        bool High;
    };
    for (const Look& l :
         {Look{1, 7, 1, false}, Look{1, 8, 1, true}, Look{1, 37, 1, true}, Look{1, 38, 1, false}, Look{1, 78, 1, false},
          Look{1, 80, 1, false}, Look{1, 11, 2, true}, Look{1, 56, 2, false}, Look{2, 26, 1, true},
          Look{2, 27, 1, false}, Look{2, 28, 1, true}, Look{2, 62, 2, false}, Look{5, 8, 1, true}, Look{5, 9, 1, false},
          Look{6, 10, 1, true}, Look{8, 54, 2, true}, Look{8, 53, 2, false}}) {
        ShowStatusPage(l.Page);
        EXPECT_EQ(CellAt(l.Column, l.Row).Attr,
                  Attr(l.High ? DoorConfig.StatusHighlightColor : DoorConfig.StatusTextColor))
            << "page " << int(l.Page) << " column " << l.Column << " row " << l.Row;
    }
    // The bar is the sysop's alone.
    EXPECT_TRUE(port.Out().empty());
}

TEST_F(StatusBarTest, MarkersBlinkOverTheBlankWhenTheFlagIsOn) {
    DoorUser.Vip = 1;
    DoorUser.ChatRequested = 1;
    DoorUser.KillUser = 1;
    ShowStatusPage(1);
    EXPECT_EQ(CellAt(78, 1), (pc::Cell{0x04, Attr(MarkerGreen)}));
    EXPECT_EQ(CellAt(78, 2), (pc::Cell{0x04, Attr(MarkerGreen)}));
    EXPECT_EQ(CellAt(79, 1).Ch, ']');
    ShowStatusPage(2);
    EXPECT_EQ(CellAt(62, 2), (pc::Cell{0x04, Attr(MarkerRed)}));
    DoorUser.KillUser = 0;
    ShowStatusPage(2);
    EXPECT_EQ(CellAt(62, 2), (pc::Cell{' ', Attr(DoorConfig.StatusTextColor)}));
}

TEST_F(StatusBarTest, F10HidesTheBarOnlyWhenShownAndAnEmptyAboutLineLeavesRow1Blank) {
    auto& screen = machine.machine().Screen;
    // No bar: F10 changes nothing.
    const std::string row1 = machine.Row(1);
    ShowStatusPage(10);
    EXPECT_EQ(machine.Row(1), row1);
    EXPECT_EQ(screen.WindowTop(), 1);
    EXPECT_EQ(machine.Row(3).substr(0, 9), "door text");

    // Through the keys: F2, F10, F2 again.
    machine.TypeKey({0, 0x3C});
    machine.TypeKey({0, 0x44});
    machine.TypeKey({0, 0x3C});
    machine.Type("k");
    EXPECT_EQ(Run([] { EXPECT_EQ(WaitForKey(), 'k'); }), 0);
    EXPECT_EQ(StatusBar.StatusPage, 2);
    EXPECT_EQ(screen.WindowTop(), 3);
    EXPECT_EQ(machine.Row(1).substr(0, 6), " LvL [");

    machine.TypeKey({0, 0x44});
    machine.Type("k");
    EXPECT_EQ(Run([] { EXPECT_EQ(WaitForKey(), 'k'); }), 0);
    EXPECT_EQ(StatusBar.StatusPage, 2);  // F10 leaves it
    EXPECT_EQ(screen.WindowTop(), 1);
    EXPECT_EQ(machine.Row(1), std::string(80, ' '));

    // F9 without an about line: row 1 blank in the bar's colours.
    ShowStatusPage(9);
    EXPECT_EQ(machine.Row(1), std::string(80, ' '));
    for (int col = 1; col <= 80; ++col) EXPECT_EQ(CellAt(col, 1).Attr, Attr(DoorConfig.StatusTextColor));
    // Pages outside 1..10 do nothing.
    ShowStatusPage(11);
    ShowStatusPage(0);
    EXPECT_EQ(StatusBar.StatusPage, 9);
}

TEST_F(StatusBarTest, ALineThatFillsItsRowLeavesTheRowBelowAlone) {
    StatusBar.AboutLine = std::string(80, '=');
    ShowStatusPage(9);
    EXPECT_EQ(machine.Row(1), std::string(80, '='));
    ExpectDoorTextKept();
}

class FilePromptTest : public StatusBarTest {
protected:
    int Prompt() {
        return Run([] { DisplayFilePrompt(); });
    }
    testsupport::TempDir cwd{"prompt", testsupport::TempDir::Enter::Yes};
};

const std::string PromptTitle = " " + Rule(13) + "[ Enter path + filename to display or Esc to quit ]" + Rule(14);

TEST_F(FilePromptTest, TheByteRulesOnThePromptRow) {
    // No page before: the prompt stays on the bar's rows with what was typed.
    // Backspace on the empty path does nothing; Up's scan code is taken as
    // "H" (its 0 dropped); the 77th character is ignored; the last
    // Backspace puts a dot back.
    auto& screen = machine.machine().Screen;
    screen.GotoXY(5, 7);
    screen.SetTextAttr(0x1E);
    machine.Type("\b\bAB");
    machine.TypeKey({0, 0x48});
    machine.Type(std::string(80, 'z') + "\x01\xa0\b\r");
    EXPECT_EQ(Prompt(), 0);
    EXPECT_EQ(machine.Row(1), Row80(PromptTitle));
    EXPECT_EQ(machine.Row(2), Row80(" [ABH" + std::string(72, 'z') + "\xfa]"));
    EXPECT_EQ(CellAt(3, 2).Attr, Attr(DoorConfig.StatusHighlightColor));
    EXPECT_EQ(CellAt(78, 2).Attr, Attr(DoorConfig.StatusHighlightColor));
    EXPECT_EQ(CellAt(17, 1).Attr, Attr(DoorConfig.StatusHighlightColor));  // "Enter"
    EXPECT_EQ(CellAt(16, 1).Attr, Attr(DoorConfig.StatusTextColor));
    // The local cursor and colours as they were; nothing for the caller.
    EXPECT_EQ(screen.WhereX(), 5);
    EXPECT_EQ(screen.WhereY(), 5);  // the same place, two rows up in the window below the bar
    EXPECT_EQ(screen.CursorRow(), 7);
    EXPECT_EQ(screen.TextAttr(), 0x1E);
    EXPECT_TRUE(port.Out().empty());
    ExpectDoorTextKept();
}

TEST_F(FilePromptTest, EscShowsNothingAndPutsThePreviousPageBack) {
    testsupport::WriteFile(cwd.path() / "NOTES", "some notes");
    ShowStatusPage(1);
    const std::string row1 = machine.Row(1), row2 = machine.Row(2);
    machine.Type("NOTES\x1b");
    EXPECT_EQ(Prompt(), 0);
    EXPECT_EQ(machine.Row(1), row1);
    EXPECT_EQ(machine.Row(2), row2);
    EXPECT_TRUE(port.Out().empty());
}

TEST_F(FilePromptTest, AnExistingFileIsShownToBothSides) {
    testsupport::WriteFile(cwd.path() / "NOTES", "some notes");
    testsupport::WriteFile(cwd.path() / "PIC.ANS", "\x1b[1;31mred");
    struct Case {
        const char* Typed;
        bool Ansi;
        std::string Sent;
    };
    for (const Case& c : {Case{"NOTES\r", false, "\r\nsome notes\r\n"}, Case{"notes\r", false, "\r\nsome notes\r\n"},
                          Case{"PIC\r", true, "\r\n\x1b[1;31mred\r\n"},  // found as PIC.ANS with ANSI on
                          Case{"PIC\r", false, ""}, Case{"NONE\r", false, ""}, Case{"\r", true, ""}}) {
        SCOPED_TRACE(c.Typed);
        port.Reset();
        DoorConfig.AnsiOn = c.Ansi;
        ShowStatusPage(4);
        machine.Type(c.Typed);
        EXPECT_EQ(Prompt(), 0);
        EXPECT_EQ(port.Out(), c.Sent);
        EXPECT_EQ(machine.Row(1).substr(0, 12), " Baud rate  ");
    }
}

}  // namespace
