// The cost of the door's swap around a child: /bin/true run with the door's
// 112 KB image written to and read back from EMS, XMS or a swap file, against
// the same child run without a swap (the fork and exec alone).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "shell/shell.h"

namespace {

void RunTrue(benchmark::State& state, const char* emsVar, const char* xmsVar, std::uint16_t needed) {
    const auto dir = std::filesystem::temp_directory_path() / "korvanex-shell-bench";
    std::filesystem::create_directories(dir);
    pc::TestMachine tm;
    tm.machine().Env = {{"TMP", "D:\\"}, {"ZORBEX_DRIVE_D", dir.string()}};
    if (emsVar) tm.machine().Env["ZORBEX_EMS"] = emsVar;
    if (xmsVar) tm.machine().Env["ZORBEX_XMS"] = xmsVar;
    gate::StartUp();
    for (auto _ : state) {
        const std::uint16_t r = shell::SpawnSwapped("C:\\bin\\true", "", shell::DoorSwapChoices, needed, true);
        if (r != 0) state.SkipWithError("the child did not run");
    }
    std::filesystem::remove_all(dir);
}

void BM_ChildWithoutSwap(benchmark::State& state) { RunTrue(state, nullptr, nullptr, 0x100); }
void BM_ChildSwappedToEms(benchmark::State& state) { RunTrue(state, "1024", nullptr, 0xFFFF); }
void BM_ChildSwappedToXms(benchmark::State& state) { RunTrue(state, nullptr, "1024", 0xFFFF); }
void BM_ChildSwappedToFile(benchmark::State& state) { RunTrue(state, nullptr, nullptr, 0xFFFF); }
BENCHMARK(BM_ChildWithoutSwap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChildSwappedToEms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChildSwappedToXms)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChildSwappedToFile)->Unit(benchmark::kMicrosecond);

}  // namespace
