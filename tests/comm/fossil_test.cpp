// The FOSSIL driver at the register level, over the machine's FOSSIL model
// and a scripted peer: a spy in front of interrupt 14h keeps every call with
// its registers (and stands in for a FOSSIL that misbehaves), so each slot is
// checked for the function it calls, the registers it passes, what it makes
// of the answer and what the line saw.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/start_up.h"
#include "comm/uart.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"
#include "support/fake_fossil.h"

namespace comm {
namespace {

class FossilDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        comm::StartUp();
        // COM2 has a FOSSIL; COM1 has nothing.
        peer = pc::AttachScriptedPeer(1, pc::ComAttachment{pc::UartKind::Uart16550A, true});
        UseFossilDriver();
        fossil.Install();
    }
    void TearDown() override {
        if (p != nullptr) PortDriver.ClosePort(p);
    }

    void Open(std::uint8_t comIndex = 1) {
        PortDriver.OpenPortAsIs(p, comIndex, 5000, 5000);
        ASSERT_EQ(LastPortError, 0);
        ASSERT_NE(p, nullptr);
        fossil.Calls.clear();
    }

    std::vector<std::uint8_t> Functions() const { return fossil.Functions(); }

    pc::TestMachine tm;
    std::shared_ptr<pc::ScriptedPeer> peer;
    testfossil::FossilSpy fossil;
    PortRef p = nullptr;
};

TEST_F(FossilDriverTest, NoFossilGives2950AndTakesNothing) {
    // COM1 has no FOSSIL (the registers stay as they were); COM2's answers
    // something other than the signature.
    for (std::uint8_t com : {0, 1}) {
        fossil.AnswersWithoutSignature = com == 1;
        const std::size_t heapBefore = pc::HeapInUse();
        p = reinterpret_cast<PortRef>(&fossil);  // must be emptied
        PortDriver.OpenPortAsIs(p, com, 5000, 5000);
        EXPECT_EQ(LastPortError, 2950);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(pc::HeapInUse(), heapBefore);
        for (int e = 1; e <= PortTableSize; ++e) EXPECT_EQ(PortTableEntry(e), nullptr);
        ASSERT_EQ(fossil.Calls.size(), 1u);
        EXPECT_EQ(fossil.Calls[0].AH(), 0x04);
        EXPECT_EQ(fossil.Calls[0].BX, 0);
        EXPECT_EQ(fossil.Calls[0].DX, com);
        fossil.Calls.clear();
    }
}

TEST_F(FossilDriverTest, OpenTakesEntriesFrom9AndTheSpeedFromTheInfoBlock) {
    // The model reports the line as the UART has it: 2400 7E2.
    PortRef first = nullptr;
    PortDriver.OpenPort(first, 1, 2400, 2, 7, 2, 0, 0, 0x0077);
    ASSERT_EQ(LastPortError, 0);
    PortDriver.ClosePort(first);
    Open(1);
    EXPECT_EQ(p->TableIndex, 9);
    EXPECT_EQ(PortTableEntry(9), p);
    EXPECT_EQ(p->OptionBits, 0xA077);
    EXPECT_FALSE(p->HasRings);
    EXPECT_FALSE(p->TxQueued);
    EXPECT_TRUE(p->TxIdle);
    EXPECT_EQ(p->RxSize, 65535);
    EXPECT_EQ(p->TxSize, 65535);
    EXPECT_EQ(p->LineSpeed, 2400);
    EXPECT_EQ(p->Parity, 0);
    EXPECT_EQ(p->DataBits, 8);
    EXPECT_EQ(p->StopBits, 1);
    EXPECT_EQ(p->ComIndex, 1);
    EXPECT_EQ(p->XonChar, 0x11);
    EXPECT_EQ(p->XoffChar, 0x13);
    EXPECT_EQ(p->CloseProc, FossilClosePort);

    // Every speed code of the line byte.
    const std::int32_t speeds[] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    fossil.Info = testfossil::InfoValues{};
    for (std::uint8_t code = 0; code < 8; ++code) {
        fossil.Info->LineByte = static_cast<std::uint8_t>(code << 5 | 0x1F);
        std::int32_t speed = 0;
        std::uint8_t parity = 9, data = 9, stop = 9;
        PortDriver.ReadLineParams(p, speed, parity, data, stop, true);
        EXPECT_EQ(speed, speeds[code]);
        EXPECT_EQ(parity, 0);
        EXPECT_EQ(data, 8);
        EXPECT_EQ(stop, 1);
    }
    // The information call: CX = 21, ES:DI at a buffer, DX the port.
    const auto& info = fossil.Calls.back();
    EXPECT_EQ(info.AH(), 0x1B);
    EXPECT_EQ(info.CX, 21);
    EXPECT_EQ(info.DX, 1);
    fossil.Info.reset();

    // The table's last 28 entries only; full, the record goes back.
    std::vector<PortRef> more;
    for (int e = 10; e <= 36; ++e) {
        PortRef q = nullptr;
        PortDriver.OpenPortAsIs(q, 1, 0, 0);
        ASSERT_EQ(q->TableIndex, e);
        more.push_back(q);
    }
    const std::size_t heapBefore = pc::HeapInUse();
    PortRef none = nullptr;
    PortDriver.OpenPortAsIs(none, 1, 0, 0);
    EXPECT_EQ(LastPortError, 2900);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pc::HeapInUse(), heapBefore);
    for (auto& q : more) PortDriver.ClosePort(q);

    pc::HeapFailAfter(0);
    PortDriver.OpenPortAsIs(none, 1, 0, 0);
    pc::HeapFailAfter(std::nullopt);
    EXPECT_EQ(LastPortError, 8);
    EXPECT_EQ(none, nullptr);
}

TEST_F(FossilDriverTest, LineByteFromSpeedParityDataAndStopBits) {
    struct Case {
        std::int32_t Speed;
        std::uint8_t Parity, Data, Stop;
        std::uint16_t Error;
        std::uint8_t LineByte;
    };
    const Case cases[] = {
        {38400, 2, 7, 1, 0, 0x3A},                            // 001 11 0 10
        {300, 0, 8, 1, 0, 0x43},                              // 010 00 0 11
        {19200, 1, 8, 2, 0, 0x0F},                            // 000 01 1 11
        {9600, 0, 5, 1, 0, 0xE0},  {2405, 0, 8, 1, 0, 0xA3},  // tens of bits per second
        {57600, 0, 8, 1, 8903, 0}, {115200, 0, 8, 1, 8903, 0},
        {110, 0, 8, 1, 8903, 0},   {655660, 0, 8, 1, 8903, 0},  // not 300 by a 16-bit wrap of 65566
        {-300, 0, 8, 1, 8903, 0},  {2400, 3, 8, 1, 8907, 0},    // mark
        {2400, 4, 8, 1, 8907, 0},                               // space
        {2400, 0, 9, 1, 8904, 0},  {2400, 0, 8, 3, 8904, 0},
    };
    Open();
    p->ComIndex = 9;  // DX is the port number and 7
    for (const auto& c : cases) {
        fossil.Calls.clear();
        p->LineSpeed = 1200;
        PortDriver.SetLineParams(p, c.Speed, c.Parity, c.Data, c.Stop);
        EXPECT_EQ(LastPortError, c.Error) << c.Speed;
        if (c.Error != 0) {
            EXPECT_TRUE(fossil.Calls.empty()) << c.Speed;
            EXPECT_EQ(p->LineSpeed, 1200);
            continue;
        }
        ASSERT_EQ(fossil.Calls.size(), 1u);
        EXPECT_EQ(fossil.Calls[0].AH(), 0x00);
        EXPECT_EQ(fossil.Calls[0].AL(), c.LineByte) << c.Speed;
        EXPECT_EQ(fossil.Calls[0].DX, 1);
        EXPECT_EQ(p->LineSpeed, c.Speed);
        EXPECT_EQ(p->Parity, c.Parity);
        EXPECT_EQ(p->DataBits, c.Data);
        EXPECT_EQ(p->StopBits, c.Stop);
        // The FOSSIL set the UART so.
        const std::uint32_t speed = c.Speed / 10 * 10 == 2400 ? 2400 : static_cast<std::uint32_t>(c.Speed);
        EXPECT_EQ(peer->Settings().BitsPerSecond, speed);
        EXPECT_EQ(peer->Settings().Parity, c.Parity);
        EXPECT_EQ(peer->Settings().DataBits, c.Data);
        EXPECT_EQ(peer->Settings().StopBits, c.Stop);
    }
    // Speed 0 keeps the port's own.
    p->LineSpeed = 4800;
    PortDriver.SetLineParams(p, 0, 0, 8, 1);
    EXPECT_EQ(fossil.Calls.back().AL(), 0xC3);
    EXPECT_EQ(p->LineSpeed, 4800);
    // A FOSSIL that leaves AX as it was did not take the settings.
    fossil.DeafToLineSettings = true;
    PortDriver.SetLineParams(p, 2400, 0, 8, 1);
    EXPECT_EQ(LastPortError, 8900);
    EXPECT_EQ(p->LineSpeed, 4800);
}

TEST_F(FossilDriverTest, OpenPortWithRefusedSettingsLeavesNothing) {
    const std::size_t heapBefore = pc::HeapInUse();
    PortDriver.OpenPort(p, 1, 57600, 0, 8, 1, 100, 100, 0x0033);
    EXPECT_EQ(LastPortError, 8903);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(PortTableEntry(9), nullptr);
    EXPECT_EQ(pc::HeapInUse(), heapBefore);

    PortDriver.OpenPort(p, 1, 38400, 2, 7, 1, 100, 100, 0x0033);
    ASSERT_EQ(LastPortError, 0);
    EXPECT_EQ(p->OptionBits, 0x0033);
    EXPECT_EQ(p->LineSpeed, 38400);
    EXPECT_EQ(fossil.Calls.back().AL(), 0x3A);
}

TEST_F(FossilDriverTest, TransmitWithAndWithoutWait) {
    Open();
    PortDriver.WriteByte(p, 'x');  // option 2000h: function 01h
    EXPECT_EQ(LastPortError, 0);
    EXPECT_EQ(fossil.Calls.back().AH(), 0x01);
    EXPECT_EQ(fossil.Calls.back().AL(), 'x');
    // The status of the answer: room to send, the transmitter empty again;
    // carrier, DSR and CTS up.
    EXPECT_EQ(p->LsrCopy, 0x60);
    EXPECT_EQ(p->MsrCopy, 0xB8);

    ClearPortOptions(p, PortOption::FossilSendWait);
    PortDriver.WriteByte(p, 'y');
    EXPECT_EQ(fossil.Calls.back().AH(), 0x0B);
    EXPECT_EQ(LastPortError, 0);
    fossil.RefuseNoWait = true;
    PortDriver.WriteByte(p, 'z');
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_EQ(peer->SentText(), "xy");

    // A connection that takes nothing: once the FOSSIL's buffer is full, a
    // send with wait times out, and that is the write's failure too.
    fossil.RefuseNoWait = false;
    SetPortOptions(p, PortOption::FossilSendWait);
    peer->LimitRoom(0);
    std::size_t taken = 0;
    for (; taken < 8192; ++taken) {
        PortDriver.WriteByte(p, 'w');
        if (LastPortError != 0) break;
    }
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_GE(taken, pc::FossilModel::OutputSize);
    EXPECT_LT(taken, 8192u) << "every byte reported as sent";

    // Slot 30 is the same routine, filled at start-up (the UART driver's
    // start-up came after and took it over).
    EXPECT_NE(PortDriver.WriteByteAlt, FossilWriteByte);
    InitFossilDriver();
    EXPECT_EQ(PortDriver.WriteByteAlt, FossilWriteByte);
}

TEST_F(FossilDriverTest, ReadAndPeek) {
    Open();
    std::uint8_t ch = 0x55;
    PortDriver.ReadByte(p, ch);  // nothing waits: no receive call
    EXPECT_EQ(LastPortError, 12922);
    EXPECT_EQ(ch, 0x55);
    EXPECT_EQ(Functions(), std::vector<std::uint8_t>{0x03});

    peer->PutBytes("AB");
    PortDriver.PeekByte(p, ch, 2);
    EXPECT_EQ(LastPortError, 18904);
    EXPECT_EQ(ch, 0xFF);
    PortDriver.PeekByte(p, ch, 1);
    EXPECT_EQ(LastPortError, 0);
    EXPECT_EQ(ch, 'A');
    EXPECT_EQ(fossil.Calls.back().AH(), 0x0C);
    PortDriver.ReadByte(p, ch);
    EXPECT_EQ(ch, 'A');
    EXPECT_EQ(fossil.Calls.back().AH(), 0x02);
    fossil.ReadFails = true;
    PortDriver.ReadByte(p, ch);
    EXPECT_EQ(LastPortError, 12923);
    EXPECT_EQ(ch, 0xFF);
    fossil.ReadFails = false;
    PortDriver.ReadByte(p, ch);
    EXPECT_EQ(ch, 'B');
    ch = 0x55;
    PortDriver.PeekByte(p, ch, 1);
    EXPECT_EQ(LastPortError, 12922);
    EXPECT_EQ(ch, 0x55);
}

TEST_F(FossilDriverTest, StatusCopiesThroughTheMasks) {
    Open();
    // The masks reach the kept copies (and so the carrier test and the line
    // status); the data-waiting and room answers read AH as the call gave it.
    struct Case {
        std::uint8_t Ah, Al, LineMask, ModemMask;
        bool Waiting, CanWrite, Carrier, Empty;
    };
    const Case cases[] = {
        {0x61, 0x80, 0xFF, 0xFF, true, true, true, true},
        {0x40, 0x00, 0xFF, 0xFF, false, false, false, true},
        {0x61, 0x80, 0x9E, 0x7F, true, true, false, false},
        {0x21, 0x88, 0xFF, 0x80, true, true, true, false},
    };
    for (const auto& c : cases) {
        fossil.Status = static_cast<std::uint16_t>(c.Ah << 8 | c.Al);
        Fossil.LineStatusMask = c.LineMask;
        Fossil.ModemStatusMask = c.ModemMask;
        EXPECT_EQ(PortDriver.ByteWaiting(p), c.Waiting);
        EXPECT_EQ(PortDriver.CanWrite(p), c.CanWrite);
        EXPECT_EQ(p->LsrCopy, c.Ah & c.LineMask);
        EXPECT_EQ(p->MsrCopy, c.Al & c.ModemMask);
        EXPECT_EQ(PortDriver.ReadLineStatus(p), c.Ah & c.LineMask);
        EXPECT_EQ(CarrierPresent(p), c.Carrier);
        EXPECT_EQ(TransmitterEmpty(p), c.Empty);
    }
    // Each question is a fresh status call: the carrier as the line has it.
    fossil.Status.reset();
    Fossil = FossilDriverState{};
    fossil.Calls.clear();
    EXPECT_TRUE(CarrierPresent(p));
    peer->DropCarrier();
    EXPECT_FALSE(CarrierPresent(p));
    EXPECT_EQ(Functions(), (std::vector<std::uint8_t>{0x03, 0x03}));
}

TEST_F(FossilDriverTest, FlowControlThroughFunction0F) {
    Open();
    struct Step {
        bool Hardware;  // else software
        bool Enable;
        std::uint8_t Options;
        std::uint16_t Error;
        int Al;  // -1: no call
        std::uint8_t HwStatus, SwStatus;
    };
    const Step steps[] = {
        {true, true, 0x02, 8904, -1, 0, 0},                                       // RTS alone
        {true, true, 0x08, 8904, -1, 0, 0},                                       // CTS alone
        {true, true, 0x0A, 0, 0x02, 1, 0},   {false, true, 0x03, 0, 0x0B, 1, 1},  // both XON/XOFF sides, CTS/RTS kept
        {true, true, 0x0A, 0, 0x0B, 1, 1},   {false, true, 0x02, 0, 0x03, 1, 1},  // obey the remote only
        {true, false, 0x00, 0, 0x01, 0, 1},  {false, true, 0x01, 0, 0x08, 0, 1},  // send XOFF for our buffer only
        {false, false, 0x00, 0, 0x00, 0, 0},
    };
    for (const auto& s : steps) {
        fossil.Calls.clear();
        if (s.Hardware)
            PortDriver.SetHardwareFlow(p, s.Enable, 4000, 500, s.Options);
        else
            PortDriver.SetSoftwareFlow(p, s.Enable, 4000, 500, s.Options);
        EXPECT_EQ(LastPortError, s.Error);
        if (s.Al < 0) {
            EXPECT_TRUE(fossil.Calls.empty());
        } else {
            ASSERT_EQ(fossil.Calls.size(), 1u);
            EXPECT_EQ(fossil.Calls[0].AH(), 0x0F);
            EXPECT_EQ(fossil.Calls[0].AL(), s.Al);
        }
        EXPECT_EQ(PortDriver.HardwareFlowStatus(p), s.HwStatus);
        EXPECT_EQ(PortDriver.SoftwareFlowStatus(p), s.SwStatus);
    }
}

TEST_F(FossilDriverTest, BufferCountsFromTheInformationBlock) {
    Open();
    struct Case {
        std::uint16_t Options;  // of 4000h and 8000h
        std::uint16_t OutSize, OutFree;
        std::uint16_t TxFree, TxUsed;
    };
    const Case cases[] = {
        {0x8000, 4096, 3800, 65535, 296},  // 92 % free: plenty
        {0x8000, 4096, 3600, 0, 496},      // 87 %: none
        {0x8000, 4096, 3687, 0, 409},      // 90 % is not above 90
        {0x8000, 4096, 3728, 65535, 368},  // 91 %
        {0x8000, 4096, 4095, 65535, 0},    // the FOSSIL's one byte in an empty buffer
        {0x0000, 4096, 4095, 65535, 1},   {0x8000, 0, 0, 0, 0},
        {0xC000, 4096, 4095, 4096, 0},    {0x4000, 4096, 4095, 4095, 1},
        {0xC000, 4096, 3600, 3600, 496},  {0x4000, 4096, 2, 2, 4094},
    };
    for (const auto& c : cases) {
        p->OptionBits = static_cast<std::uint16_t>(0x0077 | c.Options);
        fossil.Info = testfossil::InfoValues{2048, 2000, c.OutSize, c.OutFree};
        std::uint16_t rxFree = 1, txFree = 1, rxUsed = 1, txUsed = 1;
        PortDriver.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
        EXPECT_EQ(rxFree, 2000);
        EXPECT_EQ(rxUsed, 48);
        EXPECT_EQ(txFree, c.TxFree) << c.Options << " " << c.OutFree;
        EXPECT_EQ(txUsed, c.TxUsed) << c.Options << " " << c.OutFree;
    }
    // A FOSSIL giving a short block: the rest reads as the FFh it was filled with.
    fossil.Info->Bytes = 0x0C;
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    PortDriver.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
    EXPECT_EQ(rxFree, 2000);
    EXPECT_EQ(txUsed, 0);  // FFFFh size - FFFFh free
}

TEST_F(FossilDriverTest, BufferCountsOfTheModelsOwnBuffers) {
    // The model's buffers are 4096 bytes each. With CTS held and CTS/RTS
    // flow on, what the door writes stays in the output buffer.
    Open();
    HardwareFlowOn(p, 4000, 500, 0x0A);
    peer->HoldCts(true);
    peer->PutBytes(std::string(48, 'r'));
    struct Step {
        std::uint16_t Write;  // more bytes to write
        std::uint16_t Room, Queued;
    };
    const Step steps[] = {{1, 65535, 0}, {295, 65535, 296}, {200, 0, 496}};
    for (const auto& s : steps) {
        for (std::uint16_t i = 0; i < s.Write; ++i) PortDriver.WriteByte(p, 'x');
        EXPECT_EQ(OutputRoom(p), s.Room);
        EXPECT_EQ(OutputQueued(p), s.Queued);
        EXPECT_EQ(InputQueued(p), 48);
    }
    SetPortOptions(p, PortOption::FossilExactRoom);
    EXPECT_EQ(OutputRoom(p), 3600);
    EXPECT_TRUE(peer->SentText().empty());
    peer->HoldCts(false);
    DiscardInput(p);
    EXPECT_EQ(InputQueued(p), 0);
    // Let go, the buffer empties onto the line.
    while (OutputQueued(p) != 0) IdlePoll();
    EXPECT_EQ(peer->SentText(), std::string(496, 'x'));
    EXPECT_EQ(OutputRoom(p), 4096);
}

TEST_F(FossilDriverTest, PurgesControlLinesAndTheUnsupported) {
    Open();
    peer->PutBytes("zz");
    EXPECT_TRUE(PortDriver.ByteWaiting(p));
    fossil.Calls.clear();
    DiscardInput(p);
    DiscardOutput(p);
    PortDriver.DiscardBuffers(p, true, true);
    EXPECT_EQ(Functions(), (std::vector<std::uint8_t>{0x0A, 0x09, 0x0A, 0x09}));
    EXPECT_FALSE(PortDriver.ByteWaiting(p));

    fossil.Calls.clear();
    peer->HangUpOnDtrDrop = false;
    p->McrCopy = 0x03;
    SetDtr(p, false);  // 06h AL 0; RTS only recorded
    EXPECT_FALSE(peer->Dtr());
    EXPECT_EQ(p->McrCopy, 0x02);
    SetRts(p, false);  // also ends in 06h, with DTR as recorded
    EXPECT_EQ(p->McrCopy, 0x00);
    SetRts(p, true);
    EXPECT_EQ(p->McrCopy, 0x02);
    SetDtr(p, true);
    EXPECT_EQ(p->McrCopy, 0x03);
    EXPECT_TRUE(peer->Dtr());
    EXPECT_TRUE(peer->Rts());
    ASSERT_EQ(fossil.Calls.size(), 4u);
    const int als[] = {0, 0, 0, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(fossil.Calls[i].AH(), 0x06);
        EXPECT_EQ(fossil.Calls[i].AL(), als[i]);
    }

    fossil.Calls.clear();
    bool dtr = false, rts = false;
    PortDriver.ReadControlLines(p, dtr, rts);
    EXPECT_EQ(LastPortError, 18911);
    EXPECT_TRUE(dtr && rts);
    PortDriver.SendBreakSignal(p);
    EXPECT_EQ(LastPortError, 18911);
    PortDriver.SoftwareFlowControl(p, 0x11, 0x13, true);
    EXPECT_EQ(LastPortError, 18911);
    PortDriver.SetPortAddress(0, 0x3F8, 4, 0x0C);
    EXPECT_EQ(LastPortError, 18911);
    UartState state{};
    PortDriver.SaveUartState(p, state);
    PortDriver.RestoreUartState(p, state);
    PortDriver.HookPort(p, true);
    PortDriver.UnhookPort(p, true);
    EXPECT_TRUE(fossil.Calls.empty());
    DrainOutput(p, 100);  // no rings: returns at once
    EXPECT_EQ(LastPortError, 0);
}

TEST_F(FossilDriverTest, CloseCallsNoFunctionAndLeavesDtr) {
    Open();
    SetDtr(p, true);
    fossil.Calls.clear();
    const std::size_t heapBefore = pc::HeapInUse();
    PortDriver.ClosePort(p);
    EXPECT_EQ(LastPortError, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(PortTableEntry(9), nullptr);
    EXPECT_LT(pc::HeapInUse(), heapBefore);
    EXPECT_TRUE(fossil.Calls.empty());
    EXPECT_TRUE(peer->Dtr());
    PortDriver.ClosePort(p);  // twice: nothing
    EXPECT_EQ(LastPortError, 0);

    // The program-end clean-up closes through the port's own CloseProc even
    // when the UART driver is selected again.
    Open();
    UseUartDriver();
    ClosePortsAtExit();
    EXPECT_EQ(PortTableEntry(9), nullptr);
    EXPECT_TRUE(fossil.Calls.empty());
    p = nullptr;
}

TEST_F(FossilDriverTest, SelectionFillsEverySlotButKickTransmitter) {
    // Start-up gives the driver its state afresh, and the UART driver's
    // start-up comes after it: the UART driver is selected. Choosing the
    // FOSSIL driver then replaces slots 1..29 except 11.
    Fossil.LineStatusMask = Fossil.ModemStatusMask = 0;
    Fossil.Regs.AX = 0x1234;
    comm::StartUp();
    EXPECT_EQ(Fossil.LineStatusMask, 0xFF);
    EXPECT_EQ(Fossil.ModemStatusMask, 0xFF);
    EXPECT_EQ(Fossil.Regs.AX, 0);
    const PortDriverTable uartTable = PortDriver;
    EXPECT_EQ(uartTable.OpenPort, uart::OpenPort);
    UseFossilDriver();
    EXPECT_EQ(PortDriver.OpenPort, FossilOpenPort);
    EXPECT_EQ(PortDriver.OpenPortAsIs, FossilOpenPortAsIs);
    EXPECT_EQ(PortDriver.ClosePort, FossilClosePort);
    EXPECT_EQ(PortDriver.WriteByte, FossilWriteByte);
    EXPECT_EQ(PortDriver.KickTransmitter, uartTable.KickTransmitter);
    EXPECT_EQ(PortDriver.WriteByteAlt, uartTable.WriteByteAlt);
    // Slot by slot: only 11 and 30 (and the shared ReportError) stay.
    const auto* a = reinterpret_cast<const unsigned char*>(&uartTable);
    const auto* b = reinterpret_cast<const unsigned char*>(&PortDriver);
    constexpr std::size_t slot = sizeof(void (*)());
    static_assert(sizeof(PortDriverTable) == 30 * slot);
    for (std::size_t i = 0; i < 30; ++i) {
        const bool same = std::memcmp(a + i * slot, b + i * slot, slot) == 0;
        const bool shouldStay = i == 10 || i == 18 || i == 29;
        EXPECT_EQ(same, shouldStay) << "slot " << i + 1;
    }
}

}  // namespace
}  // namespace comm
