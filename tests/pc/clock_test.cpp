// The host clock over host sources the test sets: the tick counter follows
// the monotonic clock from its start (a wall clock that jumps does not move
// it) and wraps at the BIOS's day, while the date and time follow the wall.
#include <gtest/gtest.h>

#include <vector>

#include "pc/clock.h"
#include "pc/host/host_clock.h"

namespace {

pc::LocalDateTime wall;
std::uint64_t monoNs = 0;

constexpr std::uint64_t Second = 1000000000ULL;

TEST(HostClockTest, TicksFollowTheMonotonicClockNotTheWall) {
    struct Case {
        const char* What;
        int StartHour, StartMinute, StartSecond;
        std::uint64_t ElapsedNs;
        int WallHourAfter;  // where the wall clock stands afterwards
        std::int32_t Ticks;
    };
    const std::int32_t at259 = pc::TicksAt(2, 59, 0);
    for (const Case& c : std::vector<Case>{
             {"daylight saving ends: the wall goes back an hour", 2, 59, 0, 120 * Second, 2, at259 + 2184},
             {"daylight saving starts: the wall jumps an hour on", 1, 59, 0, 120 * Second, 3,
              pc::TicksAt(1, 59, 0) + 2184},
             {"a tick is 92/1675 s", 2, 59, 0, 92 * Second / 1675 + 1, 2, at259 + 1},
             {"just short of a tick", 2, 59, 0, 92 * Second / 1675 - 1, 2, at259},
             {"the counter wraps at the BIOS's day", 23, 59, 59, 2 * Second, 0,
              (pc::TicksAt(23, 59, 59) + 36) % pc::TicksPerDay},
         }) {
        wall = pc::LocalDateTime{};
        wall.Hour = c.StartHour;
        wall.Minute = c.StartMinute;
        wall.Second = c.StartSecond;
        monoNs = 5 * Second;
        pc::HostClock clock({[] { return wall; }, [] { return monoNs; }});
        monoNs += c.ElapsedNs;
        wall.Hour = c.WallHourAfter;
        wall.Minute = 1;
        EXPECT_EQ(clock.BiosTicks(), c.Ticks) << c.What;
        EXPECT_EQ(clock.Now().Hour, c.WallHourAfter) << c.What << ": the time of day is the wall's";
    }
}

}  // namespace
