// The UART model at COM1 over real host connections, driven through its
// registers as a polling driver does, with the machine's time-slice release
// as the only wait: bytes both ways, the caller hanging up seen within one
// release, a real telnet client, and an idle wait that costs no processor
// time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <pty.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "pc/host/host.h"
#include "pc/host/host_clock.h"
#include "pc/hw/hardware.h"
#include "pc/hw/io_bus.h"
#include "pc/hw/uart_model.h"
#include "pc/testing/test_machine.h"
#include "support/host_peers.h"

namespace {

using namespace testsupport;
namespace uart = pc::uart;

constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint8_t MsrDeltaDcd = 0x08, MsrDcd = 0x80;

// A machine with the host clock, installed for its lifetime, with the line
// behind COM1 and DTR, RTS and OUT2 up as the BBS leaves them.
class HostComMachine {
public:
    HostComMachine(std::unique_ptr<pc::LineBackend> line, bool telnet) : HostComMachine(One(std::move(line), telnet)) {}
    explicit HostComMachine(std::vector<pc::HostComLine> lines)
        : machine_(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()), previous_(nullptr) {
        if (pc::HasMachine()) previous_ = &pc::M();
        pc::InstallMachine(&machine_);
        pc::ClearBreak();
        pc::AttachHostComLines(machine_, std::move(lines));
        pc::Out(Com1 + uart::Mcr, uart::McrDtr | uart::McrRts | uart::McrOut2);
    }
    ~HostComMachine() { pc::InstallMachine(previous_); }

    // Polls the line status, releasing the time slice while the UART cannot
    // take the next byte.
    bool Send(std::string_view bytes) {
        for (char ch : bytes) {
            int slices = 0;
            while (!(pc::In(Com1 + uart::Lsr) & uart::LsrThrEmpty)) {
                if (++slices > 200) return false;
                machine_.TimeSlice();
            }
            pc::Out(Com1 + uart::Thr, static_cast<std::uint8_t>(ch));
        }
        // The program goes on to its next wait, where what the UART sent is
        // handed to the connection at the latest.
        machine_.TimeSlice();
        return true;
    }

    // What arrives within `slices` releases (or until `want` bytes came);
    // a break shows as "<BRK>".
    std::string Receive(std::size_t want, int slices = 200) {
        std::string got;
        while (got.size() < want && slices-- > 0) {
            bool any = false;
            while (std::uint8_t lsr = pc::In(Com1 + uart::Lsr)) {
                if (lsr & uart::LsrBreak) got += "<BRK>";
                if (!(lsr & uart::LsrDataReady)) break;
                const std::uint8_t b = pc::In(Com1 + uart::Rbr);
                if (!(lsr & uart::LsrBreak)) got.push_back(static_cast<char>(b));
                any = true;
            }
            if (!any && got.size() < want) machine_.TimeSlice();
        }
        return got;
    }

    std::uint8_t Msr() { return pc::In(Com1 + uart::Msr); }
    std::uint16_t Divisor() {
        const std::uint8_t lcr = pc::In(Com1 + uart::Lcr);
        pc::Out(Com1 + uart::Lcr, lcr | uart::LcrDlab);
        const auto d = static_cast<std::uint16_t>(pc::In(Com1 + uart::Dll) | pc::In(Com1 + uart::Dlm) << 8);
        pc::Out(Com1 + uart::Lcr, lcr);
        return d;
    }
    pc::Machine& Machine() { return machine_; }

private:
    static std::vector<pc::HostComLine> One(std::unique_ptr<pc::LineBackend> line, bool telnet) {
        std::vector<pc::HostComLine> lines;
        lines.push_back({0, {}, std::move(line), 0});
        lines.back().Setting.Telnet = telnet;
        return lines;
    }

    pc::Machine machine_;
    pc::Machine* previous_;
};

TEST(ComLines, BytesBothWaysThroughTheUart) {
    const std::string all = AllByteValues();
    for (const auto& e : Endpoints) {
        for (bool telnet : {false, true}) {
            if (telnet && std::string_view(e.Name) != "tcp-listen") continue;
            SCOPED_TRACE(std::string(e.Name) + (telnet ? " with telnet" : ""));
            Connected c = e.Connect();
            ASSERT_TRUE(c.Line) << c.Error;
            HostComMachine m(std::move(c.Line), telnet);
            EXPECT_TRUE(m.Msr() & MsrDcd);
            ASSERT_TRUE(m.Send(all));
            std::string expected = all;
            std::string fromCaller = all;
            if (telnet) {
                // The offer first, then FFh doubled; the caller's FFh is IAC
                // IAC, and its CR comes with NUL.
                expected = std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00", 15) +
                           all.substr(0, 255) + "\xff\xff";
                expected.replace(15 + 13, 1, std::string("\r\0", 2));
                fromCaller = all.substr(0, 14) + std::string("\0", 1) + all.substr(14, 241) + "\xff\xff";
            }
            EXPECT_EQ(ReadPeer(c.CallerReads(), expected.size()), expected);
            ASSERT_EQ(::write(c.Peer, fromCaller.data(), fromCaller.size()), static_cast<ssize_t>(fromCaller.size()));
            EXPECT_EQ(m.Receive(all.size()), all);
            c.HangUp();
        }
    }
}

TEST(ComLines, CallerHangingUpIsCarrierLossWithinOneRelease) {
    for (const auto& e : Endpoints) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        HostComMachine m(std::move(c.Line), false);
        std::uint8_t msr = m.Msr();
        ASSERT_TRUE(msr & MsrDcd);
        c.HangUp();
        m.Machine().TimeSlice();
        msr = m.Msr();
        EXPECT_FALSE(msr & MsrDcd);
        EXPECT_TRUE(msr & MsrDeltaDcd);
    }
}

// The caller on pipes does not read: the release is to wake when standard
// output, not standard input, can take the bytes waiting to go out.
TEST(ComLines, ReleaseWaitsOnStandardOutputWhenItIsFull) {
    Connected c = Stdio();
    ASSERT_TRUE(c.Line) << c.Error;
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    std::string filler(4096, 'f');
    std::size_t filled = 0;
    while (::write(STDOUT_FILENO, filler.data(), filler.size()) > 0) filled += filler.size();
    HostComMachine m(std::move(c.Line), false);
    ASSERT_TRUE(m.Send("x"));
    std::vector<pc::WaitRequest> waits;
    m.Machine().Hw().CollectWaits(waits);
    bool onStdout = false;
    for (const auto& w : waits) onStdout = onStdout || (w.Fd == STDOUT_FILENO && w.Write);
    EXPECT_TRUE(onStdout);
    std::string drained = ReadPeer(c.PeerIn, filled);
    m.Machine().TimeSlice();
    EXPECT_EQ(ReadPeer(c.PeerIn, 1), "x");
    c.HangUp();
}

// A line paced with baud=N is found at that speed, so the door's speed and
// the transfer's estimates are the line's; a pace no divisor can express
// leaves the UART at its default.
TEST(ComLines, APacedLineIsFoundAtItsPace) {
    for (const auto& [pace, divisor] : {std::pair{"2400", 48}, {"115200", 1}, {"460800", 3}}) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        auto lines = pc::OpenHostComLines({{"ZORBEX_COM1", "fd:" + std::to_string(sv[1]) + ",baud=" + pace}}, Quiet);
        ASSERT_EQ(lines.size(), 1u) << pace;
        HostComMachine m(std::move(lines));
        EXPECT_EQ(m.Divisor(), divisor) << pace;
        ::close(sv[0]);
    }
}

// A serial device is found at the speed the BBS left it at, and takes the
// speed the program then sets.
TEST(ComLines, DeviceSpeedIsTheUartsDivisor) {
    int master, slave;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfsetospeed(&t, B2400);
    ::cfsetispeed(&t, B2400);
    ::tcsetattr(slave, TCSANOW, &t);
    auto lines = pc::OpenHostComLines({{"ZORBEX_COM1", name}}, Quiet);
    ASSERT_EQ(lines.size(), 1u);
    HostComMachine m(std::move(lines));
    EXPECT_EQ(m.Divisor(), 48);
    ::tcgetattr(slave, &t);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
    pc::Out(Com1 + uart::Lcr, uart::LcrDlab | 3);
    pc::Out(Com1 + uart::Dll, 12);
    pc::Out(Com1 + uart::Dlm, 0);
    pc::Out(Com1 + uart::Lcr, 3);
    ::tcgetattr(slave, &t);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    ::close(slave);
    ::close(master);
}

double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double WallSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A program waiting on a quiet line through the release: the process
// sleeps in the wait. A wait that spun would use about all of the time;
// the bound leaves room for a loaded machine.
TEST(ComLines, IdleWaitCostsNoProcessorTime) {
    for (const auto& e : Endpoints) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        HostComMachine m(std::move(c.Line), true);
        m.Receive(0);
        const double cpu0 = ThreadCpuSeconds(), wall0 = WallSeconds();
        std::string got = m.Receive(1, 4);
        const double cpu = ThreadCpuSeconds() - cpu0, wall = WallSeconds() - wall0;
        EXPECT_EQ(got, "");
        EXPECT_GE(wall, 0.1);  // the four releases waited their ticks
        EXPECT_LT(cpu, wall / 10);
        c.HangUp();
    }
}

}  // namespace

namespace {

// Debian's telnet client on a pseudo-terminal, as a caller runs it.
class TelnetCaller {
public:
    explicit TelnetCaller(std::uint16_t port) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const std::string p = std::to_string(port);
            ::execlp("telnet", "telnet", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TelnetCaller() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool Started() const { return pid_ > 0; }
    // Keys typed; what the client shows from then on is looked at.
    void Type(std::string_view keys) {
        screen_.clear();
        (void)!::write(master_, keys.data(), keys.size());
    }
    // What the client showed since the last keys, up to and with `until`,
    // the machine running meanwhile (it answers the client).
    std::string ScreenUntil(pc::Machine& m, std::string_view until) {
        for (int i = 0; i < 200 && screen_.find(until) == std::string::npos; ++i) {
            m.TimeSlice();
            char buf[512];
            pollfd p{master_, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) break;
                screen_.append(buf, static_cast<std::size_t>(n));
            }
        }
        return screen_;
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
};

TEST(ComLines, RealTelnetClient) {
    const std::uint16_t port = FreePort();
    std::string error;
    auto setting = pc::ParseComSetting("tcp-listen:127.0.0.1:" + std::to_string(port), error);
    ASSERT_TRUE(setting) << error;
    std::unique_ptr<TelnetCaller> caller;
    // The client dials once the port listens: one that came too early would
    // be refused and leave the door waiting for ever.
    std::atomic<bool> listening{false};
    std::thread dial([&] {
        while (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        caller = std::make_unique<TelnetCaller>(port);
    });
    auto line = pc::OpenHostLine(
        *setting, [&](std::string_view) { listening = true; }, error);
    listening = true;  // no listener: the client is refused and the test fails below
    dial.join();
    ASSERT_TRUE(caller->Started());
    ASSERT_TRUE(line) << error;
    HostComMachine m(std::move(line), true);

    // Door to caller: FFh arrives as itself once the client has agreed to binary.
    ASSERT_TRUE(m.Send("Hello\r\n\xff|"));
    EXPECT_NE(caller->ScreenUntil(m.Machine(), "|").find("Hello\r\n\xff|"), std::string::npos);

    // Caller to door: keys one by one, Enter as CR alone, FFh as itself.
    caller->Type("abc\r\xff");
    EXPECT_EQ(m.Receive(5), "abc\r\xff");

    // The client's "send brk" is a break on the line.
    caller->Type("\x1d");
    caller->ScreenUntil(m.Machine(), "telnet> ");
    caller->Type("send brk\r");
    EXPECT_EQ(m.Receive(5), "<BRK>");

    // The caller quits: the carrier drops.
    caller->Type("\x1d");
    caller->ScreenUntil(m.Machine(), "telnet> ");
    caller->Type("quit\r");
    bool dropped = false;
    for (int i = 0; i < 100 && !dropped; ++i) {
        m.Machine().TimeSlice();
        dropped = !(m.Msr() & MsrDcd);
    }
    EXPECT_TRUE(dropped);
}

}  // namespace

namespace {

// The host machine as main builds it, in a child process (it installs its
// signal handlers), with COM1 asked for as the door asks for its port: what
// it says on standard error (the reason the port was left empty after
// "open: "), and what the child found after a SIGHUP: 0 carrier lost, 1 a
// stop request, 2 carrier still up, 3 no UART at COM1, 4 a UART at COM2.
struct StartUp {
    int Result = -1;
    std::string Said;
};

StartUp StartHostMachine(const std::string& com1, bool hangUp, const std::string& com2 = "") {
    int err[2];
    if (::pipe(err) != 0) return {};
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::string setting = "ZORBEX_COM1=" + com1;
        std::string second = "ZORBEX_COM2=" + com2;
        char* argv[] = {const_cast<char*>("korvanex"), nullptr};
        char* envp[] = {setting.data(), com2.empty() ? nullptr : second.data(), nullptr};
        auto m = pc::MakeHostMachine(1, argv, envp);
        pc::InstallMachine(m.get());
        pc::ComConnectResult line = m->ConnectComPort(0);
        if (line.State == pc::ComConnect::Failed) std::fprintf(stderr, "open: %s\n", line.Reason.c_str());
        if (pc::In(Com1 - 0x100 + uart::Lsr) != 0xFF) ::_exit(4);  // COM2 at 2F8h
        if (pc::In(Com1 + uart::Lsr) == 0xFF) ::_exit(3);
        pc::Out(Com1 + uart::Mcr, uart::McrDtr | uart::McrRts | uart::McrOut2);
        if (hangUp) ::raise(SIGHUP);
        if (pc::BreakRequested()) ::_exit(1);
        m->Hw().ForcedMoment();
        ::_exit(pc::In(Com1 + uart::Msr) & MsrDcd ? 2 : 0);
    }
    ::close(err[1]);
    StartUp s;
    char buf[512];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) s.Said.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.Result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

TEST(ComLines, HostStartUpAttachesRefusesAndTakesTheHangupSignal) {
    int master, slave;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const struct {
        std::string Com1;
        bool HangUp;
        int Result;
        std::string Said;
    } cases[] = {
        {"fd:" + std::to_string(slave), false, 2, ""},
        {"fd:" + std::to_string(slave) + ",telnet,baud=9600", true, 0, ""},  // the caller's terminal hung up
        {"fd:" + std::to_string(sv[0]), true, 1, ""},                        // the sysop's: a stop request
        {"fd:" + std::to_string(sv[0]) + ",uart=16450,bogus", false, 3,
         "ZORBEX_COM1: unknown option 'bogus' (telnet, fossil, uart=CHIP, baud=N, clocal, utf8); COM1 has no port "
         "behind it\nopen: ZORBEX_COM1: unknown option 'bogus' (telnet, fossil, uart=CHIP, baud=N, clocal, utf8)\n"},
        {"fd:999", false, 3, "open: ZORBEX_COM1: descriptor 999 is not open\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Com1);
        StartUp s = StartHostMachine(c.Com1, c.HangUp);
        EXPECT_EQ(s.Result, c.Result);
        EXPECT_EQ(s.Said, c.Said);
    }
    for (int fd : {master, slave, sv[0], sv[1]}) ::close(fd);
}

// Only the port the door asks for is opened: a caller awaited behind
// another port would hold the door for ever (here the child would never
// end), and nothing listens there afterwards.
TEST(ComLines, OnlyThePortAskedForIsOpened) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &len), 0);
    ::close(probe);  // a free port for COM2's listener
    const std::string com2 = "tcp-listen:127.0.0.1:" + std::to_string(ntohs(at.sin_port));
    StartUp s = StartHostMachine("fd:" + std::to_string(sv[0]), false, com2);
    EXPECT_EQ(s.Result, 2);
    EXPECT_EQ(s.Said, "");
    int dial = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(dial, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    for (int fd : {dial, sv[0], sv[1]}) ::close(fd);
}

}  // namespace
