#include "door/run/time_watch.h"

#include "pc/machine.h"

namespace door {

TimeBaseRec TimeBase;

void StartTimeBase(std::int16_t timeLeft) {
    auto now = pc::M().Time().Now();
    TimeBase.TimeLeft = timeLeft;
    TimeBase.StartHour = static_cast<std::uint8_t>(now.Hour);
    TimeBase.StartMinute = static_cast<std::uint8_t>(now.Minute);
}

std::int16_t TimeLeftMinutes() {
    auto now = pc::M().Time().Now();
    int hour = now.Hour;
    if (TimeBase.StartHour == 23 && hour == 0) hour = 24;
    int used = (hour - TimeBase.StartHour) * 60 + now.Minute - TimeBase.StartMinute;
    return static_cast<std::int16_t>(TimeBase.TimeLeft - used);
}

// The carrier, inactivity and time-limit checks come with the watch module;
// until it is here these steps of the key wait do nothing.
void CarrierWatch() {}
void WatchAfterPoll() {}
void RestartInactivityTimer() {}

void InitTimeWatch() { TimeBase = TimeBaseRec{}; }

}  // namespace door
