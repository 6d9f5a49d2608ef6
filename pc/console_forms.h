// The two host forms of the local console.
#pragma once

#include <memory>

#include "pc/machine.h"

namespace pc {

// Curses drawing of the text screen and keys decoded to BIOS scan codes;
// nullptr when the terminal cannot be used.
std::unique_ptr<ConsoleHost> MakeTerminalConsole();

// No terminal: the screen is kept in memory only, local messages go to
// standard error as plain lines.
std::unique_ptr<ConsoleHost> MakeHeadlessConsole();

}  // namespace pc
