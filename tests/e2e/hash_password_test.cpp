// korvanex-door --hash-password as a sysop runs it: on a terminal (the
// password typed twice with the echo off) and with the password piped in.
// Whatever it writes holds the hash line and never the password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "pc/host/password_hash.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string Launcher = KORVANEX_BINARY_DIR "/korvanex-door";

// A yescrypt line, the host's preferred method.
const std::regex HashLine(R"(\$y\$[./0-9A-Za-z]+\$[./0-9A-Za-z]+\$[./0-9A-Za-z]{43})");

// The command on a fresh pseudo-terminal as its controlling terminal and
// standard input, output and error. The test keeps the slave open too, to
// read the terminal's settings after the command has gone.
class TerminalRun {
public:
    TerminalRun() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty";
            return;
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        std::string path = Launcher, option = "--hash-password";
        char* argv[] = {path.data(), option.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) ::dup2(slave_, fd);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // Reads what the command writes until it holds text (after what was
    // already seen) or the command has ended; false after a minute.
    bool WaitFor(const std::string& text) {
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (Output.find(text, seen_) == std::string::npos) {
            if (!Read(deadline) && (exited_ || Clock::now() >= deadline)) return false;
        }
        seen_ = Output.find(text, seen_) + text.size();
        return true;
    }
    void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Waits for the end, reading the rest; the wait status.
    int End() {
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (!exited_ && Clock::now() < deadline) Read(Clock::now() + std::chrono::milliseconds(20));
        while (Read(Clock::now())) {}
        return status_;
    }
    bool EchoOn() {
        termios t{};
        ::tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) != 0;
    }

    std::string Output;

private:
    // Reads what is there by the deadline; false when nothing came. The
    // command's end is seen by its exit, for the slave kept open by the test
    // never closes.
    bool Read(Clock::time_point deadline) {
        if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        pollfd p{master_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left)) <= 0) return false;
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        Output.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::size_t seen_ = 0;
};

TEST(HashPasswordCommand, OnATerminalThePasswordIsAskedTwiceAndNeverEchoed) {
    TerminalRun run;
    ASSERT_TRUE(run.WaitFor("Password: ")) << run.Output;
    run.Type("Sesame\xc3\xa9\r");  // with a letter above 7Fh, typed as UTF-8
    ASSERT_TRUE(run.WaitFor("again: ")) << run.Output;
    run.Type("Sesame\xc3\xa9\r");
    ASSERT_TRUE(run.WaitFor("\n")) << run.Output;
    const int status = run.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.Output;
    EXPECT_EQ(run.Output.find("Sesame"), std::string::npos) << run.Output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.Output, m, HashLine)) << run.Output;
    EXPECT_TRUE(pc::PasswordMatchesHash("Sesame\x82", m.str()));  // the gate compares code page 437
    EXPECT_TRUE(run.EchoOn());
}

TEST(HashPasswordCommand, TwoDifferentPasswordsGiveNoLine) {
    TerminalRun run;
    ASSERT_TRUE(run.WaitFor("Password: ")) << run.Output;
    run.Type("Sesame\r");
    ASSERT_TRUE(run.WaitFor("again: ")) << run.Output;
    run.Type("Sesamf\r");
    const int status = run.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << run.Output;
    EXPECT_NE(run.Output.find("the two passwords differ"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("Sesam"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("$y$"), std::string::npos) << run.Output;
    EXPECT_TRUE(run.EchoOn());
}

// Ctrl-C while the echo is off ends the command and gives the echo back.
TEST(HashPasswordCommand, AnInterruptGivesTheEchoBack) {
    TerminalRun run;
    ASSERT_TRUE(run.WaitFor("Password: ")) << run.Output;
    EXPECT_FALSE(run.EchoOn());
    run.Type("Ses\x03");
    const int status = run.End();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(run.EchoOn());
}

struct PipeResult {
    int Exit = -1;
    std::string Out, Err;
};

PipeResult Piped(const testsupport::TempDir& dir, const std::string& input) {
    testsupport::WriteFile(dir / "in", input);
    const std::string d = dir.str();
    const std::string cmd = "'" + Launcher + "' --hash-password < '" + d + "/in' > '" + d + "/out' 2> '" + d + "/err'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(dir / "out"),
            testsupport::ReadFile(dir / "err")};
}

// From a pipe the password is read once; standard output gets the hash line
// alone, ready to go into KORVANEX.CFG.
TEST(HashPasswordCommand, FromAPipeOnlyTheHashLineIsWritten) {
    testsupport::TempDir dir("hashpw");
    for (const std::string& input : {std::string("Sesame\n"), std::string("Sesame\r\n"), std::string("Sesame")}) {
        PipeResult r = Piped(dir, input);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        ASSERT_EQ(r.Out.back(), '\n');
        const std::string line = r.Out.substr(0, r.Out.size() - 1);
        EXPECT_TRUE(std::regex_match(line, HashLine)) << r.Out;
        EXPECT_TRUE(pc::PasswordMatchesHash("Sesame", line)) << r.Out;
        EXPECT_EQ(r.Err, "");
    }
    // A password longer than the field of a hash line gets a hint on standard
    // error, which does not tell it.
    const std::string longer = "correct horse battery staple";
    PipeResult r = Piped(dir, longer + "\n");
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Err.find("\"width N\""), std::string::npos) << r.Err;
    EXPECT_EQ((r.Out + r.Err).find("horse"), std::string::npos);
    EXPECT_EQ(r.Err.find(std::to_string(longer.size())), std::string::npos) << r.Err;

    for (const std::string& input :
         {std::string(""), std::string("\n"), std::string("tab\there\n"), std::string(800, 'x') + "\n"}) {
        PipeResult bad = Piped(dir, input);
        EXPECT_EQ(bad.Exit, 1) << input;
        EXPECT_EQ(bad.Out, "");
        EXPECT_NE(bad.Err, "");
        EXPECT_EQ(bad.Err.find("here"), std::string::npos) << bad.Err;
    }
}

}  // namespace
