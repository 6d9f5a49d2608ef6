// The door's port opened, closed and hung up for the run. The port and the
// modem record themselves are in door/records/door_port_state.h, beneath
// every module that reaches the caller.
#pragma once

#include "door/records/door_port_state.h"

namespace door {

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

}  // namespace door
