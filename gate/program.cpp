#include "gate/program.h"

#include "comm/start_up.h"
#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_open.h"
#include "door/run/door_port.h"
#include "door/run/exit_handler.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "gate/gate.h"
#include "pc/machine/runtime.h"
#include "shell/shell.h"
#include "transfer/send_file.h"
#include "transfer/transfer.h"

namespace gate {

void StartUp() {
    // The run-time library and the serial layer first, then each module in
    // dependency order: the transfer, the shell, the door framework; the gate
    // last. Where a lower module calls up (the More prompt's key, Alt-Z's
    // send, the shell key), the module above sets the hook at its start.
    comm::StartUp();
    transfer::InitTransfer();
    transfer::InitSendFile();
    shell::InitShell();
    door::InitFormat();
    door::InitDoorConfig();
    door::InitRecords();
    door::InitDoorPort();
    door::InitTimeWatch();
    door::InitOutput();
    door::InitDisplayFile();
    door::InitStatusBar();
    door::InitSysopKeys();
    door::InitKeys();
    door::InitDoorOpen();
    door::InitExitHandler();
    InitGate();
}

int RunGate() {
    StartUp();
    return pc::RunProgram(GateMain);
}

}  // namespace gate
