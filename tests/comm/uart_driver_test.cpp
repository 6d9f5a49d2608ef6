// The UART driver's side facing the port layer, against the UART models:
// identification, the open and its failures (nothing left behind), line
// settings, control lines, the address table, IRQs on either controller,
// and the close that puts the chip back as it was found.
#include <vector>

#include "comm_fixture.h"

namespace commtest {
namespace {

using comm::LastPortError;
using comm::PortDriver;

// Register offsets 0 and 1 answer for the data and interrupt enable registers, or for the two
// divisor halves while bit 7 of register 3 is set. What this returns for them therefore depends on
// the last write to register 3.
std::uint8_t Reg(std::uint16_t base, int reg) { return pc::In(static_cast<std::uint16_t>(base + reg)); }
void SetReg(std::uint16_t base, int reg, std::uint8_t v) { pc::Out(static_cast<std::uint16_t>(base + reg), v); }

// Fetches the divisor through the driver's own register save, because it shares offsets 0 and 1
// with other registers and can't be read directly while the latch is closed. Element 4 holds the
// low byte and element 5 the high one: 11520 is 2D00h, so 00h and 2Dh.
std::uint16_t Divisor(std::uint16_t base) {
    comm::UartState s{};
    comm::SaveUartRegisters(base, s);
    return static_cast<std::uint16_t>(s[4] | s[5] << 8);
}

// Both tables count from 1. An open that fails late may have claimed a place in either one, so the
// port table and the eight interrupt entries are searched separately.
bool NothingTaken() {
    for (int e = 1; e <= comm::PortTableSize; ++e)
        if (comm::PortTableEntry(e) != nullptr) return false;
    for (int k = 1; k <= 8; ++k)
        if (comm::UartEntryInUse(k)) return false;
    return true;
}

TEST_F(CommTest, UartTypeNamesEveryChipAndLeavesItsFifoAlone) {
    struct Case {
        pc::UartKind Kind;
        std::uint8_t Type;
    };
    const Case cases[] = {{pc::UartKind::Uart8250B, comm::Uart8250B},
                          {pc::UartKind::Uart16450, comm::Uart16450},
                          {pc::UartKind::Uart16550, comm::Uart16550},
                          {pc::UartKind::Uart16550A, comm::Uart16550A}};
    int com = 0;
    for (const Case& c : cases) {
        Attach(com, c.Kind);
        const std::uint16_t base = comm::PortAddresses[static_cast<std::size_t>(com)].Base;
        EXPECT_EQ(comm::UartType(base, true), c.Type) << comm::UartTypeNames[c.Type];
        // Telling a 16550A from its relatives involves its FIFO, so this checks that
        // identification has not left the FIFO switched on.
        EXPECT_FALSE(comm::FifoIsOn(base));
        ++com;
    }
    // An address with nothing behind it fails the presence tests.
    EXPECT_EQ(comm::UartType(comm::PortAddresses[5].Base, true), comm::NoUartType);

    const std::uint16_t base = comm::PortAddresses[3].Base;  // the 16550A
    // The loop covered a FIFO that was off. This is the opposite state: it is on before the call
    // and must still be on after it, or a port in use would lose its buffering.
    comm::SetFifo(base, true, 8);
    EXPECT_TRUE(comm::FifoIsOn(base));
    EXPECT_EQ(comm::UartType(base, false), comm::Uart16550A);
    EXPECT_TRUE(comm::FifoIsOn(base));
}

TEST_F(CommTest, FailedOpenGivesBackEverything) {
    struct Case {
        const char* What;
        bool Attached;
        std::uint16_t Rx, Tx;
        // Number of allocations allowed before the next one fails. The open allocates the record,
        // the receive ring and the transmit ring in that order, so 0, 1 and 2 each stop it one
        // step later, with more to give back.
        int HeapSuccesses;  // -1: no limit
        std::uint16_t Code;
    };
    // The ring sizes here lie one step outside the accepted range of 10 to 65521. The case without
    // a UART comes first, before Attach has put one at this address.
    const Case cases[] = {
        {"no UART at the address", false, 5000, 5000, -1, 8906},
        {"receive ring of 9", true, 9, 5000, -1, 8901},
        {"transmit ring of 65522", true, 5000, 65522, -1, 8901},
        {"no heap for the record", true, 5000, 5000, 0, 8},
        {"no heap for the receive ring", true, 5000, 5000, 1, 8},
        {"no heap for the transmit ring", true, 5000, 5000, 2, 8},
    };
    for (const Case& c : cases) {
        comm::StartUp();
        if (c.Attached) Attach(0);
        if (c.HeapSuccesses >= 0) pc::HeapFailAfter(c.HeapSuccesses);
        // Taken after the set-up, so a difference later can only come from the open.
        const std::size_t before = pc::HeapInUse();
        // A pointer that starts out null would pass the check below even if the failed open had
        // not written to it.
        comm::SerialPort stale{};
        comm::PortRef p = &stale;  // emptied by the open
        PortDriver.OpenPortAsIs(p, 0, c.Rx, c.Tx);
        // The limit is lifted before the checks so that it cannot reach into the next case.
        pc::HeapFailAfter(std::nullopt);
        EXPECT_EQ(LastPortError, c.Code) << c.What;
        EXPECT_EQ(p, nullptr) << c.What;
        EXPECT_EQ(pc::HeapInUse(), before) << c.What;
        EXPECT_TRUE(NothingTaken()) << c.What;
    }
}

TEST_F(CommTest, RingSizesAtTheLimitsAreTaken) {
    Attach(0);
    for (std::uint16_t size : {std::uint16_t{10}, std::uint16_t{65521}}) {
        comm::PortRef p = nullptr;
        PortDriver.OpenPortAsIs(p, 0, size, size);
        ASSERT_EQ(LastPortError, 0) << size;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->RxSize, size);
        // The end pointer lies one past the last byte, so the distance is the full size and no
        // byte of the ring is set aside.
        EXPECT_EQ(p->RxEnd - p->RxBuf, size);
        EXPECT_EQ(p->TxEnd - p->TxBuf, size);
        // Closing inside the loop gives the rings back before the next open; the larger pair alone
        // needs 131042 bytes.
        PortDriver.ClosePort(p);
    }
}

TEST_F(CommTest, OpenAsIsTakesTheLineAsFoundAndTheFirstFreeEntries) {
    Attach(0);
    const std::uint16_t base = comm::PortAddresses[0].Base;
    // 4800 bits per second, 7 data bits, even parity, 2 stop bits (1Eh).
    SetReg(base, 3, 0x80);
    // With the latch open, offsets 0 and 1 take the divisor: 115200 / 24 = 4800. The later write
    // of 1Eh closes the latch and sets the format in one step.
    SetReg(base, 0, 24);
    SetReg(base, 1, 0);
    SetReg(base, 3, 0x1E);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->LineSpeed, 4800);
    EXPECT_EQ(p->DataBits, 7);
    EXPECT_EQ(p->Parity, 2);
    EXPECT_EQ(p->StopBits, 2);
    // The chip holds 1Eh at this point, so after an open that takes the line as found this field
    // does not mirror the register.
    EXPECT_EQ(p->LcrCopy, 0);
    EXPECT_EQ(p->McrCopy, 0x0B);  // DTR and RTS as the BBS left them, OUT2 on
    EXPECT_EQ(p->OptionBits, 0x0077);
    EXPECT_EQ(p->TableIndex, 1);
    EXPECT_EQ(p->HandlerNumber, 1);
    EXPECT_EQ(comm::PortTableEntry(1), p);
    EXPECT_EQ(p->UartBase, 0x3F8);
    EXPECT_EQ(p->IrqLine, 4);
    // Bit 1, the transmit interrupt, is still off because nothing has been queued to send.
    EXPECT_EQ(Reg(base, 1), 0x0D);  // received data, line and modem status
    EXPECT_EQ(pc::GetVector(0x0C), comm::UartEntryAddress(1));
    // A clear mask bit lets the line through; IRQ 4 is bit 4, hence 10h.
    EXPECT_EQ(pc::In(0x21) & 0x10, 0);
    EXPECT_TRUE(p->TxIdle);
    EXPECT_TRUE(p->HasRings);
    EXPECT_TRUE(p->TxQueued);
    EXPECT_EQ(p->CloseProc, &comm::uart::ClosePort);
}

TEST_F(CommTest, LineSpeedsOutsideTheRangeChangeNothing) {
    Attach(0);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    struct Case {
        std::int32_t Speed;
        std::uint16_t Code;
        std::uint16_t Divisor;
    };
    const std::uint16_t base = p->UartBase;
    // Gives the refused speeds something to leave alone: 19200 is divisor 6, and 8 data bits
    // without parity is 03h.
    PortDriver.SetLineParams(p, 19200, 0, 8, 1);
    for (Case c : {Case{9, 18903, 6}, Case{115201, 18903, 6}, Case{-2400, 18903, 6}, Case{115200, 0, 1},
                   Case{2400, 0, 48}, Case{10, 0, 11520}}) {
        PortDriver.SetLineParams(p, c.Speed, 1, 7, 1);
        EXPECT_EQ(LastPortError, c.Code) << c.Speed;
        EXPECT_EQ(Divisor(base), c.Divisor) << c.Speed;
        // The format must be refused along with the speed. An accepted call gives 0Ah (7 data
        // bits, odd parity, 1 stop bit), a refused one still shows 03h, so a half-applied setting
        // would be noticed.
        EXPECT_EQ(Reg(base, 3), c.Code ? 0x03 : 0x0A) << c.Speed;
        if (c.Code == 0) {
            EXPECT_EQ(p->LineSpeed, c.Speed);
        }
        PortDriver.SetLineParams(p, 19200, 0, 8, 1);
    }
}

TEST_F(CommTest, LineSettingsReadFromTheDevice) {
    Attach(0);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    struct Case {
        std::uint8_t Lcr;
        std::uint16_t Divisor;
        std::int32_t Speed;
        std::uint8_t Parity, DataBits, StopBits;
    };
    // A divisor of 0 is reported as 115200 instead of being divided by. Parity comes from bits 3
    // to 5: 28h has 101b there, which is mark (3), and 39h has 111b, which is space (4). Without
    // bit 3 there is no parity, whatever the other two say.
    const Case cases[] = {
        {0x03, 0, 115200, 0, 8, 1}, {0x0A, 12, 9600, 1, 7, 1}, {0x1F, 1, 115200, 2, 8, 2},
        {0x28, 96, 1200, 3, 5, 1},  {0x39, 3, 38400, 4, 6, 1}, {0x10, 2, 57600, 0, 5, 1},  // 010b: none
    };
    for (const Case& c : cases) {
        // The registers are written behind the driver's back, so its record still holds older
        // values. The latch has to be open before the divisor bytes go out, or they would land in
        // the data and interrupt enable registers.
        SetReg(p->UartBase, 3, static_cast<std::uint8_t>(c.Lcr | 0x80));
        SetReg(p->UartBase, 0, static_cast<std::uint8_t>(c.Divisor));
        SetReg(p->UartBase, 1, static_cast<std::uint8_t>(c.Divisor >> 8));
        SetReg(p->UartBase, 3, c.Lcr);
        std::int32_t speed = 0;
        // Parity starts at 9 because 0 is a valid answer and would hide a call that stored
        // nothing.
        std::uint8_t parity = 9, data = 0, stop = 0;
        PortDriver.ReadLineParams(p, speed, parity, data, stop, true);
        EXPECT_EQ(speed, c.Speed) << int{c.Lcr};
        EXPECT_EQ(parity, c.Parity) << int{c.Lcr};
        EXPECT_EQ(data, c.DataBits) << int{c.Lcr};
        EXPECT_EQ(stop, c.StopBits) << int{c.Lcr};
        EXPECT_EQ(Reg(p->UartBase, 3), c.Lcr);  // the latch is closed again
        // Without FromDevice the record answers.
        speed = 0;
        // The right speed here also shows that the read from the device updated the record, since
        // nothing else told the driver about the new divisor.
        PortDriver.ReadLineParams(p, speed, parity, data, stop, false);
        EXPECT_EQ(speed, c.Speed);
    }
}

TEST_F(CommTest, OpenPortSetsTheLineAndRaisesDtrRtsOnlyWithOption40h) {
    Peer& peer = Attach(0);
    const pc::FarPtr firmware = pc::GetVector(0x0C);
    struct Case {
        std::uint16_t Options;
        std::uint8_t Mcr;
    };
    // 08h is OUT2 alone, 0Bh adds DTR and RTS. The last case asks for bit 1000h as well, which the
    // open must drop: 1077h is kept as 0077h.
    for (Case c : {Case{0x0037, 0x08}, Case{0x0077, 0x0B}, Case{0x1077, 0x0B}}) {
        comm::PortRef p = nullptr;
        PortDriver.OpenPort(p, 0, 2400, 2, 7, 1, 100, 100, c.Options);
        ASSERT_EQ(LastPortError, 0);
        EXPECT_EQ(Reg(p->UartBase, 4), c.Mcr);
        EXPECT_EQ(Divisor(p->UartBase), 48);
        EXPECT_EQ(Reg(p->UartBase, 3), 0x1A);
        // The controller bit stays the driver's: IRQ 4 is on the first.
        EXPECT_EQ(p->OptionBits, c.Options & 0x0FFF);
        // The register changes at once, but the far end sees the control lines only after the
        // model has had time to run.
        Settle();
        EXPECT_EQ(peer.Dtr(), c.Mcr == 0x0B);
        EXPECT_EQ(peer.Rts(), c.Mcr == 0x0B);
        PortDriver.ClosePort(p);
    }
    // A speed it refuses: nothing stays open.
    comm::PortRef p = nullptr;
    PortDriver.OpenPort(p, 0, 115201, 0, 8, 1, 100, 100, 0x77);
    EXPECT_EQ(LastPortError, 18903);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(NothingTaken());
    EXPECT_EQ(pc::HeapInUse(), heapAtStart);
    // Compared with the vector read before the first open, so a handler left hooked by the refused
    // open would show.
    EXPECT_EQ(pc::GetVector(0x0C), firmware);
}

TEST_F(CommTest, SetPortAddressFillsTheMissingHalf) {
    struct Case {
        std::uint8_t Com;
        std::uint16_t Base;
        std::uint8_t Irq, Vector;
        comm::PortAddress Want;
        std::uint8_t Ps2Mode;
    };
    // A zero means "not given". A missing vector follows from the IRQ: 5 gives 0Dh (08h + 5) and
    // 10 gives 72h (70h + 2); a missing IRQ is worked out the other way round. A missing base
    // keeps the table's own. When both IRQ and vector are given, as in the last case, they are
    // stored as they are, even if they don't match.
    const Case cases[] = {
        {2, 0, 5, 0, {0x3E8, 5, 0x0D}, 3},          {0, 0, 10, 0, {0x3F8, 10, 0x72}, 2},
        {1, 0x2E0, 0, 0x0F, {0x2E0, 7, 0x0F}, 2},   {4, 0, 0, 0x77, {0x4220, 15, 0x77}, 2},
        {3, 0x3000, 7, 0x0A, {0x3000, 7, 0x0A}, 3},
    };
    for (const Case& c : cases) {
        comm::StartUp();
        PortDriver.SetPortAddress(c.Com, c.Base, c.Irq, c.Vector);
        EXPECT_EQ(LastPortError, 0);
        const comm::PortAddress& a = comm::PortAddresses[c.Com];
        EXPECT_EQ(a.Base, c.Want.Base) << int{c.Com};
        EXPECT_EQ(a.Irq, c.Want.Irq) << int{c.Com};
        EXPECT_EQ(a.Vector, c.Want.Vector) << int{c.Com};
        // In these cases the entries at positions 2 and 3 switch the mode to 3, while the others
        // leave it at 2.
        EXPECT_EQ(comm::Ps2AddressMode, c.Ps2Mode) << int{c.Com};
    }
}

TEST_F(CommTest, SetPortAddressRefusesAnIrqNoControllerHas) {
    // The BBS's data gives these; an IRQ past 15 (given, or worked out from
    // a vector outside both controllers' ranges) would unmask some other
    // line at open and leave the port deaf.
    struct Case {
        std::uint8_t Irq, Vector;
    };
    for (const Case c : {Case{16, 0}, Case{200, 0}, Case{0, 0x05}, Case{0, 0x20}, Case{0, 0x80}}) {
        comm::StartUp();
        // The call also brings a valid new base, so all three fields are compared: a refusal must
        // not store the good half of the request.
        const comm::PortAddress before = comm::PortAddresses[2];
        PortDriver.SetPortAddress(2, 0x3000, c.Irq, c.Vector);
        EXPECT_EQ(LastPortError, 18904) << int{c.Irq} << "/" << int{c.Vector};
        const comm::PortAddress& a = comm::PortAddresses[2];
        EXPECT_EQ(a.Base, before.Base);
        EXPECT_EQ(a.Irq, before.Irq);
        EXPECT_EQ(a.Vector, before.Vector);
        // An accepted address at this position would have made the mode 3.
        EXPECT_EQ(comm::Ps2AddressMode, 2);
    }
}

TEST_F(CommTest, ComNumbersAndPositionsOutsideTheTablesAreRefused) {
    // Past the eight-entry address table, and a look-ahead of 0 (there is no
    // byte before the next one): refused instead of reading outside.
    Peer& peer = Attach(0);
    comm::PortRef none = nullptr;
    // Numbers count from 0, so 8 is the first one past the table.
    PortDriver.OpenPortAsIs(none, 8, 100, 100);
    EXPECT_EQ(LastPortError, 8904);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pc::HeapInUse(), heapAtStart);
    const comm::PortAddress before = comm::PortAddresses[7];
    PortDriver.SetPortAddress(8, 0x3F8, 4, 0);
    EXPECT_EQ(LastPortError, 18904);
    EXPECT_EQ(comm::PortAddresses[7].Base, before.Base);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    // With bytes waiting, the refusal below can only be due to the look-ahead of 0 and not to an
    // empty ring.
    peer.PutBytes("yz");
    Settle();
    std::uint8_t ch = 0x55;
    PortDriver.PeekByte(p, ch, 0);
    EXPECT_EQ(LastPortError, 18904);
    EXPECT_EQ(ch, 0x55);
    EXPECT_EQ(comm::InputQueued(p), 2);
}

TEST_F(CommTest, Com3AddressFollowsThePs2Choice) {
    struct Case {
        std::uint8_t Mode;
        std::uint16_t Base;
    };
    for (Case c : {Case{0, 0x3220}, Case{1, 0x3E8}, Case{3, 0x1234}}) {
        comm::StartUp();
        // An address that none of the modes supplies, so the result tells whether the open
        // replaced the entry (modes 0 and 1) or left it alone (mode 3).
        comm::PortAddresses[2].Base = 0x1234;
        comm::Ps2AddressMode = c.Mode;
        comm::PortRef p = nullptr;
        PortDriver.OpenPortAsIs(p, 2, 100, 100);  // no UART anywhere: only the table is of interest
        EXPECT_EQ(LastPortError, 8906);
        EXPECT_EQ(comm::PortAddresses[2].Base, c.Base) << int{c.Mode};
    }
}

TEST_F(CommTest, PortOnIrq10IsServedThroughBothControllers) {
    Peer& peer = Attach(0, pc::UartKind::Uart16550A, 10);
    PortDriver.SetPortAddress(0, 0, 10, 0);
    pc::Out(0x21, 0xFF);
    pc::Out(0xA1, 0xFF);
    const pc::FarPtr before = pc::GetVector(0x72);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->IrqLine, 10);
    EXPECT_EQ(p->IntVector, 0x72);
    EXPECT_TRUE(p->OptionBits & 0x1000);
    EXPECT_EQ(pc::In(0xA1), 0xFB);
    EXPECT_EQ(pc::In(0x21), 0xFB);
    EXPECT_EQ(pc::GetVector(0x72), comm::UartEntryAddress(1));
    // Set/ClearPortOptions never touch the controller bit.
    comm::ClearPortOptions(p, 0xFFFF);
    EXPECT_EQ(p->OptionBits, 0x1000);
    comm::SetPortOptions(p, 0x0077);
    // The interrupt really arrives through the second controller.
    peer.PutBytes("xyz");
    EXPECT_EQ(ReadAll(p), "xyz");
    // Both controllers got their end of interrupt: the next one comes too.
    peer.PutBytes("more");
    EXPECT_EQ(ReadAll(p), "more");
    PortDriver.ClosePort(p);
    EXPECT_EQ(pc::In(0xA1), 0xFF);
    EXPECT_EQ(pc::GetVector(0x72), before);
}

TEST_F(CommTest, ClosePutsBackTheChipAsFound) {
    Peer& peer = Attach(0);
    const std::uint16_t base = comm::PortAddresses[0].Base;
    struct Case {
        std::uint16_t Options;
        bool FifoAtOpen;
        bool Restored;
        std::uint8_t McrAfter;
    };
    // Bit 20h decides whether the close drops DTR and RTS, and bit 10h whether line settings and
    // FIFO are put back. The four cases cover each combination; OUT2 and the chip's interrupts end
    // up off in all of them.
    const Case cases[] = {
        {0x0077, false, true, 0x00},
        {0x0057, true, true, 0x03},
        {0x0047, false, false, 0x03},
        {0x0067, true, false, 0x00},
    };
    for (const Case& c : cases) {
        // The chip as the BBS left it: 9600 8N1, FIFO on or off, DTR/RTS up,
        // interrupts off, the firmware's vector.
        SetReg(base, 3, 0x83);
        SetReg(base, 0, 12);
        SetReg(base, 1, 0);
        SetReg(base, 3, 0x03);
        // Offset 1 means the interrupt enable register again only because the line before closed
        // the latch; any earlier, this would be the divisor's high byte.
        SetReg(base, 1, 0x00);
        SetReg(base, 4, 0x03);
        comm::SetFifo(base, c.FifoAtOpen, 8);
        const pc::FarPtr vector = pc::GetVector(0x0C);
        comm::PortRef p = nullptr;
        PortDriver.OpenPortAsIs(p, 0, 100, 100);
        ASSERT_NE(p, nullptr);
        // Changed after the open, since it is the close that acts on these bits.
        p->OptionBits = c.Options;
        PortDriver.SetLineParams(p, 2400, 1, 7, 2);
        // Speed, format and FIFO are all moved away from how they were found, so a close that
        // restored nothing could not pass by accident.
        comm::SetFifo(base, !c.FifoAtOpen, 14);
        PortDriver.ClosePort(p);
        EXPECT_EQ(pc::GetVector(0x0C), vector);
        EXPECT_EQ(Reg(base, 4), c.McrAfter);
        EXPECT_EQ(Reg(base, 1), 0x00);
        if (c.Restored) {
            EXPECT_EQ(Reg(base, 3), 0x03);
            EXPECT_EQ(Divisor(base), 12);
            EXPECT_EQ(comm::FifoIsOn(base), c.FifoAtOpen);
        } else {
            // 0Eh is the 7 data bits, odd parity and 2 stop bits set while the port was open, and
            // divisor 48 is its 2400: without bit 10h they stay.
            EXPECT_EQ(Reg(base, 3), 0x0E);
            EXPECT_EQ(Divisor(base), 48);
        }
        Settle();
        EXPECT_EQ(peer.Dtr(), c.McrAfter != 0);
    }
}

TEST_F(CommTest, NinthUartPortFindsNoInterruptEntry) {
    for (int com = 0; com < 8; ++com) Attach(com);
    std::vector<comm::PortRef> ports;
    for (std::uint8_t com = 0; com < 8; ++com) {
        comm::PortRef p = nullptr;
        PortDriver.OpenPortAsIs(p, com, 64, 64);
        ASSERT_EQ(LastPortError, 0) << int{com};
        EXPECT_EQ(p->TableIndex, com + 1);
        EXPECT_EQ(p->HandlerNumber, com + 1);
        ports.push_back(p);
    }
    const std::size_t heap = pc::HeapInUse();
    comm::PortRef ninth = nullptr;
    // COM number 0 is used a second time because the address table ends at 7. The UART is there
    // and the port table still has room at entry 9, so the interrupt entries are what runs out.
    PortDriver.OpenPortAsIs(ninth, 0, 64, 64);
    EXPECT_EQ(LastPortError, 2900);
    EXPECT_EQ(ninth, nullptr);
    EXPECT_EQ(pc::HeapInUse(), heap);
    EXPECT_EQ(comm::PortTableEntry(9), nullptr);
    // A freed entry is taken again, and its interrupt entry with it.
    PortDriver.ClosePort(ports[2]);
    PortDriver.OpenPortAsIs(ninth, 0, 64, 64);
    ASSERT_EQ(LastPortError, 0);
    // The port closed was at index 2 of the vector, which is entry 3 in the tables counted from 1.
    EXPECT_EQ(ninth->TableIndex, 3);
    EXPECT_EQ(ninth->HandlerNumber, 3);
}

TEST_F(CommTest, PortSurvivesASaveUnhookRestoreHookRound) {
    Peer& peer = Attach(0);
    const pc::FarPtr firmware = pc::GetVector(0x0C);
    comm::PortRef p = OpenAsDoor(0);
    ASSERT_NE(p, nullptr);
    comm::UartState state{};
    // Saved before the unhook, which sets the interrupt enable register to 0; a state taken
    // afterwards would bring the port back with its interrupts off.
    PortDriver.SaveUartState(p, state);
    PortDriver.UnhookPort(p, true);
    EXPECT_EQ(pc::GetVector(0x0C), firmware);
    EXPECT_EQ(Reg(p->UartBase, 1), 0);
    EXPECT_EQ(pc::In(0x21) & 0x10, 0x10);
    peer.PutBytes("during");  // held by the chip while nobody serves it
    Settle();
    PortDriver.RestoreUartState(p, state);
    PortDriver.HookPort(p, true);
    EXPECT_EQ(pc::GetVector(0x0C), comm::UartEntryAddress(1));
    EXPECT_TRUE(comm::FifoIsOn(p->UartBase));
    peer.PutBytes("after");
    const std::string got = ReadAll(p);
    // Only the bytes sent after the hook are required. Those that came in between may or may not
    // outlast the restore, so the test does not ask for them.
    EXPECT_NE(got.find("after"), std::string::npos) << got;
}

}  // namespace
}  // namespace commtest
