// LastPortError: the result of the last serial, modem or transfer operation,
// 0 = success.
#pragma once

#include <cstdint>

namespace comm {

extern std::uint16_t LastPortError;

}  // namespace comm
