// The UART models driven through their registers as the drivers do, with a
// scripted peer on the line and the test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/hw/cpu.h"
#include "pc/hw/hardware.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

using pc::UartKind;
constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t RBR = Com1, THR = Com1, IER = Com1 + 1, IIR = Com1 + 2, FCR = Com1 + 2, LCR = Com1 + 3,
                        MCR = Com1 + 4, LSR = Com1 + 5, MSR = Com1 + 6, SCR = Com1 + 7;

// The identification a driver performs: presence tests, scratch test, FIFO test.
int UartType(std::uint16_t base) {
    const std::uint8_t ier = pc::In(base + 1);
    if ((ier & 0xF0) || (pc::In(base + 2) & 0x30) || (pc::In(base + 4) & 0xE0)) return 0;
    pc::Out(base + 1, 0);
    const bool zero = pc::In(base + 1) == 0;
    pc::Out(base + 1, ier);
    if (!zero) return 0;
    const std::uint8_t scratch = pc::In(base + 7);
    pc::Out(base + 7, 0xF0);
    if (pc::In(base + 7) != 0xF0) return 1;
    pc::Out(base + 7, scratch);
    const std::uint8_t old = pc::In(base + 2);
    pc::Out(base + 2, 0xC1);
    const std::uint8_t now = pc::In(base + 2);
    if ((old & 0xC0) != 0xC0) {
        pc::Out(base + 2, 0x01);
        pc::Out(base + 2, 0x00);
    }
    switch (now >> 6) {
        case 0: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return -1;
    }
}

class Uart : public ::testing::Test {
protected:
    void Attach(pc::ComAttachment how = {}) { peer = pc::AttachScriptedPeer(0, how); }
    // A time-slice release: the test clock moves one tick.
    void Slice() { tm.machine().TimeSlice(); }
    void AdvanceMs(std::uint64_t ms) {
        tm.clock().AdvanceMs(ms);
        pc::In(LSR);
    }
    std::string ReadAvailable() {
        std::string s;
        while (pc::In(LSR) & 0x01) s.push_back(static_cast<char>(pc::In(RBR)));
        return s;
    }
    pc::TestMachine tm;
    std::shared_ptr<pc::ScriptedPeer> peer;
};

TEST_F(Uart, EachChipIsIdentifiedByThePresenceScratchAndFifoTests) {
    struct Case {
        UartKind Kind;
        int Type;
    };
    for (const Case c : {Case{UartKind::Uart8250B, 1}, Case{UartKind::Uart16450, 2}, Case{UartKind::Uart16550, 3},
                         Case{UartKind::Uart16550A, 4}}) {
        Attach({.Uart = c.Kind});
        EXPECT_EQ(UartType(Com1), c.Type) << static_cast<int>(c.Kind);
        EXPECT_EQ(pc::In(IIR) & 0xC0, 0) << "the FIFO test switched the FIFO off again";
    }
    pc::DetachComLine(0);
    EXPECT_EQ(UartType(Com1), 0);  // nothing there: the presence test fails
    EXPECT_EQ(UartType(0x2F8), 0);
    pc::AttachScriptedPeer(2, {.Base = 0x2A3, .Irq = 5});  // a base the sysop chose
    EXPECT_EQ(UartType(0x2A3), 4);
    EXPECT_EQ(UartType(0x3E8), 0);
    // Bases over the interrupt controller or another port are refused.
    pc::AttachScriptedPeer(3, {.Base = 0x1C});
    pc::AttachScriptedPeer(4, {.Base = 0x2A0});
    EXPECT_EQ(pc::In(0x1C), 0xFF);
    EXPECT_EQ(pc::In(0x2A0), 0xFF);
    EXPECT_EQ(pc::In(0x21), 0xB8) << "the controller's mask still answers";
    EXPECT_EQ(UartType(0x2A3), 4);
}

TEST_F(Uart, DivisorAndLineControlReachTheLine) {
    Attach({.BitsPerSecond = 19200});
    EXPECT_EQ(peer->Settings().BitsPerSecond, 19200u);
    pc::Out(LCR, 0x80);
    EXPECT_EQ(pc::In(Com1), 6);  // the divisor the port was found with
    pc::Out(Com1, 48);
    pc::Out(Com1 + 1, 0);
    pc::Out(LCR, 0x1A);  // 7 data bits, even parity, 1 stop bit
    EXPECT_EQ(peer->Settings().BitsPerSecond, 2400u);
    EXPECT_EQ(peer->Settings().DataBits, 7);
    EXPECT_EQ(peer->Settings().Parity, 2);
    EXPECT_EQ(peer->Settings().StopBits, 1);
    EXPECT_EQ(pc::In(LCR), 0x1A);
    pc::Out(IER, 0x05);  // the divisor latch is out of the way again
    EXPECT_EQ(pc::In(IER), 0x05);
}

TEST_F(Uart, APollingDriverSeesItsBytesGoOutAndTheCallersComeIn) {
    for (UartKind kind : {UartKind::Uart8250B, UartKind::Uart16450, UartKind::Uart16550A}) {
        Attach({.Uart = kind});
        for (char c : std::string("HELLO")) {
            while (!(pc::In(LSR) & 0x20)) {}
            pc::Out(THR, static_cast<std::uint8_t>(c));
        }
        pc::In(LSR);
        EXPECT_EQ(peer->SentText(), "HELLO");
        EXPECT_EQ(pc::In(LSR) & 0x60, 0x60) << "holding register and transmitter empty";
        peer->PutBytes("hi there", tm.clock().MonotonicMs());
        EXPECT_EQ(ReadAvailable(), "hi there");
    }
}

TEST_F(Uart, CallerBytesWaitInTheConnectionWhileTheProgramDoesNotRead) {
    Attach({.Uart = UartKind::Uart16450});
    std::string sent;
    for (int i = 0; i < 300; ++i) sent.push_back(static_cast<char>('0' + i % 64));
    peer->PutBytes(sent);
    for (int i = 0; i < 10; ++i) Slice();
    EXPECT_EQ(peer->Waiting(), sent.size() - 1);  // one byte sits in the receive buffer
    std::string got;
    for (;;) {
        const std::uint8_t lsr = pc::In(LSR);
        EXPECT_EQ(lsr & 0x02, 0) << "no overrun";
        if (!(lsr & 0x01)) break;
        got.push_back(static_cast<char>(pc::In(RBR)));
    }
    EXPECT_EQ(got, sent);
}

// While a child program runs in the program's place nobody reads the chip:
// its receive side keeps what fits (a FIFO its first bytes, a holding
// register the last one) and the rest is lost as overruns, rather than kept
// in the connection for the program's return. Back, the line is as before.
TEST_F(Uart, WhileTheProgramIsAwayTheChipKeepsWhatFitsAndLosesTheRest) {
    struct Case {
        UartKind Kind;
        std::uint8_t Fcr;
        std::string Kept;
    };
    const std::string first = "touch /tmp/x; ec", second = "ho PWNED\r";
    for (const Case& c : {Case{UartKind::Uart16550A, 0x01, first}, Case{UartKind::Uart16550A, 0x00, "\r"},
                          Case{UartKind::Uart16450, 0x00, "\r"}, Case{UartKind::Uart8250B, 0x00, "\r"}}) {
        SCOPED_TRACE(pc::CapabilitiesOf(c.Kind).Name + std::string(c.Fcr ? " with its FIFO" : ""));
        Attach({.Uart = c.Kind});
        pc::Out(FCR, c.Fcr);
        pc::Hardware& hw = tm.machine().Hw();
        hw.SetProgramAway(true);
        peer->PutBytes(first, tm.clock().MonotonicMs());
        hw.LookWhileAway();
        EXPECT_EQ(peer->Waiting(), 0u);
        peer->PutBytes(second, tm.clock().MonotonicMs());
        hw.SetProgramAway(false);  // the last look takes what came meanwhile
        EXPECT_EQ(peer->Waiting(), 0u) << "nothing stays in the connection";
        EXPECT_EQ(pc::In(LSR) & 0x03, 0x03) << "data and the overrun";
        EXPECT_EQ(pc::In(LSR) & 0x02, 0) << "the overrun clears on reading";
        EXPECT_EQ(ReadAvailable(), c.Kept);

        peer->PutBytes("Secret\r", tm.clock().MonotonicMs());
        std::string got;
        for (std::uint8_t lsr; (lsr = pc::In(LSR)) & 0x01;) {
            EXPECT_EQ(lsr & 0x02, 0) << "no overrun once back";
            got.push_back(static_cast<char>(pc::In(RBR)));
        }
        EXPECT_EQ(got, "Secret\r");
    }
}

TEST_F(Uart, IdentificationPrioritiesAndClearOnReadRules) {
    Attach({.Uart = UartKind::Uart16450});
    pc::In(MSR);
    pc::Out(IER, 0x0F);
    peer->PutByte('x', 0x04);  // parity error
    peer->DropCarrier();
    pc::In(LSR - 1);  // a moment: the byte and the carrier change arrive
    struct Step {
        std::uint8_t Iir;
        std::uint16_t Clear;  // the register whose read clears the source
    };
    for (const Step s : {Step{0x06, LSR}, Step{0x04, RBR}, Step{0x02, IIR}, Step{0x00, MSR}}) {
        EXPECT_EQ(pc::In(IIR) & 0x0F, s.Iir);
        pc::In(s.Clear);
    }
    EXPECT_EQ(pc::In(IIR) & 0x0F, 0x01);
    // A write to the holding register clears the transmit interrupt too; it
    // comes back when the byte has left.
    pc::Out(IER, 0x00);
    pc::Out(IER, 0x02);
    pc::DisableInterrupts();
    EXPECT_EQ(pc::In(IIR), 0x02);  // enabling it with the register empty raises it
    pc::EnableInterrupts();
}

TEST_F(Uart, LineErrorsAndBreakShowWithTheirByte) {
    Attach();
    pc::Out(FCR, 0x01);  // FIFO on
    peer->PutBytes("ab");
    peer->PutByte('c', 0x08);  // framing error
    peer->PutBreak();
    peer->PutBytes("d");
    pc::In(LSR);
    EXPECT_EQ(pc::In(LSR), 0x81 | 0x60) << "an error waits in the FIFO";
    EXPECT_EQ(pc::In(RBR), 'a');
    EXPECT_EQ(pc::In(RBR), 'b');
    EXPECT_EQ(pc::In(LSR) & 0x1E, 0x08);  // the framing error with 'c' on top
    EXPECT_EQ(pc::In(LSR) & 0x1E, 0x00);  // cleared by the read
    EXPECT_EQ(pc::In(RBR), 'c');
    EXPECT_EQ(pc::In(LSR) & 0x1F, 0x11);  // the break: a 00h byte
    EXPECT_EQ(pc::In(RBR), 0);
    EXPECT_EQ(pc::In(RBR), 'd');
    EXPECT_EQ(pc::In(LSR) & 0x9F, 0);
}

// Line status bit 7 says whether any byte the FIFO holds came with an error
// or a break, however the byte left: read out (above), the FIFO cleared, or
// overwritten in the holding register while the FIFO was off.
TEST_F(Uart, TheFifoErrorBitFollowsTheBytesItHolds) {
    struct Case {
        const char* What;
        void (*Act)(pc::ScriptedPeer& peer);
        std::uint8_t NextByte;
    };
    const Case cases[] = {
        {"cleared",
         [](pc::ScriptedPeer& p) {
             pc::Out(FCR, 0x03);
             p.PutBytes("e");
             pc::In(LSR);
         },
         'e'},
        {"overwritten",
         [](pc::ScriptedPeer&) {
             pc::Out(FCR, 0x00);  // off: the holding register keeps 'c' alone
             pc::Out(MCR, 0x13);  // loopback: a byte sent comes back over it
             pc::Out(THR, 'x');
             pc::In(LSR);
             pc::Out(MCR, 0x03);
             pc::Out(FCR, 0x01);  // on again, keeping what it holds
         },
         'x'},
    };
    for (const Case& c : cases) {
        Attach();
        pc::Out(FCR, 0x01);
        peer->PutByte('c', 0x04);  // parity error
        pc::In(LSR);
        EXPECT_EQ(pc::In(LSR) & 0x80, 0x80) << c.What;
        c.Act(*peer);
        EXPECT_EQ(pc::In(LSR) & 0x81, 0x01) << c.What;
        EXPECT_EQ(pc::In(RBR), c.NextByte) << c.What;
    }
}

TEST_F(Uart, FifoTriggerLevelsAndTheCharacterTimeout) {
    struct Case {
        std::uint8_t Fcr;
        int Bytes;
        std::uint8_t IirBefore;  // before four character times pass
    };
    for (const Case c : {Case{0x01, 1, 0xC4}, Case{0x41, 3, 0xC1}, Case{0x41, 4, 0xC4}, Case{0x81, 7, 0xC1},
                         Case{0x81, 8, 0xC4}, Case{0xC1, 13, 0xC1}, Case{0xC1, 14, 0xC4}}) {
        Attach();
        pc::Out(FCR, c.Fcr);
        pc::Out(IER, 0x01);
        peer->PutBytes(std::string(c.Bytes, 'z'), tm.clock().MonotonicMs());
        pc::In(LSR);
        pc::DisableInterrupts();
        EXPECT_EQ(pc::In(IIR), c.IirBefore) << int(c.Fcr) << " " << c.Bytes;
        AdvanceMs(2);  // 4 characters at 38400 bits per second take about 1 ms
        pc::In(LSR);
        const std::uint8_t expected = c.IirBefore == 0xC1 ? 0xCC : 0xC4;
        EXPECT_EQ(pc::In(IIR), expected) << int(c.Fcr) << " " << c.Bytes;
        pc::In(RBR);
        if (c.IirBefore == 0xC1) {
            EXPECT_EQ(pc::In(IIR), 0xC1) << "a read clears the time-out";
        }
        pc::EnableInterrupts();
    }
    // The 16550's FIFO cannot be used: it shows as 10b and holds one byte.
    Attach({.Uart = UartKind::Uart16550});
    pc::Out(FCR, 0xC1);
    peer->PutBytes("12");
    pc::In(LSR);
    EXPECT_EQ(pc::In(IIR) & 0xC0, 0x80);
    EXPECT_EQ(peer->Waiting(), 1u);
}

TEST_F(Uart, ModemStatusDeltasOnCarrierDropCtsAndTheRingsTrailingEdge) {
    Attach();
    EXPECT_EQ(pc::In(MSR), 0xB0);  // carrier, DSR and CTS as the BBS left the line; no change
    struct Step {
        void (*Change)(pc::ScriptedPeer&);
        std::uint8_t Msr;
    };
    const Step steps[] = {
        {[](pc::ScriptedPeer& p) { p.DropCarrier(); }, 0x38},
        {[](pc::ScriptedPeer& p) { p.HoldCts(true); }, 0x21},
        {[](pc::ScriptedPeer& p) { p.HoldCts(false); }, 0x31},
        {[](pc::ScriptedPeer& p) { p.SetRing(true); }, 0x70},   // ring starts: no delta
        {[](pc::ScriptedPeer& p) { p.SetRing(false); }, 0x34},  // ring ends: trailing edge
        {[](pc::ScriptedPeer& p) { p.SetDsr(false); }, 0x12},
        {[](pc::ScriptedPeer& p) { p.RaiseCarrier(); }, 0x98},
    };
    for (const Step& s : steps) {
        s.Change(*peer);
        pc::In(LSR);
        EXPECT_EQ(pc::In(MSR), s.Msr);
        EXPECT_EQ(pc::In(MSR) & 0x0F, 0) << "a read clears the deltas";
    }
}

TEST_F(Uart, ModemControlReachesTheLineAndDtrDroppedHangsUp) {
    Attach();
    EXPECT_EQ(pc::In(MCR), 0x03);  // found with DTR and RTS up
    pc::Out(MCR, 0x09);            // RTS down, OUT2
    EXPECT_FALSE(peer->Rts());
    peer->PutBytes("held");
    for (int i = 0; i < 3; ++i) Slice();
    EXPECT_EQ(pc::In(LSR) & 0x01, 0) << "RTS holds the caller back";
    pc::Out(MCR, 0x0B);
    EXPECT_EQ(ReadAvailable(), "held");
    pc::Out(MCR, 0x0A);  // DTR down
    EXPECT_FALSE(peer->Dtr());
    EXPECT_EQ(pc::In(MSR) & 0x88, 0x08) << "carrier lost, with its delta";
}

TEST_F(Uart, LoopbackKeepsTheLineOutOfIt) {
    Attach();
    pc::Out(MCR, 0x10 | 0x01 | 0x08);  // loopback with DTR and OUT2
    pc::Out(THR, 'Q');
    EXPECT_EQ(ReadAvailable(), "Q");
    EXPECT_EQ(pc::In(MSR) & 0xF0, 0xA0);  // DSR from DTR, carrier from OUT2
    EXPECT_TRUE(peer->SentText().empty());
    EXPECT_TRUE(peer->Dtr() && peer->Rts()) << "the line keeps its levels";
    pc::Out(MCR, 0x03);
    EXPECT_EQ(pc::In(MSR) & 0xF0, 0xB0);
}

TEST_F(Uart, BreaksBothWays) {
    Attach();
    pc::Out(THR, 0);
    pc::Out(LCR, 0x43);  // break on
    pc::Out(LCR, 0x03);
    ASSERT_EQ(peer->BreaksSent().size(), 1u);
    EXPECT_EQ(pc::In(LSR) & 0x40, 0x40);
    pc::Out(LCR, 0x43);
    EXPECT_EQ(peer->BreaksSent().size(), 2u);
    pc::Out(LCR, 0x03);
}

// Interrupt-driven reception through OUT2 and the controller.
std::vector<std::uint8_t>* received = nullptr;
bool toggleAtEnd = false;
int handlerCalls = 0;

void ComHandler() {
    ++handlerCalls;
    const std::uint8_t iir = pc::In(IIR);
    if ((iir & 0x06) == 0x04) received->push_back(pc::In(RBR));  // one byte per interrupt
    pc::Out(0x20, 0x20);
    if (toggleAtEnd) {
        const std::uint8_t ier = pc::In(IER);
        pc::Out(IER, 0);
        pc::Out(IER, ier);
    }
}

class UartInterrupts : public Uart {
protected:
    void SetUp() override {
        received = &bytes;
        handlerCalls = 0;
        toggleAtEnd = false;
        saved = pc::GetVector(0x0C);
        pc::SetVector(0x0C, pc::RegisterHandler(ComHandler));
    }
    void TearDown() override { received = nullptr; }
    void Unmask() { pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~0x10)); }
    std::vector<std::uint8_t> bytes;
    pc::FarPtr saved;
};

TEST_F(UartInterrupts, AReceivedByteInterruptsOnlyThroughOut2AndAnOpenMask) {
    Attach({.Uart = UartKind::Uart16450});
    pc::Out(IER, 0x01);
    peer->PutBytes("a");
    pc::In(LSR);
    EXPECT_EQ(handlerCalls, 0) << "OUT2 off";
    pc::Out(MCR, 0x0B);
    EXPECT_EQ(handlerCalls, 0) << "masked at the controller";
    Unmask();
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{'a'});
    pc::SetVector(0x0C, saved);
}

TEST_F(UartInterrupts, APortOnASlaveLineNeedsBothControllers) {
    static int slaveCalls;
    slaveCalls = 0;
    const pc::FarPtr before = pc::GetVector(0x72);
    pc::SetVector(0x72, pc::RegisterHandler([] {
                      ++slaveCalls;
                      pc::In(IIR);
                      pc::In(RBR);
                      pc::Out(0xA0, 0x20);
                      pc::Out(0x20, 0x20);
                  }));
    Attach({.Irq = 10});
    pc::Out(MCR, 0x0B);
    pc::Out(IER, 0x01);
    pc::Out(0xA1, static_cast<std::uint8_t>(pc::In(0xA1) & ~0x04));
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) | 0x04));
    peer->PutBytes("s");
    pc::In(LSR);
    EXPECT_EQ(slaveCalls, 0) << "the cascade is masked";
    EXPECT_EQ(handlerCalls, 0) << "nothing on IRQ 4";
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~0x04));
    EXPECT_EQ(slaveCalls, 1);
    peer->PutBytes("t");
    pc::In(LSR);
    EXPECT_EQ(slaveCalls, 2) << "both ends of interrupt given: the next one comes";
    pc::SetVector(0x72, before);
}

TEST_F(UartInterrupts, HeldWhileTheFlagIsClearAndDeliveredAfter) {
    Attach();
    pc::Out(MCR, 0x0B);
    pc::Out(IER, 0x01);
    Unmask();
    pc::DisableInterrupts();
    peer->PutBytes("k", tm.clock().MonotonicMs() + 10);
    Slice();
    pc::In(LSR);
    EXPECT_EQ(handlerCalls, 0);
    pc::EnableInterrupts();
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{'k'});
}

TEST_F(UartInterrupts, TheEnableToggleReRaisesAStillPendingSource) {
    // Three bytes in the FIFO, a handler that takes one per interrupt: without
    // the toggle the line never falls, so the edge-triggered controller sees
    // one request; with it, each end brings the next.
    for (const bool toggle : {false, true}) {
        Attach();
        bytes.clear();
        handlerCalls = 0;
        toggleAtEnd = toggle;
        pc::Out(FCR, 0x01);
        pc::Out(MCR, 0x0B);
        pc::DisableInterrupts();
        peer->PutBytes("xyz");
        pc::Out(IER, 0x01);
        Unmask();
        pc::EnableInterrupts();
        pc::In(LSR);
        EXPECT_EQ(bytes.size(), toggle ? 3u : 1u) << toggle;
    }
}

TEST_F(UartInterrupts, TransmitInterruptsSendARingWithoutTheTimeSlice) {
    Attach();
    static std::string ring;
    static std::size_t next;
    ring = "interrupt-driven output";
    next = 0;
    pc::SetVector(0x0C, pc::RegisterHandler([] {
                      while (!(pc::In(IIR) & 0x01)) {
                          if (next < ring.size()) {
                              pc::Out(THR, static_cast<std::uint8_t>(ring[next++]));
                          } else {
                              pc::Out(IER, 0x01);  // ring empty: transmit interrupt off
                          }
                      }
                      pc::Out(0x20, 0x20);
                  }));
    pc::Out(MCR, 0x0B);
    Unmask();
    pc::Out(IER, 0x03);  // enabling it with the register empty starts the output
    EXPECT_EQ(peer->SentText(), ring);
    pc::SetVector(0x0C, saved);
}

TEST_F(Uart, ThePeersScriptRunsOnTheTestClock) {
    Attach();
    const std::uint64_t t0 = tm.clock().MonotonicMs();
    peer->PutBytes("late", t0 + 100);
    peer->DropCarrier(t0 + 150);
    Slice();  // +55 ms
    EXPECT_EQ(ReadAvailable(), "");
    Slice();  // +110 ms
    EXPECT_EQ(ReadAvailable(), "late");
    EXPECT_EQ(pc::In(MSR) & 0x80, 0x80);
    Slice();  // +165 ms
    EXPECT_EQ(pc::In(MSR) & 0x88, 0x08);

    // A connection that takes two more bytes: the third waits in it, the
    // fourth stays in the UART, and CTS reads low.
    peer->LimitRoom(2);
    for (char c : std::string("abcd")) pc::Out(THR, static_cast<std::uint8_t>(c));
    pc::In(LSR);
    EXPECT_EQ(peer->SentText(), "ab");
    EXPECT_EQ(pc::In(LSR) & 0x20, 0) << "'d' is still in the UART";
    EXPECT_EQ(pc::In(MSR) & 0x10, 0);
    peer->LimitRoom(std::nullopt);
    pc::In(LSR);
    pc::In(LSR);
    EXPECT_EQ(peer->SentText(), "abcd");
    ASSERT_EQ(peer->Sent().size(), 4u);
    EXPECT_EQ(peer->Sent()[3].AtMs, tm.clock().MonotonicMs());
}

TEST_F(Uart, AReleaseThatBringsACallersByteDoesNotSleep) {
    Attach();
    peer->PutBytes("q", tm.clock().MonotonicMs());
    const std::uint64_t t0 = tm.clock().MonotonicMs();
    Slice();
    EXPECT_EQ(tm.clock().MonotonicMs(), t0) << "no tick passed";
    EXPECT_EQ(pc::In(LSR) & 0x01, 0x01);
    Slice();
    EXPECT_EQ(tm.clock().MonotonicMs(), t0 + 55) << "nothing new: a tick passes";
}

TEST_F(Uart, WhatTheChipHoldsReachesTheLineWhenThePortGoesAway) {
    // A chip goes on shifting out after the program has ended; here the
    // machine ends with it, so its FIFO and shift register go to the line
    // then, whatever the line's pace.
    Attach({.BitsPerSecond = 2400, .Paced = true});
    pc::Out(FCR, 0x01);
    for (char c : std::string("last words")) pc::Out(THR, static_cast<std::uint8_t>(c));
    ASSERT_LT(peer->SentText().size(), 10u);
    pc::DetachComLine(0);
    EXPECT_EQ(peer->SentText(), "last words");
}

TEST_F(Uart, PacedAtTheDivisorsSpeed) {
    Attach({.BitsPerSecond = 2400, .Paced = true});  // 4.17 ms a byte
    pc::Out(FCR, 0x01);
    for (char c : std::string("0123456789")) pc::Out(THR, static_cast<std::uint8_t>(c));
    for (int ms = 0; ms < 41; ++ms) AdvanceMs(1);
    EXPECT_EQ(peer->Sent().size(), 9u);
    for (int ms = 0; ms < 5; ++ms) AdvanceMs(1);
    ASSERT_EQ(peer->Sent().size(), 10u);
    EXPECT_EQ(peer->SentText(), "0123456789");
    EXPECT_EQ(peer->Sent()[0].AtMs, 5u);  // the first byte ends after 4.17 ms, seen at the next 1 ms step
    for (std::size_t i = 1; i < 10; ++i) {
        const std::uint64_t gap = peer->Sent()[i].AtMs - peer->Sent()[i - 1].AtMs;
        EXPECT_TRUE(gap == 4 || gap == 5) << i << ": " << gap;
    }
    peer->PutBytes(std::string(20, 'r'), tm.clock().MonotonicMs());
    pc::In(LSR);  // the first comes at once
    AdvanceMs(55);
    EXPECT_EQ(ReadAvailable().size(), 14u);  // and 55 ms more of bytes at 4.17 ms
}

}  // namespace
