#include "door/run/door_port.h"

namespace door {

DoorPortOps* DoorPort = nullptr;

}  // namespace door
