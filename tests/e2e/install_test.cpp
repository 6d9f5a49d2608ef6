// The install target as a sysop uses it: install into a fresh prefix, then
// run the installed launcher on a DOOR32.SYS for a local caller. The
// launcher finds the installed gate beside itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
                      (prefix / "bin" / "korvanex-door").string() + "' --door32 ../DOOR32.SYS < ../keys.in > ../out 2>&1";
    EXPECT_EQ(Shell(run), 0) << ReadFile(tmp / "out");
    EXPECT_EQ(fs::file_size(tmp / "gate" / "node1" / "PCEDOOR.DA1"), 1704u);

    // A wrong password: the gate's own code comes through the launcher.
    WriteFile(tmp / "keys.in", "nope\r");
    EXPECT_EQ(Shell(run), 255) << ReadFile(tmp / "out");
}

}  // namespace
