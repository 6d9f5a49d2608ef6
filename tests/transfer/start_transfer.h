// The program's start-up list cut to what the transfer's tests link: the
// machine and the serial layer, the transfer, the door framework.
#pragma once

#include "comm/start_up.h"
#include "door/input/start_up.h"
#include "transfer/start_up.h"

namespace testsupport {

inline void StartTransfer() {
    comm::StartUp();
    transfer::StartUp();
    door::StartUp();
}

}  // namespace testsupport
