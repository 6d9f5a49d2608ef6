/*
 * Time is held as a day count plus milliseconds of the day. AdvanceTicks converts to milliseconds
 * and goes through AdvanceMs, which also moves the monotonic count. Now and BiosTicks both read
 * the same time of day, so they agree.
 */
#include "pc/testing/test_clock.h"

#include <algorithm>

namespace pc {

namespace {

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // Counts from 1 March of year 0, so a leap day ends its counted year; 1970-01-01 gives doy 306
    // and mp 10.
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t yy = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

TestClock::TestClock() { Set(1996, 11, 18, 14, 30, 0); }

// Leaves monotonicMs_ alone, so changing the date does not disturb elapsed time.
void TestClock::Set(int year, int month, int day, int hour, int minute, int second) {
    days_ = DaysFromCivil(year, month, day);
    msOfDay_ = ((hour * 60ULL + minute) * 60 + second) * 1000;
}

void TestClock::AdvanceMs(std::uint64_t ms) {
    monotonicMs_ += ms;
    msOfDay_ += ms;
    days_ += static_cast<std::int64_t>(msOfDay_ / 86400000);
    msOfDay_ %= 86400000;
}

// From midnight, one tick moves 55 ms, which BiosTicks reads as 1; 54 would read as 0.
void TestClock::AdvanceTicks(std::int32_t ticks) {
    // Whole milliseconds; rounded up so that a tick really passes.
    if (ticks > 0) AdvanceMs((static_cast<std::uint64_t>(ticks) * 92000 + 1674) / 1675);
}

LocalDateTime TestClock::Now() {
    LocalDateTime t;
    CivilFromDays(days_, t.Year, t.Month, t.Day);
    t.DayOfWeek = static_cast<int>(((days_ % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    std::uint64_t s = msOfDay_ / 1000;
    t.Hour = static_cast<int>(s / 3600);
    t.Minute = static_cast<int>(s / 60 % 60);
    t.Second = static_cast<int>(s % 60);
    t.Hundredths = static_cast<int>(msOfDay_ % 1000 / 10);
    return t;
}

std::int32_t TestClock::BiosTicks() {
    // The product passes 32 bits about 21 minutes after midnight, hence the 64-bit step.
    return std::min(static_cast<std::int32_t>(static_cast<std::int64_t>(msOfDay_) * 1675 / 92000), TicksPerDay - 1);
}

}  // namespace pc
