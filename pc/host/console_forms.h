// The host forms of the local console.
#pragma once

#include <memory>
#include <string>

#include "pc/machine/machine.h"

namespace pc {

// Curses drawing of the text screen and keys decoded to BIOS scan codes;
// nullptr when the terminal cannot be used.
std::unique_ptr<ConsoleHost> MakeTerminalConsole();

// No terminal: the screen is kept in memory only, local messages go to
// standard error as plain lines.
std::unique_ptr<ConsoleHost> MakeHeadlessConsole();

// The watch console (ZORBEX_CONSOLE=pty:LINKPATH): screen and keys on a new
// pseudo-terminal linked at linkPath (its name printed to standard error when
// linkPath is empty), for the sysop to attach to later; headless while
// nobody is attached. nullptr when no pseudo-terminal can be had.
std::unique_ptr<ConsoleHost> MakePtyConsole(const std::string& linkPath);

}  // namespace pc
