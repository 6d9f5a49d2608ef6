// The line editor: one line of text typed or edited inside a fixed-width
// field, in overtype mode, with Left, Right, Home, End, Backspace and Del;
// Enter accepts, ESC abandons. It draws on both sides with relative cursor
// moves, so it works wherever the cursor stands; what the caller typed is
// echoed and redrawn with every inline-code expansion off.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/pstring.h"

namespace door {

// text: the start value in, the accepted line out (on ESC: the start value,
// cut to maxLen). fillChar draws the empty positions; with a maskChar every
// character of the text is shown as it, never as itself. upCaseInput turns
// typed a..z into A..Z. InputAborted tells afterwards whether ESC ended it.
void DoorInputLine(pc::PString& text, std::uint8_t maxLen, bool clearFirst, bool upCaseInput, char fillChar,
                   std::optional<char> maskChar);

}  // namespace door
