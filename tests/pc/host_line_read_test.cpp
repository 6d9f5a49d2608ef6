// How a COM port reads a host connection on the test clock, so that only
// the machine's moments move bytes: a caller who sends faster than the line
// comes in at the line's speed, between looks too, but not while the
// interrupt flag is clear, and a line that has gone quiet waits for the next
// look; the FIFO's time-out is kept only where it can show.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "pc/hw/hardware.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/socket_line.h"

namespace {

constexpr std::uint16_t Base = 0x3F8, RBR = Base, IER = Base + 1, IIR = Base + 2, FCR = Base + 2, LSR = Base + 5;

class HostLineRead : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        caller = fds[1];
        pc::AttachComLine(0, std::make_unique<testline::SocketLine>(fds[0]), {});
        pc::Out(FCR, 0x01);  // FIFO on, trigger 1
    }
    void TearDown() override {
        pc::DetachComLine(0);
        ::close(caller);
    }
    // The caller sends n numbered bytes (a socket pair takes them at once).
    std::string Send(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(numbered++ * 7 + 3));
        EXPECT_EQ(::send(caller, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
        return s;
    }
    // A polling program: reads while the line status says data is ready.
    std::string Poll() {
        std::string got;
        while (pc::In(LSR) & 0x01) got.push_back(static_cast<char>(pc::In(RBR)));
        return got;
    }
    // Polls a millisecond of the test clock apart until n bytes came (or 5 s
    // passed); ms: the milliseconds that took.
    std::string PollAsTimePasses(std::size_t n, int* ms = nullptr) {
        std::string got;
        int i = 0;
        for (; i < 5000 && got.size() < n; ++i) {
            tm.clock().AdvanceMs(1);
            got += Poll();
        }
        if (ms != nullptr) *ms = i;
        return got;
    }
    pc::TestMachine tm;
    int caller = -1;
    std::size_t numbered = 0;
};

TEST_F(HostLineRead, AFastCallerComesInAtTheLinesSpeed) {
    const std::string sent = Send(3000);
    pc::Hw().ForcedMoment();  // one look; the test clock stands still after it
    const std::string first = Poll();
    EXPECT_GE(first.size(), 16u) << "after a quiet line, at least a FIFO at once";
    EXPECT_LE(first.size(), 250u) << "at most a tick of 38400 bit/s";
    int ms = 0;
    EXPECT_EQ(first + PollAsTimePasses(sent.size() - first.size(), &ms), sent);
    EXPECT_GE(ms, 700) << "3000 bytes at 3840 a second";
}

TEST_F(HostLineRead, NothingMoreIsReadWhileTheInterruptFlagIsClear) {
    const std::string sent = Send(3000);
    pc::DisableInterrupts();
    pc::Hw().ForcedMoment();
    const std::string first = Poll();
    pc::EnableInterrupts();
    EXPECT_FALSE(first.empty());
    EXPECT_LT(first.size(), 1000u) << "a handler's loop takes one block, not what the connection holds";
    EXPECT_EQ(first + PollAsTimePasses(sent.size() - first.size()), sent);
}

TEST_F(HostLineRead, AQuietLineWaitsForTheNextLook) {
    const std::string a = Send(100);
    pc::Hw().ForcedMoment();
    EXPECT_EQ(Poll(), a) << "a short read ends the rush";
    const std::string b = Send(100);
    EXPECT_EQ(Poll(), "") << "without a look the line is not asked";
    tm.clock().AdvanceMs(1);
    std::string got;
    for (int i = 0; i < 64 && got.size() < b.size(); ++i) got += Poll();
    EXPECT_EQ(got, b);
}

TEST_F(HostLineRead, TheCharacterTimeoutFollowsTheLastRefill) {
    // Trigger 14: of 20 bytes, 16 fill the FIFO and 4 wait ahead of it; once
    // 14 are read the 6 left lie below the trigger and only the time-out
    // tells of them.
    pc::Out(FCR, 0xC1);
    pc::Out(IER, 0x01);
    const std::string sent = Send(20);
    pc::DisableInterrupts();
    pc::Hw().ForcedMoment();
    EXPECT_EQ(pc::In(IIR), 0xC4);
    std::string got;
    for (int i = 0; i < 14; ++i) got.push_back(static_cast<char>(pc::In(RBR)));
    EXPECT_EQ(pc::In(IIR), 0xC1);
    tm.clock().AdvanceMs(2);  // beyond four character times at 38400
    pc::In(LSR);
    EXPECT_EQ(pc::In(IIR), 0xCC);
    got += Poll();
    pc::EnableInterrupts();
    EXPECT_EQ(got, sent);
}

// A FIFO that nobody reads, filled beyond its trigger level (the caller's
// further bytes waiting ahead of it), has no time-out to come: the release
// sleeps its whole tick rather than waking for one.
TEST_F(HostLineRead, AnUnreadFullFifoLetsTheReleaseSleep) {
    struct Case {
        std::uint8_t Fcr;
        std::size_t Bytes;
    };
    for (const Case c : {Case{0xC1, 20}, Case{0x81, 16}, Case{0x41, 200}}) {
        pc::Out(FCR, c.Fcr);
        Send(c.Bytes);
        pc::Hw().ForcedMoment();
        tm.clock().AdvanceMs(5);
        pc::In(LSR);
        EXPECT_EQ(pc::Hw().WaitLimitMs(55), 55) << int{c.Fcr} << " " << c.Bytes;
        EXPECT_EQ(Poll().size(), c.Bytes);
    }
}

}  // namespace
