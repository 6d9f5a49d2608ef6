// The watch inside the key wait, on the test clock: the inactivity warning
// and end, a key or a hot key in between, the two-minute warning and the
// time limit, the carrier, EndCall, and where a warning is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>
#include <vector>

#include "comm/port.h"
#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_clock.h"
#include "support/files.h"
#include "watch_fixture.h"

namespace {

using namespace door;

const std::string InactivityWarning = "\x1b[1A\x07\x07Warning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
const std::string TwoMinuteWarning =
    "\x1b[1A\x07\x07Warning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D";
const std::string Expiry = "\r\nYour time limit has expired, please call back tomorrow.";

class WatchTest : public testwatch::RemoteRunTest {
protected:
    // Runs key waits until the program ends; the keys they returned are kept.
    int RunWaits() {
        return Run([this] {
            for (;;) Keys.push_back(WaitForKey());
        });
    }
    // The ms of the clock relative to the test's start.
    long long Sent(std::string_view text, int n = 0) {
        long long at = port.SentAt(text, n);
        return at < 0 ? -1 : at - static_cast<long long>(start);
    }
    std::uint64_t start = NowMs();
    std::string Keys;
};

// A pass is one tick of the clock (55 ms); the timer's seconds are ticks
// rounded, so its moments come up to half a second early.
constexpr long long Slack = 600;

TEST_F(WatchTest, NoKeyWarnsAt120AndEndsAt180WithTheTimeoutFile) {
    testsupport::TempDir texts("timeout");
    testsupport::WriteFile(texts.path() / "TIMEOUT", "Bye for now");
    BbsConfig.TextFilesPath = texts.path().string() + "/";

    EXPECT_EQ(RunWaits(), 0);
    EXPECT_TRUE(Keys.empty());
    EXPECT_EQ(port.Count(InactivityWarning), 1);
    EXPECT_NEAR(Sent(InactivityWarning), 120000, Slack);
    // TIMEOUT (its last line ended by the display), a line end, then the line in colour 7 with the clock's time
    // (a little before the 180 s: the timer counts ticks) and date at the end; the line dropped.
    const std::string head = "Bye for now\r\n\r\n\x1b[0;37mZORBEX: Inactivity occured at 10:02:5";
    const std::string tail = " on " + std::string(FormatDate('L').view()) + ".";
    const std::string out = port.Out();
    ASSERT_GE(out.size(), head.size() + 1 + tail.size());
    const std::string line = out.substr(out.size() - head.size() - 1 - tail.size());
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[head.size()]))) << line;
    EXPECT_EQ(line.substr(head.size() + 1), tail) << line;
    EXPECT_NEAR(Sent("Bye for now"), 180000, Slack);
    EXPECT_EQ(HangUps(), 1);
}

TEST_F(WatchTest, AKeyOrAConsumedHotKeyInBetweenRestartsBoth) {
    struct Case {
        const char* Name;
        std::function<void()> Activity;
        std::string KeysReturned;
    };
    const Case cases[] = {
        {"caller's key", [this] { port.Send("k"); }, "k"},
        {"sysop's key",
         [this] {
             machine.machine().Keys.Push({'s', 0x1F});
         },
         "s"},
        {"hot key F1",
         [this] {
             machine.machine().Keys.Push({0, 0x3B});
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        start = NowMs();
        Keys.clear();
        port.At(start + 150000, c.Activity);
        EXPECT_EQ(RunWaits(), 0);
        EXPECT_EQ(Keys, c.KeysReturned);
        // One warning before the key, one 120 s after it, the end 180 s after it.
        EXPECT_EQ(port.Count(InactivityWarning), 2);
        EXPECT_NEAR(Sent(InactivityWarning, 0), 120000, Slack);
        EXPECT_NEAR(Sent(InactivityWarning, 1), 270000, Slack);
        EXPECT_NEAR(Sent("ZORBEX: Inactivity"), 330000, Slack);
        TearDown();
    }
}

TEST_F(WatchTest, TheTimeLimitWarnsOnceAtTwoMinutesAndEndsTheCallAtZero) {
    // Inactivity out of the way: only the time limit acts here.
    DoorConfig.InactivitySeconds = 3000;
    DoorConfig.InactivityWarnSeconds = 2900;
    struct Case {
        std::int16_t TimeLeft;
        bool TimeLimitOn;
        long long WarnedAt;  // -1: no warning
        long long EndedAt;   // the expiry text; -1: none
    };
    for (const Case& c : {
             Case{3, true, 60000, 180000},                    // one minute change to 2, two more to 0
             Case{2, true, 0, 120000},                        // the warning's pass skips the expiry test
             Case{1, true, -1, 60000}, Case{0, true, -1, 0},  // the first key wait ends the run
             Case{-7, true, -1, 0}, Case{0, false, -1, -1},   // -T: neither; inactivity ends it
         }) {
        SCOPED_TRACE(testing::Message() << c.TimeLeft << (c.TimeLimitOn ? "" : " -T"));
        SetUp();
        DoorConfig.InactivitySeconds = 3000;
        DoorConfig.InactivityWarnSeconds = 2900;
        DoorConfig.TimeLimitOn = c.TimeLimitOn;
        StartTimeBase(c.TimeLeft);
        start = NowMs();
        EXPECT_EQ(RunWaits(), 0);
        EXPECT_EQ(port.Count(TwoMinuteWarning), c.WarnedAt < 0 ? 0 : 1);
        if (c.WarnedAt >= 0) {
            EXPECT_NEAR(Sent(TwoMinuteWarning), c.WarnedAt, Slack);
        }
        EXPECT_EQ(port.Count(Expiry), c.EndedAt < 0 ? 0 : 1);
        if (c.EndedAt >= 0) {
            EXPECT_NEAR(Sent(Expiry), c.EndedAt, Slack);
            // Light grey on black first (ANSI is on), the text last of all.
            const std::string tail = "\x1b[0;37m\x1b[40m" + Expiry;
            ASSERT_GE(port.Out().size(), tail.size());
            EXPECT_EQ(port.Out().substr(port.Out().size() - tail.size()), tail);
        } else {
            EXPECT_NEAR(Sent("ZORBEX: Inactivity"), 3000000, Slack);
        }
        EXPECT_EQ(HangUps(), 1);
        TearDown();
    }
}

// A caller who reads nothing holds every write: the watch runs inside the
// wait, and whatever ends the run ends it in time, the line dropped, though
// its texts cannot leave.
TEST_F(WatchTest, AWriteTheCallerNeverTakesStillEndsAtTheWatchsTimes) {
    struct Case {
        const char* Name;
        std::int16_t TimeLeft;
        bool TimeLimitOn;
        long long AltHAt;   // the sysop's Alt-H; -1: none
        long long EndedAt;  // ms from the start
    };
    for (const Case& c : {
             Case{"the time limit", 1, true, -1, 60000},
             Case{"inactivity", 60, false, -1, 180000},
             Case{"the sysop's hang-up", 60, true, 30000, 30000},
         }) {
        SCOPED_TRACE(c.Name);
        SetUp();
        DoorConfig.TimeLimitOn = c.TimeLimitOn;
        StartTimeBase(c.TimeLeft);
        start = NowMs();
        port.HoldCts(true);
        if (c.AltHAt >= 0)
            port.At(start + static_cast<std::uint64_t>(c.AltHAt), [this] { machine.machine().Keys.Push({0, 0x23}); });
        EXPECT_EQ(Run([] {
                      for (;;) DoorWrite(PString().append(200, 'x'));
                  }),
                  0);
        const auto ended = static_cast<long long>(NowMs() - start);
        // The end's texts wait about a second, the hang-up half of one.
        EXPECT_GE(ended, c.EndedAt - Slack);
        EXPECT_LE(ended, c.EndedAt + 3000);
        EXPECT_EQ(HangUps(), 1);
        port.HoldCts(false);
        TearDown();
    }
}

TEST_F(WatchTest, ASysopsKeyTypedWhileAWriteWaitsIsTheNextKey) {
    port.HoldCts(true);
    port.At(start + 1000, [this] { machine.machine().Keys.Push({'s', 0x1F}); });
    port.At(start + 2000, [this] { port.HoldCts(false); });
    EXPECT_EQ(Run([this] {
                  for (int i = 0; i < 40; ++i) DoorWrite(PString().append(200, 'x'));
                  Keys.push_back(WaitForKey());
                  pc::Halt(7);
              }),
              7);
    EXPECT_EQ(Keys, "s");
    const std::string out = port.Out();
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 40 * 200) << "every byte goes out once the caller reads";
}

// The watch's own steps give the machine its moments, and the line may take
// what waited there: the write goes on at once, no tick given away.
TEST_F(WatchTest, AWriteGoesOnAtOnceWhenTheLineTookBytesDuringTheWatch) {
    port.HoldCts(true);
    const std::vector<std::uint8_t> filler(comm::OutputRoom(DoorPort), 'f');
    std::uint16_t written = 0;
    comm::WriteBlock(DoorPort, filler.data(), static_cast<std::uint16_t>(filler.size()), written);
    ASSERT_FALSE(comm::PortDriver.CanWrite(DoorPort));
    // Let go at the next moment of the machine, not now.
    port.Peer().HoldCts(false);
    const auto before = NowMs();
    EXPECT_EQ(Run([] { DoorWrite("x"); }), 0);
    EXPECT_EQ(NowMs(), before);
    EXPECT_EQ(port.Out().back(), 'x');
}

TEST_F(WatchTest, WithoutADropFileThereIsNoTimeLimit) {
    DoorConfig.DropFileRead = false;
    StartTimeBase(0);  // what a run without a drop file has
    EXPECT_EQ(RunWaits(), 0);
    EXPECT_EQ(port.Count(Expiry), 0);
    EXPECT_NEAR(Sent("ZORBEX: Inactivity"), 180000, Slack);
}

TEST_F(WatchTest, CarrierLossEndsTheWaitWith99UnlessTheCheckIsOff) {
    port.DropCarrier(start + 5000);
    EXPECT_EQ(RunWaits(), 99);
    EXPECT_NEAR(static_cast<long long>(NowMs() - start), 5000, Slack);
    EXPECT_EQ(machine.console().Messages, std::vector<std::string>{"No carrier..., Exiting with error level 99."});
    EXPECT_TRUE(port.Out().empty());
    EXPECT_EQ(HangUps(), 0);

    SetUp();
    DoorConfig.CarrierCheck = false;  // -C
    port.DropCarrier(NowMs() + 5000);
    port.Type("z", NowMs() + 5000);
    EXPECT_EQ(Run([] { EXPECT_EQ(WaitForKey(), 'z'); }), 0);
    EXPECT_TRUE(machine.console().Messages.empty());
}

TEST_F(WatchTest, EndCallDropsTheLineOnlyInARemoteRun) {
    for (bool local : {false, true}) {
        SetUp();
        DoorConfig.LocalMode = local;
        EXPECT_EQ(Run([] { EndCall(); }), 0);
        EXPECT_EQ(HangUps(), local ? 0 : 1);
        if (!local) {
            // The caller's side sees DTR down for 8 ticks, then up again.
            const auto& dtr = port.Peer().DtrChanges();
            ASSERT_EQ(dtr.size(), 2u);
            EXPECT_FALSE(dtr[0].On);
            EXPECT_TRUE(dtr[1].On);
            EXPECT_NEAR(static_cast<double>(dtr[1].AtMs - dtr[0].AtMs), 8 * 54.925, 27.0);  // within half a tick
        }
        TearDown();
    }
    // No hook wired (no modem record): the program still ends.
    SetUp();
    DoorHangUpHook = nullptr;
    EXPECT_EQ(Run([] { EndCall(); }), 0);
}

TEST_F(WatchTest, AWarningIsDrawnOnTheLineAboveAndTheCursorPutBack) {
    auto& screen = machine.machine().Screen;
    screen.GotoXY(10, 5);
    WriteWarning("Warning: Less then 2 minutes remaining for this call.");
    EXPECT_EQ(screen.WhereX(), 10);
    EXPECT_EQ(screen.WhereY(), 5);
    EXPECT_EQ(machine.Row(4).substr(9, 53), "Warning: Less then 2 minutes remaining for this call.");
    EXPECT_EQ(machine.Row(4).substr(0, 9), std::string(9, ' '));
    // Two beeps on the local speaker (400 Hz, 300 Hz, silence each).
    EXPECT_EQ(machine.machine().Tones().size(), 6u);
    EXPECT_EQ(port.Out(), TwoMinuteWarning);
}

pc::TestClock* shellClock = nullptr;

TEST_F(WatchTest, ACallThatOutstaysItsTimeInTheShellEndsAtTheNextKeyWait) {
    DoorConfig.InactivitySeconds = 30000;  // the shell's hour is no inactivity
    DoorConfig.InactivityWarnSeconds = 29000;
    shellClock = &machine.clock();
    ShellKeyHook = [] { shellClock->AdvanceMs(61 * 60 * 1000); };
    machine.TypeKey({0, 0x24});  // Alt-J
    const int exit = RunWaits();
    ShellKeyHook = nullptr;
    EXPECT_EQ(exit, 0);
    EXPECT_TRUE(Keys.empty());
    EXPECT_EQ(port.Count("Thnx for waiting."), 1);
    EXPECT_EQ(port.Count(Expiry), 1);
    EXPECT_GT(port.Out().find(Expiry), port.Out().find("Thnx for waiting."));
    EXPECT_EQ(HangUps(), 1);
}

}  // namespace
