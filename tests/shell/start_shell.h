// The program's start-up list cut to what the shell's tests link: the
// machine and the serial layer, the shell, the door framework.
#pragma once

#include "comm/start_up.h"
#include "door/input/start_up.h"
#include "shell/start_up.h"

namespace testsupport {

inline void StartShell() {
    comm::StartUp();
    shell::StartUp();
    door::StartUp();
}

}  // namespace testsupport
