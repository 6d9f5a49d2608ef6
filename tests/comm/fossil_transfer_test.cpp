// A megabyte each way at once (over a host connection, where the caller's
// bytes come in at the chip's speed, an eighth of one in) through the FOSSIL
// driver, the FOSSIL model and its UART model: what the door writes reaches the caller and what the caller
// sends reaches the door, every byte in order, none lost or doubled, with the
// FOSSIL's CTS/RTS flow on as the door has it. Once over the scripted peer
// under the test clock, once over a loopback TCP connection whose caller is
// another thread, under the host clock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "comm/start_up.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace comm {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t Megabyte = 1 << 20;

// Every byte value, in an order that does not repeat with any short period.
std::string Pattern(std::uint32_t seed) {
    std::string s(Megabyte, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// The door's side: opens COM1 through the FOSSIL driver, writes toCaller in
// blocks and takes every byte that came in between; returns what it took.
// Gives up (a failed check) when the deadline passes.
std::string DoorSide(const std::string& toCaller, std::size_t expect, Clock::time_point deadline) {
    std::string received;
    UseFossilDriver();
    PortRef p = nullptr;
    PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
    EXPECT_EQ(LastPortError, 0);
    if (p == nullptr) return received;
    HardwareFlowOn(p, 4000, 500, 0x0A);
    received.reserve(expect);
    std::size_t sent = 0;
    while ((sent < toCaller.size() || received.size() < expect) && Clock::now() < deadline) {
        if (sent < toCaller.size()) {
            const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(700, toCaller.size() - sent));
            std::uint16_t written = 0;
            WriteBlock(p, reinterpret_cast<const std::uint8_t*>(toCaller.data() + sent), len, written);
            EXPECT_EQ(LastPortError, 0);
            if (LastPortError != 0) break;
            sent += written;
        }
        bool any = false;
        while (PortDriver.ByteWaiting(p) && received.size() <= expect) {
            std::uint8_t ch = 0;
            PortDriver.ReadByte(p, ch);
            EXPECT_EQ(LastPortError, 0);
            received.push_back(static_cast<char>(ch));
            any = true;
        }
        if (!any && sent == toCaller.size()) IdlePoll();
    }
    while (OutputQueued(p) != 0 && Clock::now() < deadline) IdlePoll();
    EXPECT_EQ(sent, toCaller.size());
    EXPECT_EQ(OutputQueued(p), 0);
    PortDriver.ClosePort(p);
    return received;
}

TEST(FossilTransfer, OneMegabyteBothWaysOverTheScriptedPeer) {
    pc::TestMachine tm;
    comm::StartUp();
    auto peer = pc::AttachScriptedPeer(0, pc::ComAttachment{pc::UartKind::Uart16550A, true});
    const std::string toCaller = Pattern(1);
    const std::string fromCaller = Pattern(2);
    peer->PutBytes(fromCaller);

    const std::string received = DoorSide(toCaller, Megabyte, Clock::now() + std::chrono::minutes(2));
    ASSERT_EQ(received.size(), Megabyte);
    EXPECT_TRUE(received == fromCaller) << "first difference at " << FirstDifference(received, fromCaller);
    const std::string got = peer->SentText();
    ASSERT_EQ(got.size(), Megabyte);
    EXPECT_TRUE(got == toCaller) << "first difference at " << FirstDifference(got, toCaller);
    EXPECT_EQ(peer->Waiting(), 0u);
}

// The caller at the other end of a loopback connection: sends its megabyte
// and reads what comes, both at once, until it has all or the deadline.
void Caller(int fd, const std::string& toDoor, std::string& received, Clock::time_point deadline) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    std::vector<char> buf(65536);
    while ((sent < toDoor.size() || received.size() < Megabyte) && Clock::now() < deadline) {
        pollfd pfd{fd, static_cast<short>(POLLIN | (sent < toDoor.size() ? POLLOUT : 0)), 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        if (pfd.revents & POLLIN) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n == 0) break;
            if (n > 0) received.append(buf.data(), static_cast<std::size_t>(n));
        }
        if ((pfd.revents & POLLOUT) && sent < toDoor.size()) {
            const ssize_t n = ::send(fd, toDoor.data() + sent, std::min<std::size_t>(16384, toDoor.size() - sent), 0);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
}

TEST(FossilTransfer, AMegabyteOutAndAnEighthInOverALoopbackConnection) {
    pc::Machine machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::ConsoleHost>());
    struct Installed {
        explicit Installed(pc::Machine* m) { pc::InstallMachine(m); }
        ~Installed() { pc::InstallMachine(nullptr); }
    } installed(&machine);
    comm::StartUp();

    // The door calls out to a listener of ours on the loopback address.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::string error;
    const auto setting = pc::ParseComSetting("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ",fossil", error);
    ASSERT_TRUE(setting) << error;
    auto line = pc::OpenHostLine(
        *setting, [](std::string_view) {}, error);
    ASSERT_NE(line, nullptr) << error;
    const int callerFd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(callerFd, 0);
    pc::AttachComLine(0, std::move(line), {.Uart = pc::UartKind::Uart16550A, .Fossil = true, .BitsPerSecond = 115200});

    // The caller's bytes come in at the chip's speed: an eighth of a
    // megabyte takes 11 s of it.
    const std::string toCaller = Pattern(3);
    const std::string fromCaller = Pattern(4).substr(0, Megabyte / 8);
    // Generous: a loaded machine is slow, and a failure must still end.
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    std::string callerGot;
    std::thread caller(Caller, callerFd, std::cref(fromCaller), std::ref(callerGot), deadline);
    const std::string doorGot = DoorSide(toCaller, fromCaller.size(), deadline);
    caller.join();
    ::close(callerFd);
    pc::DetachComLine(0);

    ASSERT_EQ(doorGot.size(), fromCaller.size());
    EXPECT_TRUE(doorGot == fromCaller) << "first difference at " << FirstDifference(doorGot, fromCaller);
    ASSERT_EQ(callerGot.size(), Megabyte);
    EXPECT_TRUE(callerGot == toCaller) << "first difference at " << FirstDifference(callerGot, toCaller);
}

}  // namespace
}  // namespace comm
