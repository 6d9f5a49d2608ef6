// The sysop's side of the watch console (ZORBEX_CONSOLE=pty:LINK): attach
// this terminal to the door's pseudo-terminal at LINK. The terminal goes raw
// while attached: what the door draws comes out, the sysop's keys go in, the
// terminal's size follows it, and the detach key gives the terminal back
// while the door goes on.
#pragma once

#include <string>

namespace pc {

// Ctrl-], as telnet uses it.
inline constexpr char WatchDetachKey = 0x1D;

enum class WatchEnd { Detached, DoorEnded, Failed };

struct WatchResult {
    WatchEnd End = WatchEnd::Failed;
    std::string Error;  // with Failed
};

// Relays between standard input/output and the pseudo-terminal at link
// until the detach key, the end of standard input, or the door's end. When
// standard input is a terminal it is raw meanwhile and put back afterwards.
WatchResult AttachToWatch(const std::string& link);

}  // namespace pc
