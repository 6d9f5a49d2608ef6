// Output through the UART driver to an unpaced host connection, on the test
// clock: a byte written to the chip leaves at the machine's next moment, not
// at the write's own, so the bytes written after the one that started the
// transmitter wait in the ring for the handler to send them together. Each
// way a program can wait after writing must still bring every byte to the
// line, and a caller's key that came in meanwhile must not wait for a tick.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "comm/timers.h"
#include "comm_fixture.h"
#include "pc/hw/hardware.h"
#include "pc/testing/test_machine.h"
#include "support/socket_line.h"

namespace commtest {
namespace {

using comm::PortDriver;

// The socket line, noting the test clock's time when it last handed bytes
// over.
class TimedLine final : public pc::ForwardingLine {
public:
    TimedLine(int fd, pc::TestClock& clock, std::uint64_t& lastSendMs)
        : ForwardingLine(std::make_unique<testline::SocketLine>(fd)), clock_(clock), lastSendMs_(lastSendMs) {}
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        const std::size_t n = inner_->Send(bytes);
        if (n > 0) lastSendMs_ = clock_.TotalWaitedMs();
        return n;
    }

private:
    pc::TestClock& clock_;
    std::uint64_t& lastSendMs_;
};

// The door's port open on COM1 over a socket pair, the caller at the other
// end; the line in front of the socket is the fixture's own.
class SocketCaller : public CommTest {
protected:
    virtual std::unique_ptr<pc::LineBackend> MakeLine(int fd) = 0;
    void SetUp() override {
        CommTest::SetUp();
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        caller = fds[1];
        pc::AttachComLine(0, MakeLine(fds[0]), {});
        port = OpenAsDoor();
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override {
        CommTest::TearDown();
        pc::DetachComLine(0);
        ::close(caller);
    }

    comm::PortRef port = nullptr;
    int caller = -1;
};

class HostLineOutput : public SocketCaller {
protected:
    std::unique_ptr<pc::LineBackend> MakeLine(int fd) override {
        return std::make_unique<TimedLine>(fd, tm.clock(), lastSendMs);
    }
    pc::UartModel& Chip() { return pc::Hw().Com(0)->Uart(); }
    // What reached the caller's end by now.
    std::string CallerGot() {
        std::string got;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    static std::string Text(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }
    void Write(const std::string& s) {
        for (char c : s) PortDriver.WriteByte(port, static_cast<std::uint8_t>(c));
    }

    std::uint64_t lastSendMs = 0;
};

TEST_F(HostLineOutput, TheRingGathersWhileTheFirstByteIsInTheChip) {
    Write(Text(300));
    // One interrupt per byte would have emptied the ring byte by byte.
    EXPECT_EQ(port->TxCount, 299);
    EXPECT_TRUE(Chip().TransmitterBusy());
    comm::IdlePoll();
    EXPECT_EQ(port->TxCount, 0);
    EXPECT_EQ(CallerGot(), Text(300));
}

TEST_F(HostLineOutput, APollingWriterFindsTheChipReadyAtItsNextLook) {
    // No interrupts: the program writes the holding register itself.
    pc::Out(static_cast<std::uint16_t>(port->UartBase + 1), 0x00);
    std::string sent;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(pc::In(static_cast<std::uint16_t>(port->UartBase + 5)) & 0x60, 0x60) << i;
        pc::Out(port->UartBase, static_cast<std::uint8_t>('A' + i % 26));
        sent.push_back(static_cast<char>('A' + i % 26));
    }
    pc::Hw().ForcedMoment();
    EXPECT_EQ(CallerGot(), sent);
}

// A key's echo or a whole text, and then the program only waits: every byte
// leaves the ring and the chip, and is on the line once the glue hands its
// gathered bytes over (at the next look).
TEST_F(HostLineOutput, EveryWaitAfterAWriteLetsTheBytesOut) {
    struct Case {
        const char* Name;
        std::function<void(comm::PortRef&)> Wait;
    };
    const Case cases[] = {
        {"time-slice release", [](comm::PortRef&) { comm::IdlePoll(); }},
        // As the door's end drains: the ring, then the chip.
        {"drain",
         [](comm::PortRef& p) {
             comm::DrainOutput(p, 18);
             comm::TransmitterEmpty(p);
         }},
        {"tick timer",
         [this](comm::PortRef&) {
             comm::TickTimer t;
             comm::StartTimer(t, 2);
             while (!comm::TimerDone(t)) tm.clock().AdvanceMs(1);
         }},
        {"line status poll", [](comm::PortRef& p) { comm::TransmitterEmpty(p); }},
        // A pause moves the lines while it lasts, as the release does.
        {"millisecond wait", [](comm::PortRef&) { comm::WaitMs(50); }},
        {"tick wait", [](comm::PortRef&) { comm::WaitTicks(1); }},
    };
    for (const std::size_t n : {1u, 300u}) {
        for (const Case& c : cases) {
            Write(Text(n));
            c.Wait(port);
            EXPECT_EQ(port->TxCount, 0) << c.Name << " " << n;
            EXPECT_FALSE(Chip().TransmitterBusy()) << c.Name << " " << n;
            // The wait's own moments need not have been looks: the bytes the
            // glue gathered go over as they would at the next one.
            pc::Hw().FlushLines();
            EXPECT_EQ(CallerGot(), Text(n)) << c.Name << " " << n;
        }
    }
}

// The text leaves at the start of the pause, not at its end, and the pause
// still lasts as long as it was asked to.
TEST_F(HostLineOutput, APauseKeepsItsLengthWhileTheTextLeaves) {
    tm.clock().AdvanceMs(1000);
    Write(Text(3000));
    const std::uint64_t start = tm.clock().TotalWaitedMs();
    comm::WaitMs(50);
    EXPECT_EQ(tm.clock().TotalWaitedMs() - start, 50u);
    EXPECT_EQ(CallerGot(), Text(3000));
    EXPECT_EQ(lastSendMs, start) << "the text waited out the pause";
}

TEST_F(HostLineOutput, AByteInTheChipReachesTheCallerWhenThePortCloses) {
    PortDriver.WriteByte(port, 'x');
    ASSERT_TRUE(Chip().TransmitterBusy());
    PortDriver.ClosePort(port);
    pc::DetachComLine(0);
    EXPECT_EQ(CallerGot(), "x");
}

TEST_F(HostLineOutput, AFarewellWrittenRightBeforeTheHangUpReachesTheCaller) {
    Write(Text(300));
    comm::SetDtr(port, false);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(caller, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, Text(300)) << "the line closes after the text, not before it";
}

// The handler's loop has moments of its own, and a look among them may bring
// a key in; alone it lies below the FIFO's trigger level, so it reaches the
// ring only with the time-out at the next moment. When that moment is the
// release's own, the program has not seen the key: the release must not
// sleep.
TEST_F(HostLineOutput, AKeyThatReachesTheRingDuringTheReleaseKeepsItAwake) {
    ASSERT_EQ(::send(caller, "k", 1, 0), 1);
    pc::Hw().ForcedMoment();  // the key is in the FIFO, its time-out not yet shown
    ASSERT_FALSE(PortDriver.ByteWaiting(port));
    tm.machine().TimeSlice();
    EXPECT_EQ(tm.clock().TotalWaitedMs(), 0u);
    ASSERT_TRUE(PortDriver.ByteWaiting(port));
    std::uint8_t key = 0;
    PortDriver.ReadByte(port, key);
    EXPECT_EQ(key, 'k');
    tm.machine().TimeSlice();
    tm.machine().TimeSlice();
    EXPECT_GT(tm.clock().TotalWaitedMs(), 0u) << "a quiet line lets the release sleep";
}

TEST_F(HostLineOutput, AFullRingEmptiesWhileTheWriterGivesTheTimeSliceAway) {
    std::string sent;
    for (std::size_t i = 0; i < 12000; ++i) {
        while (!PortDriver.CanWrite(port)) comm::IdlePoll();
        const auto b = static_cast<std::uint8_t>(i * 13);
        PortDriver.WriteByte(port, b);
        sent.push_back(static_cast<char>(b));
    }
    std::string got;
    for (int i = 0; i < 50 && got.size() < sent.size(); ++i) {
        comm::IdlePoll();
        got += CallerGot();
    }
    EXPECT_EQ(got, sent);
}

// A connection that takes nothing more: what the program wrote waits in its
// ring, where a discard reaches it, and not behind the chip. Only the chip's
// FIFO and a few character times of the line are held there.
TEST_F(HostLineOutput, AFullConnectionLeavesTheBytesInTheRingNotBehindTheChip) {
    std::string filler(1 << 20, 'x');
    std::size_t stuffed = 0;
    for (;;) {  // the connection is full before the program writes
        const ssize_t n = ::send(pc::Hw().Com(0)->Line().WaitFd(), filler.data(), filler.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        stuffed += static_cast<std::size_t>(n);
    }
    ASSERT_GT(stuffed, 0u);
    const std::string text = Text(4000);
    std::uint16_t written = 0;
    comm::WriteBlock(port, reinterpret_cast<const std::uint8_t*>(text.data()), 4000, written);
    ASSERT_EQ(written, 4000);
    for (int i = 0; i < 50; ++i) comm::IdlePoll();
    const std::uint32_t queued = comm::OutputQueued(port);
    const std::size_t behind = 4000 - queued;
    EXPECT_LE(behind, 16u + 17u + 80u) << "bytes held between the ring and the connection";
    comm::DiscardOutput(port);
    // Once the caller reads, only the held few come after the filler.
    std::string got;
    for (int i = 0; i < 200 && got.size() < stuffed + behind; ++i) {
        comm::IdlePoll();
        got += CallerGot();
    }
    EXPECT_EQ(got.size(), stuffed + behind);
}

// The socket line, counting the blocks it is handed; it can be told to take
// nothing, as a connection whose caller stopped reading.
class CountingLine final : public pc::ForwardingLine {
public:
    struct Counts {
        std::size_t Sends = 0, Biggest = 0;
        bool Refuse = false;
    };
    CountingLine(int fd, Counts& counts)
        : ForwardingLine(std::make_unique<testline::SocketLine>(fd)), counts_(counts) {}
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        if (counts_.Refuse) return 0;
        const std::size_t n = inner_->Send(bytes);
        ++counts_.Sends;
        counts_.Biggest = std::max(counts_.Biggest, n);
        return n;
    }
    bool ClearToSend() override { return !counts_.Refuse && inner_->ClearToSend(); }
    bool WantsWrite() const override { return counts_.Refuse || inner_->WantsWrite(); }

private:
    Counts& counts_;
};

class HostLineBlocks : public SocketCaller {
protected:
    std::unique_ptr<pc::LineBackend> MakeLine(int fd) override { return std::make_unique<CountingLine>(fd, counts); }
    // Writes n bytes as a program that gives its time slice away while the
    // ring is full, reading the caller's end meanwhile.
    void Send(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            while (!PortDriver.CanWrite(port)) {
                comm::IdlePoll();
                Receive();
            }
            const auto b = static_cast<std::uint8_t>(sent.size() * 7 + sent.size() / 251);
            PortDriver.WriteByte(port, b);
            sent.push_back(static_cast<char>(b));
        }
    }
    void Receive() {
        char buf[8192];
        for (ssize_t n; (n = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
    }
    void ReceiveAll() {
        for (int i = 0; i < 200 && got.size() < sent.size(); ++i) {
            comm::IdlePoll();
            Receive();
        }
    }

    CountingLine::Counts counts;
    std::string sent, got;
};

// A system call for every few dozen bytes would cost more than the whole
// chip: a connection that keeps taking is handed blocks of kilobytes once it
// has shown that it does.
TEST_F(HostLineBlocks, AConnectionThatTakesEveryBlockIsHandedBigOnes) {
    Send(128 * 1024);
    const std::size_t sendsBefore = counts.Sends;
    Send(128 * 1024);
    ReceiveAll();
    EXPECT_EQ(got, sent);
    EXPECT_GT(counts.Biggest, 1024u);
    EXPECT_LT(counts.Sends - sendsBefore, 128u * 1024 / 1024) << "blocks handed over for the second half";
}

// Once it stops taking, the line side keeps no more than the block it
// refused and the chip's few: the rest waits in the ring, where a discard
// reaches it. Nothing is lost when it takes again.
TEST_F(HostLineBlocks, AConnectionThatStopsTakingHoldsNoMoreThanTheBlockItRefused) {
    Send(64 * 1024);
    counts.Refuse = true;
    std::uint16_t written = 0;
    const std::string text(8000, 'r');
    comm::WriteBlock(port, reinterpret_cast<const std::uint8_t*>(text.data()), 8000, written);
    sent.append(text, 0, written);
    for (int i = 0; i < 50; ++i) comm::IdlePoll();
    EXPECT_LE(pc::M().ComLineHolding(0), 2048u + 16u + 17u + 80u) << "bytes between the ring and the connection";
    EXPECT_GT(comm::OutputQueued(port), 0u);
    counts.Refuse = false;
    ReceiveAll();
    EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// The FOSSIL's own buffer empties into the chip at each moment, and what it
// puts there leaves at once (no ring behind it to gather): its status says
// so right after a byte is sent, and dropping DTR right after the last byte
// cuts nothing off.
TEST(FossilHostLineOutput, WhatWasSentBeforeDtrDropsReachesTheCaller) {
    pc::TestMachine tm;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    pc::AttachComLine(0, std::make_unique<testline::SocketLine>(fds[0]), {.Fossil = true});
    auto call = [](std::uint8_t ah, std::uint8_t al) {
        pc::Registers r;
        r.AX = static_cast<std::uint16_t>(ah << 8 | al);
        r.DX = 0;
        pc::Intr(0x14, r);
        return r;
    };
    const std::string text = "Your time limit has expired, please call back tomorrow.";
    for (char c : text) EXPECT_TRUE(call(0x01, static_cast<std::uint8_t>(c)).AH() & 0x40) << c;
    call(0x06, 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, text);
    pc::DetachComLine(0);
    ::close(fds[1]);
}

}  // namespace
}  // namespace commtest
