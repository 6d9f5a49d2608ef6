// The serial chips the PC's COM ports carry: 8250B, 16450, 16550 and 16550A,
// as one register model with the chip differences in a capability table.
//
// The program side is one Read(offset)/Write(offset, value) pair on the eight
// registers; after every change the interrupt identification and the
// interrupt output are worked out again from scratch, in priority order. The
// line side is a set of pin-level operations that the COM port's connection
// glue (pc/com_port) calls: a byte leaving the transmitter, a byte or a break
// arriving, the modem inputs. The model keeps no time of its own: the glue
// decides when a byte has left or arrived, and tells the model when the
// receive FIFO's character time-out has passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/line.h"

namespace pc {

// Register offsets and bits the model and its users name.
namespace uart {
inline constexpr std::uint16_t Rbr = 0, Thr = 0, Dll = 0, Ier = 1, Dlm = 1, Iir = 2, Fcr = 2, Lcr = 3, Mcr = 4, Lsr = 5,
                               Msr = 6, Scr = 7;
inline constexpr std::uint8_t LsrDataReady = 0x01, LsrOverrun = 0x02, LsrParity = 0x04, LsrFraming = 0x08,
                              LsrBreak = 0x10, LsrThrEmpty = 0x20, LsrTxEmpty = 0x40, LsrFifoError = 0x80;
inline constexpr std::uint8_t LsrErrorBits = LsrOverrun | LsrParity | LsrFraming | LsrBreak;
inline constexpr std::uint8_t McrDtr = 0x01, McrRts = 0x02, McrOut1 = 0x04, McrOut2 = 0x08, McrLoop = 0x10;
inline constexpr std::uint8_t LcrBreak = 0x40, LcrDlab = 0x80;
}  // namespace uart

// What a chip kind has.
struct UartCapabilities {
    const char* Name;
    bool HasScratch;          // the 8250B has no scratch register: offset 7 reads FFh
    bool HasFifoControl;      // a FIFO control register at offset 2 (16550, 16550A)
    std::uint8_t FifoIdBits;  // identification bits 7..6 while the FIFO is enabled
    std::size_t FifoDepth;    // usable depth of the receive and transmit FIFOs (1: none)
};
// The chips, in UartKind order.
inline constexpr UartCapabilities UartChips[] = {
    {"8250B", false, false, 0x00, 1},
    {"16450", true, false, 0x00, 1},
    {"16550", true, true, 0x80, 1},  // the FIFO shows in the identification but does not work
    {"16550A", true, true, 0xC0, 16},
};
const UartCapabilities& CapabilitiesOf(UartKind kind);

// The FIFO rings hold the deepest chip's FIFO.
constexpr std::size_t DeepestFifo() {
    std::size_t deepest = 1;
    for (const auto& chip : UartChips) deepest = chip.FifoDepth > deepest ? chip.FifoDepth : deepest;
    return deepest;
}

// Told by the model when the chip's outputs change (the glue passes them on
// to the line).
class UartPins {
public:
    virtual ~UartPins() = default;
    virtual void ModemControlChanged(bool dtr, bool rts) = 0;
    virtual void LineSettingsChanged(const LineSettings& settings) = 0;
    virtual void BreakStarted() = 0;
    virtual void InterruptOutput(bool level) = 0;
};

// Where a chip's interrupt output goes: its bit among the sources of one of
// the controllers' input lines. While the processor's interrupt flag is clear
// a change of a master line (IRQ 0-7) is only noted as the line's held change
// (pc/hw/hardware.h passes it on when the controllers are next looked at), so
// the chip notes it itself: its output toggles twice for every byte it sends.
struct IrqWire {
    std::uint16_t* Sources = nullptr;  // nullptr: every change goes to the pins
    std::uint16_t Bit = 0;
    std::uint8_t MasterLine = 0;  // 1 << irq for IRQ 0-7, 0 for a slave line
    std::uint8_t* Held = nullptr;
    std::uint8_t* Rises = nullptr;
    const bool* InterruptFlag = nullptr;  // the processor's, of the chip's own machine
};

class UartModel {
public:
    UartModel(UartKind kind, UartPins& pins, std::uint32_t bitsPerSecond);
    void Connect(const IrqWire& wire) {
        wire_ = wire;
        holdsWhileClear_ = wire.MasterLine ? wire.InterruptFlag : &NeverHeld;
    }

    // The program side. Inline, so an access whose register is known where
    // it is made (the driver's) comes down to that register's own work.
    [[gnu::always_inline]] std::uint8_t Read(std::uint16_t offset) {
        switch (offset & 7) {
            case uart::Rbr: return (lcr_ & uart::LcrDlab) ? dll_ : ReadRbr();
            case uart::Ier: return (lcr_ & uart::LcrDlab) ? dlm_ : ier_;
            case uart::Iir: {
                const std::uint8_t v = static_cast<std::uint8_t>(iir_ | fifoIdBits_);
                if (iir_ == 0x02) ThrInterruptCleared();  // reading the identification that shows it clears it
                return v;
            }
            case uart::Lcr: return lcr_;
            case uart::Mcr: return mcr_;
            case uart::Lsr: return ReadLsr();
            case uart::Msr: return ReadMsr();
            default: return caps_.HasScratch ? scr_ : 0xFF;
        }
    }
    [[gnu::always_inline]] void Write(std::uint16_t offset, std::uint8_t value) {
        if ((offset & 7) == uart::Thr && !(lcr_ & uart::LcrDlab)) {
            WriteThr(value);
        } else {
            WriteOther(offset, value);
        }
    }

    // The line side.
    // The transmitter moves on by one byte: the byte in the shift register
    // has left (returned, unless it left into the loopback or a break), and
    // the next one from the holding register or FIFO enters it.
    std::optional<std::uint8_t> TransmitStep();
    // Up to n bytes leave the transmitter, as that many TransmitSteps that
    // each shift a byte out would (a byte first enters an empty shift
    // register), into out; how many left. The outputs are worked out once,
    // at the end: within the run the interrupt output can only rise (the
    // holding register empties), so the controller sees the same edge. Not
    // in loopback or during a break, where bytes do not leave.
    [[gnu::always_inline]] std::size_t TransmitRun(std::uint8_t* out, std::size_t n) {
        if (n == 1 && txCount_ == 1 && !shiftFull_) {
            out[0] = TransmitOne();
            return 1;
        }
        const bool wasPending = thrInterrupt_;
        // Worked on in locals: the stores to out could be any member.
        std::size_t left = 0, head = txHead_, count = txCount_;
        bool shiftFull = shiftFull_;
        bool taken = false;  // a byte left the holding register or FIFO
        if (shiftFull && n > 0) {
            out[left++] = shift_;
            shiftFull = false;
        }
        // The rest pass through the shift register one by one; the one that
        // enters it last and does not leave stays there.
        while (count > 0 && left < n) {
            out[left++] = tx_[head];
            head = (head + 1) % tx_.size();
            --count;
            taken = true;
        }
        if (count > 0 && !shiftFull) {
            shift_ = tx_[head];
            head = (head + 1) % tx_.size();
            --count;
            shiftFull = true;
            taken = true;
        }
        txHead_ = head;
        txCount_ = count;
        shiftFull_ = shiftFull;
        if (taken && count == 0) thrInterrupt_ = true;
        // Only the transmit interrupt can have changed (it rises as the
        // holding register empties).
        if (thrInterrupt_ != wasPending) ThrInterruptRaised();
        return left;
    }
    // A handler's every round: the one byte written passes through the
    // shift register and leaves, as a run of one would. Only while
    // OneByteToLine (or one byte waits and the shift register is empty).
    bool OneByteToLine() const { return txCount_ == 1 && !shiftFull_ && transmitsToLine_; }
    [[gnu::always_inline]] std::uint8_t TransmitOne() {
        const std::uint8_t byte = TakeOne();
        OneTaken();
        return byte;
    }
    // The same in two halves, for a caller with work of its own between
    // them that does not touch the chip: the byte leaves the FIFO, then the
    // transmit interrupt rises as it empties.
    [[gnu::always_inline]] std::uint8_t TakeOne() {
        const std::size_t head = txHead_;
        const std::uint8_t byte = tx_[head];
        txHead_ = (head + 1) % tx_.size();
        txCount_ = 0;
        return byte;
    }
    [[gnu::always_inline]] void OneTaken() {
        const bool wasPending = thrInterrupt_;
        thrInterrupt_ = true;
        if (!wasPending) ThrInterruptRaised();
    }
    // A handler's steady send (pc/hw/hardware.h): the transmitter is empty
    // and nothing else is pending or about to be, so the round's accesses
    // have fixed outcomes. The line status shows the holding register and
    // the transmitter empty, nothing received and no error; a write to the
    // holding register changes nothing but the byte and the count; and the
    // byte leaving raises the transmit interrupt, which the identification
    // read that follows shows and clears, so the output rises and falls
    // again (the controllers hold that pulse already, which the hardware
    // checks), and the identification is the transmit interrupt's.
    bool SteadyFromEmpty() const {
        return wake_ == 0 && transmitsToLine_ && txCount_ == 0 && !shiftFull_ && !thrInterrupt_ && iir_ == 0x01 &&
               !irqOut_ && outputGated_ && (ier_ & 0x02) && !(lcr_ & uart::LcrDlab) && lsrErrors_ == 0 &&
               rxCount_ == 0 && rxErrorEntries_ == 0 && !((ier_ & 0x08) && (msr_ & 0x0F)) && wire_.MasterLine != 0;
    }
    static constexpr std::uint8_t SteadyLineStatus = uart::LsrThrEmpty | uart::LsrTxEmpty;
    void SteadyWrite(std::uint8_t value) {
        tx_[txHead_] = value;
        txCount_ = 1;
    }
    std::uint8_t TransmitIdShown() const { return static_cast<std::uint8_t>(0x02 | fifoIdBits_); }
    bool TransmitsToLine() const { return transmitsToLine_; }
    bool TransmitterBusy() const { return txCount_ > 0 || shiftFull_; }
    bool ShiftFull() const { return shiftFull_; }
    std::size_t TxWaiting() const { return txCount_; }
    // Room for received bytes (0 in loopback: the line is not connected).
    std::size_t RxRoom() const {
        if (Loopback()) return 0;
        return rxCount_ < Depth() ? Depth() - rxCount_ : 0;
    }
    // A byte arrives with its error bits (parity, framing, overrun; break).
    void Receive(std::uint8_t byte, std::uint8_t errors);
    void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);
    // Counts receive-side activity (a byte in or out of the receive FIFO):
    // the glue measures the character time-out from its last change.
    std::uint32_t RxActivity() const { return rxActivity_; }
    // The FIFO holds bytes, fewer than its trigger level: only then can the
    // time-out show (at or above the level the received-data interrupt comes
    // first, and the read that takes the FIFO below it clears the time-out),
    // so only then is it timed.
    // Every change of its inputs works the identification out again, which
    // notes this.
    bool TimeoutMayShow() const { return (wake_ & WakeTimeout) != 0; }
    // The glue's own note that its next moment has work whatever the chip
    // holds. Kept beside the time-out's bit, so the glue's look at every
    // moment is one load for both.
    void NoteGlueWork(bool work) { wake_ = static_cast<std::uint8_t>(work ? wake_ | WakeGlue : wake_ & ~WakeGlue); }
    bool GlueWorkOrTimeout() const { return wake_ != 0; }
    bool TimeoutCandidate() const { return TimeoutMayShow() && !timeoutPending_; }
    void CharacterTimeout();

    LineSettings Settings() const;
    // Microseconds one character takes on the line at the current settings.
    std::uint32_t CharTimeUs() const;
    std::uint8_t ModemControl() const { return mcr_; }
    // The modem status as a read would show it, without clearing its change bits.
    std::uint8_t ModemStatusBits() const { return msr_; }
    std::uint8_t LineControl() const { return lcr_; }
    bool Loopback() const { return mcr_ & uart::McrLoop; }
    bool IrqOutput() const { return irqOut_; }
    const UartCapabilities& Caps() const { return caps_; }

private:
    std::size_t Depth() const { return depth_; }
    std::uint16_t Divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
    std::uint8_t ReadRbr();
    std::uint8_t ReadLsr() {
        std::uint8_t v = lsrErrors_;
        if (rxCount_ > 0) v |= uart::LsrDataReady;
        if (txCount_ == 0) v |= shiftFull_ ? uart::LsrThrEmpty : uart::LsrThrEmpty | uart::LsrTxEmpty;
        if (rxErrorEntries_ > 0 && depth_ > 1) v |= uart::LsrFifoError;
        if (lsrErrors_) ClearLineErrors();
        return v;
    }
    void ClearLineErrors();
    std::uint8_t ReadMsr();
    void WriteThr(std::uint8_t value) {
        // The transmit interrupt is the only input of the identification a
        // write here changes: when it was off already nothing is worked out.
        const bool wasPending = thrInterrupt_;
        if (txCount_ < Depth()) {
            tx_[(txHead_ + txCount_) % tx_.size()] = value;
            ++txCount_;
        } else if (Depth() == 1) {
            tx_[txHead_] = value;  // a holding register written while full is overwritten
        }                          // a full FIFO drops the byte
        if (wasPending) ThrInterruptCleared();
    }
    void WriteOther(std::uint16_t offset, std::uint8_t value);
    void WriteIer(std::uint8_t value);
    void WriteFcr(std::uint8_t value);
    void WriteLcr(std::uint8_t value);
    void WriteMcr(std::uint8_t value);
    // A byte arriving from the line or the loopback.
    void Accept(std::uint8_t byte, std::uint8_t errors);
    // A byte reaching the top of the receive side shows its errors in the
    // line status.
    void RevealTopErrors();
    void UpdateModemInputs(std::uint8_t levels);  // bits 7..4 as the status shows them
    void NotifySettings();
    // Works the identification and the interrupt output out again.
    void Update();
    // The same when the transmit interrupt is the only input that changed.
    // The identification always shows the highest source pending (every
    // change of an input works it out again), so when only the transmit
    // interrupt changes, what shows next follows from what shows now.
    [[gnu::always_inline]] void ThrInterruptCleared() {
        thrInterrupt_ = false;
        // Shown, it was the highest: only the modem status can be left.
        if (iir_ == 0x02) Identify(((ier_ & 0x08) && (msr_ & 0x0F)) ? 0x00 : 0x01);
    }
    [[gnu::always_inline]] void ThrInterruptRaised() {
        // It shows unless something above it does.
        if ((ier_ & 0x02) && (iir_ == 0x01 || iir_ == 0x00)) Identify(0x02);
    }
    // Shows id and sets the interrupt output from it.
    [[gnu::always_inline]] void Identify(std::uint8_t id) {
        iir_ = id;
        const bool out = id != 0x01 && outputGated_;
        if (out != irqOut_) {
            irqOut_ = out;
            if (!*holdsWhileClear_) {
                HoldOutput(out);
            } else {
                pins_.InterruptOutput(out);
            }
        }
    }
    // As the machine holds a master line's change while the flag is clear.
    // The line changes when the first source rises or the last one falls.
    [[gnu::always_inline]] void HoldOutput(bool out) {
        const std::uint8_t line = wire_.MasterLine;  // the stores below could be any byte
        const std::uint16_t before = *wire_.Sources;
        if (out) {
            *wire_.Sources = static_cast<std::uint16_t>(before | wire_.Bit);
            if (before != 0) return;
            *wire_.Held |= line;
            *wire_.Rises |= line;
        } else {
            const auto after = static_cast<std::uint16_t>(before & ~wire_.Bit);
            *wire_.Sources = after;
            if (before == 0 || after != 0) return;
            *wire_.Held |= line;
        }
    }

    const UartCapabilities& caps_;
    UartPins& pins_;
    IrqWire wire_;
    // The flag whose clearing holds the output's changes: the processor's
    // for a master line, else one that is never clear.
    static constexpr bool NeverHeld = true;
    const bool* holdsWhileClear_ = &NeverHeld;

    // Registers as the program set them.
    std::uint8_t ier_ = 0;  // bits 3..0 only
    std::uint8_t lcr_ = 0x03;
    std::uint8_t mcr_ = uart::McrDtr | uart::McrRts;  // the line is found with DTR and RTS up
    // OUT2 gates the chip's interrupt onto the bus, as the PC wires it; in
    // loopback the OUT2 pin is not driven, so nothing reaches the controller.
    // Noted as the modem control changes.
    bool outputGated_ = false;
    // Not in loopback nor sending a break, as the modem and line control say.
    bool transmitsToLine_ = true;
    void NoteTransmitsToLine() { transmitsToLine_ = !(mcr_ & uart::McrLoop) && !(lcr_ & uart::LcrBreak); }
    std::uint8_t scr_ = 0;
    std::uint8_t dll_ = 0, dlm_ = 0;
    // Hidden state.
    bool fifoOn_ = false;  // FIFO control bit 0 (on the 16550 only the identification shows it)
    // What fifoOn_ gives, noted as it changes: the FIFOs' usable depth and
    // the identification's FIFO bits.
    std::size_t depth_ = 1;
    std::uint8_t fifoIdBits_ = 0;
    // Switching the FIFO on or off keeps the bytes it holds (a chip would
    // clear them); a side holding more than its new depth takes nothing new
    // until it is read down, so no byte the line delivered is lost.
    std::uint8_t rxTrigger_ = 1;                     // receive FIFO trigger level: 1, 4, 8 or 14
    std::array<std::uint16_t, DeepestFifo()> rx_{};  // receive holding register/FIFO: byte | errors << 8
    std::size_t rxHead_ = 0, rxCount_ = 0;
    std::uint8_t rxErrorEntries_ = 0;               // of those, the ones with an error or a break (line status bit 7)
    std::array<std::uint8_t, DeepestFifo()> tx_{};  // transmit holding register/FIFO
    std::size_t txHead_ = 0, txCount_ = 0;
    bool shiftFull_ = false;  // a byte is being shifted out
    std::uint8_t shift_ = 0;
    std::uint8_t lsrErrors_ = 0;      // overrun/parity/framing/break as the line status shows them until read
    bool thrInterrupt_ = false;       // the holding-register-empty interrupt is latched (cleared by reading
                                      // the identification that shows it, or by a write to the holding register)
    bool timeoutPending_ = false;     // the character time-out indication (16550A FIFO mode)
    std::uint8_t msr_ = 0;            // modem status: the inputs in bits 7..4, the deltas in bits 3..0
    std::uint8_t lineInputs_ = 0xB0;  // the line's CTS, DSR, RI, DCD in status bit positions (loopback aside)
    std::uint32_t rxActivity_ = 0;
    // Bit 0: as TimeoutMayShow says, noted by Update; bit 1: the glue's note.
    static constexpr std::uint8_t WakeTimeout = 1, WakeGlue = 2;
    std::uint8_t wake_ = 0;
    std::uint8_t iir_ = 0x01;  // identification as last worked out (bits 3..0)
    bool irqOut_ = false;      // the interrupt output after the OUT2 gate
    LineSettings notified_{};  // the settings the line was last told
    std::uint8_t lineDtrRts_ =
        uart::McrDtr | uart::McrRts;  // DTR/RTS as the line was last told; in loopback
                                      // the line keeps them (a chip would drop both, hanging a caller up)
};

}  // namespace pc
