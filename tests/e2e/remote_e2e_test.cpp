// The real korvanex in a remote run, with a caller on the other end of a real
// connection: an inherited socket (as a BBS passes it), a TCP port it listens
// on, telnet, a pseudo-terminal and standard input/output. Each run checks
// what the caller received, the exit code, the local screen, the log and the
// records handed back; the carrier cases check that the run ends within a
// second of the caller hanging up, whatever it was doing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_folder.h"
#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Caller;
using testsupport::Now;
using testsupport::ReadFile;
using testsupport::WriteFile;

constexpr std::size_t TimeLeftOffset = 1317;
const std::string FinalPrompt = "\x1b[5;2HsMASH tHA pASSWORD :";

std::string DropFile(int commDriver = 0) {
    return "Record = DoorUser\n"
           "UserName = Remote Caller\n"
           "SecurityLevel = 20\n"
           "ComPort = 1\n"
           "BaudRate = 38400\n"
           "Node = 1\n"
           "TimeLeft = 60\n"
           "AnsiFlag = 1\n"
           "LocalFlag = 0\n"
           "CommDriver = " +
           std::to_string(commDriver) + "\n";
}

const std::string ConfigText =
    "Record = BbsConfig\n"
    "BoardName = The Test Board\n"
    "SysopName = Sysop\n";

// A loopback port nobody listens on: bound to 0, read back, let go.
sockaddr_in FreeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no loopback port";
    ::close(probe);
    return a;
}

struct RunResult {
    int Exit = -1;
    std::string Screen;
    std::string Stderr;
};

class RemoteRun : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::MakeRecordFile(dir_, "PCEDOOR.DA1", DropFile());
        testsupport::MakeRecordFile(dir_, "EXPRESS.CF1", ConfigText);
        WriteFile(dir_ / "KORVANEX.CFG", "Secret\r\n");
        drop_ = ReadFile(dir_ / "PCEDOOR.DA1");
        WriteFile(dir_ / "keys.in", "");
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the door with ZORBEX_COM1 = com; inherit, when not -1, becomes
    // its descriptor 3; callerStdio, when not -1, its standard input and
    // output. Local keys come from keys.in otherwise.
    void Start(const std::string& com, int inherit = -1, int callerStdio = -1, const std::string& args = "-N1") {
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            if (::chdir(dir_.c_str()) != 0) ::_exit(120);
            int in = callerStdio >= 0 ? callerStdio : keysFd_ >= 0 ? keysFd_ : ::open("keys.in", O_RDONLY);
            int out = callerStdio >= 0 ? callerStdio : ::open("stdout.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open("stderr.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (inherit >= 0) {
                ::dup2(inherit, 3);
            }
            for (int fd = 4; fd < 64; ++fd) ::close(fd);
            ::setenv("PCEXPRESS", dir_.c_str(), 1);
            ::setenv("ZORBEX_SCREEN_DUMP", (dir_ / "screen.out").c_str(), 1);
            for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
            if (com.empty()) {
                ::unsetenv("ZORBEX_COM1");
            } else {
                ::setenv("ZORBEX_COM1", com.c_str(), 1);
            }
            std::vector<std::string> words{testsupport::KorvanexBinary};
            for (std::size_t i = 0; i < args.size();) {
                std::size_t j = args.find(' ', i);
                if (j == std::string::npos) j = args.size();
                if (j > i) words.push_back(args.substr(i, j - i));
                i = j + 1;
            }
            std::vector<char*> argv;
            for (auto& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(121);
        }
    }

    // A caller on an inherited socket, the way a BBS hands its caller over.
    void StartWithSocket(Caller& caller, const std::string& options = "", const std::string& args = "-N1") {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Start("fd:3" + options, sv[1], -1, args);
        ::close(sv[1]);
        caller.Adopt(sv[0]);
    }

    // Waits for the door to end; -1 when it did not within the limit.
    int WaitExit(std::chrono::milliseconds limit = 20s) {
        auto end = Now() + limit;
        while (Now() < end) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return -1;
    }

    RunResult Result(int exit) { return {exit, ReadFile(dir_ / "screen.out"), ReadFile(dir_ / "stderr.out")}; }

    // The drop file handed back: unchanged but for TimeLeft, a minute or two
    // less at most.
    void ExpectDropFileHandedBack() {
        std::string drop = ReadFile(dir_ / "PCEDOOR.DA1");
        ASSERT_EQ(drop.size(), drop_.size());
        for (std::size_t i = 0; i < drop.size(); ++i) {
            if (i == TimeLeftOffset || i == TimeLeftOffset + 1) continue;
            ASSERT_EQ(drop[i], drop_[i]) << "drop file byte " << i;
        }
        int timeLeft = static_cast<unsigned char>(drop[TimeLeftOffset]);
        EXPECT_GE(timeLeft, 58);
        EXPECT_LE(timeLeft, 60);
    }

    // The caller's bytes drawn by a real terminal emulator (80x25), as text
    // rows with trailing blanks cut.
    std::vector<std::string> CallerScreen(const std::string& bytes) {
        WriteFile(dir_ / "caller.bin", bytes);
        WriteFile(dir_ / "render.py",
                  "import sys, pyte\n"
                  "screen = pyte.Screen(80, 25)\n"
                  "stream = pyte.ByteStream(screen)\n"
                  "data = open(sys.argv[1], 'rb').read()\n"
                  "stream.feed(data.decode('cp437').encode('utf-8'))\n"
                  "out = open(sys.argv[2], 'w', encoding='utf-8')\n"
                  "for line in screen.display: out.write(line.rstrip() + '\\n')\n");
        std::string cmd = "/usr/bin/python3 '" + (dir_ / "render.py").string() + "' '" +
                          (dir_ / "caller.bin").string() + "' '" + (dir_ / "caller.txt").string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<std::string> rows;
        std::string text = ReadFile(dir_ / "caller.txt");
        for (std::size_t i = 0; i < text.size();) {
            std::size_t j = text.find('\n', i);
            rows.push_back(text.substr(i, j - i));
            i = j + 1;
        }
        return rows;
    }

    testsupport::TempDir tmp_{"remote"};
    const fs::path dir_ = tmp_.path();
    std::string drop_;
    pid_t pid_ = -1;
    int keysFd_ = -1;  // the sysop's keys come from here when set
    std::map<std::string, std::string> env_;
};

TEST_F(RemoteRun, TheRightPasswordTypedByTheCallerEndsWithZero) {
    Caller caller;
    StartWithSocket(caller);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    caller.Type("Secret\r");
    ASSERT_TRUE(caller.WaitFor(" Press <R> to resume...")) << caller.Received;
    caller.Type("R");
    int exit = WaitExit();
    caller.ReadToEnd(2s);
    RunResult r = Result(exit);
    EXPECT_EQ(r.Exit, 0) << r.Stderr;

    // What the caller got, byte for byte where the gate says exactly.
    const std::string& got = caller.Received;
    EXPECT_EQ(got.rfind("\x1b[2J\r\n\x1b[0;32m KORVANEX v1.0 \xc4 password gate of this door\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("\x1b[5;60HsMASH tHA pASSWORD :\x1b[5;60H                     \x1b[5;59H"), std::string::npos);
    EXPECT_NE(got.find("******", got.find(FinalPrompt)), std::string::npos) << "the echo is one mask per key";
    EXPECT_EQ(got.find("Secret"), std::string::npos) << "the password went back to the caller";
    EXPECT_NE(got.find(" Access Granted."), std::string::npos);

    // The caller's terminal shows what the sysop's screen shows.
    std::vector<std::string> rows = CallerScreen(got);
    ASSERT_GE(rows.size(), 12u);
    EXPECT_EQ(rows[4], " sMASH tHA pASSWORD : ******");
    EXPECT_NE(r.Screen.find(rows[4] + "\n"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Screen.find(rows[8] + "\n"), std::string::npos) << rows[8] << "\n" << r.Screen;
    EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG"));
    ExpectDropFileHandedBack();
}

TEST_F(RemoteRun, AWrongPasswordOverATcpPortIsLoggedAndEndsWith255) {
    sockaddr_in a = FreeLoopbackPort();
    const int port = ntohs(a.sin_port);

    Start("tcp-listen:127.0.0.1:" + std::to_string(port));
    int fd = -1;
    for (auto end = Now() + 10s; fd < 0 && Now() < end; std::this_thread::sleep_for(20ms)) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            fd = s;
        } else {
            ::close(s);
        }
    }
    ASSERT_GE(fd, 0) << "the door did not listen";
    Caller caller(fd);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    caller.Type("nope\r");
    int exit = WaitExit();
    caller.ReadToEnd(2s);
    EXPECT_EQ(exit, 255) << Result(exit).Stderr;
    EXPECT_NE(caller.Received.find(" The password you have entered was wrong."), std::string::npos) << caller.Received;
    std::string log = ReadFile(dir_ / "KORVANEX.LOG");
    EXPECT_EQ(log.rfind("Remote Caller entered \"****\" at ", 0), 0u) << log;
    ExpectDropFileHandedBack();
}

TEST_F(RemoteRun, TelnetCallerIsNegotiatedAndTypesWithCrNul) {
    Caller caller;
    StartWithSocket(caller, ",telnet");
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    // The door's offer comes first: it echoes and suppresses go-ahead.
    EXPECT_NE(caller.Received.find("\xff\xfb\x01"), std::string::npos);  // WILL ECHO
    EXPECT_NE(caller.Received.find("\xff\xfb\x03"), std::string::npos);  // WILL SUPPRESS-GO-AHEAD
    // A client's answers and its CR NUL line end never reach the gate as keys.
    caller.Type("\xff\xfd\x01\xff\xfd\x03Secret\r");
    caller.Type(std::string("\0", 1));
    ASSERT_TRUE(caller.WaitFor(" Press <R> to resume...")) << caller.Received;
    EXPECT_NE(caller.Received.find("******", caller.Received.find(FinalPrompt)), std::string::npos);
    caller.Type("R");
    EXPECT_EQ(WaitExit(), 0);
    ExpectDropFileHandedBack();
}

TEST_F(RemoteRun, DebianTelnetClientGetsTheGate) {
    const std::string port = std::to_string(ntohs(FreeLoopbackPort().sin_port));

    Start("tcp-listen:127.0.0.1:" + port + ",telnet");
    // The client reads its keys from a pipe, as a person's typing would come:
    // once the prompt's field is drawn (its six dots and the cursor moved back
    // over them), and R once the verdict is there; the pipe stays open until
    // the door has closed the connection.
    const std::string out = (dir_ / "telnet.out").string();
    const std::string waitFor =
        "for i in $(seq 150); do grep -qP \"$1\" '" + out + "' 2>/dev/null && break; sleep 0.2; done";
    std::string cmd = "(w() { " + waitFor +
                      "; }; w '[.]{6}(\\x1b\\[1D){6}'; printf 'Secret\\r';"
                      " w 'Press <R>'; printf R; w 'Connection closed') | timeout 60 telnet 127.0.0.1 " +
                      port + " > '" + out + "' 2>&1";
    // The client is started once the door listens (it says so on stderr).
    for (auto end = Now() + 20s; Now() < end; std::this_thread::sleep_for(20ms))
        if (ReadFile(dir_ / "stderr.out").find("waiting for a caller") != std::string::npos) break;
    std::thread client([&] { std::system(cmd.c_str()); });
    int exit = WaitExit(45s);
    client.join();
    EXPECT_EQ(exit, 0) << ReadFile(dir_ / "telnet.out");
    std::string seen = ReadFile(dir_ / "telnet.out");
    EXPECT_NE(seen.find("Access Granted."), std::string::npos) << seen;
}

TEST_F(RemoteRun, ACallerOnAPseudoTerminal) {
    const fs::path link = dir_ / "node1.tty";
    Start("pty:" + link.string());
    for (auto end = Now() + 10s; !fs::exists(link) && Now() < end;) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(link));
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The caller's side of a pseudo-terminal is a terminal: raw, as a
    // terminal program sets it.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Caller caller(fd);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    caller.Type("Secret\r");
    ASSERT_TRUE(caller.WaitFor(" Press <R> to resume...")) << caller.Received;
    caller.Type("r");
    EXPECT_EQ(WaitExit(), 0) << Result(0).Stderr << ReadFile(dir_ / "KORVANEX.LOG");
    ExpectDropFileHandedBack();
}

TEST_F(RemoteRun, ACallerOnStandardInputAndOutput) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Start("stdio", -1, sv[1]);
    ::close(sv[1]);
    Caller caller(sv[0]);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    caller.Type("Secret\r");
    ASSERT_TRUE(caller.WaitFor(" Press <R> to resume...")) << caller.Received;
    caller.Type("R");
    int exit = WaitExit();
    EXPECT_EQ(exit, 0) << Result(exit).Stderr;
    ExpectDropFileHandedBack();
}

TEST_F(RemoteRun, TheSysopsKeyboardStillWorksInARemoteRun) {
    WriteFile(dir_ / "keys.in", "Secret\rR");
    Caller caller;
    StartWithSocket(caller);
    // The caller reads all the while, as a terminal does.
    int exit = -1;
    for (auto end = Now() + 30s; exit < 0 && Now() < end;) {
        caller.Pump(20ms);
        exit = WaitExit(20ms);
    }
    caller.ReadToEnd(1s);
    EXPECT_EQ(exit, 0) << Result(exit).Stderr;
    // The caller saw the sysop's typing as the echo.
    EXPECT_NE(caller.Received.find("******", caller.Received.find(FinalPrompt)), std::string::npos) << caller.Received;
    EXPECT_NE(caller.Received.find(" Access Granted."), std::string::npos);
}

TEST_F(RemoteRun, APortThatCannotBeOpenedEndsWithTheLowByteOfItsCode) {
    struct Case {
        const char* Name;
        int CommDriver;
        bool Line;
        int Exit;
    };
    for (const Case c : {Case{"no UART behind COM1", 0, false, 8906 & 0xFF},
                         Case{"FOSSIL named but none answers", 3, true, 2950 & 0xFF}}) {
        SCOPED_TRACE(c.Name);
        testsupport::MakeRecordFile(dir_, "PCEDOOR.DA1", DropFile(c.CommDriver));
        drop_ = ReadFile(dir_ / "PCEDOOR.DA1");
        Caller caller;
        if (c.Line) {
            StartWithSocket(caller);
        } else {
            Start("");
        }
        int exit = WaitExit();
        RunResult r = Result(exit);
        EXPECT_EQ(r.Exit, c.Exit) << r.Stderr;
        EXPECT_NE(r.Stderr.find("Failed to open port...\n"), std::string::npos) << r.Stderr;
        EXPECT_NE(r.Stderr.find("Error code: " + std::to_string(c.Exit) + "\n"), std::string::npos) << r.Stderr;
        ExpectDropFileHandedBack();
    }
}

TEST_F(RemoteRun, ACallerGoneBeforeTheStartIsNoCarrierUnlessTheCarrierIsNotChecked) {
    {
        Caller caller;
        StartWithSocket(caller);
        caller.HangUp();
        int exit = WaitExit();
        RunResult r = Result(exit);
        EXPECT_EQ(r.Exit, 99) << r.Stderr;
        EXPECT_NE(r.Stderr.find("No carrier...\n"), std::string::npos) << r.Stderr;
        EXPECT_NE(r.Stderr.find("Error code: 99\n"), std::string::npos) << r.Stderr;
    }
    {
        // -C: the gate runs on; the sysop types the password.
        WriteFile(dir_ / "keys.in", "Secret\rR");
        Caller caller;
        StartWithSocket(caller, "", "-N1 -C");
        caller.HangUp();
        int exit = WaitExit();
        RunResult r = Result(exit);
        EXPECT_EQ(r.Exit, 0) << r.Stderr;
        EXPECT_NE(r.Screen.find(" Access Granted."), std::string::npos) << r.Screen;
    }
}

// The caller hangs up at a phase of the run: within a second the run ends
// with 99, the carrier text on the local screen, the records handed back.
class CarrierLoss : public RemoteRun {
protected:
    void ExpectEndsWithinASecond(Caller& caller) {
        auto hungUp = Now();
        caller.HangUp();
        int exit = WaitExit(5s);
        auto took = Now() - hungUp;
        RunResult r = Result(exit);
        EXPECT_EQ(r.Exit, 99) << r.Stderr;
        EXPECT_LT(took, 1s) << "the run went on after the caller hung up";
        // The text goes to the local screen only (and, headless, to stderr).
        EXPECT_NE(r.Stderr.find("No carrier..., Exiting with error level 99.\n"), std::string::npos) << r.Stderr;
        EXPECT_EQ(caller.Received.find("No carrier"), std::string::npos);
        ExpectDropFileHandedBack();
    }
};

TEST_F(CarrierLoss, DuringTheSlide) {
    Caller caller;
    StartWithSocket(caller);
    ASSERT_TRUE(caller.WaitFor("\x1b[5;50H")) << caller.Received;
    ExpectEndsWithinASecond(caller);
}

TEST_F(CarrierLoss, DuringThePasswordInput) {
    Caller caller;
    StartWithSocket(caller);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt));
    caller.Type("Sec");
    ASSERT_TRUE(caller.WaitFor("***", 10s, caller.Received.find(FinalPrompt)));
    ExpectEndsWithinASecond(caller);
}

TEST_F(CarrierLoss, DuringTheWaitForR) {
    Caller caller;
    StartWithSocket(caller);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt));
    caller.Type("Secret\r");
    ASSERT_TRUE(caller.WaitFor(" Press <R> to resume..."));
    ExpectEndsWithinASecond(caller);
}

TEST_F(CarrierLoss, WithOutputBackedUpOnASlowLine) {
    // At 300 bits per second the slide's bytes wait in the transmit ring: the
    // caller who hangs up is not held by the door's sending.
    Caller caller;
    StartWithSocket(caller, ",baud=300");
    ASSERT_TRUE(caller.WaitFor("KORVANEX v1.0", 10s)) << caller.Received;
    // The notice has begun to come in; the slide's bytes wait behind it.
    ASSERT_TRUE(caller.WaitFor(" This door is protected", 10s)) << caller.Received;
    ExpectEndsWithinASecond(caller);
}

TEST_F(CarrierLoss, OnAPseudoTerminalWhoseCallerCloses) {
    const fs::path link = dir_ / "node1.tty";
    Start("pty:" + link.string());
    for (auto end = Now() + 10s; !fs::exists(link) && Now() < end;) std::this_thread::sleep_for(20ms);
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Caller caller(fd);
    ASSERT_TRUE(caller.WaitFor(FinalPrompt)) << caller.Received;
    ExpectEndsWithinASecond(caller);
}

TEST_F(RemoteRun, TheVerdictReachesASlowCallerBeforeThePortCloses) {
    // 19200 bits per second keeps up with the slide, but the refusal written
    // at once is still on its way when the gate ends: it drains within the
    // ten ticks the end allows, and nothing is cut.
    Caller caller;
    StartWithSocket(caller, ",baud=19200");
    ASSERT_TRUE(caller.WaitFor(FinalPrompt, 30s)) << caller.Received;
    caller.Type("nope\r");
    int exit = WaitExit(30s);
    caller.ReadToEnd(3s);
    EXPECT_EQ(exit, 255);
    RunResult r = Result(exit);
    // The last text line the sysop saw reached the caller whole.
    std::vector<std::string> rows = CallerScreen(caller.Received);
    std::string lastRow;
    for (const auto& row : rows)
        if (!row.empty()) lastRow = row;
    ASSERT_FALSE(lastRow.empty());

    EXPECT_NE(r.Screen.find(lastRow + "\n"), std::string::npos) << lastRow << "\n" << r.Screen;
    EXPECT_NE(caller.Received.find(" The password you have entered was wrong."), std::string::npos);
}

// The sysop presses Alt-Z and types a mask; the caller's rz, on an inherited
// socket, on a pseudo-terminal's other side, or behind Debian's telnet client
// in binary mode (every FFh of the data doubled on the way and undone by the
// client), receives every file whole.
enum class CallerLink { InheritedSocket, PseudoTerminal, Telnet };
class ZmodemRun : public RemoteRun, public ::testing::WithParamInterface<CallerLink> {};

TEST_P(ZmodemRun, TheSysopSendsFilesByZmodemToTheCallersRz) {
    const CallerLink link = GetParam();
    const fs::path files = dir_ / "files", received = dir_ / "received";
    fs::create_directories(files);
    fs::create_directories(received);
    std::mt19937 random(7);
    auto bytes = [&](std::size_t n) {
        std::string b(n, '\0');
        for (auto& c : b) c = static_cast<char>(random());
        return b;
    };
    const std::map<std::string, std::string> sent = {
        {"EMPTY.BIN", ""},          {"One.bin", bytes(1)},      {"K1024.BIN", bytes(1024)},
        {"W8192.BIN", bytes(8192)}, {"W8193.BIN", bytes(8193)}, {"Big.Bin", bytes(3 * 1024 * 1024)},
    };
    for (const auto& [name, content] : sent) WriteFile(files / name, content);
    env_["ZORBEX_DRIVE_D"] = files.string();

    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    keysFd_ = keys[0];
    int line = -1;
    pid_t telnet = -1;
    if (link == CallerLink::PseudoTerminal) {
        const fs::path tty = dir_ / "node1.tty";
        Start("pty:" + tty.string());
        for (auto end = Now() + 10s; !fs::exists(tty) && Now() < end;) std::this_thread::sleep_for(20ms);
        line = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0);
        termios t{};
        ::tcgetattr(line, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(line, TCSANOW, &t);
    } else if (link == CallerLink::Telnet) {
        const std::string port = std::to_string(ntohs(FreeLoopbackPort().sin_port));
        Start("tcp-listen:127.0.0.1:" + port + ",telnet");
        for (auto end = Now() + 20s; Now() < end; std::this_thread::sleep_for(20ms))
            if (ReadFile(dir_ / "stderr.out").find("waiting for a caller") != std::string::npos) break;
        // The client's terminal is one end of a socket pair; rz gets the
        // other, as a terminal program runs its receiver.
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        telnet = ::fork();
        ASSERT_GE(telnet, 0);
        if (telnet == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("telnet", "telnet", "-8", "-E", "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ::close(sv[1]);
        line = sv[0];
    } else {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Start("fd:3", sv[1]);
        ::close(sv[1]);
        line = sv[0];
    }
    ::close(keys[0]);
    {
        // Read the gate's start ourselves, then the caller's terminal program
        // starts its receiver on the line.
        Caller start;
        start.Adopt(::dup(line));
        // The field drawn: the password input runs (keys typed before it
        // starts are purged as type-ahead).
        ASSERT_TRUE(start.WaitFor(std::string(6, '.') + "\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D"))
            << start.Received;
    }
    // The reader above made the shared descriptor non-blocking; rz wants it
    // as a terminal program hands it over.
    ::fcntl(line, F_SETFL, ::fcntl(line, F_GETFL) & ~O_NONBLOCK);
    const pid_t rz = ::fork();
    ASSERT_GE(rz, 0);
    if (rz == 0) {
        if (::chdir(received.c_str()) != 0) ::_exit(120);
        ::dup2(line, 0);
        ::dup2(line, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    // Alt-Z, then the mask at the prompt, which takes what was typed ahead.
    const std::string altZ = "\x1bz", mask = "D:\\*.BIN\r";
    ASSERT_EQ(::write(keys[1], altZ.data(), altZ.size()), static_cast<ssize_t>(altZ.size()));
    ASSERT_EQ(::write(keys[1], mask.data(), mask.size()), static_cast<ssize_t>(mask.size()));
    int rzStatus = -1;
    for (auto end = Now() + 60s; Now() < end;) {
        if (::waitpid(rz, &rzStatus, WNOHANG) == rz) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(WIFEXITED(rzStatus)) << "rz did not end";
    EXPECT_EQ(WEXITSTATUS(rzStatus), 0);
    for (const auto& [name, content] : sent) {
        // rz keeps the name as sent; compare without letter case.
        fs::path got;
        for (const auto& e : fs::directory_iterator(received)) {
            std::string a = e.path().filename().string(), b = name;
            for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (a == b) got = e.path();
        }
        ASSERT_FALSE(got.empty()) << name << " was not received";
        EXPECT_TRUE(ReadFile(got) == content) << name << " differs";
    }
    // The door goes on with the gate: the sysop types the password.
    const std::string password = "Secret\rR";
    ASSERT_EQ(::write(keys[1], password.data(), password.size()), static_cast<ssize_t>(password.size()));
    EXPECT_EQ(WaitExit(), 0) << Result(0).Stderr << ReadFile(dir_ / "KORVANEX.LOG");
    ::close(keys[1]);
    ::close(line);
    if (telnet > 0) {
        ::kill(telnet, SIGKILL);
        ::waitpid(telnet, nullptr, 0);
    }
    ExpectDropFileHandedBack();
}

INSTANTIATE_TEST_SUITE_P(Lines, ZmodemRun,
                         ::testing::Values(CallerLink::InheritedSocket, CallerLink::PseudoTerminal, CallerLink::Telnet),
                         [](const ::testing::TestParamInfo<CallerLink>& p) {
                             switch (p.param) {
                                 case CallerLink::InheritedSocket: return "InheritedSocket";
                                 case CallerLink::PseudoTerminal: return "PseudoTerminal";
                                 case CallerLink::Telnet: return "Telnet";
                             }
                             return "";
                         });

// Callers who hold the line: one who types and never reads, one who floods
// the negotiation, one at 300 bits per second. The door listens on TCP; the
// caller's receive buffer is made small, so the door's output backs up into
// its ring within a few kilobytes.
class HeldLine : public RemoteRun {
protected:
    // Starts the door on a TCP port and connects to it.
    int StartAndConnect(const std::string& options = "") {
        sockaddr_in a = FreeLoopbackPort();
        Start("tcp-listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + options);
        for (auto end = Now() + 20s; Now() < end; std::this_thread::sleep_for(20ms)) {
            int s = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 2048;
            ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
                return s;
            }
            ::close(s);
        }
        ADD_FAILURE() << "the door did not listen";
        return -1;
    }

    // Sends `bytes` again and again and reads nothing, until the door ends
    // (its exit code), `limit` passes (-1), or, with untilHeld, the door has
    // taken nothing for a while: its ring is full of keys it does not read,
    // which it only leaves so while a write waits for the line (-2).
    int Flood(int fd, const std::string& bytes, std::chrono::milliseconds limit, bool untilHeld = false) {
        auto lastTaken = Now();
        for (auto end = Now() + limit; Now() < end;) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) lastTaken = Now();
            if (untilHeld && Now() - lastTaken > 2s) return -2;
            if (int exit = Ended(); exit >= 0) return exit;
            if (n <= 0) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 5);
            }
        }
        return -1;
    }

    // The door's exit code once it has ended, -1 while it runs.
    int Ended() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The door's peak resident memory, from /proc.
    long PeakKilobytes() {
        const std::string status = ReadFile("/proc/" + std::to_string(pid_) + "/status");
        const std::size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }

    void DropFileWithMinutes(int minutes) {
        std::string text = DropFile();
        text.replace(text.find("TimeLeft = 60"), 13, "TimeLeft = " + std::to_string(minutes));
        testsupport::MakeRecordFile(dir_, "PCEDOOR.DA1", text);
        drop_ = ReadFile(dir_ / "PCEDOOR.DA1");
    }
};

TEST_F(HeldLine, ACallerWhoTypesAndNeverReadsIsEndedByTheTimeLimit) {
    DropFileWithMinutes(1);
    const int fd = StartAndConnect();
    ASSERT_GE(fd, 0);
    // Every key is echoed; the echo fills the connection and then the ring.
    const int exit = Flood(fd, std::string(512, 'x'), 75s);
    ::close(fd);
    RunResult r = Result(exit);
    EXPECT_EQ(exit, 255) << "the run went on past its time limit\n" << r.Stderr;
    EXPECT_NE(r.Screen.find("Your time limit has expired, please call back tomorrow."), std::string::npos) << r.Screen;
    // The drop file handed back, with the minute used.
    const std::string drop = ReadFile(dir_ / "PCEDOOR.DA1");
    ASSERT_EQ(drop.size(), drop_.size());
    for (std::size_t i = 0; i < drop.size(); ++i) {
        if (i != TimeLeftOffset && i != TimeLeftOffset + 1) {
            ASSERT_EQ(drop[i], drop_[i]) << "drop file byte " << i;
        }
    }
    const auto left = static_cast<std::int16_t>(static_cast<unsigned char>(drop[TimeLeftOffset]) |
                                                static_cast<unsigned char>(drop[TimeLeftOffset + 1]) << 8);
    EXPECT_LE(left, 0);
}

TEST_F(HeldLine, TheSysopsHangUpEndsACallerWhoTypesAndNeverReads) {
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    keysFd_ = keys[0];
    const int fd = StartAndConnect();
    ::close(keys[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Flood(fd, std::string(512, 'x'), 120s, true), -2) << "the door kept reading the caller's keys";
    const auto pressed = Now();
    ASSERT_EQ(::write(keys[1], "\x1bh", 2), 2);  // Alt-H
    int exit = Flood(fd, std::string(512, 'x'), 5s);
    const auto took = Now() - pressed;
    ::close(fd);
    ::close(keys[1]);
    EXPECT_EQ(exit, 255) << Result(exit).Stderr;
    EXPECT_LT(took, 5s);
    ExpectDropFileHandedBack();
}

TEST_F(HeldLine, ANegotiationFloodDoesNotGrowTheDoor) {
    const int fd = StartAndConnect(",telnet");
    ASSERT_GE(fd, 0);
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += "\xff\xfd\x63";  // IAC DO 99, which the door refuses
    ASSERT_EQ(Flood(fd, flood, 10s), -1) << Result(-1).Stderr;
    const long peak = PeakKilobytes();
    ::close(fd);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "kilobytes at the peak";
    EXPECT_EQ(WaitExit(10s), 99);
}

TEST_F(HeldLine, A300BitPerSecondCallerReadsTheWholeRefusal) {
    Caller caller;
    StartWithSocket(caller, ",baud=300");
    // Typed ahead, the attempt waits in the ring through the slide; the
    // refusal goes out behind all of the slide's bytes.
    ASSERT_TRUE(caller.WaitFor("KORVANEX v1.0", 30s)) << caller.Received;
    caller.Type("nope\r");
    caller.ReadToEnd(240s);
    const int exit = WaitExit(10s);
    EXPECT_EQ(exit, 255) << Result(exit).Stderr;
    const std::string last =
        " and you can't access this door." + std::string(38, ' ') + "\r\n" + std::string(71, ' ') + "\r\n";
    EXPECT_NE(caller.Received.find(" The password you have entered was wrong. This means that this is noted"),
              std::string::npos)
        << caller.Received;
    EXPECT_EQ(caller.Received.size() - caller.Received.rfind(last), last.size()) << "the refusal was cut";
}

}  // namespace
