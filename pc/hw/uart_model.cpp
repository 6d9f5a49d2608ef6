/*
 * Keeps the registers, byte queues and interrupt state of one serial chip. Arriving bytes pass
 * through Accept into the receive ring and wait there for ReadRbr; outgoing bytes wait in the
 * transmit ring and pass through the shift register in TransmitStep. Changes to an interrupt
 * source end in Update, which picks one identification by priority and sets the output from it.
 * Settings, breaks and DTR/RTS go out to the line through the pins. The rings and latches are
 * shared with the inline paths in the header, so both sides must treat them alike.
 */
#include "pc/hw/uart_model.h"

#include <iterator>
#include <utility>

namespace pc {

using namespace uart;

namespace {
constexpr std::uint8_t TriggerLevels[4] = {1, 4, 8, 14};

// A FIFO deeper than its ring would overwrite bytes it still holds.
constexpr bool EveryFifoFits(std::size_t ring) {
    for (const auto& chip : UartChips)
        if (chip.FifoDepth < 1 || chip.FifoDepth > ring) return false;
    return true;
}
}  // namespace

// CapabilitiesOf indexes the table by the enum's value with no range check, so a kind added
// without its row must fail here.
static_assert(std::size(UartChips) == static_cast<std::size_t>(UartKind::Uart16550A) + 1, "one chip per UartKind");

const UartCapabilities& CapabilitiesOf(UartKind kind) { return UartChips[static_cast<int>(kind)]; }

UartModel::UartModel(UartKind kind, UartPins& pins, std::uint32_t bitsPerSecond)
    : caps_(CapabilitiesOf(kind)), pins_(pins) {
    static_assert(EveryFifoFits(std::tuple_size_v<decltype(rx_)>) && EveryFifoFits(std::tuple_size_v<decltype(tx_)>),
                  "a chip's FIFO is deeper than the model's rings");
    // 9600 gives divisor 12, and 0 falls back to 3, which is 38400. A rate above 115200 divides to
    // 0 and is raised to 1.
    std::uint32_t divisor = bitsPerSecond ? 115200 / bitsPerSecond : 3;
    if (divisor == 0) divisor = 1;
    dll_ = static_cast<std::uint8_t>(divisor);
    dlm_ = static_cast<std::uint8_t>(divisor >> 8);
    msr_ = lineInputs_;
    // Taken once the divisor is in place, so the line hears of settings only when they differ from
    // these starting ones.
    notified_ = Settings();
}

void UartModel::WriteOther(std::uint16_t offset, std::uint8_t value) {
    switch (offset & 7) {
        case Thr:  // with DLAB set (the holding register is written inline)
            dll_ = value;
            break;
        case Ier:
            if (lcr_ & LcrDlab) {
                dlm_ = value;
            } else {
                WriteIer(value & 0x0F);
            }
            break;
        case Fcr:
            if (caps_.HasFifoControl) WriteFcr(value);
            break;
        case Lcr: WriteLcr(value); break;
        case Mcr: WriteMcr(value & 0x1F); break;
        case Scr:
            if (caps_.HasScratch) scr_ = value;
            break;
        default:  // line and modem status: factory test writes, not modelled
            break;
    }
}

std::uint8_t UartModel::ReadRbr() {
    if (rxCount_ == 0) return static_cast<std::uint8_t>(rx_[rxHead_]);  // the last byte again
    const auto byte = static_cast<std::uint8_t>(rx_[rxHead_]);
    // The count of entries with errors must follow each entry in and out, since the line status
    // derives its FIFO error bit from it.
    if (rx_[rxHead_] >> 8) --rxErrorEntries_;
    rxHead_ = (rxHead_ + 1) % rx_.size();
    --rxCount_;
    ++rxActivity_;
    timeoutPending_ = false;
    // The next byte is now on top, and its errors show only from this point.
    if (rxCount_ > 0) RevealTopErrors();
    Update();
    return byte;
}

void UartModel::ClearLineErrors() {
    lsrErrors_ = 0;
    Update();
}

std::uint8_t UartModel::ReadMsr() {
    const std::uint8_t v = msr_;
    // The read clears the change bits but keeps the levels; Update then withdraws a modem status
    // interrupt that rested on them.
    if (msr_ & 0x0F) {
        msr_ &= 0xF0;
        Update();
    }
    return v;
}

void UartModel::WriteIer(std::uint8_t value) {
    const std::uint8_t old = ier_;
    ier_ = value;
    // Enabling the transmit interrupt while the holding register is empty
    // raises it at once; so does the disable/enable toggle a handler ends
    // with, which is how a still-pending source gets a fresh edge.
    if ((value & 0x02) && !(old & 0x02) && txCount_ == 0) thrInterrupt_ = true;
    if (!(value & 0x02)) thrInterrupt_ = false;
    Update();
}

void UartModel::WriteFcr(std::uint8_t value) {
    fifoOn_ = value & 0x01;
    // A 16550 gets its identification bits here but still a depth of 1, so it goes on working as a
    // single holding register.
    depth_ = fifoOn_ ? caps_.FifoDepth : 1;
    fifoIdBits_ = fifoOn_ ? caps_.FifoIdBits : 0;
    if (fifoOn_) {
        if (value & 0x02) {  // clear the receive FIFO: the program asks for its bytes to go
            rxCount_ = 0;
            rxErrorEntries_ = 0;
            timeoutPending_ = false;
            ++rxActivity_;
        }
        if (value & 0x04) txCount_ = 0;
        // C7h on a 16550A turns the FIFO on, empties both sides and sets the trigger to 14 (index
        // 3).
        rxTrigger_ = TriggerLevels[value >> 6];
    }
    Update();
}

void UartModel::WriteLcr(std::uint8_t value) {
    const std::uint8_t old = lcr_;
    lcr_ = value;
    NoteTransmitsToLine();
    // Only the rising bit starts a break; rewriting the register with it still set reports nothing
    // more.
    if ((value & LcrBreak) && !(old & LcrBreak)) {
        shiftFull_ = false;  // the byte being shifted out is lost in the break
        pins_.BreakStarted();
    }
    // The divisor is written in two halves, so nothing is reported while DLAB is set. Going from
    // 0001h to 0180h (300 bps) low byte first passes through 0080h, which would read as 900 bps.
    if (!(value & LcrDlab)) NotifySettings();
}

void UartModel::WriteMcr(std::uint8_t value) {
    mcr_ = value;
    outputGated_ = (value & McrOut2) && !(value & McrLoop);
    NoteTransmitsToLine();
    if (Loopback()) {
        // The outputs are fed back as inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
        // Writing 12h therefore shows CTS alone.
        UpdateModemInputs(static_cast<std::uint8_t>(((value & McrRts) ? 0x10 : 0) | ((value & McrDtr) ? 0x20 : 0) |
                                                    ((value & McrOut1) ? 0x40 : 0) | ((value & McrOut2) ? 0x80 : 0)));
    } else {
        // Leaving loopback brings back the levels SetModemInputs remembered meanwhile, and
        // differences from the looped ones count as changes.
        UpdateModemInputs(lineInputs_);
        const auto dtrRts = static_cast<std::uint8_t>(value & (McrDtr | McrRts));
        if (dtrRts != lineDtrRts_) {
            lineDtrRts_ = dtrRts;
            pins_.ModemControlChanged(value & McrDtr, value & McrRts);
        }
    }
    Update();
}

std::optional<std::uint8_t> UartModel::TransmitStep() {
    std::optional<std::uint8_t> out;
    // The shift register is emptied before it is refilled, so a byte written to an idle chip
    // enters it on one step and leaves on the next.
    if (shiftFull_) {
        shiftFull_ = false;
        if (lcr_ & LcrBreak) {
            // lost in the break
        } else if (Loopback()) {
            Accept(shift_, 0);
        } else {
            out = shift_;
        }
    }
    if (txCount_ > 0) {
        shift_ = tx_[txHead_];
        txHead_ = (txHead_ + 1) % tx_.size();
        --txCount_;
        shiftFull_ = true;
        // The interrupt rises when the last waiting byte moves on, while that byte is still being
        // shifted out.
        if (txCount_ == 0) thrInterrupt_ = true;
    }
    Update();
    return out;
}

void UartModel::Receive(std::uint8_t byte, std::uint8_t errors) { Accept(byte, errors); }

void UartModel::Accept(std::uint8_t byte, std::uint8_t errors) {
    if (errors & LsrOverrun) lsrErrors_ |= LsrOverrun;
    // The errors travel with their byte in the high half: 41h with a framing error (08h) is stored
    // as 0841h. Overrun belongs to no single byte, so it goes straight to the line status.
    const auto entry = static_cast<std::uint16_t>(byte | (errors & (LsrParity | LsrFraming | LsrBreak)) << 8);
    ++rxActivity_;
    timeoutPending_ = false;
    if (rxCount_ < Depth()) {
        rx_[(rxHead_ + rxCount_) % rx_.size()] = entry;
        if (entry >> 8) ++rxErrorEntries_;
        if (++rxCount_ == 1) RevealTopErrors();
    } else {
        // A full FIFO keeps what it holds and loses the new byte.
        lsrErrors_ |= LsrOverrun;
        if (Depth() == 1) {  // the holding register takes the new byte; the old one is lost
            rxErrorEntries_ =
                static_cast<std::uint8_t>(rxErrorEntries_ - ((rx_[rxHead_] >> 8) != 0) + ((entry >> 8) != 0));
            rx_[rxHead_] = entry;
            RevealTopErrors();
        }
    }
    Update();
}

// Errors are added to those already shown, so an earlier byte's stay until the line status is
// read.
void UartModel::RevealTopErrors() { lsrErrors_ |= static_cast<std::uint8_t>(rx_[rxHead_] >> 8); }

void UartModel::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
    lineInputs_ = static_cast<std::uint8_t>((cts ? 0x10 : 0) | (dsr ? 0x20 : 0) | (ri ? 0x40 : 0) | (dcd ? 0x80 : 0));
    // In loopback the levels are only remembered; WriteMcr applies them when loopback ends.
    if (!Loopback() && lineInputs_ != (msr_ & 0xF0)) {
        UpdateModemInputs(lineInputs_);
        Update();
    }
}

// Changes pile up in the low bits until ReadMsr clears them: B0h going to 30h (carrier lost) with
// no earlier change leaves 38h. The caller must run Update afterwards.
void UartModel::UpdateModemInputs(std::uint8_t levels) {
    const std::uint8_t old = msr_ & 0xF0;
    const std::uint8_t changed = old ^ levels;
    std::uint8_t delta = 0;
    if (changed & 0x10) delta |= 0x01;                    // delta CTS
    if (changed & 0x20) delta |= 0x02;                    // delta DSR
    if ((old & 0x40) && !(levels & 0x40)) delta |= 0x04;  // ring ended (trailing edge)
    if (changed & 0x80) delta |= 0x08;                    // delta carrier
    msr_ = static_cast<std::uint8_t>(levels | (msr_ & 0x0F) | delta);
}

void UartModel::CharacterTimeout() {
    // The bytes may have been read, or the trigger level reached, since the caller began timing;
    // then the time-out no longer applies.
    if (!TimeoutCandidate()) return;
    timeoutPending_ = true;
    Update();
}

LineSettings UartModel::Settings() const {
    LineSettings s;
    const std::uint16_t divisor = Divisor();
    s.BitsPerSecond = divisor ? 115200u / divisor : 115200u;
    // LCR 1Bh gives 8 data bits, 1 stop bit and even parity (index 1, value 2).
    s.DataBits = static_cast<std::uint8_t>((lcr_ & 3) + 5);
    s.StopBits = (lcr_ & 4) ? 2 : 1;
    if (lcr_ & 0x08) {
        static constexpr std::uint8_t parity[4] = {1, 2, 3, 4};  // odd, even, mark, space
        s.Parity = parity[(lcr_ >> 4) & 3];
    } else {
        s.Parity = 0;
    }
    return s;
}

std::uint32_t UartModel::CharTimeUs() const {
    const LineSettings s = Settings();
    // The leading 1 is the start bit. At 9600 with 8 data bits, no parity and 1 stop bit, 10 bits
    // take 1041 microseconds. Settings never returns a rate of 0, so the division holds.
    const std::uint32_t bits = 1u + s.DataBits + (s.Parity ? 1u : 0u) + s.StopBits;
    return bits * 1000000u / s.BitsPerSecond;
}

void UartModel::NotifySettings() {
    const LineSettings s = Settings();
    if (s.BitsPerSecond == notified_.BitsPerSecond && s.DataBits == notified_.DataBits &&
        s.Parity == notified_.Parity && s.StopBits == notified_.StopBits)
        return;
    notified_ = s;
    pins_.LineSettingsChanged(s);
}

void UartModel::Update() {
    const bool timeoutMayShow = depth_ > 1 && rxCount_ > 0 && rxCount_ < rxTrigger_;
    wake_ = static_cast<std::uint8_t>((wake_ & WakeGlue) | (timeoutMayShow ? WakeTimeout : 0));
    // Without a working FIFO the trigger level is ignored and one byte is enough.
    const std::size_t threshold = depth_ > 1 ? rxTrigger_ : 1;
    // 01h means nothing is pending. ThrInterruptCleared and ThrInterruptRaised in the header rely
    // on this order, with transmit just above modem status, so a change here must be made there
    // too. With trigger 8 and five bytes held, received data does not show, and only the time-out
    // can report them.
    std::uint8_t id = 0x01;
    if ((ier_ & 0x04) && (lsrErrors_ & LsrErrorBits)) {
        id = 0x06;  // line status: highest
    } else if ((ier_ & 0x01) && rxCount_ >= threshold) {
        id = 0x04;  // received data
    } else if ((ier_ & 0x01) && timeoutPending_) {
        id = 0x0C;  // character time-out
    } else if ((ier_ & 0x02) && thrInterrupt_) {
        id = 0x02;  // transmit holding register empty
    } else if ((ier_ & 0x08) && (msr_ & 0x0F)) {
        id = 0x00;  // modem status: lowest
    }
    Identify(id);
}

}  // namespace pc
