// What the launcher does, decided without touching the host: its command
// line read into options, and, from the options and the parsed drop file,
// the plan of the run: the node's two records, the environment the gate is
// given (PCEXPRESS, ZORBEX_COM1, a drive letter when the node folder's path
// is too long for PCEXPRESS) and the gate's command line. main.cpp carries
// the plan out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/drop_file.h"

namespace launcher {

// Where the caller is, when the drop file should not say.
enum class LineChoice { FromDropFile, Stdio, Tcp, Device, Local };

struct LauncherOptions {
    DropKind Kind = DropKind::Door32;
    std::string DropPath;
    std::optional<int> Node;
    std::optional<int> Handle;
    LineChoice Line = LineChoice::FromDropFile;
    std::string Endpoint;  // HOST:PORT for Tcp, the path for Device
    std::optional<bool> Telnet;
    bool Utf8 = false;
    bool Fossil = false;
    bool UseAlias = false;
    std::string NodeDir;  // empty: "node<N>" in the current folder
    std::string Gate;     // empty: korvanex beside the launcher
    std::string BoardName;
    std::string SysopName;
    std::vector<std::string> GateSwitches;
    // --then COMMAND [ARG...]: the door the gate protects, started on the
    // caller's connection once the password matched.
    std::vector<std::string> Then;
};

struct OptionsParse {
    std::optional<LauncherOptions> Options;
    bool Help = false;
    bool Version = false;
    bool HashPassword = false;  // --hash-password: make a hash line for KORVANEX.CFG instead
    std::string Error;          // set when the command line is wrong
};

OptionsParse ParseOptions(std::span<const std::string> args);

// The launcher's usage text.
const char* UsageText();

// What --version prints: the program's one version, and the door
// framework's, which the gate's switch help names.
std::string VersionText();

// What the plan needs to know of the host.
enum class DescriptorKind { Closed, Socket, Terminal, Other };
struct DescriptorInfo {
    DescriptorKind Kind = DescriptorKind::Closed;
    std::string Device;  // a terminal's device path, when it has one under /dev
    bool Tcp = false;    // a TCP socket (a network caller, not a local pipe-like socket)
};

struct HostFacts {
    std::string CurrentFolder;  // absolute
    std::string ProgramFolder;  // the launcher's own folder
    std::function<DescriptorInfo(int)> InspectDescriptor;
    std::function<std::optional<std::string>(const std::string&)> GetEnv;
};

struct EnvChange {
    std::string Name;
    std::optional<std::string> Value;  // none: unset
};

struct LaunchPlan {
    std::string NodeFolder;      // absolute host path
    int GateNode = 0;            // the -N digit
    std::string DropFileName;    // PCEDOOR.DAn
    std::string ConfigFileName;  // EXPRESS.CFn
    std::vector<std::uint8_t> DropRecord;
    std::vector<std::uint8_t> ConfigRecord;
    std::vector<EnvChange> Env;
    std::string GatePath;
    std::vector<std::string> GateArgs;
    int KeepDescriptor = -1;  // the caller's descriptor, kept open across the exec
    // The connection chosen and why, for the sysop ("caller on /dev/ttyS0
    // from DOOR.SYS line 1 COM1: ...").
    std::string ChoiceText;
};

struct PlanResult {
    std::optional<LaunchPlan> Plan;
    std::string Error;
    int ExitCode = 0;  // with Error
};

PlanResult MakePlan(const LauncherOptions& options, const DropInfo& drop, const HostFacts& host);

// Exit codes of the launcher itself (the gate's own pass through unchanged).
inline constexpr int ExitBadDropFile = 100;
inline constexpr int ExitNoCarrier = 99;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNoGate = 127;

}  // namespace launcher
