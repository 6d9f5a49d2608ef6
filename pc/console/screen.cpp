/*
 * Keeps a text screen as one row-major vector of cells and turns written bytes into cells, cursor
 * moves and scrolls. Bytes reach the grid through WriteByte or the run-at-a-time loop of Write,
 * and both go through LineFeed and Scroll when a row ends. The window and the cursor are stored as
 * absolute 1-based positions; only GotoXY takes window-relative ones. SetRows sizes the vector, so
 * it must run before any cell is touched, and the constructor sees to that.
 */
#include "pc/console/screen.h"

#include <algorithm>

namespace pc {

TextScreen::TextScreen() { SetRows(25); }

void TextScreen::SetMode(std::uint8_t mode) { SetMode(mode, false); }

// The adapter is looked at only here: the 8x8 font gives 50 rows on Vga, 43 on Ega, and 25 on the
// others. A later SetAdapter leaves the rows as they are until the next mode switch.
void TextScreen::SetMode(std::uint8_t mode, bool font8x8) {
    mode_ = mode;
    int rows = 25;
    if (font8x8 && adapter_ == VideoAdapter::Vga) rows = 50;
    if (font8x8 && adapter_ == VideoAdapter::Ega) rows = 43;
    SetRows(rows);
}

void TextScreen::SetRows(int rows) {
    // A refused count returns before anything changes, so the picture, window and cursor stay.
    if (rows != 25 && rows != 43 && rows != 50) return;
    rows_ = rows;
    font8x8_ = rows != 25;
    // Blank cells get attribute 07h here, not attr_, unlike the clears and scrolls below. The
    // assign may move the storage, so no cell reference may be kept across it.
    cells_.assign(static_cast<std::size_t>(ScreenColumns * rows_), Cell{' ', 0x07});
    winX1_ = 1;
    winY1_ = 1;
    winX2_ = ScreenColumns;
    winY2_ = rows_;
    curX_ = 1;
    curY_ = 1;
    dirty_ = true;
}

void TextScreen::SetWindow(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > ScreenColumns || y2 > rows_ || x1 > x2 || y1 > y2) return;
    winX1_ = x1;
    winY1_ = y1;
    winX2_ = x2;
    winY2_ = y2;
    curX_ = x1;
    curY_ = y1;
    dirty_ = true;
}

void TextScreen::GotoXY(int x, int y) {
    // With a window starting at column 10, x = 3 gives column 12.
    int ax = winX1_ + x - 1;
    int ay = winY1_ + y - 1;
    if (x < 1 || y < 1 || ax > winX2_ || ay > winY2_) return;
    curX_ = ax;
    curY_ = ay;
    dirty_ = true;
}

void TextScreen::SetAbsoluteCursor(int column, int row) {
    curX_ = std::clamp(column, 1, ScreenColumns);
    curY_ = std::clamp(row, 1, rows_);
    dirty_ = true;
}

void TextScreen::SetCursorType(std::uint8_t startLine, std::uint8_t endLine) {
    cursorStart_ = startLine;
    cursorEnd_ = endLine;
    dirty_ = true;
}

CursorShape TextScreen::Shape() const {
    // Must come first: a hidden start line such as 20h is above 4 and would otherwise pass for an
    // underline.
    if (!CursorVisible()) return CursorShape::Hidden;
    if (cursorStart_ <= 1) return CursorShape::Block;
    if (cursorStart_ <= 4) return CursorShape::HalfBlock;
    return CursorShape::Underline;
}

void TextScreen::SetShape(CursorShape s) {
    switch (s) {
        case CursorShape::Underline: return SetCursorType(6, 7);
        case CursorShape::HalfBlock: return SetCursorType(4, 7);
        case CursorShape::Block: return SetCursorType(0, 7);
        case CursorShape::Hidden: return SetCursorType(CursorHiddenBit, 0);
    }
}

// Both copies run forward with the target one row before the source, so the overlap does no harm.
// In a one-row window nothing is copied and the row is just blanked.
void TextScreen::Scroll() {
    const int width = winX2_ - winX1_ + 1;
    if (width == ScreenColumns) {
        // Full-width rows lie one after another: the window moves in one piece.
        Cell* top = &cell(1, winY1_);
        std::copy(top + ScreenColumns, &cell(1, winY2_) + ScreenColumns, top);
    } else {
        // A narrower window goes row by row, top down, so that the cells beside it stay put and
        // each row is read before it is overwritten.
        for (int row = winY1_; row < winY2_; ++row) {
            Cell* to = &cell(winX1_, row);
            std::copy(to + ScreenColumns, to + ScreenColumns + width, to);
        }
    }
    Cell* last = &cell(winX1_, winY2_);
    std::fill(last, last + width, Cell{' ', attr_});
}

void TextScreen::LineFeed() {
    if (curY_ >= winY2_) {
        // A cursor placed below the window by the BIOS call scrolls the
        // window as if it stood on its last row.
        Scroll();
        curY_ = std::min(curY_, winY2_);
    } else {
        ++curY_;
    }
}

void TextScreen::WriteByte(std::uint8_t b) {
    dirty_ = true;
    switch (b) {
        case '\r': curX_ = winX1_; return;
        case '\n': LineFeed(); return;
        case '\b':
            if (curX_ > winX1_) --curX_;
            return;
        case 0x07:
            if (OnBell) OnBell();
            return;
        default: break;
    }
    cell(curX_, curY_) = Cell{b, attr_};
    // The wrap comes at once, not with the next glyph: a glyph in the window's bottom right cell
    // scrolls the window straight away.
    if (curX_ >= winX2_) {
        curX_ = winX1_;
        LineFeed();
    } else {
        ++curX_;
    }
}

void TextScreen::Write(std::span<const std::uint8_t> bytes) {
    dirty_ = true;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        if (b == '\r' || b == '\n' || b == '\b' || b == 0x07) {
            WriteByte(b);
            ++i;
            continue;
        }
        // Glyphs up to the wrap: the cursor wraps after the cell at the
        // window's right edge, or after its first cell when it stands at or
        // beyond that edge (placed there by the BIOS call).
        const std::size_t room = curX_ < winX2_ ? static_cast<std::size_t>(winX2_ - curX_ + 1) : 1;
        std::size_t n = 0;
        Cell* to = &cell(curX_, curY_);
        // The first byte is already known to be a glyph and room is at least 1, so n ends at 1 or
        // more and the outer loop always moves on.
        while (n < room && i + n < bytes.size()) {
            const std::uint8_t g = bytes[i + n];
            if (g == '\r' || g == '\n' || g == '\b' || g == 0x07) break;
            to[n++] = Cell{g, attr_};
        }
        i += n;
        if (n == room) {
            curX_ = winX1_;
            LineFeed();
        } else {
            curX_ += static_cast<int>(n);
        }
    }
}

void TextScreen::Write(std::string_view text) {
    // The bytes are taken as unsigned, so characters from 80h up keep their CP437 values where
    // char is signed.
    Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void TextScreen::WriteLine(std::string_view text) {
    // Text that just fills the row has already wrapped, so the CR and LF then leave an empty row
    // below it.
    Write(text);
    WriteByte('\r');
    WriteByte('\n');
}

void TextScreen::ClearWindow() {
    for (int row = winY1_; row <= winY2_; ++row)
        for (int col = winX1_; col <= winX2_; ++col) cell(col, row) = Cell{' ', attr_};
    curX_ = winX1_;
    curY_ = winY1_;
    dirty_ = true;
}

void TextScreen::ClearToEndOfLine() {
    // A cursor to the right of the window clears to the screen's edge instead. The cursor itself
    // does not move.
    int right = curX_ <= winX2_ ? winX2_ : ScreenColumns;
    for (int col = curX_; col <= right; ++col) cell(col, curY_) = Cell{' ', attr_};
    dirty_ = true;
}

Cell TextScreen::At(int column, int row) const {
    if (column < 1 || column > ScreenColumns || row < 1 || row > rows_) return Cell{' ', 0x07};
    return cells_[(row - 1) * ScreenColumns + (column - 1)];
}

void TextScreen::Put(int column, int row, Cell c) {
    if (column < 1 || column > ScreenColumns || row < 1 || row > rows_) return;
    cell(column, row) = c;
    dirty_ = true;
}

void TextScreen::ReadVideoMemory(std::span<std::uint8_t, VideoMemorySize> out) const {
    // Cell i is column i % 80 + 1 of row i / 80 + 1, so byte offset 160 starts row 2. With 43 or
    // 50 rows only the first 25 are copied.
    for (std::size_t i = 0; i < VideoMemorySize / 2; ++i) {
        Cell c = i < cells_.size() ? cells_[i] : Cell{};
        out[2 * i] = c.Ch;
        out[2 * i + 1] = c.Attr;
    }
}

void TextScreen::WriteVideoMemory(std::span<const std::uint8_t, VideoMemorySize> in) {
    for (std::size_t i = 0; i < VideoMemorySize / 2 && i < cells_.size(); ++i)
        cells_[i] = Cell{in[2 * i], in[2 * i + 1]};
    dirty_ = true;
}

}  // namespace pc
