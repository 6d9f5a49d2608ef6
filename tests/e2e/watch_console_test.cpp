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
#include "support/watch_viewer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Viewer;
using namespace std::chrono_literals;
using testsupport::WriteFile;

const std::string DropFileText =
    "Record = DoorUser\nUserName = Ann Caller\nSecurityLevel = 20\nNode = 1\nTimeLeft = 60\nAnsiFlag = 1\nLocalFlag = "
    "1\n";
const std::string ConfigText = "Record = BbsConfig\nBoardName = The Test Board\n";

// Generous bounds: a real process and a real pseudo-terminal on a loaded machine.
constexpr auto Patience = 30s;

// The door as a BBS daemon starts it, its local screen at link; returns its pid
// once the link is there (-1 when it never came).
pid_t StartWatchedDoor(const fs::path& dir, const fs::path& link) {
    testsupport::MakeRecordFile(dir, "PCEDOOR.DA1", DropFileText);
    testsupport::MakeRecordFile(dir, "EXPRESS.CF1", ConfigText);
    WriteFile(dir / "KORVANEX.CFG", "Secret\r\n");
    pid_t pid = ::fork();
    if (pid < 0) return -1;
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
    return fs::is_symlink(link) ? pid : -1;
}

// The door's exit code once it ended within the patience, else -1 (and it is killed).
int DoorEnd(pid_t pid) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + Patience;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WatchConsole, AttachSeeTypeDetachAndTheRunGoesOn) {
    testsupport::TempDir tmp("watch");
    const fs::path dir = tmp.path();
    const fs::path link = dir / "watch";
    pid_t pid = StartWatchedDoor(dir, link);
    ASSERT_GT(pid, 0);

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
        EXPECT_EQ(DoorEnd(pid), 0) << testsupport::ReadFile(dir / "stderr.out");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));  // the door took its link away
}

}  // namespace

namespace {

// korvanex-watch as the sysop runs it (here on pipes, not a terminal): the
// screen comes out, keys go in, Ctrl-] detaches and the door goes on; a
// second attach sees the door end.
class WatchCommand {
public:
    explicit WatchCommand(const fs::path& link) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execl(KORVANEX_BINARY_DIR "/korvanex-watch", "korvanex-watch", link.c_str(), static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ::close(in[0]);
        ::close(out[1]);
        keys_ = in[1];
        screen_.fd = out[0];
    }
    ~WatchCommand() {
        if (keys_ >= 0) ::close(keys_);
        if (screen_.fd >= 0) ::close(screen_.fd);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    void Type(std::string_view keys) {
        ASSERT_EQ(::write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    bool WaitFor(std::string_view text) {
        auto end = std::chrono::steady_clock::now() + Patience;
        while (seen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{screen_.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(screen_.fd, buf, sizeof buf);
            if (n <= 0) break;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return seen_.find(text) != std::string::npos;
    }
    // Its exit code, once it ended.
    int End() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int keys_ = -1;
    pollfd screen_{-1, POLLIN, 0};
    std::string seen_;
};

TEST(WatchConsole, TheAttachCommandShowsTakesKeysAndDetaches) {
    testsupport::TempDir tmp("watch-cmd");
    const fs::path link = tmp.path() / "node1.watch";
    pid_t door = StartWatchedDoor(tmp.path(), link);
    ASSERT_GT(door, 0);
    {
        WatchCommand watch(link);
        EXPECT_TRUE(watch.WaitFor("This door is protected with a password")) << watch.Seen();
        watch.Type("Secret\r");
        EXPECT_TRUE(watch.WaitFor("Access Granted.")) << watch.Seen();
        watch.Type("\x1d");
        EXPECT_TRUE(watch.WaitFor("korvanex-watch: detached; the door goes on")) << watch.Seen();
        EXPECT_EQ(watch.End(), 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(door, &status, WNOHANG), 0);  // still at "Press <R> to resume..."
    {
        WatchCommand watch(link);
        EXPECT_TRUE(watch.WaitFor("Press <R> to resume")) << watch.Seen();
        watch.Type("R");
        EXPECT_TRUE(watch.WaitFor("korvanex-watch: the door has ended")) << watch.Seen();
        EXPECT_EQ(watch.End(), 0);
    }
    EXPECT_EQ(DoorEnd(door), 0);
    WatchCommand none(tmp.path() / "no-such-link");
    EXPECT_TRUE(none.WaitFor("is a door running with ZORBEX_CONSOLE=pty:")) << none.Seen();
    EXPECT_EQ(none.End(), 1);
}

}  // namespace
