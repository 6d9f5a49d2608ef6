#include "comm/timers.h"

#include <algorithm>

#include "pc/machine/machine.h"

namespace comm {

std::int32_t TickCounter() { return pc::M().Time().BiosTicks(); }

std::int32_t SecondsToTicks(std::int32_t seconds) {
    // 32-bit arithmetic, as the counter's users expect it to wrap.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seconds) * 1675u) / 92;
}

std::int32_t TicksToSeconds(std::int32_t ticks) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(ticks) + 9u) * 92u) / 1675;
}

void StartTimer(TickTimer& timer, std::int32_t ticks) {
    ticks = std::min(ticks, TicksPerDay);
    timer.StartTick = TickCounter();
    timer.EndTick = timer.StartTick + ticks;
    timer.StartMs = pc::M().Time().MonotonicMs();
}

void StartTimerSeconds(TickTimer& timer, std::int32_t seconds) { StartTimer(timer, SecondsToTicks(seconds)); }

bool TimerDone(TickTimer timer) {
    std::int32_t now = TickCounter();
    if (now > timer.EndTick) return true;
    // The counter went back to 0 at midnight since the start.
    if (now < timer.StartTick && now + TicksPerDay > timer.EndTick) return true;
    // No counter value ends a timer this long: a whole day of ticks by the
    // monotonic clock does.
    if (timer.EndTick - timer.StartTick < TicksPerDay - 1) return false;
    const std::uint64_t ms = pc::M().Time().MonotonicMs() - timer.StartMs;
    return ms * 1675 / 92000 >= static_cast<std::uint64_t>(TicksPerDay);
}

std::int32_t TicksElapsed(TickTimer timer) {
    std::int32_t now = TickCounter();
    if (now < timer.StartTick) return TicksPerDay - timer.StartTick + now;
    return now - timer.StartTick;
}

std::int32_t SecondsElapsed(TickTimer timer) { return TicksToSeconds(TicksElapsed(timer)); }

void WaitTicks(std::int32_t ticks) {
    if (ticks <= 0) return;
    TickTimer timer;
    StartTimer(timer, ticks);
    while (!TimerDone(timer)) {
        // Sleep through the ticks that surely remain, then close in by the
        // millisecond, so the wait ends on the tick that finishes the timer.
        // At most a tick at a time, so the machine keeps the screen and keys
        // going.
        std::int32_t now = TickCounter();
        if (now < timer.StartTick) now += TicksPerDay;
        std::int32_t left = timer.EndTick + 1 - now;
        std::uint32_t ms = left > 1 ? static_cast<std::uint32_t>(std::min(left - 1, 1) * 54) : 1;
        pc::M().WaitMs(ms);
    }
}

void WaitMs(std::uint16_t milliseconds) {
    if (milliseconds == 0) return;
    pc::M().WaitMs(milliseconds);
}

void InitTimers() {}

}  // namespace comm
