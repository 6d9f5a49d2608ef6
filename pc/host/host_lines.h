// The host connections behind the COM ports: a TCP caller (listened for or
// called), an inherited socket or terminal descriptor, standard input and
// output, a new pseudo-terminal, a serial device through termios. Each is a
// LineBackend; the telnet filter and pacing go on top as the setting asks.
//
// Carrier is the connection being open: the caller closing it (end of file,
// a reset, EIO or HUP on a terminal, or SIGHUP while the caller is on
// standard input/output or an inherited terminal) drops it at once, and the
// caller's bytes already received can still be read.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/host/com_config.h"
#include "pc/line.h"
#include "pc/machine/machine.h"

namespace pc {

// Opens the connection a setting names, without the telnet filter and
// pacing. A tcp-listen line waits here for its caller, a pty for its other
// side to be opened (`say` tells the sysop what is awaited, and where); a
// stop request ends the wait. On failure returns nullptr and sets `error`
// to what went wrong.
std::unique_ptr<LineBackend> OpenHostLine(const ComSetting& setting, const std::function<void(std::string_view)>& say,
                                          std::string& error);

// The telnet filter, pacing and the UTF-8 filter on top of a line, as the setting asks.
std::unique_ptr<LineBackend> WrapComLine(std::unique_ptr<LineBackend> line, const ComSetting& setting, Clock& clock);

struct HostComLine {
    int ComIndex = 0;
    ComSetting Setting;
    std::unique_ptr<LineBackend> Line;  // the bare connection
    // The speed a serial device was found at, or a paced line's speed
    // (baud=N up to 115200), for the UART's divisor as the BBS left it; 0
    // elsewhere (the UART's own default).
    std::uint32_t FoundBps = 0;
};

// ZORBEX_COM1..ZORBEX_COM8 read from the environment and their connections
// opened, in port order. Every refused setting and every connection that
// cannot be opened is said (naming the variable and what is wrong) and its
// port left empty: the program then finds no UART there, as on a PC
// without that port.
std::vector<HostComLine> OpenHostComLines(const std::map<std::string, std::string>& env,
                                          const std::function<void(std::string_view)>& say);

// Puts the lines behind their ports of the machine, wrapped as their
// settings ask.
void AttachHostComLines(Machine& machine, std::vector<HostComLine> lines);

// ZORBEX_COM1..ZORBEX_COM8 read from the environment, each refused setting
// said at once; a port's connection is opened only when the program asks
// for that port (Machine::ConnectComPort), wrapped as its setting asks.
std::unique_ptr<ComLineSource> MakeHostComLineSource(const std::map<std::string, std::string>& env,
                                                     const std::function<void(std::string_view)>& say);

// For the SIGHUP handler (async-signal-safe): true when an open line takes
// the signal as its caller hanging up (the caller is on standard input and
// output or an inherited terminal); the program must then not take it as a
// request to stop.
bool NoteHangupSignal();

// The marks a terminal set to mark input errors (PARMRK) puts in the byte
// stream: FFh FFh is FFh, FFh 00h 00h a break, FFh 00h x a byte x received
// with a parity or framing error. One byte at a time, resumable.
class MarkedInput {
public:
    // Returns true and sets `out` when b (with what came before) gives a data
    // byte; Errored then tells whether it came with an error.
    bool Feed(std::uint8_t b, std::uint8_t& out);
    int Breaks = 0;
    bool Errored = false;

private:
    std::uint8_t held_ = 0;  // bytes of a mark seen so far
};

}  // namespace pc
