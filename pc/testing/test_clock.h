// The tests' clock: a clock the test sets and moves, and every wait moves it.
#pragma once

#include <cstdint>

#include "pc/clock.h"

namespace pc {

// A clock that moves only when told to (or when the program waits on it).
class TestClock final : public Clock {
public:
    TestClock();
    void Set(int year, int month, int day, int hour, int minute, int second);
    void AdvanceMs(std::uint64_t ms);
    void AdvanceTicks(std::int32_t ticks);

    LocalDateTime Now() override;
    std::int32_t BiosTicks() override;
    void WaitMs(std::uint32_t ms) override { AdvanceMs(ms); }
    std::uint64_t MonotonicMs() override { return monotonicMs_; }
    bool MovesOnlyWhenWaited() const override { return true; }

    std::uint64_t TotalWaitedMs() const { return monotonicMs_; }

private:
    // Days since 1 January 1970 and milliseconds of the day.
    std::int64_t days_ = 0;
    std::uint64_t msOfDay_ = 0;
    std::uint64_t monotonicMs_ = 0;
};

}  // namespace pc
