#include "gate/gate.h"

#include "door/output/channel.h"
#include "door/run/door_config.h"
#include "door/run/door_open.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace gate {

using door::DoorConfig;
using door::LocalLine;
using pc::PString;

bool PasswordAccepted = false;

namespace {

pc::ExitProcedure previousExitProc = nullptr;
bool doorOpenReturned = false;

// The gate's end rule: a run that ends with 0 before the password matched
// ends with 255. It is chained before DoorOpen, so that it runs after the
// framework's exit handler (which may clear a run-time error to 0), and it
// acts only once DoorOpen has returned: the switch help ends with 0.
void GateEndRule() {
    pc::ExitProc = previousExitProc;
    if (doorOpenReturned && pc::ExitCode == 0 && !PasswordAccepted) pc::ExitCode = 255;
}

void ShowInformationScreen() {
    auto& screen = pc::M().Screen;
    screen.ClearWindow();
    LocalLine("");
    // The credit line is our own wording.
    LocalLine(" KORVANEX password gate - written by the KORVANEX door team");
    LocalLine(" Coded for : PC-Express v1.30(+) Date : 18 november 1996");
    LocalLine("");
    LocalLine(" Useage  : KORVANEX.EXE -N[nodenr]");
    LocalLine("");
}

}  // namespace

void InitGate() {
    PasswordAccepted = false;
    previousExitProc = nullptr;
    doorOpenReturned = false;
}

void GateMain() {
    // 1. Not a door run: nothing is opened and nothing goes to a caller.
    const auto& args = pc::M().Args;
    if (!args.empty() && args[0] == "/?") {
        ShowInformationScreen();
        pc::Halt(0);
    }

    previousExitProc = pc::ExitProc;
    pc::ExitProc = GateEndRule;

    // 2.
    door::DoorOpen();
    doorOpenReturned = true;

    // 3.
    if (!DoorConfig.DropFileRead) {
        auto& screen = pc::M().Screen;
        screen.SetTextAttr(static_cast<std::uint8_t>((screen.TextAttr() & 0x70) | (15 & 0x8F)));
        LocalLine("\xfe Error! PC-Express v1.30 dropfile was not found !");
        pc::Halt(100);
    }

    // 4-13: the door screen, the password and the verdict.
    pc::Halt(0);
}

}  // namespace gate
