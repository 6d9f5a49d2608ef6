// Pacing: a line that moves its bytes no faster than a given number of bits
// per second (10 bits per byte, as 8N1 on a wire), both ways, by the
// machine's clock. A LineBackend in front of any other.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/clock.h"
#include "pc/line.h"

namespace pc {

std::unique_ptr<LineBackend> MakePacedLine(std::unique_ptr<LineBackend> inner, std::uint32_t bitsPerSecond,
                                           Clock& clock);

}  // namespace pc
