// The real korvanex-door as a BBS starts it for a local caller: a DOOR32.SYS
// or DOOR.SYS in the BBS's node folder, the gate's folder as the current
// folder, the keys piped in. The launcher's exit code is the gate's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/run/records.h"
#include "support/bbs_folder.h"
#include "support/caller.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

const std::string Launcher = KORVANEX_BINARY_DIR "/korvanex-door";

// A local caller on node 4 with 30 minutes.
const std::string Door32Local = "0\r\n0\r\n0\r\nTest BBS 1.0\r\n7\r\nAnn Caller\r\nannie\r\n30\r\n30\r\n1\r\n4\r\n";

struct RunResult {
    int Exit = -1;
    std::string Stderr;
    std::string Screen;
};

class LauncherRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "bbs");
        fs::create_directories(dir_ / "gate");
        WriteFile(dir_ / "gate" / "KORVANEX.CFG", "Secret\r\n");
    }

    RunResult Run(const std::string& args, const std::string& keys) {
        WriteFile(dir_ / "keys.in", keys);
        std::string d = dir_.string();
        std::string cmd = "cd '" + d + "/gate' && env -u PCEXPRESS ZORBEX_COM1=stdio ZORBEX_SCREEN_DUMP='" + d +
                          "/screen.out' timeout 60 '" + Launcher + "' " + args +
                          " < ../keys.in > ../stdout.out 2> ../stderr.out";
        int status = std::system(cmd.c_str());
        RunResult r;
        r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Stderr = ReadFile(dir_ / "stderr.out");
        r.Screen = ReadFile(dir_ / "screen.out");
        return r;
    }

    std::unique_ptr<door::DoorUserRec> DropFileBack(const fs::path& p) {
        std::string bytes = ReadFile(p);
        EXPECT_EQ(bytes.size(), door::DoorUserSize);
        auto u = std::make_unique<door::DoorUserRec>();
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), u->Raw.size()), u->Raw.begin());
        door::DecodeRecord(*u);
        return u;
    }

    testsupport::TempDir tmp_{"launch"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(LauncherRun, ALocalDoor32CallerTypesThePasswordAndTheGatesZeroComesBack) {
    WriteFile(dir_ / "bbs" / "door32.sys", Door32Local);
    // The folder stands for the drop file in it; the ZORBEX_COM1 the BBS left
    // in the environment does not hold for a local caller.
    RunResult r = Run("--door32 ../bbs", "Secret\rR");
    EXPECT_EQ(r.Exit, 0) << r.Stderr;
    EXPECT_NE(r.Screen.find("Access Granted."), std::string::npos) << r.Screen;
    auto u = DropFileBack(dir_ / "gate" / "node4" / "PCEDOOR.DA4");
    EXPECT_EQ(u->UserName.view(), "Ann Caller");
    EXPECT_EQ(u->LocalFlag, 1);
    EXPECT_EQ(u->Node, 4);
    EXPECT_GE(u->TimeLeft, 29);  // written back by the gate
    EXPECT_EQ(ReadFile(dir_ / "gate" / "node4" / "EXPRESS.CF4").size(), door::BbsConfigSize);
    EXPECT_FALSE(fs::exists(dir_ / "gate" / "KORVANEX.LOG"));
}

TEST_F(LauncherRun, AWrongPasswordGivesTheGates255AndItsLogLine) {
    std::string doorSys = "COM0:\n0\n8\n2\n0\nY\nY\nY\nY\nBo Caller\nUtrecht\n\n\n\n10\n1\n01/01/26\n600\n10\nNG\n";
    WriteFile(dir_ / "bbs" / "DOOR.SYS", doorSys);
    RunResult r = Run("--doorsys ../bbs/DOOR.SYS --node-dir " + (dir_ / "n").string() + " -T", "nope\r");
    EXPECT_EQ(r.Exit, 255) << r.Stderr;
    EXPECT_EQ(ReadFile(dir_ / "gate" / "KORVANEX.LOG").rfind("Bo Caller entered \"****\"", 0), 0u);
    auto u = DropFileBack(dir_ / "n" / "PCEDOOR.DA2");
    EXPECT_EQ(u->Location.view(), "Utrecht");
    EXPECT_EQ(u->AnsiFlag, 0);
    EXPECT_EQ(u->TimeLeft, 10);  // -T: no time limit, so none is taken off
}

TEST_F(LauncherRun, ADropFileThatCannotBeUsedEndsWith100NamingFileAndLine) {
    struct Case {
        const char* Name;
        const char* Text;  // nullptr: no file
        std::string Message;
    };
    const std::string file = (dir_ / "bbs" / "DOOR32.SYS").string();
    const Case cases[] = {
        {"missing", nullptr, file + ": the drop file cannot be read: No such file or directory"},
        {"truncated", "2\r\n5\r\n38400\r\n",
         file + ": the file ends after line 3; line 4 (the BBS program's name) is missing"},
        {"malformed", "0\r\n0\r\n0\r\nX\r\n1\r\nA\r\nB\r\nhigh\r\n30\r\n1\r\n4\r\n",
         file + ", line 8 (the security level): \"high\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(dir_ / "bbs" / "DOOR32.SYS");
        if (c.Text) WriteFile(dir_ / "bbs" / "DOOR32.SYS", c.Text);
        RunResult r = Run("--door32 '" + file + "'", "Secret\rR");
        EXPECT_EQ(r.Exit, 100);
        EXPECT_EQ(r.Stderr, "korvanex-door: " + c.Message + "\n");
        EXPECT_FALSE(fs::exists(dir_ / "gate" / "node4"));
    }
}

// With --then the gate runs as the launcher's child: a stop signal the BBS
// sends the launcher reaches the gate, which ends its run (the records
// written back), and the protected door never runs.
TEST_F(LauncherRun, AStopSignalToTheLauncherEndsTheGateAndNotTheProtectedDoor) {
    WriteFile(dir_ / "bbs" / "DOOR32.SYS", Door32Local);
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir((dir_ / "gate").c_str()) != 0) ::_exit(120);
        ::dup2(keys[0], 0);  // no key ever comes: the gate waits at its prompt
        ::close(keys[1]);
        int out = ::open((dir_ / "stdout.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::unsetenv("PCEXPRESS");
        ::unsetenv("ZORBEX_CONSOLE");
        ::execl(Launcher.c_str(), "korvanex-door", "--door32", "../bbs", "--then", "/bin/sh", "-c", "touch ../door.ran",
                static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(keys[0]);
    // Once the gate runs as the launcher's child (the signal may reach the
    // gate before or after it installed its own handlers).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const fs::path children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    while (ReadFile(children).empty() && std::chrono::steady_clock::now() < deadline) ::usleep(20000);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the launcher did not end: " << ReadFile(dir_ / "stdout.out");
    }
    ::close(keys[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << ReadFile(dir_ / "stdout.out");
    EXPECT_FALSE(fs::exists(dir_ / "door.ran"));
}

TEST_F(LauncherRun, ABadCommandLineEndsWith2AndAMissingGateWith127) {
    WriteFile(dir_ / "bbs" / "DOOR32.SYS", Door32Local);
    RunResult r = Run("--door32 ../bbs --bogus", "");
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Stderr.rfind("korvanex-door: unknown option --bogus\nusage:", 0), 0u) << r.Stderr;
    r = Run("--door32 ../bbs --gate ./no-such-gate", "");
    EXPECT_EQ(r.Exit, 127);
    EXPECT_NE(r.Stderr.find("no-such-gate: the gate cannot be started"), std::string::npos) << r.Stderr;
}

}  // namespace

namespace {

// The caller on an inherited socket, as a BBS hands it over: the launcher
// must keep the descriptor open across its exec, point ZORBEX_COM1 at it,
// and pass the gate's exit code through. A stand-in gate writes what it was given to the caller.
TEST(LauncherSocket, TheGateInheritsTheCallersSocketAndItsExitCodeComesBack) {
    testsupport::TempDir tmp("launch-sock");
    const fs::path dir = tmp.path();
    WriteFile(dir / "DOOR32.SYS", "2\r\n5\r\n115200\r\nTest BBS\r\n7\r\nAnn Caller\r\nannie\r\n30\r\n30\r\n1\r\n3\r\n");
    WriteFile(dir / "gate.sh",
              "#!/bin/sh\nprintf '%s|%s|%s|%s' \"$ZORBEX_COM1\" \"$PCEXPRESS\" \"$1\" \"$2\" >&5\nexit 42\n");
    fs::permissions(dir / "gate.sh", fs::perms::owner_all);

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        testsupport::HandOverDoorEnd(sv, 5);
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        ::execl(Launcher.c_str(), "korvanex-door", "--door32", "DOOR32.SYS", "--gate", "./gate.sh", "-T",
                static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(sv[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(sv[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(sv[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(got, "fd:5,telnet|" + (dir / "node3").string() + "|-N3|-T");
    auto bytes = ReadFile(dir / "node3" / "PCEDOOR.DA3");
    ASSERT_EQ(bytes.size(), door::DoorUserSize);
    EXPECT_EQ(bytes[1383], 0);  // LocalFlag: a remote caller
}

// A UTF-8 caller on an inherited socket (--utf8 --raw): a real terminal
// emulator (pyte) on the caller's side draws the same screen as the sysop's,
// which stays code page 437 (its dump is the same glyphs as UTF-8), and the
// caller's UTF-8 password with a letter above 7Fh matches.
TEST(LauncherSocket, AUtf8CallerSeesTheSysopsScreenAndTypesInUtf8) {
    testsupport::TempDir tmp("launch-utf8");
    const fs::path dir = tmp.path();
    WriteFile(dir / "DOOR32.SYS", "2\r\n5\r\n115200\r\nTest BBS\r\n7\r\nAnn Caller\r\nannie\r\n30\r\n30\r\n1\r\n3\r\n");
    WriteFile(dir / "KORVANEX.CFG",
              "Gr\x81\xe1"
              "e\r\n");  // "Gruesse" with u umlaut and sharp s, code page 437

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        testsupport::HandOverDoorEnd(sv, 5);
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::setenv("ZORBEX_SCREEN_DUMP", (dir / "sysop.txt").c_str(), 1);
        ::unsetenv("ZORBEX_CONSOLE");
        ::execl(Launcher.c_str(), "korvanex-door", "--door32", "DOOR32.SYS", "--utf8", "--raw",
                static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(sv[1]);
    testsupport::Caller peer(sv[0]);
    const std::string& seen = peer.Received;
    auto waitFor = [&](const std::string& text) { return peer.WaitFor(text, std::chrono::seconds(30)); };
    EXPECT_TRUE(waitFor("\x1b[5;2HsMASH tHA pASSWORD :")) << seen;
    EXPECT_NE(seen.find("\u2500"), std::string::npos);  // the title's line as UTF-8
    const std::string typed = "Gr\u00fc\u00dfe\r";
    ASSERT_EQ(::write(sv[0], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_TRUE(waitFor("Access Granted.")) << seen;
    ASSERT_EQ(::write(sv[0], "R", 1), 1);
    waitFor("the line closes");
    peer.HangUp();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    WriteFile(dir / "caller.bin", seen);
    WriteFile(dir / "render.py",
              "import sys, pyte\n"
              "screen = pyte.Screen(80, 25)\n"
              "pyte.ByteStream(screen).feed(open(sys.argv[1], 'rb').read())\n"
              "with open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
              "    for line in screen.display: out.write(line.rstrip() + '\\n')\n");
    std::string cmd = "/usr/bin/python3 '" + (dir / "render.py").string() + "' '" + (dir / "caller.bin").string() +
                      "' '" + (dir / "caller.txt").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string caller = ReadFile(dir / "caller.txt");
    std::string sysop = ReadFile(dir / "sysop.txt");
    // Trailing empty rows: the dump stops at the last row with text.
    while (caller.size() >= 2 && caller.substr(caller.size() - 2) == "\n\n") caller.pop_back();
    while (sysop.size() >= 2 && sysop.substr(sysop.size() - 2) == "\n\n") sysop.pop_back();
    EXPECT_EQ(caller, sysop);
    EXPECT_NE(sysop.find("Access Granted."), std::string::npos);
}

}  // namespace
