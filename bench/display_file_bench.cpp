// A 100 KB ANSI display file through DisplayFile in a local run (one
// DoorWrite per byte, the emulator, the in-memory screen), and texts with
// macros through DoorWrite.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Screens of coloured rows with cursor moves, as a drawing program saves them.
std::string AnsiScreens(std::size_t size) {
    std::string s;
    for (int row = 0; s.size() < size; row = (row + 1) % 24) {
        if (row == 0) s += "\x1b[2J";
        // Cursor rows count from 1. Row 9 gives ESC[10;1H and the colours 31 and 44; the offset of
        // 3 keeps text and background colour numbers different.
        s += "\x1b[" + std::to_string(row + 1) + ";1H\x1b[1;3" + std::to_string(row % 8) + ";4" +
             std::to_string((row + 3) % 8) + "m";
        s += "Welcome to the board! \xb0\xb1\xb2\xdb The files section is open all night long.";
        s += "\x1b[0m\r\n";
    }
    // The loop overshoots by up to a row, so the text is cut to the exact size, possibly in the
    // middle of a row or an escape sequence.
    s.resize(size);
    return s;
}

void BM_DisplayFileLocal(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    door::DoorConfig.AnsiOn = true;
    // The random suffix keeps runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("korvanex-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string bytes = AnsiScreens(100 * 1024);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first DisplayFile.
    std::ofstream(dir / "SCREEN.ANS", std::ios::binary) << bytes;
    // The name goes in without its extension, which leaves finding the .ANS file to DisplayFile.
    const pc::PString name((dir / "SCREEN").string());
    for (auto _ : state) {
        door::DisplayFile(name, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_DisplayFileLocal)->Unit(benchmark::kMillisecond);

void BM_DoorWriteMacros(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    door::DoorConfig.AnsiOn = true;
    // Gives two of the macros below known values, so their expansions have the same length on each
    // run.
    door::DoorUser.UserName = "Joe Caller";
    door::DoorUser.TimeLeft = 42;
    const pc::PString line("Hello @USERNAME@, you have @TIMELEFT@ minutes left at @BAUD@ on node @NODENR@.\r\n");
    for (auto _ : state) {
        door::DoorWrite(line);
        benchmark::ClobberMemory();
    }
    // Counts the line as passed in, macro names included, not the expanded text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DoorWriteMacros);

}  // namespace
