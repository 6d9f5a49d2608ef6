// Tick timers against the test clock: the length cut, the midnight rule, the
// conversions and the waits.
#include <gtest/gtest.h>

#include "comm/start_up.h"
#include "comm/timers.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace comm {
namespace {

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override { comm::StartUp(); }

    // Puts the BIOS counter at ticks on some day (the next day when asked).
    void AtTick(std::int32_t ticks, bool nextDay = false) {
        tm.clock().Set(2001, 3, nextDay ? 2 : 1, 0, 0, 0);
        tm.clock().AdvanceMs((static_cast<std::uint64_t>(ticks) * 92000 + 1674) / 1675);
        ASSERT_EQ(TickCounter(), ticks);
    }

    pc::TestMachine tm;
};

TEST_F(TimersTest, LengthIsCutToOneDayButNegativeIsNot) {
    AtTick(1000);
    TickTimer t;
    StartTimer(t, 2000000);
    EXPECT_EQ(t.StartTick, 1000);
    EXPECT_EQ(t.EndTick - t.StartTick, 1573040);

    StartTimer(t, -5);
    EXPECT_EQ(t.EndTick, 995);
    EXPECT_TRUE(TimerDone(t));

    // Seconds go through SecondsToTicks, and a day's worth is cut too.
    StartTimerSeconds(t, 10);
    EXPECT_EQ(t.EndTick - t.StartTick, 182);
    StartTimerSeconds(t, 86400);
    EXPECT_EQ(t.EndTick - t.StartTick, 1573040);
}

TEST_F(TimersTest, ZeroTicksIsDoneOnTheNextTickNotAtOnce) {
    AtTick(5000);
    TickTimer t;
    StartTimer(t, 0);
    EXPECT_FALSE(TimerDone(t));
    tm.clock().AdvanceTicks(1);
    EXPECT_TRUE(TimerDone(t));
}

TEST_F(TimersTest, MidnightRule) {
    AtTick(1572990);
    TickTimer t;
    StartTimer(t, 100);
    EXPECT_EQ(t.EndTick, 1573090);

    struct Case {
        std::int32_t Counter;
        bool NextDay;
        bool Done;
    };
    for (Case c : {Case{1572990, false, false}, Case{1573000, false, false}, Case{30, true, false},
                   Case{50, true, false}, Case{51, true, true}, Case{60, true, true}}) {
        AtTick(c.Counter, c.NextDay);
        EXPECT_EQ(TimerDone(t), c.Done) << "counter " << c.Counter;
    }
}

TEST_F(TimersTest, ElapsedAcrossMidnight) {
    AtTick(1573000);
    TickTimer t;
    StartTimer(t, 500);
    AtTick(10, true);
    EXPECT_EQ(TicksElapsed(t), 50);
    EXPECT_EQ(SecondsElapsed(t), 3);  // (50 + 9) * 92 div 1675

    AtTick(1000);
    StartTimer(t, 500);
    AtTick(1000 + 182);
    EXPECT_EQ(TicksElapsed(t), 182);
    EXPECT_EQ(SecondsElapsed(t), 10);
}

TEST(TickConversions, TruncateAndRound) {
    struct Case {
        std::int32_t In, Out;
    };
    for (Case c : {Case{18, 1}, Case{9, 0}, Case{0, 0}, Case{1092, 60}, Case{-9, 0}})
        EXPECT_EQ(TicksToSeconds(c.In), c.Out) << c.In;
    for (Case c : {Case{60, 1092}, Case{10, 182}, Case{0, 0}, Case{1, 18}, Case{86400, 1573043}, Case{-1, -18}})
        EXPECT_EQ(SecondsToTicks(c.In), c.Out) << c.In;
    // Seconds survive the trip through ticks: the truncation loses less than
    // the half second that the rounding adds back.
    for (std::int32_t s = 0; s <= 86400; ++s) ASSERT_EQ(TicksToSeconds(SecondsToTicks(s)), s) << s;
}

TEST_F(TimersTest, WaitTicksEndsOnTheTickAfterTheEnd) {
    AtTick(20000);
    WaitTicks(5);
    // Done means the counter is past EndTick: 20000 + 5 + 1.
    EXPECT_EQ(TickCounter(), 20006);

    std::uint64_t before = tm.clock().TotalWaitedMs();
    WaitTicks(0);
    WaitTicks(-3);
    EXPECT_EQ(tm.clock().TotalWaitedMs(), before);
}

TEST_F(TimersTest, WaitTicksAcrossMidnight) {
    AtTick(1573030);
    WaitTicks(20);
    // The BIOS wraps at 1573040 ticks; the test clock's day is a few ticks
    // longer, so only "it ended, after the start of the next day, not long
    // after the end" holds independently of that.
    std::int32_t now = TickCounter();
    EXPECT_LT(now, 20);
    EXPECT_GE(now + 1573040, 1573030 + 21);
}

// The counter is back at the start after a day, so no counter value ends
// these; they run for a day of ticks all the same.
TEST_F(TimersTest, ADayLongTimerRunsForADayOfTicks) {
    for (std::int32_t ticks : {TicksPerDay - 1, TicksPerDay, 2000000}) {
        AtTick(1000);
        TickTimer t;
        StartTimer(t, ticks);
        tm.clock().AdvanceTicks(TicksPerDay - 1);
        EXPECT_FALSE(TimerDone(t)) << ticks;
        tm.clock().AdvanceTicks(1);
        EXPECT_TRUE(TimerDone(t)) << ticks;
    }
    const std::uint64_t before = tm.clock().TotalWaitedMs();
    WaitTicks(2000000);
    const std::uint64_t waited = (tm.clock().TotalWaitedMs() - before) * 1675 / 92000;
    EXPECT_GE(waited, static_cast<std::uint64_t>(TicksPerDay));
    EXPECT_LE(waited, static_cast<std::uint64_t>(TicksPerDay) + 1);
}

TEST_F(TimersTest, WaitMsMovesTheClockByThatMuch) {
    std::uint64_t before = tm.clock().TotalWaitedMs();
    WaitMs(0);
    EXPECT_EQ(tm.clock().TotalWaitedMs(), before);
    WaitMs(250);
    EXPECT_EQ(tm.clock().TotalWaitedMs(), before + 250);
}

}  // namespace
}  // namespace comm
