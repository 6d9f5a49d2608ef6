#include "pc/hw/com_port.h"

#include <algorithm>
#include <utility>

#include "pc/hw/hardware.h"

namespace pc {

namespace {
struct StandardPort {
    std::uint16_t Base;
    std::uint8_t Irq;
};
constexpr StandardPort Standard[8] = {{0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
                                      {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3}};
constexpr std::uint16_t BreakEntry = static_cast<std::uint16_t>(uart::LsrBreak) << 8;
}  // namespace

std::uint16_t ComPort::StandardBase(int index) { return Standard[index].Base; }

ComPort::ComPort(Hardware& hw, int index, std::unique_ptr<LineBackend> line, const ComAttachment& how)
    : hw_(hw),
      index_(index),
      line_(std::move(line)),
      how_(how),
      base_(how.Base ? how.Base : Standard[index].Base),
      irq_(how.Irq ? how.Irq : Standard[index].Irq),
      inProcess_(line_->WaitFd() < 0),
      irqValid_(irq_ >= 0 && irq_ <= 15),
      sourceBit_(static_cast<std::uint16_t>(1u << index)),
      uart_(how.Uart, *this, how.BitsPerSecond) {
    // The line is not told the settings here: it is found at them (a device
    // keeps its speed until the program sets one).
    holdLimit_ = WorkOutHoldLimit();
    SetHoldBound(holdLimit_);
    if (irqValid_) uart_.Connect(hw_.WireFor(irq_, index_));
    PollSignals();
    uart_.Read(uart::Msr);  // the signals as found are no change
    // The line was quiet before: the chip may take a full allowance at once.
    rxCreditUs_ = RxCreditCapUs();
    rxCreditAt_ = hw_.NowUs();
}

ComPort::~ComPort() { FlushAtEnd(); }

void ComPort::FlushAtEnd() {
    // What the program wrote before it ended still reaches the caller, if
    // the connection takes it within about a second; so does what the chip
    // still holds, at once (a chip goes on shifting out after the program
    // ends, but this one ends with the machine). A paced or full connection
    // is given the time it needs, not just one look.
    EmptyTransmitter();
    Flush();
    // An in-process line (the scripted peer) takes what it takes at once.
    for (int i = 0; i < 500 && !inProcess_ && (outCount_ > 0 || uart_.TransmitterBusy()) && line_->Carrier(); ++i) {
        const std::size_t before = outCount_;
        // A paced line does not wait while its next byte may not go.
        line_->AwaitSendRoom(10);
        Flush();
        EmptyTransmitter();
        Flush();
        if (outCount_ == before) hw_.Time().WaitMs(2);
    }
}

void ComPort::EmptyTransmitter() {
    while (uart_.TransmitterBusy() && outCount_ < OutCapacity)
        if (auto b = uart_.TransmitStep()) Stage(*b);
}

void ComPort::PumpNow(bool look) {
    look = look || inProcess_;
    if (look) PollSignals();
    // Unpaced to a host line, nothing leaves at the moment of the write.
    if (uart_.TransmitterBusy() && (txSettled_ > 0 || inProcess_ || how_.Paced)) Transmit();
    txSettled_ = ChipBytes();
    if (outCount_ > 0 && (outCount_ >= FlushMark() || look)) Flush();
    // A host line whose last read came back full is read again at once, but
    // not while the interrupt flag is clear: the handler's draining loop
    // takes what was read already, and the program runs between blocks
    // (without flow control its ring grows by a block at a time, not by all
    // the connection holds).
    const bool more = lineMore_ && hw_.InterruptFlag;
    const bool readLine = look && !(std::exchange(quiet_, false) && !line_->HoldsInput());
    if ((readLine || !in_.empty() || more) && uart_.RxRoom() > 0) ReceiveFromLine();
    // The time-out is timed (the host clock read) only while it can show:
    // not for an empty FIFO, nor for one at or above its trigger level, as
    // the glue keeps it while bytes read ahead wait. The first moment after
    // it falls below the level sees the activity and starts the time.
    if (uart_.TimeoutMayShow() && (uart_.RxActivity() != rxActivitySeen_ || uart_.TimeoutCandidate())) CheckTimeout();
}

void ComPort::MoveSettledRun() {
    if (uart_.TransmitterBusy()) {
        // As Transmit's run, straight into the gathered output where it has
        // room in one piece.
        const std::size_t at = (outHead_ + outCount_) % OutCapacity;
        const std::size_t n = std::min(txSettled_, ChipBytes());
        if (uart_.TransmitsToLine() && outCount_ + n <= HoldLimit() && at + n <= OutCapacity) {
            outCount_ += uart_.TransmitRun(out_.data() + at, n);
        } else {
            Transmit();
        }
    }
    txSettled_ = ChipBytes();
    if (outCount_ >= FlushMark()) Flush();
}

void ComPort::PollSignals() {
    uart_.SetModemInputs(line_->ClearToSend(), line_->DataSetReady(), line_->RingIndicator(), line_->Carrier());
}

void ComPort::Transmit() {
    // An in-process line takes bytes one by one, so the UART feels a full
    // connection at once; a host line's bytes are gathered into blocks, up
    // to what the line side may hold.
    const std::size_t capacity = inProcess_ ? 1 : HoldLimit();
    if (!how_.Paced && inProcess_) {
        while (uart_.TransmitterBusy() && outCount_ < capacity) {
            if (auto b = uart_.TransmitStep()) Stage(*b);
            if (outCount_ > 0) Flush();
        }
        return;
    }
    if (!how_.Paced) {
        // Only the bytes the chip already held at the last moment leave: a
        // byte written now waits for the next one. So the program's writes
        // that follow the one that started the transmitter go straight into
        // the ring (the transmitter is not idle yet), and the handler sends
        // them in one run of its loop instead of one interrupt per byte.
        // Every wait the program has (a register poll, a tick read, the
        // time-slice release) is a moment, so no byte stays behind.
        std::size_t leaving = std::min(txSettled_, ChipBytes());
        if (uart_.TransmitsToLine()) {
            // The same steps in one run: a byte per step of the loop below.
            // The glue may hold more than its bound (a refused block).
            std::array<std::uint8_t, 32> run;
            const std::size_t room = outCount_ < capacity ? capacity - outCount_ : 0;
            const std::size_t n = uart_.TransmitRun(run.data(), std::min({leaving, room, run.size()}));
            for (std::size_t i = 0; i < n; ++i) Stage(run[i]);
            return;
        }
        while (leaving > 0 && uart_.TransmitterBusy() && outCount_ < capacity) {
            const bool shifting = uart_.ShiftFull();
            if (auto b = uart_.TransmitStep()) Stage(*b);
            if (shifting) --leaving;
        }
        return;
    }
    const std::uint64_t now = hw_.NowUs();
    const std::uint32_t charTime = uart_.CharTimeUs();
    if (!uart_.ShiftFull()) {
        uart_.TransmitStep();  // the next byte starts now
        txDoneAt_ = now + charTime;
    }
    while (uart_.ShiftFull() && now >= txDoneAt_ && outCount_ < capacity) {
        if (auto b = uart_.TransmitStep()) Stage(*b);
        txDoneAt_ += charTime;  // the following byte started when this one ended
    }
    if (outCount_ > 0) Flush();
}

std::size_t ComPort::WorkOutHoldLimit() const {
    constexpr std::size_t fifoAndMoment = 16 + 17, most = 256;
    // 20 ms of the line: a few characters at modem speeds.
    const std::uint32_t charTime = std::max<std::uint32_t>(uart_.CharTimeUs(), 1);
    return std::clamp<std::size_t>(20000 / charTime, fifoAndMoment, most);
}

void ComPort::Stage(std::uint8_t byte) {
    out_[(outHead_ + outCount_) % OutCapacity] = byte;
    ++outCount_;
    NotePumpNeeds();
}

void ComPort::Flush() {
    const std::size_t asked = outCount_;
    while (outCount_ > 0) {
        const std::size_t run = std::min(outCount_, OutCapacity - outHead_);
        const std::size_t taken = line_->Send(std::span<const std::uint8_t>(out_.data() + outHead_, run));
        outHead_ = (outHead_ + taken) % OutCapacity;
        outCount_ -= taken;
        if (taken < run) break;  // the connection is full for now
    }
    if (outCount_ == 0) outHead_ = 0;
    if (asked > 0) NoteTake(asked, asked - outCount_);
    NotePumpNeeds();
}

void ComPort::NoteTake(std::size_t asked, std::size_t taken) {
    if (how_.Paced || inProcess_) return;
    if (taken < asked) {
        SetHoldBound(holdLimit_);
        takenWhole_ = 0;
        return;
    }
    takenWhole_ += taken;
    // Only a full block says the connection keeps up (a look hands over
    // whatever little was gathered), and only once it has kept up for a
    // while: a connection that fills now and then is kept at small blocks.
    if (asked >= holdBound_ && takenWhole_ >= GrowAfter) SetHoldBound(std::min(holdBound_ * 2, MaxBlock));
}

bool ComPort::NextInput(std::uint16_t& entry, std::size_t want) {
    if (in_.empty()) {
        // The read-ahead is kept small (the line's own flow control, RTS
        // dropped stops reading, must still hold the caller back within the
        // ring's room above its hold mark), so a fast caller is read often.
        std::array<std::uint8_t, ReadAhead> buf;
        const std::size_t ask = inProcess_ ? std::min(want, ReadAhead) : ReadAhead;
        const std::size_t n = line_->Receive(std::span<std::uint8_t>(buf.data(), ask));
        lineMore_ = n == ask && ReadsAtOnce();
        std::copy_n(buf.begin(), n, in_.Entries.begin());
        in_.Next = 0;
        in_.Count = n;
        if (n > 0) {
            if (const std::uint8_t errors = line_->TakeLineErrors())
                in_.Entries[n - 1] =
                    static_cast<std::uint16_t>(in_.Entries[n - 1] | (errors & uart::LsrErrorBits) << 8);
        }
        if (line_->TakeBreak()) in_.Entries[in_.Count++] = BreakEntry;
        if (in_.empty()) {
            NotePumpNeeds();
            return false;
        }
    }
    entry = in_.Entries[in_.Next++];
    NotePumpNeeds();
    return true;
}

void ComPort::ReceiveFromLine() {
    std::size_t room = uart_.RxRoom();
    if (!how_.Paced) {
        // A host line brings no more than the chip could have received at
        // its speed since the last moment: register accesses come faster
        // than any line, and without that the handler's draining loop took
        // in a whole burst before flow control could hold it.
        const bool limited = !inProcess_;
        const std::uint32_t charTime = std::max<std::uint32_t>(uart_.CharTimeUs(), 1);
        if (limited) {
            AccrueRxCredit();
            room = std::min<std::size_t>(room, rxCreditUs_ / charTime);
        }
        std::uint16_t entry;
        while (room > 0 && NextInput(entry, room)) {
            uart_.Receive(static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8));
            hw_.NoteInputMoved();
            if (limited) rxCreditUs_ -= charTime;
            --room;
        }
        return;
    }
    const std::uint64_t now = hw_.NowUs();
    const std::uint32_t charTime = uart_.CharTimeUs();
    std::uint16_t entry;
    while (room > 0 && (rxIdle_ || rxNextAt_ <= now)) {
        if (!NextInput(entry, 1)) {
            rxIdle_ = true;
            break;
        }
        if (rxIdle_) {
            rxIdle_ = false;
            rxNextAt_ = now;
        }
        rxNextAt_ += charTime;
        uart_.Receive(static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8));
        hw_.NoteInputMoved();
        --room;
    }
}

void ComPort::ReceiveWhileAway() {
    PollSignals();
    if (uart_.Loopback()) return;
    // Bounded, so a caller who never stops sending cannot hold the waiting
    // door here; the next look takes the rest.
    std::uint16_t entry;
    for (std::size_t n = 0; n < 64 * ReadAhead && NextInput(entry, ReadAhead); ++n) {
        uart_.Receive(static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8));
        hw_.NoteInputMoved();
    }
    lineMore_ = false;
    NotePumpNeeds();
}

void ComPort::CheckTimeout() {
    const std::uint64_t now = hw_.NowUs();
    if (uart_.RxActivity() != rxActivitySeen_) {
        rxActivitySeen_ = uart_.RxActivity();
        rxActivityAt_ = now;
        return;
    }
    // Four character times without a byte in or out of the FIFO.
    if (now - rxActivityAt_ >= TimeoutUs()) uart_.CharacterTimeout();
}

std::uint64_t ComPort::TimeoutUs() const {
    // An unpaced host connection brings its bytes as fast as the host hands
    // them over: there a character time is no time at all, and waiting four
    // of the divisor's would only hold back every key the caller types (a
    // millisecond at 38400). A paced line and the scripted peer keep the
    // chip's timing.
    if (!how_.Paced && !inProcess_) return 0;
    return 4ull * uart_.CharTimeUs();
}

void ComPort::AccrueRxCredit() {
    const std::uint64_t now = hw_.NowUs();
    rxCreditUs_ = std::min(RxCreditCapUs(), rxCreditUs_ + (now - rxCreditAt_));
    rxCreditAt_ = now;
}

std::uint64_t ComPort::RxCreditCapUs() const {
    // After a pause the chip takes a tick's worth at once, and at least a
    // FIFO's: what a caller sent while the program was away (a receiver's
    // last header with its line end) comes in whole, as it would have been
    // in the program's ring by then.
    constexpr std::uint64_t TickUs = 54925;
    const std::uint64_t fifo = static_cast<std::uint64_t>(std::max<std::size_t>(uart_.Caps().FifoDepth, 1)) *
                               std::max<std::uint32_t>(uart_.CharTimeUs(), 1);
    return std::max(fifo, TickUs);
}

std::uint64_t ComPort::RxCreditDueUs(std::uint64_t nowUs) const {
    const std::uint32_t charTime = std::max<std::uint32_t>(uart_.CharTimeUs(), 1);
    const std::uint64_t credit = std::min(RxCreditCapUs(), rxCreditUs_ + (nowUs - rxCreditAt_));
    return credit >= charTime ? nowUs : nowUs + (charTime - credit);
}

bool ComPort::WantsInput() const {
    // Waking for bytes the UART cannot take, or that RTS holds back, would
    // only spin.
    return in_.empty() && uart_.RxRoom() > 0 && (uart_.ModemControl() & uart::McrRts);
}

std::uint64_t ComPort::NextDueUs(std::uint64_t nowUs) const {
    std::uint64_t due = 0;
    auto consider = [&](std::uint64_t at) {
        const std::uint64_t in = at > nowUs ? at - nowUs : 1;
        if (due == 0 || in < due) due = in;
    };
    if (how_.Paced && uart_.TransmitterBusy()) consider(uart_.ShiftFull() ? txDoneAt_ : nowUs);
    // Unpaced, a byte the chip holds leaves at the next moment.
    if (!how_.Paced && uart_.TransmitterBusy() && outCount_ < HoldLimit()) consider(nowUs);
    if (how_.Paced && !in_.empty() && uart_.RxRoom() > 0) consider(rxNextAt_);
    // Unpaced, a caller's byte waiting for the line's speed to let it in.
    if (ReadsAtOnce() && uart_.RxRoom() > 0 && (uart_.ModemControl() & uart::McrRts)) {
        if (const std::uint64_t at = RxCreditDueUs(nowUs); at > nowUs && (!in_.empty() || lineMore_)) consider(at);
    }
    if (uart_.TimeoutCandidate()) consider(rxActivityAt_ + TimeoutUs());
    return due;
}

void ComPort::ModemControlChanged(bool dtr, bool rts) {
    // What already left the UART reaches the caller before a hang-up.
    Flush();
    line_->SetDtr(dtr);
    line_->SetRts(rts);
}

void ComPort::LineSettingsChanged(const LineSettings& settings) {
    holdLimit_ = WorkOutHoldLimit();
    SetHoldBound(holdLimit_);
    line_->Configure(settings);
}

void ComPort::BreakStarted() {
    Flush();
    line_->SendBreak();
}

void ComPort::InterruptOutput(bool level) {
    if (irqValid_) hw_.SetIrqLine(irq_, sourceBit_, level);
}

}  // namespace pc
