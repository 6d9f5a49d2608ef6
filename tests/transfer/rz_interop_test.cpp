// The sender against the real receiver `rz` (Debian's lrzsz), started on the
// other end of a socket pair, in a folder of its own: the received files are
// compared byte for byte. Sizes at the block and window edges, a few
// megabytes of random data, a mixed-case name, several files of one mask, a
// receiver that resumes a partial file, one that refuses a file it has, and a
// line that corrupts a few bytes; and one file through the whole serial stack
// (UART driver, UART model, the host's fd line). (rz asks for no window: the
// ZCRCW path is tested against the scripted receiver.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "comm/utils.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "pc/host/com_config.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/line.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_transfer.h"
#include "support/files.h"
#include "support/rz_peer.h"
#include "transfer/send_file.h"
#include "transfer/serial_link.h"
#include "transfer/zmodem.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

using testsupport::RandomBytes;

class RzTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "rz (lrzsz) is not installed";
        machine = std::make_unique<pc::Machine>(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>());
        pc::InstallMachine(machine.get());
        testsupport::StartTransfer();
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

    void MakeSource(const std::string& name, const std::string& content) {
        testsupport::WriteFile(send / "OUT" / name, content);
    }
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
    const Case cases[] = {{"EMPTY.DAT", 0},   {"ONE.DAT", 1},     {"K1.DAT", 1024},
                          {"K8.DAT", 8192},   {"K8P1.DAT", 8193}, {"BIG.DAT", 3 * 1024 * 1024 + 17},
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
    for (std::size_t i = 0; i < names.size(); ++i)
        MakeSource(names[i], RandomBytes(40000 * (i + 1), static_cast<unsigned>(i)));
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

// The whole serial stack between the sender and rz: the UART driver with its
// rings and interrupt handler, the UART model, and the host's fd line.
TEST_F(RzTest, AFileGoesThroughTheUartDriverAndAHostLineToRz) {
    std::string content = RandomBytes(200000, 59);
    MakeSource("UART.BIN", content);
    int ours = -1;
    pid_t pid = testsupport::StartPeer("/usr/bin/rz", recv.str(), {"-q"}, ours);
    ASSERT_GT(pid, 0);
    pc::ComSetting setting;
    setting.Endpoint = pc::ComEndpoint::Fd;
    setting.Fd = ours;
    std::string error;
    auto line = pc::OpenHostLine(
        setting, [](std::string_view) {}, error);
    ASSERT_TRUE(line) << error;
    pc::AttachComLine(0, pc::WrapComLine(std::move(line), setting, pc::M().Time()), {});
    const std::uint16_t base = comm::PortAddresses[0].Base;
    if (comm::UartType(base, true) == comm::Uart16550A) comm::SetFifo(base, true, 8);
    comm::PortRef port = nullptr;
    comm::PortDriver.OpenPortAsIs(port, 0, 5000, 5000);  // the door's rings
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(comm::LastPortError, 0);

    SerialLink link(port);
    ZmodemSender* z = nullptr;
    CreateZmodem(z, &link);
    ASSERT_NE(z, nullptr);
    SetSendMask(*z->Proto, "D:\\OUT\\UART.BIN");
    // The engine gives the time slice away whenever it waits: no idle hook.
    RunZmodemSend(*z);
    EXPECT_EQ(comm::LastPortError, 0);
    DestroyZmodem(z);
    comm::DrainOutput(port, 36);  // the closing "OO"
    comm::PortDriver.ClosePort(port);
    pc::DetachComLine(0);
    EXPECT_EQ(testsupport::WaitPeer(pid, 30), 0);
    EXPECT_TRUE(Received("uart.bin") == content);
}

// The caller's receiver goes away in the middle of a send through the door's
// send command: the lost carrier ends the send at once and the window is
// gone from the local screen.
TEST_F(RzTest, AReceiverThatGoesAwayInTheMiddleEndsTheSendAtOnce) {
    MakeSource("LONG.BIN", RandomBytes(8 * 1024 * 1024, 67));
    int ours = -1;
    pid_t pid = testsupport::StartPeer("/usr/bin/rz", recv.str(), {"-q"}, ours);
    ASSERT_GT(pid, 0);
    pc::ComSetting setting;
    setting.Endpoint = pc::ComEndpoint::Fd;
    setting.Fd = ours;
    std::string error;
    auto line = pc::OpenHostLine(
        setting, [](std::string_view) {}, error);
    ASSERT_TRUE(line) << error;
    pc::AttachComLine(0, pc::WrapComLine(std::move(line), setting, pc::M().Time()), {});
    comm::PortRef port = nullptr;
    comm::PortDriver.OpenPortAsIs(port, 0, 5000, 5000);
    ASSERT_NE(port, nullptr);
    door::DoorPort = port;  // the door's port: the send takes it from there
    door::DoorConfig.LocalMode = false;
    door::DoorConfig.CarrierCheck = true;
    machine->Screen.Write("before the send");
    const pc::Cell first = machine->Screen.At(1, 1);
    // rz is stopped once the data flows: when its file holds a quarter of a
    // megabyte (a fixed delay would find a fast send already done).
    const fs::path partial = recv / "long.bin";
    std::thread killer([pid, partial] {
        for (int ms = 0; ms < 20000; ++ms) {
            std::error_code ec;
            const auto size = fs::file_size(partial, ec);  // (uintmax_t)-1 while there is no file
            if (!ec && size >= 256u * 1024) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
    });
    const double t0 = testsupport::MonotonicSeconds();
    const bool sent = SendFile("D:\\OUT\\LONG.BIN");
    const double seconds = testsupport::MonotonicSeconds() - t0;
    killer.join();
    testsupport::WaitPeer(pid, 5);
    EXPECT_FALSE(sent);
    EXPECT_LT(seconds, 10.0);  // not the minute of a reply's time-out
    EXPECT_EQ(first.Ch, 'b');
    EXPECT_EQ(machine->Screen.At(1, 1), first);  // the saved screen is back
    EXPECT_LT(fs::file_size(recv / "long.bin"), 8u * 1024 * 1024);
    door::DoorPort = nullptr;
    comm::PortDriver.ClosePort(port);
    pc::DetachComLine(0);
}

}  // namespace
}  // namespace transfer
