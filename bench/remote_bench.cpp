// The remote run as a caller and a sysop feel it: the real korvanex with a
// caller on a loopback socket or a pseudo-terminal. A caller's key to its
// echo on the caller's line (median and 99th percentile), the processor time
// the door takes while it waits for a key, the time from start to the first
// byte on the caller's line, and DoorWrite's bytes per second to a remote
// caller through the whole port path (ring, interrupt handler, UART model,
// socket).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/socket_line.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string FinalPrompt = "\x1b[5;2HsMASH tHA pASSWORD :";

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A node folder for a remote run on COM1, made with the records tool.
fs::path MakeNodeFolder() {
    char templ[] = "/tmp/korvanex-bench-XXXXXX";
    fs::path dir = ::mkdtemp(templ);
    WriteText(dir / "drop.txt",
              "Record = DoorUser\nUserName = Bench Caller\nComPort = 1\nNode = 1\nTimeLeft = 60\n"
              "AnsiFlag = 1\nLocalFlag = 0\n");
    WriteText(dir / "config.txt", "Record = BbsConfig\nBoardName = Bench\n");
    WriteText(dir / "KORVANEX.CFG", "Secret\r\n");
    const std::string tool = KORVANEX_BINARY_DIR "/korvanex-records";
    std::system(
        ("'" + tool + "' make '" + (dir / "drop.txt").string() + "' '" + (dir / "PCEDOOR.DA1").string() + "'").c_str());
    std::system(("'" + tool + "' make '" + (dir / "config.txt").string() + "' '" + (dir / "EXPRESS.CF1").string() + "'")
                    .c_str());
    return dir;
}

// The real door with a caller on an inherited socket or a pseudo-terminal.
class Door {
public:
    enum class Line { Socket, Pty };

    explicit Door(Line line) : dir_(MakeNodeFolder()) {
        int inherit = -1;
        std::string com;
        if (line == Line::Socket) {
            int sv[2];
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            caller_ = sv[0];
            inherit = sv[1];
            com = "fd:3";
        } else {
            com = "pty:" + (dir_ / "tty").string();
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::chdir(dir_.c_str());
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (inherit >= 0) ::dup2(inherit, 3);
            for (int fd = 4; fd < 64; ++fd) ::close(fd);
            ::setenv("PCEXPRESS", dir_.c_str(), 1);
            ::setenv("ZORBEX_COM1", com.c_str(), 1);
            const std::string bin = KORVANEX_BINARY_DIR "/korvanex";
            ::execl(bin.c_str(), bin.c_str(), "-N1", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        started_ = Clock::now();
        if (inherit >= 0) ::close(inherit);
        if (line == Line::Pty) {
            const fs::path tty = dir_ / "tty";
            for (int i = 0; i < 1000 && !fs::exists(tty); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            caller_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY);
            termios t{};
            ::tcgetattr(caller_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(caller_, TCSANOW, &t);
        }
    }
    ~Door() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(caller_);
        fs::remove_all(dir_);
    }

    // Reads until text arrived; false after 20 s.
    bool WaitFor(const std::string& text) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (seen_.find(text) == std::string::npos) {
            if (Clock::now() > end) return false;
            Read(50);
        }
        return true;
    }
    // Reads what arrives within ms milliseconds.
    void Read(int ms) {
        pollfd p{caller_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t n = ::read(caller_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
    }
    void Type(char c) { (void)::write(caller_, &c, 1); }
    void Forget() { seen_.clear(); }
    const std::string& Seen() const { return seen_; }
    pid_t Pid() const { return pid_; }
    Clock::time_point Started() const { return started_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int caller_ = -1;
    std::string seen_;
    Clock::time_point started_;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// One key to the first byte of its echo: a character echoes as its mask,
// Backspace as the field's redraw; the two alternate so the field never
// fills.
void BM_RemoteKeyEcho(benchmark::State& state) {
    Door door(static_cast<Door::Line>(state.range(0)));
    if (!door.WaitFor(FinalPrompt)) {
        state.SkipWithError("no prompt");
        return;
    }
    door.Read(100);
    std::vector<double> us;
    bool mask = true;
    for (auto _ : state) {
        door.Forget();
        const auto t0 = Clock::now();
        door.Type(mask ? 'a' : '\b');
        if (!door.WaitFor(mask ? "*" : "\x1b[1D")) {
            state.SkipWithError("no echo");
            return;
        }
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        // The rest of the redraw is not part of the latency.
        if (!mask) door.WaitFor("\x1b[1D.\x1b[1D");
        state.SetIterationTime(took);
        us.push_back(took * 1e6);
        mask = !mask;
    }
    state.counters["median_us"] = Percentile(us, 0.5);
    state.counters["p99_us"] = Percentile(us, 0.99);
}
BENCHMARK(BM_RemoteKeyEcho)->Arg(0)->Arg(1)->ArgName("pty")->Iterations(2000)->UseManualTime();

// Clock ticks of user and system time the process used so far.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The door at the password prompt with a quiet caller: processor time as a
// share of one core.
void BM_RemoteIdleCpu(benchmark::State& state) {
    Door door(Door::Line::Socket);
    if (!door.WaitFor(FinalPrompt)) {
        state.SkipWithError("no prompt");
        return;
    }
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds(door.Pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["core_percent"] = 100.0 * (ProcessCpuSeconds(door.Pid()) - cpu0) / wall;
    }
}
BENCHMARK(BM_RemoteIdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

// From the start of the process to the first byte on the caller's line.
void BM_RemoteStartToFirstByte(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto door = std::make_unique<Door>(Door::Line::Socket);
        state.ResumeTiming();
        while (door->Seen().empty()) door->Read(1000);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - door->Started()).count());
        state.PauseTiming();
        door.reset();
        state.ResumeTiming();
    }
    state.counters["median_ms"] = Percentile(ms, 0.5);
}
BENCHMARK(BM_RemoteStartToFirstByte)->Iterations(30)->Unit(benchmark::kMillisecond);

// DoorWrite to a caller on a loopback TCP connection, in process: the output
// channel (emulator and screen included), the port's ring and interrupt
// handler, the UART model, the socket; a thread reads the caller's end.
void BM_DoorWriteRemote(benchmark::State& state) {
    pc::TestMachine tm;
    gate::StartUp();
    auto [doorFd, callerFd] = testline::LoopbackPair();
    pc::AttachComLine(0, std::make_unique<testline::SocketLine>(doorFd), {});
    door::DoorUser.ComPort = 1;
    door::DoorConfig.LocalMode = false;
    door::OpenDoorPort();
    std::atomic<bool> done{false};
    std::atomic<long> received{0};
    std::thread reader([&] {
        char buf[65536];
        while (!done) {
            pollfd p{callerFd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(callerFd, buf, sizeof buf);
            if (n <= 0) break;
            received += n;
        }
    });
    // Built in place: from a temporary std::string, g++ 12 takes the copy for
    // a read past a short string's inline buffer (a false -Warray-bounds).
    pc::PString line;
    line.append(253, 'x');
    line += "\r\n";
    long sent = 0;
    for (auto _ : state) {
        door::DoorWrite(line);
        sent += static_cast<long>(line.size());
    }
    comm::DrainOutput(door::DoorPort, 182);
    state.SetBytesProcessed(sent);
    done = true;
    reader.join();
    state.counters["delivered_share"] = static_cast<double>(received) / static_cast<double>(sent);
    door::CloseDoorPort();
    ::close(callerFd);
}
BENCHMARK(BM_DoorWriteRemote);

}  // namespace
