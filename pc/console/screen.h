// The PC's text screen: 80 columns by 25, 43 or 50 rows of (character,
// attribute) cells, a text window, a cursor relative to that window, the
// current attribute, the hardware cursor's shape, and the text mode.
//
// This is the model every form of the local console shares; the terminal form
// draws it with curses, the headless form keeps it in memory, tests read it.
// Coordinates are 1-based, as the door's callers use them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

struct Cell {
    std::uint8_t Ch = ' ';
    std::uint8_t Attr = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

enum class CursorShape : std::uint8_t { Underline, HalfBlock, Block, Hidden };

// Text modes as the video BIOS numbers them.
inline constexpr std::uint8_t ModeColor80 = 3;
inline constexpr std::uint8_t ModeMono80 = 7;

// The display adapter decides what the 8x8 font gives: 50 rows on a VGA, 43
// on an EGA; older adapters cannot load it and stay at 25.
enum class VideoAdapter : std::uint8_t { Vga, Ega, Cga, Mda };

// Cursor scan lines as the video BIOS's set-cursor-type call takes them; a
// start line with bit 5 set hides the cursor.
inline constexpr std::uint8_t CursorHiddenBit = 0x20;

inline constexpr int ScreenColumns = 80;
inline constexpr std::size_t VideoMemorySize = 4000;  // 80 x 25 cells of two bytes

class TextScreen {
public:
    TextScreen();

    // Text mode. A mode switch clears the screen, resets the window and
    // homes the cursor, as the BIOS does; the current attribute is kept.
    std::uint8_t Mode() const { return mode_; }
    int Rows() const { return rows_; }
    void SetMode(std::uint8_t mode);
    // The mode with the 8x8 font loaded: as many rows as the adapter gives.
    void SetMode(std::uint8_t mode, bool font8x8);
    bool Font8x8() const { return font8x8_; }
    // 25, 43 or 50 rows directly (43/50 stand for the 8x8 font); clears the
    // screen. Other counts are ignored.
    void SetRows(int rows);

    VideoAdapter Adapter() const { return adapter_; }
    void SetAdapter(VideoAdapter a) { adapter_ = a; }
    // What the EGA information call reports: an EGA or VGA is present.
    bool EgaOrVgaPresent() const { return adapter_ == VideoAdapter::Vga || adapter_ == VideoAdapter::Ega; }

    // On: writes go straight to video memory; off (the -D switch): through
    // the video BIOS. The picture is the same either way; the setting is
    // kept for those who ask.
    bool DirectVideo() const { return directVideo_; }
    void SetDirectVideo(bool on) { directVideo_ = on; }

    // Text window, absolute 1-based corners; setting it homes the cursor.
    // Invalid windows are ignored.
    void SetWindow(int x1, int y1, int x2, int y2);
    int WindowLeft() const { return winX1_; }
    int WindowTop() const { return winY1_; }
    int WindowRight() const { return winX2_; }
    int WindowBottom() const { return winY2_; }

    // Cursor relative to the window; a position outside it is ignored.
    void GotoXY(int x, int y);
    int WhereX() const { return curX_ - winX1_ + 1; }
    int WhereY() const { return curY_ - winY1_ + 1; }
    // Absolute cursor position (the BIOS call): ignores the window. It may
    // stand outside the window; writes then go on from there.
    void SetAbsoluteCursor(int column, int row);
    int CursorColumn() const { return curX_; }
    int CursorRow() const { return curY_; }

    std::uint8_t TextAttr() const { return attr_; }
    void SetTextAttr(std::uint8_t a) { attr_ = a; }

    // The hardware cursor's scan lines (0-7 on the 8-line cell).
    void SetCursorType(std::uint8_t startLine, std::uint8_t endLine);
    std::uint8_t CursorStartLine() const { return cursorStart_; }
    std::uint8_t CursorEndLine() const { return cursorEnd_; }
    bool CursorVisible() const { return (cursorStart_ & CursorHiddenBit) == 0; }
    // The same as a named shape: underline 6-7, half block 4-7, block 0-7,
    // hidden 20h-0. Shape() names the scan lines set by either call.
    CursorShape Shape() const;
    void SetShape(CursorShape s);

    // Writes one byte: CR to the window's first column, LF to the next row
    // (scrolling at the bottom), BS one column left (not past the first), BEL
    // rings the bell hook; every other byte is drawn as its glyph and the
    // cursor advances, wrapping at the window's right edge and scrolling at its
    // bottom.
    void WriteByte(std::uint8_t b);
    void Write(std::span<const std::uint8_t> bytes);
    void Write(std::string_view text);
    void WriteLine(std::string_view text);  // text, CR, LF

    void ClearWindow();       // in the current attribute; homes the cursor
    void ClearToEndOfLine();  // from the cursor to the window's right edge

    // Cells, absolute 1-based. Out of range reads give a blank cell.
    Cell At(int column, int row) const;
    void Put(int column, int row, Cell c);

    // The first 4000 bytes of video memory: the 80x25 cells, character then
    // attribute.
    void ReadVideoMemory(std::span<std::uint8_t, VideoMemorySize> out) const;
    void WriteVideoMemory(std::span<const std::uint8_t, VideoMemorySize> in);

    // Raised by every change; the terminal form redraws when it is set.
    bool Dirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }

    // The console bell (BEL); the machine connects it to the speaker.
    std::function<void()> OnBell;

private:
    void Scroll();  // the window up one row; the new row in the current attribute
    void LineFeed();
    Cell& cell(int column, int row) { return cells_[(row - 1) * ScreenColumns + (column - 1)]; }

    std::uint8_t mode_ = ModeColor80;
    int rows_ = 25;
    std::vector<Cell> cells_;
    int winX1_ = 1, winY1_ = 1, winX2_ = ScreenColumns, winY2_ = 25;
    int curX_ = 1, curY_ = 1;  // absolute
    std::uint8_t attr_ = 0x07;
    std::uint8_t cursorStart_ = 6, cursorEnd_ = 7;
    VideoAdapter adapter_ = VideoAdapter::Vga;
    bool font8x8_ = false;
    bool directVideo_ = true;
    bool dirty_ = true;
};

}  // namespace pc
