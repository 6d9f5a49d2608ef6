// The text macros of texts written through the channel ("@" words replaced by
// the caller's and the run's data).
#pragma once

#include "pc/pstring.h"

namespace door {

void ExpandMacroText(pc::PString& text);

}  // namespace door
