// The door's port: the port layer's record of the port the run opened, and
// the modem record made for it (used only to hang up). Both are empty in a
// local run and before DoorOpen. The output channel, key input, the watch
// and the exit handler reach the caller only through this port and the
// driver table. Opening, closing and hanging up are door/run/door_port.h's.
#pragma once

#include "comm/port.h"

namespace comm {
struct ModemState;
}

namespace door {

extern comm::PortRef DoorPort;
extern comm::ModemState* DoorModem;

// What EndCall calls to drop the line: OpenDoorPort sets it to
// HangUpDoorLine together with DoorPort. Empty: there is nothing to drop.
using HangUpHookFn = void (*)();
extern HangUpHookFn DoorHangUpHook;

// No port, no modem record and no hang-up hook (program start).
void InitDoorPort();

}  // namespace door
