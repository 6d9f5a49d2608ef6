// The port layer: the stubs of an empty driver table, the shared error
// report, the block and string writes against a UART port whose transmitter
// is held by CTS, draining, the control-line helpers, the modem status, and
// the program-end clean-up.
#include <functional>
#include <numeric>
#include <vector>

#include "comm_fixture.h"
#include "pc/hw/firmware.h"
#include "pc/machine/runtime.h"

namespace commtest {
namespace {

using comm::LastPortError;
using comm::PortDriver;

// With the stub table in place every call in the list must fail softly: it sets error 8905,
// returns 0 or false where it returns something, and copes with a null port.
TEST_F(CommTest, EveryStubAnswersNoRoutineAndFalseOrZero) {
    PortDriver = comm::StubDriver();
    comm::PortRef p = nullptr;
    comm::UartState state{};
    std::uint8_t ch = 0;
    std::int32_t speed = 0;
    // Targets for the calls' reference parameters; their values afterwards are not checked.
    std::uint8_t a = 0, b = 0, c = 0;
    bool x = false, y = false;
    std::uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
    // Each call gives back what it answers (0 for procedures).
    const std::vector<std::function<int()>> calls{
        [&] {
            PortDriver.OpenPort(p, 0, 2400, 0, 8, 1, 100, 100, 0x77);
            return 0;
        },
        [&] {
            PortDriver.OpenPortAsIs(p, 0, 100, 100);
            return 0;
        },
        [&] {
            PortDriver.ClosePort(p);
            return 0;
        },
        [&] {
            PortDriver.SetLineParams(p, 2400, 0, 8, 1);
            return 0;
        },
        [&] {
            PortDriver.ReadLineParams(p, speed, a, b, c, true);
            return 0;
        },
        [&] {
            PortDriver.SetControlLines(p, true, true);
            return 0;
        },
        [&] {
            PortDriver.ReadControlLines(p, x, y);
            return 0;
        },
        [&] {
            PortDriver.ReadByte(p, ch);
            return 0;
        },
        [&] {
            PortDriver.PeekByte(p, ch, 1);
            return 0;
        },
        [&] {
            PortDriver.WriteByte(p, 'A');
            return 0;
        },
        [&] {
            PortDriver.KickTransmitter(p);
            return 0;
        },
        [&] { return int{PortDriver.ByteWaiting(p)}; },
        [&] { return int{PortDriver.CanWrite(p)}; },
        [&] {
            PortDriver.SendBreakSignal(p);
            return 0;
        },
        [&] {
            PortDriver.HookPort(p, true);
            return 0;
        },
        [&] {
            PortDriver.UnhookPort(p, true);
            return 0;
        },
        [&] {
            PortDriver.SaveUartState(p, state);
            return 0;
        },
        [&] {
            PortDriver.RestoreUartState(p, state);
            return 0;
        },
        [&] { return int{PortDriver.ReadLineStatus(p)}; },
        [&] { return int{PortDriver.ReadModemStatus(p)}; },
        [&] {
            PortDriver.SetHardwareFlow(p, true, 4000, 500, 0x0A);
            return 0;
        },
        [&] { return int{PortDriver.HardwareFlowStatus(p)}; },
        [&] {
            PortDriver.SetSoftwareFlow(p, true, 100, 50, 3);
            return 0;
        },
        [&] { return int{PortDriver.SoftwareFlowStatus(p)}; },
        [&] {
            PortDriver.SoftwareFlowControl(p, 0x11, 0x13, true);
            return 0;
        },
        [&] {
            PortDriver.BufferCounts(p, w1, w2, w3, w4);
            return 0;
        },
        [&] {
            PortDriver.DiscardBuffers(p, true, true);
            return 0;
        },
        [&] {
            PortDriver.SetPortAddress(0, 0x3F8, 4, 0);
            return 0;
        },
        [&] {
            PortDriver.WriteByteAlt(p, 'A');
            return 0;
        },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Cleared before each call, so that 8905 must come from this stub and not from the one
        // before.
        LastPortError = 0;
        EXPECT_EQ(calls[i](), 0) << "slot " << i + 1;
        EXPECT_EQ(LastPortError, 8905) << "slot " << i + 1;
    }
    // The report slot is never a stub.
    PortDriver.ReportError(nullptr, 12922);
    EXPECT_EQ(LastPortError, 12922);
}

// What the error hook saw: how often it was called and the last code it was given.
struct HookRecord {
    int Calls = 0;
    std::uint16_t Code = 0;
};

// ReportError sets LastPortError and calls the port's hook. During a transfer LastPortError loses
// its ten-thousands digit, so 12923 becomes 2923, while the hook still receives 12923.
TEST_F(CommTest, ReportErrorCallsTheHookWithACopyAndCutsTheClassDuringATransfer) {
    // A bare record with default fields is enough, because ReportError is called directly and no
    // port has to be opened.
    comm::SerialPort port{};
    comm::SetPortDefaults(port);
    HookRecord record;
    port.HookData = &record;
    port.ErrorHook = [](void* data, std::uint16_t& code) {
        auto* r = static_cast<HookRecord*>(data);
        ++r->Calls;
        r->Code = code;
        // The hook takes the code by reference, yet this change must not reach LastPortError,
        // which is checked to be 12923 after the call.
        code = 1;  // stays with the hook
    };
    comm::ReportError(&port, 12923);
    EXPECT_EQ(LastPortError, 12923);
    EXPECT_EQ(record.Calls, 1);
    EXPECT_EQ(record.Code, 12923);

    port.TransferRunning = true;
    comm::ReportError(&port, 12923);
    EXPECT_EQ(LastPortError, 2923);
    EXPECT_EQ(record.Code, 12923);  // the hook sees the code as given
}

class HeldPortTest : public CommTest {
protected:
    // A door port whose caller holds CTS low, with CTS flow on: nothing
    // leaves the transmit ring until CTS rises.
    void SetUp() override {
        CommTest::SetUp();
        peer = &Attach(0);
        // CTS is held before the port is opened and flow control turned on, so no byte can slip
        // out before a test begins to count.
        peer->HoldCts(true);
        Settle();
        p = OpenAsDoor(0);
        ASSERT_NE(p, nullptr);
        comm::HardwareFlowOn(p, 4000, 500, 0x0A);
        ASSERT_EQ(LastPortError, 0);
    }
    // Lets the caller accept data again and waits long enough for a full ring to reach it. Tests
    // call this before comparing the text received.
    void Release() {
        peer->HoldCts(false);
        Settle(20000);
    }
    Peer* peer = nullptr;
    comm::PortRef p = nullptr;
};

// Makes n bytes that show loss or reordering: each is 7 more than the one before, modulo 256. With
// seed 0 they run 3, 10, 17 and so on up to 255 at index 36, then 6. Another seed shifts the
// start, so two blocks written in a row can be told apart.
std::vector<std::uint8_t> Pattern(std::size_t n, std::size_t seed = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i + seed) * 7 + 3);
    return v;
}

TEST_F(HeldPortTest, BlockLargerThanTheRoomIsCutOnlyWithPartialWrites) {
    const auto bytes = Pattern(6000);
    // A start value of 99 shows that the refused write sets the count to 0 and does not merely
    // leave it alone.
    std::uint16_t written = 99;
    comm::ClearPortOptions(p, comm::PortOption::WritePartial);
    comm::WriteBlock(p, bytes.data(), 6000, written);
    // Without WritePartial a block that does not fit is refused whole: 12921, and nothing enters
    // the ring.
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(comm::OutputQueued(p), 0);

    comm::SetPortOptions(p, comm::PortOption::WritePartial);
    comm::WriteBlock(p, bytes.data(), 6000, written);
    EXPECT_EQ(LastPortError, 0);
    // The ring holds 5000 bytes, so 5000 of the 6000 are taken. For WriteBlock a cut block is no
    // error; the caller has to look at the count.
    EXPECT_EQ(written, 5000);
    EXPECT_EQ(comm::OutputQueued(p), 5000);
    EXPECT_EQ(comm::OutputRoom(p), 0);
    EXPECT_EQ(PortDriver.HardwareFlowStatus(p), 2);  // our transmitter is held

    Release();
    EXPECT_EQ(peer->SentText(), std::string(bytes.begin(), bytes.begin() + 5000));
}

TEST_F(HeldPortTest, BlockThatWrapsIsCopiedInTwoMovesInOrder) {
    const auto first = Pattern(3000, 1);
    const auto second = Pattern(4000, 2);
    std::uint16_t written = 0;
    comm::WriteBlock(p, first.data(), 3000, written);
    // Let 2000 or more go: the reader is then ahead of the ring's start.
    peer->HoldCts(false);
    while (comm::OutputQueued(p) > 1000) pc::In(0x80);
    // Held again with at most 1000 bytes queued. That leaves room for at least 4000, just what the
    // second block needs.
    peer->HoldCts(true);
    Settle();
    // The reader must have passed offset 2000, or the part of the second block that wraps round
    // would have no room at the start.
    ASSERT_GE(p->TxRead - p->TxBuf, 2000);
    comm::WriteBlock(p, second.data(), 4000, written);
    EXPECT_EQ(written, 4000);
    // The writer stood at 3000, and 3000 + 4000 - 5000 = 2000.
    EXPECT_EQ(p->TxWrite - p->TxBuf, 2000);  // 2000 to the end, 2000 from the start
    Release();
    std::string want(first.begin(), first.end());
    want.append(second.begin(), second.end());
    // The received text must be both blocks in order, which fails if the two moves are swapped or
    // overwrite bytes still waiting.
    EXPECT_EQ(peer->SentText(), want);
}

// The ring is filled to 4998 of 5000, so a string of three is one too long. Unlike WriteBlock,
// WriteString reports 12921 even when partial writes are allowed, after queuing the "A" and the
// "B" that fit.
TEST_F(HeldPortTest, StringWithoutRoomSendsNothingUnlessPartial) {
    const auto fill = Pattern(4998);
    std::uint16_t written = 0;
    comm::WriteBlock(p, fill.data(), 4998, written);
    comm::ClearPortOptions(p, comm::PortOption::WritePartial);
    comm::WriteString(p, "ABC");
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_EQ(comm::OutputQueued(p), 4998);
    comm::SetPortOptions(p, comm::PortOption::WritePartial);
    comm::WriteString(p, "ABC");
    EXPECT_EQ(LastPortError, 12921);  // the C found no room
    EXPECT_EQ(comm::OutputQueued(p), 5000);
}

TEST_F(HeldPortTest, DrainOutputTimesOutWhileHeldAndReturnsOnceEmpty) {
    comm::WriteString(p, "hello");
    const std::int32_t before = comm::TickCounter();
    comm::DrainOutput(p, 5);
    EXPECT_EQ(LastPortError, 12923);
    // The limit is in timer ticks, so the wait is measured with the same counter.
    EXPECT_GE(comm::TickCounter() - before, 5);
    peer->HoldCts(false);
    comm::DrainOutput(p, 100);
    EXPECT_EQ(LastPortError, 0);
    // Draining ends when the port has nothing left to send; the caller gets a little more time to
    // take the last byte before the text is compared.
    Settle();
    EXPECT_EQ(peer->SentText(), "hello");

    // An abort check ends the wait with 12926.
    peer->HoldCts(true);
    Settle();
    comm::WriteString(p, "x");
    comm::SetAbortCheck(p, [] { return true; });
    comm::DrainOutput(p, 100);
    EXPECT_EQ(LastPortError, 12926);
}

// SetDtr and SetRts change one bit of the modem control register and must keep the rest. From 0Bh,
// clearing DTR (bit 0) gives 0Ah and clearing RTS (bit 1) gives 09h; OUT2 (bit 3) stays set
// throughout, as the UART's interrupt line usually depends on it.
TEST_F(HeldPortTest, ControlLineHelpersKeepTheOtherLine) {
    struct Case {
        bool Dtr;
        bool On;
        std::uint8_t Mcr;  // from 0Bh (DTR, RTS, OUT2)
    };
    for (Case c : {Case{true, false, 0x0A}, Case{false, false, 0x09}, Case{true, true, 0x0B}}) {
        // Raises both lines again, so that each case starts from 0Bh and not from what the last
        // one left.
        PortDriver.SetControlLines(p, true, true);
        if (c.Dtr) {
            comm::SetDtr(p, c.On);
        } else {
            comm::SetRts(p, c.On);
        }
        EXPECT_EQ(p->McrCopy, c.Mcr);
        Settle();
        // The caller's side is checked as well as the copy, to show that the value reached the
        // wires.
        EXPECT_EQ(peer->Dtr(), (c.Mcr & 1) != 0);
        EXPECT_EQ(peer->Rts(), (c.Mcr & 2) != 0);
    }
}

// TakeModemStatus returns the status and then keeps only the bits named by its mask. The first
// call returns 11h, CTS (bit 4) with its change bit, although F0h drops the low half: the mask
// acts after the reading. The second call then finds bit 0 gone.
TEST_F(HeldPortTest, ModemStatusKeepsChangeBitsUntilTakenAndCarrierFollowsTheLine) {
    EXPECT_TRUE(comm::CarrierPresent(p));
    peer->HoldCts(false);
    Settle();
    // CTS changed: its change bit (0) stays until taken away by Keep.
    EXPECT_EQ(comm::TakeModemStatus(p, 0xF0) & 0x11, 0x11);
    EXPECT_EQ(comm::TakeModemStatus(p, 0xFF) & 0x01, 0);
    peer->DropCarrier();
    Settle();
    EXPECT_FALSE(comm::CarrierPresent(p));
    // Bit 3 of the modem status tells that carrier detect changed, here by dropping.
    EXPECT_EQ(comm::TakeModemStatus(p, 0xFF) & 0x08, 0x08);  // the carrier change bit
}

TEST_F(CommTest, ClosingTwiceDoesNothingTheSecondTime) {
    Attach(0);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    PortDriver.ClosePort(p);
    // Closing clears the caller's reference, which makes the second call harmless: it finds null,
    // frees nothing and leaves no error.
    EXPECT_EQ(p, nullptr);
    // Table entries count from 1, so the port opened as 0 is entry 1.
    EXPECT_EQ(comm::PortTableEntry(1), nullptr);
    EXPECT_EQ(pc::HeapInUse(), heapAtStart);
    PortDriver.ClosePort(p);
    EXPECT_EQ(LastPortError, 0);
    EXPECT_EQ(pc::HeapInUse(), heapAtStart);
}

// Counts calls of the replaced close routine. It stands outside the test because the lambda put
// into CloseProc captures nothing.
int closes = 0;

TEST_F(CommTest, ProgramEndClosesEveryOpenPortThroughItsOwnCloseProc) {
    Attach(0);
    Attach(1);
    comm::PortRef a = OpenAsDoor(0);
    comm::PortRef b = OpenAsDoor(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    closes = 0;
    // Each port closes through what it remembers, not the selected driver's slot.
    a->CloseProc = [](comm::PortRef& q) {
        ++closes;
        // Still does the real closing; with counting alone the port would keep its table entry and
        // its memory, and the checks below would fail.
        comm::uart::ClosePort(q);
    };
    // A clean-up that went through the selected driver would now reach a stub and close nothing.
    PortDriver = comm::StubDriver();
    // The program body is empty, so what is tested is the clean-up that runs when it ends.
    pc::RunProgram([] {});
    // Only the first port has the counting routine. The second closes through its own, which its
    // empty table entry shows.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(comm::PortTableEntry(1), nullptr);
    EXPECT_EQ(comm::PortTableEntry(2), nullptr);
    EXPECT_EQ(pc::HeapInUse(), heapAtStart);
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// A PS/2 needs a working configuration call, a model byte of at most FCh and a sub-model without
// bit 7. At FCh itself the sub-model decides: 01h is an AT, 04h a PS/2. The answer selects the
// base address for COM4, 3228h or 2E8h.
TEST_F(CommTest, Ps2MachineIsToldByTheFirmwareAndChoosesCom3AndCom4) {
    struct Case {
        std::uint8_t Model, SubModel;
        bool ConfigCall;
        bool Ps2;
    };
    const Case cases[] = {
        {0xFC, 0x01, true, false},   // an AT
        {0xFC, 0x04, true, true},    // model byte FCh with a PS/2 sub-model
        {0xFA, 0x00, true, true},    // below FCh
        {0xFE, 0x00, true, false},   // above FCh: no call made
        {0xF8, 0x80, true, false},   // sub-model bit 7
        {0xFA, 0x00, false, false},  // no configuration call
    };
    for (const Case& c : cases) {
        comm::StartUp();
        pc::FirmwareConfig firmware;
        firmware.ModelByte = c.Model;
        firmware.SubModel = c.SubModel;
        firmware.HasConfigCall = c.ConfigCall;
        // The firmware is set before IsPs2Machine and the opening, since both have to see this
        // case's machine.
        pc::ConfigureFirmware(firmware);
        EXPECT_EQ(comm::IsPs2Machine(), c.Ps2) << int{c.Model} << "/" << int{c.SubModel};
        comm::PortRef p = nullptr;
        PortDriver.OpenPortAsIs(p, 3, 100, 100);  // COM4 takes the address the choice gives it
        // Ports count from 0 here, so index 3 is COM4. Only the address chosen is checked, not
        // whether the port opened.
        EXPECT_EQ(comm::PortAddresses[3].Base, c.Ps2 ? 0x3228 : 0x2E8);
    }
}

}  // namespace
}  // namespace commtest
