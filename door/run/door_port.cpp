#include "door/run/door_port.h"

namespace door {

DoorPortOps* DoorPort = nullptr;
HangUpHookFn DoorHangUpHook = nullptr;

}  // namespace door
