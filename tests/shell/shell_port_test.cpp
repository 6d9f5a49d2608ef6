// RunShell in a remote run: the door's UART port is out of service (state
// saved, unhooked with its vector given back) while the child runs, and
// serves the caller again afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "comm/comm_fixture.h"
#include "door/run/door_port.h"
#include "pc/hw/cpu.h"
#include "pc/hw/io_bus.h"
#include "shell/shell.h"
#include "start_shell.h"
#include "support/files.h"

namespace {

struct Step {
    std::string What;
    bool ChildRan;      // the child's file existed at the call
    bool Masked;        // the port's IRQ masked at the controller after the call
    pc::FarPtr Vector;  // the IRQ's vector after the call
};

std::vector<Step> steps;
comm::PortDriverTable original;
std::filesystem::path marker;
std::uint8_t vectorNumber = 0;

void Note(const std::string& what) {
    steps.push_back({what, std::filesystem::exists(marker), (pc::In(0x21) & 0x10) != 0, pc::GetVector(vectorNumber)});
}

class ShellPortTest : public commtest::CommTest {
protected:
    void StartProgram() override { testsupport::StartShell(); }
};

TEST_F(ShellPortTest, ThePortIsOutOfServiceOnlyWhileTheChildRuns) {
    testsupport::TempDir dir("shellport", testsupport::TempDir::Enter::Yes);
    marker = dir / "RAN.TXT";
    commtest::Peer& peer = Attach(0);  // COM1: IRQ 4, vector 0Ch
    const pc::FarPtr firmware = pc::GetVector(0x0C);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    vectorNumber = p->IntVector;
    const pc::FarPtr handler = pc::GetVector(vectorNumber);
    ASSERT_FALSE(handler == firmware);

    steps.clear();
    original = comm::PortDriver;
    comm::PortDriver.SaveUartState = [](comm::PortRef q, comm::UartState& s) {
        original.SaveUartState(q, s);
        Note("save");
    };
    comm::PortDriver.UnhookPort = [](comm::PortRef q, bool restore) {
        original.UnhookPort(q, restore);
        Note(restore ? "unhook, vector back" : "unhook");
    };
    comm::PortDriver.RestoreUartState = [](comm::PortRef q, comm::UartState& s) {
        original.RestoreUartState(q, s);
        Note("restore");
    };
    comm::PortDriver.HookPort = [](comm::PortRef q, bool set) {
        original.HookPort(q, set);
        Note(set ? "hook, vector set" : "hook");
    };
    door::DoorPort = p;
    shell::RunShell("echo x >RAN.TXT");
    comm::PortDriver = original;
    door::DoorPort = nullptr;

    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].What, "save");
    EXPECT_EQ(steps[1].What, "unhook, vector back");
    EXPECT_FALSE(steps[1].ChildRan);
    EXPECT_TRUE(steps[1].Masked);
    EXPECT_EQ(steps[1].Vector, firmware);
    EXPECT_EQ(steps[2].What, "restore");
    EXPECT_TRUE(steps[2].ChildRan);
    EXPECT_EQ(steps[3].What, "hook, vector set");
    EXPECT_FALSE(steps[3].Masked);
    EXPECT_EQ(steps[3].Vector, handler);

    // The caller's bytes come in through the interrupt again.
    peer.PutBytes("back");
    EXPECT_EQ(ReadAll(p), "back");
}

}  // namespace
