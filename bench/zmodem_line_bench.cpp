// A send as the sysop makes it, on the real path: Alt-Z in the real korvanex,
// the UART driver and model, a TCP connection, a link paced at 46080 bytes a
// second (as a 460800 bit/s line), the caller's rz. In the same run, lrzsz's
// sz sends the same file to rz over the same kind of link as a baseline.
//  - BM_PacedSend/damaged:0 and /damaged:3: efficiency, file bytes /
//    (seconds x 46080), and the sender's processor time as a share of a core
//    while it sends; with three damaged bytes on the way.
//  - BM_SilentReceiver: the sender's share of a core over 10 s while the
//    receiver says nothing.
// Needs rz and sz (lrzsz).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/link_relay.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double LinkRate = 46080;
constexpr std::size_t FileSize = 512 * 1024;

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    if (s.empty()) return 0;
    std::istringstream rest(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A node folder, the file to send and a folder for rz.
struct Folder {
    Folder() {
        char templ[] = "/tmp/korvanex-zbench-XXXXXX";
        dir = ::mkdtemp(templ);
        fs::create_directories(dir / "files");
        fs::create_directories(dir / "received");
        WriteText(dir / "drop.txt",
                  "Record = DoorUser\nUserName = Bench Caller\nComPort = 1\nNode = 1\nTimeLeft = 60\n"
                  "AnsiFlag = 1\nLocalFlag = 0\n");
        WriteText(dir / "config.txt", "Record = BbsConfig\nBoardName = Bench\n");
        WriteText(dir / "KORVANEX.CFG", "Secret\r\n");
        const std::string tool = KORVANEX_BINARY_DIR "/korvanex-records";
        for (auto [from, to] : {std::pair{"drop.txt", "PCEDOOR.DA1"}, std::pair{"config.txt", "EXPRESS.CF1"}})
            std::system(("'" + tool + "' make '" + (dir / from).string() + "' '" + (dir / to).string() + "'").c_str());
        std::mt19937 random(5);
        content.resize(FileSize);
        for (auto& c : content) c = static_cast<char>(random());
        WriteText(dir / "files" / "RANDOM.BIN", content);
    }
    ~Folder() { fs::remove_all(dir); }
    // The one file rz wrote (whatever the letter case of its name).
    bool Received() const {
        int files = 0;
        bool same = false;
        for (const auto& e : fs::directory_iterator(dir / "received")) {
            ++files;
            same = ReadText(e.path()) == content;
        }
        return files == 1 && same;
    }
    void ClearReceived() const {
        fs::remove_all(dir / "received");
        fs::create_directories(dir / "received");
    }
    fs::path dir;
    std::string content;
};

// A listening loopback socket whose accepted side holds little, as a slow
// link does.
int Listen(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int Accept(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return -1;
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return fd;
}

pid_t Spawn(const fs::path& dir, int in, int out, std::vector<std::string> words,
            std::vector<std::pair<std::string, std::string>> env = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        ::dup2(in, 0);
        ::dup2(out, 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        for (int fd = 3; fd < 64; ++fd) ::close(fd);
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(121);
    }
    return pid;
}

// rz in the received folder on one end of a socket pair; the other end.
pid_t StartRz(const Folder& f, int& end) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    const pid_t pid = Spawn(f.dir / "received", sv[1], sv[1], {"rz", "-q", "-y"});
    ::close(sv[1]);
    end = sv[0];
    return pid;
}

bool WaitChild(pid_t pid, std::chrono::seconds limit, rusage* usage = nullptr) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        int status = 0;
        if (::wait4(pid, &status, WNOHANG, usage) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(2ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

double CpuOf(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The door on a TCP line to us, at its password field; the sysop's keys go
// to *keys.
struct Door {
    explicit Door(const Folder& f) {
        std::uint16_t port = 0;
        const int listener = Listen(port);
        int k[2];
        ::pipe(k);
        pid = Spawn(f.dir, k[0], ::open((f.dir / "stdout.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                    {KORVANEX_BINARY_DIR "/korvanex", "-N1"},
                    {{"PCEXPRESS", f.dir.string()},
                     {"ZORBEX_DRIVE_D", (f.dir / "files").string()},
                     {"ZORBEX_COM1", "tcp:127.0.0.1:" + std::to_string(port)}});
        ::close(k[0]);
        keys = k[1];
        line = Accept(listener);
        // Up to the password field.
        std::string seen;
        char buf[4096];
        for (auto end = std::chrono::steady_clock::now() + 20s;
             seen.find("......") == std::string::npos && std::chrono::steady_clock::now() < end;) {
            pollfd p{line, POLLIN, 0};
            if (::poll(&p, 1, 50) == 1) {
                const ssize_t n = ::read(line, buf, sizeof buf);
                if (n <= 0) break;
                seen.append(buf, static_cast<std::size_t>(n));
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    ~Door() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(keys);
        ::close(line);
    }
    void Send(const std::string& path) {
        (void)!::write(keys, "\x1bz", 2);
        std::this_thread::sleep_for(300ms);
        const std::string typed = path + "\r";
        (void)!::write(keys, typed.data(), typed.size());
    }
    pid_t pid = -1;
    int keys = -1, line = -1;
};

struct Outcome {
    bool ok = false;
    double lineBytes = 0;  // what went over the link
    double idle = 0;       // seconds the link waited for the sender
    std::string why;
    double seconds = 0, cpu = 0;
};

Outcome DoorSend(const Folder& f, const std::set<std::size_t>& corrupt) {
    f.ClearReceived();
    Door door(f);
    Outcome o;
    door.Send("D:\\RANDOM.BIN");
    // From the Enter that starts the send, as sz's from its start.
    const double cpu0 = ProcessCpuSeconds(door.pid);
    const double t0 = testsupport::Seconds();
    int rzEnd = -1;
    const pid_t rz = StartRz(f, rzEnd);
    {
        testsupport::Relay relay(door.line, rzEnd, LinkRate, corrupt);
        o.ok = WaitChild(rz, 120s);
        o.seconds = testsupport::Seconds() - t0;
        o.cpu = ProcessCpuSeconds(door.pid) - cpu0;
        o.lineBytes = static_cast<double>(relay.Forwarded());
        o.idle = relay.Idle();
    }
    ::close(rzEnd);
    o.ok = o.ok && f.Received();
    return o;
}

Outcome SzSend(const Folder& f, const std::set<std::size_t>& corrupt) {
    f.ClearReceived();
    std::uint16_t port = 0;
    const int listener = Listen(port);
    const int ours = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int line = Accept(listener);
    Outcome o;
    const double t0 = testsupport::Seconds();
    const pid_t sz = Spawn(f.dir / "files", ours, ours, {"sz", "-q", "RANDOM.BIN"});
    ::close(ours);
    int rzEnd = -1;
    const pid_t rz = StartRz(f, rzEnd);
    {
        testsupport::Relay relay(line, rzEnd, LinkRate, corrupt);
        o.ok = WaitChild(rz, 120s);
        if (!o.ok) o.why = "rz ";
        o.seconds = testsupport::Seconds() - t0;
        o.lineBytes = static_cast<double>(relay.Forwarded());
        o.idle = relay.Idle();
        rusage u{};
        if (!WaitChild(sz, 10s, &u)) {
            o.ok = false;
            o.why += "sz ";
        }
        o.cpu = CpuOf(u);
    }
    ::close(rzEnd);
    ::close(line);
    if (!f.Received()) o.why += "file";
    o.ok = o.ok && f.Received();
    return o;
}

void BM_PacedSend(benchmark::State& state) {
    Folder f;
    std::set<std::size_t> corrupt;
    for (int i = 0; i < state.range(0); ++i) corrupt.insert(100000 + static_cast<std::size_t>(i) * 130000);
    Outcome door, sz;
    for (auto _ : state) {
        door = DoorSend(f, corrupt);
        sz = SzSend(f, corrupt);
    }
    if (!door.ok) state.SkipWithError("the door's send failed");
    if (!sz.ok) state.SkipWithError(("sz's send failed: " + sz.why).c_str());
    const double bytes = static_cast<double>(FileSize);
    state.counters["door_efficiency"] = bytes / (door.seconds * LinkRate);
    state.counters["sz_efficiency"] = bytes / (sz.seconds * LinkRate);
    state.counters["door_core_share"] = door.cpu / door.seconds;
    state.counters["sz_core_share"] = sz.cpu / sz.seconds;
    // Bytes over the link per file byte: the protocol's overhead and what
    // the errors cost.
    state.counters["door_line_per_byte"] = door.lineBytes / bytes;
    state.counters["sz_line_per_byte"] = sz.lineBytes / bytes;
    state.counters["door_link_idle_s"] = door.idle;
    state.counters["sz_link_idle_s"] = sz.idle;
}
BENCHMARK(BM_PacedSend)->ArgName("damaged")->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

// A receiver that says nothing: the sender waits for its first answer.
void BM_SilentReceiver(benchmark::State& state) {
    Folder f;
    constexpr auto span = 10s;
    double doorShare = 0, szShare = 0;
    for (auto _ : state) {
        {
            Door door(f);
            door.Send("D:\\RANDOM.BIN");
            std::this_thread::sleep_for(1s);
            const double cpu0 = ProcessCpuSeconds(door.pid), t0 = testsupport::Seconds();
            std::this_thread::sleep_for(span);
            doorShare = (ProcessCpuSeconds(door.pid) - cpu0) / (testsupport::Seconds() - t0);
        }
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        const pid_t sz = Spawn(f.dir / "files", sv[1], sv[1], {"sz", "-q", "RANDOM.BIN"});
        ::close(sv[1]);
        std::this_thread::sleep_for(1s);
        const double cpu0 = ProcessCpuSeconds(sz), t0 = testsupport::Seconds();
        std::this_thread::sleep_for(span);
        szShare = (ProcessCpuSeconds(sz) - cpu0) / (testsupport::Seconds() - t0);
        ::kill(sz, SIGKILL);
        ::waitpid(sz, nullptr, 0);
        ::close(sv[0]);
    }
    state.counters["door_core_share"] = doorShare;
    state.counters["sz_core_share"] = szShare;
}
BENCHMARK(BM_SilentReceiver)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
