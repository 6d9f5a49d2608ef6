// What a launcher needs of the host to hand the run to another program: what
// an inherited descriptor is, where the running program lives, and the
// replacement of the process by another program (which inherits the
// caller's descriptor and so the connection).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pc {

enum class HostDescriptor { Closed, Socket, Terminal, Other };

struct HostDescriptorInfo {
    HostDescriptor Kind = HostDescriptor::Closed;
    std::string Device;  // a terminal's path under /dev, when it has one
    bool Tcp = false;    // a socket of the internet families (IPv4, IPv6)
};

HostDescriptorInfo InspectHostDescriptor(int fd);

// The folder of the running program's file, or "" when it cannot be told.
std::string RunningProgramFolder();

struct ExecEnv {
    std::string Name;
    std::optional<std::string> Value;  // none: removed
};

// Replaces the process with path (looked for in PATH when it holds no "/"),
// given args (without the program name) and the current environment with
// the changes; keepFd (when not -1) is handed over on purpose: it stays open
// across even when it was marked close-on-exec. Returns only when the
// program could not be started, with the reason.
std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<ExecEnv>& env, int keepFd);

struct ChildRun {
    bool Started = false;
    std::string Error;  // why it could not be started
    int ExitCode = 0;   // its exit code; 128 + n when signal n ended it
};

// Runs path as ReplaceProcess would start it, but as a child, and waits for
// its end. The environment changes are the child's only. A stop signal the
// launcher gets meanwhile (SIGTERM, SIGINT, SIGHUP) is passed on to the
// child, which ends its run in order; the wait goes on until it has ended.
ChildRun RunChildProgram(const std::string& path, const std::vector<std::string>& args, const std::vector<ExecEnv>& env,
                         int keepFd);

}  // namespace pc
