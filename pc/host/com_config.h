// What stands behind each COM port, as the environment says it:
//   ZORBEX_COMn=<endpoint>[,<option>...]     n = 1..8
// Parsing only (pure); opening the connections is pc/host_lines. A setting
// that does not parse is refused with a message naming the variable and
// what is wrong, and its port is left with nothing behind it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace pc {

enum class ComEndpoint : std::uint8_t {
    TcpListen,   // tcp-listen:HOST:PORT  wait for one caller
    TcpConnect,  // tcp:HOST:PORT         connect out
    Fd,          // fd:N                  an inherited socket or terminal
    Stdio,       // stdio                 standard input and output
    Pty,         // pty[:LINKPATH]        a new pseudo-terminal
    Device,      // /dev/NAME             a serial device
};

struct ComSetting {
    ComEndpoint Endpoint = ComEndpoint::Stdio;
    std::string Host;        // tcp, tcp-listen (without IPv6 brackets)
    std::uint16_t Port = 0;  // tcp, tcp-listen
    int Fd = -1;             // fd:N
    std::string Path;        // the pty's link path (may be empty), the device
    bool Telnet = false;
    bool Fossil = false;
    bool Clocal = false;        // devices only
    bool Utf8 = false;          // the caller's terminal is UTF-8 (pc/host/utf8_line.h)
    std::uint32_t PaceBps = 0;  // baud=N on a non-device line; 0 = unpaced
    UartKind Uart = UartKind::Uart16550A;
};

// Parses one value. On failure returns nothing and sets `error` to what is
// wrong (without the variable's name).
std::optional<ComSetting> ParseComSetting(std::string_view value, std::string& error);

struct ComLineConfig {
    int ComIndex = 0;  // 0 = COM1
    ComSetting Setting;
};

struct ComConfigError {
    int ComIndex = 0;
    std::string Text;  // "ZORBEX_COM2: <what is wrong>"
    bool operator==(const ComConfigError&) const = default;
};

struct ComConfig {
    std::vector<ComLineConfig> Lines;    // in port order
    std::vector<ComConfigError> Errors;  // one per refused variable
};

// Reads ZORBEX_COM1..ZORBEX_COM8 from an environment (names in upper case,
// as the machine keeps them). Two ports may not share standard input and
// output, a descriptor or a device: the later one is refused.
ComConfig ReadComConfig(const std::map<std::string, std::string>& env);

}  // namespace pc
