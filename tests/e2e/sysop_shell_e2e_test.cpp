// The sysop's shell (Alt-J) in a door a BBS daemon started: the caller on a
// real connection, the sysop on the watch console. The shell is the
// sysop's: it runs on the watch console, the caller's keys never reach it
// and nothing of it reaches the caller, and no child holds the caller's
// connection. Without any sysop's console the key does nothing for the
// caller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_folder.h"
#include "support/caller.h"
#include "support/host_peers.h"
#include "support/processes.h"
#include "support/watch_viewer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Caller;
using testsupport::DescendantsAndDescriptors;
using testsupport::ReadFile;
using testsupport::Viewer;
using testsupport::WriteFile;

const std::string DropFileText =
    "Record = DoorUser\nUserName = Remote Caller\nSecurityLevel = 20\nComPort = 1\nBaudRate = 38400\nNode = 1\n"
    "TimeLeft = 60\nAnsiFlag = 1\nLocalFlag = 0\n";
const std::string ConfigText = "Record = BbsConfig\nBoardName = The Test Board\n";
const std::string PasswordMasks = "\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D";
const std::string ShellPrompt = "Type \"EXIT\" to return to ZORBEX Version 2.67";

enum class CallerOn { Stdio, InheritedFd, TcpListen };

class SysopShell : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeRecordFile(dir_, "PCEDOOR.DA1", DropFileText);
        testsupport::MakeRecordFile(dir_, "EXPRESS.CF1", ConfigText);
        WriteFile(dir_ / "KORVANEX.CFG", "Secret\r\n");
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The door as a daemon starts it: no terminal anywhere; the caller as
    // `on` says; the watch console at dir/watch when `watch`, else local
    // keys from `keys` (a pipe's reading end) when not -1.
    void Start(CallerOn on, bool watch, int keys = -1) {
        int sv[2] = {-1, -1};
        std::uint16_t port = 0;
        if (on == CallerOn::TcpListen) {
            port = testsupport::FreePort();
        } else {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        }
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(120);
            int null = ::open("/dev/null", O_RDWR);
            int err = ::open("stderr.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(keys >= 0 ? keys : null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            std::string com;
            if (on == CallerOn::Stdio) {
                ::close(sv[0]);
                ::dup2(sv[1], 0);
                ::dup2(sv[1], 1);
                com = "stdio";
            } else if (on == CallerOn::InheritedFd) {
                testsupport::HandOverDoorEnd(sv, 5);
                com = "fd:5";
            } else {
                com = "tcp-listen:127.0.0.1:" + std::to_string(port);
            }
            for (int fd = 3; fd < 64; ++fd)
                if (fd != 5 || on != CallerOn::InheritedFd) ::close(fd);
            ::setsid();
            ::setenv("PCEXPRESS", dir_.c_str(), 1);
            ::setenv("SHELL", "/bin/sh", 1);
            ::unsetenv("COMSPEC");
            ::setenv("ZORBEX_COM1", com.c_str(), 1);
            if (watch) {
                ::setenv("ZORBEX_CONSOLE", ("pty:" + (dir_ / "watch").string()).c_str(), 1);
            } else {
                ::unsetenv("ZORBEX_CONSOLE");
            }
            ::execl(testsupport::KorvanexBinary.c_str(), "korvanex", "-N1", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        if (on == CallerOn::TcpListen) {
            caller_.Adopt(testsupport::ConnectLoopback(port));
        } else {
            ::close(sv[1]);
            caller_.Adopt(sv[0]);
        }
        ASSERT_GE(caller_.fd(), 0);
    }

    int WaitExit(std::chrono::seconds limit = 30s) {
        auto end = testsupport::Now() + limit;
        while (testsupport::Now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // The right password after the sysop is back still gives 0 at the first
    // attempt: nothing the caller typed meanwhile reached the field (nor
    // made a refused attempt of it, which the log would show).
    void CallerFinishes() {
        const std::size_t before = caller_.Received.size();
        caller_.Type("Secret\r");
        ASSERT_TRUE(caller_.WaitFor(" Access Granted.", 20s, before)) << caller_.Received;
        caller_.Type("R");
        EXPECT_EQ(WaitExit(), 0) << ReadFile(dir_ / "stderr.out");
        EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG")) << ReadFile(dir_ / "KORVANEX.LOG");
    }

    testsupport::TempDir tmp_{"sysopshell"};
    fs::path dir_ = tmp_.path();
    Caller caller_;
    pid_t pid_ = -1;
};

class SysopShellOnTheWatchConsole : public SysopShell, public ::testing::WithParamInterface<CallerOn> {};

TEST_P(SysopShellOnTheWatchConsole, IsTheSysopsAndTheCallersConnectionStaysTheDoors) {
    Start(GetParam(), true);
    ASSERT_TRUE(caller_.WaitFor(PasswordMasks)) << caller_.Received;
    const fs::path link = dir_ / "watch";
    auto end = testsupport::Now() + 30s;
    while (!fs::is_symlink(link) && testsupport::Now() < end) std::this_thread::sleep_for(20ms);
    Viewer sysop(link);
    ASSERT_TRUE(sysop.Attached());
    ASSERT_TRUE(sysop.WaitFor("sMASH tHA pASSWORD")) << sysop.Seen();

    sysop.Type("\x1bj");
    ASSERT_TRUE(caller_.WaitFor("SysOp has left the building...")) << caller_.Received;
    ASSERT_TRUE(sysop.WaitFor(ShellPrompt)) << sysop.Seen();

    // What the caller types while the sysop is away is never run. A line
    // longer than the door's port takes in before its purge, ended with
    // Enter as a telnet client sends it: what of it outlasted the purge
    // would be a refused password attempt.
    const fs::path marker = dir_ / "pwned";
    caller_.Type("touch " + marker.string() + "; echo PWNED$((6*7)) uid=$(id -u); exit #" + std::string(8000, 'x') +
                 "\r\n");

    // While the shell runs only the door holds the caller's connection: no
    // process below it has a socket, and the shell's standard handles are
    // a terminal (its own pseudo-terminal, relayed to the sysop).
    const auto below = DescendantsAndDescriptors(pid_);
    ASSERT_FALSE(below.empty()) << "no shell runs";
    for (const auto& [pid, fds] : below) {
        for (const auto& fd : fds) {
            SCOPED_TRACE("process " + std::to_string(pid) + ", descriptor " + fd);
            EXPECT_EQ(fd.find("socket:"), std::string::npos);
            if (fd.rfind("0 ->", 0) == 0 || fd.rfind("1 ->", 0) == 0 || fd.rfind("2 ->", 0) == 0) {
                EXPECT_NE(fd.find("/dev/pts/"), std::string::npos);
            }
        }
    }

    // The sysop's command runs and its output is on the watch console.
    std::size_t from = sysop.Seen().size();
    sysop.Type("echo SYS$((6*7))\r");
    ASSERT_TRUE(sysop.WaitFor("SYS42", from)) << sysop.Seen();
    // Detached and back, the sysop still has the shell.
    sysop.Detach();
    Viewer again(link);
    ASSERT_TRUE(again.Attached());
    again.Type("echo BACK$((2*21))\r");
    ASSERT_TRUE(again.WaitFor("BACK42")) << again.Seen();
    again.Type("exit\r");
    ASSERT_TRUE(caller_.WaitFor("Thnx for waiting.")) << caller_.Received;
    // The door's screen is drawn again for the sysop.
    from = again.Seen().size();
    EXPECT_TRUE(again.WaitFor("sMASH tHA pASSWORD", from)) << again.Seen();

    CallerFinishes();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(caller_.Received.find("PWNED"), std::string::npos) << caller_.Received;
    EXPECT_EQ(caller_.Received.find(ShellPrompt), std::string::npos) << caller_.Received;
    EXPECT_EQ(caller_.Received.find("SYS42"), std::string::npos) << caller_.Received;
    EXPECT_EQ(again.Seen().find("PWNED"), std::string::npos) << again.Seen();
}

INSTANTIATE_TEST_SUITE_P(Callers, SysopShellOnTheWatchConsole,
                         ::testing::Values(CallerOn::Stdio, CallerOn::InheritedFd, CallerOn::TcpListen),
                         [](const auto& test) {
                             switch (test.param) {
                                 case CallerOn::Stdio: return std::string("StandardInputOutput");
                                 case CallerOn::InheritedFd: return std::string("InheritedSocket");
                                 case CallerOn::TcpListen: return std::string("TcpListen");
                             }
                             return std::string();
                         });

// No terminal and no watch console: the sysop's keys come down a pipe, and
// there is nowhere to give a shell to.
TEST_F(SysopShell, WithoutASysopsConsoleAltJChangesNothingForTheCaller) {
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    Start(CallerOn::InheritedFd, false, keys[0]);
    ::close(keys[0]);
    ASSERT_TRUE(caller_.WaitFor(PasswordMasks)) << caller_.Received;
    ASSERT_EQ(::write(keys[1], "\x1bj", 2), 2);
    auto end = testsupport::Now() + 30s;
    while (ReadFile(dir_ / "stderr.out").find("no local console") == std::string::npos && testsupport::Now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadFile(dir_ / "stderr.out").find("no local console to give the shell to"), std::string::npos)
        << ReadFile(dir_ / "stderr.out");
    EXPECT_TRUE(DescendantsAndDescriptors(pid_).empty());
    CallerFinishes();
    ::close(keys[1]);
    EXPECT_EQ(caller_.Received.find("SysOp has left the building"), std::string::npos) << caller_.Received;
    EXPECT_EQ(caller_.Received.find("Thnx for waiting"), std::string::npos) << caller_.Received;
}

}  // namespace
