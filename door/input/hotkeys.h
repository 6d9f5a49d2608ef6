// The sysop's hot keys: WaitForKey offers every local key here first.
#pragma once

#include <cstdint>

namespace door {

// True when the key was a hot key and has been acted on (consumed): the wait
// then drops it and starts again. The hot keys themselves come with the sysop
// module; until then no key is consumed.
bool SysopHotKey(std::uint8_t key);

}  // namespace door
