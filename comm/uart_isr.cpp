// The UART driver's byte path: the interrupt handler, the rings, the break
// and flow control.
#include "comm/uart.h"
#include "comm/uart_access.h"
#include "comm/utils.h"
#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"

namespace comm::uart {

// The handler's steps for a byte to send, inline in it (their only caller):
// it runs them for every byte.
// knownEmpty: the line status was read just now and showed the holding
// register empty, so it need not be polled again. False when the holding
// register did not empty within the bound (the byte was not written).
// base: the port's UartBase, which the handler keeps at hand.
[[gnu::always_inline]] inline bool SendNowAt(PortRef p, std::uint16_t base, std::uint8_t ch, bool knownEmpty) {
    if (p->ThreIntOn) p->TxIdle = false;
    if (!knownEmpty && !WaitLineStatus(base, LsrHoldingEmpty)) return false;
    OutAt(base, UartReg::Data, ch);
    return true;
}
[[gnu::always_inline]] inline bool SendNow(PortRef p, std::uint8_t ch) { return SendNowAt(p, p->UartBase, ch, false); }

[[gnu::always_inline]] inline void TransmitNextAt(PortRef p, std::uint16_t base, bool knownEmpty) {
    if (p->TxCount == 0) return;  // nothing to send: a kick on an empty ring
    if ((p->MsrCopy ^ p->TxLineLevels) & p->TxLineMask) {
        p->TxHold = 1;
        return;
    }
    if ((p->XonXoffMode & 0x02) && p->XoffReceived) {
        p->TxHold = 2;
        return;
    }
    // The enable is written only when it changes: the chip's transmit
    // interrupt is already on while ThreIntOn.
    if (!p->ThreIntOn) {
        OutAt(base, UartReg::IntEnable, IerAll);
        p->ThreIntOn = true;
    }
    if (!SendNowAt(p, base, *p->TxRead, knownEmpty)) {
        // The chip never took it: the byte stays first in the ring, and the
        // transmit interrupt or the next kick tries again.
        p->TxIdle = true;
        return;
    }
    p->TxHold = 0;
    --p->TxCount;
    if (++p->TxRead == p->TxEnd) p->TxRead = p->TxBuf;
}
[[gnu::always_inline]] inline void TransmitNext(PortRef p) { TransmitNextAt(p, p->UartBase, false); }

namespace {

// Bounds for a chip whose interrupt or data-ready never clears, or a line
// that brings bytes faster than they can be handled, so the handler cannot
// hang the door: the handler returns and the interrupt still pending comes
// again at once (the enable toggle raises the line anew). An 8250B has no
// toggle, and leaving it with a source pending would stall it; its bound lies
// far beyond a ring's worth of bytes (one interrupt may send a whole ring
// when the line takes bytes as fast as they come).
constexpr long MaxDispatchRounds = 4096;
constexpr long MaxDispatchRounds8250B = 1L << 20;
constexpr int MaxDrainPerInterrupt = 256;

// The flow tests come before the store, so they see the count without this
// byte.
void HandleReceived(PortRef p, std::uint8_t b) {
    if (p->XonXoffMode & 0x02) {
        if (b == p->XoffChar) {
            p->XoffReceived = true;
            return;
        }
        if (b == p->XonChar) {
            p->XoffReceived = false;
            if (p->TxCount > 0) TransmitNext(p);
            return;
        }
    }
    if ((p->XonXoffMode & 0x01) && p->RxCount >= p->XoffMark && !p->XoffSent) {
        p->XoffSent = true;
        SendNow(p, p->XoffChar);
    }
    if ((p->RxLineMask & 0x03) && p->RxCount >= p->HoldMark && !p->RemoteHeld) {
        p->McrCopy ^= p->RxLineMask;
        OutReg(p, UartReg::ModemControl, p->McrCopy);
        p->RemoteHeld = true;
    }
    if (p->RxCount < p->RxSize) {
        *p->RxWrite = b;
        ++p->RxCount;
        if (++p->RxWrite == p->RxEnd) p->RxWrite = p->RxBuf;
    } else if (p->RxLost != 0xFFFF) {
        ++p->RxLost;
    }
}

// With the FIFO on, one interrupt takes every byte it holds.
void ReceiveBytes(PortRef p, std::uint8_t intId) {
    const bool fifoOn = (intId & 0xC0) != 0;
    HandleReceived(p, InReg(p, UartReg::Data));
    if (!fifoOn) return;
    for (int n = 1; n < MaxDrainPerInterrupt; ++n) {
        const std::uint8_t lsr = InReg(p, UartReg::LineStatus);
        p->LsrCopy |= lsr;
        if (!(lsr & LsrDataReady)) return;
        HandleReceived(p, InReg(p, UartReg::Data));
    }
}

// The XON goes ahead of anything in the transmit ring, from the program
// side. Interrupts stay off from the look at the holding register to the
// write: a transmit interrupt in between would put a ring byte there, and
// the XON would overwrite it on a chip without a FIFO.
void SendXonNow(PortRef p) {
    pc::InterruptsOff off;
    SendNow(p, p->XonChar);
}

// The rest of a transmit round whose line status was just read.
[[gnu::always_inline]] inline void TransmitAfterStatus(PortRef p, std::uint16_t base, std::uint8_t lsr) {
    if (p->TxCount > 0 && p->TxHold == 0) {
        TransmitNextAt(p, base, (lsr & LsrHoldingEmpty) != 0);
    } else {
        OutAt(base, UartReg::IntEnable, IerNoTransmit);
        p->ThreIntOn = false;
    }
}

// Transmit rounds, from one whose identification was just read, while the
// identification says the holding register is empty: one byte per round,
// each after a look at the line status. Returns the identification read
// after the last; roundsLeft counts them.
//
// In a bulk send every byte is such a round, so once one has sent a byte
// the rounds after it keep the ring's count and position (and their own
// count) in locals and write them back at the end. That is the same as
// going through the record: while the handler runs with the interrupt flag
// clear nothing else touches the port, and nothing a transmit round tests
// can change in between (the flow state changes only in the modem-status
// and received-data rounds).
std::uint8_t TransmitRounds(PortRef p, std::uint16_t base, long& roundsLeft) {
    p->TxIdle = true;
    std::uint8_t lsr = InAt(base, UartReg::LineStatus);
    p->LsrCopy |= lsr;
    TransmitAfterStatus(p, base, lsr);
    --roundsLeft;
    std::uint8_t intId = InAt(base, UartReg::IntId);
    // A byte went out (only that leaves TxIdle false), so the flow was clear,
    // TxHold is 0 and the transmit interrupt on.
    if (p->TxIdle) return intId;
    std::uint16_t count = p->TxCount;
    std::uint8_t* read = p->TxRead;
    std::uint8_t* const end = p->TxEnd;
    std::uint8_t* const buf = p->TxBuf;
    std::uint8_t seen = 0;
    long left = roundsLeft;
    while (left > 0 && (intId & 0x07) == 0x02) {
        lsr = InAt(base, UartReg::LineStatus);
        seen |= lsr;
        if (count == 0 || !(lsr & LsrHoldingEmpty)) [[unlikely]] {
            // The ring is empty or the chip not ready: this round goes the
            // general way, from the status just read.
            p->TxCount = count;
            p->TxRead = read;
            p->LsrCopy |= seen;
            p->TxIdle = true;
            TransmitAfterStatus(p, base, lsr);
            roundsLeft = left - 1;
            return InAt(base, UartReg::IntId);
        }
        OutAt(base, UartReg::Data, *read);
        --count;
        if (++read == end) read = buf;
        --left;
        intId = InAt(base, UartReg::IntId);
    }
    roundsLeft = left;
    p->TxCount = count;
    p->TxRead = read;
    p->LsrCopy |= seen;
    return intId;
}

}  // namespace

bool WaitLineStatus(std::uint16_t base, std::uint8_t bits, long maxPolls) {
    // A few quick polls cover a chip that is about to be ready (the usual
    // case, so no timer is read for it); after them each poll waits a
    // millisecond, so a stuck chip costs no processor time.
    constexpr long QuickPolls = 64;
    long polls = 0;
    for (; polls < QuickPolls && (maxPolls < 0 || polls < maxPolls); ++polls)
        if (InAt(base, UartReg::LineStatus) & bits) return true;
    TickTimer bound;
    StartTimer(bound, ReadyWaitTicks);
    for (; maxPolls < 0 || polls < maxPolls; ++polls) {
        if (InAt(base, UartReg::LineStatus) & bits) return true;
        if (TimerDone(bound)) return false;
        pc::M().Time().WaitMs(1);
    }
    return false;
}

void ServiceInterrupt(int k) {
    PortRef p = PortTableEntry(k);
    if (p == nullptr) {
        // Nobody to serve (the vector outlived its port): acknowledge only.
        pc::Out(PicCommand, EndOfInterrupt);
        return;
    }
    // The base stays in a register across the rounds (a byte stored in
    // between could be any field, so p's would be read again each time).
    const std::uint16_t base = p->UartBase;
    std::uint8_t intId = InAt(base, UartReg::IntId);
    long roundsLeft = p->IsType8250B ? MaxDispatchRounds8250B : MaxDispatchRounds;
    while (roundsLeft > 0 && !(intId & 0x01)) {
        if (((intId >> 1) & 0x03) == 1) [[likely]] {  // transmit holding register empty (a bulk send: every byte)
            intId = TransmitRounds(p, base, roundsLeft);
            continue;
        }
        switch ((intId >> 1) & 0x03) {
            case 3: {  // line status
                const std::uint8_t lsr = InReg(p, UartReg::LineStatus);
                p->LsrCopy |= lsr;
                if (lsr & LsrBreak) p->BreakSeen = true;
                break;
            }
            case 2:  // received data (and the FIFO's time-out)
                ReceiveBytes(p, intId);
                break;
            default:  // modem status; the CTS, DSR and carrier change bits are kept
                p->MsrCopy = static_cast<std::uint8_t>(InReg(p, UartReg::ModemStatus) | (p->MsrCopy & 0x0B));
                if (p->TxCount > 0) TransmitNext(p);  // a returning CTS or DSR restarts sending
                break;
        }
        --roundsLeft;
        intId = InAt(base, UartReg::IntId);
    }
    if (p->OptionBits & PortOption::SecondPic) pc::Out(SlavePicCommand, EndOfInterrupt);
    pc::Out(PicCommand, EndOfInterrupt);
    if (!p->IsType8250B) {
        // Off and on again, so an interrupt still pending raises the line anew.
        const std::uint8_t ier = InReg(p, UartReg::IntEnable);
        OutReg(p, UartReg::IntEnable, 0);
        OutReg(p, UartReg::IntEnable, ier);
    }
}

void ReadByte(PortRef p, std::uint8_t& ch) {
    LastPortError = 0;
    if (p->RxCount == 0) {
        ch = 0xFF;
        ReportError(p, PortCode::Class1 + PortCode::NothingToRead);
        LastPortError = PortCode::NothingToRead;
        return;
    }
    ch = *p->RxRead;
    if (++p->RxRead == p->RxEnd) p->RxRead = p->RxBuf;
    --p->RxCount;  // one step: the handler cannot split it

    std::uint16_t code = 0;
    if (p->LsrCopy & LsrOverrun) {
        code = PortCode::Overrun;
    } else if (p->LsrCopy & LsrParity) {
        code = PortCode::ParityError;
    } else if (p->LsrCopy & LsrFraming) {
        code = PortCode::FramingError;
    }
    if (code != 0) {
        p->LsrCopy = static_cast<std::uint8_t>(p->LsrCopy & ~(LsrOverrun | LsrParity | LsrFraming));
    } else if (p->RxLost > 0) {
        code = PortCode::NoRoom;
        p->RxLost = 0;
    }
    if (code != 0) ReportError(p, PortCode::Class1 + code);

    if (p->RxLineMask != 0 && p->RemoteHeld && p->RxCount < p->ReleaseMark) {
        // The flag first: the write lets the caller go, and the interrupt its
        // bytes bring must already see the remote as not held.
        p->RemoteHeld = false;
        p->McrCopy ^= p->RxLineMask;
        OutReg(p, UartReg::ModemControl, p->McrCopy);
    }
    if (p->XonXoffMode != 0 && p->XoffSent && p->RxCount < p->XonMark) {
        p->XoffSent = false;
        SendXonNow(p);
    }
}

void PeekByte(PortRef p, std::uint8_t& ch, std::uint16_t n) {
    LastPortError = 0;
    if (p->RxCount < n) {
        ch = 0xFF;
        ReportError(p, PortCode::Class1 + PortCode::NothingToRead);
        LastPortError = PortCode::NothingToRead;
        return;
    }
    if (n == 0 || n > p->RxSize) {  // there is no byte before the next one
        ReportError(p, PortCode::Class1 + PortCode::BadArgument);
        return;
    }
    const std::size_t at = (static_cast<std::size_t>(p->RxRead - p->RxBuf) + n - 1) % p->RxSize;
    ch = p->RxBuf[at];
}

void WriteByte(PortRef p, std::uint8_t ch) {
    LastPortError = 0;
    if (p->TxQueued) {
        if (p->TxCount < p->TxSize) {
            pc::InterruptsOff off;
            *p->TxWrite = ch;
            ++p->TxCount;
            if (++p->TxWrite == p->TxEnd) p->TxWrite = p->TxBuf;
            KickTransmitter(p);
        } else {
            ReportError(p, PortCode::Class1 + PortCode::NoRoom);
        }
        return;
    }
    if (InReg(p, UartReg::LineStatus) & LsrHoldingEmpty) {
        OutReg(p, UartReg::Data, ch);
    } else {
        ReportError(p, PortCode::Class1 + PortCode::NoRoom);
    }
}

void KickTransmitter(PortRef p) {
    if (p->TxIdle) TransmitNext(p);
}

bool ByteWaiting(PortRef p) { return p->RxCount > 0; }

bool CanWrite(PortRef p) {
    if (p->TxQueued) return p->TxCount < p->TxSize;
    return (InReg(p, UartReg::LineStatus) & LsrHoldingEmpty) != 0;
}

void SendBreakSignal(PortRef p) {
    const std::uint8_t lcr = InReg(p, UartReg::LineControl);
    pc::InterruptsOff off;
    WaitLineStatus(p->UartBase, LsrHoldingEmpty);
    OutReg(p, UartReg::Data, 0x00);
    WaitLineStatus(p->UartBase, LsrHoldingEmpty);
    OutReg(p, UartReg::LineControl, static_cast<std::uint8_t>(lcr | 0x40));
    // The break lasts while the 00h byte leaves the shift register.
    WaitLineStatus(p->UartBase, LsrTransmitterEmpty);
    OutReg(p, UartReg::LineControl, lcr);
}

void SetHardwareFlow(PortRef p, bool enable, std::uint16_t holdMark, std::uint16_t releaseMark, std::uint8_t options) {
    LastPortError = 0;
    // A remote still held would never be let go (or a new mask would toggle
    // the other line at the release), and a ring held by the lines would
    // never restart: put both back. The new masks are in place before the
    // write, since the write lets bytes in whose interrupt looks at them.
    const std::uint8_t heldBy = p->RxLineMask;
    auto releaseRemote = [p, heldBy] {
        if (!p->RemoteHeld) return;
        p->RemoteHeld = false;
        p->McrCopy ^= heldBy;
        OutReg(p, UartReg::ModemControl, p->McrCopy);
    };
    auto restartRing = [p] {
        if (p->TxHold != 1) return;
        pc::InterruptsOff off;
        p->TxHold = 0;
        TransmitNext(p);  // holds again if the new lines say so
    };
    if (!enable) {
        p->RxLineMask = 0;
        p->TxLineMask = 0;
        releaseRemote();
        restartRing();
        return;
    }
    if (options == 0) {
        ReportError(p, PortCode::Class1 + PortCode::BadArgument);
        return;
    }
    if ((options & 0x03) && (!InRange(holdMark, 10, p->RxSize) || !InRange(releaseMark, 10, holdMark))) {
        ReportError(p, PortCode::Class1 + PortCode::BadSizeOrMark);
        return;
    }
    std::uint8_t txMask = 0, txLevels = 0, rxMask = 0, rxLevels = 0;
    if (options & 0x04) {  // require DSR; bit 6: active low
        txMask |= 0x20;
        if (!(options & 0x40)) txLevels |= 0x20;
    }
    if (options & 0x08) {  // require CTS; bit 7: active low
        txMask |= 0x10;
        if (!(options & 0x80)) txLevels |= 0x10;
    }
    if (options & 0x01) {  // DTR for receive flow; bit 4: active low
        rxMask |= 0x01;
        if (!(options & 0x10)) rxLevels |= 0x01;
    }
    if (options & 0x02) {  // RTS for receive flow; bit 5: active low
        rxMask |= 0x02;
        if (!(options & 0x20)) rxLevels |= 0x02;
    }
    p->TxLineMask = txMask;
    p->TxLineLevels = txLevels;
    p->RxLineMask = rxMask;
    p->RxLineLevels = rxLevels;
    p->HoldMark = holdMark;
    p->ReleaseMark = releaseMark;
    releaseRemote();
    restartRing();
}

std::uint8_t HardwareFlowStatus(PortRef p) {
    if (p->RxLineMask == 0 && p->TxLineMask == 0) return 0;
    if (p->RemoteHeld && p->TxHold == 1) return 4;
    if (p->TxHold == 1) return 2;
    if (p->RemoteHeld) return 3;
    return 1;
}

namespace {

// A caller we sent XOFF would wait for ever once the flags are forgotten,
// and so would a ring held by the caller's XOFF: put both back first.
void ReleaseSoftwareHolds(PortRef p) {
    if (p->XonXoffMode != 0 && p->XoffSent) {
        p->XoffSent = false;
        SendXonNow(p);
    }
    p->XoffReceived = false;
    if (p->TxHold == 2) {
        pc::InterruptsOff off;
        p->TxHold = 0;
        TransmitNext(p);
    }
}

}  // namespace

void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t xoffMark, std::uint16_t xonMark, std::uint8_t options) {
    LastPortError = 0;
    if (!enable) {
        ReleaseSoftwareHolds(p);
        p->XonXoffMode = 0;
        return;
    }
    if ((options & 0x01) && (!InRange(xoffMark, 10, p->RxSize) || !InRange(xonMark, 10, xoffMark))) {
        ReportError(p, PortCode::Class1 + PortCode::BadSizeOrMark);
        return;
    }
    ReleaseSoftwareHolds(p);
    p->XonXoffMode = options;
    p->XoffMark = xoffMark;
    p->XonMark = xonMark;
}

std::uint8_t SoftwareFlowStatus(PortRef p) {
    if (p->XonXoffMode == 0) return 0;
    if (p->XoffSent && p->XoffReceived) return 4;
    if (p->XoffSent) return 3;
    if (p->XoffReceived) return 2;
    return 1;
}

void SoftwareFlowControl(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool resume) {
    if (resume && p->XoffReceived) {
        p->XoffReceived = false;
        if (p->TxCount > 0) {
            pc::InterruptsOff off;
            KickTransmitter(p);
        }
    }
    if (xonChar != xoffChar) {
        p->XonChar = xonChar;
        p->XoffChar = xoffChar;
    }
}

void BufferCounts(PortRef p, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed) {
    rxFree = static_cast<std::uint16_t>(p->RxSize - p->RxCount);
    txFree = static_cast<std::uint16_t>(p->TxSize - p->TxCount);
    rxUsed = p->RxCount;
    txUsed = p->TxCount;
}

void DiscardBuffers(PortRef p, bool receive, bool transmit) {
    // The transmit side first: an XON queued by the receive side must not be
    // thrown away with the rest of the output.
    if (transmit) {
        pc::InterruptsOff off;
        p->TxRead = p->TxWrite;
        p->TxCount = 0;
    }
    if (receive) {
        {
            pc::InterruptsOff off;
            p->RxRead = p->RxWrite;
            p->RxCount = 0;
        }
        if (p->RemoteHeld) {
            p->RemoteHeld = false;
            const bool dtr = (p->RxLineMask & 0x01) ? (p->RxLineLevels & 0x01) != 0 : (p->McrCopy & 0x01) != 0;
            const bool rts = (p->RxLineMask & 0x02) ? (p->RxLineLevels & 0x02) != 0 : (p->McrCopy & 0x02) != 0;
            SetControlLines(p, dtr, rts);
        }
        if (p->XonXoffMode != 0 && p->XoffSent) {
            p->XoffSent = false;
            WriteByte(p, p->XonChar);  // queued behind pending output
        }
    }
}

}  // namespace comm::uart
