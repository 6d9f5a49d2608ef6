// The send command and its window on the test screen: the rows and colours
// of the empty window, the values of an update (times, sizes, throughput
// from the resume point, efficiency, errors, the bar and its redraw when the
// count goes back), the minutes-and-seconds text, the bar's length, the
// abort key, and whole sends: the window over the saved screen and the screen
// back afterwards, a local run, ESC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/utils.h"
#include "door/input/file_prompts.h"
#include "door/input/hotkeys.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_transfer.h"
#include "support/files.h"
#include "transfer/send_file.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_peer.h"

namespace transfer {
namespace {

using door::DoorConfig;

class SendFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartTransfer();
        DoorConfig.LocalMode = false;
        DoorConfig.CarrierCheck = false;
        SetDoorTransferPort(&peer);
        tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    }
    void TearDown() override { SetDoorTransferPort(nullptr); }

    std::uint8_t Attr(int column, int row) { return tm.machine().Screen.At(column, row).Attr; }
    std::uint8_t StatusAttr(std::uint8_t fg) const {
        return static_cast<std::uint8_t>(((DoorConfig.StatusBackColor & 7) << 4) | (fg & 0x8F));
    }
    std::string Cells(int column, int row, int n) const { return tm.Row(row).substr(column - 1, n); }

    pc::TestMachine tm;
    zpeer::Peer peer;
    testsupport::TempDir dir{"sendfile"};
};

TEST(TransferWindowText, FormatMinSecAndDrawBar) {
    struct Case {
        std::int32_t secs;
        const char* text;
    };
    for (const Case& c :
         {Case{65, "  1:05"}, Case{0, "  0:00"}, Case{59, "  0:59"}, Case{3600, " 60:00"}, Case{6000, "100:00"}})
        EXPECT_EQ(FormatMinSec(c.secs), c.text) << c.secs;

    pc::TestMachine tm;
    testsupport::StartTransfer();
    struct Bar {
        double fraction;
        int cells;
    };
    for (const Bar& b : {Bar{0.5, 37}, Bar{0, 0}, Bar{1, 74}, Bar{1.5, 74}, Bar{0.999, 73}, Bar{-0.2, 0}}) {
        tm.machine().Screen.ClearWindow();
        DrawBar(b.fraction, 74);
        EXPECT_EQ(tm.Row(1), std::string(static_cast<std::size_t>(b.cells), '\xdb') + std::string(80 - b.cells, ' '))
            << b.fraction;
    }
}

TEST_F(SendFileTest, TheEmptyWindowHasItsRowsAndColours) {
    DrawTransferWindow("DownLoading");
    const std::string c4(1, '\xc4');
    EXPECT_EQ(tm.Row(1), " " + std::string(64, '\xc4') + "[DownLoading]-" + " ");
    EXPECT_EQ(tm.Row(2).substr(0, 11), " FileName-:");
    EXPECT_EQ(tm.Row(3), " " + std::string(78, '\xc4') + " ");
    EXPECT_EQ(tm.Row(4).substr(0, 40), " Estimated-Time\xc4:       FileSize\xc4\xc4--:   ");
    EXPECT_EQ(tm.Row(7), " \xda" + std::string(76, '\xc4') + "\xbf ");
    EXPECT_EQ(tm.Row(8), " \xb3 " + std::string(74, '\xb1') + " \xb3 ");
    EXPECT_EQ(tm.Row(9), " \xc0" + std::string(76, '\xc4') + "\xd9 ");
    EXPECT_EQ(tm.Row(10), " " + std::string(15, '\xc4') + "[ZORBEX V2.67 Internal Z-Modem Transfer Window ]" +
                              std::string(16, '\xc4'));
    // "ZORBEX" in the highlight colour, the rest in the text colour; the
    // row below the window untouched.
    EXPECT_EQ(Attr(17, 10), StatusAttr(DoorConfig.StatusTextColor));
    EXPECT_EQ(Attr(18, 10), StatusAttr(DoorConfig.StatusHighlightColor));
    EXPECT_EQ(Attr(23, 10), StatusAttr(DoorConfig.StatusHighlightColor));
    EXPECT_EQ(Attr(24, 10), StatusAttr(DoorConfig.StatusTextColor));
    EXPECT_EQ(tm.Row(11), std::string(80, ' '));
    EXPECT_EQ(Attr(1, 11), tm.machine().Screen.At(1, 12).Attr);
}

TEST_F(SendFileTest, AnUpdateShowsTheValuesAndTheBarGoesBackWithTheCount) {
    peer.Speed = 2400;
    TransferState* p = nullptr;
    CreateTransfer(p, &peer, 0);
    p->BlockSize = 1024;
    p->FrameOverhead = 20;
    DrawTransferWindow("DownLoading");
    p->SourceName = "C:\\FILES\\LONGNAME.ZIP";
    p->FileSize = 10000;
    p->ResumeOffset = 5000;  // the receiver had half of it
    p->BytesSent = 7350;
    p->ErrorCount = 3;
    p->FileTicks = 182;  // 10 s
    DrawTransferStatus(*p, false, false);
    EXPECT_EQ(Cells(12, 2, 14), " LONGNAME.ZIP ");
    EXPECT_EQ(tm.Row(2).substr(25), std::string(55, ' '));  // the rest of the row cleared
    EXPECT_EQ(Cells(18, 4, 6), "  0:42");                   // 10000 bytes at 235 cps
    EXPECT_EQ(Cells(18, 5, 6), "  0:10");
    EXPECT_EQ(Cells(18, 6, 6), "  0:11");  // 2650 bytes left
    EXPECT_EQ(Cells(38, 4, 8), "   10000");
    EXPECT_EQ(Cells(38, 5, 8), "    7350");
    EXPECT_EQ(Cells(38, 6, 8), "    2650");
    EXPECT_EQ(Cells(69, 4, 5), "  235");  // 2350 bytes in 10 s, from the resume point on
    EXPECT_EQ(Cells(69, 5, 5), "   98");  // of 240 characters a second
    EXPECT_EQ(Cells(69, 6, 5), "    3");
    EXPECT_EQ(Cells(4, 8, 74), std::string(54, '\xdb') + std::string(20, '\xb1'));
    EXPECT_EQ(Attr(38, 5), StatusAttr(DoorConfig.StatusHighlightColor));

    // A reposition moves the count back: the bar is drawn afresh.
    p->BytesSent = 2500;
    DrawTransferStatus(*p, false, false);
    EXPECT_EQ(Cells(4, 8, 74), std::string(18, '\xdb') + std::string(56, '\xb1'));
    // A name shorter than the one before leaves nothing of it.
    p->SourceName = "A.ZIP";
    DrawTransferStatus(*p, false, false);
    EXPECT_EQ(Cells(12, 2, 14), " A.ZIP        ");
    DestroyTransfer(p);
}

TEST_F(SendFileTest, AnEmptyFileShowsNoTimeAndAFullCount) {
    TransferState* p = nullptr;
    CreateTransfer(p, &peer, 0);
    DrawTransferWindow("DownLoading");
    p->SourceName = "EMPTY.TXT";
    DrawTransferStatus(*p, false, false);
    EXPECT_EQ(Cells(18, 4, 6), "  0:00");
    EXPECT_EQ(Cells(38, 4, 8), "       0");
    EXPECT_EQ(Cells(69, 4, 5), "    0");
    DestroyTransfer(p);
}

TEST_F(SendFileTest, TheAbortKeyIsEscAndOtherKeysAreSwallowed) {
    tm.TypeKey({0, 0x1B});  // Alt-]: its scan code is the ESC byte
    tm.Type("a\x1b");
    EXPECT_FALSE(TransferAbortKey());
    EXPECT_FALSE(TransferAbortKey());
    EXPECT_TRUE(TransferAbortKey());
    EXPECT_FALSE(TransferAbortKey());
    EXPECT_FALSE(tm.machine().Keys.ByteWaiting());
}

TEST_F(SendFileTest, ASendDrawsTheWindowOverTheScreenAndPutsTheScreenBack) {
    tm.machine().Screen.Write("the door's own screen");
    const std::string before = tm.Row(1);
    std::string content(5000, 'z');
    testsupport::WriteFile(dir / "Mixed.Txt", content);
    std::vector<std::string> seen;
    zpeer::Script s;
    s.answerOverride = [&](const zpeer::Frame& f) -> std::optional<std::string> {
        if (f.kind == zpeer::Frame::Binary32 && f.type == ZEOF) {
            seen = {tm.Row(1), tm.Row(2), tm.Row(5), tm.Row(8)};
        }
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    EXPECT_TRUE(SendFile("D:\\MIXED.TXT"));
    EXPECT_EQ(peer.Files["mixed.txt"], content);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].substr(65, 15), "[DownLoading]- ");
    EXPECT_EQ(seen[1].substr(11, 10), " Mixed.Txt");
    EXPECT_EQ(seen[2].substr(37, 8), "    5000");
    EXPECT_EQ(seen[3].substr(3, 74), std::string(74, '\xdb'));
    EXPECT_EQ(tm.Row(1), before);
    EXPECT_TRUE(tm.machine().Screen.CursorVisible());
    // The abort check stays on the port after the send.
    EXPECT_TRUE(peer.HasAbortCheck());
    EXPECT_FALSE(SendFile("D:\\NOTHERE.TXT"));
}

TEST_F(SendFileTest, EscCancelsAndALocalRunSendsNothing) {
    testsupport::WriteFile(dir / "E.BIN", std::string(50000, 'e'));
    tm.Type("q\x1b");
    EXPECT_FALSE(SendFile("D:\\E.BIN"));
    EXPECT_NE(peer.Wire().find(std::string(8, '\x18') + std::string(10, '\x08')), std::string::npos);
    EXPECT_FALSE(tm.machine().Keys.ByteWaiting());

    peer = zpeer::Peer();
    DoorConfig.LocalMode = true;
    EXPECT_FALSE(SendFile("D:\\E.BIN"));
    EXPECT_TRUE(peer.Wire().empty());
}

// The call's time runs out during a send: the send stops with the cancel
// (the key wait's watch then ends the call).
TEST_F(SendFileTest, TheCallsTimeRunningOutStopsTheSend) {
    testsupport::WriteFile(dir / "T.BIN", std::string(50000, 't'));
    DoorConfig.TimeLimitOn = true;
    DoorConfig.DropFileRead = true;
    door::StartTimeBase(0);
    EXPECT_FALSE(SendFile("D:\\T.BIN"));
    EXPECT_NE(peer.Wire().find(std::string(8, '\x18') + std::string(10, '\x08')), std::string::npos);
    EXPECT_TRUE(peer.Files["t.bin"].size() < 50000u);
}

TEST_F(SendFileTest, AltZAsksForThePathAndSendsWhatItNames) {
    testsupport::WriteFile(dir / "P1.ZIP", "one");
    testsupport::WriteFile(dir / "P2.ZIP", "two");
    struct Case {
        std::string typed;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"D:\\P1.ZIP\r", {"p1.zip"}}, {"D:\\P*.ZIP\r", {"p1.zip", "p2.zip"}}, {"D:\\P1.ZIP\x1b", {}},  // ESC: nothing
        {"D:\\NONE.ZIP\r", {}},                                                                        // no such file
        {"D:\\*.EXE\r", {}},  // a mask that matches nothing
    };
    for (const Case& c : cases) {
        peer = zpeer::Peer();
        tm.Type(c.typed);
        door::SendFilePrompt();
        EXPECT_EQ(peer.FileOrder, c.sent) << c.typed;
    }
}

}  // namespace
}  // namespace transfer
