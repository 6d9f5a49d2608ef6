// The framework's exit handler: every end of a door run passes through it.
// DoorOpen chains it at the head of the program's exit procedures; it puts
// back the procedure it replaced, hands the records back to the BBS, reports
// a trapped run-time error, closes the port and restores the local screen.
#pragma once

namespace door {

// Remembers the current exit procedure and installs the framework's handler.
void InstallExitHandler();

void InitExitHandler();

}  // namespace door
