// The caller's end of each kind of host line, for tests against real
// descriptors: a socket, a terminal's other side, a pseudo-terminal's caller
// side, pipes on standard input and output.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "pc/host/host_lines.h"
#include "support/files.h"

namespace testsupport {

using namespace std::chrono_literals;

// Handed to OpenHostLine by Open, so whatever text it reports is dropped.
inline void Quiet(std::string_view) {}

// A line under test and the caller's end of it.
struct Connected {
    // Members are destroyed in reverse order, so Line goes first and Restore's deleter runs after
    // it. Declared below Line, it would swap standard input and output back under a live line.
    std::shared_ptr<void> Restore;  // put back after the line has gone
    std::unique_ptr<pc::LineBackend> Line;
    int Peer = -1;    // the caller writes here, and reads here...
    int PeerIn = -1;  // ...unless the line's output has its own
    std::string Error;

    // With two pipes this is PeerIn; with a socket or terminal PeerIn stays -1 and the caller
    // reads where it writes.
    int CallerReads() const { return PeerIn >= 0 ? PeerIn : Peer; }
    // Nothing else here closes the caller's end, and the numbers are not reset, so call it once.
    void HangUp() {
        ::close(Peer);
        if (PeerIn >= 0) ::close(PeerIn);
    }
};

// Null when the text does not parse; otherwise the result of OpenHostLine as it is.
inline std::unique_ptr<pc::LineBackend> Open(const std::string& value, std::string& error) {
    auto setting = pc::ParseComSetting(value, error);
    if (!setting) return nullptr;
    return pc::OpenHostLine(*setting, Quiet, error);
}

// Binding to port 0 lets the kernel choose, and getsockname tells which it chose. The socket is
// closed again so that the line under test can bind the number itself.
inline std::uint16_t FreePort() {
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

inline int ConnectLoopback(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener may not be up yet, so a refused connect is tried again: 500 times 10 ms, about
    // 5 s, then -1.
    for (int i = 0; i < 500; ++i) {
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
        std::this_thread::sleep_for(10ms);
    }
    ::close(s);
    return -1;
}

inline Connected TcpListen() {
    Connected c;
    const std::uint16_t port = FreePort();
    // Open occupies this thread, so the caller connects from another. The join comes before c is
    // returned, as the lambda writes into it by reference.
    std::thread caller([&] { c.Peer = ConnectLoopback(port); });
    c.Line = Open("tcp-listen:127.0.0.1:" + std::to_string(port), c.Error);
    caller.join();
    return c;
}

inline Connected TcpConnect() {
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
    // The kernel completes the connection from the listen queue, so Open can connect before accept
    // is called and no second thread is needed.
    c.Peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return c;
}

inline Connected FdSocket() {
    Connected c;
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    // The setting carries a descriptor number of this process, so sv[0] must still be open here.
    c.Line = Open("fd:" + std::to_string(sv[0]), c.Error);
    c.Peer = sv[1];
    return c;
}

inline Connected FdTerminal() {
    Connected c;
    int master, slave;
    ::openpty(&master, &slave, nullptr, nullptr, nullptr);
    c.Line = Open("fd:" + std::to_string(slave), c.Error);
    c.Peer = master;
    return c;
}

inline Connected Pty() {
    Connected c;
    testsupport::TempDir dir("line");
    const std::string link = dir.str() + "/node1";
    std::thread caller([&] {
        for (int i = 0; i < 500 && c.Peer < 0; ++i) {
            // The path exists only once Open has made it, hence the retries. O_NOCTTY keeps the
            // terminal from becoming the test's controlling one.
            c.Peer = ::open(link.c_str(), O_RDWR | O_NOCTTY);
            if (c.Peer < 0) std::this_thread::sleep_for(10ms);
        }
    });
    c.Line = Open("pty:" + link, c.Error);
    caller.join();
    return c;
}

// A pseudo-terminal's terminal side stands in for a serial device.
inline Connected Device() {
    Connected c;
    int master, slave;
    char name[128];
    ::openpty(&master, &slave, name, nullptr, nullptr);
    // The line opens the terminal by name and gets its own descriptor. Ours is closed only
    // afterwards, so the terminal side is never left without an opener in between.
    c.Line = Open(std::string(name), c.Error);
    ::close(slave);
    c.Peer = master;
    return c;
}

// Standard input and output made pipes to the caller, or both one socket (as
// a network super-server hands a caller over), while the line lives (what
// the test prints meanwhile goes there too).
inline Connected StdioOn(bool socket) {
    Connected c;
    int toLine[2], fromLine[2];
    if (socket) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        toLine[0] = sv[0];
        toLine[1] = sv[1];
        // The duplicate gives each of the two closes below a descriptor of its own.
        fromLine[1] = ::dup(sv[0]);
        fromLine[0] = -1;
    } else {
        ::pipe(toLine);
        ::pipe(fromLine);
    }
    // Text still buffered would otherwise come out at the caller's end after the swap.
    std::fflush(stdout);
    auto saved = std::make_shared<std::pair<int, int>>(::dup(STDIN_FILENO), ::dup(STDOUT_FILENO));
    ::dup2(toLine[0], STDIN_FILENO);
    ::dup2(fromLine[1], STDOUT_FILENO);
    ::close(toLine[0]);
    ::close(fromLine[1]);
    // A shared_ptr runs its deleter even for a null pointer. It flushes first, so text printed
    // meanwhile does not reach the real output.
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
// Endpoint::Connect takes no arguments, so each form of StdioOn needs a function of its own.
inline Connected Stdio() { return StdioOn(false); }
inline Connected StdioSocket() { return StdioOn(true); }

struct Endpoint {
    const char* Name;
    Connected (*Connect)();
    bool HangsUpOnDtr;        // a device drops DTR and keeps the line
    bool KeepsBytesAtHangup;  // a terminal hung up loses its unread input
};

inline const Endpoint Endpoints[] = {
    {"tcp-listen", TcpListen, true, true},
    {"tcp", TcpConnect, true, true},
    {"fd socket", FdSocket, true, true},
    {"fd terminal", FdTerminal, true, false},
    {"pty", Pty, true, true},
    {"device", Device, false, false},
    {"stdio", Stdio, true, true},
    {"stdio socket", StdioSocket, true, true},
};

// Stops short on end of file, an error or 5 s of silence, counted anew for each wait. It can also
// return more than asked: with want 10 and 25 bytes waiting, it gives 25.
inline std::string ReadPeer(int fd, std::size_t want) {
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

// Receive is called each round whatever poll says. A silent line gives up after 500 rounds of 10
// ms, about 5 s, but without a descriptor to wait on the rounds pass at once. The last read may
// overshoot want by up to 299 bytes.
inline std::string ReceiveLine(pc::LineBackend& line, std::size_t want) {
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

inline std::string AllByteValues() {
    std::string s;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int v = 0; v < 256; ++v) s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace testsupport
