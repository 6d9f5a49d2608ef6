// The program's one start-up list leaves nothing of an earlier run behind:
// what a run (or a test) changed in every module's home is back at its start
// value, so each test, benchmark and fuzz input begins as the program does.
#include <gtest/gtest.h>

#include "comm/last_port_error.h"
#include "comm/port.h"
#include "door/input/file_prompts.h"
#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/emulator.h"
#include "door/records/door_config.h"
#include "door/records/record_layouts.h"
#include "door/run/door_port.h"
#include "gate/program.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"
#include "transfer/send_file.h"

namespace {

TEST(StartUpTest, EveryModuleBeginsAfresh) {
    pc::TestMachine machine;
    testsupport::TempDir dir("startup");
    comm::SerialPort leftover{};
    gate::StartUp();

    // A run's leftovers, one in each module's home.
    door::DoorPort = &leftover;
    testsupport::WriteFile(dir.path() / "F", "x");
    std::uint16_t handle = 0;
    ASSERT_EQ(pc::DosOpen((dir.path() / "F").string(), pc::OpenRead, handle), 0);
    pc::RecordFile missing;
    missing.Assign((dir.path() / "MISSING").string());
    EXPECT_NE(missing.Reset(1), 0);
    pc::FileMode = 0x12;
    pc::ExitCode = 7;
    comm::LastPortError = 2923;
    door::DoorConfig.NodeNumber = 5;
    door::DoorUser.UserName = "Left Over";
    door::EmulatorWrite("\x1b[1");  // a sequence begun
    door::ShowStatusLines("one", "two");
    // The hooks through which a lower layer calls up, lost.
    door::MoreKeyHook = nullptr;
    door::SendFileHook = nullptr;
    door::ShellKeyHook = nullptr;

    gate::StartUp();
    EXPECT_EQ(door::DoorPort, nullptr);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
    EXPECT_EQ(pc::LastFileFailure().Code, 0);
    EXPECT_EQ(pc::FileMode, pc::DefaultFileMode);
    EXPECT_EQ(pc::ExitCode, 0);
    EXPECT_EQ(comm::LastPortError, 0);
    EXPECT_EQ(door::DoorConfig.NodeNumber, door::DoorConfigRec{}.NodeNumber);
    EXPECT_TRUE(door::DoorUser.UserName.empty());
    EXPECT_EQ(door::AnsiEmulator.State, door::EmulatorState::Text);
    EXPECT_FALSE(door::StatusLinesShown);
    // Each is set again by the layer above.
    EXPECT_EQ(door::MoreKeyHook, &door::DoorReadKey);
    EXPECT_EQ(door::SendFileHook, &transfer::SendFile);
    EXPECT_NE(door::ShellKeyHook, nullptr);
}

}  // namespace
