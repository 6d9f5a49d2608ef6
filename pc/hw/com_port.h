// One COM port of the machine: a UART model at the port's address and the
// line behind it, and the glue that moves bytes and signals between them.
//
// The glue acts at the machine's moments (pc/hardware). Unpaced, a byte
// written to the chip leaves at the next moment after the write (to the
// scripted peer at the write's own) and the caller's bytes come in as far
// as the UART has room, from a host line no more than the chip could have
// received at the divisor's speed since the last moment (after a pause, a
// tick's or a FIFO's worth at once); paced, one byte per character time of the
// divisor's speed both ways. Bytes that the UART has no room for stay in the
// connection, so none is lost. A line with a host descriptor is looked at
// (received bytes, modem signals) at most every few tens of microseconds,
// since that costs a system call; an in-process line (the scripted peer) at
// every moment. While a host line's reads come back full (the caller sends
// faster than that), it is read again as soon as the bytes already taken
// are in the UART, outside the interrupt handler. Output to a host line is
// gathered and handed over in blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "pc/hw/uart_model.h"
#include "pc/line.h"

namespace pc {

class Hardware;

class ComPort final : public UartPins {
public:
    ComPort(Hardware& hw, int index, std::unique_ptr<LineBackend> line, const ComAttachment& how);
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    static std::uint16_t StandardBase(int index);

    UartModel& Uart() { return uart_; }
    const UartModel& Uart() const { return uart_; }
    LineBackend& Line() { return *line_; }
    const ComAttachment& How() const { return how_; }
    std::uint16_t Base() const { return base_; }
    int Index() const { return index_; }
    int Irq() const { return irq_; }

    // One moment: move bytes and signals. look: the line may be asked
    // (always so for an in-process line). A moment that is no look does
    // nothing unless something is due: a byte in the transmitter, bytes
    // read ahead or more waiting on the line, gathered output to hand over,
    // a receive time-out that may show. Every register access of the
    // program is a moment, so this check is all a quiet port costs there.
    [[gnu::always_inline]] void Pump(bool look) {
        if (look || uart_.GlueWorkOrTimeout()) {
            PumpNow(look);
        } else if (txSettled_ != 0) {
            MoveSettled();
        } else {
            // Bytes written since the last moment (if any): all this moment
            // does is let them leave at the next. Stored without a test, as
            // an idle transmitter leaves the count at 0.
            txSettled_ = ChipBytes();
        }
    }
    // A handler's steady send (pc/hw/hardware.h), as the glue sees it: an
    // unpaced host line with nothing due but the chip's bytes, and none
    // settled. The round's write settles its byte at its own moment, as a
    // quiet moment would; the identification read's moment takes it as the
    // one-byte move would. True from SteadyWrite when that move will not
    // reach the flush mark.
    bool SteadySendReady() const {
        return irqValid_ && !inProcess_ && !how_.Paced && txSettled_ == 0 && uart_.SteadyFromEmpty();
    }
    [[gnu::always_inline]] bool SteadyWrite(std::uint8_t value) {
        uart_.SteadyWrite(value);
        txSettled_ = 1;
        return outCount_ + 1 < flushMark_;
    }
    [[gnu::always_inline]] std::uint8_t SteadyRound() {
        const std::size_t at = (outHead_ + outCount_) % OutCapacity;
        const std::uint8_t id = uart_.TransmitIdShown();
        out_[at] = uart_.TakeOne();
        ++outCount_;
        txSettled_ = 0;
        return id;
    }
    // Lets the bytes written to the chip since the last moment leave at the
    // next pump (a FOSSIL's own writes) rather than one moment later.
    void TakeWrittenAsSettled() { txSettled_ = ChipBytes(); }
    // Hands everything gathered to the line that it takes now.
    void Flush();
    // The same, waiting a little for a full connection (the port goes away).
    void FlushAtEnd();
    // Moves what the chip still holds to the bytes for the line at once, at
    // no pace (the port goes away).
    void EmptyTransmitter();

    // While the program is away (a child program runs in its place) nobody
    // reads the chip, and it goes on receiving as such a chip does: its
    // receive FIFO (or holding register) takes what fits and every further
    // byte the caller sends is lost with the overrun bit, rather than held
    // in the connection for the program's return. Signals are looked at;
    // nothing is sent.
    void ReceiveWhileAway();

    // Bytes out of the chip that the caller has not been handed yet: the
    // glue's and the line's (the modem's buffer, as it were).
    std::size_t LineHolding() const { return outCount_ + line_->Holding(); }

    // For the time-slice release: the descriptor, and whether to wake when
    // it is readable or writable.
    int WaitFd() const { return line_->WaitFd(); }
    int WriteFd() const { return line_->WriteFd(); }
    bool WantsInput() const;
    bool WantsOutput() const { return outCount_ > 0 || line_->WantsWrite(); }
    // The machine's wait found the line's descriptor not readable just now:
    // the next look does not read it (an idle door's tick costs the wait
    // and the look at the carrier only).
    void NoteQuiet() { quiet_ = true; }
    // Microseconds until the glue has work of its own (paced bytes, the
    // character time-out), or 0 when none is due.
    std::uint64_t NextDueUs(std::uint64_t nowUs) const;

    // UartPins
    void ModemControlChanged(bool dtr, bool rts) override;
    void LineSettingsChanged(const LineSettings& settings) override;
    void BreakStarted() override;
    void InterruptOutput(bool level) override;

private:
    // An unpaced host line: read again at once while it has more.
    bool ReadsAtOnce() const { return !inProcess_ && !how_.Paced; }
    // Whether a moment needs the full pump whatever the chip holds: an
    // in-process or paced line (a paced one's quiet moment finds nothing
    // to do there either), gathered output at the flush mark, bytes read
    // ahead or more waiting on the line. Noted again wherever one of them
    // changes, in the chip beside its time-out's bit, so a quiet moment
    // looks at one byte.
    void NotePumpNeeds() {
        uart_.NoteGlueWork(inProcess_ || how_.Paced || outCount_ >= flushMark_ || !in_.empty() || lineMore_);
    }
    void PumpNow(bool look);
    // PumpNow's work for an unpaced host line when only the bytes the chip
    // held at the last moment are due. Called only while the glue's note is
    // clear (so the line is neither paced nor in-process): the bytes it
    // gathers can set it only by reaching the flush mark, and the flush
    // notes that.
    [[gnu::noinline]] void MoveSettled() {
        if (txSettled_ == 1 && uart_.OneByteToLine() && outCount_ < HoldLimit()) {
            // A handler's every round: the one byte it wrote leaves, and fits
            // wherever the gathered output ends. Stored by index into the
            // glue's own buffer, so no member need be read again after it.
            // The interrupt rises last, so nothing is left to do after it
            // (the flush does not look at the chip's interrupt).
            const std::size_t at = (outHead_ + outCount_) % OutCapacity;
            out_[at] = uart_.TakeOne();
            ++outCount_;
            txSettled_ = 0;
            if (outCount_ >= FlushMark()) Flush();
            uart_.OneTaken();
            return;
        }
        MoveSettledRun();
    }
    // MoveSettled's general part, out of line so the one-byte part needs no
    // frame of its own.
    [[gnu::noinline]] void MoveSettledRun();
    void PollSignals();
    void Transmit();
    void ReceiveFromLine();
    bool NextInput(std::uint16_t& entry, std::size_t want);
    void CheckTimeout();
    // How long the FIFO waits without a byte before it says time-out.
    std::uint64_t TimeoutUs() const;
    void Stage(std::uint8_t byte);
    // Bytes in the transmitter: its FIFO (or holding register) and the
    // shift register.
    std::size_t ChipBytes() const { return uart_.TxWaiting() + (uart_.ShiftFull() ? 1 : 0); }

    Hardware& hw_;
    int index_;
    std::unique_ptr<LineBackend> line_;
    ComAttachment how_;
    std::uint16_t base_;
    int irq_;
    bool inProcess_;  // no host descriptor: asking the line is cheap
    // The chip's interrupt output toggles twice for every byte it sends.
    bool irqValid_;
    std::uint16_t sourceBit_;
    UartModel uart_;

    // Bytes that left the UART, waiting to be handed to the line. Room for
    // what the chip holds as the port goes away; while the program runs,
    // no more than HoldLimit() is taken from the chip.
    static constexpr std::size_t OutCapacity = 8192;
    static constexpr std::size_t FlushAt = 4096;
    // What the line side may hold behind the chip, as a modem would: a few
    // character times of the line's speed, at least the chip's FIFO and what
    // one moment moves, at most a quarter of a kilobyte for a fast unpaced
    // line. The rest waits in the program's ring, where a discard, a
    // reposition or the count of what was delivered see it.
    // Worked out when the line settings change (the chip tells the glue),
    // not at every moment: it divides by the character time.
    std::size_t HoldLimit() const { return holdBound_; }
    std::size_t WorkOutHoldLimit() const;
    std::size_t holdLimit_ = 0;
    // An unpaced host line that takes every block whole is handed bigger
    // ones (a system call for every few dozen bytes would cost more than the
    // chip's whole emulation): once it has taken GrowAfter bytes without a
    // short take, the bound doubles after each whole take of a full block,
    // up to MaxBlock, and the first short take puts it back to holdLimit_,
    // so a connection that stops taking holds no more than that plus the
    // one block it refused. A connection that is full now and then (a slow
    // network link) stays at small blocks: the kernel's buffers count each
    // block's overhead, so bigger ones would let them hold far more of what
    // a cancel or a resend should have stopped.
    static constexpr std::size_t MaxBlock = 2048;
    static constexpr std::size_t GrowAfter = 64 * 1024;
    std::size_t holdBound_ = 0;
    std::size_t takenWhole_ = 0;  // bytes taken since the last short take
    void NoteTake(std::size_t asked, std::size_t taken);
    // Gathered output goes to the line once it reaches this, at any moment.
    std::size_t FlushMark() const { return flushMark_; }
    std::size_t flushMark_ = 0;
    void SetHoldBound(std::size_t bound) {
        holdBound_ = bound;
        flushMark_ = std::min(FlushAt, bound);
        NotePumpNeeds();
    }
    std::array<std::uint8_t, OutCapacity> out_{};
    std::size_t outHead_ = 0, outCount_ = 0;
    // Bytes taken from the line ahead of the UART (a host line is read in
    // blocks): byte | line errors << 8; a break is 0 with the break bit. It
    // is filled again only once empty.
    static constexpr std::size_t ReadAhead = 256;
    struct ReadAheadBlock {
        std::array<std::uint16_t, ReadAhead + 1> Entries{};
        std::size_t Next = 0, Count = 0;
        bool empty() const { return Next == Count; }
    };
    ReadAheadBlock in_;
    // The host line's last read filled the read-ahead: more is likely
    // waiting, so the line is read again without waiting for the next look.
    bool lineMore_ = false;
    bool quiet_ = false;
    // Pacing: when the byte in the transmitter's shift register has left,
    // and when the next received byte may arrive.
    std::uint64_t txDoneAt_ = 0;
    // Unpaced host line: the bytes the transmitter held at the end of the
    // last moment, the ones that may leave at this one.
    std::size_t txSettled_ = 0;
    std::uint64_t rxNextAt_ = 0;
    // Unpaced host line: how much line time the chip has had to receive in
    // (microseconds, at most a tick's or a FIFO's worth), and when it was
    // counted.
    std::uint64_t rxCreditUs_ = 0, rxCreditAt_ = 0;
    void AccrueRxCredit();
    std::uint64_t RxCreditCapUs() const;
    // When the credit allows one more byte in (nowUs: now).
    std::uint64_t RxCreditDueUs(std::uint64_t nowUs) const;
    bool rxIdle_ = true;
    // The receive FIFO's character time-out: the UART's activity count as
    // last seen, and when it last changed.
    std::uint32_t rxActivitySeen_ = 0;
    std::uint64_t rxActivityAt_ = 0;
};

}  // namespace pc
