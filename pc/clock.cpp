#include "pc/clock.h"

#include <algorithm>

namespace pc {

// 14:30:00 is 5220000 hundredths, which gives tick 950380. The product needs 64 bits: late in the
// day it passes 14 thousand million.
std::int32_t TicksAt(int hour, int minute, int second, int hundredths) {
    std::int64_t centis = ((hour * 60LL + minute) * 60 + second) * 100 + hundredths;
    // 1675/92 ticks a second = 1675 / 9200 ticks a hundredth. At that rate the
    // last 3.5 ticks of the day would pass the BIOS's wrap at TicksPerDay; the
    // BIOS counter never shows them, so neither do we.
    return std::min(static_cast<std::int32_t>(centis * 1675 / 9200), TicksPerDay - 1);
}

}  // namespace pc
