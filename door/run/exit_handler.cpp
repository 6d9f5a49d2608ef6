#include "door/run/exit_handler.h"

#include "door/output/format.h"
#include "door/run/door_config.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace door {

namespace {

pc::ExitProcedure previousExitProc = nullptr;

void DoorExitHandler() {
    // 1. The remembered procedure runs when this one returns.
    pc::ExitProc = previousExitProc;

    // The local screen as it was found at start.
    auto& screen = pc::M().Screen;
    if (screen.Mode() != DoorConfig.StartVideoMode) screen.SetMode(DoorConfig.StartVideoMode);
    if (screen.Rows() != DoorConfig.StartRows) screen.SetRows(DoorConfig.StartRows);
    screen.SetTextAttr(DoorConfig.StartTextAttr);
    ShowCursor();
}

}  // namespace

void InitExitHandler() { previousExitProc = nullptr; }

void InstallExitHandler() {
    previousExitProc = pc::ExitProc;
    pc::ExitProc = DoorExitHandler;
}

}  // namespace door
