// The host connections, each against a real peer descriptor: a socket, a
// terminal's other side, a pseudo-terminal's caller side.
#include "pc/host_lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "pc/machine.h"
#include "support/files.h"

namespace {

using namespace std::chrono_literals;

void Quiet(std::string_view) {}

// A line under test and the caller's end of it.
struct Connected {
    std::shared_ptr<void> Restore;  // put back after the line has gone
    std::unique_ptr<pc::LineBackend> Line;
    int Peer = -1;                  // the caller writes here, and reads here...
    int PeerIn = -1;                // ...unless the line's output has its own
    std::string Error;

    int CallerReads() const { return PeerIn >= 0 ? PeerIn : Peer; }
    void HangUp() {
        ::close(Peer);
        if (PeerIn >= 0) ::close(PeerIn);
    }
};

std::unique_ptr<pc::LineBackend> Open(const std::string& value, std::string& error) {
    auto setting = pc::ParseComSetting(value, error);
    if (!setting) return nullptr;
    return pc::OpenHostLine(*setting, Quiet, error);
}

std::uint16_t FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

int ConnectLoopback(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 500; ++i) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        std::this_thread::sleep_for(10ms);
    }
    ::close(s);
    return -1;
}

Connected TcpListen() {
    Connected c;
    const std::uint16_t port = FreePort();
    std::thread caller([&] { c.Peer = ConnectLoopback(port); });
    c.Line = Open("tcp-listen:127.0.0.1:" + std::to_string(port), c.Error);
    caller.join();
    return c;
}

Connected TcpConnect() {
    Connected c;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    c.Line = Open("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), c.Error);
    c.Peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return c;
}

Connected FdSocket() {
    Connected c;
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    c.Line = Open("fd:" + std::to_string(sv[0]), c.Error);
    c.Peer = sv[1];
    return c;
}

Connected FdTerminal() {
    Connected c;
    int master, slave;
    ::openpty(&master, &slave, nullptr, nullptr, nullptr);
    c.Line = Open("fd:" + std::to_string(slave), c.Error);
    c.Peer = master;
    return c;
}

Connected Pty() {
    Connected c;
    testsupport::TempDir dir("line");
    const std::string link = dir.str() + "/node1";
    std::thread caller([&] {
        for (int i = 0; i < 500 && c.Peer < 0; ++i) {
            c.Peer = ::open(link.c_str(), O_RDWR | O_NOCTTY);
            if (c.Peer < 0) std::this_thread::sleep_for(10ms);
        }
    });
    c.Line = Open("pty:" + link, c.Error);
    caller.join();
    return c;
}

// A pseudo-terminal's terminal side stands in for a serial device.
Connected Device() {
    Connected c;
    int master, slave;
    char name[128];
    ::openpty(&master, &slave, name, nullptr, nullptr);
    c.Line = Open(std::string(name), c.Error);
    ::close(slave);
    c.Peer = master;
    return c;
}

// Standard input and output made pipes to the caller while the line lives
// (what the test prints meanwhile goes there too).
Connected Stdio() {
    Connected c;
    int toLine[2], fromLine[2];
    ::pipe(toLine);
    ::pipe(fromLine);
    std::fflush(stdout);
    auto saved = std::make_shared<std::pair<int, int>>(::dup(STDIN_FILENO), ::dup(STDOUT_FILENO));
    ::dup2(toLine[0], STDIN_FILENO);
    ::dup2(fromLine[1], STDOUT_FILENO);
    ::close(toLine[0]);
    ::close(fromLine[1]);
    c.Restore = std::shared_ptr<void>(nullptr, [saved](void*) {
        std::fflush(stdout);
        ::dup2(saved->first, STDIN_FILENO);
        ::dup2(saved->second, STDOUT_FILENO);
        ::close(saved->first);
        ::close(saved->second);
    });
    c.Line = Open("stdio", c.Error);
    c.Peer = toLine[1];
    c.PeerIn = fromLine[0];
    return c;
}

struct Endpoint {
    const char* Name;
    Connected (*Connect)();
    bool HangsUpOnDtr;  // a device drops DTR and keeps the line
    bool KeepsBytesAtHangup;  // a terminal hung up loses its unread input
};

const Endpoint Endpoints[] = {
    {"tcp-listen", TcpListen, true, true}, {"tcp", TcpConnect, true, true},   {"fd socket", FdSocket, true, true},
    {"fd terminal", FdTerminal, true, false}, {"pty", Pty, true, true}, {"device", Device, false, false},
    {"stdio", Stdio, true, true},
};

std::string ReadPeer(int fd, std::size_t want) {
    std::string got;
    char buf[4096];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string ReceiveLine(pc::LineBackend& line, std::size_t want) {
    std::string got;
    std::uint8_t buf[300];
    for (int i = 0; i < 500 && got.size() < want; ++i) {
        if (int fd = line.WaitFd(); fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
        }
        std::size_t n = line.Receive(buf);
        got.append(buf, buf + n);
    }
    return got;
}

std::string AllByteValues() {
    std::string s;
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
    return s;
}

// Carrier after the caller's side went: the wait on the line wakes at once,
// and the carrier is down from the next look.
bool CarrierAfterWake(pc::LineBackend& line) {
    if (int fd = line.WaitFd(); fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
    }
    std::this_thread::sleep_for(2ms);
    return line.Carrier();
}

TEST(HostLines, BytesBothWaysUnchanged) {
    const std::string all = AllByteValues();
    for (const auto& e : Endpoints) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        ASSERT_GE(c.Peer, 0);
        EXPECT_TRUE(c.Line->Carrier());
        EXPECT_TRUE(c.Line->ClearToSend());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(all.data());
        EXPECT_EQ(c.Line->Send(std::span(bytes, all.size())), all.size());
        EXPECT_EQ(ReadPeer(c.CallerReads(), all.size()), all);
        ASSERT_EQ(::write(c.Peer, all.data(), all.size()), static_cast<ssize_t>(all.size()));
        EXPECT_EQ(ReceiveLine(*c.Line, all.size()), all);
        c.HangUp();
    }
}

TEST(HostLines, CallerHangingUpDropsCarrierAtOnce) {
    for (const auto& e : Endpoints) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        // Bytes sent just before the hang-up are still read afterwards.
        ASSERT_EQ(::write(c.Peer, "bye", 3), 3);
        std::this_thread::sleep_for(5ms);
        c.HangUp();
        EXPECT_FALSE(CarrierAfterWake(*c.Line));
        if (e.KeepsBytesAtHangup) {
            EXPECT_EQ(ReceiveLine(*c.Line, 3), "bye");
        }
        // Nothing to wait for any more, and sending does not hold up.
        EXPECT_EQ(c.Line->WaitFd(), -1);
        const std::uint8_t x[] = {'x'};
        EXPECT_EQ(c.Line->Send(x), 1u);
    }
}

TEST(HostLines, DtrDroppedHangsUp) {
    for (const auto& e : Endpoints) {
        if (!e.HangsUpOnDtr) continue;
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        c.Line->SetDtr(false);
        EXPECT_FALSE(c.Line->Carrier());
        pollfd p{c.CallerReads(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char b;
        EXPECT_LE(::read(c.CallerReads(), &b, 1), 0);  // end of file, or EIO on a terminal's other side
        c.Line->SetDtr(true);
        EXPECT_FALSE(c.Line->Carrier());
        c.HangUp();
    }
}

TEST(HostLines, RtsDroppedHoldsTheCallersBytes) {
    for (const auto& e : Endpoints) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        c.Line->SetRts(false);
        ASSERT_EQ(::write(c.Peer, "held", 4), 4);
        std::this_thread::sleep_for(20ms);
        std::uint8_t buf[8];
        EXPECT_EQ(c.Line->Receive(buf), 0u);
        EXPECT_EQ(c.Line->WaitFd(), -1);
        c.Line->SetRts(true);
        EXPECT_EQ(ReceiveLine(*c.Line, 4), "held");
        c.HangUp();
    }
}

// A caller that does not read: the line takes what the host buffers hold,
// then shows CTS low and asks to be woken when it can send again.
TEST(HostLines, FullConnectionShowsClearToSendLow) {
    for (const auto& e : {Endpoints[2], Endpoints[3], Endpoints[6]}) {
        SCOPED_TRACE(e.Name);
        Connected c = e.Connect();
        ASSERT_TRUE(c.Line) << c.Error;
        std::vector<std::uint8_t> block(65536, 'z');
        std::size_t sent = 0;
        for (int i = 0; i < 1000; ++i) {
            std::size_t n = c.Line->Send(block);
            sent += n;
            if (n < block.size()) break;
        }
        EXPECT_FALSE(c.Line->ClearToSend());
        EXPECT_TRUE(c.Line->WantsWrite());
        EXPECT_GE(c.Line->WriteFd(), 0);
        EXPECT_EQ(ReadPeer(c.CallerReads(), sent).size(), sent);
        EXPECT_TRUE(c.Line->ClearToSend());
        EXPECT_FALSE(c.Line->WantsWrite());
        c.HangUp();
    }
}

TEST(HostLines, HangupSignalIsTheCallersOnStdioAndAnInheritedTerminal) {
    EXPECT_FALSE(pc::NoteHangupSignal());  // no line takes it: a stop request
    Connected socket = FdSocket();
    ASSERT_TRUE(socket.Line) << socket.Error;
    EXPECT_FALSE(pc::NoteHangupSignal());
    for (auto connect : {FdTerminal, Stdio}) {
        Connected c = connect();
        ASSERT_TRUE(c.Line) << c.Error;
        EXPECT_TRUE(c.Line->Carrier());
        EXPECT_TRUE(pc::NoteHangupSignal());
        EXPECT_FALSE(c.Line->Carrier());
        EXPECT_TRUE(socket.Line->Carrier());
        // That line is gone, and no other takes the signal.
        EXPECT_FALSE(pc::NoteHangupSignal());
        c.HangUp();
    }
    // A later line starts with its carrier.
    Connected next = FdTerminal();
    ASSERT_TRUE(next.Line) << next.Error;
    EXPECT_TRUE(next.Line->Carrier());
    socket.HangUp();
    next.HangUp();
}

TEST(HostLines, OpeningFailsWithAReason) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const std::pair<std::string, std::string> cases[] = {
        {"fd:987", "descriptor 987 is not open"},
        {"fd:" + std::to_string(pipeFds[0]), "neither a socket nor a terminal"},
        {"/dev/null", "/dev/null is not a serial device"},
        {"/dev/no-such-device", "cannot open /dev/no-such-device"},
        {"tcp:127.0.0.1:" + std::to_string(FreePort()), "cannot connect to 127.0.0.1:"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        std::string error;
        EXPECT_FALSE(Open(value, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

// A stop request while the line waits for its caller ends the wait.
TEST(HostLines, StopRequestEndsTheWaitForACaller) {
    pc::ClearBreak();
    pc::RequestBreak();
    std::string error;
    EXPECT_FALSE(Open("tcp-listen:127.0.0.1:" + std::to_string(FreePort()), error));
    EXPECT_NE(error.find("stopped while waiting for a caller"), std::string::npos) << error;
    pc::ClearBreak();
}

TEST(HostLines, DeviceTakesTheUartsSettings) {
    Connected c = Device();
    ASSERT_TRUE(c.Line) << c.Error;
    char name[128];
    ASSERT_EQ(::ptsname_r(c.Peer, name, sizeof name), 0);
    const std::string path = name;
    // A pseudo-terminal keeps only the speed and the stop bits of what a
    // serial device takes (it has neither parity nor fewer data bits).
    struct Case {
        pc::LineSettings Settings;
        speed_t Speed;
        tcflag_t StopBits;
    };
    const Case cases[] = {
        {{9600, 8, 0, 1}, B9600, 0},
        {{2400, 7, 2, 2}, B2400, CSTOPB},
        {{115200, 8, 1, 1}, B115200, 0},
        {{57000, 8, 0, 2}, B57600, CSTOPB},  // the nearest speed
        {{100, 8, 0, 1}, B110, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Settings.BitsPerSecond);
        c.Line->Configure(k.Settings);
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(::cfgetospeed(&t), k.Speed);
        EXPECT_EQ(t.c_cflag & CSTOPB, k.StopBits);
    }
    ::close(c.Peer);
}

TEST(HostLines, MarkedInputGivesBytesAndBreaks) {
    using namespace std::string_literals;
    const std::tuple<std::string, std::string, int> cases[] = {
        {"ab"s, "ab"s, 0},
        {"\xff\xff"s, "\xff"s, 0},
        {"a\xff\0\0b"s, "ab"s, 1},
        {"\xff\0x\xff\0\0\xff\0\0y"s, "x!y"s, 2},  // x came with an error
        {"\xff\xff\xff\0\0"s, "\xff"s, 1},
    };
    for (const auto& [in, out, breaks] : cases) {
        pc::MarkedInput m;
        std::string got;
        for (char ch : in) {
            std::uint8_t b;
            if (!m.Feed(static_cast<std::uint8_t>(ch), b)) continue;
            got.push_back(static_cast<char>(b));
            if (m.Errored) got.push_back('!');
        }
        EXPECT_EQ(got, out);
        EXPECT_EQ(m.Breaks, breaks);
    }
}

}  // namespace
