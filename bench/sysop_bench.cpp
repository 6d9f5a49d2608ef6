// What the watch adds to every polling pass of a key wait (the carrier test,
// the inactivity and time-limit checks, no warning due), and the drawing of
// a status page with its numbers.
#include <benchmark/benchmark.h>

#include "door/input/status_bar.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

void BM_WatchPass(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    door::DoorConfig.DropFileRead = true;
    door::StartTimeBase(60);
    door::RestartInactivityTimer();
    for (auto _ : state) {
        door::CarrierWatch();
        door::WatchAfterPoll();
    }
}
BENCHMARK(BM_WatchPass);

void BM_ShowStatusPage2(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    door::DoorUser.UploadBytes = 2500000;
    door::DoorUser.KillUser = 1;
    door::StartTimeBase(60);
    for (auto _ : state) {
        door::ShowStatusPage(2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShowStatusPage2);

}  // namespace
