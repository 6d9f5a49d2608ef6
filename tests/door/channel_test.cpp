// The output channel: both sides of DoorWrite and the ANSI primitives (a
// caller on the real serial port gets the bytes), the carrier check, and the
// local-only drawing on the test console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/input/keys.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"

namespace door {
namespace {

// Runs the door's output calls on an emulated machine and compares what both ends see: the bytes a
// caller received over the serial line, and the cells, cursor and attribute of the local text
// screen. StartDoor precedes each test; a test of the remote side then calls GoRemote, and Forget
// where earlier bytes would blur what Received returns. Calls expected to end the run go through
// pc::RunProgram, which hands back the exit code. The door's settings are globals, so loops that
// need a clean state call Restart for each case.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::StartDoor(); }
    void TearDown() override { caller.Close(); }

    // A fresh start, then a remote run with the caller on COM1.
    void Restart() {
        caller.Close();
        testsupport::StartDoor();
    }
    // The carrier check goes on once the line is open. From here a DropCarrier makes the next
    // write end the run with 99, so a test that drops the carrier has to write inside
    // pc::RunProgram.
    void GoRemote() {
        DoorConfig.LocalMode = false;
        caller.Open();
        DoorConfig.CarrierCheck = true;
    }
    // Fills the transmit ring behind a held CTS: the caller gets none of it.
    void FillTheRing(std::uint8_t filler) {
        // CTS is held before the first byte is queued, or the port could pass bytes on while the
        // loop fills the ring. The loop stops when CanWrite reports no room, so the next byte has
        // to wait.
        caller.HoldCts(true);
        caller.Settle(1);
        while (comm::PortDriver.CanWrite(DoorPort)) comm::PortDriver.WriteByte(DoorPort, filler);
    }
    pc::TextScreen& S() { return tm.machine().Screen; }

    // Must stay declared before the caller line, which is constructed from it; members are built
    // in this order and destroyed in reverse.
    pc::TestMachine tm;
    doortest::CallerLine caller{tm};
};

TEST_F(ChannelTest, PrimitivesSendTheirExactBytes) {
    struct Case {
        const char* Name;
        bool Ansi;
        void (*Call)();
        std::string Bytes;
    };
    // GotoXY takes column then row, but the sequence carries the row first, and positions off the
    // screen are sent unclipped. Colours change from PC to ANSI order, where red and blue swap: PC
    // 1 becomes 34 and PC 4 as background becomes 41. Attribute 10 is 8 + 2, bright green, hence
    // 1;32; 143 is 128 + 15, hence blink, bright and 37. With ANSI off only the colour calls fall
    // silent.
    const std::vector<Case> cases = {
        {"GotoXY(60,5)", true, [] { DoorGotoXY(60, 5); }, "\x1b[5;60H"},
        {"GotoXY(1,1) without ANSI", false, [] { DoorGotoXY(1, 1); }, "\x1b[1;1H"},
        {"GotoXY(255,100)", true, [] { DoorGotoXY(255, 100); }, "\x1b[100;255H"},
        {"SetColor(10)", true, [] { DoorSetColor(10); }, "\x1b[0;1;32m"},
        {"SetColor(143)", true, [] { DoorSetColor(143); }, "\x1b[5;1;37m"},
        {"SetColor without ANSI", false, [] { DoorSetColor(10); }, ""},
        {"SetColors(15,0)", true, [] { DoorSetColors(15, 0); }, "\x1b[0;1;37m\x1b[40m"},
        {"SetColors(1,4)", true, [] { DoorSetColors(1, 4); }, "\x1b[0;34m\x1b[41m"},
        {"SetColors without ANSI", false, [] { DoorSetColors(15, 0); }, ""},
        {"ClearScreen without ANSI", false, [] { DoorClearScreen(); }, "\x1b[2J"},
        {"SaveCursor", false, [] { DoorSaveCursor(); }, "\x1b[s"},
        {"RestoreCursor", false, [] { DoorRestoreCursor(); }, "\x1b[u"},
        {"NewLine", false, [] { DoorNewLine(); }, "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        GoRemote();
        caller.Forget();
        DoorConfig.AnsiOn = c.Ansi;
        // Gives the screen a known attribute and puts the cursor in column 1, the state that the
        // silent cases must leave untouched.
        S().SetTextAttr(0x07);
        S().ClearWindow();
        c.Call();
        EXPECT_EQ(caller.Received(), c.Bytes);
        if (c.Bytes.empty()) {
            // Not even the local screen changes.
            EXPECT_EQ(S().TextAttr(), 0x07);
            EXPECT_EQ(S().WhereX(), 1);
        }
    }
}

TEST_F(ChannelTest, PrimitivesActOnTheLocalScreen) {
    DoorConfig.AnsiOn = true;
    DoorGotoXY(60, 5);
    EXPECT_EQ(S().WhereX(), 60);
    EXPECT_EQ(S().WhereY(), 5);
    DoorSetColors(14, 1);
    // Background times 16 plus foreground: 1 * 16 + 14 is 0x1e.
    EXPECT_EQ(S().TextAttr(), 0x1e);
    DoorSaveCursor();
    DoorClearScreen();
    // Clearing sends the cursor to the top, so the restore below has a real move to undo. The H
    // then landing at column 60 of row 5 shows that the row came back too, with the colour set
    // before the clear.
    EXPECT_EQ(S().WhereY(), 1);
    DoorRestoreCursor();
    EXPECT_EQ(S().WhereX(), 60);
    DoorWrite("Hi");
    EXPECT_EQ(S().At(60, 5), (pc::Cell{'H', 0x1e}));
}

// The colours go out although pipe expansion is off, and the switch is off again afterwards. The
// literal "|15" that follows shows that the setting really is back for ordinary writes.
TEST_F(ChannelTest, SetColorsSwitchesPipeCodesOnForItsOwnWrite) {
    GoRemote();
    DoorConfig.AnsiOn = true;
    DoorConfig.ExpandPipeCodes = false;
    DoorSetColors(15, 0);
    EXPECT_EQ(caller.Received(), "\x1b[0;1;37m\x1b[40m");
    EXPECT_FALSE(DoorConfig.ExpandPipeCodes);
    caller.Forget();
    DoorWrite("|15");
    EXPECT_EQ(caller.Received(), "|15");
}

TEST_F(ChannelTest, WriteExpandsCodesOnBothSides) {
    GoRemote();
    DoorConfig.AnsiOn = true;
    const PString text("|14Hi@X1FX");
    DoorWrite(text);
    // "@X1F" sends no foreground number: 0 resets to grey 7, 1 brightens it to 15 and 44 makes the
    // background blue, which gives the 0x1f expected in the cell below.
    EXPECT_EQ(caller.Received(), "\x1b[0;1;33mHi\x1b[0;1;44mX");
    // Expansion must not show in the argument, so a text can be written again with its codes
    // intact.
    EXPECT_EQ(text, "|14Hi@X1FX");
    EXPECT_EQ(S().At(1, 1), (pc::Cell{'H', 0x0e}));
    EXPECT_EQ(S().At(3, 1), (pc::Cell{'X', 0x1f}));

    // Each expansion has its switch.
    caller.Forget();
    DoorConfig.ExpandPipeCodes = false;
    DoorConfig.ExpandAtCodes = false;
    DoorWrite("|14@X1F");
    EXPECT_EQ(caller.Received(), "|14@X1F");

    // Without ANSI the codes go; the text stays.
    caller.Forget();
    DoorConfig.ExpandPipeCodes = DoorConfig.ExpandAtCodes = true;
    DoorConfig.AnsiOn = false;
    DoorWrite("|07Hi@X1FThere");
    EXPECT_EQ(caller.Received(), "HiThere");
}

TEST_F(ChannelTest, LocalRunSendsNothing) {
    // Even with the port open, LocalMode keeps it silent and leaves its
    // buffers alone.
    GoRemote();
    // Filled while the run is still remote, so that the purge further down has queued output it
    // could wrongly discard; the typed byte does the same for input.
    FillTheRing('q');
    caller.Type("t");
    caller.Settle();
    DoorConfig.LocalMode = true;
    DoorConfig.CarrierCheck = false;
    DoorConfig.AnsiOn = true;
    DoorWrite("\x1b[3;5H|12Red");
    DoorWriteLn("line");
    DoorPurge();
    caller.HoldCts(false);
    caller.Settle();
    const std::string sent = caller.Received();
    // Compares with a string of q's of the same length, so a single byte from the local writes
    // would fail it.
    EXPECT_EQ(sent, std::string(sent.size(), 'q'));
    EXPECT_GE(sent.size(), 5000u);  // the queued bytes were not purged
    EXPECT_EQ(caller.Unread(), 1u);
    // The sequence names row 3, column 5, which is offset 4 in the row string. The cursor sequence
    // and the pipe code both still work on the console.
    EXPECT_EQ(tm.Row(3).substr(4, 3), "Red");
    EXPECT_EQ(S().At(5, 3).Attr, 0x0c);
}

TEST_F(ChannelTest, LostCarrierEndsTheRunWith99) {
    // The empty text matters: the carrier is checked even when there is nothing to send.
    for (PString text : {PString("hello"), PString()}) {
        SCOPED_TRACE(text.str());
        Restart();
        GoRemote();
        caller.DropCarrier();
        caller.Forget();
        tm.console().Messages.clear();
        S().ClearWindow();
        const int code = pc::RunProgram([&] { DoorWrite(text); });
        EXPECT_EQ(code, 99);
        EXPECT_EQ(caller.Received(), "");
        ASSERT_FALSE(tm.console().Messages.empty());
        EXPECT_EQ(tm.console().Messages.back(), "No carrier..., Exiting with error level 99.");
        EXPECT_EQ(tm.Row(1).substr(0, 12), "No carrier..");
        EXPECT_EQ(S().WhereY(), 2);  // followed by a line end
    }
    // Each primitive checks too.
    Restart();
    GoRemote();
    caller.DropCarrier();
    EXPECT_EQ(pc::RunProgram([] { DoorGotoXY(1, 1); }), 99);
    // With the check off, writes go on.
    Restart();
    GoRemote();
    DoorConfig.CarrierCheck = false;
    caller.Forget();
    EXPECT_EQ(pc::RunProgram([] { DoorWrite("x"); }), 0);
    EXPECT_EQ(caller.Received(), "x");
}

TEST_F(ChannelTest, QuietModeDropsBellsOnBothSides) {
    GoRemote();
    DoorConfig.QuietMode = true;
    // The literal is in pieces because a hex escape swallows every hex digit after it: "\x07a"
    // would be one character, not a bell and an a.
    DoorWrite(
        "\x07"
        "a\x07\x07"
        "b\x07");
    EXPECT_EQ(caller.Received(), "ab");
    EXPECT_TRUE(tm.machine().Tones().empty());
    EXPECT_EQ(tm.Row(1).substr(0, 3), "ab ");

    caller.Forget();
    DoorConfig.QuietMode = false;
    DoorWrite("c\x07");
    EXPECT_EQ(caller.Received(), "c\x07");
    EXPECT_EQ(tm.machine().Tones().size(), 3u);  // the two-tone beep and silence
}

// Text and line end share a string of at most 255 bytes, and whatever does not fit is dropped from
// the end. 253 bytes leave room for CR and LF, 254 for the CR alone, 255 for neither.
TEST_F(ChannelTest, WriteLnLosesTheLineEndPastTheLength) {
    struct Case {
        PString Text;
        std::string Tail;
    };
    const std::vector<Case> cases = {
        {PString(std::string(253, 'a')), "a\r\n"},
        {PString(std::string(254, 'a')), "a\r"},
        {PString(std::string(255, 'a')), "a"},
        {PString(""), "\r\n"},
        // The cut is after expansion: 240 bytes and "|07" become 247 bytes.
        {PString(std::string(240, 'a') + "|07"), "m\r\n"},
        {PString(std::string(247, 'a') + "|07"), "m\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.size());
        Restart();
        GoRemote();
        DoorConfig.AnsiOn = true;
        caller.Forget();
        DoorWriteLn(c.Text);
        const std::string sent = caller.Received();
        // Has to stop the test here: with fewer bytes the unsigned subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(sent.size(), c.Tail.size());
        EXPECT_LE(sent.size(), 255u);
        EXPECT_EQ(sent.substr(sent.size() - c.Tail.size()), c.Tail);
    }
}

TEST_F(ChannelTest, SendCharWaitsForTheTransmitterAndGivesUpWithTheCarrier) {
    GoRemote();
    // A full ring behind a held CTS that the caller lets go a second later.
    FillTheRing('x');
    const auto before = tm.clock().MonotonicMs();
    // Releases the line at a set time on the machine's clock, so DoorSendChar can only return if
    // its wait lets that clock advance.
    caller.HoldCts(false, before + 1000);
    DoorSendChar('A');
    EXPECT_GE(tm.clock().MonotonicMs(), before + 1000);  // the time slice was given away while busy
    // Take rather than Received, since the later check accepts nothing but y and the x's and the A
    // must be gone by then.
    std::string sent = caller.Take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 'A');
    // A is last and occurs once, so it went behind the whole backlog and was not sent twice.
    EXPECT_EQ(sent.find('A'), sent.size() - 1);

    // A port held busy for good by a caller who hung up: the byte is dropped
    // and the next write ends the run.
    FillTheRing('y');
    caller.DropCarrier(tm.clock().MonotonicMs() + 500);
    // Called without pc::RunProgram because giving up here only returns; ending the run is left to
    // the DoorWrite below.
    DoorSendChar('B');
    EXPECT_EQ(pc::RunProgram([] { DoorWrite("C"); }), 99);
    // Lets anything still queued reach the caller, so a B or C left in the ring would show up.
    caller.HoldCts(false);
    sent = caller.Received();
    EXPECT_EQ(sent.find_first_not_of('y'), std::string::npos) << "B or C went out";
}

TEST_F(ChannelTest, PurgeDiscardsKeysAndPortBuffers) {
    tm.machine().Keys.Push({'a', 0});
    tm.machine().Keys.Push({'b', 0});
    DoorPurgeInput();  // local run: only the type-ahead
    EXPECT_FALSE(tm.machine().Keys.Waiting());

    // Queued output never reaches the caller; typed bytes are never read.
    GoRemote();
    FillTheRing('q');
    caller.Forget();
    caller.Type("typed");
    caller.Settle();
    // Proves the typed bytes had arrived before the purge; otherwise the zero at the end would
    // mean nothing.
    ASSERT_EQ(caller.Unread(), 5u);
    tm.machine().Keys.Push({'c', 0});
    DoorPurge();
    EXPECT_FALSE(tm.machine().Keys.Waiting());
    // Released only after the purge, when any q still in the ring would go out.
    caller.HoldCts(false);
    caller.Settle();
    EXPECT_EQ(caller.Received().find('q'), std::string::npos);
    EXPECT_EQ(caller.Unread(), 0u);
    EXPECT_FALSE(DoorKeyPressed());
}

TEST_F(ChannelTest, StatusWriteAtDrawsOnRowsOneAndTwoOnly) {
    // The window starts at row 3, yet the text must land on row 2: the position counts from the
    // screen's corner, not the window's. The attribute is 4 * 16 + 14, or 0x4e.
    S().SetWindow(1, 3, 80, 25);
    S().GotoXY(5, 6);
    S().SetTextAttr(0x1e);
    StatusWriteAt(14, 4, 70, 2, "Hello");
    EXPECT_EQ(S().At(70, 2), (pc::Cell{'H', 0x4e}));
    EXPECT_EQ(S().At(74, 2), (pc::Cell{'o', 0x4e}));
    // Cursor, attribute and cursor shape come back.
    EXPECT_EQ(S().WhereX(), 5);
    EXPECT_EQ(S().WhereY(), 6);
    EXPECT_EQ(S().TextAttr(), 0x1e);
    EXPECT_NE(S().Shape(), pc::CursorShape::Hidden);

    // With the whole screen as window, the window cannot be what keeps the Z away. Each pair
    // breaks one limit: row 3, column 81, column 0 and row 0.
    S().SetWindow(1, 1, 80, 25);
    for (auto [col, row] : {std::pair{1, 3}, {81, 1}, {0, 1}, {1, 0}}) {
        SCOPED_TRACE(testing::Message() << col << "," << row);
        StatusWriteAt(15, 1, static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row), "Z");
        for (int r = 1; r <= 3; ++r) EXPECT_EQ(tm.Row(r).find('Z'), std::string::npos);
    }
}

TEST_F(ChannelTest, StatusWriteAtMapsColoursOnAMonochromeScreen) {
    struct Case {
        std::uint8_t F, B, Attr;
    };
    // Background 7 gives black on grey, the others a black background. Adding 128 sets the blink
    // bit: 140 on 7 becomes 0xf0 and 130 on 1 becomes 0x87, while exactly 128 on 7 does not blink.
    // On black, 1 to 7 without blink end as grey and 9 to 15 as bright white.
    const std::vector<Case> cases = {
        {4, 7, 0x70},   {140, 7, 0xf0}, {128, 7, 0x70},  // on the bright background: black, blinking above 128
        {0, 1, 0x07},   {6, 3, 0x07},   {7, 2, 0x07},    // otherwise on black: grey
        {9, 4, 0x0f},   {14, 5, 0x0f},  {15, 6, 0x0f},   // bright white
        {130, 1, 0x87}, {138, 1, 0x8f}, {143, 1, 0x8f},
    };
    DoorConfig.MonoScreen = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.F) << " on " << int(c.B));
        StatusWriteAt(c.F, c.B, 1, 1, "M");
        EXPECT_EQ(S().At(1, 1).Attr, c.Attr);
    }
    DoorConfig.MonoScreen = false;
    StatusWriteAt(4, 1, 1, 1, "M");
    EXPECT_EQ(S().At(1, 1).Attr, 0x14);
}

// A caret swaps the foreground between the text and highlight colours and leaves the background,
// here 7, alone. The state lives in the screen's current attribute: three carets leave 0x7e, so
// the next call starts highlighted and its first caret switches back to 0x71.
TEST_F(ChannelTest, WriteHighlightedTogglesAcrossCalls) {
    DoorConfig.StatusTextColor = 1;
    DoorConfig.StatusHighlightColor = 14;
    S().SetTextAttr(0x71);
    // Fills the row so that the blank expected in column 80 can only come from clearing to the
    // line end.
    for (int col = 1; col <= 80; ++col) S().Put(col, 1, pc::Cell{'x', 0x07});
    S().GotoXY(1, 1);
    WriteHighlighted("a^b^c^d");  // odd number of carets: ends highlighted
    EXPECT_EQ(tm.Row(1).substr(0, 5), "abcd ");
    EXPECT_EQ(S().At(1, 1).Attr, 0x71);
    EXPECT_EQ(S().At(2, 1).Attr, 0x7e);
    EXPECT_EQ(S().At(3, 1).Attr, 0x71);
    EXPECT_EQ(S().At(4, 1).Attr, 0x7e);
    EXPECT_EQ(S().At(80, 1), (pc::Cell{' ', 0x7e}));  // cleared to the end in the current attribute

    S().GotoXY(1, 2);
    WriteHighlighted("e^f");  // starts swapped
    EXPECT_EQ(S().At(1, 2).Attr, 0x7e);
    EXPECT_EQ(S().At(2, 2).Attr, 0x71);
}

TEST_F(ChannelTest, StatusLinesShrinkAndRestoreTheWindow) {
    DoorWrite("\x1b[10;20H");
    S().SetTextAttr(0x1e);
    ShowStatusLines(" One ^hi^", " Two");
    EXPECT_TRUE(StatusLinesShown);
    EXPECT_EQ(S().WindowTop(), 3);
    EXPECT_EQ(S().WindowBottom(), 25);
    EXPECT_EQ(S().CursorRow(), 10);  // the same place on the screen
    EXPECT_EQ(S().CursorColumn(), 20);
    EXPECT_EQ(S().TextAttr(), 0x1e);
    EXPECT_EQ(tm.Row(1).substr(0, 8), " One hi ");
    EXPECT_EQ(S().At(2, 1).Attr, 0x70);  // text colour 0 on background 15, which gives 7
    EXPECT_EQ(S().At(6, 1).Attr, 0x74);  // highlight colour 4
    EXPECT_EQ(S().At(80, 2).Attr, 0x70);

    // Redrawn without moving the window again.
    ShowStatusLines(" Again", " Lines");
    EXPECT_EQ(S().WindowTop(), 3);
    EXPECT_EQ(S().CursorRow(), 10);
    EXPECT_EQ(tm.Row(1).substr(0, 7), " Again ");

    // The emulator stays below them.
    DoorWrite("\x1b[2J\x1b[H\x1b[KTop\x1b[99A\x1b[1J");
    for (int i = 0; i < 30; ++i) DoorWriteLn("scrolling");
    EXPECT_EQ(tm.Row(1).substr(0, 7), " Again ");
    EXPECT_EQ(tm.Row(2).substr(0, 7), " Lines ");

    DoorWrite("\x1b[5;7H");  // window row 5 is screen row 7
    HideStatusLines();
    EXPECT_FALSE(StatusLinesShown);
    EXPECT_EQ(S().WindowTop(), 1);
    // Hiding widens the window to the top, and the cursor keeps its screen place: window row 5
    // plus the two status rows is 7. The text from row 3 down stays as well.
    EXPECT_EQ(S().CursorRow(), 7);
    EXPECT_EQ(S().CursorColumn(), 7);
    EXPECT_EQ(tm.Row(1), std::string(80, ' '));
    EXPECT_EQ(tm.Row(2), std::string(80, ' '));
    EXPECT_EQ(tm.Row(3).substr(0, 9), "scrolling");

    // Hidden: nothing to do.
    S().Put(1, 1, pc::Cell{'k', 0x07});
    HideStatusLines();
    EXPECT_EQ(S().At(1, 1).Ch, 'k');
    EXPECT_EQ(S().WindowTop(), 1);
}

TEST_F(ChannelTest, SavedScreenComesBackWithItsCursor) {
    DoorWrite("\x1b[0;1;31m\x1b[12;40HSaved");
    SaveLocalScreen();
    std::vector<pc::Cell> before;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) before.push_back(S().At(col, row));

    DoorWrite("\x1b[0;44m\x1b[2J\x1b[1;1HOther");
    RestoreLocalScreen();
    std::vector<pc::Cell> after;
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) after.push_back(S().At(col, row));
    EXPECT_EQ(after, before);
    // The cursor stood after "Saved": column 40 plus 5 letters. The attribute is red, PC colour 4,
    // plus 8 for bright, or 0x0c.
    EXPECT_EQ(S().WhereX(), 45);
    EXPECT_EQ(S().WhereY(), 12);
    EXPECT_EQ(S().TextAttr(), 0x0c);
}

TEST_F(ChannelTest, LocalCursorSaveAndRestore) {
    S().GotoXY(30, 20);
    S().SetTextAttr(0x2f);
    SaveLocalCursor();
    S().GotoXY(1, 1);
    S().SetTextAttr(0x07);
    S().SetWindow(1, 1, 80, 10);  // the remembered row is outside: the cursor stays
    S().GotoXY(3, 4);
    // Position and attribute come back independently: row 20 does not fit a window ending at row
    // 10, but the colour is still restored.
    RestoreLocalCursor();
    EXPECT_EQ(S().WhereX(), 3);
    EXPECT_EQ(S().WhereY(), 4);
    EXPECT_EQ(S().TextAttr(), 0x2f);
}

TEST_F(ChannelTest, ProgressTrack) {
    DoorConfig.StatusTextColor = 1;
    DoorConfig.StatusHighlightColor = 14;
    S().SetWindow(1, 3, 80, 25);
    S().SetTextAttr(0x70);
    DrawProgressTrack();
    // The track covers columns 4 to 77, 74 cells, on screen row 10, which is row 8 of this window.
    // It is drawn in the text colour on the current background 7.
    EXPECT_EQ(S().At(3, 10).Ch, ' ');
    EXPECT_EQ(S().At(4, 10), (pc::Cell{0xb1, 0x71}));
    EXPECT_EQ(S().At(77, 10), (pc::Cell{0xb1, 0x71}));
    EXPECT_EQ(S().At(78, 10).Ch, ' ');
    // The highlight colour stays set afterwards, on the same background.
    EXPECT_EQ(S().TextAttr(), 0x7e);
}

TEST_F(ChannelTest, LocalLineGoesToTheSysopOnly) {
    GoRemote();
    S().SetTextAttr(0x07);
    LocalLine("\x1b[2J|14plain");
    EXPECT_EQ(caller.Received(), "");
    // Starts at offset 1 because the escape byte itself takes the first cell.
    EXPECT_EQ(tm.Row(1).substr(1, 11), "[2J|14plain");  // no emulator, no codes
    EXPECT_EQ(S().WhereY(), 2);
    LocalText("more");
    // LocalText adds no line end, so the cursor stops right after the four letters.
    EXPECT_EQ(S().WhereX(), 5);
    EXPECT_EQ(tm.console().Messages, (std::vector<std::string>{"\x1b[2J|14plain", "more"}));
}

}  // namespace
}  // namespace door
