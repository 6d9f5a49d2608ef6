// The program's end: the exit chain runs last-installed first, each
// procedure puts back the one it replaced, an end inside a procedure goes on
// with the rest of the chain, and a run-time error carries its address.
#include <gtest/gtest.h>

#include <string>

#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"

namespace {

std::string trace;
pc::ExitProcedure savedA = nullptr, savedB = nullptr, savedC = nullptr;

void ProcA() {
    pc::ExitProc = savedA;
    trace += 'A';
}
void ProcB() {
    pc::ExitProc = savedB;
    trace += 'B';
    pc::Halt(7);  // an end inside the chain: the rest of the chain still runs
}
void ProcC() {
    pc::ExitProc = savedC;
    trace += 'C' + std::to_string(pc::ExitCode);
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::InitRuntime();
        trace.clear();
    }
    pc::TestMachine machine;
};

TEST_F(RuntimeTest, ChainRunsLastInstalledFirstAndGoesOnAfterAnEndInside) {
    int code = pc::RunProgram([] {
        savedA = pc::ExitProc;
        pc::ExitProc = ProcA;
        savedB = pc::ExitProc;
        pc::ExitProc = ProcB;
        savedC = pc::ExitProc;
        pc::ExitProc = ProcC;
        pc::Halt(3);
    });
    EXPECT_EQ(trace, "C3BA");
    EXPECT_EQ(code, 7);
    EXPECT_EQ(pc::ExitProc, nullptr);
}

void Deep(int depth) {
    if (depth == 0) {
        if (trace.empty()) pc::Halt(0x1FF);
        return;
    }
    Deep(depth - 1);
    trace += "unwound past";
}

TEST_F(RuntimeTest, EndFromDeepInsideUnwindsAndOnlyLowEightBitsReachTheHost) {
    int code = pc::RunProgram([&] {
        Deep(20);
        trace += "not reached";
    });
    EXPECT_EQ(trace, "");
    EXPECT_EQ(code, 0xFF);
    EXPECT_EQ(pc::ExitCode, 0x1FF);
}

TEST_F(RuntimeTest, RunErrorIsReportedWithItsAddressUnlessATrapClearsIt) {
    int line = 0;
    int code = pc::RunProgram([&] {
        line = __LINE__ + 1;
        pc::RunError(101);
    });
    EXPECT_EQ(code, 101);
    ASSERT_FALSE(machine.console().Messages.empty());
    const std::string& msg = machine.console().Messages.back();
    char offset[8];
    std::snprintf(offset, sizeof offset, "%04X.", line);
    EXPECT_EQ(msg.rfind("Runtime error 101 at ", 0), 0u) << msg;
    EXPECT_NE(msg.find(offset), std::string::npos) << msg;
    EXPECT_EQ(machine.Row(1).rfind("Runtime error 101 at ", 0), 0u) << machine.Row(1);

    // A trap in the chain that clears the error: no report, exit code 0.
    machine.console().Messages.clear();
    pc::InitRuntime();
    code = pc::RunProgram([] {
        savedA = pc::ExitProc;
        pc::ExitProc = [] {
            pc::ExitProc = savedA;
            pc::ExitCode = 0;
            pc::ErrorAddr.reset();
        };
        pc::RunError(5);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(machine.console().Messages.empty());
}

TEST_F(RuntimeTest, AnEndInsideTheChainWhileAnErrorIsReportedLeavesNoErrorBehind) {
    int code = pc::RunProgram([] {
        savedA = pc::ExitProc;
        pc::ExitProc = [] {
            pc::ExitProc = savedA;
            pc::Halt(99);  // e.g. the carrier drops while the report is written
        };
        pc::RunError(101);
    });
    EXPECT_EQ(code, 99);
    EXPECT_FALSE(pc::ErrorAddr.has_value());
    EXPECT_TRUE(machine.console().Messages.empty());
}

// The segment names the module, the offset the line: two places in one
// source file share the segment and differ in the offset.
TEST_F(RuntimeTest, AnAddressNamesTheModuleAndTheLine) {
    const int line = __LINE__ + 1;
    auto a = pc::AddressOf(std::source_location::current());
    auto b = pc::AddressOf(std::source_location::current());
    EXPECT_EQ(a.Segment, b.Segment);
    EXPECT_EQ(a.Offset, line);
    EXPECT_EQ(b.Offset, line + 1);
}

}  // namespace

namespace {

TEST(ClockTest, TickCounterRunsAt1675Over92AndNeverReachesTheWrap) {
    pc::TestClock clock;
    clock.Set(2026, 12, 23, 0, 0, 0);
    EXPECT_EQ(clock.BiosTicks(), 0);
    clock.AdvanceMs(1000);
    EXPECT_EQ(clock.BiosTicks(), 18);  // 18.2 ticks in the first second
    clock.Set(2026, 12, 23, 1, 0, 0);
    EXPECT_EQ(clock.BiosTicks(), 3600 * 1675 / 92);
    clock.Set(2026, 12, 23, 23, 59, 59);
    clock.AdvanceMs(999);
    EXPECT_EQ(clock.BiosTicks(), pc::TicksPerDay - 1);
    clock.AdvanceMs(1);  // midnight: the counter starts again, the date moves on
    EXPECT_EQ(clock.BiosTicks(), 0);
    auto t = clock.Now();
    EXPECT_EQ(t.Year * 10000 + t.Month * 100 + t.Day, 20261224);
    EXPECT_EQ(t.DayOfWeek, 4);  // 24 December 2026 is a Thursday
    EXPECT_EQ(pc::TicksAt(23, 59, 59, 99), pc::TicksPerDay - 1);
}

}  // namespace
