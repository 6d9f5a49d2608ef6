// The framework's exit handler: every end of a door run passes through it.
// DoorOpen chains it at the head of the program's exit procedures; it puts
// back the procedure it replaced, hands the records back to the BBS, reports
// a trapped run-time error on both sides (and clears it, so the program ends
// with 0), resets the open mode and restores the local screen.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

// Remembers the current exit procedure and installs the framework's handler.
void InstallExitHandler();

// The report's class and text of error number n (its low 8 bits).
std::string_view ErrorClassText(std::uint16_t n);
std::string_view ErrorText(std::uint16_t n);

// DoorWriteLn of "  " class ": " text " at " SSSS:OOOO, the address being the
// run-time error's (0000:0000 when there is none).
void ErrorLine(std::uint16_t n);

void InitExitHandler();

}  // namespace door
