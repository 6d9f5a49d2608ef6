#include "gate/program.h"

#include "comm/start_up.h"
#include "door/input/start_up.h"
#include "gate/gate.h"
#include "pc/machine/runtime.h"
#include "shell/start_up.h"
#include "transfer/start_up.h"

namespace gate {

void StartUp() {
    // The program's one start-up list, each layer's own part in the program's
    // order: the stand-in machine and the serial layer, the transfer, the
    // shell, the door framework, the gate last. Where a lower layer calls up
    // (the More prompt's key, Alt-Z's send, the shell key), the layer above
    // sets the hook at its start.
    comm::StartUp();
    transfer::StartUp();
    shell::StartUp();
    door::StartUp();
    InitGate();
}

int RunGate() {
    StartUp();
    return pc::RunProgram(GateMain);
}

}  // namespace gate
