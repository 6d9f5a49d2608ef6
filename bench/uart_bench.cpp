// Bytes per second through a 16550A model to a loopback socket (the host's
// fd:N line on a loopback TCP connection): a polling writer (holding register
// checked before each byte) and interrupt-driven writes (a transmit ring
// emptied by the transmit interrupt, as the UART driver does), the latter also
// through the telnet filter; and the round trip of one byte each way for a
// polling program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/hw/cpu.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "tests/support/socket_line.h"

namespace {

constexpr std::uint16_t Base = 0x3F8;
constexpr std::uint16_t THR = Base, IER = Base + 1, IIR = Base + 2, FCR = Base + 2, MCR = Base + 4, LSR = Base + 5;

// The host's fd:N line on one end of a loopback connection.
std::unique_ptr<pc::LineBackend> HostLine(int fd, bool telnet = false) {
    pc::ComSetting setting;
    setting.Endpoint = pc::ComEndpoint::Fd;
    setting.Fd = fd;
    setting.Telnet = telnet;
    std::string error;
    auto line = pc::OpenHostLine(
        setting, [](std::string_view) {}, error);
    if (!line) return nullptr;
    return pc::WrapComLine(std::move(line), setting, pc::M().Time());
}

// A host machine (host clock) with COM1 on a loopback socket whose far end a
// thread drains.
struct Rig {
    explicit Rig(bool telnet = false)
        : machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()) {
        previous = pc::HasMachine() ? &pc::M() : nullptr;
        pc::InstallMachine(&machine);
        auto [door, caller] = testline::LoopbackPair();
        callerFd = caller;
        pc::AttachComLine(0, HostLine(door, telnet), {});
        pc::Out(FCR, 0x07);
        drain = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                const ssize_t n = ::recv(callerFd, buf.data(), buf.size(), 0);
                if (n <= 0) break;
                received += static_cast<std::uint64_t>(n);
            }
        });
    }
    ~Rig() {
        pc::DetachComLine(0);
        drain.join();
        ::close(callerFd);
        pc::InstallMachine(previous);
    }
    // Until every byte written has reached the far end.
    void WaitForAll(std::uint64_t total) {
        while (received.load() < total) pc::M().TimeSlice();
    }
    pc::Machine machine;
    pc::Machine* previous;
    int callerFd;
    std::atomic<std::uint64_t> received{0};
    std::thread drain;
};

constexpr std::size_t Block = 1 << 16;

void BM_PollingWrite(benchmark::State& state) {
    Rig rig;
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < Block; ++i) {
            while (!(pc::In(LSR) & 0x20)) {}
            pc::Out(THR, static_cast<std::uint8_t>(i));
        }
        total += Block;
    }
    rig.WaitForAll(total);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_PollingWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

// The transmit side of the UART driver: a ring, a kick from the program
// side, and the interrupt handler sending the next byte on each transmit
// interrupt.
struct TxRing {
    std::vector<std::uint8_t> Buf = std::vector<std::uint8_t>(5000);
    std::size_t Read = 0, Write = 0, Count = 0;
    bool Idle = true;
} ring;

void SendNext() {
    pc::Out(IER, 0x0F);
    while (!(pc::In(LSR) & 0x20)) {}
    pc::Out(THR, ring.Buf[ring.Read]);
    ring.Read = (ring.Read + 1) % ring.Buf.size();
    --ring.Count;
    ring.Idle = false;
}

void TxHandler() {
    for (std::uint8_t iir = pc::In(IIR); !(iir & 0x01); iir = pc::In(IIR)) {
        if ((iir & 0x06) == 0x02) {
            ring.Idle = true;
            pc::In(LSR);
            if (ring.Count > 0) {
                SendNext();
            } else {
                pc::Out(IER, 0x0D);
            }
        } else {
            pc::In(LSR);
            pc::In(Base);
            pc::In(Base + 6);
        }
    }
    pc::Out(0x20, 0x20);
    const std::uint8_t ier = pc::In(IER);
    pc::Out(IER, 0);
    pc::Out(IER, ier);
}

void BM_InterruptWrite(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    ring = TxRing{};
    const pc::FarPtr saved = pc::GetVector(0x0C);
    pc::SetVector(0x0C, pc::RegisterHandler(TxHandler));
    pc::Out(MCR, 0x0B);
    pc::Out(IER, 0x0D);
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~0x10));
    std::uint64_t total = 0;
    std::uint8_t next = 0;
    for (auto _ : state) {
        std::size_t left = Block;
        while (left > 0) {
            if (ring.Count == ring.Buf.size()) {
                pc::M().Time().BiosTicks();  // the program's wait reads the timer: a moment
                continue;
            }
            pc::InterruptsOff off;
            const std::size_t room = std::min(left, ring.Buf.size() - ring.Count);
            for (std::size_t i = 0; i < room; ++i) {
                ring.Buf[ring.Write] = next++;
                ring.Write = (ring.Write + 1) % ring.Buf.size();
            }
            ring.Count += room;
            left -= room;
            if (ring.Idle) SendNext();
        }
        total += Block;
    }
    while (ring.Count > 0) pc::M().Time().BiosTicks();
    rig.WaitForAll(total);
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) | 0x10));
    pc::SetVector(0x0C, saved);
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
}
// Argument 1: through the telnet filter (bytes 0..255, so every FFh doubles
// on the wire; the figure counts the door's bytes).
BENCHMARK(BM_InterruptWrite)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One byte from the caller to a program polling the line status, and its
// echo back: the time per iteration is the round trip.
void BM_PollingEchoRoundTrip(benchmark::State& state) {
    pc::Machine machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>());
    pc::Machine* previous = pc::HasMachine() ? &pc::M() : nullptr;
    pc::InstallMachine(&machine);
    auto [door, caller] = testline::LoopbackPair();
    pc::AttachComLine(0, HostLine(door), {});
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop.load()) {
            while (!(pc::In(LSR) & 0x01)) {
                if (stop.load()) return;
            }
            const std::uint8_t b = pc::In(Base);
            while (!(pc::In(LSR) & 0x20)) {}
            pc::Out(THR, b);
        }
    });
    char c = 'x';
    for (auto _ : state) {
        ::send(caller, &c, 1, 0);
        ::recv(caller, &c, 1, 0);
    }
    stop = true;
    echo.join();
    pc::DetachComLine(0);
    ::close(caller);
    pc::InstallMachine(previous);
}
BENCHMARK(BM_PollingEchoRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
