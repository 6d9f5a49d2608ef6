// The call's time base and the watch run inside every key wait.
//
// The time base is the drop file's TimeLeft and the clock's hour and minute
// when it was read; TimeLeftMinutes counts down from it at each change of the
// clock's minute. The watch steps (carrier at the top of each polling pass;
// inactivity and time limit after the key check) are called by WaitForKey at
// their places; their checks come with the watch module, and until then they
// end nothing.
#pragma once

#include <cstdint>

namespace door {

struct TimeBaseRec {
    std::int16_t TimeLeft = 0;  // minutes, as read (the sysop keys move it)
    std::uint8_t StartHour = 0;
    std::uint8_t StartMinute = 0;
};

extern TimeBaseRec TimeBase;

// Fixes the time base: timeLeft and the clock's hour and minute now.
void StartTimeBase(std::int16_t timeLeft);

// Minutes left in the call now. Seconds are ignored; only a call that started
// in the hour before midnight is carried across it.
std::int16_t TimeLeftMinutes();

// The watch steps of a polling pass.
void CarrierWatch();
void WatchAfterPoll();
// A key wait starts, or a sysop hot key was consumed: activity.
void RestartInactivityTimer();

void InitTimeWatch();

}  // namespace door
