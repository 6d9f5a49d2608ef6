// The host machine: the stand-ins over the real terminal, clock and files.
#pragma once

#include <memory>

#include "pc/machine/machine.h"

namespace pc {

// Builds the machine for this process: the terminal form of the console when
// standard output is a terminal, the headless form otherwise; the host clock;
// the command line and environment as DOS would show them.
std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv, char** envp);

}  // namespace pc
