#include "pc/host/program_exec.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace pc {

HostDescriptorInfo InspectHostDescriptor(int fd) {
    HostDescriptorInfo info;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return info;
    if (S_ISSOCK(st.st_mode)) {
        info.Kind = HostDescriptor::Socket;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            info.Tcp = address.ss_family == AF_INET || address.ss_family == AF_INET6;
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

namespace {

void ApplyEnv(const std::vector<ExecEnv>& env) {
    for (const auto& e : env) {
        if (e.Value) {
            ::setenv(e.Name.c_str(), e.Value->c_str(), 1);
        } else {
            ::unsetenv(e.Name.c_str());
        }
    }
}

// The caller's connection goes to the next program on purpose: whatever
// marked it close-on-exec, it stays open across this exec.
void HandOver(int keepFd) {
    if (keepFd < 0) return;
    int flags = ::fcntl(keepFd, F_GETFD);
    if (flags >= 0) ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
}

// execvp: a name without "/" is looked for in PATH, as a shell would.
void Exec(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argStore;
    argStore.push_back(path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(path.c_str(), argv.data());
}

volatile sig_atomic_t childPid = 0;
volatile sig_atomic_t heldSignal = 0;

// A signal sent to the launcher itself (by the BBS, kill(1)) goes on to the
// child. One the terminal raised (Ctrl-C, a hang-up) reached the child as a
// member of the same foreground group already; passing it on would be a
// second one, which ends the gate outright.
void PassOnSignal(int sig, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code != SI_USER && info->si_code != SI_QUEUE) return;
    if (childPid > 0) {
        ::kill(static_cast<pid_t>(childPid), sig);
    } else {
        heldSignal = sig;
    }
}

}  // namespace

std::string ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<ExecEnv>& env, int keepFd) {
    ApplyEnv(env);
    HandOver(keepFd);
    Exec(path, args);
    return std::strerror(errno);
}

ChildRun RunChildProgram(const std::string& path, const std::vector<std::string>& args, const std::vector<ExecEnv>& env,
                         int keepFd) {
    ChildRun run;
    // The child says through this pipe why its exec failed; a successful
    // exec closes it unseen.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        run.Error = std::strerror(errno);
        return run;
    }
    struct sigaction pass {
    }, saved[3];
    const int stops[3] = {SIGTERM, SIGINT, SIGHUP};
    pass.sa_sigaction = PassOnSignal;
    pass.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&pass.sa_mask);
    childPid = 0;
    heldSignal = 0;
    for (int i = 0; i < 3; ++i) ::sigaction(stops[i], &pass, &saved[i]);

    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int i = 0; i < 3; ++i) ::sigaction(stops[i], &saved[i], nullptr);
        ApplyEnv(env);
        HandOver(keepFd);
        Exec(path, args);
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        run.Error = std::strerror(errno);
    } else {
        childPid = pid;
        if (heldSignal != 0) ::kill(pid, heldSignal);
        int err = 0;
        ssize_t n;
        while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {}
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (n == static_cast<ssize_t>(sizeof err)) {
            run.Error = std::strerror(err);
        } else {
            run.Started = true;
            run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    ::close(report[0]);
    childPid = 0;
    for (int i = 0; i < 3; ++i) ::sigaction(stops[i], &saved[i], nullptr);
    return run;
}

}  // namespace pc
