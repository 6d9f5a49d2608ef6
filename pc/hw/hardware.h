// The stand-in PC's hardware as one unit owned by the machine: the I/O bus,
// the two interrupt controllers, the processor's interrupt flag and vector
// table, the program's interrupt handlers, the firmware's memory and
// services, the COM ports with their lines, and the FOSSIL model.
//
// The machine acts at its moments: every I/O-port access, every tick read
// and the time-slice release. A moment moves the lines' bytes and signals,
// then delivers the interrupts the controllers pass on while the flag is
// set; each handler runs to its end there, with the flag clear as the
// processor leaves it. Enabling the flag delivers what waited for it, as
// STI does, but moves no bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/hw/com_port.h"
#include "pc/hw/cpu.h"
#include "pc/hw/firmware.h"
#include "pc/hw/fossil_model.h"
#include "pc/hw/pic.h"

namespace pc {

// A descriptor the time-slice release waits on, for reading or writing.
struct WaitRequest {
    int Fd;
    bool Read;
    bool Write;
    int Com;  // the port's index
};

class Hardware {
public:
    Hardware(Clock& clock, bool testClock);
    ~Hardware();
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // The I/O bus. Inline down to the chip: the serial driver makes a few
    // accesses for every byte it moves.
    std::uint8_t In(std::uint16_t port) {
        EndSteadySend();
        PumpAttached();
        const std::uint8_t value = ReadBus(port);
        if (InterruptFlag && Pending()) Deliver();
        return value;
    }
    void Out(std::uint16_t port, std::uint8_t value) {
        EndSteadySend();
        WriteBus(port, value);
        Moment();
    }
    // The same at base + reg, where reg (0-7) is known where the access is
    // made: when a chip sits at base, that register's work is all there is.
    [[gnu::always_inline]] std::uint8_t InAt(std::uint16_t base, std::uint16_t reg) {
        if (reg == uart::Iir && base == steadyOne_ && SteadyRoundMoments()) [[likely]] {
            steadyOne_ = NoSoloBase;
            steadyEmpty_ = base;
            return soloPort_->SteadyRound();
        }
        if (reg == uart::Lsr && base == steadyEmpty_) [[likely]]
            return UartModel::SteadyLineStatus;
        EndSteadySend();
        const auto port = static_cast<std::uint16_t>(base + reg);
        PumpAttached();
        std::uint8_t value;
        if (IsSoloBase(base, reg)) {
            value = soloPort_->Uart().Read(reg);
        } else if (ComPort* com = ComAt(port, base)) {
            value = com->Uart().Read(reg);
        } else {
            value = ReadBus(port);
        }
        if (InterruptFlag && Pending()) Deliver();
        if (reg == uart::Iir && IsSoloBase(base, reg) && !InterruptFlag) TrySteadySend();
        return value;
    }
    [[gnu::always_inline]] void OutAt(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
        if (reg == uart::Thr && base == steadyEmpty_) [[likely]] {
            steadyEmpty_ = NoSoloBase;
            if (soloPort_->SteadyWrite(value)) steadyOne_ = base;
            return;
        }
        EndSteadySend();
        const auto port = static_cast<std::uint16_t>(base + reg);
        if (IsSoloBase(base, reg)) {
            WriteCom(*soloPort_, reg, value);
        } else if (ComPort* com = ComAt(port, base)) {
            WriteCom(*com, reg, value);
        } else {
            WriteBus(port, value);
        }
        Moment();
    }

    // A moment: lines are asked at most every LookIntervalUs (in-process
    // lines always). A forced moment asks every line now (the time-slice
    // release and its wake-up).
    [[gnu::always_inline]] void Moment() {
        EndSteadySend();
        PumpAttached();
        if (InterruptFlag && Pending()) Deliver();
    }
    void ForcedMoment() {
        EndSteadySend();
        lastLookUs_ = NowUs();
        PumpLines(true);
        if (InterruptFlag && Pending()) Deliver();
    }
    // A moment that asks the lines unless they were asked within the last
    // LookIntervalUs (the release's start, right after the last one's end).
    void LookingMoment() {
        EndSteadySend();
        const std::uint64_t now = NowUs();
        const bool look = now - lastLookUs_ >= LookIntervalUs;
        if (look) lastLookUs_ = now;
        PumpLines(look);
        if (InterruptFlag && Pending()) Deliver();
    }
    void Deliver();
    // True when the controllers ask the processor for an interrupt.
    bool Pending() {
        if (heldLines_) PassHeldLines();
        return Pics.Pending();
    }
    // What the time-slice release waits on, and for how long at most.
    void CollectWaits(std::vector<WaitRequest>& into);
    int WaitLimitMs(int tickMs);
    // Microseconds until a line has work of its own (1: at once), 0 when
    // none is due.
    std::uint64_t DueInUs();
    void FlushLines();
    // The wait found the port's descriptor not readable just now.
    void NoteLineQuiet(int com) {
        if (coms_[com]) coms_[com]->NoteQuiet();
    }
    // True when a caller's byte reached a UART (or the FOSSIL's buffer)
    // since the last call.
    bool TakeInputMoved() { return std::exchange(inputMoved_, false); }
    void NoteInputMoved() { inputMoved_ = true; }
    // Changes whenever a received byte enters or leaves a UART (a read by
    // the program or its handler included).
    std::uint32_t ReceiveActivity() const {
        std::uint32_t sum = 0;
        for (const ComPort* port : ports_) sum += port->Uart().RxActivity();
        return sum;
    }

    // The processor. Whatever sets the flag calls EndSteadySend (below).
    bool InterruptFlag = true;
    [[gnu::always_inline]] void EndSteadySend() { steadyEmpty_ = steadyOne_ = NoSoloBase; }
    FarPtr Vector(std::uint8_t v) const { return vectors_[v]; }
    void SetVector(std::uint8_t v, FarPtr address) { vectors_[v] = address; }
    FarPtr RegisterHandler(InterruptHandler handler);
    void Intr(std::uint8_t vector, Registers& regs);
    // A resident program in front of every software interrupt (a test's spy
    // or misbehaving driver): it answers true when it served the call.
    std::function<bool(std::uint8_t vector, Registers& regs)> InterruptSpy;
    // The multitasker's time-slice release of the machine that owns this
    // hardware, set by it: a FOSSIL call that waits gives the machine its turn.
    std::function<void()> TimeSlice;
    static FarPtr FirmwareDefault(std::uint8_t vector);

    // Memory.
    std::uint8_t ReadMemory(FarPtr at) const;
    void InstallService(FarPtr at, ServiceRoutine routine);
    bool CallService(FarPtr at, Registers& regs);
    void MapMemory(std::uint32_t base, std::uint32_t size, MemoryAccessor accessor);
    void WriteMemory(FarPtr at, std::uint8_t value);
    void ConfigureFirmware(const FirmwareConfig& config);

    // The COM ports.
    void AttachCom(int index, std::unique_ptr<LineBackend> line, const ComAttachment& how);
    void DetachCom(int index);
    // The program is away: a child program runs in its place (DOS exec), its
    // handlers are not called and nobody reads the chips, so the caller's
    // bytes go to each port's chip as far as it holds them and the rest are
    // lost as overruns (pc/com_port). Looks happen at Away calls; turning it
    // off takes what arrived last.
    void SetProgramAway(bool away);
    bool ProgramAway() const { return away_; }
    void LookWhileAway();
    ComPort* Com(int index) { return coms_[index].get(); }
    // While the interrupt flag is clear (a handler runs, or a section that
    // holds it off) nothing can be delivered, so a change of a master input
    // line is held and passed on only when the controllers are next looked
    // at (an access to their ports, a check for what is pending): a chip's
    // output rises and falls again for every byte its handler sends. What
    // is held is the line's level and whether it rose meanwhile, which is
    // all an edge-triggered request depends on; passing on a rise replays
    // it as a fall and a rise, so a pulse while the line was high still
    // latches its request.
    void SetIrqSource(int irq, int source, bool level) {
        if (irq < 0 || irq > 15) return;
        SetIrqLine(irq, static_cast<std::uint16_t>(1u << source), level);
    }
    // Where a source drives IRQ irq (0-15), for a chip that notes its own
    // held changes.
    IrqWire WireFor(int irq, int source) {
        return {&irqSources_[irq],
                static_cast<std::uint16_t>(1u << source),
                static_cast<std::uint8_t>(irq < 8 ? 1u << irq : 0u),
                &heldLines_,
                &heldRises_,
                &InterruptFlag};
    }
    // The same for an IRQ known to be 0-15 and a source's bit.
    void SetIrqLine(int irq, std::uint16_t bit, bool level) {
        EndSteadySend();
        std::uint16_t& sources = irqSources_[irq];
        const std::uint16_t before = sources;
        sources = static_cast<std::uint16_t>(level ? before | bit : before & ~bit);
        if ((before == 0) == (sources == 0)) return;
        if (irq < 8 && !InterruptFlag) {
            const auto line = static_cast<std::uint8_t>(1u << irq);
            heldLines_ |= line;
            if (level) heldRises_ |= line;
            return;
        }
        PassIrq(irq, level);
    }

    PicPair Pics;
    FossilModel Fossil;
    std::uint64_t NowUs() const;
    Clock& Time() { return clock_; }

    // Each look costs system calls (the carrier, a read, handing over what
    // was gathered): a program writing without pause would spend its time
    // in them. Its waits look at once, so a key typed to a waiting door is
    // not held by this.
    static constexpr std::uint64_t LookIntervalUs = 1000;
    static constexpr int MaxHandlersPerMoment = 1000;

private:
    // A handler's steady send through the solo port: it sends its ring one
    // byte per round of identification read, line status read and holding
    // register write, and nothing else happens in between. While the chip,
    // the glue and the held interrupt line are in the state where each of
    // those accesses has one outcome (UartModel::SteadyFromEmpty,
    // ComPort::SteadySendReady, and the line's pulse already held), an
    // access of the round does just what its general path would do there,
    // without working it out (the round counts as one moment of the clock's
    // gate, below): steadyEmpty_ is the port's base while the transmitter
    // is empty (the status read and the write go the short way), steadyOne_
    // while the byte just written waits to leave (the identification read
    // does). Any other access, moment or change ends it (every other way in
    // starts with EndSteadySend); the identification read that finds the
    // state again starts it. It starts only in a handler, so with the
    // interrupt flag clear, and whatever sets the flag ends it (only
    // EnableInterrupts and a handler's return do); it never spans the
    // moment that reads the host clock, so the lines are looked at every
    // millisecond as before.
    std::uint32_t steadyEmpty_ = NoSoloBase, steadyOne_ = NoSoloBase;
    // The round counts once, at its identification read, as one moment of
    // the clock's gate: its three accesses together cost less than one
    // general moment, and counted as three they would read the clock every
    // 85 rounds (every microsecond or two), a good part of the send's cost.
    // The count that reaches the clock's read is left to the general path.
    static constexpr std::uint8_t SteadyRound = 1;
    [[gnu::always_inline]] bool SteadyRoundMoments() {
        if (momentsSinceLook_ > 0xFF - SteadyRound) return false;
        momentsSinceLook_ = static_cast<std::uint8_t>(momentsSinceLook_ + SteadyRound);
        return true;
    }
    void TrySteadySend();
    bool GateOpen() {
        // Reading the host clock costs about as much as a dozen moments, so
        // it is read every 256th (a few microseconds apart when busy).
        // The count wraps there by itself, so the common moment is one add.
        if (++momentsSinceLook_ != 0) return false;
        return ClockSaysLook();
    }
    bool ClockSaysLook();
    // Each port's Pump does nothing unless it has work (pc/com_port.h), so a
    // moment of a quiet machine is a few loads per port.
    void PumpLines(bool look) {
        for (ComPort* port : ports_) port->Pump(look);
        if (fossilServes_) ServiceFossils();
    }
    // The lines' part of an ordinary moment, when any port is attached. A
    // machine with one port that the FOSSIL does not serve (the usual door)
    // pumps it without the loop.
    [[gnu::always_inline]] void PumpAttached() {
        if (ComPort* solo = soloPump_) {
            solo->Pump(GateOpen());
        } else if (!ports_.empty()) {
            PumpLines(GateOpen());
        }
    }
    void ServiceFossils();
    void PassHeldLines();
    void PassIrq(int irq, bool level);
    // The bus: what answers at each address, straight to the chip's model.
    enum : std::uint8_t { NoChip = 0, MasterPic = 1, SlavePic = 2, FirstCom = 3 };  // FirstCom + COM index
    static constexpr std::uint32_t NoSoloBase = 0x10000;                            // no base is
    std::uint8_t ReadBus(std::uint16_t port) {
        const std::uint8_t chip = busMap_[port];
        if (chip >= FirstCom) {
            ComPort& com = *coms_[chip - FirstCom];
            return com.Uart().Read(static_cast<std::uint16_t>(port - com.Base()));
        }
        return ReadController(port, chip);
    }
    void WriteBus(std::uint16_t port, std::uint8_t value) {
        const std::uint8_t chip = busMap_[port];
        if (chip >= FirstCom) {
            ComPort& com = *coms_[chip - FirstCom];
            WriteCom(com, static_cast<std::uint16_t>(port - com.Base()), value);
        } else {
            WriteController(port, chip, value);
        }
    }
    // The COM port whose chip answers at port, when its base is base.
    ComPort* ComAt(std::uint16_t port, std::uint16_t base) {
        const std::uint8_t chip = busMap_[port];
        if (chip < FirstCom) return nullptr;
        ComPort* com = coms_[chip - FirstCom].get();
        return com->Base() == base ? com : nullptr;
    }
    // With one port attached, its base alone says whether its chip answers
    // at base + reg (reg 0-7).
    [[gnu::always_inline]] bool IsSoloBase(std::uint16_t base, std::uint16_t reg) const {
        return reg < 8 && base == soloBase_;
    }
    [[gnu::always_inline]] void WriteCom(ComPort& com, std::uint16_t offset, std::uint8_t value) {
        UartModel& uart = com.Uart();
        // A byte leaves the chip at the moment after its write, and the
        // ring behind it goes with the transmit interrupt that follows.
        // Dropping DTR hangs the line up (right after a farewell text):
        // the moment comes first, so what the program wrote before it is
        // on its way, as it would be on a line that shifts out as fast as
        // ours.
        if ((offset & 7) == uart::Mcr && (uart.ModemControl() & uart::McrDtr) && !(value & uart::McrDtr)) Moment();
        uart.Write(offset, value);
    }
    std::uint8_t ReadController(std::uint16_t port, std::uint8_t chip);
    void WriteController(std::uint16_t port, std::uint8_t chip, std::uint8_t value);
    void ListPorts();

    Clock& clock_;
    bool testClock_;
    std::array<FarPtr, 256> vectors_{};
    std::vector<InterruptHandler> handlers_;
    int handlerDepth_ = 0;
    // Which chip answers at each I/O address (NoChip, MasterPic, ...).
    std::vector<std::uint8_t> busMap_;
    std::array<std::unique_ptr<ComPort>, 8> coms_{};
    std::vector<ComPort*> ports_;                 // the attached ones, in COM order
    ComPort* soloPort_ = nullptr;                 // the only one attached, if just one is
    ComPort* soloPump_ = nullptr;                 // the same, unless the FOSSIL serves it
    std::uint32_t soloBase_ = NoSoloBase;         // its base
    std::vector<int> fossilPorts_;                // those the FOSSIL serves
    bool fossilServes_ = false;                   // !fossilPorts_.empty(), a load at each moment
    std::array<std::uint16_t, 16> irqSources_{};  // per IRQ: which ports drive it high
    std::uint8_t heldLines_ = 0;                  // master lines changed but not yet passed on
    std::uint8_t heldRises_ = 0;                  // of those, the ones that rose meanwhile
    std::uint8_t momentsSinceLook_ = 0;           // modulo 256
    bool inputMoved_ = false;
    bool away_ = false;
    std::uint64_t lastLookUs_ = 0;
    std::array<std::uint8_t, 0x10000> rom_{};                     // segment F000
    std::unordered_map<std::uint32_t, std::uint8_t> ram_;         // bytes the program wrote
    std::unordered_map<std::uint32_t, ServiceRoutine> services_;  // by packed far address
    struct MemoryRange {
        std::uint32_t Base, Size;
        MemoryAccessor Accessor;
    };
    std::vector<MemoryRange> memoryRanges_;
    FirmwareConfig firmware_;
};

namespace detail {
inline Hardware* installedHardware = nullptr;
}  // namespace detail

// The installed machine's hardware (the machine installs its own).
inline Hardware& Hw() { return *detail::installedHardware; }
void InstallHardware(Hardware* hw);

}  // namespace pc
