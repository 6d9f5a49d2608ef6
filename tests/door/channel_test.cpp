// The output channel: both sides of DoorWrite and the ANSI primitives (a fake
// port captures what the caller gets), the carrier check, and the local-only
// drawing on the test console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/output/channel.h"
#include "door/run/door_config.h"
#include "door/run/door_port.h"
#include "gate/program.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace door {
namespace {

// The port as the channel sees it: records what was sent and discarded.
class FakePort final : public DoorPortOps {
public:
    std::string Sent;
    std::vector<std::string> Calls;
    bool Carrier = true;
    int BusyPolls = 0;          // TransmitReady fails this many times first
    int DropCarrierAfterPolls = -1;
    int Polls = 0;

    bool CarrierPresent() override { return Carrier; }
    bool TransmitReady() override {
        ++Polls;
        if (Polls == DropCarrierAfterPolls) Carrier = false;
        if (BusyPolls > 0) {
            --BusyPolls;
            return false;
        }
        return true;
    }
    void PutByte(std::uint8_t b) override { Sent.push_back(static_cast<char>(b)); }
    bool ByteWaiting() override { return false; }
    std::uint8_t ReadByte() override { return 0; }
    void DiscardInput() override { Calls.emplace_back("input"); }
    void DiscardOutput() override { Calls.emplace_back("output"); }
};

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { gate::StartUp(); }
    void TearDown() override { DoorPort = nullptr; }

    // A remote run on the fake port.
    void GoRemote() {
        DoorConfig.LocalMode = false;
        DoorConfig.CarrierCheck = true;
        DoorPort = &port;
    }
    pc::TextScreen& S() { return tm.machine().Screen; }

    pc::TestMachine tm;
    FakePort port;
};

TEST_F(ChannelTest, PrimitivesSendTheirExactBytes) {
    struct Case {
        const char* Name;
        bool Ansi;
        void (*Call)();
        std::string Bytes;
    };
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
        gate::StartUp();
        GoRemote();
        port.Sent.clear();
        DoorConfig.AnsiOn = c.Ansi;
        S().SetTextAttr(0x07);
        S().ClearWindow();
        c.Call();
        EXPECT_EQ(port.Sent, c.Bytes);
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
    EXPECT_EQ(S().TextAttr(), 0x1e);
    DoorSaveCursor();
    DoorClearScreen();
    EXPECT_EQ(S().WhereY(), 1);
    DoorRestoreCursor();
    EXPECT_EQ(S().WhereX(), 60);
    DoorWrite("Hi");
    EXPECT_EQ(S().At(60, 5), (pc::Cell{'H', 0x1e}));
}

TEST_F(ChannelTest, SetColorsSwitchesPipeCodesOnForItsOwnWrite) {
    GoRemote();
    DoorConfig.AnsiOn = true;
    DoorConfig.ExpandPipeCodes = false;
    DoorSetColors(15, 0);
    EXPECT_EQ(port.Sent, "\x1b[0;1;37m\x1b[40m");
    EXPECT_FALSE(DoorConfig.ExpandPipeCodes);
    port.Sent.clear();
    DoorWrite("|15");
    EXPECT_EQ(port.Sent, "|15");
}

TEST_F(ChannelTest, WriteExpandsCodesOnBothSides) {
    GoRemote();
    DoorConfig.AnsiOn = true;
    const PString text("|14Hi@X1FX");
    DoorWrite(text);
    EXPECT_EQ(port.Sent, "\x1b[0;1;33mHi\x1b[0;1;44mX");
    EXPECT_EQ(text, "|14Hi@X1FX");
    EXPECT_EQ(S().At(1, 1), (pc::Cell{'H', 0x0e}));
    EXPECT_EQ(S().At(3, 1), (pc::Cell{'X', 0x1f}));

    // Each expansion has its switch.
    port.Sent.clear();
    DoorConfig.ExpandPipeCodes = false;
    DoorConfig.ExpandAtCodes = false;
    DoorWrite("|14@X1F");
    EXPECT_EQ(port.Sent, "|14@X1F");

    // Without ANSI the codes go; the text stays.
    port.Sent.clear();
    DoorConfig.ExpandPipeCodes = DoorConfig.ExpandAtCodes = true;
    DoorConfig.AnsiOn = false;
    DoorWrite("|07Hi@X1FThere");
    EXPECT_EQ(port.Sent, "HiThere");
}

TEST_F(ChannelTest, LocalRunSendsNothing) {
    DoorPort = &port;  // even with a port set, LocalMode keeps it silent
    DoorConfig.CarrierCheck = false;
    DoorConfig.AnsiOn = true;
    DoorWrite("\x1b[3;5H|12Red");
    DoorWriteLn("line");
    DoorPurgeOutput();
    EXPECT_EQ(port.Sent, "");
    EXPECT_TRUE(port.Calls.empty());
    EXPECT_EQ(tm.Row(3).substr(4, 3), "Red");
    EXPECT_EQ(S().At(5, 3).Attr, 0x0c);
}

TEST_F(ChannelTest, LostCarrierEndsTheRunWith99) {
    for (PString text : {PString("hello"), PString()}) {
        SCOPED_TRACE(text.str());
        gate::StartUp();
        GoRemote();
        port.Carrier = false;
        port.Sent.clear();
        tm.console().Messages.clear();
        S().ClearWindow();
        const int code = pc::RunProgram([&] { DoorWrite(text); });
        EXPECT_EQ(code, 99);
        EXPECT_EQ(port.Sent, "");
        ASSERT_FALSE(tm.console().Messages.empty());
        EXPECT_EQ(tm.console().Messages.back(), "No carrier..., Exiting with error level 99.");
        EXPECT_EQ(tm.Row(1).substr(0, 12), "No carrier..");
        EXPECT_EQ(S().WhereY(), 2);  // followed by a line end
    }
    // Each primitive checks too.
    gate::StartUp();
    GoRemote();
    port.Carrier = false;
    EXPECT_EQ(pc::RunProgram([] { DoorGotoXY(1, 1); }), 99);
    // With the check off, writes go on.
    gate::StartUp();
    GoRemote();
    DoorConfig.CarrierCheck = false;
    port.Sent.clear();
    EXPECT_EQ(pc::RunProgram([] { DoorWrite("x"); }), 0);
    EXPECT_EQ(port.Sent, "x");
}

TEST_F(ChannelTest, QuietModeDropsBellsOnBothSides) {
    GoRemote();
    DoorConfig.QuietMode = true;
    DoorWrite("\x07" "a\x07\x07" "b\x07");
    EXPECT_EQ(port.Sent, "ab");
    EXPECT_TRUE(tm.machine().Tones().empty());
    EXPECT_EQ(tm.Row(1).substr(0, 3), "ab ");

    port.Sent.clear();
    DoorConfig.QuietMode = false;
    DoorWrite("c\x07");
    EXPECT_EQ(port.Sent, "c\x07");
    EXPECT_EQ(tm.machine().Tones().size(), 3u);  // the two-tone beep and silence
}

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
        gate::StartUp();
        GoRemote();
        DoorConfig.AnsiOn = true;
        port.Sent.clear();
        DoorWriteLn(c.Text);
        ASSERT_GE(port.Sent.size(), c.Tail.size());
        EXPECT_LE(port.Sent.size(), 255u);
        EXPECT_EQ(port.Sent.substr(port.Sent.size() - c.Tail.size()), c.Tail);
    }
}

TEST_F(ChannelTest, SendCharWaitsForTheTransmitterAndGivesUpWithTheCarrier) {
    GoRemote();
    port.BusyPolls = 3;
    const auto before = tm.clock().MonotonicMs();
    DoorSendChar('A');
    EXPECT_EQ(port.Sent, "A");
    EXPECT_GT(tm.clock().MonotonicMs(), before);  // the time slice was given away while busy

    // A port held busy for good by a caller who hung up: the byte is dropped
    // and the next write ends the run.
    port.BusyPolls = 1000000;
    port.DropCarrierAfterPolls = port.Polls + 5;
    DoorSendChar('B');
    EXPECT_EQ(port.Sent, "A");
    EXPECT_EQ(pc::RunProgram([] { DoorWrite("C"); }), 99);
    EXPECT_EQ(port.Sent, "A");
}

TEST_F(ChannelTest, PurgeDiscardsKeysAndPortBuffers) {
    tm.machine().Keys.Push({'a', 0});
    tm.machine().Keys.Push({'b', 0});
    DoorPurgeInput();  // local run: only the type-ahead
    EXPECT_FALSE(tm.machine().Keys.Waiting());

    GoRemote();
    tm.machine().Keys.Push({'c', 0});
    DoorPurge();
    EXPECT_FALSE(tm.machine().Keys.Waiting());
    EXPECT_EQ(port.Calls, (std::vector<std::string>{"output", "input"}));
}

TEST_F(ChannelTest, StatusWriteAtDrawsOnRowsOneAndTwoOnly) {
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
    const std::vector<Case> cases = {
        {4, 7, 0x70},     {140, 7, 0xf0},  {128, 7, 0x70},  // on the bright background: black, blinking above 128
        {0, 1, 0x07},     {6, 3, 0x07},    {7, 2, 0x07},    // otherwise on black: grey
        {9, 4, 0x0f},     {14, 5, 0x0f},   {15, 6, 0x0f},   // bright white
        {130, 1, 0x87},   {138, 1, 0x8f},  {143, 1, 0x8f},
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

TEST_F(ChannelTest, WriteHighlightedTogglesAcrossCalls) {
    DoorConfig.StatusTextColor = 1;
    DoorConfig.StatusHighlightColor = 14;
    S().SetTextAttr(0x71);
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
    EXPECT_EQ(S().At(3, 10).Ch, ' ');
    EXPECT_EQ(S().At(4, 10), (pc::Cell{0xb1, 0x71}));
    EXPECT_EQ(S().At(77, 10), (pc::Cell{0xb1, 0x71}));
    EXPECT_EQ(S().At(78, 10).Ch, ' ');
    EXPECT_EQ(S().TextAttr(), 0x7e);
}

TEST_F(ChannelTest, LocalLineGoesToTheSysopOnly) {
    GoRemote();
    S().SetTextAttr(0x07);
    LocalLine("\x1b[2J|14plain");
    EXPECT_EQ(port.Sent, "");
    EXPECT_EQ(tm.Row(1).substr(1, 11), "[2J|14plain");  // no emulator, no codes
    EXPECT_EQ(S().WhereY(), 2);
    LocalText("more");
    EXPECT_EQ(S().WhereX(), 5);
    EXPECT_EQ(tm.console().Messages, (std::vector<std::string>{"\x1b[2J|14plain", "more"}));
}

}  // namespace
}  // namespace door
