// The local ANSI emulator against the test console: cells (character and
// attribute), cursor and window after each case.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "door/output/emulator.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"

namespace door {
namespace {

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::StartDoor(); }

    pc::TextScreen& S() { return tm.machine().Screen; }
    void Feed(std::string_view bytes) { EmulatorWrite(pc::PString(bytes)); }
    // Every cell 'x' in attribute 07h, then the cursor at (x, y).
    void FillAndPlace(int x, int y) {
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) S().Put(col, row, pc::Cell{'x', 0x07});
        S().GotoXY(x, y);
    }
    // The cells of a row as 'x' (kept) and '.' (blank).
    std::string Marks(int row) {
        std::string s = tm.Row(row);
        for (auto& c : s) c = c == ' ' ? '.' : c;
        return s;
    }
    void ExpectCursor(int x, int y) {
        EXPECT_EQ(S().WhereX(), x);
        EXPECT_EQ(S().WhereY(), y);
    }

    pc::TestMachine tm;
};

std::string Kept(int n) { return std::string(n, 'x'); }
std::string Blank(int n) { return std::string(n, '.'); }

TEST_F(EmulatorTest, EraseInScreen) {
    // '\x1b[2J' and '\x1b[J' clear the window in the current attribute and home the cursor.
    for (std::string_view seq : {"\x1b[2J", "\x1b[J"}) {
        SCOPED_TRACE(seq.substr(1));
        FillAndPlace(10, 10);
        S().SetTextAttr(0x1e);
        Feed(seq);
        for (int row = 1; row <= 25; ++row) EXPECT_EQ(Marks(row), Blank(80));
        EXPECT_EQ(S().At(80, 25).Attr, 0x1e);
        ExpectCursor(1, 1);
    }

    // 0: from the cursor to the end of the screen; the cursor stays.
    FillAndPlace(10, 5);
    Feed("\x1b[0J");
    EXPECT_EQ(Marks(4), Kept(80));
    EXPECT_EQ(Marks(5), Kept(9) + Blank(71));
    for (int row = 6; row <= 25; ++row) EXPECT_EQ(Marks(row), Blank(80));
    ExpectCursor(10, 5);

    // 1: from the top left to the cursor, inclusive.
    FillAndPlace(10, 5);
    Feed("\x1b[1J");
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(Marks(row), Blank(80));
    EXPECT_EQ(Marks(5), Blank(10) + Kept(70));
    EXPECT_EQ(Marks(6), Kept(80));
    ExpectCursor(10, 5);

    // Other values do nothing.
    FillAndPlace(10, 5);
    Feed("\x1b[3J");
    EXPECT_EQ(Marks(5), Kept(80));
    ExpectCursor(10, 5);
}

TEST_F(EmulatorTest, EraseInLine) {
    struct Case {
        std::string_view Seq;
        std::string Row5;
    };
    const std::vector<Case> cases = {
        {"\x1b[K", Blank(80)},              // missing parameter counts as 2: the whole row
        {"\x1b[0K", Kept(9) + Blank(71)},   // from the cursor to the end
        {"\x1b[1K", Blank(10) + Kept(70)},  // from column 1 to the cursor
        {"\x1b[2K", Blank(80)},
        {"\x1b[5K", Kept(80)},  // nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Seq.substr(1));
        FillAndPlace(10, 5);
        S().SetTextAttr(0x4f);
        Feed(c.Seq);
        EXPECT_EQ(Marks(5), c.Row5);
        EXPECT_EQ(Marks(4), Kept(80));
        EXPECT_EQ(Marks(6), Kept(80));
        if (c.Row5.front() == '.') {
            EXPECT_EQ(S().At(1, 5).Attr, 0x4f);  // erased in the current attribute
        }
        ExpectCursor(10, 5);
    }
    // At the last column, "1K" clears the whole row through the end-of-line clear.
    FillAndPlace(80, 5);
    Feed("\x1b[1K");
    EXPECT_EQ(Marks(5), Blank(80));
    ExpectCursor(80, 5);
}

TEST_F(EmulatorTest, GraphicRendition) {
    struct Case {
        std::uint8_t Start;
        std::vector<std::string_view> Seqs;
        std::uint8_t Attr;
    };
    const std::vector<Case> cases = {
        {0x07, {"\x1b[m"}, 0x0f},  // missing parameter counts as 1: Bold
        {0x07, {"\x1b[m", "\x1b[0m"}, 0x07},
        {0x1e, {"\x1b[0m"}, 0x07},
        {0x07, {"\x1b[1;33;44m"}, 0x1e},
        {0x07, {"\x1b[1;33;44m", "\x1b[32m"}, 0x1a},  // Bold stays on
        {0x1e, {"\x1b[7m"}, 0xe1},                    // halves swapped
        {0x07, {"\x1b[1;33;44m", "\x1b[7m"}, 0xe9},   // Bold added after the swap
        {0x07, {"\x1b[7m", "\x1b[31m"}, 0x40},        // colour applied to the unreversed attribute
        {0x07, {"\x1b[7m", "\x1b[31m", "\x1b[27m"}, 0x04},
        {0x07, {"\x1b[5;31m"}, 0x84},  // Blink stays on
        {0x07, {"\x1b[5m", "\x1b[42m"}, 0xa7},
        {0x07, {"\x1b[8m"}, 0x00},
        {0x07, {"\x1b[1m", "\x1b[8m"}, 0x08},
        {0x07, {"\x1b[99m"}, 0x07},
        {0x07, {"\x1b[65567m"}, 0x04},  // low 16 bits: 31
        {0x07, {"\x1b[00031m"}, 0x04},
        {0x07, {"\x1b[000031m"}, 0x07},          // a sixth digit is dropped: 3
        {0x07, {"\x1b[31;32;33;34;35m"}, 0x05},  // all five applied in order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Seqs.back().substr(1)) + " after " + std::to_string(c.Seqs.size() - 1));
        testsupport::StartDoor();
        S().SetTextAttr(c.Start);
        for (auto seq : c.Seqs) Feed(seq);
        EXPECT_EQ(S().TextAttr(), c.Attr);
        EXPECT_EQ(tm.Row(1), std::string(80, ' '));  // nothing shown
    }
    // Text after a colour is drawn in it.
    Feed("\x1b[0;1;31mA");
    EXPECT_EQ(S().At(1, 1), (pc::Cell{'A', 0x0c}));
}

TEST_F(EmulatorTest, CursorMoves) {
    struct Case {
        int X, Y;
        std::string_view Seq;
        int ToX, ToY;
    };
    const std::vector<Case> cases = {
        {10, 10, "\x1b[H", 1, 1},       {10, 10, "\x1b[0;0H", 1, 1},
        {10, 10, "\x1b[5;60H", 60, 5},  {10, 10, "\x1b[5H", 1, 5},
        {10, 10, "\x1b[;30f", 30, 1},   {10, 10, "\x1b[26;1H", 10, 10},  // outside the window: stays
        {10, 10, "\x1b[1;81H", 10, 10}, {10, 10, "\x1b[0A", 10, 9},
        {10, 10, "\x1b[A", 10, 9},      {10, 10, "\x1b[3A", 10, 7},
        {10, 10, "\x1b[40A", 10, 1},    {10, 10, "\x1b[B", 10, 11},
        {10, 25, "\x1b[99B", 10, 25},   {10, 10, "\x1b[15B", 10, 25},
        {10, 10, "\x1b[16B", 10, 10},   {10, 10, "\x1b[70C", 80, 10},
        {10, 10, "\x1b[71C", 10, 10},   {10, 10, "\x1b[0C", 11, 10},
        {10, 10, "\x1b[D", 9, 10},      {10, 10, "\x1b[20D", 1, 10},
        {10, 10, "\x1b[?7h", 10, 10},  // screen modes: nothing
        {10, 10, "\x1b[=3l", 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Seq.substr(1));
        S().GotoXY(c.X, c.Y);
        Feed(c.Seq);
        ExpectCursor(c.ToX, c.ToY);
        EXPECT_EQ(tm.Row(c.Y), std::string(80, ' '));
    }
}

TEST_F(EmulatorTest, SavedCursor) {
    Feed("\x1b[u");  // before any save: column 1, row 1
    ExpectCursor(1, 1);
    S().GotoXY(7, 3);
    Feed("\x1b[s");
    Feed("\x1b[20;40Hsome output\r\n");
    Feed("\x1b[u");
    ExpectCursor(7, 3);
    // The saved place outlives a parser reset but not the program start.
    testsupport::StartDoor();
    S().GotoXY(9, 9);
    Feed("\x1b[u");
    ExpectCursor(1, 1);
}

TEST_F(EmulatorTest, UnusableSequencesShowFromTheBracket) {
    struct Case {
        std::string_view Input;
        std::string_view Shown;
        std::uint8_t Attr;
    };
    const std::vector<Case> cases = {
        {"\x1b"
         "c",
         "c", 0x07},
        {"\x1b[2r", "[2r", 0x07},
        {"\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m", 0x07},  // the ten pending bytes, then '6m' as text
        {"\x1b[1;;2m", "[1;;2m", 0x07},
        {"\x1b[1234567890z", "[123456789", 0x07},  // only ten bytes are kept
        {"\x1b\x1b[m", "\x1b[m", 0x07},            // a second ESC is a glyph
        {"\x1b[?7hX", "X", 0x07},
        {"\x1b[1mA\x1b[5q", "A[5q", 0x0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Input.substr(1)));
        testsupport::StartDoor();
        S().ClearWindow();
        Feed(c.Input);
        EXPECT_EQ(tm.Row(1).substr(0, c.Shown.size()), c.Shown);
        EXPECT_EQ(tm.Row(1).substr(c.Shown.size()), std::string(80 - c.Shown.size(), ' '));
        EXPECT_EQ(S().TextAttr(), c.Attr);
        ExpectCursor(static_cast<int>(c.Shown.size()) + 1, 1);
        // The parser is back in text state.
        Feed("!");
        EXPECT_EQ(S().At(static_cast<int>(c.Shown.size()) + 1, 1).Ch, '!');
    }
}

TEST_F(EmulatorTest, UnknownFinalControlBytesAct) {
    // An unknown final byte is written with the pending bytes: a BEL beeps, an FF clears.
    Feed("\x1b[5\x07");
    EXPECT_EQ(tm.Row(1).substr(0, 3), "[5 ");
    ASSERT_EQ(tm.machine().Tones().size(), 3u);
    EXPECT_EQ(tm.machine().Tones()[0].Hz, 400);
    FillAndPlace(5, 5);
    Feed("\x1b[\x0c");
    EXPECT_EQ(Marks(1), Blank(80));
    ExpectCursor(1, 1);
}

TEST_F(EmulatorTest, SplitSequencesActAsOne) {
    const std::vector<std::string_view> inputs = {
        "\x1b[1;33;44mAB\x1b[5;60H\x1b[K",
        "x\x1b[2r\x1b[1;;2mY\x1b[s\x1b[3;3H\x1b[uZ",
        "\x1b[1;2;3;4;5;6m\x1b[0J",
    };
    // Cells, cursor and attribute after the input, written in two parts cut at `cut` (0: whole).
    auto run = [&](std::string_view input, std::size_t cut) {
        testsupport::StartDoor();
        S().SetTextAttr(0x07);
        S().ClearWindow();
        S().GotoXY(20, 10);
        if (cut > 0) Feed(input.substr(0, cut));
        Feed(input.substr(cut));
        std::string state;
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= 80; ++col) {
                state += static_cast<char>(S().At(col, row).Ch);
                state += static_cast<char>(S().At(col, row).Attr);
            }
        state += static_cast<char>(S().WhereX());
        state += static_cast<char>(S().WhereY());
        state += static_cast<char>(S().TextAttr());
        return state;
    };
    for (auto input : inputs) {
        const std::string whole = run(input, 0);
        for (std::size_t cut = 1; cut < input.size(); ++cut) {
            const std::string split = run(input, cut);
            if (split == whole) continue;
            std::size_t at = 0;
            while (split[at] == whole[at]) ++at;
            ADD_FAILURE() << "cut at " << cut << " of " << std::string(input.substr(1)) << ": differs at byte " << at
                          << " (cell " << at / 2 + 1 << ")";
        }
    }
    // One byte per call, as display files are written.
    testsupport::StartDoor();
    S().GotoXY(1, 1);
    for (char c : std::string_view("\x1b[1;33;44mQ")) EmulatorPutByte(static_cast<std::uint8_t>(c));
    EXPECT_EQ(S().At(1, 1), (pc::Cell{'Q', 0x1e}));
}

TEST_F(EmulatorTest, ControlBytesInText) {
    // LF on the last row scrolls; the new row is black whatever the background.
    for (int col = 1; col <= 80; ++col) S().Put(col, 25, pc::Cell{'y', 0x1e});
    S().GotoXY(5, 25);
    S().SetTextAttr(0x1e);
    Feed("\n");
    EXPECT_EQ(S().At(1, 24), (pc::Cell{'y', 0x1e}));
    EXPECT_EQ(S().At(1, 25), (pc::Cell{' ', 0x0e}));
    EXPECT_EQ(S().At(80, 25), (pc::Cell{' ', 0x0e}));
    EXPECT_EQ(S().TextAttr(), 0x1e);
    ExpectCursor(5, 25);

    // FF clears the window in the current attribute and homes the cursor.
    FillAndPlace(30, 12);
    S().SetTextAttr(0x17);
    Feed("\x0c");
    EXPECT_EQ(S().At(40, 20), (pc::Cell{' ', 0x17}));
    ExpectCursor(1, 1);

    // BEL beeps and draws nothing; TAB is a glyph; CR, BS act.
    Feed("\x07");
    const auto& tones = tm.machine().Tones();
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[0].Hz, 400);
    EXPECT_EQ(tones[1].Hz, 300);
    EXPECT_EQ(tones[2].Hz, 0);
    ExpectCursor(1, 1);
    Feed("a\tb\bc\rd");
    EXPECT_EQ(tm.Row(1).substr(0, 4), "d\tc ");
    ExpectCursor(2, 1);
}

TEST_F(EmulatorTest, StaysInsideAShrunkWindow) {
    // The status lines hold rows 1-2; the emulator works in rows 3-25.
    for (int col = 1; col <= 80; ++col) {
        S().Put(col, 1, pc::Cell{'S', 0x70});
        S().Put(col, 2, pc::Cell{'T', 0x70});
    }
    S().SetWindow(1, 3, 80, 25);
    Feed("\x1b[2J\x1b[H\x1b[1J\x1b[KTop");
    EXPECT_EQ(tm.Row(3).substr(0, 3), "Top");
    Feed("\x1b[23;1HBottom\x1b[0J\x1b[1;1H\x1b[0J");
    Feed("\x1b[22;1H\n\n\n\x1b[1J\x1b[u\x1b[99A");
    for (int col = 1; col <= 80; ++col) {
        EXPECT_EQ(S().At(col, 1), (pc::Cell{'S', 0x70}));
        EXPECT_EQ(S().At(col, 2), (pc::Cell{'T', 0x70}));
    }
    ExpectCursor(1, 1);
    EXPECT_EQ(S().CursorRow(), 3);

    // Erasing to the end of the 25-row screen from the window's last rows
    // reaches row 25 and nothing else.
    for (int col = 1; col <= 80; ++col) S().Put(col, 24, pc::Cell{'x', 0x07});
    for (int col = 1; col <= 80; ++col) S().Put(col, 25, pc::Cell{'x', 0x07});
    S().GotoXY(41, 23);
    Feed("\x1b[0J");
    EXPECT_EQ(Marks(25), Kept(40) + Blank(40));
    EXPECT_EQ(Marks(24), Kept(80));
    ExpectCursor(41, 23);
}

}  // namespace
}  // namespace door
