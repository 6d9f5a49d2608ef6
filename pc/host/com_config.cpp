/*
 * Turns the text of a COM port variable into a checked ComSetting, or into a message saying why
 * not. ParseComSetting splits the value at its commas: the first piece goes to ParseEndpoint, the
 * others one by one to ParseOption, and all of them fill the same ComSetting. The first failure
 * ends the parse, and the half-filled setting is dropped. ReadComConfig runs this for the ports in
 * ascending order and tests a good setting against the lines it has already accepted, so on a
 * clash the lower port keeps its place.
 */
#include "pc/host/com_config.h"

#include <charconv>
#include <initializer_list>
#include <limits>

#include "pc/pstring.h"

namespace pc {

namespace {

constexpr int ComPorts = 8;

// A whole decimal number in [low, high]; no sign, no blanks.
std::optional<std::uint64_t> Decimal(std::string_view s, std::uint64_t low, std::uint64_t high) {
    // Ten digits cannot overflow 64 bits, so the range test below sees the true value; leading
    // zeros count towards the ten.
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first non-digit without an error, so the end pointer must be tested
    // too: 80x would otherwise pass as 80.
    if (ec != std::errc() || end != s.data() + s.size() || v < low || v > high) return std::nullopt;
    return v;
}

// Texts joined by appending (GCC 12 warns falsely on some chains of +).
std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out.append(p);
    return out;
}

std::string Quoted(std::string_view s) { return Cat({"'", s, "'"}); }

// HOST:PORT, the host possibly an IPv6 address in brackets.
bool ParseHostPort(std::string_view what, std::string_view rest, ComSetting& s, std::string& error) {
    std::string_view host;
    std::string_view port;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            error = std::string(what) + " needs [ADDRESS]:PORT, not " + Quoted(rest);
            return false;
        }
        // For [::1]:23 close is 4, so the host is the three characters from index 1 and the port
        // starts at index 6.
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        // Split at the last colon, so that an unbracketed ::1:23 leaves ::1 as the host, which the
        // colon test then refuses with its own hint about brackets.
        auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            error = std::string(what) + " needs HOST:PORT, not " + Quoted(rest);
            return false;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            error = "an IPv6 address in " + std::string(what) + " goes in brackets: [" + std::string(host) + "]:PORT";
            return false;
        }
    }
    if (host.empty()) {
        error = std::string(what) + " has no host before the port";
        return false;
    }
    auto p = Decimal(port, 1, 65535);
    if (!p) {
        error = "the port of " + std::string(what) + " must be a number from 1 to 65535, not " + Quoted(port);
        return false;
    }
    s.Host = std::string(host);
    s.Port = static_cast<std::uint16_t>(*p);
    return true;
}

bool ParseEndpoint(std::string_view e, ComSetting& s, std::string& error) {
    constexpr std::string_view listen = "tcp-listen:", tcp = "tcp:", fd = "fd:", dev = "/dev/";
    if (e.starts_with(listen)) {
        s.Endpoint = ComEndpoint::TcpListen;
        return ParseHostPort("tcp-listen", e.substr(listen.size()), s, error);
    }
    if (e.starts_with(tcp)) {
        s.Endpoint = ComEndpoint::TcpConnect;
        return ParseHostPort("tcp", e.substr(tcp.size()), s, error);
    }
    if (e.starts_with(fd)) {
        auto n = Decimal(e.substr(fd.size()), 0, std::numeric_limits<int>::max());
        if (!n) {
            error = "fd: needs a descriptor number, not " + Quoted(e.substr(fd.size()));
            return false;
        }
        s.Endpoint = ComEndpoint::Fd;
        s.Fd = static_cast<int>(*n);
        return true;
    }
    if (e == "stdio") {
        s.Endpoint = ComEndpoint::Stdio;
        return true;
    }
    if (e == "pty" || e.starts_with("pty:")) {
        s.Endpoint = ComEndpoint::Pty;
        // Plain pty has size 3 and leaves Path empty; pty: has size 4, so substr(4) is valid but
        // empty and is refused.
        if (e.size() > 3) {
            s.Path = std::string(e.substr(4));
            if (s.Path.empty()) {
                error = "pty: has no link path after the colon";
                return false;
            }
        }
        return true;
    }
    if (e.starts_with(dev)) {
        if (e.size() == dev.size()) {
            error = "/dev/ names no device";
            return false;
        }
        s.Endpoint = ComEndpoint::Device;
        s.Path = std::string(e);
        return true;
    }
    if (e.empty()) {
        error = "no endpoint given (tcp-listen:HOST:PORT, tcp:HOST:PORT, fd:N, stdio, pty[:LINKPATH] or /dev/NAME)";
    } else {
        error = "unknown endpoint " + Quoted(e) +
                " (tcp-listen:HOST:PORT, tcp:HOST:PORT, fd:N, stdio, pty[:LINKPATH] or /dev/NAME)";
    }
    return false;
}

// Case is folded here, so uart=16550a works, while the option names themselves must be in lower
// case.
std::optional<UartKind> UartNamed(std::string_view name) {
    std::string up(name);
    for (auto& c : up) c = AsciiUpCase(c);
    if (up == "8250B") return UartKind::Uart8250B;
    if (up == "16450") return UartKind::Uart16450;
    if (up == "16550") return UartKind::Uart16550;
    if (up == "16550A") return UartKind::Uart16550A;
    return std::nullopt;
}

bool ParseOption(std::string_view o, ComSetting& s, std::string& seen, std::string& error) {
    std::string_view key = o.substr(0, o.find('='));
    // Each option once: a second one would silently win over the first.
    const std::string mark = Cat({",", key, ","});
    // The commas around the mark keep one key from matching inside another. An empty key skips the
    // test: after telnet and baud, seen is ",telnet,,baud,", where its mark ",," would be found,
    // and the message would be the wrong one.
    if (!key.empty() && seen.find(mark) != std::string::npos) {
        error = "option " + Quoted(key) + " is given twice";
        return false;
    }
    seen += mark;
    if (o == "telnet") {
        s.Telnet = true;
    } else if (o == "fossil") {
        s.Fossil = true;
    } else if (o == "clocal") {
        s.Clocal = true;
    } else if (o == "utf8") {
        s.Utf8 = true;
    } else if (key == "uart" && o.size() > key.size()) {
        // The size test shows that there is an equals sign, so index 5 is in range. A bare uart
        // falls through to the unknown option message; uart= gives UartNamed an empty name, which
        // it refuses.
        auto kind = UartNamed(o.substr(5));
        if (!kind) {
            error = "uart= must be 8250B, 16450, 16550 or 16550A, not " + Quoted(o.substr(5));
            return false;
        }
        s.Uart = *kind;
    } else if (key == "baud" && o.size() > key.size()) {
        // The lower bound keeps out 0, which ParseComSetting reads as no baud= given.
        auto bps = Decimal(o.substr(5), 50, 4000000);
        if (!bps) {
            error = "baud= must be a number of bits per second from 50 to 4000000, not " + Quoted(o.substr(5));
            return false;
        }
        s.PaceBps = static_cast<std::uint32_t>(*bps);
    } else if (o.empty()) {
        error = "an empty option (two commas, or a comma at the end)";
        return false;
    } else {
        error = "unknown option " + Quoted(o) + " (telnet, fossil, uart=CHIP, baud=N, clocal, utf8)";
        return false;
    }
    return true;
}

}  // namespace

std::optional<ComSetting> ParseComSetting(std::string_view value, std::string& error) {
    ComSetting s;
    auto comma = value.find(',');
    if (!ParseEndpoint(value.substr(0, comma), s, error)) return std::nullopt;
    std::string seen;
    // A comma at the end leaves an empty piece, not none: "stdio," runs the loop once and
    // ParseOption refuses it.
    while (comma != std::string_view::npos) {
        value = value.substr(comma + 1);
        comma = value.find(',');
        if (!ParseOption(value.substr(0, comma), s, seen, error)) return std::nullopt;
    }
    // Options are parsed without regard to the endpoint, so the pairs that do not fit are caught
    // here, after the last one.
    const bool device = s.Endpoint == ComEndpoint::Device;
    if (device && s.PaceBps != 0) {
        error = "baud= paces a network, descriptor or pty line; a serial device runs at the speed the UART sets";
        return std::nullopt;
    }
    if (!device && s.Clocal) {
        error = "clocal is for a serial device (/dev/NAME); this line's carrier is the connection itself";
        return std::nullopt;
    }
    return s;
}

ComConfig ReadComConfig(const std::map<std::string, std::string>& env) {
    ComConfig config;
    for (int i = 0; i < ComPorts; ++i) {
        const std::string name = "ZORBEX_COM" + std::to_string(i + 1);
        auto it = env.find(name);
        if (it == env.end()) continue;
        std::string error;
        auto setting = ParseComSetting(it->second, error);
        if (setting) {
            // Only accepted lines are compared: a refused port holds nothing, so a later one may
            // still take its descriptor or device. TCP and pty lines are not checked against one
            // another.
            for (const auto& other : config.Lines) {
                const ComSetting& o = other.Setting;
                if (o.Endpoint != setting->Endpoint) continue;
                const std::string otherName = "ZORBEX_COM" + std::to_string(other.ComIndex + 1);
                if (o.Endpoint == ComEndpoint::Stdio) error = "standard input and output already serve " + otherName;
                if (o.Endpoint == ComEndpoint::Fd && o.Fd == setting->Fd)
                    error = "descriptor " + std::to_string(o.Fd) + " already serves " + otherName;
                if (o.Endpoint == ComEndpoint::Device && o.Path == setting->Path)
                    error = o.Path + " already serves " + otherName;
                if (!error.empty()) break;
            }
        }
        // A clash sets error although setting holds a value, so both are tested; past this point
        // setting has a value to move from.
        if (!setting || !error.empty()) {
            config.Errors.push_back({i, name + ": " + error});
            continue;
        }
        config.Lines.push_back({i, std::move(*setting)});
    }
    return config;
}

}  // namespace pc
