#include "launcher/launch_plan.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "door/output/format.h"
#include "door/run/door_open.h"
#include "door/run/records.h"

#ifndef KORVANEX_VERSION
#error "KORVANEX_VERSION comes from the build (the project's version)"
#endif

namespace launcher {

namespace {

std::optional<int> SmallNumber(std::string_view s, int least, int most) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v < least || v > most) return std::nullopt;
    return v;
}

bool IsGateSwitch(std::string_view a) { return a.size() >= 2 && (a[0] == '/' || (a[0] == '-' && a[1] != '-')); }

}  // namespace

const char* UsageText() {
    return "usage: korvanex-door --door32 FILE | --doorsys FILE [option...] [gate switch...] [-- gate switch...]\n"
           "       korvanex-door --hash-password > hash.txt   (the hash line for KORVANEX.CFG)\n"
           "  FILE may be the folder that holds DOOR32.SYS or DOOR.SYS (any letter case)\n"
           "  --node N        the BBS node (default: the drop file's)\n"
           "  --handle N      the caller's inherited socket or terminal descriptor (default: DOOR32.SYS line 2)\n"
           "  --stdio         the caller is on standard input and output\n"
           "  --tcp HOST:PORT connect to the caller at HOST:PORT\n"
           "  --device PATH   the caller is on this serial device\n"
           "  --local         a local run whatever the drop file says\n"
           "  --telnet, --raw the caller's line speaks telnet, or not (default: DOOR32.SYS comm type 2,\n"
           "                  a socket given with --handle, or a TCP socket on --stdio speaks telnet)\n"
           "  --utf8          the caller's terminal is UTF-8, not code page 437\n"
           "  --fossil        a FOSSIL driver serves the caller's port\n"
           "  --alias         the caller's alias, not the real name, is the user name\n"
           "  --node-dir DIR  the node folder for PCEDOOR.DAn and EXPRESS.CFn (default: ./node<N>)\n"
           "  --gate PATH     the gate program (default: korvanex beside this launcher)\n"
           "  --board NAME    the board's name; --sysop NAME  the sysop's name\n"
           "  -A -C -D -I -L -Q -T  gate switches, passed on (the node switch -N is the launcher's)\n"
           "  --then COMMAND [ARG...]  the door the gate protects: everything after --then is its command\n"
           "                  line, run on the caller's connection once the password matched; its exit\n"
           "                  code is the launcher's (any other end of the gate: the gate's code)\n"
           "  --version       the version; --help this text\n";
}

std::string VersionText() {
    return std::string("korvanex-door (KORVANEX) ") + KORVANEX_VERSION + "\nthe password gate KORVANEX " +
           KORVANEX_VERSION + ", on the " + door::FrameworkName + " " + door::FrameworkVersion +
           " door framework (the version its switch help names)\n";
}

OptionsParse ParseOptions(std::span<const std::string> all) {
    OptionsParse r;
    LauncherOptions o;
    bool haveDrop = false;
    auto fail = [&](std::string why) {
        r.Error = std::move(why);
        return r;
    };
    // Everything after --then is the protected door's, whatever it looks like.
    auto then = std::find(all.begin(), all.end(), "--then");
    std::span<const std::string> args(all.begin(), then);
    if (then != all.end()) {
        o.Then.assign(then + 1, all.end());
        if (o.Then.empty()) return fail("--then needs the protected door's command line after it");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // A node switch of its own would make the gate read other files than
        // the launcher wrote.
        auto nodeSwitch = [](std::string_view s) {
            return s.size() >= 2 && (s[0] == '-' || s[0] == '/') && (s[1] == 'N' || s[1] == 'n');
        };
        if (a == "--") {
            for (++i; i < args.size(); ++i) {
                if (nodeSwitch(args[i]))
                    return fail("the node is the launcher's to give: use --node instead of " + args[i]);
                o.GateSwitches.push_back(args[i]);
            }
            break;
        }
        if (IsGateSwitch(a)) {
            if (nodeSwitch(a))
                return fail("the node is the launcher's to give: use --node instead of " + std::string(a));
            o.GateSwitches.emplace_back(a);
            continue;
        }
        if (a.substr(0, 2) != "--") return fail("unexpected argument \"" + std::string(a) + "\"");
        std::string name(a.substr(2));
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        static const std::string_view flags[] = {"help",   "version", "hash-password", "stdio",  "local",
                                                 "telnet", "raw",     "utf8",          "fossil", "alias"};
        static const std::string_view valued[] = {"door32", "doorsys",  "node", "handle", "socket", "tcp",
                                                  "device", "node-dir", "gate", "board",  "sysop"};
        bool isFlag = std::find(std::begin(flags), std::end(flags), name) != std::end(flags);
        if (!isFlag && std::find(std::begin(valued), std::end(valued), name) == std::end(valued))
            return fail("unknown option --" + name);
        std::string value;
        if (isFlag) {
            if (inlineValue) return fail("--" + name + " takes no value");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail("--" + name + " needs a value");
        }
        if (name == "help" || name == "version") {
            (name == "help" ? r.Help : r.Version) = true;
            return r;
        } else if (name == "hash-password") {
            r.HashPassword = true;
            return r;
        } else if (name == "door32" || name == "doorsys") {
            if (haveDrop) return fail("only one drop file: --door32 or --doorsys");
            o.Kind = name == "door32" ? DropKind::Door32 : DropKind::DoorSys;
            o.DropPath = value;
            haveDrop = true;
        } else if (name == "node") {
            o.Node = SmallNumber(value, 0, 65535);
            if (!o.Node) return fail("--node needs a number 0..65535, not \"" + value + "\"");
        } else if (name == "handle" || name == "socket") {
            o.Handle = SmallNumber(value, 0, 65535);
            if (!o.Handle) return fail("--" + name + " needs a descriptor number, not \"" + value + "\"");
        } else if (name == "stdio" || name == "local") {
            o.Line = name == "stdio" ? LineChoice::Stdio : LineChoice::Local;
        } else if (name == "tcp") {
            auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !SmallNumber(std::string_view(value).substr(colon + 1), 1, 65535))
                return fail("--tcp needs HOST:PORT, not \"" + value + "\"");
            o.Line = LineChoice::Tcp;
            o.Endpoint = value;
        } else if (name == "device") {
            if (value.empty() || value.find(',') != std::string::npos)
                return fail("--device needs a device path without commas");
            o.Line = LineChoice::Device;
            o.Endpoint = value;
        } else if (name == "telnet" || name == "raw") {
            o.Telnet = name == "telnet";
        } else if (name == "utf8") {
            o.Utf8 = true;
        } else if (name == "fossil") {
            o.Fossil = true;
        } else if (name == "alias") {
            o.UseAlias = true;
        } else if (name == "node-dir") {
            o.NodeDir = value;
        } else if (name == "gate") {
            o.Gate = value;
        } else if (name == "board") {
            o.BoardName = value;
        } else if (name == "sysop") {
            o.SysopName = value;
        }
    }
    if (!haveDrop) return fail("no drop file: give --door32 FILE or --doorsys FILE");
    r.Options = std::move(o);
    return r;
}

namespace {

std::string Absolute(const std::string& path, const std::string& cwd) {
    if (!path.empty() && path[0] == '/') return path;
    return cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + path;
}

// The caller's line as a ZORBEX_COM1 value; empty for a local run. Said
// tells the sysop which connection was chosen and why.
struct LineSpec {
    std::string Endpoint;
    bool Telnet = false;
    int Keep = -1;
    std::string Said;
};

PlanResult LineFor(const LauncherOptions& o, const DropInfo& d, const HostFacts& host, LineSpec& line) {
    PlanResult fail;
    const bool door32 = o.Kind == DropKind::Door32;
    const std::string dropName = door32 ? "DOOR32.SYS" : "DOOR.SYS";
    std::string why;
    switch (o.Line) {
        case LineChoice::Local: line.Said = "a local run (--local): no caller's line"; return {};
        case LineChoice::Stdio: {
            line.Endpoint = "stdio";
            // inetd, systemd socket units and a BBS's stdio mode put a raw
            // network connection there: the caller's client speaks telnet
            // and would echo the password itself unless the door does.
            const bool tcp = host.InspectDescriptor(0).Tcp;
            line.Telnet = tcp;
            why =
                tcp && !o.Telnet ? " (--stdio; standard input is a TCP socket, so telnet unless --raw)" : " (--stdio)";
            line.Said = "caller on standard input and output";
            break;
        }
        case LineChoice::Tcp:
            line.Endpoint = "tcp:" + o.Endpoint;
            line.Said = "caller at " + o.Endpoint;
            why = " (--tcp)";
            break;
        case LineChoice::Device:
            line.Endpoint = o.Endpoint;
            line.Said = "caller on " + o.Endpoint;
            why = " (--device)";
            break;
        case LineChoice::FromDropFile: {
            if (d.Comm == CommType::Local && !o.Handle) {
                line.Said = "a local run: " + dropName + " line 1 says " + (door32 ? "comm type 0 (local)" : "COM0:");
                return {};
            }
            int handle = o.Handle.value_or(door32 ? d.Handle : -1);
            const std::string from =
                o.Handle ? std::string("--handle ") + std::to_string(handle) : dropName + " line 2";
            if (handle < 0) {
                // DOOR.SYS "COMn:" without a descriptor: the machine's serial port n.
                line.Endpoint = "/dev/ttyS" + std::to_string(d.ComPort - 1);
                line.Said = "caller on " + line.Endpoint + " from " + dropName + " line 1 COM" +
                            std::to_string(d.ComPort) + ":; a telnet BBS passes --handle N or --stdio";
                break;
            }
            DescriptorInfo fd = host.InspectDescriptor(handle);
            if (fd.Kind == DescriptorKind::Closed) {
                fail.Error =
                    "the caller's descriptor " + std::to_string(handle) + " (" + from + ") is not open: no caller";
                fail.ExitCode = ExitNoCarrier;
                return fail;
            }
            bool serial = door32 ? d.Comm == CommType::Serial : fd.Kind == DescriptorKind::Terminal;
            if (serial && fd.Kind == DescriptorKind::Terminal && !fd.Device.empty()) {
                // The BBS's open serial port: the door opens the device itself
                // and drives its modem lines.
                line.Endpoint = fd.Device;
                line.Said = "caller on " + fd.Device + ", the serial port at descriptor " + std::to_string(handle) +
                            " (" + from + ")";
                break;
            }
            if (fd.Kind == DescriptorKind::Other) {
                fail.Error = "the caller's descriptor " + std::to_string(handle) + " (" + from +
                             ") is neither a socket nor a terminal; a BBS that puts the caller on standard "
                             "input and output needs --stdio";
                fail.ExitCode = ExitNoCarrier;
                return fail;
            }
            line.Endpoint = "fd:" + std::to_string(handle);
            line.Keep = handle;
            line.Telnet = door32 ? d.Comm == CommType::Telnet : fd.Kind == DescriptorKind::Socket;
            line.Said = std::string("caller on descriptor ") + std::to_string(handle) +
                        (fd.Kind == DescriptorKind::Socket ? ", a socket" : ", a terminal");
            why = " (" + from +
                  (door32 ? std::string(", comm type ") + (d.Comm == CommType::Telnet ? "2 telnet" : "1 serial")
                          : std::string()) +
                  ")";
            break;
        }
    }
    bool isDevice = line.Endpoint.rfind("/dev/", 0) == 0 || o.Line == LineChoice::Device;
    if (o.Telnet && !isDevice) {
        line.Telnet = *o.Telnet;
        why += *o.Telnet ? " (--telnet)" : " (--raw)";
    }
    if (isDevice) line.Telnet = false;
    line.Said += why;
    if (!isDevice) line.Said += line.Telnet ? ", telnet" : ", no telnet";
    return {};
}

// The first drive letter the sysop has not mapped, for a node folder whose
// path does not fit PCEXPRESS.
std::optional<char> FreeDrive(const HostFacts& host) {
    for (char c : std::string_view("NOPQRSTUVWXYZDEFGHIJKLM"))
        if (!host.GetEnv(std::string("ZORBEX_DRIVE_") + c)) return c;
    return std::nullopt;
}

template <class Rec>
std::vector<std::uint8_t> Bytes(Rec& rec) {
    door::EncodeRecord(rec);
    return std::vector<std::uint8_t>(rec.Raw.begin(), rec.Raw.end());
}

// A text for the records without C0 control bytes and 7Fh: what a BBS
// puts in a name must not become an escape sequence on the caller's or the
// sysop's screen when the door shows it.
std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') out += c;
    return out;
}

}  // namespace

PlanResult MakePlan(const LauncherOptions& o, const DropInfo& d, const HostFacts& host) {
    LaunchPlan plan;
    int node = o.Node.value_or(d.Node);
    // Each node has a folder of its own, so the file names only need a digit:
    // the node's own for 0..9, 0 past it (the record still holds the node).
    plan.GateNode = node <= 9 ? node : 0;
    plan.NodeFolder = Absolute(o.NodeDir.empty() ? "node" + std::to_string(node) : o.NodeDir, host.CurrentFolder);
    while (plan.NodeFolder.size() > 1 && plan.NodeFolder.back() == '/') plan.NodeFolder.pop_back();
    plan.DropFileName = "PCEDOOR.DA" + std::to_string(plan.GateNode);
    plan.ConfigFileName = "EXPRESS.CF" + std::to_string(plan.GateNode);

    LineSpec line;
    if (PlanResult bad = LineFor(o, d, host, line); !bad.Error.empty()) return bad;
    bool local = line.Endpoint.empty();

    auto user = std::make_unique<door::DoorUserRec>();
    const std::string& first = o.UseAlias ? d.Alias : d.RealName;
    user->UserName = Printable(first.empty() ? (o.UseAlias ? d.RealName : d.Alias) : first);
    user->Location = Printable(d.Location);
    user->PhoneNumber = Printable(d.PhoneNumber);
    user->LastDate = Printable(d.LastDate);
    user->SecurityLevel = d.SecurityLevel;
    user->Calls = d.Calls.value_or(0);
    user->RatioType = 3;  // no ratio is known: shown as disabled
    user->PageLength = d.PageLength.value_or(24);
    user->ComPort = 1;
    user->BaudRate = static_cast<std::int32_t>(d.BaudRate);
    user->LockedRate = static_cast<std::int32_t>(d.LockedRate != 0 ? d.LockedRate : d.BaudRate);
    user->Node = static_cast<std::uint8_t>(std::min(node, 255));
    user->TimeLeft = d.TimeLeft;
    user->AnsiFlag = d.Ansi ? 1 : 0;
    user->LocalFlag = local ? 1 : 0;
    user->CommDriver = o.Fossil ? 3 : 0;
    plan.DropRecord = Bytes(*user);

    auto config = std::make_unique<door::BbsConfigRec>();
    config->BoardName = Printable(!o.BoardName.empty() ? o.BoardName : !d.BbsId.empty() ? d.BbsId : std::string("BBS"));
    config->SysopName = Printable(!o.SysopName.empty()   ? o.SysopName
                                  : !d.SysopName.empty() ? d.SysopName
                                                         : std::string("Sysop"));
    // The sequences the door falls back on when a BBS gives none.
    auto colour = [](std::uint8_t c) { return door::AnsiColorCode(c) + "m"; };
    config->BbsColor1 = colour(7);
    config->BbsColor2 = colour(9);
    config->BbsColor3 = colour(15);
    config->BbsColor4 = colour(1);
    config->BbsColor5 = colour(14);
    config->BbsColor6 = colour(11);
    plan.ConfigRecord = Bytes(*config);

    // PCEXPRESS holds 79 characters with its closing backslash, and an
    // absolute path goes through drive C:; otherwise a free drive letter
    // stands for the folder.
    if (plan.NodeFolder.size() + 1 <= 79 && !host.GetEnv("ZORBEX_DRIVE_C")) {
        plan.Env.push_back({"PCEXPRESS", plan.NodeFolder});
    } else {
        auto drive = FreeDrive(host);
        if (!drive) {
            PlanResult fail;
            fail.Error = "no drive letter is free for the node folder " + plan.NodeFolder;
            fail.ExitCode = ExitBadDropFile;
            return fail;
        }
        plan.Env.push_back({std::string("ZORBEX_DRIVE_") + *drive, plan.NodeFolder});
        plan.Env.push_back({"PCEXPRESS", std::string(1, *drive) + ":\\"});
    }
    if (local) {
        plan.Env.push_back({"ZORBEX_COM1", std::nullopt});
    } else {
        std::string setting = line.Endpoint;
        if (line.Telnet) setting += ",telnet";
        if (o.Fossil) setting += ",fossil";
        if (o.Utf8) setting += ",utf8";
        plan.Env.push_back({"ZORBEX_COM1", setting});
        plan.KeepDescriptor = line.Keep;
    }
    plan.ChoiceText = line.Said;

    plan.GatePath = o.Gate.empty() ? host.ProgramFolder + "/korvanex" : Absolute(o.Gate, host.CurrentFolder);
    plan.GateArgs.push_back("-N" + std::to_string(plan.GateNode));
    for (const auto& s : o.GateSwitches) plan.GateArgs.push_back(s);
    return {std::move(plan), {}, 0};
}

}  // namespace launcher
