// The PC's clock: local date and time, the BIOS tick counter and waits.
//
// The tick counter advances 1675/92 times a second from local midnight and
// wraps to 0 at TicksPerDay. The host form (pc/host/host_clock.h) reads the
// host clock; the test form (pc/testing/test_clock.h) is a clock the test sets
// and moves, and every wait moves it.
#pragma once

#include <cstdint>

namespace pc {

inline constexpr std::int32_t TicksPerDay = 1573040;

struct LocalDateTime {
    int Year = 1996, Month = 11, Day = 18;
    int DayOfWeek = 1;  // 0 = Sunday
    int Hour = 0, Minute = 0, Second = 0;
    int Hundredths = 0;
};

// Ticks since midnight for a time of day, as the BIOS counter holds them.
std::int32_t TicksAt(int hour, int minute, int second, int hundredths = 0);

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalDateTime Now() = 0;
    virtual std::int32_t BiosTicks() = 0;
    // Waits a number of milliseconds (the test clock moves instead).
    virtual void WaitMs(std::uint32_t ms) = 0;
    // A monotonic count of milliseconds, for the machine's own pacing.
    virtual std::uint64_t MonotonicMs() = 0;
    // A clock that moves only when waited on (the tests' clock): the machine
    // then never blocks on a host descriptor, it only looks at them.
    virtual bool MovesOnlyWhenWaited() const { return false; }
};

}  // namespace pc
