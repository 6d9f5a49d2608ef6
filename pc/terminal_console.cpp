#include "pc/console_forms.h"

namespace pc {

// Placeholder until the curses form lands: fall back to the headless form.
std::unique_ptr<ConsoleHost> MakeTerminalConsole() { return nullptr; }

}  // namespace pc
