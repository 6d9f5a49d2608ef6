// Bytes per second through the whole UART driver path (the rings, the
// interrupt handler, the 16550A model, the line) in both directions, with a
// caller that takes and sends as fast as it can; the CPU time per byte is
// the counter cpu_per_byte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "gate/program.h"
#include "pc/io_bus.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace {

// Counts what the door sends; sends endless bytes when asked to, while RTS
// lets it.
class Sink final : public pc::LineBackend {
public:
    std::size_t Taken = 0;
    bool Talking = false;
    bool Rts = true;
    std::uint8_t Next = 0;
    std::size_t Receive(std::span<std::uint8_t> into) override {
        if (!Talking || !Rts) return 0;
        for (auto& b : into) b = Next++;
        return into.size();
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        Taken += bytes.size();
        return bytes.size();
    }
    bool Carrier() override { return true; }
    bool ClearToSend() override { return true; }
    void SetDtr(bool) override {}
    void SetRts(bool on) override { Rts = on; }
    std::string Describe() const override { return "bench sink"; }
};

struct DoorPort {
    pc::TestMachine tm;
    Sink* line = nullptr;
    comm::PortRef p = nullptr;

    DoorPort() {
        gate::StartUp();
        auto sink = std::make_unique<Sink>();
        line = sink.get();
        pc::AttachComLine(0, std::move(sink), {pc::UartKind::Uart16550A, false});
        pc::Out(0x3FC, 0x03);
        comm::SetFifo(0x3F8, true, 8);
        comm::PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
        comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    }
    ~DoorPort() { comm::PortDriver.ClosePort(p); }
};

void CpuPerByte(benchmark::State& state, std::int64_t bytes) {
    state.SetBytesProcessed(bytes);
    state.counters["cpu_per_byte"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WriteBlockThroughDriver(benchmark::State& state) {
    DoorPort port;
    std::vector<std::uint8_t> block(4096);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::uint16_t written = 0;
        comm::WriteBlock(port.p, block.data(), static_cast<std::uint16_t>(block.size()), written);
        bytes += written;
        // The door's drain: poll while the interrupt handler empties the ring.
        while (comm::OutputQueued(port.p) > 1000) pc::In(0x80);
    }
    CpuPerByte(state, bytes);
}
BENCHMARK(BM_WriteBlockThroughDriver);

void BM_ReceiveThroughDriver(benchmark::State& state) {
    DoorPort port;
    port.line->Talking = true;
    std::int64_t bytes = 0;
    std::uint8_t expect = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) {
            while (!comm::PortDriver.ByteWaiting(port.p)) pc::In(0x80);
            std::uint8_t ch = 0;
            comm::PortDriver.ReadByte(port.p, ch);
            if (ch != expect++) state.SkipWithError("a byte was lost or reordered");
        }
        bytes += 4096;
    }
    CpuPerByte(state, bytes);
}
BENCHMARK(BM_ReceiveThroughDriver);

}  // namespace
