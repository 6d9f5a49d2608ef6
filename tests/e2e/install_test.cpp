// The install target as a sysop uses it: install into a fresh prefix, then
// run the installed launcher on a DOOR32.SYS for a local caller. The
// launcher finds the installed gate beside itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    for (const char* f : {"bin/korvanex", "bin/korvanex-door", "bin/korvanex-records", "share/man/man1/korvanex.1",
                          "share/man/man1/korvanex-door.1", "share/man/man1/korvanex-records.1",
                          "share/doc/korvanex/samples/bbs/PCEDOOR.DA1.txt"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;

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

}  // namespace
