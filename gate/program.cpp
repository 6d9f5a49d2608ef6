#include "gate/program.h"

#include "comm/start_up.h"
#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"
#include "door/run/door_config.h"
#include "door/run/door_open.h"
#include "door/run/door_port.h"
#include "door/run/exit_handler.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "gate/gate.h"
#include "pc/runtime.h"
#include "shell/shell.h"
#include "transfer/send_file.h"
#include "transfer/transfer.h"

namespace gate {

void StartUp() {
    // Each layer from the bottom up: the stand-in machine and the serial
    // layer, the door's output, run and input modules, the transfer and the
    // shell; the gate last. A layer resets the hooks through which it calls
    // up, and the layer above sets them afterwards.
    comm::StartUp();
    door::InitFormat();
    door::InitDoorConfig();
    door::InitRecords();
    door::InitDoorPort();
    door::InitOutput();
    door::InitDisplayFile();
    door::InitTimeWatch();
    door::InitDoorOpen();
    door::InitExitHandler();
    door::InitStatusBar();
    door::InitSysopKeys();
    door::InitKeys();
    transfer::InitTransfer();
    transfer::InitSendFile();
    shell::InitShell();
    InitGate();
}

int RunGate() {
    StartUp();
    return pc::RunProgram(GateMain);
}

}  // namespace gate
