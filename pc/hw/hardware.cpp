#include "pc/hw/hardware.h"

#include <chrono>

namespace pc {

namespace {
// The program's handlers get far addresses in a segment of their own, 16
// bytes apart.
constexpr std::uint16_t HandlerSegment = 0x1F00;
constexpr std::uint16_t HandlerBase = 0x0100;
constexpr std::uint16_t HandlerStride = 0x10;
constexpr std::uint32_t MemoryMask = 0xFFFFF;

std::uint32_t Linear(FarPtr at) { return ((static_cast<std::uint32_t>(at.Segment) << 4) + at.Offset) & MemoryMask; }
}  // namespace

Hardware::Hardware(Clock& clock, bool testClock) : clock_(clock), testClock_(testClock), busMap_(0x10000, NoChip) {
    for (int v = 0; v < 256; ++v) vectors_[v] = FirmwareDefault(static_cast<std::uint8_t>(v));
    busMap_[0x20] = busMap_[0x21] = MasterPic;
    busMap_[0xA0] = busMap_[0xA1] = SlavePic;
    ConfigureFirmware(FirmwareConfig{});
}

Hardware::~Hardware() {
    // Each port's last output still goes out (the FOSSIL's buffer with it).
    for (int i = 0; i < 8; ++i) DetachCom(i);
}

FarPtr Hardware::FirmwareDefault(std::uint8_t vector) {
    return {static_cast<std::uint16_t>(0xE000 + vector * 4), FirmwareSegment};
}

std::uint8_t Hardware::ReadController(std::uint16_t port, std::uint8_t chip) {
    switch (chip) {
        case MasterPic:
            if (heldLines_) PassHeldLines();
            return Pics.Master.Read(port & 1);
        case SlavePic: return Pics.Slave.Read(port & 1);
        default: return 0xFF;  // nothing answers here
    }
}

void Hardware::WriteController(std::uint16_t port, std::uint8_t chip, std::uint8_t value) {
    if (chip != MasterPic && chip != SlavePic) return;
    if (heldLines_) PassHeldLines();
    (chip == MasterPic ? Pics.Master : Pics.Slave).Write(port & 1, value);
    Pics.UpdateCascade();
}

std::uint64_t Hardware::NowUs() const {
    if (testClock_) return clock_.MonotonicMs() * 1000;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Hardware::ClockSaysLook() {
    const std::uint64_t now = NowUs();
    if (now - lastLookUs_ < LookIntervalUs) return false;
    lastLookUs_ = now;
    return true;
}

void Hardware::ServiceFossils() {
    for (int i : fossilPorts_) {
        Fossil.Service(i, *coms_[i]);
        // The FOSSIL's own writes to the chip leave at once: there is no
        // ring behind them for the moment to gather.
        coms_[i]->TakeWrittenAsSettled();
        coms_[i]->Pump(false);
    }
}

void Hardware::TrySteadySend() {
    // Only in a handler: its loop is bounded and every wait it has reads
    // the ticks, a moment that ends the steady send. A program polling the
    // line status with the flag clear would otherwise see it steady for
    // ever, since the round's moments are counted at its identification read.
    ComPort* port = soloPump_;  // not a port the FOSSIL serves: its model writes to the chip itself
    if (port == nullptr || port != soloPort_ || InterruptFlag || handlerDepth_ == 0) return;
    const int irq = port->Irq();
    if (irq < 0 || irq > 7) return;
    // The round's pulse of the chip's output would be held as a rise of
    // the line, which it already is, and leave it low.
    const auto line = static_cast<std::uint8_t>(1u << irq);
    if (irqSources_[irq] != 0 || !(heldLines_ & line) || !(heldRises_ & line)) return;
    if (port->SteadySendReady()) steadyEmpty_ = soloBase_;
}

void Hardware::PassHeldLines() {
    EndSteadySend();
    const std::uint8_t lines = std::exchange(heldLines_, 0), rises = std::exchange(heldRises_, 0);
    for (int irq = 0; irq < 8; ++irq) {
        const auto line = static_cast<std::uint8_t>(1u << irq);
        if (!(lines & line)) continue;
        if (irqSources_[irq] == 0) {
            Pics.SetIrq(irq, false);
        } else if (rises & line) {
            Pics.SetIrq(irq, false);
            Pics.SetIrq(irq, true);
        }
    }
}

void Hardware::PassIrq(int irq, bool level) {
    if (heldLines_) PassHeldLines();
    Pics.SetIrq(irq, level);
}

void Hardware::SetProgramAway(bool away) {
    EndSteadySend();
    if (away_ && !away) LookWhileAway();
    away_ = away;
    if (away_) LookWhileAway();
}

void Hardware::LookWhileAway() {
    EndSteadySend();
    if (!away_) return;
    for (ComPort* port : ports_) port->ReceiveWhileAway();
}

void Hardware::FlushLines() {
    EndSteadySend();
    for (ComPort* port : ports_) port->Flush();
}

void Hardware::Deliver() {
    if (handlerDepth_ > 16) return;
    for (int n = 0; n < MaxHandlersPerMoment && InterruptFlag && Pending(); ++n) {
        const PicPair::Ack ack = Pics.Acknowledge();
        const FarPtr at = vectors_[ack.Vector];
        const std::uint32_t index = static_cast<std::uint32_t>(at.Offset - HandlerBase) / HandlerStride;
        if (at.Segment == HandlerSegment && at.Offset >= HandlerBase &&
            (at.Offset - HandlerBase) % HandlerStride == 0 && index < handlers_.size()) {
            // The processor clears the flag on entry; the return puts it back.
            const bool saved = InterruptFlag;
            InterruptFlag = false;
            ++handlerDepth_;
            handlers_[index]();
            --handlerDepth_;
            InterruptFlag = saved;
            EndSteadySend();
        } else {
            // The firmware's default (or an address nobody serves):
            // acknowledge at the controller and return.
            Pics.EndOfInterrupt(ack.Irq);
        }
    }
}

FarPtr Hardware::RegisterHandler(InterruptHandler handler) {
    std::size_t i = 0;
    while (i < handlers_.size() && handlers_[i] != handler) ++i;
    if (i == handlers_.size()) handlers_.push_back(handler);
    return {static_cast<std::uint16_t>(HandlerBase + i * HandlerStride), HandlerSegment};
}

void Hardware::Intr(std::uint8_t vector, Registers& regs) {
    EndSteadySend();
    if (InterruptSpy && InterruptSpy(vector, regs)) return;
    const FarPtr at = vectors_[vector];
    if (at == FossilModel::Entry) {
        Fossil.Call(*this, regs);  // ports it does not serve go on to the firmware, which leaves them
        return;
    }
    if (at == FirmwareDefault(vector) && vector == 0x15) {
        if (regs.AH() == 0xC0 && firmware_.HasConfigCall) {
            regs.ES = FirmwareSegment;
            regs.BX = ConfigTableOffset;
            regs.SetAH(0);
            regs.Carry = false;
        } else {
            regs.SetAH(0x86);  // function not supported
            regs.Carry = true;
        }
        return;
    }
    // Other firmware services and addresses nobody serves leave the
    // registers as they were.
    CallService(at, regs);
}

void Hardware::InstallService(FarPtr at, ServiceRoutine routine) {
    if (routine == nullptr) {
        services_.erase(at.Packed());
    } else {
        services_[at.Packed()] = routine;
    }
}

bool Hardware::CallService(FarPtr at, Registers& regs) {
    auto it = services_.find(at.Packed());
    if (it == services_.end()) return false;
    it->second(regs);
    return true;
}

void Hardware::MapMemory(std::uint32_t base, std::uint32_t size, MemoryAccessor accessor) {
    std::erase_if(memoryRanges_, [base](const MemoryRange& r) { return r.Base == base; });
    if (accessor != nullptr) memoryRanges_.push_back({base, size, accessor});
}

std::uint8_t Hardware::ReadMemory(FarPtr at) const {
    const std::uint32_t linear = Linear(at);
    if (linear >= 0xF0000) return rom_[linear - 0xF0000];
    if (!memoryRanges_.empty()) {
        for (const auto& r : memoryRanges_)
            if (linear >= r.Base && linear - r.Base < r.Size) {
                const std::uint8_t* b = r.Accessor(linear);
                return b == nullptr ? 0 : *b;
            }
    }
    auto it = ram_.find(linear);
    return it == ram_.end() ? 0 : it->second;
}

void Hardware::WriteMemory(FarPtr at, std::uint8_t value) {
    const std::uint32_t linear = Linear(at);
    if (linear >= 0xF0000) return;  // ROM
    for (const auto& r : memoryRanges_)
        if (linear >= r.Base && linear - r.Base < r.Size) {
            if (std::uint8_t* b = r.Accessor(linear)) *b = value;
            return;
        }
    ram_[linear] = value;
}

void Hardware::ConfigureFirmware(const FirmwareConfig& config) {
    firmware_ = config;
    rom_[0xFFFE] = config.ModelByte;
    const std::uint8_t table[] = {8, 0, config.ModelByte, config.SubModel, config.Revision, config.Feature1, 0, 0,
                                  0, 0};
    for (std::size_t i = 0; i < sizeof table; ++i) rom_[ConfigTableOffset + i] = table[i];
}

void Hardware::AttachCom(int index, std::unique_ptr<LineBackend> line, const ComAttachment& how) {
    if (index < 0 || index >= 8 || !line) return;
    DetachCom(index);
    // A base that would cover another chip's addresses is refused: the port
    // stays empty.
    const std::uint16_t base = how.Base ? how.Base : ComPort::StandardBase(index);
    if (base > 0x10000 - 8) return;
    for (std::uint32_t p = base; p < base + 8u; ++p)
        if (busMap_[p] != 0) return;
    coms_[index] = std::make_unique<ComPort>(*this, index, std::move(line), how);
    for (std::uint32_t p = base; p < base + 8u; ++p) busMap_[p] = static_cast<std::uint8_t>(FirstCom + index);
    ListPorts();
    if (index < 4) {
        // The firmware's table of COM addresses at 0040:0000.
        WriteMemory({static_cast<std::uint16_t>(index * 2), 0x0040}, static_cast<std::uint8_t>(coms_[index]->Base()));
        WriteMemory({static_cast<std::uint16_t>(index * 2 + 1), 0x0040},
                    static_cast<std::uint8_t>(coms_[index]->Base() >> 8));
    }
    if (how.Fossil) {
        Fossil.Serve(*this, index);
        if (vectors_[0x14] == FirmwareDefault(0x14)) vectors_[0x14] = FossilModel::Entry;
        ListPorts();
    }
}

void Hardware::ListPorts() {
    EndSteadySend();
    ports_.clear();
    fossilPorts_.clear();
    for (int i = 0; i < 8; ++i) {
        if (!coms_[i]) continue;
        ports_.push_back(coms_[i].get());
        if (Fossil.Serves(i)) fossilPorts_.push_back(i);
    }
    fossilServes_ = !fossilPorts_.empty();
    soloPort_ = ports_.size() == 1 ? ports_.front() : nullptr;
    soloPump_ = fossilServes_ ? nullptr : soloPort_;
    soloBase_ = soloPort_ ? soloPort_->Base() : NoSoloBase;
}

void Hardware::DetachCom(int index) {
    if (index < 0 || index >= 8 || !coms_[index]) return;
    Fossil.FinishOutput(index, *coms_[index]);
    SetIrqSource(coms_[index]->Irq(), index, false);
    for (std::uint32_t p = coms_[index]->Base(); p < coms_[index]->Base() + 8u; ++p) busMap_[p] = NoChip;
    coms_[index].reset();
    Fossil.Release(index);
    ListPorts();
}

void Hardware::CollectWaits(std::vector<WaitRequest>& into) {
    for (ComPort* port : ports_) {
        // The two are asked apart: a line that is not read (RTS down, the
        // caller held) has no descriptor to read, but its output must still
        // wake the release when the connection takes it again.
        const int com = port->Index();
        const int fd = port->WaitFd();
        const int writeFd = port->Line().WriteFd();
        const bool read = fd >= 0 && port->WantsInput(), write = writeFd >= 0 && port->WantsOutput();
        if (read && write && writeFd == fd) {
            into.push_back({fd, true, true, com});
        } else {
            // The caller's side may have two descriptors (standard input and output).
            if (read) into.push_back({fd, true, false, com});
            if (write) into.push_back({writeFd, false, true, com});
        }
    }
}

std::uint64_t Hardware::DueInUs() {
    const std::uint64_t now = NowUs();
    std::uint64_t due = 0;
    for (const ComPort* port : ports_)
        if (const std::uint64_t d = port->NextDueUs(now); d && (due == 0 || d < due)) due = d;
    // A FOSSIL's output buffer goes into the chip at the next moment.
    for (int i : fossilPorts_)
        if (Fossil.OutputDue(i, *coms_[i])) due = 1;
    return due;
}

int Hardware::WaitLimitMs(int tickMs) {
    const std::uint64_t due = DueInUs();
    if (due == 0) return tickMs;
    // Work due at once (a byte the chip holds leaves at the next moment):
    // the release only looks at the descriptors. Each such pass moves bytes,
    // so a writer waiting for room in its ring gets it at the machine's
    // speed instead of a millisecond at a time.
    if (due == 1) return 0;
    const std::uint64_t ms = (due + 999) / 1000;
    return ms < static_cast<std::uint64_t>(tickMs) ? static_cast<int>(ms) : tickMs;
}

void InstallHardware(Hardware* hw) {
    detail::installedHardware = hw;
    detail::interruptFlag = hw ? &hw->InterruptFlag : nullptr;
}

// The contract of pc/hw/cpu.h, on the installed hardware.

void EnableInterrupts() {
    Hardware& hw = Hw();
    hw.InterruptFlag = true;
    hw.EndSteadySend();
    // As after STI: what waited for the flag comes in now.
    if (hw.Pending()) hw.Deliver();
}
FarPtr GetVector(std::uint8_t vector) { return Hw().Vector(vector); }
void SetVector(std::uint8_t vector, FarPtr address) { Hw().SetVector(vector, address); }
FarPtr RegisterHandler(InterruptHandler handler) { return Hw().RegisterHandler(handler); }
void Intr(std::uint8_t vector, Registers& regs) { Hw().Intr(vector, regs); }
void InstallService(FarPtr at, ServiceRoutine routine) { Hw().InstallService(at, routine); }
void FarCall(FarPtr at, Registers& regs) { Hw().CallService(at, regs); }
void MapMemory(std::uint32_t linearBase, std::uint32_t size, MemoryAccessor accessor) {
    Hw().MapMemory(linearBase, size, accessor);
}
std::uint8_t ReadMemory(FarPtr at) { return Hw().ReadMemory(at); }
void WriteMemory(FarPtr at, std::uint8_t value) { Hw().WriteMemory(at, value); }
void ConfigureFirmware(const FirmwareConfig& config) { Hw().ConfigureFirmware(config); }
void AttachComLine(int comIndex, std::unique_ptr<LineBackend> line, ComAttachment how) {
    Hw().AttachCom(comIndex, std::move(line), how);
}
void DetachComLine(int comIndex) { Hw().DetachCom(comIndex); }

}  // namespace pc
