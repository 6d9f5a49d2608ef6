// The program: start-up of every module in dependency order, then the gate's
// main flow, then the exit chain. Returns the exit code for the host.
#pragma once

namespace gate {

// Every module's initialisation, in the start-up order; tests call it to
// start the program's state afresh.
void StartUp();

// StartUp, then the gate's main flow under the program's end rules.
int RunGate();

}  // namespace gate
