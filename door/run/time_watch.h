// The call's time base and the watch run inside every key wait.
//
// The time base is the drop file's TimeLeft and the clock's hour and minute
// when it was read; TimeLeftMinutes counts down from it at each change of the
// clock's minute. WaitForKey runs the watch steps at their places: the
// carrier at the top of each polling pass; after the key check the
// inactivity warning, the time limit's warning or expiry, and the inactivity
// end. Warnings go one line above the cursor and the cursor is put back, so a
// prompt being typed is not disturbed. EndCall ends a run after a time-out or
// a sysop's hang-up: the line dropped (remote run), exit code 0.
#pragma once

#include <cstdint>

#include "comm/timers.h"
#include "pc/pstring.h"

namespace door {

struct TimeBaseRec {
    std::int16_t TimeLeft = 0;  // minutes, as read (the sysop keys move it)
    std::uint8_t StartHour = 0;
    std::uint8_t StartMinute = 0;
};

extern TimeBaseRec TimeBase;

// The watch's own state: the inactivity timer and the two warned flags.
struct WatchStateRec {
    comm::TickTimer InactivityTimer;
    bool InactivityWarned = false;  // cleared at every restart of the timer
    bool TwoMinuteWarned = false;   // cleared at program start only
};

extern WatchStateRec WatchState;

// Fixes the time base: timeLeft and the clock's hour and minute now.
void StartTimeBase(std::int16_t timeLeft);

// Minutes left in the call now. Seconds are ignored; only a call that started
// in the hour before midnight is carried across it.
std::int16_t TimeLeftMinutes();

// The watch steps of a polling pass. CarrierWatch ends the run with 99 when
// the carrier is gone (CarrierCheck on); WatchAfterPoll may end it with 0.
void CarrierWatch();
void WatchAfterPoll();
// A key wait starts, or a sysop hot key was consumed: activity.
void RestartInactivityTimer();

// Writes text on the line above the cursor, starting at the cursor's column,
// with two bells first, and puts the cursor back.
void WriteWarning(const pc::PString& text);

// Drops the line in a remote run (through the port module's hang-up hook),
// then ends the program with exit code 0.
[[noreturn]] void EndCall();

void InitTimeWatch();

}  // namespace door
