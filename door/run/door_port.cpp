#include "door/run/door_port.h"

namespace door {

DoorPortOps* DoorPort = nullptr;

void InitDoorPort() { DoorPort = nullptr; }

}  // namespace door
