/*
 * Reads the launcher's command line into options, then combines them with the parsed drop file and
 * facts about the host into a plan for starting the gate. ParseOptions comes first, since its
 * options name the drop file; MakePlan then takes both results. Within MakePlan, LineFor settles
 * the caller's connection before the records are filled, because the user record must say whether
 * the run is local. The plan is only data: the record bytes, file names, environment entries and
 * gate arguments are returned for the caller to carry out. The node digit ties file names and gate
 * arguments together and must be the same in both.
 */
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

// The whole text must be a decimal number within the range. "12x", "+5", an empty text and a
// number too big for an int all give none; "-1" is read but falls below the ranges used here.
std::optional<int> SmallNumber(std::string_view s, int least, int most) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size() || v < least || v > most) return std::nullopt;
    return v;
}

// "-L" and "/L" match, while "--local" is left for the long options. A lone "-" or "/" is too
// short and ends up refused as an unexpected argument.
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

// Launcher and gate share the one version from the build; the framework brings its own.
std::string VersionText() {
    return std::string("korvanex-door (KORVANEX) ") + KORVANEX_VERSION + "\nthe password gate KORVANEX " +
           KORVANEX_VERSION + ", on the " + door::FrameworkName + " " + door::FrameworkVersion +
           " door framework (the version its switch help names)\n";
}

namespace {

// A node switch of its own would make the gate read other files than the
// launcher wrote.
bool IsNodeSwitch(std::string_view s) {
    // Only the first two characters count, so "-N", "/n5" and "-N12" are all node switches.
    return s.size() >= 2 && (s[0] == '-' || s[0] == '/') && (s[1] == 'N' || s[1] == 'n');
}

// The long options, those without a value and those with one.
constexpr std::string_view Flags[] = {"help",   "version", "hash-password", "stdio",  "local",
                                      "telnet", "raw",     "utf8",          "fossil", "alias"};
// A name added to either table also needs a branch in Apply; without one it is accepted and has no
// effect.
constexpr std::string_view Valued[] = {"door32", "doorsys",  "node", "handle", "socket", "tcp",
                                       "device", "node-dir", "gate", "board",  "sysop"};

bool OneOf(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The command line read one argument at a time. Each step says whether the
// reading goes on: it ends at a mistake (Error set) and at --help, --version
// and --hash-password, which leave the rest unread.
class OptionReader {
public:
    // Only a view is kept, so the arguments must outlive the reader.
    explicit OptionReader(std::span<const std::string> all) : all_(all) {}

    // An early return hands back r_ with Error or one of the Help, Version and HashPassword marks
    // set and Options empty. Options is filled in Finish alone, so a half-read command line never
    // looks usable.
    OptionsParse Read() {
        // Cut off before anything else is read: in "--door32 F --then prog --help" the --help
        // belongs to prog and does not print the launcher's usage.
        if (!SplitOffThen()) return r_;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            const std::string_view a = args_[i];
            // Tested before the other forms, because "--" is no gate switch and would be refused
            // as a long option with an empty name.
            if (a == "--") return TakeGateSwitches(args_.subspan(i + 1)) ? Finish() : r_;
            // TakeLongOption gets the index itself, as it may step over a value; the loop then
            // goes on after that value.
            if (!(IsGateSwitch(a) ? TakeGateSwitch(a) : TakeLongOption(i))) return r_;
        }
        return Finish();
    }

private:
    // Returns false so that a step can record its mistake and stop the reading in one statement.
    bool Fail(std::string why) {
        r_.Error = std::move(why);
        return false;
    }

    // Everything after --then is the protected door's, whatever it looks like.
    bool SplitOffThen() {
        // The first argument that is exactly "--then" splits the line, even where an option would
        // have taken it as its value. A later "--then" is part of the door's command.
        const auto then = std::find(all_.begin(), all_.end(), "--then");
        args_ = std::span<const std::string>(all_.begin(), then);
        if (then == all_.end()) return true;
        o_.Then.assign(then + 1, all_.end());
        if (o_.Then.empty()) return Fail("--then needs the protected door's command line after it");
        return true;
    }

    bool TakeGateSwitch(std::string_view a) {
        // Arguments before and after "--" both pass through here, so neither way can bring in a
        // second node number beside the one MakePlan gives the gate.
        if (IsNodeSwitch(a)) return Fail("the node is the launcher's to give: use --node instead of " + std::string(a));
        o_.GateSwitches.emplace_back(a);
        return true;
    }

    // After "--" every argument is a gate switch.
    bool TakeGateSwitches(std::span<const std::string> rest) {
        for (const std::string& s : rest)
            if (!TakeGateSwitch(s)) return false;
        return true;
    }

    // "--name", "--name=value" or "--name value"; i moves past a value taken
    // from the next argument.
    bool TakeLongOption(std::size_t& i) {
        const std::string_view a = args_[i];
        // Catches what is neither a gate switch nor a long option, such as a bare file name.
        if (a.substr(0, 2) != "--") return Fail("unexpected argument \"" + std::string(a) + "\"");
        std::string name(a.substr(2));
        std::optional<std::string> inlineValue;
        // The first "=" splits, so "--board=A=B" gives the value "A=B". "--board=" gives an empty
        // value, which still counts as given and leaves the next argument alone.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const bool isFlag = OneOf(Flags, name);
        if (!isFlag && !OneOf(Valued, name)) return Fail("unknown option --" + name);
        std::string value;
        if (isFlag) {
            if (inlineValue) return Fail("--" + name + " takes no value");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args_.size()) {
            // The next argument is taken whatever it looks like: in "--gate --utf8" the gate path
            // becomes "--utf8". The "=" form does not reach for the next argument.
            value = args_[++i];
        } else {
            return Fail("--" + name + " needs a value");
        }
        return Apply(name, value);
    }

    bool Apply(const std::string& name, const std::string& value) {
        // False without an Error ends the reading as a success; the mark in r_ tells the caller
        // which text to print.
        if (name == "help" || name == "version") {
            (name == "help" ? r_.Help : r_.Version) = true;
            return false;
        }
        if (name == "hash-password") {
            r_.HashPassword = true;
            return false;
        }
        if (name == "door32" || name == "doorsys") return TakeDropFile(name, value);
        if (name == "node" || name == "handle" || name == "socket") return TakeNumber(name, value);
        if (name == "stdio" || name == "local" || name == "tcp" || name == "device") return TakeLine(name, value);
        if (name == "telnet" || name == "raw") {
            // The later of --telnet and --raw wins. With neither, the value stays unset, and
            // LineFor keeps the default it worked out for the connection.
            o_.Telnet = name == "telnet";
        } else if (name == "utf8") {
            o_.Utf8 = true;
        } else if (name == "fossil") {
            o_.Fossil = true;
        } else if (name == "alias") {
            o_.UseAlias = true;
        } else if (name == "node-dir") {
            o_.NodeDir = value;
        } else if (name == "gate") {
            o_.Gate = value;
        } else if (name == "board") {
            o_.BoardName = value;
        } else if (name == "sysop") {
            o_.SysopName = value;
        }
        return true;
    }

    bool TakeDropFile(const std::string& name, const std::string& path) {
        // A second drop file is refused even when it repeats the first, since kind and path hold
        // only one.
        if (haveDrop_) return Fail("only one drop file: --door32 or --doorsys");
        o_.Kind = name == "door32" ? DropKind::Door32 : DropKind::DoorSys;
        o_.DropPath = path;
        haveDrop_ = true;
        return true;
    }

    // --node, and --handle (or --socket): the caller's descriptor.
    bool TakeNumber(const std::string& name, const std::string& value) {
        if (name == "node") {
            // The parsed value is stored before it is tested; on a mistake o_ is not handed out,
            // so the empty number goes nowhere.
            o_.Node = SmallNumber(value, 0, 65535);
            if (!o_.Node) return Fail("--node needs a number 0..65535, not \"" + value + "\"");
        } else {
            o_.Handle = SmallNumber(value, 0, 65535);
            if (!o_.Handle) return Fail("--" + name + " needs a descriptor number, not \"" + value + "\"");
        }
        return true;
    }

    // Where the caller is, when the drop file should not say.
    bool TakeLine(const std::string& name, const std::string& value) {
        // The last of --stdio, --local, --tcp and --device wins. An Endpoint left by an earlier
        // --tcp does no harm, because LineFor does not read it for these two choices.
        if (name == "stdio" || name == "local") {
            o_.Line = name == "stdio" ? LineChoice::Stdio : LineChoice::Local;
            return true;
        }
        if (name == "tcp") {
            // The last colon separates the port, so a host with colons of its own works:
            // "[::1]:2323" gives port 2323. A colon in first place means the host is empty.
            const auto colon = value.rfind(':');
            if (colon == std::string::npos || colon == 0 ||
                !SmallNumber(std::string_view(value).substr(colon + 1), 1, 65535))
                return Fail("--tcp needs HOST:PORT, not \"" + value + "\"");
            o_.Line = LineChoice::Tcp;
        } else {
            // The path becomes the start of the ZORBEX_COM1 value, where commas separate the
            // settings that follow it.
            if (value.empty() || value.find(',') != std::string::npos)
                return Fail("--device needs a device path without commas");
            o_.Line = LineChoice::Device;
        }
        o_.Endpoint = value;
        return true;
    }

    // Read to the end: a drop file must have been named.
    OptionsParse Finish() {
        if (!haveDrop_) {
            Fail("no drop file: give --door32 FILE or --doorsys FILE");
            return r_;
        }
        // The options are moved out, so a reader serves for one Read.
        r_.Options = std::move(o_);
        return r_;
    }

    std::span<const std::string> all_;
    std::span<const std::string> args_;  // before --then
    OptionsParse r_;
    LauncherOptions o_;
    bool haveDrop_ = false;
};

}  // namespace

OptionsParse ParseOptions(std::span<const std::string> all) { return OptionReader(all).Read(); }

namespace {

// From "/bbs", "node1" becomes "/bbs/node1"; from "/" it becomes "/node1" without a doubled slash.
// Parts such as ".." are joined as they stand.
std::string Absolute(const std::string& path, const std::string& cwd) {
    if (!path.empty() && path[0] == '/') return path;
    return cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + path;
}

// The caller's line as a ZORBEX_COM1 value; empty for a local run. Said
// tells the sysop which connection was chosen and why.
struct LineSpec {
    std::string Endpoint;
    bool Telnet = false;
    // The inherited descriptor named by an "fd:" endpoint, or -1 when the endpoint is of another
    // form.
    int Keep = -1;
    std::string Said;
};

// Fills line and returns an empty result, or returns a result with Error and ExitCode set. Local
// runs return early with an empty Endpoint, which is how MakePlan knows them. The other choices
// set a telnet default and a reason, and meet again below the switch, where --telnet or --raw may
// change the first and add to the second.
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
            // Only a default: a terminal or pipe on standard input gives no telnet, and --telnet
            // or --raw still decides below.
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
            // A --handle outweighs a drop file that says local, so the run then goes on to look at
            // that descriptor.
            if (d.Comm == CommType::Local && !o.Handle) {
                line.Said = "a local run: " + dropName + " line 1 says " + (door32 ? "comm type 0 (local)" : "COM0:");
                return {};
            }
            // DOOR.SYS carries no descriptor, so without --handle the -1 leads to the serial
            // device: "COM2:" becomes /dev/ttyS1, because the device names count from 0.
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
            // Checked first, so that a caller who is already gone ends the launch with the
            // no-carrier code before any line is chosen.
            if (fd.Kind == DescriptorKind::Closed) {
                fail.Error =
                    "the caller's descriptor " + std::to_string(handle) + " (" + from + ") is not open: no caller";
                fail.ExitCode = ExitNoCarrier;
                return fail;
            }
            // DOOR32.SYS states the type of line itself; for DOOR.SYS the descriptor has to tell.
            // A terminal whose device name is unknown cannot be opened by path and goes on as
            // "fd:" below.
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
            // With DOOR.SYS and --handle 5, a socket gives "fd:5" with telnet, and a terminal
            // gives "fd:5" without it.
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
    // The prefix catches serial ports found through the drop file; the second test catches a
    // --device path outside /dev.
    bool isDevice = line.Endpoint.rfind("/dev/", 0) == 0 || o.Line == LineChoice::Device;
    if (o.Telnet && !isDevice) {
        line.Telnet = *o.Telnet;
        why += *o.Telnet ? " (--telnet)" : " (--raw)";
    }
    // A serial line carries no telnet, so "--device /dev/ttyS0 --telnet" still ends without it.
    if (isDevice) line.Telnet = false;
    line.Said += why;
    if (!isDevice) line.Said += line.Telnet ? ", telnet" : ", no telnet";
    return {};
}

// The first drive letter the sysop has not mapped, for a node folder whose
// path does not fit PCEXPRESS.
std::optional<char> FreeDrive(const HostFacts& host) {
    // C is not on offer, since absolute paths go through it, and neither are A and B. The search
    // starts at N and turns to D to M only when N to Z are all mapped.
    for (char c : std::string_view("NOPQRSTUVWXYZDEFGHIJKLM"))
        if (!host.GetEnv(std::string("ZORBEX_DRIVE_") + c)) return c;
    return std::nullopt;
}

template <class Rec>
std::vector<std::uint8_t> Bytes(Rec& rec) {
    // Raw is read only after the encoding, so every field has to be set before this call. The
    // bytes are copied because the records end with MakePlan.
    door::EncodeRecord(rec);
    return std::vector<std::uint8_t>(rec.Raw.begin(), rec.Raw.end());
}

// A text for the records without C0 control bytes and 7Fh: what a BBS
// puts in a name must not become an escape sequence on the caller's or the
// sysop's screen when the door shows it.
std::string Printable(std::string_view text) {
    // ESC "[2J" comes out as the harmless text "[2J". The cast keeps bytes from 80h up, the code
    // page 437 letters, which would be negative where char is signed.
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') out += c;
    return out;
}

}  // namespace

// Looks at the host only through HostFacts and changes nothing there. A failure returns an Error
// with its exit code and no plan, so a caller must test Error before using the plan.
PlanResult MakePlan(const LauncherOptions& o, const DropInfo& d, const HostFacts& host) {
    LaunchPlan plan;
    // --node outweighs the drop file. Node 12 gives the folder node12, the file PCEDOOR.DA0 and
    // the switch -N0, while the user record holds 12.
    int node = o.Node.value_or(d.Node);
    // Each node has a folder of its own, so the file names only need a digit:
    // the node's own for 0..9, 0 past it (the record still holds the node).
    plan.GateNode = node <= 9 ? node : 0;
    // Closing slashes are cut below because the length test further down adds one closing
    // character itself; a lone "/" stays.
    plan.NodeFolder = Absolute(o.NodeDir.empty() ? "node" + std::to_string(node) : o.NodeDir, host.CurrentFolder);
    while (plan.NodeFolder.size() > 1 && plan.NodeFolder.back() == '/') plan.NodeFolder.pop_back();
    plan.DropFileName = "PCEDOOR.DA" + std::to_string(plan.GateNode);
    plan.ConfigFileName = "EXPRESS.CF" + std::to_string(plan.GateNode);

    LineSpec line;
    // Comes before the records, as LocalFlag depends on whether an endpoint was chosen.
    if (PlanResult bad = LineFor(o, d, host, line); !bad.Error.empty()) return bad;
    bool local = line.Endpoint.empty();

    auto user = std::make_unique<door::DoorUserRec>();
    const std::string& first = o.UseAlias ? d.Alias : d.RealName;
    // When the wanted name is empty the other one stands in, so a caller with only an alias still
    // gets a user name without --alias.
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
    // A locked rate of 0 means none was given, and the line's own rate is used for both fields.
    user->LockedRate = static_cast<std::int32_t>(d.LockedRate != 0 ? d.LockedRate : d.BaudRate);
    // The record's node is one byte: 300 is held at 255, where the cast alone would turn it into
    // 44.
    user->Node = static_cast<std::uint8_t>(std::min(node, 255));
    user->TimeLeft = d.TimeLeft;
    user->AnsiFlag = d.Ansi ? 1 : 0;
    user->LocalFlag = local ? 1 : 0;
    user->CommDriver = o.Fossil ? 3 : 0;
    plan.DropRecord = Bytes(*user);

    auto config = std::make_unique<door::BbsConfigRec>();
    // The command line outweighs the drop file, and a fixed word fills in when both are empty.
    // Only DOOR32.SYS names the BBS.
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
        // A folder path of 78 characters just fits with its backslash; one of 79 does not. A
        // mapping for drive C also rules this way out, because the absolute path would then lead
        // into the mapped folder.
        plan.Env.push_back({"PCEXPRESS", plan.NodeFolder});
    } else {
        auto drive = FreeDrive(host);
        if (!drive) {
            PlanResult fail;
            fail.Error = "no drive letter is free for the node folder " + plan.NodeFolder;
            fail.ExitCode = ExitBadDropFile;
            return fail;
        }
        // With N free, ZORBEX_DRIVE_N holds the long path and PCEXPRESS is just "N:\", which fits
        // whatever the path's length. Both entries are needed together.
        plan.Env.push_back({std::string("ZORBEX_DRIVE_") + *drive, plan.NodeFolder});
        plan.Env.push_back({"PCEXPRESS", std::string(1, *drive) + ":\\"});
    }
    if (local) {
        // The name is listed without a value; leaving the entry out would say nothing about a
        // ZORBEX_COM1 already in the environment.
        plan.Env.push_back({"ZORBEX_COM1", std::nullopt});
    } else {
        // Endpoint first, then the settings: a telnet caller on descriptor 5 with --utf8 gives
        // "fd:5,telnet,utf8".
        std::string setting = line.Endpoint;
        if (line.Telnet) setting += ",telnet";
        if (o.Fossil) setting += ",fossil";
        if (o.Utf8) setting += ",utf8";
        plan.Env.push_back({"ZORBEX_COM1", setting});
        // The setting names the descriptor only by number, so that number must still be open when
        // the gate starts.
        plan.KeepDescriptor = line.Keep;
    }
    plan.ChoiceText = line.Said;

    // The default gate is looked for beside the launcher, but a relative --gate path counts from
    // the current folder.
    plan.GatePath = o.Gate.empty() ? host.ProgramFolder + "/korvanex" : Absolute(o.Gate, host.CurrentFolder);
    // Must carry the same digit as the two file names above, or the gate would look for files of
    // another node. The sysop's switches follow in the order given.
    plan.GateArgs.push_back("-N" + std::to_string(plan.GateNode));
    for (const auto& s : o.GateSwitches) plan.GateArgs.push_back(s);
    return {std::move(plan), {}, 0};
}

}  // namespace launcher
