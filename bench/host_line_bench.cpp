// Bytes per second from a polling writer at COM1 (16550A model, FIFO on)
// through the production host line (an inherited socket, as fd:N) to the far
// end of a loopback connection, bare and behind the telnet filter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pc/host_lines.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "tests/support/socket_line.h"

namespace {

constexpr std::uint16_t Base = 0x3F8;
constexpr std::uint16_t THR = Base, FCR = Base + 2, MCR = Base + 4, LSR = Base + 5;
constexpr std::uint64_t TelnetOffer = 15;  // the door's negotiation on connect

struct Rig {
    explicit Rig(bool telnet) : machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()) {
        previous = pc::HasMachine() ? &pc::M() : nullptr;
        pc::InstallMachine(&machine);
        auto [door, caller] = testline::LoopbackPair();
        callerFd = caller;
        const std::string value = "fd:" + std::to_string(door) + (telnet ? ",telnet" : "");
        auto lines = pc::OpenHostComLines({{"ZORBEX_COM1", value}}, [](std::string_view) {});
        pc::AttachHostComLines(machine, std::move(lines));
        pc::Out(FCR, 0x07);
        pc::Out(MCR, 0x0B);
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
        ::shutdown(callerFd, SHUT_RDWR);
        drain.join();
        ::close(callerFd);
        pc::InstallMachine(previous);
    }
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

void BM_HostLinePollingWrite(benchmark::State& state) {
    const bool telnet = state.range(0) != 0;
    Rig rig(telnet);
    std::uint64_t total = 0;
    for (auto _ : state) {
        // Letters only: nothing the telnet filter would escape or pad.
        for (std::size_t i = 0; i < Block; ++i) {
            while (!(pc::In(LSR) & 0x20)) {
            }
            pc::Out(THR, static_cast<std::uint8_t>('A' + i % 26));
        }
        total += Block;
    }
    rig.WaitForAll(total + (telnet ? TelnetOffer : 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.SetLabel(telnet ? "telnet" : "bare");
}
BENCHMARK(BM_HostLinePollingWrite)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
