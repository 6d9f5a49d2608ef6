#include "pc/dos/exec.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_memory.h"
#include "pc/hw/hardware.h"
#include "pc/line_guard.h"
#include "pc/machine/machine.h"
#include "pc/pstring.h"

namespace pc {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> SplitBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !IsBlank(text[j])) ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The interpreter's switches read as COMMAND.COM's: the command after /C,
// or none (interactive).
bool ShellCommand(std::string_view tail, std::string& command) {
    std::size_t i = 0;
    for (;;) {
        while (i < tail.size() && IsBlank(tail[i])) ++i;
        if (i + 1 < tail.size() && tail[i] == '/' && AsciiUpCase(tail[i + 1]) == 'C' &&
            (i + 2 == tail.size() || IsBlank(tail[i + 2]))) {
            std::size_t start = i + 2;
            while (start < tail.size() && IsBlank(tail[start])) ++start;
            command = std::string(tail.substr(start));
            return true;
        }
        if (i < tail.size() && tail[i] == '/') {  // /E:n, /P and the like: DOS's own
            while (i < tail.size() && !IsBlank(tail[i])) ++i;
            continue;
        }
        break;
    }
    command = std::string(tail.substr(i));
    return !command.empty();
}

// Where an interactive shell finds the door's start-up file.
constexpr int StartFileFd = 3;

// How often the wait for a child looks whether it was stopped.
constexpr int ChildLookMs = 100;

// A pipe whose ends sit above the descriptors the child is given.
bool HighPipe(int ends[2]) {
    int low[2];
    if (::pipe2(low, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        ends[i] = ::fcntl(low[i], F_DUPFD_CLOEXEC, 10);
        ::close(low[i]);
    }
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0) ::close(ends[i]);
    return false;
}

// The terminal's interrupt, quit and suspend keys are the child's while it
// runs: the door ignores them and takes its own handling back after.
struct SignalSave {
    struct sigaction Int = {};
    struct sigaction Quit = {};
    struct sigaction Tstp = {};
};

void IgnoreTerminalSignals(SignalSave& saved) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &saved.Int);
    ::sigaction(SIGQUIT, &ignore, &saved.Quit);
    ::sigaction(SIGTSTP, &ignore, &saved.Tstp);
}

void RestoreTerminalSignals(const SignalSave& saved) {
    ::sigaction(SIGINT, &saved.Int, nullptr);
    ::sigaction(SIGQUIT, &saved.Quit, nullptr);
    ::sigaction(SIGTSTP, &saved.Tstp, nullptr);
}

// An interactive shell with job control makes itself the terminal's
// foreground; when it ends without handing the terminal back (killed), the
// door takes it again, or its next draw would stop it.
void TakeForeground(int fd, pid_t group) {
    if (group <= 0 || ::tcgetpgrp(fd) == group) return;
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    (void)::tcsetpgrp(fd, group);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool IsHostShell(const std::string& hostPath) {
    if (HasMachine()) {
        const std::string shell = M().GetEnv("SHELL");
        if (!shell.empty() && shell == hostPath) return true;
    }
    std::ifstream shells("/etc/shells");
    std::string line;
    while (std::getline(shells, line))
        if (!line.empty() && line[0] == '/' && line == hostPath) return true;
    const std::string base = BaseName(hostPath);
    for (const char* known : {"sh", "bash", "dash", "ksh", "mksh", "zsh", "ash"})
        if (base == known) return true;
    return false;
}

std::string HostShellPrompt(std::string_view dos, const LocalDateTime& now, bool bash) {
    static constexpr const char* Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string out;
    char buf[32];
    for (std::size_t i = 0; i < dos.size(); ++i) {
        const char c = dos[i];
        if (c != '$') {
            if (bash && c == '\\') {
                out += "\\\\";
            } else {
                out += c;
            }
            continue;
        }
        if (++i == dos.size()) break;
        switch (AsciiUpCase(dos[i])) {
            case '_': out += '\n'; break;
            case 'P': out += "${PWD}"; break;
            case 'G': out += '>'; break;
            case 'L': out += '<'; break;
            case 'B': out += '|'; break;
            case 'Q': out += '='; break;
            case '$': out += '$'; break;
            case 'T':
                std::snprintf(buf, sizeof buf, "%2d:%02d:%02d.%02d", now.Hour, now.Minute, now.Second, now.Hundredths);
                out += buf;
                break;
            case 'D':
                std::snprintf(buf, sizeof buf, "%s %02d-%02d-%04d", Days[now.DayOfWeek % 7], now.Month, now.Day,
                              now.Year);
                out += buf;
                break;
            case 'N': out += DosCurrentDrive(); break;
            case 'E': out += '\x1b'; break;
            case 'H':
                if (!out.empty()) out.pop_back();
                break;
            default: break;  // DOS shows nothing for an unknown code
        }
    }
    return out;
}

namespace {

// What the child is run as: its arguments and environment, and whether an
// interactive shell reads the door's start-up file.
struct ChildCommand {
    std::vector<std::string> Args;
    std::vector<std::string> Env;
    bool StartFile = false;
};

ChildCommand MakeChildCommand(const std::string& host, std::string_view tail, std::uint16_t envSegment) {
    ChildCommand c;
    c.Env = EnvironmentStrings(envSegment != 0 ? envSegment : EnvironmentSegment());
    c.Args.push_back(host);
    if (!IsHostShell(host)) {
        for (auto& w : SplitBlanks(tail)) c.Args.push_back(std::move(w));
        return c;
    }
    std::string command;
    if (ShellCommand(tail, command)) {
        c.Args.push_back("-c");
        c.Args.push_back(command);
        return c;
    }
    std::string prompt;
    for (const auto& e : c.Env)
        if (e.size() > 7 && e.compare(0, 7, "PROMPT=") == 0) prompt = e.substr(7);
    const bool bash = BaseName(host) == "bash";
    if (!prompt.empty()) {
        // The door's start-up instead of the sysop's files, which would set
        // a prompt of their own; EXIT, as the prompt says, works as exit.
        if (bash) {
            // bash takes EXIT as a function from its environment.
            c.Args.push_back("--norc");
            c.Env.push_back("BASH_FUNC_EXIT%%=() { exit \"$@\"; }");
        } else {
            c.StartFile = true;
            c.Env.push_back("ENV=/dev/fd/" + std::to_string(StartFileFd));
        }
        const LocalDateTime now = HasMachine() ? M().Time().Now() : LocalDateTime{};
        c.Env.push_back("PS1=" + HostShellPrompt(prompt, now, bash));
    }
    c.Args.push_back("-i");
    return c;
}

// The one rule for a child's handles 0-2: a handle redirected to a file
// gets that file; every other one is DOS's CON, the sysop's console as the
// console form gives it, and without a console the null device. Never the
// process's own standard descriptors, which in a remote run may be the
// caller's line; a console descriptor that turns out to be a line's is
// refused as well. nullFd: opened here when needed, closed by the caller.
void ChildStandardHandles(const ConsoleHost::ChildConsole& con, int fds[3], int& nullFd) {
    for (int i = 0; i < 3; ++i) {
        int fd = DosFileDescriptor(static_cast<std::uint16_t>(i));
        if (fd < 0) fd = con.Fd[i];
        if (fd >= 0 && IsComLineDescriptor(fd)) fd = -1;
        if (fd < 0) {
            if (nullFd < 0) nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            fd = nullFd;
        }
        fds[i] = fd;
    }
}

// In the forked child: the standard handles, the start-up file, default
// signals, then the program. Only async-signal-safe calls here.
[[noreturn]] void StartChild(const int fds[3], bool ownSession, int startFd, char* const argv[], char* const envp[],
                             int reportFd) {
    // Standard handles first to descriptors above the ones they go to, so
    // that one handle's descriptor is not overwritten by another.
    int high[3];
    for (int i = 0; i < 3; ++i) high[i] = fds[i] >= 0 ? ::fcntl(fds[i], F_DUPFD, 10) : -1;
    for (int i = 0; i < 3; ++i)
        if (high[i] >= 0) ::dup2(high[i], i);
    for (int i = 0; i < 3; ++i)
        if (high[i] >= 0) ::close(high[i]);
    if (ownSession) {
        // The console's terminal becomes the child's own: its keys' signals
        // and job control are the child's, never the door's.
        ::setsid();
        ::ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    }
    if (startFd >= 0) ::dup2(startFd, StartFileFd);
    // Nothing else goes across: not what the door opened (already
    // close-on-exec), nor what the program that started the door left open
    // to it, which may be another way to the caller's connection.
    const unsigned firstOther = startFd >= 0 ? StartFileFd + 1 : 3;
    if (::close_range(firstOther, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = static_cast<int>(firstOther); fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGTSTP, SIGTTOU, SIGTTIN})
        ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, envp);
    const int err = errno;
    (void)!::write(reportFd, &err, sizeof err);
    ::_exit(127);
}

// While the child runs, the door is away: nobody reads its COM ports, which
// receive as unread chips do (what the caller sends beyond their FIFOs is
// lost, as on the PC, not kept for the door's return).
class ProgramAway {
public:
    ProgramAway() {
        if (HasMachine()) M().Hw().SetProgramAway(true);
    }
    ~ProgramAway() {
        if (HasMachine()) M().Hw().SetProgramAway(false);
    }
    ProgramAway(const ProgramAway&) = delete;
    ProgramAway& operator=(const ProgramAway&) = delete;
    void Look() {
        if (HasMachine()) M().Hw().LookWhileAway();
    }
};

// Waits for the child's end; the console form serves it meanwhile.
int WaitForChild(pid_t pid, int ttyFd) {
    const int childEnd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ProgramAway away;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) {
            // A stop is not announced on the child's descriptor: look again
            // now and then.
            if (HasMachine()) {
                M().Console().ServeChild(childEnd, ChildLookMs);
            } else {
                ConsoleHost().ServeChild(childEnd, ChildLookMs);
            }
            away.Look();
            continue;
        }
        // DOS has no suspended programs: a child stopped by the suspend key
        // goes on, so the door is not left waiting.
        if (w == pid && WIFSTOPPED(status)) {
            if (ttyFd >= 0) TakeForeground(ttyFd, ::getpgid(pid));
            ::kill(pid, SIGCONT);
            continue;
        }
        break;
    }
    if (childEnd >= 0) ::close(childEnd);
    return status;
}

// A program the door can start: a regular file it may execute.
std::uint16_t CheckRunnable(const std::string& host) {
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return DosErrorFromHost(errno) == DosErrPathNotFound ? DosErrPathNotFound : DosErrFileNotFound;
    if (!S_ISREG(st.st_mode) || ::access(host.c_str(), X_OK) != 0) return DosErrAccessDenied;
    return 0;
}

// The child's memory: the largest free block, its own while it runs, and
// marked as written by it.
std::uint16_t TakeChildMemory(std::uint16_t& childSeg) {
    const std::uint16_t largest = DosLargestFree();
    if (largest < ChildMinParagraphs) return DosErrNoMemory;
    std::uint16_t dummy = 0;
    if (std::uint16_t r = DosAllocate(largest, childSeg, dummy); r != 0) return r;
    std::vector<std::uint8_t> used(std::size_t{largest} * 16, 0xF6);
    used[0] = 0xCD;
    used[1] = 0x20;
    WriteConventional(childSeg, used);
    return 0;
}

// Every block the child held goes back, as DOS frees a program's memory: the
// one it was given and those it took itself.
void ReleaseChildMemory(std::uint16_t childSeg) {
    DosFreeMemory(childSeg);
    for (const auto& b : MemoryChain())
        if (b.Owner == childSeg) DosFreeMemory(b.Segment());
}

// The DOS return code of a child's end: its exit code, 128 + a signal, or
// Ctrl-C's end for the interrupt key.
std::uint16_t ReturnCodeOf(int status) {
    if (WIFSIGNALED(status))
        return WTERMSIG(status) == SIGINT ? static_cast<std::uint16_t>(ChildEndCtrlC << 8)
                                          : static_cast<std::uint16_t>(128 + WTERMSIG(status));
    if (WIFEXITED(status)) return static_cast<std::uint16_t>(WEXITSTATUS(status));
    return 0;
}

// Starts the child and waits for its end; returns the DOS error that kept
// it from starting (the child reports a failed exec through a pipe), else 0
// with its return code.
std::uint16_t RunChild(const int fds[3], bool ownSession, int startFd, char* const argv[], char* const envp[],
                       int ttyFd, std::uint16_t& returnCode) {
    int report[2];
    if (!HighPipe(report)) return DosErrTooManyOpenFiles;
    std::uint16_t error = 0;
    const pid_t pid = ::fork();
    if (pid == 0) StartChild(fds, ownSession, startFd, argv, envp, report[1]);
    ::close(report[1]);
    if (pid < 0) {
        error = DosErrNoMemory;
    } else {
        const int status = WaitForChild(pid, ttyFd);
        int err = 0;
        ssize_t got;
        while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {}
        if (got == sizeof err) {
            error = err == ENOENT ? DosErrFileNotFound : DosErrAccessDenied;
        } else {
            returnCode = ReturnCodeOf(status);
        }
    }
    ::close(report[0]);
    return error;
}

}  // namespace

bool ChildConsoleAvailable() { return HasMachine() && M().Console().HasChildConsole(); }

std::uint16_t DosExec(std::string_view program, std::string_view tail, std::uint16_t envSegment,
                      std::uint16_t& returnCode) {
    returnCode = 0;
    const std::string host = HostPath(program);
    if (std::uint16_t r = CheckRunnable(host); r != 0) return r;
    std::uint16_t childSeg = 0;
    if (std::uint16_t r = TakeChildMemory(childSeg); r != 0) return r;

    ChildCommand command = MakeChildCommand(host, tail, envSegment);
    std::vector<char*> argv, envp;
    for (auto& a : command.Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : command.Env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::uint16_t parent = CurrentProcess();
    SetCurrentProcess(childSeg);
    ConsoleHost::ChildConsole con;
    if (HasMachine()) {
        // No moment comes while the child runs: what the program sent the
        // caller before it goes out now, not when the door is back.
        M().Hw().FlushLines();
        con = M().Console().GiveTerminal();
    }
    int fds[3];
    int nullFd = -1;
    ChildStandardHandles(con, fds, nullFd);
    std::fflush(stdout);
    SignalSave saved;
    IgnoreTerminalSignals(saved);
    // A console terminal shared with the door: the door takes its
    // foreground back after the child.
    const int ttyFd = !con.OwnSession && con.Fd[0] >= 0 && ::isatty(con.Fd[0]) ? con.Fd[0] : -1;
    const pid_t foreground = ttyFd >= 0 ? ::tcgetpgrp(ttyFd) : -1;

    // The shell's start-up file comes through a pipe on a descriptor of its own.
    int start[2] = {-1, -1};
    if (command.StartFile && HighPipe(start)) {
        static constexpr char Text[] = "alias EXIT=exit\n";
        (void)!::write(start[1], Text, sizeof Text - 1);
        ::close(start[1]);
    }

    const std::uint16_t error = RunChild(fds, con.OwnSession, start[0], argv.data(), envp.data(), ttyFd, returnCode);
    if (start[0] >= 0) ::close(start[0]);
    if (nullFd >= 0) ::close(nullFd);

    if (ttyFd >= 0) TakeForeground(ttyFd, foreground);
    RestoreTerminalSignals(saved);
    if (HasMachine()) M().Console().TakeTerminal();
    SetCurrentProcess(parent);
    ReleaseChildMemory(childSeg);
    return error;
}

}  // namespace pc
