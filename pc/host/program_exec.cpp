#include "pc/host/program_exec.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace pc {

HostDescriptorInfo InspectHostDescriptor(int fd) {
    HostDescriptorInfo info;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return info;
    if (S_ISSOCK(st.st_mode)) {
        info.Kind = HostDescriptor::Socket;
    } else if (::isatty(fd)) {
        info.Kind = HostDescriptor::Terminal;
        char name[PATH_MAX];
        if (::ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/", 5) == 0) info.Device = name;
    } else {
        info.Kind = HostDescriptor::Other;
    }
    return info;
}

std::string RunningProgramFolder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string p(path, static_cast<std::size_t>(n));
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
}

std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<ExecEnv>& env, int keepFd) {
    for (const auto& e : env) {
        if (e.Value) {
            ::setenv(e.Name.c_str(), e.Value->c_str(), 1);
        } else {
            ::unsetenv(e.Name.c_str());
        }
    }
    if (keepFd >= 0) {
        int flags = ::fcntl(keepFd, F_GETFD);
        if (flags >= 0) ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    std::vector<std::string> argStore;
    argStore.push_back(path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    return std::strerror(errno);
}

}  // namespace pc
