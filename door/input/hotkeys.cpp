#include "door/input/hotkeys.h"

namespace door {

bool SysopHotKey(std::uint8_t) { return false; }

}  // namespace door
