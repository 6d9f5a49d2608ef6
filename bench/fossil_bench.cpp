// Bytes per second through the FOSSIL driver: every byte is one interrupt 14h
// call into the machine's FOSSIL model, which moves it through the UART model
// to a scripted peer (and the caller's bytes the other way).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

struct FossilPort {
    FossilPort() {
        gate::StartUp();
        peer = pc::AttachScriptedPeer(0, pc::ComAttachment{pc::UartKind::Uart16550A, true});
        comm::UseFossilDriver();
        comm::PortDriver.OpenPortAsIs(port, 0, 5000, 5000);
    }
    ~FossilPort() { comm::PortDriver.ClosePort(port); }
    pc::TestMachine tm;
    std::shared_ptr<pc::ScriptedPeer> peer;
    comm::PortRef port = nullptr;
};

void BM_FossilWriteBlock(benchmark::State& state) {
    FossilPort f;
    const std::vector<std::uint8_t> block(4096, 'x');
    for (auto _ : state) {
        std::uint16_t written = 0;
        comm::WriteBlock(f.port, block.data(), static_cast<std::uint16_t>(block.size()), written);
        if (written != block.size()) state.SkipWithError("short write");
        f.peer->ClearSent();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_FossilWriteBlock);

void BM_FossilReadBytes(benchmark::State& state) {
    FossilPort f;
    const std::string bytes(1024, 'r');
    for (auto _ : state) {
        f.peer->PutBytes(bytes);
        std::size_t got = 0;
        std::uint8_t ch = 0;
        while (got < bytes.size()) {
            if (!comm::PortDriver.ByteWaiting(f.port)) continue;
            comm::PortDriver.ReadByte(f.port, ch);
            ++got;
        }
        benchmark::DoNotOptimize(ch);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_FossilReadBytes);

}  // namespace
