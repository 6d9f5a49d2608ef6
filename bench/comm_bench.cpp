// Bytes per second through the whole UART driver path (the rings, the
// interrupt handler, the 16550A model, the line) in both directions: to and
// from an in-process caller that takes and sends as fast as it can, and over
// a loopback socket (handed over as fd:N) whose other end a thread drains or
// fills. The CPU time per byte is the counter cpu_per_byte.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "gate/program.h"
#include "pc/host/com_config.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/hw/io_bus.h"
#include "pc/line.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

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
        // With RTS down it hands over nothing and leaves Next alone, so a pause by flow control
        // puts no gap in the byte sequence.
        if (!Talking || !Rts) return 0;
        // Next is eight bits wide, so 255 is followed by 0. The receiving benchmark counts the
        // same way and can check the order.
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

// An open port on the test machine with a Sink at the other end. The destructor closes the port
// before the members go, so tm is still alive for ClosePort.
struct DoorPort {
    pc::TestMachine tm;
    Sink* line = nullptr;
    comm::PortRef p = nullptr;

    DoorPort() {
        gate::StartUp();
        auto sink = std::make_unique<Sink>();
        // Taken before the move, as sink is empty afterwards. The pointer does not own the Sink.
        line = sink.get();
        pc::AttachComLine(0, std::move(sink), {pc::UartKind::Uart16550A, false});
        // Modem control register (0x3F8 + 4): the two low bits raise DTR and RTS.
        pc::Out(0x3FC, 0x03);
        comm::SetFifo(0x3F8, true, 8);
        comm::PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
        comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    }
    ~DoorPort() { comm::PortDriver.ClosePort(p); }
};

// The rate counter is bytes over measured time, and kInvert turns it into seconds per byte:
// 4,096,000 bytes in 0.5 s give about 122 ns.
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
        // Counts what the driver accepted, not the block size, so a short write does not inflate
        // the rate. Up to 1000 of these bytes may still be queued when an iteration ends.
        bytes += written;
        // The door's drain: poll while the interrupt handler empties the ring.
        while (comm::OutputQueued(port.p) > 1000) pc::In(0x80);
    }
    CpuPerByte(state, bytes);
}
BENCHMARK(BM_WriteBlockThroughDriver);

void BM_ReceiveThroughDriver(benchmark::State& state) {
    DoorPort port;
    // Set only once the port is open, so the first byte sent is 0, the value expect starts from.
    port.line->Talking = true;
    std::int64_t bytes = 0;
    std::uint8_t expect = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4096; ++i) {
            while (!comm::PortDriver.ByteWaiting(port.p)) pc::In(0x80);
            std::uint8_t ch = 0;
            comm::PortDriver.ReadByte(port.p, ch);
            // SkipWithError does not leave the function: the inner loop still runs to its end, and
            // the benchmark loop then stops.
            if (ch != expect++) state.SkipWithError("a byte was lost or reordered");
        }
        bytes += 4096;
    }
    CpuPerByte(state, bytes);
}
BENCHMARK(BM_ReceiveThroughDriver);

// A port on the host clock behind one end of a loopback socket pair; a
// thread works the other end.
struct SocketPort {
    pc::Machine machine{std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()};
    int far = -1;
    comm::PortRef p = nullptr;

    SocketPort() {
        // The machine is installed by pointer and must be in place before the start-up and port
        // calls below, which work on the installed machine.
        pc::InstallMachine(&machine);
        gate::StartUp();
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        // This struct keeps and closes the far end; the other descriptor goes to the host line.
        far = fds[1];
        pc::ComSetting setting;
        setting.Endpoint = pc::ComEndpoint::Fd;
        setting.Fd = fds[0];
        std::string error;
        pc::AttachComLine(0,
                          pc::OpenHostLine(
                              setting, [](std::string_view) {}, error),
                          {});
        comm::SetFifo(0x3F8, true, 8);
        comm::PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
        comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    }
    ~SocketPort() {
        // The port closes while its machine is still installed; the machine is uninstalled before
        // the member it points to is destroyed.
        comm::PortDriver.ClosePort(p);
        ::close(far);
        pc::InstallMachine(nullptr);
    }
};

void BM_WriteBlockToLoopbackSocket(benchmark::State& state) {
    SocketPort port;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<std::uint8_t> buf(65536);
        // The receive must not block: once the benchmark stops writing, a blocked thread would
        // never see done and join would hang.
        while (!done) {
            if (::recv(port.far, buf.data(), buf.size(), MSG_DONTWAIT) <= 0) std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> block(4096);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::uint16_t written = 0;
        comm::WriteBlock(port.p, block.data(), static_cast<std::uint16_t>(block.size()), written);
        bytes += written;
        // Waits until a whole block fits, so that the next WriteBlock has room for all 4096 bytes.
        while (comm::OutputRoom(port.p) < block.size()) {
            const std::uint16_t before = comm::OutputQueued(port.p);
            pc::In(0x80);
            // A time slice is given up only when the poll moved nothing; while the queue changes,
            // polling goes on at full speed.
            if (comm::OutputQueued(port.p) == before) port.machine.TimeSlice();
        }
    }
    CpuPerByte(state, bytes);
    done = true;
    // The thread reads port.far through a reference, so it must end before port is destroyed.
    reader.join();
}
// Wall time, because the main thread's CPU time would leave out its waits and the reader thread's
// work.
BENCHMARK(BM_WriteBlockToLoopbackSocket)->UseRealTime();

void BM_ReceiveFromLoopbackSocket(benchmark::State& state) {
    SocketPort port;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<std::uint8_t> buf(65536);
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(i);
        while (!done) {
            // A partial send is followed by one from buf[0] again, so the stream has no fixed
            // sequence and the receiving loop only counts. MSG_NOSIGNAL turns a closed peer into
            // an error return instead of SIGPIPE.
            if (::send(port.far, buf.data(), buf.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) std::this_thread::yield();
        }
    });
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // The index advances only when a byte was read; an empty poll does not count.
        for (int i = 0; i < 4096;) {
            if (!comm::PortDriver.ByteWaiting(port.p)) {
                pc::In(0x80);
                continue;
            }
            std::uint8_t ch = 0;
            comm::PortDriver.ReadByte(port.p, ch);
            ++i;
        }
        bytes += 4096;
    }
    CpuPerByte(state, bytes);
    done = true;
    writer.join();
}
BENCHMARK(BM_ReceiveFromLoopbackSocket)->UseRealTime();

}  // namespace
