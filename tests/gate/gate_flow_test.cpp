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
    // The sysop's notes on KORVANEX.CFG since the first `from` notes.
    std::vector<std::string> ConfigNotes(std::size_t from) {
        std::vector<std::string> r;
        const auto& notes = machine.machine().SysopNotes();
        for (std::size_t i = from; i < notes.size(); ++i)
            if (notes[i].find("/KORVANEX.CFG: ") != std::string::npos) r.push_back(notes[i]);
        return r;
    }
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

// Made by openssl passwd -6 for "Secret".
const std::string Sha512OfSecret =
    "$6$Zq3vE8kTnW1pLm0x$UPTftc/NgOWOmatW7D/dUCtZpdI46FOVYplZv4oY6JmR2Xm5z8NMk.EUy6huBsoM26LPrswLme8KQ38g1JUU//";

// A hash does not tell the password's length: the field is 20 wide unless
// the second line gives its width; a second line that means a width but
// gives none usable is noted for the sysop.
TEST_F(GateFlowTest, TheFieldOfAHashLineIs20WideOrAsTheSecondLineSays) {
    struct Case {
        std::string SecondLine;
        std::size_t Width;
        bool Noted;
    };
    for (const Case& c : std::vector<Case>{{"", 20, false},
                                           {"width 7", 7, false},
                                           {"WIDTH\t12 ", 12, false},
                                           {"width 200", 200, false},
                                           {"width 0", 20, true},
                                           {"width 256", 20, true},
                                           {"width 1x", 20, true},
                                           {"width", 20, true},
                                           {"widths 30", 20, true},
                                           {"some other text", 20, false}}) {
        SCOPED_TRACE(c.SecondLine);
        const auto notesBefore = machine.machine().SysopNotes().size();
        fs::remove(dir_ / "KORVANEX.LOG");
        Write("KORVANEX.CFG", Sha512OfSecret + "\r\n" + c.SecondLine + "\r\n");
        // A full field takes no more characters: the log masks as many as fit.
        machine.Type(std::string(300, 'a') + "\r");
        EXPECT_EQ(gate::RunGate(), 255);
        const std::string head = "Jo entered \"" + std::string(c.Width, '*') + "\" at ";
        EXPECT_EQ(Read("KORVANEX.LOG").substr(0, head.size()), head);
        const auto notes = ConfigNotes(notesBefore);
        ASSERT_EQ(notes.size(), c.Noted ? 1u : 0u) << (notes.empty() ? "" : notes[0]);
        if (c.Noted) {
            EXPECT_NE(notes[0].find("KORVANEX.CFG: the second line is not \"width N\""), std::string::npos);
        }
        machine.console().Script.clear();
    }
    // The password itself, typed into the default field, is granted and shown masked.
    Write("KORVANEX.CFG", Sha512OfSecret + "\r\n");
    machine.Type("Secret\rR");
    EXPECT_EQ(gate::RunGate(), 0);
    EXPECT_EQ(machine.Row(5), " sMASH tHA pASSWORD : ******" + std::string(52, ' '));
}

// Only "$method$..." is a hash line; any other first line is the password,
// a second line of "width N" then being just the rest of the file.
TEST_F(GateFlowTest, AFirstLineThatIsNoHashIsThePasswordItself) {
    for (const std::string password : {"$ecret", "$", "$$x", "$A$b", "$6", "width 3"}) {
        SCOPED_TRACE(password);
        Write("KORVANEX.CFG", password + "\r\nwidth 3\r\n");
        machine.Type(password + "\rR");
        EXPECT_EQ(gate::RunGate(), 0);
        EXPECT_TRUE(gate::PasswordAccepted);
        machine.console().Script.clear();
    }
    EXPECT_TRUE(ConfigNotes(0).empty());
}

// A hash line that no password can give refuses every attempt, the right
// one and the line itself included, and says why once.
TEST_F(GateFlowTest, AHashLineThisSystemCannotCheckRefusesEveryAttempt) {
    struct Case {
        std::string Line, Why;
    };
    for (const Case& c : std::vector<Case>{
             {Sha512OfSecret.substr(0, Sha512OfSecret.size() - 1), "a broken password hash"},
             {"$6$Zq3v!8kTnW1pLm0x$UPTftc", "a broken password hash"},
             {"$zz$Zq3vE8kTnW1pLm0x$UPTftc", "a password hash of a method this system does not know"},
         }) {
        for (const std::string& attempt : {std::string("Secret"), c.Line}) {
            SCOPED_TRACE(c.Line + " / " + attempt);
            const auto notesBefore = machine.machine().SysopNotes().size();
            Write("KORVANEX.CFG", c.Line + "\r\nwidth 255\r\n");
            machine.Type(attempt + "\rR");
            EXPECT_EQ(gate::RunGate(), 255);
            EXPECT_FALSE(gate::PasswordAccepted);
            const auto notes = ConfigNotes(notesBefore);
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("/KORVANEX.CFG: the first line is " + c.Why + "; every attempt is refused"),
                      std::string::npos)
                << notes[0];
            machine.console().Script.clear();
        }
    }
}

}  // namespace
