// The ZMODEM sender against the real receiver rz over a socket pair:
//  - on a line paced at 46080 bytes a second, 512 KiB of random data: the
//    efficiency, file bytes / (seconds x 46080); the protocol's limit for
//    random data in 1024-byte CRC-32 subpackets is about 0.968;
//  - unpaced, 8 MiB of random data: megabytes a second, and the sender's
//    processor time per megabyte (each run is one transfer; needs rz from
//    lrzsz);
//  - the subpacket encoder alone (check and escaping of 1024-byte blocks of
//    random data) for each check and escaping setting: bytes a second.
#include <benchmark/benchmark.h>

#include <time.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gate/program.h"
#include "pc/host/host_clock.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "tests/support/files.h"
#include "tests/support/rz_peer.h"
#include "transfer/transfer_port.h"
#include "transfer/zmodem.h"

namespace {

namespace fs = std::filesystem;

double ProcessSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Bench {
    explicit Bench(std::size_t size) : machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()) {
        pc::InstallMachine(&machine);
        gate::StartUp();
        machine.Env["ZORBEX_DRIVE_D"] = src.str();
        std::mt19937 gen(99);
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        testsupport::WriteFile(src / "RANDOM.BIN", data);
    }
    ~Bench() { pc::InstallMachine(nullptr); }

    // One transfer into a fresh folder.
    testsupport::RzOutcome Send(double bytesPerSecond) {
        testsupport::TempDir dst("zbench-rx");
        testsupport::RzOutcome o = testsupport::SendToRz("D:\\RANDOM.BIN", dst.str(), {}, {}, bytesPerSecond);
        ok = ok && o.Code == 0 && o.RzStatus == 0 &&
             fs::file_size(dst / "random.bin") == fs::file_size(src / "RANDOM.BIN");
        return o;
    }

    pc::Machine machine;
    testsupport::TempDir src{"zbench-tx"};
    bool ok = true;
};

void BM_PacedLineEfficiency(benchmark::State& state) {
    constexpr double lineRate = 46080;
    constexpr std::size_t size = 512 * 1024;
    Bench b(size);
    double efficiency = 0;
    for (auto _ : state) {
        testsupport::RzOutcome o = b.Send(lineRate);
        efficiency = static_cast<double>(size) / (o.Seconds * lineRate);
    }
    if (!b.ok) state.SkipWithError("the transfer failed");
    state.counters["efficiency"] = efficiency;
}
BENCHMARK(BM_PacedLineEfficiency)->Iterations(1)->Unit(benchmark::kSecond);

void BM_UnpacedThroughput(benchmark::State& state) {
    constexpr std::size_t size = 8 * 1024 * 1024;
    Bench b(size);
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        double c0 = ProcessSeconds();
        testsupport::RzOutcome o = b.Send(0);
        cpu += ProcessSeconds() - c0;
        seconds += o.Seconds;
    }
    if (!b.ok) state.SkipWithError("the transfer failed");
    const double mb = static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations());
    state.counters["MB_per_s"] = mb / seconds;
    state.counters["cpu_ms_per_MB"] = cpu * 1000 / mb;
}
BENCHMARK(BM_UnpacedThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);

// A port that takes everything and answers nothing: the encoder needs one
// to be created.
class SinkPort : public transfer::TransferPort {
public:
    void WriteByte(std::uint8_t) override {}
    void WriteBlock(std::span<const std::uint8_t>) override {}
    bool ByteWaiting() override { return false; }
    std::uint8_t ReadByte() override { return 0; }
    std::uint32_t OutputRoom() override { return 0xFFFF; }
    std::uint32_t OutputQueued() override { return 0; }
    void DiscardOutput() override {}
    void DiscardInput() override {}
    void SendBreakSignal() override {}
    std::uint32_t LineSpeed() override { return 0; }
};

// Args: CRC-32 on, controls escaped.
void BM_SubpacketEncoder(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    SinkPort port;
    transfer::ZmodemSender* z = nullptr;
    transfer::CreateZmodem(z, &port);
    if (z == nullptr) {
        state.SkipWithError("no sender");
        return;
    }
    z->PeerCrc32 = state.range(0) != 0;
    z->EscapeControls = state.range(1) != 0;
    // 8 MiB of blocks, as in a transfer: the processor's branch predictor
    // learns a few blocks sent over and over by heart.
    constexpr std::size_t blocks = 8192;
    std::vector<std::uint8_t> data(blocks * transfer::RawBlockSize);
    std::mt19937 gen(7);
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(gen());
    std::size_t next = 0;
    std::uint64_t encoded = 0;
    for (auto _ : state) {
        transfer::BuildSubpacket(
            *z, std::span<const std::uint8_t>(data).subspan(next * transfer::RawBlockSize, transfer::RawBlockSize));
        encoded += z->EncodedLen;
        benchmark::DoNotOptimize(z->Proto->CheckRegister);
        next = (next + 1) % blocks;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transfer::RawBlockSize);
    state.counters["encoded_per_byte"] =
        static_cast<double>(encoded) / (static_cast<double>(state.iterations()) * transfer::RawBlockSize);
    transfer::DestroyZmodem(z);
}
BENCHMARK(BM_SubpacketEncoder)->ArgNames({"crc32", "escctl"})->Args({1, 0})->Args({1, 1})->Args({0, 0});

}  // namespace
