// The door's port on the test machine: opening it as a remote run's start-up
// does (the reports when it cannot be opened, the line and flow set up, the
// BBS's own port address, the FIFO), and closing it at the end (the output
// drained within its limit, the port and the modem record given back).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/door_open.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"
#include "support/files.h"

namespace {

using namespace door;

class DoorPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        DoorConfig.LocalMode = false;
        heapAtStart = pc::HeapInUse();
    }
    void TearDown() override { caller.Close(); }

    // Start-up's port opening as a program of its own: the exit code of a
    // report, 0 when the port opened (it is then let go at once).
    int OpenAsProgram() {
        const int code = pc::RunProgram([] { OpenDoorPort(); });
        if (DoorPort != nullptr) {
            // The program's end closed the port; only the door's records stay.
            DoorPort = nullptr;
            comm::ReleaseModem(DoorModem);
        }
        return code;
    }
    bool Said(const std::string& line) {
        for (const auto& m : tm.console().Messages)
            if (m == line) return true;
        return false;
    }
    std::uint64_t Now() { return tm.clock().MonotonicMs(); }

    pc::TestMachine tm;
    doortest::CallerLine caller{tm};
    std::size_t heapAtStart = 0;
};

TEST_F(DoorPortTest, APortThatCannotBeOpenedIsReportedWithItsCode) {
    struct Case {
        const char* Name;
        bool Attached;  // a caller behind COM1's UART
        bool Carrier;
        std::uint8_t ComPort;
        std::uint8_t Driver;  // 3: FOSSIL
        const char* Text;
        int Code;
    };
    for (const Case& c : {
             Case{"nothing behind COM1", false, true, 1, 0, "Failed to open port...", 8906 & 0xFF},
             Case{"a FOSSIL port without a FOSSIL", true, true, 1, 3, "Failed to open port...", 2950 & 0xFF},
             Case{"ComPort 0", true, true, 0, 0, "Failed to open port...", 8904 & 0xFF},
             Case{"ComPort 9", true, true, 9, 0, "Failed to open port...", 8904 & 0xFF},
             Case{"ComPort 255 for a FOSSIL", true, true, 255, 3, "Failed to open port...", 8904 & 0xFF},
             Case{"the caller gone before the start", true, false, 1, 0, "No carrier...", 99},
         }) {
        SCOPED_TRACE(c.Name);
        testsupport::StartDoor();
        DoorConfig.LocalMode = false;
        tm.console().Messages.clear();
        if (c.Attached) {
            auto peer = doortest::CallerLine::Attach();
            if (!c.Carrier) peer->DropCarrier();
        } else {
            pc::DetachComLine(0);
        }
        DoorUser.ComPort = c.ComPort;
        DoorUser.CommDriver = c.Driver;
        EXPECT_EQ(OpenAsProgram(), c.Code);
        EXPECT_TRUE(Said(c.Text));
        EXPECT_TRUE(Said("Error code: " + std::to_string(c.Code)));
    }
}

// -C: the carrier is never checked, at the start or later.
TEST_F(DoorPortTest, WithTheCarrierCheckForcedOffACallerWithoutCarrierIsServed) {
    testsupport::TempDir dir("door-port", testsupport::TempDir::Enter::Yes);
    tm.machine().Env["PCEXPRESS"] = dir.path().string();
    tm.machine().Args = {"-N1", "-C"};
    DoorUser.UserName = "Jo";
    DoorUser.TimeLeft = 30;
    DoorUser.ComPort = 1;
    EncodeRecord(DoorUser);
    testsupport::WriteFile(dir.path() / "PCEDOOR.DA1", std::string(DoorUser.Raw.begin(), DoorUser.Raw.end()));
    EncodeRecord(BbsConfig);
    testsupport::WriteFile(dir.path() / "EXPRESS.CF1", std::string(BbsConfig.Raw.begin(), BbsConfig.Raw.end()));

    auto peer = doortest::CallerLine::Attach();
    peer->DropCarrier();
    EXPECT_EQ(pc::RunProgram([] {
                  DoorOpen();
                  DoorWrite("still here");
              }),
              0);
    EXPECT_FALSE(Said("No carrier..."));
    EXPECT_NE(peer->SentText().find("still here"), std::string::npos);
    EXPECT_EQ(DoorPort, nullptr);  // the exit handler closed it

    // Without -C the same caller is refused.
    testsupport::StartDoor();
    tm.machine().Args = {"-N1"};
    peer = doortest::CallerLine::Attach();
    peer->DropCarrier();
    EXPECT_EQ(pc::RunProgram([] { DoorOpen(); }), 99);
    EXPECT_TRUE(Said("No carrier..."));
}

TEST_F(DoorPortTest, TheLineIsRaisedWithHardwareFlowAndStaysUpAfterTheEnd) {
    for (bool fossil : {false, true}) {
        SCOPED_TRACE(fossil ? "FOSSIL" : "UART");
        caller.Close();
        testsupport::StartDoor();
        heapAtStart = pc::HeapInUse();
        auto peer = doortest::CallerLine::Attach({.Fossil = fossil});
        // The BBS left DTR down (the caller's modem keeps the call), and on
        // the UART's own port RTS as well.
        peer->HangUpOnDtrDrop = false;
        pc::Out(0x3FC, fossil ? 0x0A : 0x08);
        ASSERT_FALSE(peer->Dtr());
        ASSERT_EQ(peer->Rts(), fossil);

        DoorConfig.LocalMode = false;
        OpenDoorPort();
        ASSERT_NE(DoorPort, nullptr);
        EXPECT_TRUE(peer->Dtr());
        EXPECT_TRUE(peer->Rts());
        EXPECT_NE(comm::PortDriver.HardwareFlowStatus(DoorPort), 0);
        EXPECT_FALSE(comm::HasPortOptions(DoorPort, comm::PortOption::DropOnClose));
        EXPECT_EQ(comm::HasPortOptions(DoorPort, 0xA000), fossil);
        EXPECT_NE(DoorModem, nullptr);
        EXPECT_EQ(DoorHangUpHook, &HangUpDoorLine);
        CloseDoorPort();
        EXPECT_EQ(DoorPort, nullptr);
        EXPECT_EQ(DoorModem, nullptr);
        EXPECT_EQ(DoorHangUpHook, nullptr);
        EXPECT_EQ(pc::HeapInUse(), heapAtStart);

        // Found up, as a BBS leaves the line: the end leaves it up.
        pc::Out(0x3FC, 0x0B);
        ASSERT_TRUE(peer->Dtr());
        OpenDoorPort();
        ASSERT_NE(DoorPort, nullptr);
        const std::size_t dtrChanges = peer->DtrChanges().size();
        CloseDoorPort();
        EXPECT_TRUE(peer->Dtr());
        EXPECT_EQ(peer->DtrChanges().size(), dtrChanges);
    }
}

TEST_F(DoorPortTest, RtsDropsAtThe4001stWaitingByteAndRisesBelow500) {
    caller.Open();
    caller.Type(std::string(4000, 'a'));
    caller.Settle(200);
    EXPECT_EQ(DoorPort->RxCount, 4000);
    EXPECT_TRUE(caller.Peer().Rts());
    caller.Type("b");
    caller.Settle();
    EXPECT_FALSE(caller.Peer().Rts());
    EXPECT_EQ(DoorPort->RxCount, 4001);

    // The caller's bytes wait on the line meanwhile.
    caller.Type("c");
    caller.Settle();
    EXPECT_EQ(DoorPort->RxCount, 4001);
    std::uint8_t ch = 0;
    while (DoorPort->RxCount > 500) comm::PortDriver.ReadByte(DoorPort, ch);
    EXPECT_FALSE(caller.Peer().Rts());
    comm::PortDriver.ReadByte(DoorPort, ch);
    EXPECT_TRUE(caller.Peer().Rts());
    caller.Settle();
    EXPECT_EQ(DoorPort->RxCount, 500);  // 499 and the "c"
}

TEST_F(DoorPortTest, TheBbssOwnPortAddressIsUsed) {
    struct Case {
        const char* Name;
        std::uint16_t AttachedAt, Base;
        std::uint8_t AttachedIrq, Irq;
        int Code;  // of the opening
    };
    for (const Case& c : {
             Case{"IRQ 5 on the first controller", 0x2A0, 0x2A0, 5, 5, 0},
             Case{"IRQ 10 on the second controller", 0x2A8, 0x2A8, 10, 10, 0},
             Case{"not given: the standard address, where nothing is", 0x2A0, 0, 5, 0, 8906 & 0xFF},
             Case{"only the base given: not used", 0x2A0, 0x2A0, 5, 0, 8906 & 0xFF},
             Case{"an IRQ no controller has: refused, not the standard port", 0, 0x2A0, 0, 16, 18904 & 0xFF},
         }) {
        SCOPED_TRACE(c.Name);
        caller.Close();
        testsupport::StartDoor();
        DoorConfig.LocalMode = false;
        pc::ComAttachment how;
        how.Base = c.AttachedAt;
        how.Irq = c.AttachedIrq;
        auto peer = pc::AttachScriptedPeer(0, how);
        DoorUser.ComPort = 1;
        DoorUser.CommDriver = 0;
        BbsConfig.PortBase = c.Base;
        BbsConfig.PortIrq = c.Irq;
        if (c.Code != 0) {
            EXPECT_EQ(OpenAsProgram(), c.Code);
            continue;
        }
        OpenDoorPort();
        ASSERT_NE(DoorPort, nullptr);
        EXPECT_EQ(DoorPort->UartBase, c.Base);
        EXPECT_EQ(DoorPort->IrqLine, c.Irq);
        // Both ways work through the port's interrupt.
        DoorWrite("out");
        for (int i = 0; i < 10; ++i) pc::M().Hw().ForcedMoment();
        EXPECT_EQ(peer->SentText(), "out");
        peer->PutBytes("in");
        for (int i = 0; i < 5; ++i) {
            tm.clock().AdvanceMs(1);
            pc::M().Hw().ForcedMoment();
        }
        EXPECT_EQ(DoorPort->RxCount, 2);
        CloseDoorPort();
    }
}

TEST_F(DoorPortTest, TheFifoIsOnWithTrigger8AfterTheOpening) {
    struct Case {
        const char* Name;
        pc::UartKind Uart;
        bool FoundOn;              // the BBS left the FIFO on
        bool FifoOn;               // after the opening
        std::size_t InRingAtOnce;  // of 7 bytes typed, before the FIFO's time-out
    };
    for (const Case& c : {
             Case{"a 16550A found off", pc::UartKind::Uart16550A, false, true, 0},
             Case{"a 16550A found on at trigger 14", pc::UartKind::Uart16550A, true, true, 0},
             Case{"a 16450: no FIFO, byte by byte", pc::UartKind::Uart16450, false, false, 7},
         }) {
        SCOPED_TRACE(c.Name);
        caller.Close();
        testsupport::StartDoor();
        // At 1200 bps the FIFO's time-out (four characters) is 33 ms away.
        auto peer = doortest::CallerLine::Attach({.Uart = c.Uart, .BitsPerSecond = 1200});
        if (c.FoundOn) comm::SetFifo(0x3F8, true, 14);
        ASSERT_EQ(comm::FifoIsOn(0x3F8), c.FoundOn);
        DoorConfig.LocalMode = false;
        OpenDoorPort();
        ASSERT_NE(DoorPort, nullptr);
        EXPECT_EQ(comm::FifoIsOn(0x3F8), c.FifoOn);
        auto moments = [this](int ms) {
            for (int i = 0; i < ms; ++i) {
                tm.clock().AdvanceMs(1);
                pc::M().Hw().ForcedMoment();
            }
        };
        // Below the trigger the bytes wait in the FIFO for its time-out; the
        // eighth byte hands them over at once.
        peer->PutBytes("1234567");
        moments(10);
        EXPECT_EQ(DoorPort->RxCount, c.InRingAtOnce);
        peer->PutBytes("8");
        moments(10);
        EXPECT_EQ(DoorPort->RxCount, 8);
        moments(40);  // past the time-out
        EXPECT_EQ(DoorPort->RxCount, 8);
        CloseDoorPort();
    }
}

TEST_F(DoorPortTest, TheEndDrainsTheOutputForAtMost10Ticks) {
    // A paced line at 2400 bps, which the test clock moves a tick at a time.
    const std::string verdict = "\r\nBye\r\n";
    struct Case {
        const char* Name;
        long HeldForMs;  // CTS held by the caller from the start (-1: for good)
        bool Carrier;
        std::uint64_t MinMs, MaxMs;  // the end's time on the test clock
        bool GetsVerdict;
    };
    for (const Case& c : {
             Case{"a caller on a paced line", 0, true, 55, 6 * 55, true},
             Case{"a caller who reads again after three ticks", 3 * 55, true, 3 * 55, 9 * 55, true},
             Case{"a caller who stopped reading", -1, true, 10 * 55 - 55, 11 * 55, false},
             Case{"a caller who is gone", -1, false, 0, 0, false},
         }) {
        SCOPED_TRACE(c.Name);
        caller.Close();
        testsupport::StartDoor();
        heapAtStart = pc::HeapInUse();
        caller.Open({.Paced = true, .BitsPerSecond = 2400});
        caller.Type("typed ahead");
        caller.Settle();
        caller.Forget();
        if (c.HeldForMs != 0) caller.HoldCts(true);
        const std::uint64_t start = Now();
        if (c.HeldForMs > 0) caller.HoldCts(false, start + static_cast<std::uint64_t>(c.HeldForMs));
        DoorWrite(verdict);
        if (!c.Carrier) caller.DropCarrier();
        CloseDoorPort();
        const std::uint64_t took = Now() - start;
        EXPECT_GE(took, c.MinMs);
        EXPECT_LE(took, c.MaxMs);
        EXPECT_EQ(DoorPort, nullptr);
        EXPECT_EQ(pc::HeapInUse(), heapAtStart);  // the port and the modem record given back
        EXPECT_EQ(caller.Peer().SentText(), c.GetsVerdict ? verdict : "");
    }
}

TEST_F(DoorPortTest, TheEndWaitsForASlowCallerAsLongAsBytesLeave) {
    // Twelve times what ten ticks carry at 300 bit/s: a slow caller still
    // gets all of it, since the ten ticks count from the last byte that left.
    caller.Open({.Paced = true, .BitsPerSecond = 300});
    caller.Forget();
    const std::string verdict(200, 'v');
    const std::uint64_t start = Now();
    DoorWrite(verdict);
    CloseDoorPort();
    EXPECT_EQ(caller.Peer().SentText(), verdict);
    EXPECT_GE(Now() - start, 200u * 33);  // a byte in 33 ms
}

}  // namespace
