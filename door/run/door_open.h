// DoorOpen: turns the started program into a door run for one caller on one
// node. It chains the framework's exit handler, remembers the local screen,
// reads the command-line switches and the node's BBS files, decides between a
// local and a remote run, and opens the port for a remote run. Every failure
// is reported on the local screen only and ends the program with its code.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace door {

void DoorOpen();

// The framework's version, as its texts name it.
inline constexpr const char* FrameworkName = "ZORBEX";
inline constexpr const char* FrameworkVersion = "2.67";

// The switch error n (1..3): its texts on the local screen, then exit code n.
[[noreturn]] void SwitchError(std::uint8_t n);

// The port error report: text, a bell, "Error code: " and the code, on the
// local screen only; exit code = code.
[[noreturn]] void PortErrorReport(const pc::PString& text, std::uint8_t code);

// -C was on the command line: the carrier is not checked for the whole run.
bool CarrierCheckForcedOff();

void InitDoorOpen();

}  // namespace door
