// The sysop's Alt-Z send in the real korvanex, to the caller's real rz, on
// the lines a caller really has: a TCP connection through a relay that moves
// the door's bytes at a network's pace (and may damage a few of them), the
// door's own paced line, and the sysop's terminal where the transfer window
// shows. After each send the caller types the password at the gate, which
// must see none of what rz said after the session.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_folder.h"
#include "support/caller.h"
#include "support/link_relay.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Caller;
using testsupport::Now;
using testsupport::ReadFile;
using testsupport::Relay;
using testsupport::Seconds;
using testsupport::WriteFile;

const std::string DropFileText =
    "Record = DoorUser\nUserName = Remote Caller\nSecurityLevel = 20\nComPort = 1\nBaudRate = 38400\n"
    "Node = 1\nTimeLeft = 60\nAnsiFlag = 1\nLocalFlag = 0\nCommDriver = 0\n";
const std::string ConfigText = "Record = BbsConfig\nBoardName = The Test Board\nSysopName = Sysop\n";
// The password field drawn: the input runs.
const std::string PasswordField = std::string(6, '.') + "\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D";

std::string RandomText(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(random());
    return b;
}

class ZmodemLine : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeRecordFile(dir_, "PCEDOOR.DA1", DropFileText);
        testsupport::MakeRecordFile(dir_, "EXPRESS.CF1", ConfigText);
        WriteFile(dir_ / "KORVANEX.CFG", "Secret\r\n");
        fs::create_directories(files_);
        fs::create_directories(received_);
        env_["ZORBEX_DRIVE_D"] = files_.string();
    }
    void TearDown() override {
        relay_.reset();
        for (pid_t* p : {&door_, &rz_})
            if (*p > 0) {
                ::kill(*p, SIGKILL);
                ::waitpid(*p, nullptr, 0);
            }
        if (keys_ >= 0) ::close(keys_);
        if (line_ >= 0) ::close(line_);
    }

    // Starts the door with ZORBEX_COM1 = com; the sysop's keys come from a
    // pipe; inherit, when not -1, becomes its descriptor 3.
    void StartDoor(const std::string& com, int inherit = -1) {
        int keys[2];
        ASSERT_EQ(::pipe(keys), 0);
        door_ = ::fork();
        ASSERT_GE(door_, 0);
        if (door_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(120);
            ::dup2(keys[0], 0);
            int out = ::open("stdout.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open("stderr.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (inherit >= 0) ::dup2(inherit, 3);
            for (int fd = 4; fd < 64; ++fd) ::close(fd);
            ::setenv("PCEXPRESS", dir_.c_str(), 1);
            ::setenv("ZORBEX_COM1", com.c_str(), 1);
            for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(testsupport::KorvanexBinary.c_str(), testsupport::KorvanexBinary.c_str(), "-N1",
                    static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ::close(keys[0]);
        keys_ = keys[1];
    }

    // The door on a TCP connection to us; returns our end once the gate's
    // password field is drawn.
    void StartOnTcp(const std::string& options = "") {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // A slow link holds little: the relay's side takes no more than that.
        const int small = 16 * 1024;
        ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        StartDoor("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + options);
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the door did not connect";
        line_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ASSERT_GE(line_, 0);
        WaitForField();
    }

    // The door on an inherited socket (as a BBS passes the caller).
    void StartOnSocket(const std::string& options = "") {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        StartDoor("fd:3" + options, sv[1]);
        ::close(sv[1]);
        line_ = sv[0];
        WaitForField();
    }

    void WaitForField() {
        Caller start;
        start.Adopt(::dup(line_));
        ASSERT_TRUE(start.WaitFor(PasswordField)) << start.Received;
    }

    // rz (with args) in the received folder on one end of a socket pair, the
    // relay between its other end and the door's line.
    void StartRz(double rate = 0, std::set<std::size_t> corrupt = {}, std::vector<std::string> args = {}) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        rz_ = ::fork();
        ASSERT_GE(rz_, 0);
        if (rz_ == 0) {
            if (::chdir(received_.c_str()) != 0) ::_exit(120);
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            std::vector<std::string> words{"rz", "-q"};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execvp("rz", argv.data());
            ::_exit(121);
        }
        ::close(sv[1]);
        relay_ = std::make_unique<Relay>(line_, sv[0], rate, std::move(corrupt));
        rzEnd_ = sv[0];
    }

    void SysopTypes(const std::string& keys) {
        ASSERT_EQ(::write(keys_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Alt-Z, then the path at the prompt. The caller's terminal program
    // starts rz once the send has begun (rz's first words, typed at the
    // password field, would be a wrong password).
    void SysopSends(const std::string& mask) {
        SysopTypes("\x1bz");
        std::this_thread::sleep_for(300ms);
        SysopTypes(mask + "\r");
    }

    // rz's exit status once it ended within limit; -1 otherwise.
    int WaitRz(std::chrono::seconds limit) {
        for (auto end = Now() + limit; Now() < end; std::this_thread::sleep_for(10ms)) {
            int status = 0;
            if (::waitpid(rz_, &status, WNOHANG) == rz_) {
                rz_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    int WaitDoor(std::chrono::seconds limit = 30s) {
        for (auto end = Now() + limit; Now() < end; std::this_thread::sleep_for(10ms)) {
            int status = 0;
            if (::waitpid(door_, &status, WNOHANG) == door_) {
                door_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    // After the send, the caller types the password at the gate: it is
    // accepted (whatever rz said after the session reached no key input),
    // the run ends with 0 and nothing is logged.
    void CallerPassesTheGate() {
        if (relay_) relay_->Stop();
        Caller caller;
        caller.Adopt(::dup(line_));
        std::this_thread::sleep_for(700ms);  // the door has dropped what rz said last
        caller.Type("Secret\r");
        ASSERT_TRUE(caller.WaitFor("Granted", 20s))
            << caller.Received.substr(caller.Received.size() > 400 ? caller.Received.size() - 400 : 0);
        caller.Type("R");
        EXPECT_EQ(WaitDoor(), 0) << ReadFile(dir_ / "stderr.out");
        EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG")) << ReadFile(dir_ / "KORVANEX.LOG");
    }

    // The files in the received folder, by name.
    std::map<std::string, std::string> Received() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(received_)) out[e.path().filename().string()] = ReadFile(e.path());
        return out;
    }

    testsupport::TempDir tmp_{"zline"};
    const fs::path dir_ = tmp_.path();
    const fs::path files_ = dir_ / "files";
    const fs::path received_ = dir_ / "received";
    std::map<std::string, std::string> env_;
    pid_t door_ = -1, rz_ = -1;
    int keys_ = -1, line_ = -1, rzEnd_ = -1;
    std::unique_ptr<Relay> relay_;
};

// A TCP line through a link of 46080 bytes a second, clean and with three
// damaged bytes: the kernel's buffers on the way hold far more than the
// door's own, and repeated requests for the same offset must not start the
// rest of the file over each time.
class PacedTcpLink : public ZmodemLine, public ::testing::WithParamInterface<int> {};

TEST_P(PacedTcpLink, TheFileArrivesAndTheGateGoesOn) {
    const std::string content = RandomText(400 * 1024, 11);
    WriteFile(files_ / "PACED.BIN", content);
    StartOnTcp();
    std::set<std::size_t> corrupt;
    for (int i = 0; i < GetParam(); ++i) corrupt.insert(60000 + static_cast<std::size_t>(i) * 110000);
    const double t0 = Seconds();
    SysopSends("D:\\PACED.BIN");
    StartRz(46080, corrupt);
    ASSERT_EQ(WaitRz(120s), 0);
    const double seconds = Seconds() - t0;
    EXPECT_TRUE(Received()["paced.bin"] == content);
    // Each damaged byte costs about what was under way, not the rest of the
    // file: the whole send stays within twice the clean time.
    EXPECT_LT(seconds, 2.0 * static_cast<double>(content.size()) / 46080 + 5) << seconds;
    CallerPassesTheGate();
}

INSTANTIATE_TEST_SUITE_P(Damage, PacedTcpLink, ::testing::Values(0, 3), [](const ::testing::TestParamInfo<int>& p) {
    return p.param == 0 ? std::string("Clean") : std::to_string(p.param) + "DamagedBytes";
});

// The door's own line at 2400 bit/s and a file just over a window: the end of
// the file is answered only once the data has left, and the session ends
// with rz's ZFIN answered.
TEST_F(ZmodemLine, ASlowPacedLineEndsTheSessionCleanly) {
    const std::string content = RandomText(8193, 13);
    WriteFile(files_ / "W8193.BIN", content);
    StartOnSocket(",baud=2400");
    SysopSends("D:\\W8193.BIN");
    StartRz();
    ASSERT_EQ(WaitRz(120s), 0);
    EXPECT_TRUE(Received()["w8193.bin"] == content);
    CallerPassesTheGate();
}

// Esc in the middle of a send on a TCP line at 200 kB/s: the data stops
// within a second, what was under way is thrown away before the cancel, and
// rz ends soon after.
TEST_F(ZmodemLine, EscStopsTheDataOnANetworkLine) {
    WriteFile(files_ / "BIG.BIN", RandomText(3 * 1024 * 1024, 17));
    StartOnTcp();
    SysopSends("D:\\BIG.BIN");
    StartRz(200000);
    for (auto end = Now() + 60s; relay_->Forwarded() < 1000000 && Now() < end;) std::this_thread::sleep_for(2ms);
    ASSERT_GE(relay_->Forwarded(), 1000000u);
    const std::size_t atEsc = relay_->Forwarded();
    const double t0 = Seconds();
    SysopTypes("\x1b");
    const int rz = WaitRz(10s);
    const double seconds = Seconds() - t0;
    EXPECT_NE(rz, -1) << "rz did not end";
    EXPECT_LT(seconds, 3.0);
    EXPECT_LE(relay_->Forwarded() - atEsc, 64u * 1024) << "bytes that reached rz after the Esc";
    CallerPassesTheGate();
}

// One batch: two host files whose names differ only in letter case, a host
// name too long for a DOS path between others, and the files' times under a
// time zone west of UTC.
TEST_F(ZmodemLine, ABatchKeepsNamesApartSkipsALongNameAndKeepsTimes) {
    env_["TZ"] = "America/New_York";
    const std::string upper = RandomText(3000, 19), lower = RandomText(4000, 23), after = RandomText(5000, 29);
    WriteFile(files_ / "A.ZIP", upper);
    WriteFile(files_ / "a.zip", lower);
    WriteFile(files_ / ("L" + std::string(90, 'o') + "NG.ZIP"), "long");
    WriteFile(files_ / "Z.ZIP", after);
    const std::time_t stamp = 1719835200;  // 2024-07-01 12:00:00 UTC, an even second
    for (const char* name : {"A.ZIP", "a.zip", "Z.ZIP"}) {
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (files_ / name).c_str(), times, 0), 0);
    }
    StartOnSocket();
    SysopSends("D:\\*.ZIP");
    StartRz(0, {}, {"-E"});  // a second file of the same name is renamed
    ASSERT_EQ(WaitRz(60s), 0);
    std::multiset<std::string> got;
    for (const auto& [name, content] : Received()) got.insert(content);
    EXPECT_EQ(got, (std::multiset<std::string>{upper, lower, after}));
    EXPECT_TRUE(Received()["z.zip"] == after);
    struct stat st {};
    ASSERT_EQ(::stat((received_ / "z.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, stamp);
    CallerPassesTheGate();
}

// The sysop's own terminal (tmux, 80x25) during a send on a 19200 bit/s
// line: the transfer window stands there with its title, the file's name,
// the counts and the bar, and its figures move at least every five seconds.
TEST_F(ZmodemLine, TheSysopSeesTheTransferWindowOnTheTerminal) {
    if (::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    WriteFile(files_ / "WINDOW.BIN", RandomText(24 * 1024, 31));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string server = "zwin" + std::to_string(::getpid());
    const std::string tmux = "tmux -L " + server + " -f /dev/null ";
    WriteFile(dir_ / "run.sh",
              "cd '" + dir_.string() + "'\nexport PCEXPRESS='" + dir_.string() + "'\nexport ZORBEX_DRIVE_D='" +
                  files_.string() + "'\nexport ZORBEX_COM1=tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                  ",baud=19200\n'" + testsupport::KorvanexBinary + "' -N1 2>stderr.out\necho $? > exit.code\n");
    ASSERT_EQ(::system((tmux + "new-session -d -s door -x 80 -y 25 'sh " + (dir_ / "run.sh").string() + "'").c_str()),
              0);
    struct Kill {
        std::string tmux;
        ~Kill() { (void)::system((tmux + "kill-server 2>/dev/null").c_str()); }
    } kill{tmux};
    std::this_thread::sleep_for(100ms);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the door did not connect";
    line_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    WaitForField();
    auto capture = [&] {
        std::string out;
        FILE* f = ::popen((tmux + "capture-pane -p -t door").c_str(), "r");
        char buf[4096];
        for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
        if (f) ::pclose(f);
        return out;
    };
    ASSERT_EQ(::system((tmux + "send-keys -t door M-z").c_str()), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::system((tmux + "send-keys -t door -l 'D:\\WINDOW.BIN'").c_str()), 0)
        << capture() << ReadFile(dir_ / "stderr.out") << ReadFile(dir_ / "exit.code");
    ASSERT_EQ(::system((tmux + "send-keys -t door Enter").c_str()), 0);
    StartRz();
    // The Transferred figure as the terminal shows it, with when it changed.
    std::vector<std::pair<double, std::string>> changes;
    bool title = false, name = false, bar = false;
    int status = -1;
    for (auto end = Now() + 90s; Now() < end && status == -1; std::this_thread::sleep_for(250ms)) {
        const std::string screen = capture();
        title = title || screen.find("[DownLoading]") != std::string::npos;
        name = name || screen.find("FileName-: WINDOW.BIN") != std::string::npos;
        bar = bar || screen.find("\u2588\u2588") != std::string::npos;
        const std::size_t at = screen.find("Transferred-:");
        if (at != std::string::npos) {
            const std::string figure = screen.substr(at + 13, 9);
            if (changes.empty() || changes.back().second != figure) changes.emplace_back(Seconds(), figure);
        }
        int st = 0;
        if (::waitpid(rz_, &st, WNOHANG) == rz_) {
            rz_ = -1;
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        }
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(title && name && bar) << capture();
    ASSERT_GE(changes.size(), 3u) << "the Transferred figure did not move";
    for (std::size_t i = 2; i < changes.size(); ++i)
        EXPECT_LE(changes[i].first - changes[i - 1].first, 5.5) << changes[i].second;
    if (relay_) relay_->Stop();
    Caller caller;
    caller.Adopt(::dup(line_));
    std::this_thread::sleep_for(700ms);
    caller.Type("Secret\r");
    ASSERT_TRUE(caller.WaitFor("Granted", 20s));
    caller.Type("R");
    for (auto end = Now() + 20s; !fs::exists(dir_ / "exit.code") && Now() < end;) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(dir_ / "exit.code"), "0\n") << ReadFile(dir_ / "stderr.out");
}

}  // namespace
