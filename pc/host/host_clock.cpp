#include "pc/host/host_clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace pc {

namespace {

LocalDateTime HostLocalNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The local time of a second is worked out once: a busy door asks for
    // it at every step of a transfer (the time-limit watch), and the zone's
    // conversion costs more than the rest of such a step's look at it.
    thread_local time_t convertedSecond = -1;
    thread_local tm local{};
    if (ts.tv_sec != convertedSecond) {
        localtime_r(&ts.tv_sec, &local);
        convertedSecond = ts.tv_sec;
    }
    LocalDateTime t;
    t.Year = local.tm_year + 1900;
    t.Month = local.tm_mon + 1;
    t.Day = local.tm_mday;
    t.DayOfWeek = local.tm_wday;
    t.Hour = local.tm_hour;
    t.Minute = local.tm_min;
    t.Second = local.tm_sec;
    t.Hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    return t;
}

std::uint64_t HostMonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

HostClock::HostClock() : HostClock(Sources{HostLocalNow, HostMonotonicNs}) {}

HostClock::HostClock(Sources sources) : sources_(sources) {
    // Both read back to back: the anchor of the counter.
    startNs_ = sources_.MonotonicNs();
    LocalDateTime t = sources_.LocalNow();
    startTicks_ = TicksAt(t.Hour, t.Minute, t.Second, t.Hundredths);
}

LocalDateTime HostClock::Now() { return sources_.LocalNow(); }

std::int32_t HostClock::BiosTicks() {
    // 1675/92 ticks a second, in thousandths of a tick so nothing overflows.
    const std::uint64_t elapsed = sources_.MonotonicNs() - startNs_;
    const std::uint64_t milliTicks = elapsed / 1000000000ULL * 1675000 + elapsed % 1000000000ULL * 1675 / 1000000;
    return static_cast<std::int32_t>((static_cast<std::uint64_t>(startTicks_) + milliTicks / 92000) % TicksPerDay);
}

void HostClock::WaitMs(std::uint32_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t HostClock::MonotonicMs() { return sources_.MonotonicNs() / 1000000; }

}  // namespace pc
