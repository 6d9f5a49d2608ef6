#include "pc/host/paced_line.h"

#include <gtest/gtest.h>

#include "pc/testing/test_clock.h"
#include "support/memory_line.h"

namespace {

using testsupport::MemoryLine;
using testsupport::MemoryLineState;

// Bytes moved each way over one second of the clock in steps of `stepMs`,
// after a burst of what the line allows at once.
struct Flow {
    std::size_t Burst = 0;
    std::size_t PerSecond = 0;
};

Flow Measure(std::uint32_t bps, int stepMs, bool sending) {
    pc::TestClock clock;
    MemoryLineState s;
    auto line = pc::MakePacedLine(std::make_unique<MemoryLine>(s), bps, clock);
    std::vector<std::uint8_t> block(100000, 'a');
    s.FromCaller.assign(block.begin(), block.end());
    auto move = [&] { return sending ? line->Send(block) : line->Receive(block); };
    Flow f;
    f.Burst = move();
    for (int t = 0; t < 1000; t += stepMs) {
        clock.AdvanceMs(static_cast<std::uint64_t>(stepMs));
        f.PerSecond += move();
    }
    return f;
}

TEST(PacedLine, MovesBytesAtTheLinesSpeedBothWays) {
    struct Case {
        std::uint32_t Bps;
        int StepMs;
        std::size_t Burst, PerSecond;
    };
    const Case cases[] = {
        {2400, 10, 26, 240},  // two ticks' worth at once
        {2400, 50, 26, 240},
        {300, 1, 16, 30},  // at least a FIFO's worth; a byte every 33 ms, carried over the steps
        {115200, 50, 1267, 11520},
        {115200, 200, 1267, 5 * 1267},  // a quiet spell does not save up more than that
    };
    for (const auto& c : cases) {
        for (bool sending : {true, false}) {
            SCOPED_TRACE(std::to_string(c.Bps) + " bps, steps of " + std::to_string(c.StepMs) + " ms, " +
                         (sending ? "sending" : "receiving"));
            Flow f = Measure(c.Bps, c.StepMs, sending);
            EXPECT_EQ(f.Burst, c.Burst);
            EXPECT_EQ(f.PerSecond, c.PerSecond);
        }
    }
}

// The release is not woken for a byte that may not move yet (it would spin).
TEST(PacedLine, ShowsCtsLowAndStopsWaitingUntilTheNextByteIsDue) {
    pc::TestClock clock;
    MemoryLineState s;
    s.Fd = 7;
    auto line = pc::MakePacedLine(std::make_unique<MemoryLine>(s), 300, clock);
    std::vector<std::uint8_t> block(16, 'a');
    s.FromCaller.assign(block.begin(), block.end());
    EXPECT_EQ(line->Send(block), 16u);
    EXPECT_FALSE(line->ClearToSend());
    EXPECT_EQ(line->WriteFd(), -1);
    EXPECT_EQ(line->Receive(block), 16u);
    EXPECT_EQ(line->WaitFd(), -1);
    clock.AdvanceMs(34);
    EXPECT_TRUE(line->ClearToSend());
    EXPECT_EQ(line->WriteFd(), 7);
    line->Receive(std::span(block).first(0));
    EXPECT_EQ(line->WaitFd(), 7);
}

}  // namespace
