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
};

HostDescriptorInfo InspectHostDescriptor(int fd);

// The folder of the running program's file, or "" when it cannot be told.
std::string RunningProgramFolder();

struct ExecEnv {
    std::string Name;
    std::optional<std::string> Value;  // none: removed
};

// Replaces the process with path, given args (without the program name) and
// the current environment with the changes; keepFd (when not -1) stays open
// across. Returns only when the program could not be started, with the
// reason.
std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<ExecEnv>& env, int keepFd);

}  // namespace pc
