// Bytes per second through the output channel in a local run (expansions,
// emulator, screen) and through the emulator alone, on the test machine's
// in-memory screen (no terminal drawing).
#include <benchmark/benchmark.h>

#include <string>

#include "door/output/channel.h"
#include "door/output/emulator.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

// The program's own start-up list.
void StartFresh() { gate::StartUp(); }

// A display-file-like mix: text, colour changes, cursor moves, line ends.
const std::string& AnsiArt() {
    static const std::string art = [] {
        std::string s;
        for (int row = 1; row <= 24; ++row) {
            s += "\x1b[" + std::to_string(row) + ";1H\x1b[1;3" + std::to_string(row % 8) + ";4" +
                 std::to_string((row + 3) % 8) + "m";
            s += "Welcome to the board, caller! \xb0\xb1\xb2\xdb ";
            s += "\x1b[0m\x1b[K\r\n";
        }
        return s;
    }();
    return art;
}

void BM_EmulatorWrite(benchmark::State& state) {
    pc::TestMachine tm;
    StartFresh();
    const std::string& art = AnsiArt();
    for (auto _ : state) {
        for (char c : art) door::EmulatorPutByte(static_cast<std::uint8_t>(c));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * art.size()));
}
BENCHMARK(BM_EmulatorWrite);

void BM_DoorWritePlain(benchmark::State& state) {
    pc::TestMachine tm;
    StartFresh();
    const pc::PString line("The quick brown fox jumps over the lazy dog, again and again and again.\r\n");
    for (auto _ : state) {
        door::DoorWrite(line);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DoorWritePlain);

void BM_DoorWriteColourCodes(benchmark::State& state) {
    pc::TestMachine tm;
    StartFresh();
    door::DoorConfig.AnsiOn = true;
    // Bytes counted as given to DoorWrite, before expansion.
    const pc::PString line("|14Enter |15your |11password|07, @X1Fplease@X07: |12[      ]|07\r\n");
    for (auto _ : state) {
        door::DoorWrite(line);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DoorWriteColourCodes);

}  // namespace
