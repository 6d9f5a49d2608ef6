#include "gate/program.h"

#include "door/run/door_config.h"
#include "door/run/records.h"
#include "pc/runtime.h"

namespace gate {

void StartUp() {
    pc::InitRuntime();
    door::InitDoorConfig();
    door::InitRecords();
}

int RunGate() {
    StartUp();
    return pc::RunProgram([] {});
}

}  // namespace gate
