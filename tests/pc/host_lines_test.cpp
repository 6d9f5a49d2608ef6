// The host connections, each against a real peer descriptor: a socket, a
// terminal's other side, a pseudo-terminal's caller side, pipes.
#include "pc/host/host_lines.h"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <chrono>
#include <thread>

#include "pc/machine/machine.h"
#include "support/host_peers.h"

namespace {

using namespace testsupport;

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

// Also while RTS holds the caller's bytes back (the line then reads
// nothing, so only the host's view of the connection can show the end).
TEST(HostLines, CallerHangingUpDropsCarrierAtOnce) {
    for (const auto& e : Endpoints) {
        for (bool holding : {false, true}) {
            SCOPED_TRACE(std::string(e.Name) + (holding ? ", RTS down" : ""));
            Connected c = e.Connect();
            ASSERT_TRUE(c.Line) << c.Error;
            c.Line->SetRts(!holding);
            // Bytes sent just before the hang-up are still read afterwards.
            ASSERT_EQ(::write(c.Peer, "bye", 3), 3);
            std::this_thread::sleep_for(5ms);
            c.HangUp();
            EXPECT_FALSE(CarrierAfterWake(*c.Line));
            c.Line->SetRts(true);
            if (e.KeepsBytesAtHangup) {
                EXPECT_EQ(ReceiveLine(*c.Line, 3), "bye");
            }
            // Nothing to wait for any more, and sending does not hold up.
            EXPECT_EQ(c.Line->WaitFd(), -1);
            const std::uint8_t x[] = {'x'};
            EXPECT_EQ(c.Line->Send(x), 1u);
        }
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
        // A terminal's kernel moves what it took on to the reader's side
        // after the write returns, so room can come back once more before the
        // connection is full for good: fill until it stays full.
        bool full = false;
        for (int i = 0; i < 1000 && !full; ++i) {
            std::size_t n = c.Line->Send(block);
            sent += n;
            if (n < block.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                full = !c.Line->ClearToSend();
            }
        }
        EXPECT_TRUE(full);
        EXPECT_FALSE(c.Line->ClearToSend());
        EXPECT_TRUE(c.Line->WantsWrite());
        EXPECT_GE(c.Line->WriteFd(), 0);
        EXPECT_EQ(ReadPeer(c.CallerReads(), sent).size(), sent);
        EXPECT_TRUE(c.Line->ClearToSend());
        EXPECT_FALSE(c.Line->WantsWrite());
        c.HangUp();
    }
}

// The run ends: the BBS that passed its caller's socket or terminal keeps
// a working connection, the terminal in the mode it had.
TEST(HostLines, EndOfRunLeavesAnInheritedConnectionToTheBbs) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "socket");
        int ours, peer;
        if (terminal) {
            ASSERT_EQ(::openpty(&peer, &ours, nullptr, nullptr, nullptr), 0);
        } else {
            int sv[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ours = sv[0];
            peer = sv[1];
        }
        termios before{}, after{};
        ::tcgetattr(ours, &before);
        const int bbsCopy = ::dup(ours);
        std::string error;
        auto line = Open("fd:" + std::to_string(ours), error);
        ASSERT_TRUE(line) << error;
        line.reset();
        if (terminal) {
            ASSERT_EQ(::tcgetattr(bbsCopy, &after), 0);
            EXPECT_EQ(after.c_lflag, before.c_lflag);
            EXPECT_EQ(after.c_iflag, before.c_iflag);
            EXPECT_EQ(after.c_oflag, before.c_oflag);
        }
        EXPECT_EQ(::fcntl(bbsCopy, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(::write(bbsCopy, "y", 1), 1);
        EXPECT_EQ(ReadPeer(peer, 1), "y");
        ::close(bbsCopy);
        ::close(peer);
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
        // A signal that comes after the hang-up was seen is still the caller's.
        EXPECT_TRUE(pc::NoteHangupSignal());
        c.Line.reset();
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

// A TCP caller handed over by the BBS, as a descriptor or on standard input
// and output, gets its small writes (an echo, a pause's last bytes) at once:
// the line turns Nagle's algorithm off, as on the door's own TCP endpoints.
TEST(HostLines, InheritedTcpSocketSendsWithoutDelay) {
    for (bool stdio : {false, true}) {
        SCOPED_TRACE(stdio ? "stdio" : "fd");
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        const int caller = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const int ours = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        auto noDelay = [](int fd) {
            int on = 0;
            socklen_t size = sizeof on;
            ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size);
            return on != 0;
        };
        ASSERT_FALSE(noDelay(ours));
        const int savedIn = ::dup(STDIN_FILENO), savedOut = ::dup(STDOUT_FILENO);
        if (stdio) {
            std::fflush(stdout);
            ::dup2(ours, STDIN_FILENO);
            ::dup2(ours, STDOUT_FILENO);
        }
        std::string error;
        auto line = Open(stdio ? "stdio" : "fd:" + std::to_string(ours), error);
        ASSERT_TRUE(line) << error;
        EXPECT_TRUE(noDelay(ours));
        line.reset();
        ::dup2(savedIn, STDIN_FILENO);
        ::dup2(savedOut, STDOUT_FILENO);
        ::close(savedIn);
        ::close(savedOut);
        if (stdio) ::close(ours);  // the line left the BBS's descriptor to it
        ::close(caller);
    }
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
        {{9600, 8, 0, 1}, B9600, 0},     {{2400, 7, 2, 2}, B2400, CSTOPB},
        {{115200, 8, 1, 1}, B115200, 0}, {{57000, 8, 0, 2}, B57600, CSTOPB},  // the nearest speed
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
