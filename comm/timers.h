// Tick timers: deadlines on the BIOS tick counter (1675/92 ticks a second,
// wrapping to 0 at TicksPerDay at midnight), conversions between ticks and
// seconds, and waits of ticks or milliseconds.
//
// The counter is the machine's clock (pc::M().Time().BiosTicks()). WaitMs
// waits on the machine's clock instead of a calibrated busy loop, so a waiting
// door does not burn the processor; under the test clock a wait moves it.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace comm {

inline constexpr std::int32_t TicksPerDay = pc::TicksPerDay;  // 1573040, where the BIOS wraps

// A deadline: the counter at the start and the counter at which it ends. The
// caller owns it; a timer is never stopped, only started again.
struct TickTimer {
    std::int32_t StartTick = 0;
    std::int32_t EndTick = 0;
    // The machine's monotonic milliseconds at the start. The wrapping counter
    // cannot show that a whole day has passed (it is back at StartTick), so a
    // timer too long for the counter's rule ends by this instead.
    std::uint64_t StartMs = 0;
};

// The BIOS tick counter now.
std::int32_t TickCounter();

std::int32_t SecondsToTicks(std::int32_t seconds);  // seconds * 1675 div 92
std::int32_t TicksToSeconds(std::int32_t ticks);    // (ticks + 9) * 92 div 1675

// Ticks above TicksPerDay are cut to it; a negative count is not cut. A
// timer of a day (or of TicksPerDay - 1, which the counter cannot end
// either) runs for TicksPerDay ticks.
void StartTimer(TickTimer& timer, std::int32_t ticks);
void StartTimerSeconds(TickTimer& timer, std::int32_t seconds);
// True once the counter is past EndTick, also across midnight.
bool TimerDone(TickTimer timer);
std::int32_t TicksElapsed(TickTimer timer);
std::int32_t SecondsElapsed(TickTimer timer);

// Waits until a timer of that many ticks is done; nothing for ticks <= 0.
void WaitTicks(std::int32_t ticks);
// Waits that many milliseconds; 0 returns at once.
void WaitMs(std::uint16_t milliseconds);

// Start-up of the module (nothing to locate or calibrate here).
void InitTimers();

}  // namespace comm
