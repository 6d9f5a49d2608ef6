// The UART byte path against the models with a scripted caller, through the
// driver table as the door calls it: receiving with the FIFO, the lost-byte
// and line-error reports, the transmit ring and its interrupt, hardware flow
// (RTS against CTS), software flow both ways, discarding, and the break.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm_fixture.h"
#include "support/socket_line.h"

namespace commtest {
namespace {

using comm::LastPortError;
using comm::PortDriver;

class FlowTest : public CommTest {
protected:
    void Open(std::uint16_t rx = 5000, std::uint16_t tx = 5000, pc::UartKind kind = pc::UartKind::Uart16550A) {
        peer = &Attach(0, kind);
        p = OpenAsDoor(0, rx, tx);
        ASSERT_NE(p, nullptr);
    }
    std::uint8_t Read() {
        std::uint8_t ch = 0;
        PortDriver.ReadByte(p, ch);
        return ch;
    }
    Peer* peer = nullptr;
    comm::PortRef p = nullptr;
};

std::string Bytes(std::size_t n, char first = 'a') {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
    return s;
}

TEST_F(FlowTest, ReceivedBytesArriveInOrderOnEveryChip) {
    for (pc::UartKind kind :
         {pc::UartKind::Uart8250B, pc::UartKind::Uart16450, pc::UartKind::Uart16550, pc::UartKind::Uart16550A}) {
        comm::StartUp();
        Open(5000, 5000, kind);
        const std::string sent = Bytes(300);
        peer->PutBytes(sent);
        Settle(5000);
        EXPECT_EQ(comm::InputQueued(p), 300) << static_cast<int>(kind);
        EXPECT_EQ(ReadAll(p), sent) << static_cast<int>(kind);
        // And the other way, through the transmit interrupt.
        std::uint16_t written = 0;
        const std::string out = Bytes(700, 'A');
        comm::WriteBlock(p, reinterpret_cast<const std::uint8_t*>(out.data()), 700, written);
        Settle(20000);
        EXPECT_EQ(peer->SentText(), out) << static_cast<int>(kind);
        EXPECT_EQ(comm::OutputQueued(p), 0);
        PortDriver.ClosePort(p);
    }
}

TEST_F(FlowTest, EmptyRingAnswersFFWithNothingToRead) {
    Open();
    EXPECT_FALSE(PortDriver.ByteWaiting(p));
    EXPECT_EQ(Read(), 0xFF);
    EXPECT_EQ(LastPortError, 2922);
    std::uint8_t ch = 0;
    PortDriver.PeekByte(p, ch, 1);
    EXPECT_EQ(ch, 0xFF);
    EXPECT_EQ(LastPortError, 2922);
}

TEST_F(FlowTest, PeekLooksAheadAcrossTheRingsEnd) {
    Open(16, 16);
    peer->PutBytes("0123456789AB");
    Settle();
    for (int i = 0; i < 10; ++i) Read();
    peer->PutBytes("CDEFGHIJ");  // wraps past the 16th byte
    Settle();
    ASSERT_EQ(comm::InputQueued(p), 10);
    std::string peeked;
    for (std::uint16_t n = 1; n <= 10; ++n) {
        std::uint8_t ch = 0;
        PortDriver.PeekByte(p, ch, n);
        ASSERT_EQ(LastPortError, 0);
        peeked.push_back(static_cast<char>(ch));
    }
    EXPECT_EQ(peeked, "ABCDEFGHIJ");
    std::uint8_t ch = 0;
    PortDriver.PeekByte(p, ch, 11);
    EXPECT_EQ(LastPortError, 2922);
    EXPECT_EQ(comm::InputQueued(p), 10);  // peeking takes nothing
}

TEST_F(FlowTest, ByteOnAFullRingIsLostAndReportedWithTheNextRead) {
    Open(10, 10);
    peer->PutBytes("0123456789XY");
    Settle(2000);
    EXPECT_EQ(comm::InputQueued(p), 10);
    EXPECT_EQ(p->RxLost, 2);
    EXPECT_EQ(Read(), '0');
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_EQ(p->RxLost, 0);
    EXPECT_EQ(Read(), '1');
    EXPECT_EQ(LastPortError, 0);
}

TEST_F(FlowTest, LineErrorIsReportedBeforeTheLostBytes) {
    Open(10, 10);
    peer->PutBytes("0123");
    peer->PutByte('4', 0x04);  // a parity error
    peer->PutBytes("56789XY");
    Settle(2000);
    EXPECT_EQ(p->RxLost, 2);
    EXPECT_EQ(Read(), '0');
    EXPECT_EQ(LastPortError, 12902);
    EXPECT_EQ(Read(), '1');
    EXPECT_EQ(LastPortError, 12921);
    EXPECT_EQ(Read(), '2');
    EXPECT_EQ(LastPortError, 0);
    ReadAll(p);
    struct Case {
        std::uint8_t Errors;
        std::uint16_t Code;
    };
    for (Case c : {Case{0x0E, 12901}, Case{0x0C, 12902}, Case{0x08, 12903}, Case{0x02, 12901}}) {
        peer->PutByte('e', c.Errors);
        Settle();
        EXPECT_EQ(Read(), 'e');
        EXPECT_EQ(LastPortError, c.Code) << int{c.Errors};
        EXPECT_EQ(p->LsrCopy & 0x0E, 0);  // one report clears all three
        Read();
        EXPECT_EQ(LastPortError, 2922);
    }
}

TEST_F(FlowTest, ALookAtTheLineStatusKeepsTheErrorsForTheRead) {
    // The chip clears its error bits when read; a look at the transmitter
    // between the interrupt and the read must not take the report away.
    Open();
    peer->PutByte('p', 0x04);
    Settle();
    EXPECT_TRUE(comm::TransmitterEmpty(p));
    EXPECT_EQ(PortDriver.ReadLineStatus(p) & 0x04, 0x04);
    EXPECT_EQ(Read(), 'p');
    EXPECT_EQ(LastPortError, 12902);
}

TEST_F(FlowTest, RtsDropsAtTheHoldMarkAndRisesBelowTheReleaseMark) {
    Open();
    comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    ASSERT_EQ(LastPortError, 0);
    const std::string sent = Bytes(4990);
    peer->PutBytes(sent.substr(0, 4000));
    Settle(30000);
    ASSERT_EQ(comm::InputQueued(p), 4000);
    EXPECT_FALSE(p->RemoteHeld);
    EXPECT_TRUE(peer->Rts());
    peer->PutBytes(sent.substr(4000));  // the 4001st waiting byte drops RTS
    Settle(30000);
    EXPECT_TRUE(p->RemoteHeld);
    EXPECT_FALSE(peer->Rts());
    EXPECT_EQ(PortDriver.HardwareFlowStatus(p), 3);
    // The caller's bytes wait in the connection, the ring keeps what came.
    EXPECT_GT(peer->Waiting(), 0u);
    EXPECT_LT(comm::InputQueued(p), 4100);
    std::string got;
    while (comm::InputQueued(p) > 500) got.push_back(static_cast<char>(Read()));
    EXPECT_TRUE(p->RemoteHeld);
    got.push_back(static_cast<char>(Read()));  // leaves 499
    EXPECT_FALSE(p->RemoteHeld);
    EXPECT_EQ(p->McrCopy & 0x02, 0x02);
    Settle();
    EXPECT_TRUE(peer->Rts());
    got += ReadAll(p);
    EXPECT_EQ(got, sent);
}

// The hold mark counts the bytes waiting in the ring: the byte that arrives
// with that many waiting drops RTS (and still enters the ring), one fewer
// leaves it up, with and without a FIFO taking several bytes an interrupt.
TEST_F(FlowTest, RtsDropsWithTheFirstByteBeyondTheHoldMark) {
    struct Case {
        pc::UartKind Kind;
        std::uint16_t Hold;
    };
    for (const Case c :
         {Case{pc::UartKind::Uart16450, 10}, Case{pc::UartKind::Uart16550A, 10}, Case{pc::UartKind::Uart16550A, 100}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.Kind) << " hold " << c.Hold);
        comm::StartUp();
        Open(500, 500, c.Kind);
        comm::HardwareFlowOn(p, c.Hold, 10, 0x0A);
        ASSERT_EQ(LastPortError, 0);
        const std::string sent = Bytes(c.Hold + 1u);
        peer->PutBytes(sent.substr(0, c.Hold));
        Settle(2000);
        ASSERT_EQ(comm::InputQueued(p), c.Hold);
        EXPECT_FALSE(p->RemoteHeld);
        EXPECT_TRUE(peer->Rts());
        peer->PutBytes(sent.substr(c.Hold));
        Settle(2000);
        EXPECT_EQ(comm::InputQueued(p), c.Hold + 1);
        EXPECT_TRUE(p->RemoteHeld);
        EXPECT_FALSE(peer->Rts());
        EXPECT_EQ(ReadAll(p), sent);
        PortDriver.ClosePort(p);
    }
}

// A host connection is read in blocks and, while the caller sends faster
// than the looks, again at once: what was read ahead when RTS drops must
// still fit in the ring's room above the hold mark.
TEST_F(FlowTest, AFloodingHostCallerIsHeldWithinTheRoomAboveTheHoldMark) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pc::AttachComLine(0, std::make_unique<testline::SocketLine>(fds[0]), {});
    p = OpenAsDoor();
    comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    // The ring stands a little below the hold mark when the flood comes, so
    // the mark falls early in a block read ahead.
    const std::string sent = Bytes(20000);
    ASSERT_EQ(::send(fds[1], sent.data(), 3900, 0), 3900);
    // The chip takes them in at its speed: 38400 bit/s, a second for 3900.
    for (int i = 0; i < 30 && comm::InputQueued(p) < 3900; ++i) Settle(100);
    ASSERT_EQ(comm::InputQueued(p), 3900);
    ASSERT_EQ(::send(fds[1], sent.data() + 3900, sent.size() - 3900, 0), static_cast<ssize_t>(sent.size() - 3900));
    // The line is looked at every so many moments; at 38400 a tenth of a
    // second brings more than the room below the hold mark.
    for (int i = 0; i < 30 && !p->RemoteHeld; ++i) Settle(100);
    EXPECT_TRUE(p->RemoteHeld) << comm::InputQueued(p);
    EXPECT_EQ(p->RxLost, 0);
    EXPECT_LE(comm::InputQueued(p), 5000);
    std::string got;
    std::size_t errors = 0;
    for (int idle = 0; got.size() < sent.size() && idle < 400;) {
        if (!PortDriver.ByteWaiting(p)) {
            Settle(40);  // a look or more
            ++idle;
            continue;
        }
        got.push_back(static_cast<char>(Read()));
        errors += LastPortError != 0;
    }
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes came out of order";
    ::close(fds[1]);
}

TEST_F(FlowTest, ABurstBeforeFlowControlIsOnComesInAtTheLinesSpeed) {
    // Right after the open, flow control not yet on: the register accesses
    // of one moment (the handler's draining loop among them) take in no more
    // than a tick of the line, however much the connection holds.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int big = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    pc::AttachComLine(0, std::make_unique<testline::SocketLine>(fds[0]), {});
    p = OpenAsDoor();
    const std::string sent = Bytes(60000);
    ASSERT_EQ(::send(fds[1], sent.data(), sent.size(), MSG_DONTWAIT), static_cast<ssize_t>(sent.size()));
    for (int i = 0; i < 1000; ++i) pc::In(0x3FD);  // the clock does not move
    EXPECT_LE(comm::InputQueued(p), 300) << "38400 bit/s: 211 bytes a tick";
    // A second of the line, a look every millisecond: 3840 bytes, within
    // the ring.
    for (int i = 0; i < 1000; ++i) {
        tm.clock().AdvanceMs(1);
        pc::In(0x3FD);
    }
    EXPECT_LE(comm::InputQueued(p), 3840 + 300);
    EXPECT_EQ(p->RxLost, 0);
    // Flow control on in time: the rest waits in the connection.
    comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    std::string got;
    std::size_t errors = 0;
    for (int idle = 0; got.size() < sent.size() && idle < 1000;) {
        if (!PortDriver.ByteWaiting(p)) {
            Settle(40);
            ++idle;
            continue;
        }
        got.push_back(static_cast<char>(Read()));
        errors += LastPortError != 0;
    }
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, or out of order";
    ::close(fds[1]);
}

TEST_F(FlowTest, HardwareFlowMarksAndOptionsAreChecked) {
    Open(5000, 5000);
    struct Case {
        std::uint16_t Hold, Release;
        std::uint8_t Options;
        std::uint16_t Code;
        std::uint8_t RxMask, RxLevels, TxMask, TxLevels;
    };
    const Case cases[] = {
        {4000, 500, 0x00, 18904, 0, 0, 0, 0},
        {5001, 500, 0x02, 18901, 0, 0, 0, 0},
        {4000, 9, 0x02, 18901, 0, 0, 0, 0},
        {400, 401, 0x01, 18901, 0, 0, 0, 0},
        {4000, 500, 0x0A, 0, 0x02, 0x02, 0x10, 0x10},
        {10, 10, 0x0F, 0, 0x03, 0x03, 0x30, 0x30},
        {4000, 500, 0xFF, 0, 0x03, 0x00, 0x30, 0x00},
        {1, 1, 0x08, 0, 0x00, 0x00, 0x10, 0x10},  // no receive flow: marks unchecked
        {4000, 500, 0x6A, 0, 0x02, 0x00, 0x10, 0x10},
    };
    for (const Case& c : cases) {
        PortDriver.SetHardwareFlow(p, false, 0, 0, 0);
        PortDriver.SetHardwareFlow(p, true, c.Hold, c.Release, c.Options);
        EXPECT_EQ(LastPortError, c.Code) << int{c.Options};
        EXPECT_EQ(p->RxLineMask, c.RxMask) << int{c.Options};
        EXPECT_EQ(p->RxLineLevels, c.RxLevels) << int{c.Options};
        EXPECT_EQ(p->TxLineMask, c.TxMask) << int{c.Options};
        EXPECT_EQ(p->TxLineLevels, c.TxLevels) << int{c.Options};
    }
}

TEST_F(FlowTest, CtsLowHoldsTheRingAndItsReturnRestartsSending) {
    Open();
    comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    peer->HoldCts(true);
    Settle();
    comm::WriteString(p, "held bytes");
    Settle(2000);
    EXPECT_EQ(p->TxHold, 1);
    EXPECT_EQ(PortDriver.HardwareFlowStatus(p), 2);
    EXPECT_EQ(comm::OutputQueued(p), 10);
    EXPECT_EQ(peer->SentText(), "");
    peer->HoldCts(false);  // the modem-status interrupt restarts the ring
    Settle(5000);
    EXPECT_EQ(peer->SentText(), "held bytes");
    EXPECT_EQ(p->TxHold, 0);
    EXPECT_EQ(PortDriver.HardwareFlowStatus(p), 1);
}

TEST_F(FlowTest, TurningHardwareFlowOffLetsBothSidesGo) {
    Open();
    comm::HardwareFlowOn(p, 10, 10, 0x0A);
    peer->HoldCts(true);
    peer->PutBytes(Bytes(40));
    Settle(2000);
    comm::WriteString(p, "out");
    Settle();
    ASSERT_TRUE(p->RemoteHeld);
    ASSERT_EQ(p->TxHold, 1);
    PortDriver.SetHardwareFlow(p, false, 0, 0, 0);
    EXPECT_FALSE(p->RemoteHeld);
    Settle();
    EXPECT_TRUE(peer->Rts());
    peer->HoldCts(false);
    Settle(2000);
    EXPECT_EQ(peer->SentText(), "out");
    EXPECT_EQ(ReadAll(p), Bytes(40));
}

TEST_F(FlowTest, HardwareFlowSetAgainWhileTheCallerIsHeldLetsItGo) {
    // Held by RTS, then set to use DTR for the receive side: the release
    // must raise RTS again, not drop DTR (which hangs the caller up).
    Open();
    peer->HangUpOnDtrDrop = false;
    comm::HardwareFlowOn(p, 10, 10, 0x0A);
    peer->PutBytes(Bytes(40));
    Settle(2000);
    ASSERT_TRUE(p->RemoteHeld);
    ASSERT_FALSE(peer->Rts());
    comm::HardwareFlowOn(p, 10, 10, 0x09);
    ASSERT_EQ(LastPortError, 0);
    EXPECT_EQ(ReadAll(p), Bytes(40));
    EXPECT_TRUE(peer->Rts());
    EXPECT_TRUE(peer->Dtr());
    EXPECT_FALSE(p->RemoteHeld);
}

TEST_F(FlowTest, CanWriteFollowsTheTransmitRing) {
    Open(5000, 5000);
    // The caller takes nothing: the connection's own buffer fills, then the
    // chip, then the ring.
    peer->LimitRoom(0);
    std::string out;
    for (int round = 0; round < 20 && comm::OutputRoom(p) > 0; ++round) {
        const std::string more = Bytes(comm::OutputRoom(p), static_cast<char>('A' + round));
        std::uint16_t written = 0;
        comm::WriteBlock(p, reinterpret_cast<const std::uint8_t*>(more.data()), static_cast<std::uint16_t>(more.size()),
                         written);
        out += more.substr(0, written);
        Settle(2000);
    }
    ASSERT_EQ(comm::OutputQueued(p), 5000);
    EXPECT_FALSE(PortDriver.CanWrite(p));
    peer->LimitRoom(64);
    Settle(2000);
    EXPECT_TRUE(PortDriver.CanWrite(p));
    EXPECT_LT(comm::OutputQueued(p), 5000);
    peer->LimitRoom(std::nullopt);
    Settle(40000);
    EXPECT_EQ(peer->SentText(), out);
}

TEST_F(FlowTest, XoffFromTheCallerStopsSendingAndXonRestartsIt) {
    Open();
    PortDriver.SetSoftwareFlow(p, true, 0, 0, 0x02);
    ASSERT_EQ(LastPortError, 0);
    peer->PutBytes("\x13");
    Settle();
    EXPECT_TRUE(p->XoffReceived);
    EXPECT_EQ(PortDriver.SoftwareFlowStatus(p), 2);
    comm::WriteString(p, "after xoff");
    Settle(2000);
    EXPECT_EQ(peer->SentText(), "");
    EXPECT_EQ(p->TxHold, 2);
    peer->PutBytes("\x11");
    Settle(5000);
    EXPECT_EQ(peer->SentText(), "after xoff");
    EXPECT_EQ(comm::InputQueued(p), 0);  // neither byte entered the ring
    // Resuming by hand does the same as an XON.
    peer->PutBytes("\x13");
    Settle();
    comm::WriteString(p, "!");
    Settle();
    PortDriver.SoftwareFlowControl(p, 0x11, 0x13, true);
    Settle();
    EXPECT_EQ(peer->SentText(), "after xoff!");
}

TEST_F(FlowTest, OurXoffAtTheMarkAndXonBelowIt) {
    Open(500, 500);
    PortDriver.SetSoftwareFlow(p, true, 100, 50, 0x01);
    ASSERT_EQ(LastPortError, 0);
    peer->PutBytes(Bytes(100));
    Settle(2000);
    EXPECT_EQ(peer->SentText(), "");
    peer->PutBytes("z");  // the 101st waiting byte
    Settle();
    EXPECT_EQ(peer->SentText(), "\x13");
    EXPECT_EQ(PortDriver.SoftwareFlowStatus(p), 3);
    comm::WriteString(p, "queued");
    Settle();
    while (comm::InputQueued(p) > 50) Read();
    EXPECT_EQ(peer->SentText(), "\x13queued");
    Read();  // leaves 49: XON at once
    Settle();
    EXPECT_EQ(peer->SentText(), "\x13queued\x11");
    EXPECT_EQ(PortDriver.SoftwareFlowStatus(p), 1);
}

TEST_F(FlowTest, SettingSoftwareFlowAnewLetsBothSidesGo) {
    // Switched off, or set again, while our XOFF holds the caller and the
    // caller's XOFF holds our ring: the caller gets its XON and the ring goes
    // out, instead of both waiting for ever.
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "set again" : "off");
        Open(500, 500);
        PortDriver.SetSoftwareFlow(p, true, 100, 50, 0x03);
        peer->PutBytes(Bytes(101));
        Settle(2000);
        peer->PutBytes("\x13");
        Settle();
        comm::WriteString(p, "out");
        Settle(2000);
        ASSERT_EQ(peer->SentText(), "\x13");
        ASSERT_EQ(p->TxHold, 2);
        PortDriver.SetSoftwareFlow(p, enable, 100, 50, 0x03);
        Settle(2000);
        EXPECT_EQ(peer->SentText(), "\x13\x11out");
        EXPECT_EQ(PortDriver.SoftwareFlowStatus(p), enable ? 1 : 0);
        PortDriver.ClosePort(p);
    }
}

TEST_F(FlowTest, OurXonFromTheProgramSideLosesNoByteOfTheRing) {
    // A 16450 holds one byte to send. The XON that lets the caller go is
    // written from the program side; the transmit interrupt that empties the
    // holding register at that moment must not slip its ring byte in between
    // the check and the write, or one overwrites the other.
    for (const bool byRead : {true, false}) {
        SCOPED_TRACE(byRead ? "read below the mark" : "flow switched off");
        pc::ComAttachment how;
        how.Uart = pc::UartKind::Uart16450;
        how.Paced = true;
        how.BitsPerSecond = 2400;
        peers.push_back(pc::AttachScriptedPeer(0, how));
        peer = peers.back().get();
        p = OpenAsDoor(0, 500, 500);
        ASSERT_NE(p, nullptr);
        PortDriver.SetSoftwareFlow(p, true, 100, 50, 0x01);
        peer->PutBytes(Bytes(101));
        Settle(2000);
        ASSERT_EQ(peer->SentText(), "\x13");
        const std::string out = Bytes(40, 'A');
        comm::WriteString(p, out);
        while (comm::InputQueued(p) > 50) Read();
        Settle(20);               // part of the output is on its way
        tm.clock().AdvanceMs(5);  // the byte in the shift register is done
        if (byRead) {
            Read();  // leaves 49: XON at once
        } else {
            PortDriver.SetSoftwareFlow(p, false, 0, 0, 0);
        }
        Settle(2000);
        std::string sent = peer->SentText();
        const std::size_t xon = sent.find('\x11');
        ASSERT_NE(xon, std::string::npos);
        sent.erase(xon, 1);
        EXPECT_EQ(sent, "\x13" + out);
        PortDriver.ClosePort(p);
    }
}

TEST_F(FlowTest, SoftwareFlowMarksAreCheckedAndCharactersChange) {
    Open(500, 500);
    struct Case {
        std::uint16_t Xoff, Xon;
        std::uint8_t Options;
        std::uint16_t Code;
    };
    for (Case c : {Case{501, 50, 1, 18901}, Case{100, 101, 1, 18901}, Case{100, 9, 3, 18901}, Case{1, 1, 2, 0},
                   Case{500, 10, 3, 0}}) {
        PortDriver.SetSoftwareFlow(p, false, 0, 0, 0);
        PortDriver.SetSoftwareFlow(p, true, c.Xoff, c.Xon, c.Options);
        EXPECT_EQ(LastPortError, c.Code) << c.Xoff << "/" << c.Xon;
        EXPECT_EQ(p->XonXoffMode, c.Code ? 0 : c.Options);
    }
    PortDriver.SoftwareFlowControl(p, 'Q', 'S', false);
    PortDriver.SoftwareFlowControl(p, 'x', 'x', false);  // equal: ignored
    EXPECT_EQ(p->XonChar, 'Q');
    EXPECT_EQ(p->XoffChar, 'S');
    peer->PutBytes("aSbQc");
    Settle();
    EXPECT_EQ(ReadAll(p), "abc");
}

TEST_F(FlowTest, DiscardingInputLetsAHeldCallerGoAtOnce) {
    Open();
    comm::HardwareFlowOn(p, 40, 10, 0x0A);
    PortDriver.SetSoftwareFlow(p, true, 30, 10, 0x01);
    peer->PutBytes(Bytes(60));
    Settle(3000);
    ASSERT_TRUE(p->RemoteHeld);
    ASSERT_FALSE(peer->Rts());
    ASSERT_TRUE(p->XoffSent);
    comm::WriteString(p, "pending");
    comm::DiscardInput(p);  // the caller's last bytes come in at once, below the marks
    EXPECT_LT(comm::InputQueued(p), 10);
    EXPECT_FALSE(p->RemoteHeld);
    EXPECT_EQ(p->McrCopy & 0x02, 0x02);
    Settle(3000);
    EXPECT_TRUE(peer->Rts());
    EXPECT_NE(peer->SentText().find("\x13"), std::string::npos);
    EXPECT_EQ(peer->SentText().back(), '\x11');  // queued behind pending output
    // Both at once: the XON is not thrown away with the output.
    peer->ClearSent();
    peer->PutBytes(Bytes(60));
    Settle(3000);
    ASSERT_TRUE(p->XoffSent);
    peer->HoldCts(true);
    Settle();
    comm::WriteString(p, "dropped");
    PortDriver.DiscardBuffers(p, true, true);
    peer->HoldCts(false);
    Settle(3000);
    EXPECT_EQ(peer->SentText().find("dropped"), std::string::npos);
    EXPECT_EQ(peer->SentText().back(), '\x11');
}

TEST_F(FlowTest, BreakGoesOutAndComesIn) {
    Open();
    PortDriver.SendBreakSignal(p);
    Settle();
    EXPECT_EQ(peer->BreaksSent().size(), 1);
    EXPECT_EQ(pc::In(static_cast<std::uint16_t>(p->UartBase + 3)) & 0x40, 0);  // break off again
    peer->PutBreak();
    Settle(2000);
    EXPECT_TRUE(p->BreakSeen);
}

TEST_F(FlowTest, WaitsOnATransmitterThatNeverEmptiesGiveUpAfterAFewTicks) {
    Open();
    // Nothing leaves: the connection's buffer, the chip and the ring fill up.
    peer->LimitRoom(0);
    for (int round = 0; round < 20 && comm::OutputRoom(p) > 0; ++round) {
        const std::string more = Bytes(comm::OutputRoom(p));
        std::uint16_t written = 0;
        comm::WriteBlock(p, reinterpret_cast<const std::uint8_t*>(more.data()), static_cast<std::uint16_t>(more.size()),
                         written);
        Settle(2000);
    }
    ASSERT_EQ(comm::OutputRoom(p), 0);
    const std::int32_t start = comm::TickCounter();
    PortDriver.SendBreakSignal(p);
    EXPECT_LE(comm::TickCounter() - start, 12);
    EXPECT_EQ(pc::In(static_cast<std::uint16_t>(p->UartBase + 3)) & 0x40, 0);  // no break left on
    // A byte that could not be written stays in the ring for later.
    const std::uint16_t queued = comm::OutputQueued(p);
    PortDriver.SetSoftwareFlow(p, true, 10, 10, 0x01);
    peer->PutBytes(Bytes(20));  // our XOFF cannot go out either
    Settle(500);
    EXPECT_EQ(comm::OutputQueued(p), queued);
}

TEST_F(FlowTest, KickOnAnEmptyRingSendsNothing) {
    Open();
    PortDriver.KickTransmitter(p);
    Settle();
    EXPECT_EQ(peer->SentText(), "");
    EXPECT_EQ(comm::OutputQueued(p), 0);
}

}  // namespace
}  // namespace commtest
