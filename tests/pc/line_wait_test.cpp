// The time-slice release with a COM line on a real socket: it sleeps while
// the line is quiet and wakes at once for the caller's bytes or for room to
// send; a hang-up shows as carrier loss.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pc/host/host_clock.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/socket_line.h"

namespace {

constexpr std::uint16_t Base = 0x3F8, THR = Base, MCR = Base + 4, LSR = Base + 5, MSR = Base + 6;

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class LineWait : public ::testing::Test {
protected:
    void SetUp() override {
        previous = pc::HasMachine() ? &pc::M() : nullptr;
        pc::InstallMachine(&machine);
        auto [door, far] = testline::LoopbackPair();
        caller = far;
        pc::AttachComLine(0, std::make_unique<testline::SocketLine>(door), {});
    }
    void TearDown() override {
        pc::DetachComLine(0);
        if (caller >= 0) ::close(caller);
        pc::InstallMachine(previous);
    }
    // Milliseconds one time-slice release takes.
    double SliceMs() {
        const auto start = std::chrono::steady_clock::now();
        machine.TimeSlice();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Fills the connection until it takes no more, then measures the release
    // while the caller reads it all. The kernel's buffers grow to megabytes,
    // which a sanitizer build on a loaded machine takes seconds to write: the
    // limit is only there so that a fault ends.
    double SliceMsAsTheFullConnectionDrains(std::size_t& written) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((pc::In(MSR) & 0x10) && std::chrono::steady_clock::now() < until) {
            for (int i = 0; i < 1000; ++i) {
                if (pc::In(LSR) & 0x20) {
                    pc::Out(THR, 'z');
                    ++written;
                }
            }
        }
        EXPECT_EQ(pc::In(MSR) & 0x10, 0) << "CTS low: the connection is full";
        std::thread reader([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Everything the caller's side holds, so the door's side drains too.
            std::vector<char> buf(1 << 20);
            for (int quiet = 0; quiet < 3;) {
                if (::recv(caller, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
                    quiet = 0;
                } else {
                    ++quiet;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        const double ms = SliceMs();
        reader.join();
        return ms;
    }
    pc::Machine machine{std::make_unique<pc::HostClock>(), std::make_unique<pc::TestConsole>()};
    pc::Machine* previous = nullptr;
    int caller = -1;
};

TEST_F(LineWait, AQuietLineCostsNoProcessorTime) {
    const double cpu = CpuSeconds();
    double wall = 0;
    for (int i = 0; i < 8; ++i) wall += SliceMs();
    EXPECT_GT(wall, 8 * 40.0) << "each release waited for the tick";
    EXPECT_LT(CpuSeconds() - cpu, 0.05);
}

TEST_F(LineWait, WakesAtOnceForTheCallersBytes) {
    std::thread sender([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::send(caller, "k", 1, 0);
    });
    const double ms = SliceMs();
    sender.join();
    EXPECT_LT(ms, 45.0);
    EXPECT_EQ(pc::In(LSR) & 0x01, 0x01);
    EXPECT_EQ(pc::In(Base), 'k');
}

TEST_F(LineWait, WakesAtOnceWhenTheConnectionTakesBytesAgain) {
    std::size_t written = 0;
    EXPECT_LT(SliceMsAsTheFullConnectionDrains(written), 45.0);
    EXPECT_GT(written, 0u);
}

TEST_F(LineWait, WakesForOutputAlsoWhileRtsHoldsTheCaller) {
    // The line is not read while RTS is down, but its output must still move.
    pc::Out(MCR, 0x09);  // DTR and OUT2, RTS down
    std::size_t written = 0;
    EXPECT_LT(SliceMsAsTheFullConnectionDrains(written), 45.0);
    EXPECT_GT(written, 0u);
}

TEST_F(LineWait, AHangUpDropsTheCarrierWithinATick) {
    EXPECT_EQ(pc::In(MSR) & 0x80, 0x80);
    ::close(caller);
    caller = -1;
    machine.TimeSlice();
    EXPECT_EQ(pc::In(MSR) & 0x88, 0x08);
}

}  // namespace
