// The local text screen: writes wrap and scroll inside the text window only,
// the cursor is window-relative, control bytes follow the console's rules,
// clears use the current attribute, modes change the row count, and the
// 4000-byte video memory view maps the cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console/screen.h"
#include "pc/host/console_io.h"

namespace {

using pc::Cell;
using pc::TextScreen;

// The characters of columns a..b of one row.
std::string Text(const TextScreen& s, int row, int a = 1, int b = pc::ScreenColumns) {
    std::string out;
    for (int col = a; col <= b; ++col) out.push_back(static_cast<char>(s.At(col, row).Ch));
    return out;
}

// A screen filled with '.' in attribute 01h, so that every cell a write or
// clear touches shows.
TextScreen Marked() {
    TextScreen s;
    for (int row = 1; row <= s.Rows(); ++row)
        for (int col = 1; col <= pc::ScreenColumns; ++col) s.Put(col, row, Cell{'.', 0x01});
    return s;
}

TEST(TextScreenTest, WritesWrapAtTheWindowEdgeAndScrollOnlyTheWindow) {
    TextScreen s = Marked();
    s.SetWindow(11, 5, 15, 7);  // 5 columns, 3 rows
    s.SetTextAttr(0x1E);
    s.Write("ABCDEFGHIJKLMNOPQ");  // 17 bytes: three full rows and two more, one scroll

    EXPECT_EQ(Text(s, 5, 11, 15), "FGHIJ");
    EXPECT_EQ(Text(s, 6, 11, 15), "KLMNO");
    EXPECT_EQ(Text(s, 7, 11, 15), "PQ   ");
    EXPECT_EQ(s.WhereX(), 3);
    EXPECT_EQ(s.WhereY(), 3);
    // The row scrolled in is blank in the current attribute.
    EXPECT_EQ(s.At(13, 7), (Cell{' ', 0x1E}));
    // Nothing outside the window moved or changed.
    EXPECT_EQ(Text(s, 4, 11, 15), ".....");
    EXPECT_EQ(Text(s, 8, 11, 15), ".....");
    EXPECT_EQ(Text(s, 5, 1, 10), "..........");
    EXPECT_EQ(Text(s, 5, 16, 25), "..........");
}

TEST(TextScreenTest, WritingTheLastCellScrollsAtOnce) {
    TextScreen s;
    s.GotoXY(80, 25);
    s.WriteByte('X');
    EXPECT_EQ(s.At(80, 24).Ch, 'X');
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 25);
}

TEST(TextScreenTest, CursorIsRelativeToTheWindowAndPositionsOutsideAreIgnored) {
    TextScreen s;
    s.SetWindow(1, 3, 80, 25);  // the window under the two status lines
    EXPECT_EQ(s.CursorRow(), 3) << "setting the window homes the cursor";

    s.GotoXY(60, 5);
    EXPECT_EQ(s.CursorColumn(), 60);
    EXPECT_EQ(s.CursorRow(), 7);
    EXPECT_EQ(s.WhereX(), 60);
    EXPECT_EQ(s.WhereY(), 5);

    struct Case {
        int x, y;
    };
    for (Case c : {Case{0, 1}, Case{1, 0}, Case{81, 1}, Case{1, 24}, Case{-1, -1}}) {
        s.GotoXY(c.x, c.y);
        EXPECT_EQ(s.WhereX(), 60) << c.x << "," << c.y;
        EXPECT_EQ(s.WhereY(), 5) << c.x << "," << c.y;
    }
    s.GotoXY(80, 23);  // the window's last cell is inside
    EXPECT_EQ(s.CursorRow(), 25);
}

TEST(TextScreenTest, InvalidWindowsAreIgnored) {
    TextScreen s;
    s.SetWindow(5, 5, 20, 10);
    for (auto w : std::array<std::array<int, 4>, 4>{{{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 5, 9, 10}}}) {
        s.SetWindow(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(s.WindowLeft(), 5);
        EXPECT_EQ(s.WindowBottom(), 10);
    }
}

TEST(TextScreenTest, ControlBytesFollowTheConsoleRules) {
    TextScreen s = Marked();
    int bells = 0;
    s.OnBell = [&bells] { ++bells; };
    s.SetWindow(11, 5, 20, 6);

    s.Write("abc\r");  // CR: the window's first column, same row
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 1);

    s.Write("xy\n");  // LF: next row, same column
    EXPECT_EQ(s.WhereX(), 3);
    EXPECT_EQ(s.WhereY(), 2);

    s.Write("\b\b\b\b");  // BS: left, not past the first column
    EXPECT_EQ(s.WhereX(), 1);

    s.Write("\x07");  // BEL: the bell, nothing drawn, no move
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.At(11, 6).Ch, '.');

    s.GotoXY(4, 2);
    s.Write("\n");  // LF on the last row scrolls the window, column kept
    EXPECT_EQ(Text(s, 5, 11, 20), "..........");
    EXPECT_EQ(Text(s, 6, 11, 20), "          ");
    EXPECT_EQ(s.WhereX(), 4);
    EXPECT_EQ(s.WhereY(), 2);

    // Every other control byte is a glyph.
    s.Write(std::string_view("\t\x1b\x00", 3));
    EXPECT_EQ(s.At(14, 6).Ch, 0x09);
    EXPECT_EQ(s.At(15, 6).Ch, 0x1B);
    EXPECT_EQ(s.At(16, 6).Ch, 0x00);
    EXPECT_EQ(s.WhereX(), 7);
}

// A write of many bytes draws runs of glyphs at once; it must leave every
// cell and the cursor as writing the bytes one by one does: at the right
// edge, on the bottom row, in a narrow window, from a cursor placed outside
// the window, and across control bytes.
TEST(TextScreenTest, AWriteOfManyBytesActsAsTheBytesOneByOne) {
    struct Case {
        const char* Name;
        int X1, Y1, X2, Y2;  // the window
        int Column, Row;     // absolute cursor
    };
    const std::vector<Case> cases = {
        {"the whole screen, from the start", 1, 1, 80, 25, 1, 1},
        {"the whole screen, near the bottom right", 1, 1, 80, 25, 75, 25},
        {"at the right edge", 1, 1, 80, 25, 80, 12},
        {"below the status lines", 1, 3, 80, 25, 70, 24},
        {"a narrow window", 11, 5, 15, 7, 13, 7},
        {"a window one cell wide", 40, 10, 40, 12, 40, 10},
        {"left of a narrow window", 11, 5, 15, 7, 3, 6},
        {"right of a narrow window", 11, 5, 15, 7, 30, 6},
        {"below the window", 1, 1, 80, 10, 5, 20},
        {"on a status line", 1, 3, 80, 25, 76, 1},
    };
    std::string bytes;
    for (int i = 0; i < 700; ++i) bytes += static_cast<char>('A' + i % 26);
    bytes += "\r\nshort\b\bX\x07\t\x1b\x00" + std::string(170, 'z') + "\n\n\r" + std::string(81, 'y');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TextScreen whole = Marked();
        TextScreen single = Marked();
        int bells = 0, singleBells = 0;
        whole.OnBell = [&bells] { ++bells; };
        single.OnBell = [&singleBells] { ++singleBells; };
        for (TextScreen* s : {&whole, &single}) {
            s->SetWindow(c.X1, c.Y1, c.X2, c.Y2);
            s->SetAbsoluteCursor(c.Column, c.Row);
            s->SetTextAttr(0x1E);
        }
        whole.Write(bytes);
        for (char b : bytes) single.WriteByte(static_cast<std::uint8_t>(b));
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= pc::ScreenColumns; ++col)
                ASSERT_EQ(whole.At(col, row), single.At(col, row)) << "column " << col << ", row " << row;
        EXPECT_EQ(whole.CursorColumn(), single.CursorColumn());
        EXPECT_EQ(whole.CursorRow(), single.CursorRow());
        EXPECT_EQ(bells, singleBells);
    }
}

TEST(TextScreenTest, AScrollMovesTheWindowsCellsAndNoOthers) {
    struct Case {
        const char* Name;
        int X1, Y1, X2, Y2;
    };
    for (const Case& c : {Case{"the whole screen", 1, 1, 80, 25}, Case{"below the status lines", 1, 3, 80, 25},
                          Case{"a narrow window", 11, 5, 15, 7}, Case{"one row", 1, 9, 80, 9}}) {
        SCOPED_TRACE(c.Name);
        // Every cell tells where it stands.
        auto mark = [](int col, int row) { return Cell{static_cast<std::uint8_t>('!' + (col * 7 + row) % 90), 0x01}; };
        TextScreen s;
        for (int row = 1; row <= 25; ++row)
            for (int col = 1; col <= pc::ScreenColumns; ++col) s.Put(col, row, mark(col, row));
        s.SetWindow(c.X1, c.Y1, c.X2, c.Y2);
        s.SetTextAttr(0x4E);
        s.GotoXY(1, c.Y2 - c.Y1 + 1);
        s.WriteByte('\n');
        for (int row = 1; row <= 25; ++row) {
            for (int col = 1; col <= pc::ScreenColumns; ++col) {
                const bool inside = col >= c.X1 && col <= c.X2 && row >= c.Y1 && row <= c.Y2;
                Cell want = mark(col, row);
                if (inside) want = row < c.Y2 ? mark(col, row + 1) : Cell{' ', 0x4E};
                ASSERT_EQ(s.At(col, row), want) << "column " << col << ", row " << row;
            }
        }
    }
}

TEST(TextScreenTest, ClearsUseTheCurrentAttributeAndStayInTheWindow) {
    TextScreen s = Marked();
    s.SetWindow(11, 5, 20, 6);
    s.SetTextAttr(0x4F);
    s.GotoXY(5, 2);
    s.ClearWindow();
    EXPECT_EQ(s.WhereX(), 1);
    EXPECT_EQ(s.WhereY(), 1);
    EXPECT_EQ(s.At(11, 5), (Cell{' ', 0x4F}));
    EXPECT_EQ(s.At(20, 6), (Cell{' ', 0x4F}));
    EXPECT_EQ(s.At(10, 5).Ch, '.');
    EXPECT_EQ(s.At(21, 6).Ch, '.');
    EXPECT_EQ(s.At(11, 7).Ch, '.');

    TextScreen t = Marked();
    t.SetWindow(11, 5, 20, 6);
    t.SetTextAttr(0x20);
    t.GotoXY(4, 1);
    t.ClearToEndOfLine();
    EXPECT_EQ(Text(t, 5, 11, 21), "...       .");
    EXPECT_EQ(t.At(14, 5).Attr, 0x20);
    EXPECT_EQ(t.At(13, 5).Attr, 0x01);
    EXPECT_EQ(t.WhereX(), 4) << "a clear to the end of the line does not move the cursor";
}

TEST(TextScreenTest, AbsoluteCursorIgnoresTheWindow) {
    // The status lines are written on rows 1-2 while the window is rows 3-25.
    TextScreen s;
    s.SetWindow(1, 3, 80, 25);
    s.GotoXY(7, 4);
    s.SetAbsoluteCursor(1, 1);
    s.Write("Status");
    EXPECT_EQ(Text(s, 1, 1, 6), "Status");
    s.WriteByte('\n');  // above the window, a LF just goes down a row
    EXPECT_EQ(s.CursorRow(), 2);
    EXPECT_EQ(s.CursorColumn(), 7);
    s.ClearToEndOfLine();

    // Below the window, a LF scrolls the window and lands on its last row.
    s.SetWindow(1, 1, 80, 10);
    s.GotoXY(1, 10);
    s.Write("bottom");
    s.SetAbsoluteCursor(1, 20);
    s.WriteByte('\n');
    EXPECT_EQ(Text(s, 9, 1, 6), "bottom");
    EXPECT_EQ(s.CursorRow(), 10);
}

TEST(TextScreenTest, ModesSetTheRowCountAndClearButKeepTheAttribute) {
    struct Case {
        pc::VideoAdapter adapter;
        bool font8x8;
        int rows;
    };
    for (Case c : {Case{pc::VideoAdapter::Vga, true, 50}, Case{pc::VideoAdapter::Ega, true, 43},
                   Case{pc::VideoAdapter::Cga, true, 25}, Case{pc::VideoAdapter::Vga, false, 25}}) {
        TextScreen s;
        s.SetAdapter(c.adapter);
        s.Write("old");
        s.SetWindow(1, 3, 80, 25);
        s.SetTextAttr(0x1E);
        s.SetMode(pc::ModeColor80, c.font8x8);
        EXPECT_EQ(s.Rows(), c.rows);
        EXPECT_EQ(s.Font8x8(), c.rows != 25);
        EXPECT_EQ(s.At(1, 1), (Cell{' ', 0x07}));
        EXPECT_EQ(s.WindowTop(), 1);
        EXPECT_EQ(s.WindowBottom(), c.rows);
        EXPECT_EQ(s.TextAttr(), 0x1E);
        // The new rows are usable: the last one scrolls.
        s.GotoXY(1, c.rows);
        s.Write("\n");
        EXPECT_EQ(s.CursorRow(), c.rows);
    }
    EXPECT_TRUE(TextScreen().EgaOrVgaPresent());

    TextScreen s;
    s.SetRows(50);
    s.SetRows(30);  // not a text mode's count
    EXPECT_EQ(s.Rows(), 50);
    s.SetMode(pc::ModeMono80);
    EXPECT_EQ(s.Mode(), pc::ModeMono80);
    EXPECT_EQ(s.Rows(), 25);
}

TEST(TextScreenTest, VideoMemoryViewRoundTrip) {
    TextScreen s;
    s.SetTextAttr(0x1F);
    s.GotoXY(80, 1);
    s.Write("AB");  // B wraps to row 2
    std::array<std::uint8_t, pc::VideoMemorySize> mem{};
    s.ReadVideoMemory(mem);
    EXPECT_EQ(mem[2 * 79], 'A');
    EXPECT_EQ(mem[2 * 79 + 1], 0x1F);
    EXPECT_EQ(mem[2 * 80], 'B');
    EXPECT_EQ(mem[2 * 80 + 1], 0x1F);
    EXPECT_EQ(mem[0], ' ');
    EXPECT_EQ(mem[1], 0x07);

    // Saved, overwritten, put back: the same cells.
    s.ClearWindow();
    s.WriteVideoMemory(mem);
    EXPECT_EQ(s.At(80, 1), (Cell{'A', 0x1F}));
    EXPECT_EQ(s.At(1, 2), (Cell{'B', 0x1F}));

    // On a 50-row screen the view is the top 25 rows; the rest is untouched.
    TextScreen tall;
    tall.SetRows(50);
    tall.Put(1, 26, Cell{'Z', 0x02});
    tall.WriteVideoMemory(mem);
    EXPECT_EQ(tall.At(80, 1), (Cell{'A', 0x1F}));
    EXPECT_EQ(tall.At(1, 26), (Cell{'Z', 0x02}));
}

TEST(TextScreenTest, CursorShapeIsKeptAsScanLines) {
    TextScreen s;
    EXPECT_EQ(s.Shape(), pc::CursorShape::Underline);
    struct Case {
        pc::CursorShape shape;
        std::uint8_t start, end;
    };
    for (Case c : {Case{pc::CursorShape::Block, 0, 7}, Case{pc::CursorShape::HalfBlock, 4, 7},
                   Case{pc::CursorShape::Underline, 6, 7}, Case{pc::CursorShape::Hidden, 0x20, 0}}) {
        s.SetShape(c.shape);
        EXPECT_EQ(s.CursorStartLine(), c.start);
        EXPECT_EQ(s.CursorEndLine(), c.end);
        s.SetCursorType(c.start, c.end);
        EXPECT_EQ(s.Shape(), c.shape);
        EXPECT_EQ(s.CursorVisible(), c.shape != pc::CursorShape::Hidden);
    }
}

TEST(TextScreenTest, ChangesRaiseTheDirtyFlag) {
    TextScreen s;
    s.ClearDirty();
    s.SetTextAttr(0x1E);  // no change to the picture
    EXPECT_FALSE(s.Dirty());
    s.GotoXY(2, 2);  // the cursor moved: the terminal must follow
    EXPECT_TRUE(s.Dirty());
    s.ClearDirty();
    s.WriteByte('x');
    EXPECT_TRUE(s.Dirty());
}

TEST(ScreenTextTest, DumpIsOneUtf8LinePerRowTrimmed) {
    TextScreen s;
    s.Write("\x01 Hello \xc4\xdb  ");
    s.GotoXY(3, 3);
    s.Write("\xe1");
    std::string text = pc::ScreenText(s);
    std::string expected = "\u263A Hello \u2500\u2588\n\n  \u00DF\n";
    for (int row = 4; row <= 25; ++row) expected += "\n";
    EXPECT_EQ(text, expected);
}

TEST(ScreenTextTest, AfterimageKeepsColoursAndDropsBlankRows) {
    TextScreen s;
    s.SetTextAttr(0x1E);  // bright yellow on blue
    s.Write("Hi");
    s.SetTextAttr(0x07);
    s.Write(" x");
    s.GotoXY(1, 2);
    s.SetTextAttr(0x8C);  // blinking bright red on black
    s.Write("!");
    EXPECT_EQ(pc::ScreenAfterimage(s, pc::TerminalColours::Sixteen),
              "\x1b[0;93;44mHi\x1b[0;37;40m x\x1b[0m\n"
              "\x1b[0;5;91;40m!\x1b[0m\n");
    // 8 colours: bright as bold.
    const std::string bold = "\x1b[0;1;33;44mHi";
    EXPECT_EQ(pc::ScreenAfterimage(s, pc::TerminalColours::Eight).substr(0, bold.size()), bold);
    // No colours: the plain text.
    EXPECT_EQ(pc::ScreenAfterimage(s, pc::TerminalColours::None), "Hi x\n!\n");

    // A coloured blank is kept: it shows on the terminal.
    TextScreen bar;
    bar.SetTextAttr(0x70);
    bar.GotoXY(1, 3);
    bar.ClearToEndOfLine();
    std::string img = pc::ScreenAfterimage(bar, pc::TerminalColours::Sixteen);
    EXPECT_EQ(std::count(img.begin(), img.end(), '\n'), 3);
    EXPECT_NE(img.find("\x1b[0;30;47m" + std::string(80, ' ')), std::string::npos);
}

}  // namespace
