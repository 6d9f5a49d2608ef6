// The host key input shared by the console forms: Ctrl-C from the sysop's
// terminal ends the run as the PC's Ctrl-Break (piped keys keep it as a
// key), and a discard reaches the keys still held on the host side.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pc/dos/start_up.h"
#include "pc/host/console_io.h"
#include "pc/machine/runtime.h"
#include "support/pipe_console.h"

namespace {

// Every key the keyboard gets from what is waiting now, appended to got.
// Polls for a while (longer than an input found empty is left unasked).
void TakeKeys(pc::Machine& m, std::string& got) {
    const auto until = std::chrono::steady_clock::now() + 3 * pc::HostKeyInput::RecheckAfter;
    for (int i = 0; i < 8 || std::chrono::steady_clock::now() < until; ++i) {
        m.PollKeyboard();
        while (m.Keys.ByteWaiting()) got.push_back(static_cast<char>(m.Keys.ReadByte()));
    }
}

TEST(HostKeyInputTest, CtrlCFromTheTerminalIsABreak) {
    struct Case {
        bool CtrlCBreaks;
        std::string Keys;
        int ExitCode;
    };
    for (const Case& c : std::vector<Case>{{true, "a", pc::BreakExitCode},
                                           {false,
                                            "a\x03"
                                            "b",
                                            0}}) {
        testsupport::PipeKeysMachine pm(c.CtrlCBreaks);
        pc::StartUp();
        pm.Type(
            "a\x03"
            "b");
        std::string got;
        // The machine acts on a break at its next poll.
        int code = pc::RunProgram([&] { TakeKeys(pm.machine(), got); });
        EXPECT_EQ(got, c.Keys) << c.CtrlCBreaks;
        EXPECT_EQ(code, c.ExitCode) << c.CtrlCBreaks;
    }
}

TEST(HostKeyInputTest, DiscardKeysEmptiesTheHostSideToo) {
    testsupport::PipeKeysMachine pm;
    pm.Type("abc");
    pm.machine().PollKeyboard();  // "a" in the BIOS buffer, "bc" held on the host side
    pm.Type("d");                 // typed, not yet read from the host
    pm.machine().DiscardKeys();
    pm.Type("e");
    std::string got;
    TakeKeys(pm.machine(), got);
    EXPECT_EQ(got, "e");
}

}  // namespace
