// The program's start-up list (gate::StartUp) cut to what the door's tests
// link, in the program's order: the machine and the serial layer, then the
// door framework. The gate's tests run the whole list.
#pragma once

#include "comm/start_up.h"
#include "door/input/start_up.h"

namespace testsupport {

inline void StartDoor() {
    comm::StartUp();
    door::StartUp();
}

}  // namespace testsupport
