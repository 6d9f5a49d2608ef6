// korvanex-watch LINK: the sysop's terminal on the local screen of a door
// started with ZORBEX_CONSOLE=pty:LINK (a door a BBS daemon runs has no
// terminal of its own). Ctrl-] detaches; the door goes on.
#include <iostream>
#include <string>

#include "pc/host/watch_attach.h"

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc != 2 || first == "--help" || first.empty()) {
        (argc == 2 && first == "--help" ? std::cout : std::cerr)
            << "usage: korvanex-watch LINK\n"
               "  attaches this terminal to the local screen of a door started with ZORBEX_CONSOLE=pty:LINK;\n"
               "  the sysop's keys work as at the door's own keyboard, Ctrl-] detaches and the door goes on\n";
        return argc == 2 && first == "--help" ? 0 : 2;
    }
    std::cerr << "korvanex-watch: attaching to " << first << "; Ctrl-] detaches\r\n" << std::flush;
    pc::WatchResult r = pc::AttachToWatch(first);
    switch (r.End) {
        case pc::WatchEnd::Detached: std::cerr << "\r\nkorvanex-watch: detached; the door goes on\n"; return 0;
        case pc::WatchEnd::DoorEnded: std::cerr << "\r\nkorvanex-watch: the door has ended\n"; return 0;
        case pc::WatchEnd::Failed: std::cerr << "korvanex-watch: " << r.Error << "\n"; return 1;
    }
    return 1;
}
