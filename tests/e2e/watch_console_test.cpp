// The watch console: a door with no terminal, its local screen on a
// pseudo-terminal linked at a path. The sysop attaches, sees the screen,
// presses F1 for the status bar, types, detaches; the run goes on without anybody there, and a second
// attach gets the whole screen again and finishes the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/bbs_folder.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WriteFile;

const std::string DropFileText =
    "Record = DoorUser\nUserName = Ann Caller\nSecurityLevel = 20\nNode = 1\nTimeLeft = 60\nAnsiFlag = 1\nLocalFlag = "
    "1\n";
const std::string ConfigText = "Record = BbsConfig\nBoardName = The Test Board\n";

// Generous bounds: a real process and a real pseudo-terminal on a loaded machine.
constexpr auto Patience = 30s;

class Viewer {
public:
    explicit Viewer(const fs::path& link) { fd_ = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~Viewer() { Detach(); }
    bool Attached() const { return fd_ >= 0; }
    void Detach() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // What a terminal program may do as it sets its side up.
    void Flush() { ::tcflush(fd_, TCIOFLUSH); }
    void Type(std::string_view keys) {
        ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reads until the text has been seen (true) or time runs out.
    bool WaitFor(std::string_view text) {
        return WaitUntil([text](const std::string& seen) { return seen.find(text) != std::string::npos; });
    }
    // Reads until what has been seen satisfies `done` (true) or time runs out.
    template <typename Done>
    bool WaitUntil(Done done) {
        auto end = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < end) {
            if (done(seen_)) return true;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return done(seen_);
    }
    // Waits, reading nothing, until the door has drawn something here.
    bool WaitReadable() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(Patience).count())) > 0;
    }
    const std::string& Seen() const { return seen_; }

private:
    int fd_ = -1;
    std::string seen_;
};

TEST(WatchConsole, AttachSeeTypeDetachAndTheRunGoesOn) {
    testsupport::TempDir tmp("watch");
    const fs::path dir = tmp.path();
    testsupport::MakeRecordFile(dir, "PCEDOOR.DA1", DropFileText);
    testsupport::MakeRecordFile(dir, "EXPRESS.CF1", ConfigText);
    WriteFile(dir / "KORVANEX.CFG", "Secret\r\n");
    const fs::path link = dir / "watch";

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The door as a BBS daemon starts it: no terminal, no keys on input.
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open((dir / "stderr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::setsid();
        ::setenv("PCEXPRESS", dir.c_str(), 1);
        ::setenv("ZORBEX_CONSOLE", ("pty:" + link.string()).c_str(), 1);
        ::unsetenv("ZORBEX_COM1");
        ::execl(testsupport::KorvanexBinary.c_str(), "korvanex", "-N1", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    auto end = std::chrono::steady_clock::now() + Patience;
    while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::is_symlink(link));

    {
        Viewer sysop(link);
        ASSERT_TRUE(sysop.Attached());
        EXPECT_TRUE(sysop.WaitFor("This door is protected with a password")) << sysop.Seen();
        // Code page 437 glyphs as UTF-8: the title's horizontal line.
        EXPECT_TRUE(sysop.WaitFor("\u2500")) << sysop.Seen();
        // F1 as a terminal sends it: the status bar with the caller's name.
        sysop.Type("\x1bOP");
        EXPECT_TRUE(sysop.WaitFor("Ann Caller")) << sysop.Seen();
        // Detached once the door has taken the keys: their three masks drawn.
        const std::size_t from = sysop.Seen().size();
        sysop.Type("Sec");
        EXPECT_TRUE(sysop.WaitUntil([from](const std::string& seen) {
            return std::count(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(), '*') >= 3;
        })) << sysop.Seen();
    }
    // Nobody is attached: the run must go on, not end.
    EXPECT_FALSE(testsupport::WaitForEnd(pid, 1s).has_value());

    {
        Viewer sysop(link);
        ASSERT_TRUE(sysop.Attached());
        // The first picture may be thrown away as it arrives: it must come again.
        ASSERT_TRUE(sysop.WaitReadable());
        sysop.Flush();
        // The whole screen again, for the new viewer: the notice was drawn
        // long before this attach.
        EXPECT_TRUE(sysop.WaitFor("This door is protected with a password")) << sysop.Seen();
        EXPECT_TRUE(sysop.WaitFor("Ann Caller")) << sysop.Seen();  // the status bar F1 put up
        sysop.Type("ret\r");
        EXPECT_TRUE(sysop.WaitFor("Access Granted.")) << sysop.Seen();
        sysop.Type("R");
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + Patience;
        pid_t done = 0;
        while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the door did not end";
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << testsupport::ReadFile(dir / "stderr.out");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));  // the door took its link away
}

}  // namespace
