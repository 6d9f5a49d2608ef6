// The door's port: the port layer's record of the port the run opened, and
// the modem record made for it (used only to hang up). Both are empty in a
// local run and before DoorOpen. The output channel, key input, the watch
// and the exit handler reach the caller only through this port and the
// driver table.
#pragma once

#include "comm/port.h"

namespace comm {
struct ModemState;
}

namespace door {

extern comm::PortRef DoorPort;
extern comm::ModemState* DoorModem;

// Opens the port for a remote run as start-up does it; every failure is the
// port error report (exit code = its code).
void OpenDoorPort();

// The exit handler's port half: a carrier that is still there gets the output
// drained for up to 10 ticks, input is discarded, the port is closed and the
// modem record released. Nothing when no port is open.
void CloseDoorPort();

// Drops the line: DTR low for 8 ticks, then high again (the modem record's
// hang-up). Nothing in a local run.
void HangUpDoorLine();

// What EndCall calls to drop the line: OpenDoorPort sets it to
// HangUpDoorLine together with DoorPort. Empty: there is nothing to drop.
using HangUpHookFn = void (*)();
extern HangUpHookFn DoorHangUpHook;

// No port, no modem record and no hang-up hook (program start).
void InitDoorPort();

}  // namespace door
