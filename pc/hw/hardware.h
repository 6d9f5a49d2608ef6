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

// A chip on the I/O bus: one read/write pair on offsets from its base.
class IoDevice {
public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t Read(std::uint16_t offset) = 0;
    virtual void Write(std::uint16_t offset, std::uint8_t value) = 0;
};

// A descriptor the time-slice release waits on, for reading or writing.
struct WaitRequest {
    int Fd;
    bool Read;
    bool Write;
};

class Hardware {
public:
    Hardware(Clock& clock, bool testClock);
    ~Hardware();
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // The I/O bus.
    std::uint8_t In(std::uint16_t port);
    void Out(std::uint16_t port, std::uint8_t value);

    // A moment: lines are asked at most every LookIntervalUs (in-process
    // lines always). A forced moment asks every line now (the time-slice
    // release and its wake-up).
    void Moment() {
        if (!ports_.empty()) PumpLines(GateOpen());
        if (InterruptFlag && Pics.Pending()) Deliver();
    }
    void ForcedMoment() {
        PumpLines(true);
        if (InterruptFlag && Pics.Pending()) Deliver();
    }
    void Deliver();
    // What the time-slice release waits on, and for how long at most.
    void CollectWaits(std::vector<WaitRequest>& into);
    int WaitLimitMs(int tickMs);
    void FlushLines();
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

    // The processor.
    bool InterruptFlag = true;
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
    ComPort* Com(int index) { return coms_[index].get(); }
    void SetIrqSource(int irq, int source, bool level);

    PicPair Pics;
    FossilModel Fossil;
    std::uint64_t NowUs() const;
    Clock& Time() { return clock_; }

    static constexpr std::uint64_t LookIntervalUs = 50;
    static constexpr int MaxHandlersPerMoment = 1000;

private:
    bool GateOpen();
    void PumpLines(bool look);
    void Map(std::uint16_t base, std::uint16_t count, IoDevice* device);
    void Unmap(std::uint16_t base, std::uint16_t count);
    void ListPorts();
    class PicPort;
    class UartPort;

    Clock& clock_;
    bool testClock_;
    std::array<FarPtr, 256> vectors_{};
    std::vector<InterruptHandler> handlers_;
    int handlerDepth_ = 0;
    // Which device answers at each I/O address (index into devices_, 0 = none).
    std::vector<std::uint8_t> busMap_;
    std::vector<IoDevice*> devices_;
    std::vector<std::uint16_t> bases_;  // each device's first address
    std::unique_ptr<IoDevice> masterPort_, slavePort_;
    std::array<std::unique_ptr<ComPort>, 8> coms_{};
    std::array<std::unique_ptr<IoDevice>, 8> comDevices_{};
    std::vector<ComPort*> ports_;                 // the attached ones, in COM order
    std::vector<int> fossilPorts_;                // those the FOSSIL serves
    std::array<std::uint16_t, 16> irqSources_{};  // per IRQ: which ports drive it high
    std::uint32_t moments_ = 0;
    bool inputMoved_ = false;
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

// The installed machine's hardware (the machine installs its own).
Hardware& Hw();
void InstallHardware(Hardware* hw);

}  // namespace pc
