// The gate's frame as the sysop sees it: the information screen, the switch
// help and errors with their exit codes, the drop-file message, and the end
// rule that turns an unaccepted 0 into 255.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/records/door_config.h"
#include "door/run/records.h"
#include "gate/gate.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

class GateFrameTest : public ::testing::Test {
protected:
    void SetUp() override { gate::StartUp(); }

    int Run(std::vector<std::string> args) {
        machine.machine().Args = std::move(args);
        return pc::RunProgram(gate::GateMain);
    }
    bool Said(const std::string& line) {
        for (const auto& m : machine.console().Messages)
            if (m == line) return true;
        return false;
    }
    std::string Screen() const {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += machine.Row(row) + "\n";
        return all;
    }

    pc::TestMachine machine;
    // An empty BBS folder, the current one: no drop file, no configuration,
    // no KORVANEX.CFG.
    testsupport::TempDir tmp_{"frame", testsupport::TempDir::Enter::Yes};
    const fs::path dir_ = tmp_.path();
};

TEST_F(GateFrameTest, InformationScreenEndsWithZeroBeforeAnythingIsRead) {
    // No door run: DoorOpen never runs, so the bad switch after "/?" is
    // never read (it would end with 2).
    EXPECT_EQ(Run({"/?", "-N:1"}), 0);
    EXPECT_TRUE(Said(" Coded for : PC-Express v1.30(+) Date : 18 november 1996"));
    EXPECT_TRUE(Said(" Useage  : KORVANEX.EXE -N[nodenr]"));
    EXPECT_NE(machine.Row(3).find(" Coded for : PC-Express v1.30(+)"), std::string::npos) << Screen();
    EXPECT_FALSE(Said("ZORBEX 2.67: Abnormal termination."));
    EXPECT_FALSE(Said("\xfe Error! PC-Express v1.30 dropfile was not found !"));
}

TEST_F(GateFrameTest, SwitchHelpEndsWithZeroWhereverTheQuestionMarkStands) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"-?"}, {"-N1", "/?"}, {"-Q", "-?", "x"}}) {
        gate::StartUp();
        machine.console().Messages.clear();
        EXPECT_EQ(Run(args), 0) << args[0];
        EXPECT_TRUE(Said(" Valid command line switches for all doors written with ZORBEX Version 2.67")) << args[0];
        EXPECT_TRUE(Said(" -?  This help screen switch"));
        EXPECT_FALSE(Said("\xfe Error! PC-Express v1.30 dropfile was not found !"));
    }
}

TEST_F(GateFrameTest, MalformedSwitchesEndWithTheSwitchErrorAndTwo) {
    for (const char* bad : {"-N:1", "-N12", "x", "-", "/", "N1"}) {
        gate::StartUp();
        machine.console().Messages.clear();
        EXPECT_EQ(Run({"-Q", bad}), 2) << bad;
        EXPECT_TRUE(Said("ZORBEX 2.67: Abnormal termination.")) << bad;
        EXPECT_TRUE(Said("ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9")) << bad;
        EXPECT_TRUE(Said("Use /? or -? for help with command line switches...")) << bad;
    }
}

TEST_F(GateFrameTest, AcceptedSwitchesReachTheDropFileCheck) {
    struct Case {
        std::vector<std::string> args;
        int node;
        bool quiet, timeOff, internal, directVideo;
    };
    const Case cases[] = {
        {{"-N1"}, 1, false, false, false, true},
        {{"-N"}, 0, false, false, false, true},
        {{"-Nx"}, 0, false, false, false, true},
        {{"-l", "/L", "-Lxyz", "-X"}, 0, false, false, false, true},
        {{"/n7", "-q", "-d", "-i", "-t", "-a", "-c"}, 7, true, true, true, false},
    };
    for (const auto& c : cases) {
        gate::StartUp();
        machine.console().Messages.clear();
        EXPECT_EQ(Run(c.args), 100) << c.args[0];
        EXPECT_TRUE(Said("\xfe Error! PC-Express v1.30 dropfile was not found !")) << c.args[0];
        const auto& cfg = door::DoorConfig;
        EXPECT_EQ(cfg.NodeNumber, c.node) << c.args[0];
        EXPECT_EQ(cfg.QuietMode, c.quiet) << c.args[0];
        EXPECT_FALSE(cfg.AnsiOn) << c.args[0];
        EXPECT_TRUE(cfg.LocalMode) << c.args[0];
        EXPECT_FALSE(cfg.CarrierCheck) << c.args[0];
        EXPECT_EQ(cfg.TimeLimitOn, !c.timeOff) << c.args[0];
        EXPECT_EQ(cfg.InternalAnsi, c.internal) << c.args[0];
        EXPECT_EQ(cfg.DirectVideo, c.directVideo) << c.args[0];
        EXPECT_EQ(machine.machine().Screen.DirectVideo(), c.directVideo) << c.args[0];
    }
    // The drop-file message is drawn in white.
    bool found = false;
    for (int row = 1; row <= 25 && !found; ++row)
        if (machine.Row(row).rfind("\xfe Error!", 0) == 0) {
            found = true;
            EXPECT_EQ(machine.machine().Screen.At(1, row).Attr & 0x0F, 15);
        }
    EXPECT_TRUE(found) << Screen();
}

TEST_F(GateFrameTest, DefaultColourSequencesWithoutTheConfiguration) {
    EXPECT_EQ(Run({"-N1"}), 100);
    EXPECT_EQ(door::BbsConfig.BbsColor1, "\x1b[0;37m");
    EXPECT_EQ(door::BbsConfig.BbsColor2, "\x1b[0;1;34m");
    EXPECT_EQ(door::BbsConfig.BbsColor3, "\x1b[0;1;37m");
    EXPECT_EQ(door::BbsConfig.BbsColor4, "\x1b[0;34m");
    EXPECT_EQ(door::BbsConfig.BbsColor5, "\x1b[0;1;33m");
    EXPECT_EQ(door::BbsConfig.BbsColor6, "\x1b[0;1;36m");
}

// The second pass acts after the drop file was read, so -A and -T override
// it; without the configuration a drop file that says remote still gives a
// local run with the default colour sequences.
TEST_F(GateFrameTest, DropFileWithoutConfigurationRunsLocalAndTheSecondPassOverridesIt) {
    auto user = std::make_unique<door::DoorUserRec>();
    user->UserName = "Remote Caller";
    user->AnsiFlag = 1;
    user->LocalFlag = 0;
    user->TimeLeft = 30;
    door::EncodeRecord(*user);
    testsupport::WriteFile(dir_ / "PCEDOOR.DA1",
                           std::string_view(reinterpret_cast<const char*>(user->Raw.data()), user->Raw.size()));
    struct Case {
        std::vector<std::string> args;
        bool ansi, timeLimit;
    };
    for (const Case& c : {Case{{"-N1"}, true, true}, Case{{"-A", "-N1", "-t"}, false, false}}) {
        gate::StartUp();
        EXPECT_EQ(Run(c.args), 255) << c.args[0];  // no KORVANEX.CFG
        const auto& cfg = door::DoorConfig;
        EXPECT_TRUE(cfg.DropFileRead) << c.args[0];
        EXPECT_FALSE(cfg.BbsConfigRead) << c.args[0];
        EXPECT_EQ(door::DoorUser.UserName, "Remote Caller") << c.args[0];
        EXPECT_EQ(cfg.AnsiOn, c.ansi) << c.args[0];
        EXPECT_EQ(cfg.TimeLimitOn, c.timeLimit) << c.args[0];
        EXPECT_TRUE(cfg.LocalMode) << c.args[0];
        EXPECT_FALSE(cfg.CarrierCheck) << c.args[0];
        EXPECT_EQ(door::BbsConfig.BbsColor1, "\x1b[0;37m") << c.args[0];
        EXPECT_EQ(door::BbsConfig.BbsColor6, "\x1b[0;1;36m") << c.args[0];
    }
}

TEST_F(GateFrameTest, MonochromeScreenSetsTheStatusColours) {
    machine.machine().Screen.SetMode(pc::ModeMono80);
    EXPECT_EQ(Run({}), 100);
    EXPECT_TRUE(door::DoorConfig.MonoScreen);
    EXPECT_EQ(door::DoorConfig.StatusTextColor, 0);
    EXPECT_EQ(door::DoorConfig.StatusHighlightColor, 0);
    EXPECT_EQ(door::DoorConfig.StatusBackColor, 15);
}

// The end rule acts through the exit chain: an end with 0 after DoorOpen
// returned becomes 255 while the password has not matched.
TEST_F(GateFrameTest, EndRuleTurnsAnUnacceptedZeroInto255) {
    door::DoorConfig.DropFileRead = true;  // as if the drop file had been read
    EXPECT_EQ(Run({"-L"}), 255);
    EXPECT_FALSE(gate::PasswordAccepted);
}

}  // namespace
