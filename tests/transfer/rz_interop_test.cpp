// The sender against the real receiver `rz` (Debian's lrzsz), started on the
// other end of a socket pair, in a folder of its own: the received files are
// compared byte for byte. Sizes at the block and window edges, a few
// megabytes of random data, a mixed-case name, several files of one mask, a
// receiver that resumes a partial file, one that refuses a file it has, and a
// line that corrupts a few bytes. (rz asks for no window: the ZCRCW path is
// tested against the scripted receiver.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "comm/utils.h"
#include "gate/program.h"
#include "pc/machine.h"
#include "support/files.h"
#include "support/rz_peer.h"
#include "transfer/zmodem.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

class RzTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "rz (lrzsz) is not installed";
        machine = std::make_unique<pc::Machine>(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>());
        pc::InstallMachine(machine.get());
        gate::StartUp();
        fs::create_directories(send / "OUT");
        fs::create_directories(recv.path());
        machine->Env["ZORBEX_DRIVE_D"] = send.str();
    }
    void TearDown() override {
        if (machine) pc::InstallMachine(nullptr);
    }

    testsupport::RzOutcome Run(const std::string& mask, std::vector<std::string> rzArgs,
                               std::set<std::size_t> corrupt = {}) {
        return testsupport::SendToRz(mask, recv.str(), std::move(rzArgs), std::move(corrupt));
    }

    void MakeSource(const std::string& name, const std::string& content) { testsupport::WriteFile(send / "OUT" / name, content); }
    std::string Received(const std::string& name) { return testsupport::ReadFile(recv / name); }

    std::unique_ptr<pc::Machine> machine;
    testsupport::TempDir send{"rzsend"};
    testsupport::TempDir recv{"rzrecv"};
};

TEST_F(RzTest, FilesOfEverySizeArriveByteExact) {
    struct Case {
        std::string name;
        std::size_t size;
    };
    const Case cases[] = {{"EMPTY.DAT", 0},     {"ONE.DAT", 1},        {"K1.DAT", 1024},
                          {"K8.DAT", 8192},     {"K8P1.DAT", 8193},    {"BIG.DAT", 3 * 1024 * 1024 + 17},
                          {"MiXeD.Dat", 5000}};
    for (const Case& c : cases) {
        std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size + 3));
        MakeSource(c.name, content);
        testsupport::RzOutcome o = Run("D:\\OUT\\" + c.name, {});
        EXPECT_EQ(o.Code, 0) << c.name;
        EXPECT_EQ(o.RzStatus, 0) << c.name;
        std::string lower = c.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_TRUE(fs::exists(recv / lower)) << c.name;
        EXPECT_TRUE(Received(lower) == content) << c.name << ": the received file differs";
        fs::remove(send / "OUT" / c.name);
    }
}

TEST_F(RzTest, SeveralFilesOfOneMaskGoInOneSession) {
    const std::vector<std::string> names = {"A.ZIP", "B.ZIP", "C.ZIP"};
    for (std::size_t i = 0; i < names.size(); ++i) MakeSource(names[i], RandomBytes(40000 * (i + 1), static_cast<unsigned>(i)));
    MakeSource("D.TXT", "not sent");
    testsupport::RzOutcome o = Run("D:\\OUT\\*.ZIP", {});
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.RzStatus, 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower = names[i];
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(Received(lower) == RandomBytes(40000 * (i + 1), static_cast<unsigned>(i))) << lower;
    }
    EXPECT_FALSE(fs::exists(recv / "d.txt"));
}

TEST_F(RzTest, AReceiverWithPartOfTheFileResumesIt) {
    std::string content = RandomBytes(300000, 41);
    MakeSource("PART.BIN", content);
    testsupport::WriteFile(recv / "part.bin", content.substr(0, 120000));
    testsupport::RzOutcome o = Run("D:\\OUT\\PART.BIN", {"-r"});
    EXPECT_EQ(o.Code, 0);
    EXPECT_GT(o.ResumeOffset, 0);
    EXPECT_LE(o.ResumeOffset, 120000);
    EXPECT_TRUE(Received("part.bin") == content);
}

TEST_F(RzTest, AReceiverThatRefusesAFileGetsTheNextOne) {
    MakeSource("HAVE.ZIP", "the sender's copy");
    MakeSource("WANT.ZIP", RandomBytes(20000, 43));
    testsupport::WriteFile(recv / "have.zip", "the receiver's own copy");
    testsupport::RzOutcome o = Run("D:\\OUT\\*.ZIP", {"-p"});
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(Received("have.zip"), "the receiver's own copy");
    EXPECT_TRUE(Received("want.zip") == RandomBytes(20000, 43));
}

TEST_F(RzTest, ALineThatCorruptsAFewBytesStillDeliversTheFile) {
    std::string content = RandomBytes(1 << 20, 47);
    MakeSource("NOISY.BIN", content);
    testsupport::RzOutcome o = Run("D:\\OUT\\NOISY.BIN", {}, {60000, 400000, 400100, 900000});
    EXPECT_EQ(o.Code, 0);
    EXPECT_EQ(o.RzStatus, 0);
    EXPECT_GE(o.Errors, 1);
    EXPECT_TRUE(Received("noisy.bin") == content);
}

}  // namespace
}  // namespace transfer
