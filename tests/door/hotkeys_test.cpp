// The sysop's hot keys against the test machine's cells and the caller's
// line: which keys are consumed, the Shift steps with their limits and
// redraws, the markers, the chat, throw-out, hang-up, lock-out, noise, the
// screen-lines toggle, and the hooks of the send and shell keys.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "door/input/file_prompts.h"
#include "door/input/hotkeys.h"
#include "door/input/keys.h"
#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "support/files.h"
#include "watch_fixture.h"

namespace {

using namespace door;

constexpr std::uint8_t Shift = pc::LeftShiftFlag;

// Scan codes.
constexpr std::uint8_t ScanIns = 0x52, ScanDel = 0x53, ScanHome = 0x47, ScanEnd = 0x4F, ScanPgUp = 0x49,
                       ScanPgDn = 0x51, ScanUp = 0x48, ScanDown = 0x50, ScanRight = 0x4D, ScanLeft = 0x4B,
                       ScanF1 = 0x3B, ScanAltC = 0x2E, ScanAltQ = 0x10, ScanAltH = 0x23, ScanAltG = 0x22,
                       ScanAltT = 0x14, ScanAltS = 0x1F, ScanAltJ = 0x24, ScanAltZ = 0x2C, ScanAltL = 0x26;

class HotKeyTest : public testwatch::RemoteRunTest {
protected:
    void SetUp() override {
        RemoteRunTest::SetUp();
        BbsConfig.BoardName = "The Test Board";
        BbsConfig.TextFilesPath = texts.path().string() + "/";
        BbsConfig.BbsColor5 = "\x1b[1;33m";  // the sysop's chat colour, yellow
        BbsConfig.BbsColor6 = "\x1b[1;36m";  // the caller's, light cyan
        // The shell and the transfer set their hooks at their start-up (the
        // gate's start-up test pins both), and neither is linked here: these
        // cases look at the keys' own frame around them, with a stand-in
        // send so that Alt-Z reaches its prompt.
        ShellKeyHook = nullptr;
        SendFileHook = [](std::string_view) { return true; };
    }
    void TearDown() override {
        SendFileHook = nullptr;
        RemoteRunTest::TearDown();
    }

    // One key typed locally (with the given shift state), then a plain "x"
    // with none: the key the door's wait returns first, and the exit code
    // (0 when the wait returned).
    struct Result {
        int Key = -1;
        int Exit = 0;
    };
    Result Press(std::uint8_t scan, std::uint8_t flags = 0) {
        machine.TypeKey({0, scan}, flags);
        machine.TypeKey({'x', 0x2D}, 0);
        Result r;
        r.Exit = Run([&r] { r.Key = WaitForKey(); });
        return r;
    }
    pc::Cell CellAt(int column, int row) { return machine.machine().Screen.At(column, row); }
    std::string Cells(int column, int row, int count) { return machine.Row(row).substr(column - 1, count); }
    std::uint8_t Attr(std::uint8_t fg) const {
        return static_cast<std::uint8_t>((fg & 0x8f) | ((DoorConfig.StatusBackColor & 7) << 4));
    }
    const std::vector<pc::ToneEvent>& Tones() { return machine.machine().Tones(); }

    testsupport::TempDir texts{"hot"};
};

TEST_F(HotKeyTest, ShiftKeysWithoutShiftReachTheDoorAndEveryHotKeyIsConsumed) {
    struct Case {
        std::uint8_t Scan;
        std::uint8_t Flags;
        int Key;  // what the wait returns first: the key itself, or "x" when consumed
    };
    for (const Case& c : {
             Case{ScanIns, 0, KeyIns},
             Case{ScanDel, 0, KeyDel},
             Case{ScanHome, 0, KeyHome},
             Case{ScanEnd, 0, KeyEnd},
             Case{ScanPgUp, 0, KeyPgUp},
             Case{ScanPgDn, 0, KeyPgDn},
             Case{ScanUp, 0, KeyUp},
             Case{ScanDown, 0, KeyDown},
             Case{ScanRight, 0, KeyRight},
             Case{ScanLeft, 0, KeyLeft},
             Case{ScanIns, Shift, 'x'},
             Case{ScanHome, pc::RightShiftFlag, 'x'},
             Case{ScanPgUp, Shift, 'x'},
             Case{ScanPgDn, Shift, 'x'},
             Case{ScanUp, Shift, 'x'},
             Case{ScanDown, Shift, 'x'},
             Case{ScanRight, Shift, 'x'},
             Case{ScanLeft, Shift, 'x'},
             Case{ScanF1, 0, 'x'},
             Case{0x44, 0, 'x'},
             Case{ScanAltG, 0, 'x'},
             Case{ScanAltS, 0, 'x'},
             Case{ScanAltJ, 0, 'x'},
             Case{0x1E, 0, 0x9E},                      // Alt-A: no hot key
             Case{0x3B + 25, Shift, 0x3B + 25 + 128},  // Shift-F1 has its own code: not one of the Shift keys
         }) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.Scan) << " flags " << int(c.Flags));
        Result r = Press(c.Scan, c.Flags);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_EQ(r.Key, c.Key);
        machine.console().Script.clear();
    }
    // Alt-T's and Alt-Z's prompts read the local keyboard themselves: ESC ends them.
    for (std::uint8_t scan : {ScanAltT, ScanAltZ}) {
        machine.TypeKey({0, scan});
        machine.Type("\x1bx");
        EXPECT_EQ(Run([] { EXPECT_EQ(WaitForKey(), 'x'); }), 0);
    }
    // With the sysop keys switched off the hot key is a key like any other.
    DoorConfig.SysopKeysOff = true;
    EXPECT_EQ(Press(ScanF1).Key, KeyF1);
}

TEST_F(HotKeyTest, SecurityLevelStepsStopAt255AndAt0AndRedrawOnPage2) {
    struct Case {
        std::uint16_t Level;
        std::uint8_t Scan;
        std::uint16_t Expected;
        const char* Shown;
    };
    for (const Case& c :
         {Case{253, ScanPgUp, 255, "255"}, Case{3, ScanPgDn, 0, "  0"}, Case{300, ScanPgDn, 0, "  0"},
          Case{300, ScanPgUp, 255, "255"}, Case{5, ScanPgDn, 0, "  0"}, Case{100, ScanPgUp, 105, "105"}}) {
        SCOPED_TRACE(c.Level);
        DoorUser.SecurityLevel = c.Level;
        ShowStatusPage(2);
        const std::size_t tones = Tones().size();
        EXPECT_EQ(Press(c.Scan, Shift).Key, 'x');
        EXPECT_EQ(DoorUser.SecurityLevel, c.Expected);
        EXPECT_EQ(Cells(7, 1, 3), c.Shown);
        for (int col = 7; col <= 9; ++col) EXPECT_EQ(CellAt(col, 1).Attr, Attr(DoorConfig.StatusHighlightColor));
        // The click: 200 Hz, then silence 5 ms later.
        ASSERT_EQ(Tones().size(), tones + 2);
        EXPECT_EQ(Tones()[tones].Hz, 200);
        EXPECT_EQ(Tones()[tones + 1].Hz, 0);
        EXPECT_EQ(Tones()[tones + 1].AtMs - Tones()[tones].AtMs, 5u);
    }
    // Another page shown: the value changes, nothing is drawn over the page.
    ShowStatusPage(5);
    const std::string row1 = machine.Row(1);
    EXPECT_EQ(Press(ScanPgDn, Shift).Key, 'x');
    EXPECT_EQ(DoorUser.SecurityLevel, 100);
    EXPECT_EQ(machine.Row(1), row1);
}

TEST_F(HotKeyTest, TimeStepsStayWithin0And999AndRedrawTheMinutesOnPage2) {
    struct Case {
        std::int16_t TimeLeft;
        std::uint8_t Scan;
        std::int16_t Expected;
        const char* Shown;
    };
    DoorConfig.TimeLimitOn = false;  // the steps alone; the limit's own test is below
    for (const Case& c : {Case{3, ScanLeft, 0, "  0"}, Case{999, ScanUp, 999, "999"}, Case{997, ScanRight, 999, "999"},
                          Case{10, ScanDown, 9, "  9"}, Case{-5, ScanUp, 0, "  0"}, Case{0, ScanDown, 0, "  0"},
                          Case{60, ScanRight, 65, " 65"}}) {
        SCOPED_TRACE(c.TimeLeft);
        StartTimeBase(c.TimeLeft);
        ShowStatusPage(2);
        EXPECT_EQ(Press(c.Scan, Shift).Key, 'x');
        EXPECT_EQ(TimeBase.TimeLeft, c.Expected);
        // Minutes left now, not the base: the clock has not passed a minute.
        EXPECT_EQ(Cells(7, 2, 3), c.Shown);
        EXPECT_EQ(CellAt(7, 2).Attr, Attr(DoorConfig.StatusHighlightColor));
    }
    // The minutes shown are those left: ten minutes into the call, 65 + 1
    // gives 56.
    StartTimeBase(65);
    machine.clock().AdvanceMs(10 * 60 * 1000);
    EXPECT_EQ(Press(ScanUp, Shift).Key, 'x');
    EXPECT_EQ(Cells(7, 2, 3), " 56");

    // With the limit on, a step down to 0 ends the call at the same wait.
    DoorConfig.TimeLimitOn = true;
    machine.console().Script.clear();
    StartTimeBase(3);
    Result r = Press(ScanLeft, Shift);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Key, -1);
    EXPECT_NE(port.Out().find("Your time limit has expired"), std::string::npos);
    EXPECT_EQ(HangUps(), 1);
}

TEST_F(HotKeyTest, VipAndKillUserToggleWithTheirMarkersClickAndSweep) {
    ShowStatusPage(1);
    EXPECT_EQ(Press(ScanIns, Shift).Key, 'x');
    EXPECT_EQ(DoorUser.Vip, 1);
    EXPECT_EQ(CellAt(78, 1), (pc::Cell{0x04, Attr(MarkerGreen)}));
    EXPECT_EQ(Tones().back().Hz, 0);
    EXPECT_EQ(Tones()[Tones().size() - 2].Hz, 200);
    EXPECT_EQ(Press(ScanIns, Shift).Key, 'x');
    EXPECT_EQ(DoorUser.Vip, 0);
    EXPECT_EQ(CellAt(78, 1), (pc::Cell{' ', Attr(DoorConfig.StatusTextColor)}));

    // Kill User: a sweep of 1 ms per hertz, down when it goes on, up when off.
    ShowStatusPage(2);
    for (std::uint8_t expected : {1, 0}) {
        const std::uint64_t before = machine.clock().MonotonicMs();
        EXPECT_EQ(Press(ScanDel, Shift).Key, 'x');
        EXPECT_EQ(DoorUser.KillUser, expected);
        // The machine keeps the last tones only: the sweep's end, a step of
        // 1 Hz each millisecond, then the silence.
        const auto& t = Tones();
        ASSERT_GE(t.size(), 500u);
        EXPECT_EQ(t.back().Hz, 0);
        EXPECT_EQ(t[t.size() - 2].Hz, expected ? 2000 : 4000);
        for (std::size_t i = t.size() - 500; i < t.size() - 2; ++i) {
            EXPECT_EQ(t[i + 1].Hz - t[i].Hz, expected ? -1 : 1);
            EXPECT_EQ(t[i + 1].AtMs - t[i].AtMs, 1u);
        }
        EXPECT_GE(machine.clock().MonotonicMs() - before, 2001u);
        const pc::Cell marker =
            expected ? pc::Cell{0x04, Attr(MarkerRed)} : pc::Cell{' ', Attr(DoorConfig.StatusTextColor)};
        EXPECT_EQ(CellAt(62, 2), marker);
    }
    // Shift-Home: the caller's bell.
    EXPECT_EQ(Press(ScanHome, Shift).Key, 'x');
    EXPECT_EQ(port.Out(), "\x07");
}

TEST_F(HotKeyTest, TheScreenLinesToggleKeepsTheBarAndTheWindow) {
    auto& screen = machine.machine().Screen;
    struct Case {
        pc::VideoAdapter Adapter;
        bool Bar;
        int TallRows;  // after the first Shift-End
    };
    for (const Case& c : {Case{pc::VideoAdapter::Vga, true, 50}, Case{pc::VideoAdapter::Ega, true, 43},
                          Case{pc::VideoAdapter::Vga, false, 50}, Case{pc::VideoAdapter::Cga, true, 25}}) {
        SCOPED_TRACE(testing::Message() << int(c.Adapter) << (c.Bar ? " bar" : ""));
        SetUp();
        screen.SetMode(pc::ModeColor80);
        screen.SetAdapter(c.Adapter);
        screen.SetTextAttr(0x1E);
        if (c.Bar) ShowStatusPage(4);
        const std::string bar1 = machine.Row(1);
        for (int rows : {c.TallRows, 25}) {
            EXPECT_EQ(Press(ScanEnd, Shift).Key, 'x');
            EXPECT_EQ(screen.Rows(), rows);
            EXPECT_EQ(DoorConfig.TallScreen, rows != 25);
            EXPECT_EQ(screen.TextAttr(), 0x1E);  // the text colour survives
            EXPECT_EQ(screen.WindowTop(), c.Bar ? 3 : 1);
            EXPECT_EQ(screen.WindowBottom(), rows);
            if (c.Bar) {
                EXPECT_EQ(machine.Row(1), bar1);
                EXPECT_EQ(Cells(1, 2, 11), " Lock rate ");
            }
        }
    }
}

TEST_F(HotKeyTest, TheChatShowsEachSideInItsColourUntilEitherSidesEsc) {
    testsupport::WriteFile(texts.path() / "CHATSTART", "Chat on");
    testsupport::WriteFile(texts.path() / "CHATEND", "Chat off");
    const std::uint64_t t = NowMs();
    machine.TypeKey({0, ScanAltC});
    machine.Type("a\r");
    port.Type("b\b", t + 1000);
    port.Type("\x1b", t + 2000);  // the caller's ESC alone
    std::uint8_t after = 0;
    // After the chat the wait goes on: the next key is the door's.
    port.Type("z", t + 3000);
    EXPECT_EQ(Run([&after] { after = WaitForKey(); }), 0);
    EXPECT_EQ(after, 'z');

    const std::string sysop = "\x1b[1;33m", caller = "\x1b[1;36m";
    EXPECT_EQ(port.Out(), "Chat on\r\n" + sysop + "a" + "\r\n" + sysop + "\r" + caller + "b" + "\x1b[1D " + caller +
                              "\b" + caller + "\x1b" + "Chat off\r\n");
    // On the local screen, below CHATSTART: the sysop's "a" in yellow.
    EXPECT_EQ(CellAt(1, 2).Ch, 'a');
    EXPECT_EQ(CellAt(1, 2).Attr & 0x0F, 14);
}

TEST_F(HotKeyTest, SysopChatLeavesItsLastKey) {
    machine.Type("q\x1b");
    std::uint8_t key = KeyAltC;
    EXPECT_EQ(Run([&key] { SysopChat(key); }), 0);
    EXPECT_EQ(key, 27);
    EXPECT_EQ(port.Out(), "\x1b[1;33mq\x1b[1;33m\x1b");
}

TEST_F(HotKeyTest, ThrowOutCountsDownAndEndsWith1WithoutHangingUp) {
    EXPECT_EQ(Press(ScanAltQ).Exit, 1);
    EXPECT_EQ(port.Out(),
              "\x1b[0;1;37m\x1b[40m\x1b[2J\x07\r\nThe Sysop is throwing you out of the door!\r\n"
              "Standby as control returns to The Test Board\r\n5 4 3 2 1 Poff!");
    for (const char* digit : {"4 ", "3 ", "2 ", "1 "})
        EXPECT_EQ(port.SentAt(digit) - port.SentAt(std::string(1, static_cast<char>(digit[0] + 1)) + " "), 200);
    EXPECT_EQ(port.SentAt("Poff!") - port.SentAt("1 "), 200);
    EXPECT_EQ(HangUps(), 0);
}

TEST_F(HotKeyTest, HangUpAndLockOutEndTheCallThroughTheLine) {
    testsupport::WriteFile(texts.path() / "LOCKOUT", "Locked out");
    DoorUser.SecurityLevel = 90;
    EXPECT_EQ(Press(ScanAltH).Exit, 0);
    EXPECT_EQ(HangUps(), 1);
    EXPECT_EQ(DoorUser.SecurityLevel, 90);
    EXPECT_TRUE(port.Out().empty());

    // The hang-up's ticks took the "x" into the type-ahead.
    machine.console().Script.clear();
    machine.machine().DiscardKeys();
    EXPECT_EQ(Press(ScanAltL).Exit, 0);
    EXPECT_EQ(HangUps(), 2);
    EXPECT_EQ(DoorUser.SecurityLevel, 0);
    EXPECT_EQ(port.Out(), "Locked out\r\n");
}

TEST_F(HotKeyTest, LineNoiseIs8To22BytesFrom33To254AndClearScreenClears) {
    std::set<std::size_t> lengths;
    for (int i = 0; i < 40; ++i) {
        port.Reset();
        EXPECT_EQ(Press(ScanAltG).Key, 'x');
        EXPECT_GE(port.Out().size(), 8u);
        EXPECT_LE(port.Out().size(), 22u);
        for (char ch : port.Out()) {
            EXPECT_GE(static_cast<std::uint8_t>(ch), 33);
            EXPECT_LE(static_cast<std::uint8_t>(ch), 254);
        }
        lengths.insert(port.Out().size());
    }
    EXPECT_GT(lengths.size(), 3u);  // random, not one fixed length

    port.Reset();
    EXPECT_EQ(Press(ScanAltS).Key, 'x');
    EXPECT_EQ(port.Out(), "\x1b[2J");
}

int sendCalls = 0, shellCalls = 0;
std::string sentPath;
testwatch::WatchedCaller* shellPort = nullptr;

TEST_F(HotKeyTest, SendAndShellRunTheirHooksAndDoNothingWithoutThem) {
    // Without the transfer's send hook Alt-Z does nothing.
    SendFileHook = nullptr;
    ASSERT_EQ(ShellKeyHook, nullptr);
    EXPECT_EQ(Press(ScanAltZ).Key, 'x');
    EXPECT_EQ(Press(ScanAltJ).Key, 'x');
    EXPECT_TRUE(port.Out().empty());

    sendCalls = shellCalls = 0;
    SendFileHook = [](std::string_view name) {
        ++sendCalls;
        sentPath = std::string(name);
        return true;
    };
    ShellKeyHook = [] {
        ++shellCalls;
        shellPort->Send("typed while away");
        shellPort->Settle();  // the shell's time: the bytes reach the ring
    };
    shellPort = &port;
    // Alt-Z asks for the path on the local screen and hands a file that is
    // there to the send.
    const std::string path = (texts.path() / "SEND.ZIP").string();
    testsupport::WriteFile(texts.path() / "SEND.ZIP", "zip");
    machine.TypeKey({0, ScanAltZ}, 0);
    machine.Type(path + "\r");
    machine.TypeKey({'x', 0x2D}, 0);
    int key = -1;
    Run([&key] { key = WaitForKey(); });
    EXPECT_EQ(key, 'x');
    EXPECT_EQ(sendCalls, 1);
    EXPECT_EQ(sentPath, path);
    EXPECT_TRUE(port.Out().empty());
    EXPECT_EQ(Press(ScanAltJ).Key, 'x');
    EXPECT_EQ(shellCalls, 1);
    // The caller's keys from the shell's time are purged on the way back.
    port.Settle();
    EXPECT_EQ(port.Unread(), 0u);
    EXPECT_FALSE(DoorKeyPressed());
    EXPECT_EQ(port.Out(), "SysOp has left the building...Thnx for waiting.");

    // No sysop's console to give the shell to: the caller is told nothing,
    // the sysop's log gets a line.
    port.Forget();
    machine.console().SysopThere = false;
    EXPECT_EQ(Press(ScanAltJ).Key, 'x');
    EXPECT_EQ(shellCalls, 1);
    EXPECT_TRUE(port.Out().empty()) << port.Out();
    ASSERT_FALSE(machine.console().Messages.empty());
    EXPECT_NE(machine.console().Messages.back().find("no local console"), std::string::npos);
    SendFileHook = nullptr;
    ShellKeyHook = nullptr;
}

}  // namespace
