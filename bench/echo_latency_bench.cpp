// How long a key takes to show: the real korvanex on a pseudo-terminal (the
// sample BBS, a local run), at its password prompt; each iteration types one
// key (a character, then Backspace, so the field keeps changing) and times
// until the program's first byte of redraw arrives. The floor to compare
// with is the terminal itself (`cat` on the same kind of terminal: ~0.1 ms).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads whatever is there until nothing more comes for quietMs; true when
// anything came.
bool DrainUntilQuiet(int fd, int quietMs) {
    bool any = false;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) return any;
        if (::read(fd, buf, sizeof buf) <= 0) return any;
        any = true;
    }
}

void BM_KeyEchoOnPty(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("korvanex-echo-" + std::to_string(std::random_device{}()));
    const std::string make =
        std::string("'" KORVANEX_SOURCE_DIR "/tools/make-sample-bbs.sh' '" KORVANEX_BINARY_DIR "' '") + dir.string() +
        "' >/dev/null";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("making the sample BBS folder failed");
        return;
    }
    std::string binary = KORVANEX_BINARY_DIR "/korvanex";
    std::string node = "-N1";
    std::vector<std::string> envStrings{"TERM=xterm-256color", "LANG=C.UTF-8", "PCEXPRESS=" + dir.string()};
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {binary.data(), node.data(), nullptr};
    const std::string cwd = dir.string();

    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        state.SkipWithError("forkpty failed");
        return;
    }
    // The title, the notice and the sliding prompt (about 3 s), then quiet.
    while (DrainUntilQuiet(master, 500)) {}

    const char keys[2] = {'a', '\b'};
    std::size_t n = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        const char key = keys[n++ % 2];
        auto start = Clock::now();
        if (::write(master, &key, 1) != 1) {
            state.SkipWithError("write to the terminal failed");
            break;
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            state.SkipWithError("no echo within 2 s");
            break;
        }
        std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        samples.push_back(took.count() * 1000);
        DrainUntilQuiet(master, 5);
    }
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        state.counters["median_ms"] = samples[samples.size() / 2];
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    fs::remove_all(dir);
}
BENCHMARK(BM_KeyEchoOnPty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
