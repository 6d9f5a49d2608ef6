// The sysop's status bar: nine pages of two lines on screen rows 1 and 2,
// local only. Pages 1-4 show the caller's record, 5-8 help for the hot keys,
// 9 the door's about line and the framework's. The drawing (carets switching
// to the highlight colour, the text window below the bar) is the output
// channel's; this module builds the pages and draws their markers.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace door {

struct StatusBarRec {
    std::uint8_t StatusPage = 0;  // the page last drawn, 1..9 (0: none yet)
    pc::PString AboutLine;        // page 9's first line; the door program's own
};

extern StatusBarRec StatusBar;

// The flag marker: character 04h, blinking.
inline constexpr std::uint8_t MarkerChar = 0x04;
inline constexpr std::uint8_t MarkerGreen = 0x8A;  // Vip, ChatRequested
inline constexpr std::uint8_t MarkerRed = 0x8C;    // KillUser

// The two lines of page 1..9 as drawn (carets included).
struct StatusPageLines {
    pc::PString Line1, Line2;
};
StatusPageLines StatusPageText(std::uint8_t page);

// 1..9: draws page n with its markers and makes it StatusPage; 10: hides the
// bar (StatusPage stays); anything else: nothing.
void ShowStatusPage(std::uint8_t n);

// One marker cell: 04h in colour on StatusBackColor when on, else a blank in
// StatusTextColor.
void DrawMarker(std::uint8_t column, std::uint8_t row, bool on, std::uint8_t colour);

// The bar is up and shows page n.
bool BarShowsPage(std::uint8_t n);

void InitStatusBar();

}  // namespace door
