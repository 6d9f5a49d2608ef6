// The gate's door screen under the test machine: the slide on the machine's
// clock, the colours and places of the texts, the wait for R, and the
// longest password with its cut log line; a stop request from the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "door/run/records.h"
#include "gate/gate.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

class GateFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.machine().Env["PCEXPRESS"] = dir_.string();
        machine.machine().Args = {"-N1"};
        machine.clock().Set(1996, 11, 18, 9, 5, 3);

        // A local caller with ANSI on, made with the door's own record layout.
        gate::StartUp();
        auto& user = door::DoorUser;
        user.UserName = "Jo";
        user.TimeLeft = 30;
        user.AnsiFlag = 1;
        user.LocalFlag = 1;
        door::EncodeRecord(user);
        Write("PCEDOOR.DA1", std::string(user.Raw.begin(), user.Raw.end()));
    }
    void Write(const std::string& name, const std::string& bytes) { testsupport::WriteFile(dir_ / name, bytes); }
    std::string Read(const std::string& name) { return testsupport::ReadFile(dir_ / name); }
    int Foreground(int column, int row) { return machine.machine().Screen.At(column, row).Attr & 0x0F; }

    pc::TestMachine machine;
    testsupport::TempDir tmp_{"flow", testsupport::TempDir::Enter::Yes};
    const fs::path dir_ = tmp_.path();
};

TEST_F(GateFlowTest, TheDoorScreenSlidesThePromptAndWaitsForR) {
    Write("KORVANEX.CFG", "Secret\r\n");
    machine.Type("Secret\r");
    machine.TypeKey({0, 0x48});  // Up: an extended key is not R
    machine.Type("xr");

    EXPECT_EQ(gate::RunGate(), 0);
    EXPECT_TRUE(gate::PasswordAccepted);

    EXPECT_EQ(machine.Row(2).substr(0, 14), " KORVANEX v1.0");
    EXPECT_EQ(Foreground(2, 2), 2);
    // The prompt rests at column 2, the masked field at column 23; nothing
    // of the slide is left on the row.
    EXPECT_EQ(machine.Row(5), " sMASH tHA pASSWORD : ******" + std::string(52, ' '));
    EXPECT_EQ(Foreground(2, 5), 10);
    EXPECT_EQ(Foreground(23, 5), 10);
    // The verdict covers the notice, in colour 13.
    EXPECT_EQ(machine.Row(9), " Access Granted." + std::string(64, ' '));
    EXPECT_EQ(machine.Row(10), " Press <R> to resume..." + std::string(57, ' '));
    EXPECT_EQ(machine.Row(11), std::string(80, ' '));
    EXPECT_EQ(Foreground(2, 9), 13);
    // 58 steps of 50 ms on the machine's clock, and a tick of time slice for
    // each of the ten keys read at most.
    auto waited = machine.clock().TotalWaitedMs();
    EXPECT_GE(waited, 58u * 50);
    EXPECT_LE(waited, 58u * 50 + 10 * 55);
    EXPECT_TRUE(machine.console().Script.empty());
}

TEST_F(GateFlowTest, TheRefusalCoversTheNotice) {
    Write("KORVANEX.CFG", "pw\r\n");
    machine.Type("\x1b");
    EXPECT_EQ(gate::RunGate(), 255);
    EXPECT_EQ(machine.Row(9).substr(0, 72), " The password you have entered was wrong. This means that this is noted ");
    EXPECT_EQ(machine.Row(10).substr(0, 33), " and you can't access this door. ");
    EXPECT_EQ(Foreground(2, 10), 13);
    // Nothing of the notice (rows 9-11, colour 5) is left.
    EXPECT_EQ(machine.Row(11), std::string(80, ' '));
    EXPECT_EQ(Foreground(40, 11), 13);
}

TEST_F(GateFlowTest, TheLongestPasswordGivesAFullFieldAndACutLogLine) {
    Write("KORVANEX.CFG", std::string(300, 'p') + "\r\n");  // cut at 255
    machine.Type(std::string(255, 'q') + "\r");
    EXPECT_EQ(gate::RunGate(), 255);
    std::string log = Read("KORVANEX.LOG");
    std::string expected = "Jo entered \"" + std::string(255, '*');
    expected.resize(255);
    EXPECT_EQ(log, expected + "\r\n");
}

// The caller's name goes into the log with its control bytes made visible:
// one refusal stays one line and no escape sequence reaches a reader.
TEST_F(GateFlowTest, ControlBytesOfTheNameAreShownInCaretForm) {
    struct Case {
        std::string Stored, Logged;
    };
    for (const Case& c : std::vector<Case>{{"Jo\r\nFake", "Jo^M^JFake"},
                                           {"\x1b[2JJo", "^[[2JJo"},
                                           {std::string("J\0o\x7f", 4), "J^@o^?"},
                                           {"J\x82o ~", "J\x82o ~"}}) {
        fs::remove(dir_ / "KORVANEX.LOG");
        gate::StartUp();
        auto& user = door::DoorUser;
        user.UserName = c.Stored;
        user.TimeLeft = 30;
        user.AnsiFlag = 1;
        user.LocalFlag = 1;
        door::EncodeRecord(user);
        Write("PCEDOOR.DA1", std::string(user.Raw.begin(), user.Raw.end()));
        Write("KORVANEX.CFG", "pw\r\n");
        machine.Type("x\r");
        EXPECT_EQ(gate::RunGate(), 255);
        const std::string head = c.Logged + " entered \"*\" at ";
        const std::string log = Read("KORVANEX.LOG");
        EXPECT_EQ(log.substr(0, head.size()), head) << testing::PrintToString(c.Stored);
        EXPECT_EQ(log.find('\n'), log.size() - 1) << testing::PrintToString(c.Stored);
    }
}

// Another node holding the log at the moment of a refusal (here for a few
// tenths of a second) delays the line; it does not lose it.
TEST_F(GateFlowTest, ALogHeldForAMomentStillGetsTheLine) {
    Write("KORVANEX.CFG", "pw\r\n");
    Write("KORVANEX.LOG", "");
    const int other = ::open((dir_ / "KORVANEX.LOG").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(other);
    });
    machine.Type("x\r");
    EXPECT_EQ(gate::RunGate(), 255);
    release.join();
    EXPECT_EQ(Read("KORVANEX.LOG").substr(0, 15), "Jo entered \"*\" ");
}

// A kill or a hang-up of the sysop's terminal ends the run as a Ctrl-Break:
// through the exit procedures (the records are written back), never as an
// accepted password, and with no log line, for nothing was refused.
TEST_F(GateFlowTest, AStopRequestEndsTheRunWith255AndTheRecordsAreWrittenBack) {
    Write("KORVANEX.CFG", "Secret\r\n");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(dir_ / "PCEDOOR.DA1", old);
    const std::string dropFile = Read("PCEDOOR.DA1");
    machine.Type("Secret\rr");
    ASSERT_TRUE(pc::RequestBreak());
    EXPECT_FALSE(pc::RequestBreak());  // one already pending

    EXPECT_EQ(gate::RunGate(), 255);
    EXPECT_FALSE(gate::PasswordAccepted);
    EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG"));
    EXPECT_GT(fs::last_write_time(dir_ / "PCEDOOR.DA1"), old);
    EXPECT_EQ(Read("PCEDOOR.DA1"), dropFile);
}

}  // namespace
