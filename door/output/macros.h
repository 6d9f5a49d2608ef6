// Text macros: "@NAME@" words in texts written through the channel, replaced
// by data of the caller (drop file), the BBS (configuration, BBS.DAT,
// conference file), the run and the clock.
//
// DoorWrite runs the expansion after the pipe codes and before the "@X"
// codes. The first "@CLREOL@" becomes ESC "[0K"; then the text is scanned
// left to right and each macro replaced by its value, which is never scanned
// again. The scan stops for good at the first "@" that does not begin a known
// macro, so everything after it is written as it stands. "@CLS@" clears both
// screens at once, during the expansion. Results are cut at 255 bytes.
#pragma once

#include "pc/pstring.h"

namespace door {

void ExpandMacroText(pc::PString& text);

// What a value the BBS files cannot give becomes: BBS.DAT not opened, a
// ratio type or computer type outside the known ones.
inline constexpr const char* CallsUnknownText = "0";
inline constexpr const char* RatioTypeUnknownText = "unknown";
inline constexpr const char* ComputerTypeUnknownText = "unknown";

}  // namespace door
