#include "door/run/time_watch.h"

#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace door {

TimeBaseRec TimeBase;
WatchStateRec WatchState;

namespace {

// The limit applies to a call the BBS described: without a drop file there
// is no time base, and a limit of 0 minutes would end every run at its first
// key wait.
bool TimeLimitApplies() { return DoorConfig.TimeLimitOn && DoorConfig.DropFileRead; }

void InactivityWarning() {
    if (WatchState.InactivityWarned) return;
    if (comm::SecondsElapsed(WatchState.InactivityTimer) < DoorConfig.InactivityWarnSeconds) return;
    WatchState.InactivityWarned = true;
    // With a limit of 300 and a warning point of 240, the text says 60 sec.
    WriteWarning("Warning: Inactivity timeout in " +
                 NumStr(DoorConfig.InactivitySeconds - DoorConfig.InactivityWarnSeconds, 0) + " sec.");
}

void TimeLimit() {
    if (!TimeLimitApplies()) return;
    const std::int16_t left = TimeLeftMinutes();
    if (left == 2 && !WatchState.TwoMinuteWarned) {
        WatchState.TwoMinuteWarned = true;
        WriteWarning("Warning: Less then 2 minutes remaining for this call.");
    } else if (left <= 0) {
        EndOutputWaits();
        DoorSetColors(7, 0);
        DoorNewLine();
        DoorWrite("Your time limit has expired, please call back tomorrow.");
        EndCall();
    }
}

void InactivityEnd() {
    if (comm::SecondsElapsed(WatchState.InactivityTimer) < DoorConfig.InactivitySeconds) return;
    EndOutputWaits();
    DisplayFile(BbsConfig.TextFilesPath + "TIMEOUT", false);
    DoorNewLine();
    DoorConfig.ExpandPipeCodes = true;
    DoorWrite("|07ZORBEX: Inactivity occured at " + FormatTime('E'));
    DoorWrite(" on " + FormatDate('L') + ".");
    EndCall();
}

}  // namespace

void StartTimeBase(std::int16_t timeLeft) {
    auto now = pc::M().Time().Now();
    TimeBase.TimeLeft = timeLeft;
    TimeBase.StartHour = static_cast<std::uint8_t>(now.Hour);
    TimeBase.StartMinute = static_cast<std::uint8_t>(now.Minute);
}

std::int16_t TimeLeftMinutes() {
    auto now = pc::M().Time().Now();
    int hour = now.Hour;
    // Started 23:50, now 00:05: hour becomes 24, so used is 60 + 5 - 50 = 15 minutes.
    if (TimeBase.StartHour == 23 && hour == 0) hour = 24;
    int used = (hour - TimeBase.StartHour) * 60 + now.Minute - TimeBase.StartMinute;
    return static_cast<std::int16_t>(TimeBase.TimeLeft - used);
}

void CarrierWatch() {
    if (DoorConfig.CarrierCheck && DoorPort != nullptr && !comm::CarrierPresent(DoorPort)) {
        LocalLine("No carrier..., Exiting with error level 99.");
        pc::Halt(99);
    }
}

// The order decides which farewell a caller sees: if both limits have passed, TimeLimit ends the
// run before InactivityEnd can write.
void WatchAfterPoll() {
    InactivityWarning();
    TimeLimit();
    InactivityEnd();
}

void RestartInactivityTimer() {
    comm::StartTimerSeconds(WatchState.InactivityTimer, DoorConfig.InactivitySeconds);
    WatchState.InactivityWarned = false;
}

void WriteWarning(const pc::PString& text) {
    DoorWrite("\x1b[1A");  // CUU: up one line
    DoorWrite("\x07\x07");
    // CUD one line, then CUB by the text's length: back where the cursor was.
    DoorWrite(text + "\x1b" + "[1B" + "\x1b" + "[" + NumStr(static_cast<std::int32_t>(text.size()), 0) + "D");
}

void EndCall() {
    EndOutputWaits();
    if (!DoorConfig.LocalMode && DoorHangUpHook != nullptr) DoorHangUpHook();
    pc::Halt(0);
}

void InitTimeWatch() {
    TimeBase = TimeBaseRec{};
    WatchState = WatchStateRec{};
    // Until the first key wait the run's start is the last activity: a
    // write that waits for the line before it runs the watch too.
    RestartInactivityTimer();
}

}  // namespace door
