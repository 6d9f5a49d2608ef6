/*
 * Holds the run's port state; the reset only empties the pointers, while CloseDoorPort does the
 * closing.
 */
#include "door/records/door_port_state.h"

namespace door {

comm::PortRef DoorPort = nullptr;
comm::ModemState* DoorModem = nullptr;
HangUpHookFn DoorHangUpHook = nullptr;

void InitDoorPort() {
    DoorPort = nullptr;
    DoorModem = nullptr;
    DoorHangUpHook = nullptr;
}

}  // namespace door
