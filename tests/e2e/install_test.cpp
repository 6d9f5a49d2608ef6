// The install target as a sysop uses it: install into a fresh prefix, then
// run the installed launcher on a DOOR32.SYS for a local caller. The
// launcher finds the installed gate beside itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/caller.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

int Shell(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Install, TheInstalledLauncherRunsTheInstalledGate) {
    testsupport::TempDir tmp("install");
    const fs::path prefix = tmp / "prefix";
    ASSERT_EQ(Shell("'" KORVANEX_CMAKE_COMMAND "' --install '" KORVANEX_BINARY_DIR "' --prefix '" + prefix.string() +
                    "' > '" + (tmp / "install.out").string() + "' 2>&1"),
              0)
        << ReadFile(tmp / "install.out");
    for (const char* f :
         {"bin/korvanex", "bin/korvanex-door", "bin/korvanex-records", "bin/korvanex-watch",
          "share/man/man1/korvanex.1.gz", "share/man/man1/korvanex-door.1.gz", "share/man/man1/korvanex-records.1.gz",
          "share/man/man1/korvanex-watch.1.gz", "share/doc/korvanex/copyright", "share/doc/korvanex/changelog.gz",
          "share/doc/korvanex/samples/bbs/PCEDOOR.DA1.txt"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;
    EXPECT_FALSE(fs::exists(prefix / "share/doc/korvanex/samples/make-sample-bbs.sh"));

    fs::create_directories(tmp / "gate");
    WriteFile(tmp / "gate" / "KORVANEX.CFG", "Secret\r\n");
    WriteFile(tmp / "DOOR32.SYS", "0\n0\n0\nTest BBS\n1\nAnn Caller\nannie\n10\n30\n1\n1\n");
    WriteFile(tmp / "keys.in", "Secret\rR");
    std::string run = "cd '" + (tmp / "gate").string() + "' && env -u PCEXPRESS -u ZORBEX_COM1 timeout 60 '" +
                      (prefix / "bin" / "korvanex-door").string() +
                      "' --door32 ../DOOR32.SYS < ../keys.in > ../out 2>&1";
    EXPECT_EQ(Shell(run), 0) << ReadFile(tmp / "out");
    EXPECT_EQ(fs::file_size(tmp / "gate" / "node1" / "PCEDOOR.DA1"), 1704u);

    // A wrong password: the gate's own code comes through the launcher.
    WriteFile(tmp / "keys.in", "nope\r");
    EXPECT_EQ(Shell(run), 255) << ReadFile(tmp / "out");
}

// A caller on a socket the installed launcher inherits, as a BBS hands it
// over with DOOR32.SYS: the caller gets the gate, types the password, and
// the launcher ends with the gate's 0.
TEST(Install, TheInstalledLauncherGivesASocketCallerTheGate) {
    testsupport::TempDir tmp("install-sock");
    const fs::path prefix = tmp / "prefix";
    ASSERT_EQ(Shell("'" KORVANEX_CMAKE_COMMAND "' --install '" KORVANEX_BINARY_DIR "' --prefix '" + prefix.string() +
                    "' > '" + (tmp / "install.out").string() + "' 2>&1"),
              0)
        << ReadFile(tmp / "install.out");
    fs::create_directories(tmp / "gate");
    WriteFile(tmp / "gate" / "KORVANEX.CFG", "Secret\r\n");
    WriteFile(tmp / "DOOR32.SYS", "2\r\n5\r\n38400\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n10\r\n30\r\n1\r\n1\r\n");

    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const std::string launcher = (prefix / "bin" / "korvanex-door").string();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        testsupport::HandOverDoorEnd(sv, 5);
        if (::chdir((tmp / "gate").c_str()) != 0) ::_exit(120);
        int null = ::open("/dev/null", O_RDWR);
        int err = ::open((tmp / "stderr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::unsetenv("PCEXPRESS");
        ::unsetenv("ZORBEX_COM1");
        ::unsetenv("ZORBEX_CONSOLE");
        ::execl(launcher.c_str(), "korvanex-door", "--door32", "../DOOR32.SYS", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(sv[1]);
    testsupport::Caller peer(sv[0]);
    const std::string& seen = peer.Received;
    auto waitFor = [&](const std::string& text) { return peer.WaitFor(text, std::chrono::seconds(30)); };
    EXPECT_TRUE(waitFor("\x1b[5;2HsMASH tHA pASSWORD :")) << seen;
    ASSERT_EQ(::write(sv[0], "Secret\r\0", 8), 8);  // Enter as a telnet client sends it
    EXPECT_TRUE(waitFor("Access Granted.")) << seen;
    ASSERT_EQ(::write(sv[0], "R", 1), 1);
    waitFor("the line closes");
    peer.HangUp();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(tmp / "stderr.out");
    EXPECT_NE(seen.find("\xff\xfb"), std::string::npos);  // the door spoke telnet: IAC WILL
}

// The installed programs as a sysop uses them to put the gate in front of
// another door: installed once into a fresh prefix for these tests.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir("installed");
        const fs::path prefix = root_->path() / "prefix";
        ASSERT_EQ(Shell("'" KORVANEX_CMAKE_COMMAND "' --install '" KORVANEX_BINARY_DIR "' --prefix '" +
                        prefix.string() + "' > '" + (root_->path() / "install.out").string() + "' 2>&1"),
                  0)
            << ReadFile(root_->path() / "install.out");
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::string Bin(const std::string& program) { return (root_->path() / "prefix" / "bin" / program).string(); }

    void SetUp() override {
        fs::create_directories(dir_ / "gate");
        WriteFile(dir_ / "gate" / "KORVANEX.CFG", "Secret\r\n");
        // The protected door: it greets the caller on the connection it was
        // handed (descriptor 5), notes what it was given, and ends with 42.
        WriteFile(dir_ / "door.sh",
                  "#!/bin/sh\n"
                  "printf 'PROTECTED DOOR for %s\\r\\n' \"$1\" >&5\n"
                  "printf '%s|%s|%s' \"$PWD\" \"${PCEXPRESS-unset}\" \"${ZORBEX_COM1-unset}\" > ../door.ran\n"
                  "exit 42\n");
        fs::permissions(dir_ / "door.sh", fs::perms::owner_all);
    }

    // Runs the installed launcher in the gate's folder, its descriptor 5
    // the door's end of a socket pair (as a BBS passes its caller) unless
    // onStdio puts a connected TCP socket on standard input and output. The
    // caller gets the other end; returns the launcher's exit code.
    int RunCaller(const std::vector<std::string>& args, const std::function<void(testsupport::Caller&)>& talk,
                  bool onStdio = false) {
        int door = -1, caller = -1;
        if (onStdio) {
            TcpPair(door, caller);
        } else {
            int sv[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            door = sv[1];
            caller = sv[0];
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            // Either end may sit at descriptor 5 already.
            const int pair[2] = {caller, door};
            if (onStdio) {
                ::close(caller);
            } else {
                testsupport::HandOverDoorEnd(pair, 5);
            }
            if (::chdir((dir_ / "gate").c_str()) != 0) ::_exit(120);
            int null = ::open("/dev/null", O_RDWR);
            int err = ::open((dir_ / "stderr.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(onStdio ? door : null, 0);
            ::dup2(onStdio ? door : null, 1);
            ::dup2(err, 2);
            if (onStdio) ::close(door);
            ::unsetenv("PCEXPRESS");
            ::unsetenv("ZORBEX_COM1");
            ::unsetenv("ZORBEX_CONSOLE");
            std::vector<char*> argv{const_cast<char*>("korvanex-door")};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(Bin("korvanex-door").c_str(), argv.data());
            ::_exit(121);
        }
        ::close(door);
        testsupport::Caller peer(caller);
        talk(peer);
        peer.HangUp();
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void TcpPair(int& a, int& b) {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
        b = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(b, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        a = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }

    std::string Stderr() const { return ReadFile(dir_ / "stderr.out"); }

    static testsupport::TempDir* root_;
    testsupport::TempDir tmp_{"installed-run"};
    const fs::path dir_ = tmp_.path();
};

testsupport::TempDir* Installed::root_ = nullptr;

const std::string Door32Telnet = "2\r\n5\r\n38400\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n10\r\n30\r\n1\r\n1\r\n";
const std::string Door32Local = "0\r\n0\r\n0\r\nTest BBS\r\n1\r\nAnn Caller\r\nannie\r\n10\r\n30\r\n1\r\n1\r\n";

// The gate in front of a door, in one line: the password matches, the
// protected door runs on the caller's connection in the gate's folder with
// the BBS's environment, and its exit code is the launcher's.
TEST_F(Installed, ThenRunsTheProtectedDoorOnTheCallersConnectionAfterAGrantedPassword) {
    WriteFile(dir_ / "DOOR32.SYS", Door32Telnet);
    int code = RunCaller({"--door32", "../DOOR32.SYS", "--then", "../door.sh", "node1"}, [](testsupport::Caller& c) {
        EXPECT_TRUE(c.WaitFor("sMASH tHA pASSWORD :", std::chrono::seconds(30))) << c.Received;
        c.Type(std::string("Secret\r\0", 8));
        EXPECT_TRUE(c.WaitFor("Access Granted.", std::chrono::seconds(30))) << c.Received;
        c.Type("R");
        EXPECT_TRUE(c.WaitFor("PROTECTED DOOR for node1\r\n", std::chrono::seconds(30))) << c.Received;
    });
    EXPECT_EQ(code, 42) << Stderr();
    EXPECT_EQ(ReadFile(dir_ / "door.ran"), (dir_ / "gate").string() + "|unset|unset");
    EXPECT_NE(Stderr().find("korvanex-door: caller on descriptor 5, a socket (DOOR32.SYS line 2, comm type 2 telnet)"),
              std::string::npos)
        << Stderr();
}

TEST_F(Installed, ThenAfterARefusalEndsWith255AndTheProtectedDoorNeverRuns) {
    WriteFile(dir_ / "DOOR32.SYS", Door32Telnet);
    int code = RunCaller({"--door32", "../DOOR32.SYS", "--then", "../door.sh"}, [](testsupport::Caller& c) {
        EXPECT_TRUE(c.WaitFor("sMASH tHA pASSWORD :", std::chrono::seconds(30))) << c.Received;
        c.Type(std::string("secret\r\0", 8));
        EXPECT_TRUE(c.WaitFor("The password you have entered was wrong", std::chrono::seconds(30))) << c.Received;
        c.ReadToEnd();
        EXPECT_EQ(c.Received.find("PROTECTED DOOR"), std::string::npos);
    });
    EXPECT_EQ(code, 255) << Stderr();
    EXPECT_FALSE(fs::exists(dir_ / "door.ran"));
    EXPECT_NE(ReadFile(dir_ / "gate" / "KORVANEX.LOG").find("Ann Caller entered \"******\""), std::string::npos);
}

// One version faces the sysop: the launcher's --version and the gate's title.
TEST_F(Installed, VersionIsTheOneTheGatesTitleShows) {
    ASSERT_EQ(Shell("'" + Bin("korvanex-door") + "' --version > '" + (dir_ / "version.out").string() + "' 2>&1"), 0);
    std::istringstream out(ReadFile(dir_ / "version.out"));
    std::string first;
    std::getline(out, first);
    const std::string head = "korvanex-door (KORVANEX) ";
    ASSERT_EQ(first.rfind(head, 0), 0u) << first;
    const std::string version = first.substr(head.size());
    ASSERT_FALSE(version.empty());
    WriteFile(dir_ / "DOOR32.SYS", Door32Telnet);
    RunCaller({"--door32", "../DOOR32.SYS"}, [&](testsupport::Caller& c) {
        EXPECT_TRUE(c.WaitFor(" KORVANEX v" + version + " \xc4", std::chrono::seconds(30))) << c.Received;
    });
}

// A remote drop file whose port has nothing behind it: the gate names the
// setting to make, and notes a setting made for another port.
TEST_F(Installed, ARemoteDropFileWithoutItsPortSettingNamesIt) {
    const fs::path bbs = dir_ / "bbs";
    fs::create_directories(bbs);
    WriteFile(dir_ / "drop.txt",
              "Record = DoorUser\nUserName = Ann Caller\nComPort = 1\nLocalFlag = 0\nTimeLeft = 30\n");
    WriteFile(dir_ / "config.txt", "Record = BbsConfig\nBoardName = Test\n");
    ASSERT_EQ(Shell("'" + Bin("korvanex-records") + "' make '" + (dir_ / "drop.txt").string() + "' '" +
                    (bbs / "PCEDOOR.DA1").string() + "' && '" + Bin("korvanex-records") + "' make '" +
                    (dir_ / "config.txt").string() + "' '" + (bbs / "EXPRESS.CF1").string() + "'"),
              0);
    // The listener behind COM2 must not hold the door: it is never opened.
    const std::string run = "cd '" + (dir_ / "gate").string() +
                            "' && env -u ZORBEX_COM1 -u ZORBEX_CONSOLE PCEXPRESS='" + bbs.string() +
                            "' ZORBEX_COM2=tcp-listen:127.0.0.1:1,telnet timeout 60 '" + Bin("korvanex") +
                            "' -N1 < /dev/null > /dev/null 2> ../stderr.out";
    EXPECT_EQ(Shell(run), 202) << Stderr();
    EXPECT_NE(Stderr().find("Failed to open port..."), std::string::npos) << Stderr();
    EXPECT_NE(Stderr().find("korvanex: the drop file uses COM1 (ComPort 1); ZORBEX_COM1 is not set"), std::string::npos)
        << Stderr();
    EXPECT_NE(Stderr().find("korvanex: ZORBEX_COM2 is set, but the drop file uses COM1 (ComPort 1); ZORBEX_COM2 was "
                            "not opened"),
              std::string::npos)
        << Stderr();
}

// inetd, systemd socket units and stdio-mode BBS entries put a raw TCP
// connection on standard input and output: the door offers telnet there
// (it echoes, so the caller's client does not show the password), and
// --raw leaves it out.
TEST_F(Installed, StdioOnATcpSocketOffersTelnetUnlessRaw) {
    WriteFile(dir_ / "DOOR32.SYS", Door32Local);
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "--raw" : "telnet");
        std::vector<std::string> args{"--door32", "../DOOR32.SYS", "--stdio"};
        if (raw) args.push_back("--raw");
        std::string seen;
        RunCaller(
            args,
            [&](testsupport::Caller& c) {
                EXPECT_TRUE(c.WaitFor("sMASH tHA pASSWORD :", std::chrono::seconds(30))) << c.Received;
                seen = c.Received;
            },
            true);
        EXPECT_EQ(seen.find("\xff\xfb\x01") != std::string::npos, !raw) << seen;  // IAC WILL ECHO
        EXPECT_NE(Stderr().find(raw ? "(--raw), no telnet" : "standard input is a TCP socket, so telnet unless --raw"),
                  std::string::npos)
            << Stderr();
    }
}

// A UTF-8 caller's terminal (pyte) that already holds text: the door's
// clear screen also homes the cursor, so the title lands on row 2, below the
// empty first line, not below what the terminal held.
TEST_F(Installed, AUtf8CallersFirstScreenStartsAtTheTop) {
    WriteFile(dir_ / "DOOR32.SYS", Door32Telnet);
    std::string seen;
    RunCaller({"--door32", "../DOOR32.SYS", "--utf8", "--raw"}, [&](testsupport::Caller& c) {
        EXPECT_TRUE(c.WaitFor("sMASH tHA pASSWORD :", std::chrono::seconds(30))) << c.Received;
        seen = c.Received;
    });
    std::string held;
    for (int i = 1; i <= 5; ++i) held += "BBS menu line " + std::to_string(i) + "\r\n";
    WriteFile(dir_ / "caller.bin", held + seen);
    WriteFile(dir_ / "render.py",
              "import sys, pyte\n"
              "screen = pyte.Screen(80, 25)\n"
              "pyte.ByteStream(screen).feed(open(sys.argv[1], 'rb').read())\n"
              "with open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
              "    for line in screen.display: out.write(line.rstrip() + '\\n')\n");
    ASSERT_EQ(Shell("/usr/bin/python3 '" + (dir_ / "render.py").string() + "' '" + (dir_ / "caller.bin").string() +
                    "' '" + (dir_ / "caller.txt").string() + "'"),
              0);
    std::istringstream rows(ReadFile(dir_ / "caller.txt"));
    std::vector<std::string> row;
    for (std::string line; std::getline(rows, line);) row.push_back(line);
    ASSERT_GE(row.size(), 5u);
    EXPECT_EQ(row[0], "");
    EXPECT_EQ(row[1].rfind(" KORVANEX v", 0), 0u) << ReadFile(dir_ / "caller.txt");
    EXPECT_NE(row[4].find("sMASH tHA pASSWORD :"), std::string::npos) << ReadFile(dir_ / "caller.txt");
}

}  // namespace
