// The host's clock behind the PC's clock (pc/clock.h): the date and time of
// day from the host's local time, the tick counter and the machine's pacing
// from its monotonic clock, waits as sleeps.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

// The host's clock. The date and time of day follow the host's local time;
// the tick counter only advances: it is the local time of day at start, in
// ticks, moved on by the host's monotonic clock and wrapping at TicksPerDay,
// so a change of the wall clock (daylight saving, a time set by hand) does
// not make running timers jump.
class HostClock final : public Clock {
public:
    // Where the clock reads the host; tests give their own.
    struct Sources {
        LocalDateTime (*LocalNow)() = nullptr;
        std::uint64_t (*MonotonicNs)() = nullptr;
    };
    HostClock();
    explicit HostClock(Sources sources);

    LocalDateTime Now() override;
    std::int32_t BiosTicks() override;
    void WaitMs(std::uint32_t ms) override;
    std::uint64_t MonotonicMs() override;

private:
    Sources sources_;
    std::int32_t startTicks_ = 0;
    std::uint64_t startNs_ = 0;
};

}  // namespace pc
