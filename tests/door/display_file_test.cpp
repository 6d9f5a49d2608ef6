// Display files on small fixtures in a BBS folder: which file is chosen, the
// line-end rules (Ctrl-Z, lone CR, empty lines, no final line end), the More
// prompt and its answers, and the ends of a display (no file, a file held by
// another node, the carrier gone). Checked on what the caller is sent (a fake
// port) and on the test console.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "comm/port.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/dos/dos.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"
#include "support/files.h"

namespace door {

namespace {

namespace fs = std::filesystem;

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) {
        s += 'L';
        s += std::to_string(i);
        s += "\r\n";
    }
    return s;
}

class DisplayFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        caller.Open();
        DoorConfig.CarrierCheck = true;
    }
    void TearDown() override {
        caller.Close();
        // Every way out of a display closes the file.
        EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
    }

    void File(const std::string& name, const std::string& bytes) { testsupport::WriteFile(dir_ / name, bytes); }
    // Shows the file and returns what the caller got.
    std::string Show(const std::string& name, bool more = false) {
        caller.Forget();
        DisplayFile(name, more);
        return caller.Received();
    }
    // The same behind a held CTS, let go once the display returned: what
    // the display queued and then purged never reaches the caller.
    std::string ShowHeld(const std::string& name) {
        caller.HoldCts(true);
        caller.Forget();
        DisplayFile(name, true);
        EXPECT_EQ(caller.Received(), "");
        caller.HoldCts(false);
        return caller.Received();
    }
    std::string Screen() const {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += tm.Row(row) + "\n";
        return all;
    }

    pc::TestMachine tm;
    doortest::CallerLine caller{tm};
    testsupport::TempDir tmp_{"display", testsupport::TempDir::Enter::Yes};
    const fs::path dir_ = tmp_.path();
};

TEST_F(DisplayFileTest, TheCallersAnsiSettingPicksTheFile) {
    struct Case {
        const char* Name;
        std::vector<const char*> Files;
        bool Ansi;
        std::string Shown;
        bool Folder = false;  // LOCKOUT is a folder
    };
    const std::vector<Case> cases = {
        {"ANSI takes .ANS", {"LOCKOUT.ANS", "LOCKOUT.ASC"}, true, "LOCKOUT.ANS"},
        {"without ANSI .ASC", {"LOCKOUT.ANS", "LOCKOUT.ASC"}, false, "LOCKOUT.ASC"},
        {"the name as given wins with ANSI", {"LOCKOUT", "LOCKOUT.ANS", "LOCKOUT.ASC"}, true, "LOCKOUT"},
        {"the name as given wins without", {"LOCKOUT", "LOCKOUT.ANS", "LOCKOUT.ASC"}, false, "LOCKOUT"},
        {"ANSI falls back to .ASC", {"LOCKOUT.ASC"}, true, "LOCKOUT.ASC"},
        {"never .ANS without ANSI", {"LOCKOUT.ANS"}, false, ""},
        {"no file at all", {}, true, ""},
        {"a folder of that name is no file", {"LOCKOUT.ASC"}, false, "LOCKOUT.ASC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
        if (c.Folder) fs::create_directories(dir_ / "LOCKOUT");
        for (const char* f : c.Files) File(f, std::string(f) + "\r\n");
        DoorConfig.AnsiOn = c.Ansi;
        tm.machine().Screen.ClearWindow();
        EXPECT_EQ(Show("LOCKOUT"), c.Shown.empty() ? "" : c.Shown + "\r\n");
        EXPECT_EQ(tm.Row(1).substr(0, 12), (c.Shown + std::string(12, ' ')).substr(0, 12));
    }
}

TEST_F(DisplayFileTest, NamesAreCutTo79Bytes) {
    const std::string name79(79, 'n');
    File(name79, "long\r\n");
    EXPECT_EQ(Show(name79 + "IGNORED"), "long\r\n");
    // An added extension is cut away too, so the 79-byte name is found again.
    File(name79.substr(0, 77) + ".A", "cut ext\r\n");
    DoorConfig.AnsiOn = true;
    EXPECT_EQ(Show(name79.substr(0, 77)), "cut ext\r\n");
}

TEST_F(DisplayFileTest, LineEndsAndTheEndOfTheText) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Sent;
    };
    const std::vector<Case> cases = {
        {"empty file: nothing, not even a line end", "", ""},
        {"CR LF lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"lone CR lines look the same", "one\rtwo\r", "one\r\ntwo\r\n"},
        {"a last line without its end gets one", "one\r\ntwo", "one\r\ntwo\r\n"},
        {"Ctrl-Z in a line ends it and the display",
         "AB\x1a"
         "CD\r\nEF\r\n",
         "AB\r\n"},
        {"Ctrl-Z after a line end",
         "AB\r\n\x1a"
         "CD\r\n",
         "AB\r\n"},
        {"a Ctrl-Z first shows nothing",
         "\x1a"
         "AB\r\n",
         ""},
        {"empty lines go out as their own bytes", "A\r\n\r\nB\r\n", "A\r\n\r\nB\r\n"},
        {"empty lone-CR lines show as empty lines", "A\r\r\rB\r", "A\r\n\r\n\r\nB\r\n"},
        {"CR LF LF: the second LF is a byte of the next line", "A\r\n\nB\r\n", "A\r\n\nB\r\n"},
        {"inline codes never form", "|14x@USERNAME@@X0F|\r\n", "|14x@USERNAME@@X0F|\r\n"},
        {"ANSI sequences pass unchanged", "\x1b[2J\x1b[1;31mRed\x1b[0m\r\n", "\x1b[2J\x1b[1;31mRed\x1b[0m\r\n"},
        {"a bell inside a line is sent", "A\x07Z\r\n", "A\x07Z\r\n"},
        // The file comes in blocks of 128 bytes: lines and ends across them.
        {"a line longer than a block", std::string(300, 'x') + "\r\nB\r\n", std::string(300, 'x') + "\r\nB\r\n"},
        {"a line end split between blocks", std::string(127, 'x') + "\r\nB\r\n", std::string(127, 'x') + "\r\nB\r\n"},
        {"a Ctrl-Z first in the second block", std::string(128, 'x') + "\x1a" + "CD\r\n",
         std::string(128, 'x') + "\r\n"},
        {"a Ctrl-Z last in the first block", std::string(127, 'x') + "\x1a" + "CD\r\n", std::string(127, 'x') + "\r\n"},
    };
    DoorConfig.AnsiOn = true;
    DoorUser.UserName = "Joe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        File("SHOW.ASC", c.Bytes);
        EXPECT_EQ(Show("SHOW"), c.Sent);
    }
}

TEST_F(DisplayFileTest, AnAnsiScreenIsDrawnLocally) {
    DoorConfig.AnsiOn = true;
    File("CHATSTART.ANS", "\x1b[2J\x1b[3;10H\x1b[1;33mChat\r\nnext\r\nsysop@board|7 \x07rings\r\n");
    Show("CHATSTART");
    EXPECT_EQ(tm.Row(3).substr(9, 4), "Chat");
    EXPECT_EQ(tm.machine().Screen.At(10, 3).Attr, 0x0e);
    EXPECT_EQ(tm.Row(4).substr(0, 4), "next");
    // The bytes that go the whole way (inline-code leads, a bell) in the
    // middle of the others.
    EXPECT_EQ(tm.Row(5).substr(0, 20), "sysop@board|7 rings ");
}

class MorePromptTest : public DisplayFileTest {
protected:
    void SetUp() override {
        DisplayFileTest::SetUp();
        DoorUser.PageLength = 4;  // a prompt after every 3 counted lines
        File("PAGES.ASC", Lines(1, 7));
    }
};

TEST_F(MorePromptTest, NoEndsTheDisplayAfterOneMoreLineEnd) {
    for (const char* key : {"n", "N"}) {
        SCOPED_TRACE(key);
        tm.machine().Screen.ClearWindow();
        tm.Type(key);
        EXPECT_EQ(Show("PAGES", true), Lines(1, 3) + "\x1b[s" + MorePromptText + "\r\n");
        // What was still queued for the caller (here all of it, the line end
        // too), and the keys typed ahead, go.
        tm.machine().Screen.ClearWindow();
        tm.Type(key);
        caller.Type("zz");
        caller.Settle();
        EXPECT_EQ(ShowHeld("PAGES"), "");
        caller.Settle();
        EXPECT_EQ(caller.Unread(), 0u);
        EXPECT_EQ(tm.Row(4).substr(0, 12), MorePromptText);
        EXPECT_EQ(tm.Row(5).substr(0, 2), "  ") << Screen();
    }
}

TEST_F(MorePromptTest, AnyOtherKeyGoesOnOverThePrompt) {
    for (const char* key : {"\r", "y", " "}) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        tm.machine().Screen.ClearWindow();
        tm.Type(key);
        tm.Type(key);
        const std::string prompt = std::string("\x1b[s") + MorePromptText;
        const std::string all = Lines(1, 3) + prompt + "\x1b[u" + Lines(4, 6) + prompt + "\x1b[u" + Lines(7, 7);
        EXPECT_EQ(Show("PAGES", true), all);
        // Nothing queued is purged.
        tm.machine().Screen.ClearWindow();
        tm.Type(key);
        tm.Type(key);
        EXPECT_EQ(ShowHeld("PAGES"), all);
        // The next page starts over the prompt; the prompt's tail stays.
        EXPECT_EQ(tm.Row(4).substr(0, 12), "L4re [Y/n] >") << Screen();
        EXPECT_EQ(tm.Row(7).substr(0, 12), "L7re [Y/n] >") << Screen();
    }
    // An extended local key answers too.
    tm.TypeKey({0, 0x50});  // Down
    File("PAGES.ASC", Lines(1, 4));
    EXPECT_EQ(Show("PAGES", true), Lines(1, 3) + "\x1b[s" + MorePromptText + "\x1b[u" + Lines(4, 4));
}

TEST_F(MorePromptTest, TheAnswerComesThroughTheKeyHook) {
    // Key input's start-up set it; whatever it answers is the answer.
    ASSERT_NE(MoreKeyHook, nullptr);
    MoreKeyHook = [] { return static_cast<std::uint8_t>('n'); };
    EXPECT_EQ(Show("PAGES", true), Lines(1, 3) + "\x1b[s" + MorePromptText + "\r\n");
    // Without a key reader nobody can answer: the display goes on as after
    // Enter, and a key typed meanwhile stays for whoever reads keys next.
    MoreKeyHook = nullptr;
    tm.Type("n");
    const std::string prompt = std::string("\x1b[s") + MorePromptText;
    EXPECT_EQ(Show("PAGES", true), Lines(1, 3) + prompt + "\x1b[u" + Lines(4, 6) + prompt + "\x1b[u" + Lines(7, 7));
    tm.machine().PollKeyboard();
    EXPECT_TRUE(tm.machine().Keys.ByteWaiting());
}

TEST_F(MorePromptTest, OnlyLinesWithBytesCount) {
    // The empty line and the line of ANSI sequences: only the second counts.
    File("PAGES.ASC", "L1\r\n\r\n\x1b[0m\r\nL3\r\nL4\r\n");
    tm.Type("n");
    EXPECT_EQ(Show("PAGES", true), "L1\r\n\r\n\x1b[0m\r\nL3\r\n\x1b[s" + std::string(MorePromptText) + "\r\n");
}

TEST_F(MorePromptTest, PageLengthLimits) {
    struct Case {
        std::uint16_t PageLength;
        bool More;
        int Lines;        // in the file
        int PromptAfter;  // counted lines before the first prompt; 0 = never
    };
    const std::vector<Case> cases = {
        {24, true, 30, 23},  {24, false, 30, 0},  // without the prompt flag never
        {0, true, 300, 0},                        // 0 - 1 is 65535 in 16 bits: never
        {1, true, 5, 1},                          // 1 - 1 is 0: after every line
        {300, true, 300, 0},                      // the one-byte count never reaches 299
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.PageLength);
        DoorUser.PageLength = c.PageLength;
        File("PAGES.ASC", Lines(1, c.Lines));
        tm.Type("n");
        const std::string sent = Show("PAGES", c.More);
        if (c.PromptAfter == 0) {
            EXPECT_EQ(sent, Lines(1, c.Lines));
            tm.console().Script.clear();
            tm.machine().Keys.DiscardTypeAhead();
        } else {
            EXPECT_EQ(sent, Lines(1, c.PromptAfter) + "\x1b[s" + MorePromptText + "\r\n");
        }
    }
}

TEST_F(DisplayFileTest, LostCarrierEndsTheDisplay) {
    File("LONG.ASC", Lines(1, 50));
    // Byte by byte on a 16450, so the carrier goes exactly where it is told.
    struct Case {
        const char* Name;
        std::size_t GoneAfter;  // bytes the caller got
        bool Returned;          // the display returned by itself
        std::string Got;
    };
    for (const Case& c : {
             // Gone after a line end: the display returns, the next write ends the run.
             Case{"after a line end", 8, true, Lines(1, 2)},
             // Gone inside a line: the line end's own write ends the run.
             Case{"inside a line", 10, false, Lines(1, 2) + "L3"},
             // Gone after a line's first byte: the display returns before the next.
             Case{"after a line's first byte", 9, true, Lines(1, 2) + "L"},
         }) {
        SCOPED_TRACE(c.Name);
        caller.Close();
        testsupport::StartDoor();
        caller.Open({.Uart = pc::UartKind::Uart16450});
        caller.Peer().DropCarrierAfterSent = c.GoneAfter;
        bool returned = false;
        const int code = pc::RunProgram([&] {
            DisplayFile("LONG", false);
            returned = true;
            DoorWrite("after");
        });
        EXPECT_EQ(code, 99);
        EXPECT_EQ(returned, c.Returned);
        EXPECT_EQ(caller.Received(), c.Got);
    }
}

// When a byte has to wait for the line, the sysop's screen shows the bytes
// written so far and the waiting one (drawn before it is sent), no more: the
// watch runs in the wait, and may draw or end the run.
TEST_F(DisplayFileTest, TheScreenKeepsStepWithTheLineWhenTheRingFills) {
    static doortest::CallerLine* held;
    static std::string seenInWait;
    held = &caller;
    seenInWait.clear();
    caller.HoldCts(true);
    // The ring full up to three bytes.
    const std::vector<std::uint8_t> filler(comm::OutputRoom(DoorPort) - 3, '.');
    std::uint16_t written = 0;
    comm::WriteBlock(DoorPort, filler.data(), static_cast<std::uint16_t>(filler.size()), written);
    ASSERT_EQ(comm::OutputRoom(DoorPort), 3u);
    OutputWaitHook = [] {
        if (seenInWait.empty())
            for (int col = 1; col <= 8; ++col) seenInWait += static_cast<char>(pc::M().Screen.At(col, 1).Ch);
        held->HoldCts(false);
        GiveTimeSlice();
    };
    File("LINE.ASC", "ABCDEFGH\r\n");
    caller.Forget();
    DisplayFile("LINE", false);
    EXPECT_EQ(seenInWait, "ABCD    ");
    EXPECT_EQ(tm.Row(1).substr(0, 9), "ABCDEFGH ");
    const std::string got = caller.Received();
    EXPECT_EQ(got.find_first_not_of('.'), filler.size());
    EXPECT_EQ(got.substr(filler.size()), "ABCDEFGH\r\n");
    OutputWaitHook = nullptr;
}

TEST_F(DisplayFileTest, AFileHeldByAnotherNodeShowsNothing) {
    File("HELD.ASC", "secret\r\n");
    std::uint16_t handle = 0;
    ASSERT_EQ(pc::DosOpen("HELD.ASC", pc::OpenReadWrite | pc::ShareDenyAll, handle), 0);
    EXPECT_EQ(Show("HELD"), "");
    EXPECT_EQ(tm.Row(1).substr(0, 6), "      ");
    pc::DosClose(handle);
    EXPECT_EQ(Show("HELD"), "secret\r\n");
}

TEST_F(DisplayFileTest, ALocalRunShowsTheFileOnTheConsoleOnly) {
    DoorConfig.LocalMode = true;
    DoorConfig.CarrierCheck = false;
    File("NOTE.ASC", "first\r\nsecond\r\n");
    EXPECT_EQ(Show("NOTE"), "");
    EXPECT_EQ(tm.Row(1).substr(0, 6), "first ");
    EXPECT_EQ(tm.Row(2).substr(0, 7), "second ");
}

}  // namespace
}  // namespace door
