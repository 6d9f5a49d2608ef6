// End to end over a real loopback socket, on the host clock: a port opened as
// the door opens it (OpenPortAsIs with 5000-byte rings, FIFO on at trigger
// 8, DTR/RTS up, RTS/CTS flow) on a 16550A at 115200 bit/s carries 1 MB out
// and 128 KB in (the caller's bytes come in at the chip's speed) byte-exact
// while the caller stops reading for a while (our transmit ring fills and
// CTS holds it) and the door stops reading for a while (the receive ring
// fills and RTS holds the caller).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/start_up.h"
#include "comm/uart.h"
#include "pc/console/screen.h"
#include "pc/host/com_config.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace commtest {
namespace {

constexpr std::size_t OneMb = 1 << 20;
// What the caller sends: the chip takes it in at its line speed, 11 s of it.
constexpr std::size_t InSize = 128 << 10;

std::uint8_t FromDoor(std::size_t i) { return static_cast<std::uint8_t>(i * 31 + (i >> 9)); }
std::uint8_t FromCaller(std::size_t i) { return static_cast<std::uint8_t>(i * 17 + (i >> 11) + 5); }

// The caller: accepts the door's connection, sends its bytes and reads the
// door's megabyte, with a pause in its reading.
struct Caller {
    int Listener = -1;
    std::uint16_t Port = 0;
    std::atomic<bool> Failed{false};
    std::atomic<std::size_t> Received{0};
    // Set by the door's side once it has seen its ring held: the pause in
    // reading lasts until then (10 s at most), so a slow build still shows
    // the hold instead of racing it.
    std::atomic<bool> HoldSeen{false};
    // Set once the door's port is open: the caller's bytes start then. What
    // reaches the UART before is cleared as the door identifies the chip and
    // switches its FIFO on, as on a PC; a caller that got going first under
    // load lost its first bytes, and the test waited for them in vain.
    std::atomic<bool> DoorReady{false};
    std::vector<std::uint8_t> Got;

    Caller() {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 8192;  // a small window, so a pause in reading backs up to the door
        ::setsockopt(Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(Listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~Caller() { ::close(Listener); }

    void Run() {
        const int s = ::accept(Listener, nullptr, nullptr);
        if (s < 0) {
            Failed = true;
            return;
        }
        std::thread sender([&] {
            while (!DoorReady) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<std::uint8_t> out(InSize);
            for (std::size_t i = 0; i < InSize; ++i) out[i] = FromCaller(i);
            std::size_t sent = 0;
            while (sent < InSize) {
                const ssize_t n =
                    ::send(s, out.data() + sent, std::min<std::size_t>(InSize - sent, 4096), MSG_NOSIGNAL);
                if (n <= 0) {
                    Failed = true;
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        });
        Got.reserve(OneMb);
        std::uint8_t buf[4096];
        bool paused = false;
        while (Got.size() < OneMb) {
            if (!paused && Got.size() > OneMb / 4) {
                paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                for (int i = 0; i < 480 && !HoldSeen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const ssize_t n = ::recv(s, buf, sizeof buf, 0);
            if (n <= 0) {
                Failed = true;
                break;
            }
            Got.insert(Got.end(), buf, buf + n);
            Received = Got.size();
        }
        sender.join();
        ::close(s);
    }
};

TEST(LoopbackEndToEnd, AMegabyteOutAndAnEighthInWithBothSidesPausing) {
    pc::Machine machine(std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>());
    pc::InstallMachine(&machine);
    comm::StartUp();

    Caller caller;
    std::thread callerThread([&] { caller.Run(); });
    // However the test ends: the caller is let go, the machine taken away.
    struct Cleanup {
        Caller& c;
        std::thread& t;
        ~Cleanup() {
            c.DoorReady = true;
            ::shutdown(c.Listener, SHUT_RDWR);
            if (t.joinable()) t.join();
            pc::InstallMachine(nullptr);
        }
    } cleanup{caller, callerThread};

    // The door's end of the connection as a BBS hands it over (fd:N), with a
    // small send buffer, so the caller's pause soon shows as CTS low.
    const int doorSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(doorSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(caller.Port);
    ASSERT_EQ(::connect(doorSocket, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    pc::ComSetting setting;
    setting.Endpoint = pc::ComEndpoint::Fd;
    setting.Fd = doorSocket;
    std::string error;
    auto line = pc::OpenHostLine(
        setting, [](std::string_view) {}, error);
    ASSERT_NE(line, nullptr) << error;
    pc::AttachComLine(0, std::move(line), {.BitsPerSecond = 115200});

    const std::uint16_t base = comm::PortAddresses[0].Base;
    ASSERT_EQ(comm::UartType(base, true), comm::Uart16550A);
    if (!comm::FifoIsOn(base)) comm::SetFifo(base, true, 8);
    comm::PortRef p = nullptr;
    comm::PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
    ASSERT_EQ(comm::LastPortError, 0);
    comm::SetDtr(p, true);
    comm::SetRts(p, true);
    comm::HardwareFlowOn(p, 4000, 500, 0x0A);
    ASSERT_EQ(comm::LastPortError, 0);
    caller.DoorReady = true;

    std::vector<std::uint8_t> block(4096);
    std::size_t sent = 0, received = 0, mismatches = 0;
    bool ctsHeld = false, remoteHeld = false, doorPaused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((sent < OneMb || received < InSize || caller.Received < OneMb) &&
           std::chrono::steady_clock::now() < deadline && !caller.Failed) {
        bool busy = false;
        if (sent < OneMb && comm::OutputRoom(p) > 0) {
            const std::size_t n = std::min<std::size_t>({block.size(), OneMb - sent, comm::OutputRoom(p)});
            for (std::size_t i = 0; i < n; ++i) block[i] = FromDoor(sent + i);
            std::uint16_t written = 0;
            comm::WriteBlock(p, block.data(), static_cast<std::uint16_t>(n), written);
            sent += written;
            busy = written > 0;
        }
        // The door stops reading once, while a quarter has come.
        if (!doorPaused && received > InSize / 4) {
            doorPaused = true;
            // Long enough for more than the hold mark to come in at the line's speed.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
            while (std::chrono::steady_clock::now() < until) {
                remoteHeld = remoteHeld || p->RemoteHeld;
                machine.TimeSlice();
            }
        }
        while (comm::PortDriver.ByteWaiting(p)) {
            std::uint8_t ch = 0;
            comm::PortDriver.ReadByte(p, ch);
            if (comm::LastPortError != 0 || ch != FromCaller(received)) ++mismatches;
            ++received;
            busy = true;
        }
        ctsHeld = ctsHeld || p->TxHold == 1;
        if (ctsHeld) caller.HoldSeen = true;
        if (!busy) machine.TimeSlice();
    }
    comm::DrainOutput(p, 100);
    callerThread.join();
    EXPECT_EQ(comm::LastPortError, 0);

    EXPECT_FALSE(caller.Failed);
    EXPECT_EQ(received, InSize);
    EXPECT_EQ(mismatches, 0u);
    ASSERT_EQ(caller.Got.size(), OneMb);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < OneMb; ++i) wrong += caller.Got[i] != FromDoor(i);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(remoteHeld) << "the door's pause never held the caller";
    EXPECT_TRUE(ctsHeld) << "the caller's pause never held the transmit ring";
    comm::PortDriver.ClosePort(p);
}

}  // namespace
}  // namespace commtest
