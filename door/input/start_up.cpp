#include "door/input/start_up.h"

#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/start_up.h"
#include "door/records/start_up.h"
#include "door/run/start_up.h"

namespace door {

void StartUpInput() {
    InitStatusBar();
    InitSysopKeys();
    InitKeys();
}

void StartUp() {
    StartUpRecords();
    StartUpOutput();
    StartUpRun();
    StartUpInput();
}

}  // namespace door
