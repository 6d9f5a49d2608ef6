#include "comm/last_port_error.h"

namespace comm {

std::uint16_t LastPortError = 0;

}  // namespace comm
