#include "door/run/door_port.h"

namespace door {

DoorPortOps* DoorPort = nullptr;
HangUpHookFn DoorHangUpHook = nullptr;

void InitDoorPort() {
    DoorPort = nullptr;
    DoorHangUpHook = nullptr;
}

}  // namespace door
