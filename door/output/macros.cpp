#include "door/output/macros.h"

namespace door {

// macros are expanded here
void ExpandMacroText(pc::PString&) {}

}  // namespace door
