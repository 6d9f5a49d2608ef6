// The exit handler: the error tables, the report on both sides and the
// cleared error, the records handed back, the open mode and the local screen
// restored.
#include <gtest/gtest.h>

#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/exit_handler.h"
#include "door/run/records.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "record_fixture.h"
#include "start_door.h"
#include "support/caller_line.h"

namespace {

using namespace door;

// Runs small program bodies through pc::RunProgram on a simulated machine and checks what is left
// once they have ended. The error tables are plain lookups and need no machine; the other cases
// share a fixture that starts the door and installs the handler before a body runs. A body ends
// through pc::Halt, or by throwing pc::ProgramEnd with pc::ExitCode and pc::ErrorAddr set. The
// checks then look at the returned exit code, the caller's bytes, the screen, the files on disk
// and globals such as pc::FileMode.
TEST(ErrorTables, ClassAndTextByTheLowEightBits) {
    struct Case {
        std::uint16_t N;
        const char* Class;
        const char* Text;
    };
    // The range picks the class even when a number has no text of its own: 149 is still an I/O ROW
    // next to 150, the first critical one. The last case is 357, whose low byte is 101, so it must
    // read exactly like 101.
    for (const Case& c : {
             Case{2, "DOS ERROR", "File not found"},
             Case{17, "DOS ERROR", "Can't rename across drives"},
             Case{18, "DOS ERROR", "Unkown."},
             Case{99, "DOS ERROR", "Unkown."},
             Case{100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
             Case{101, "I/O ERROR", "Disk write error"},
             Case{149, "I/O ERROR", "Unkown."},
             Case{150, "CRITICAL ERROR", "Disk is write-protected"},
             Case{162, "CRITICAL ERROR", "Hardware failure"},
             Case{199, "CRITICAL ERROR", "Unkown."},
             Case{200, "FATAL ERROR", "Division by zero"},
             Case{207, "FATAL ERROR", "Bad floating point operation"},
             Case{249, "FATAL ERROR", "Unkown."},
             Case{0, "UNKNOWN ERROR", "Unkown."},
             Case{250, "UNKNOWN ERROR", "Unkown."},
             Case{255, "UNKNOWN ERROR", "Unkown."},
             Case{256 + 101, "I/O ERROR", "Disk write error"},
         }) {
        EXPECT_EQ(ErrorClassText(c.N), c.Class) << c.N;
        EXPECT_EQ(ErrorText(c.N), c.Text) << c.N;
    }
}

class ExitHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        InstallExitHandler();
    }
    void TearDown() override { caller.Close(); }

    // Looks at one row at a time, so a text that wraps onto the next row is not found.
    bool ScreenHas(const std::string& text) {
        for (int row = 1; row <= 25; ++row)
            if (machine.Row(row).find(text) != std::string::npos) return true;
        return false;
    }
    // Matches the start of a console message, so callers can leave out whatever follows the part
    // they care about.
    bool Said(std::string_view start) {
        for (const auto& m : machine.console().Messages)
            if (m.starts_with(start)) return true;
        return false;
    }

    // The machine is declared before the caller's line because the line is built on it, and
    // members are destroyed in reverse order.
    pc::TestMachine machine;
    doortest::CallerLine caller{machine};
};

// Imitates a run-time error: the code and address go into the globals first, since the throw ends
// the body and the exit handler finds the error there.
[[noreturn]] void DiskWriteErrorAt04A2() {
    pc::ExitCode = 101;
    pc::ErrorAddr = pc::ErrorAddress{0, 0x04A2};
    throw pc::ProgramEnd{};
}

TEST_F(ExitHandlerTest, ARunTimeErrorIsReportedToBothSidesAndCleared) {
    caller.Open();
    DoorConfig.CarrierCheck = false;
    DoorConfig.AnsiOn = true;
    machine.machine().Screen.SetTextAttr(0x1E);  // the door's last colour

    // The result is 0 rather than 101 because the handler has dealt with the error; with the
    // address cleared too, the runtime prints no message of its own.
    EXPECT_EQ(pc::RunProgram(DiskWriteErrorAt04A2), 0);
    EXPECT_FALSE(pc::ErrorAddr.has_value());
    EXPECT_FALSE(Said("Runtime error"));

    // The widths belong together: 7 + 21 for the bracketed title + 37 gives 65, the length of the
    // closing rule.
    const std::string rule7(7, '\xc4'), rule37(37, '\xc4'), rule65(65, '\xc4');
    const std::string report =
        "\r\n\r\n\r\n"
        "  * ZORBEX has trapped a runtime error.\r\n"
        "\r\n"
        "  This is NOT a ZORBEX error, ZORBEX is just reporting the error so\r\n"
        "  you may inform the author of the error or take precautions not to\r\n"
        "  let an error in a door ruine your bbs.\r\n"
        "\r\n"
        "  " +
        rule7 + "[ ERROR INFORMATION ]" + rule37 +
        "\r\n"
        "  I/O ERROR: Disk write error at 0000:04A2\r\n"
        "  " +
        rule65 +
        "\r\n"
        "\r\n"
        "\r\n";
    // The port was closed after the report went out.
    EXPECT_EQ(DoorPort, nullptr);
    const std::string got = caller.Received();
    auto clear = got.find("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << testing::PrintToString(got);
    // The clear sequence is 4 bytes long. What went out before it is not compared, but everything
    // after it must be the report and nothing more.
    EXPECT_EQ(got.substr(clear + 4), report);
    EXPECT_TRUE(ScreenHas("  * ZORBEX has trapped a runtime error."));
    EXPECT_TRUE(ScreenHas("  I/O ERROR: Disk write error at 0000:04A2"));
    // Grey on black, whatever colour the door left (ANSI on: the colour is
    // set through the channel).
    EXPECT_EQ(machine.Row(4).substr(0, 8), "  * ZORB");
    // Column 3 holds the asterisk and column 70 lies past the end of the text, so both written and
    // blank cells must have lost the 0x1E set above.
    EXPECT_EQ(machine.machine().Screen.At(3, 4).Attr, 0x07);
    EXPECT_EQ(machine.machine().Screen.At(70, 4).Attr, 0x07);
}

TEST_F(ExitHandlerTest, WithTheTrapOffTheErrorStands) {
    DoorConfig.ErrorTrapOn = false;
    // The same body as in the trapped case now keeps its exit code of 101, and the runtime's own
    // message appears in place of the report.
    EXPECT_EQ(pc::RunProgram(DiskWriteErrorAt04A2), 101);
    EXPECT_FALSE(ScreenHas("trapped"));
    EXPECT_TRUE(Said("Runtime error 101 at 0000:04A2."));
}

TEST_F(ExitHandlerTest, AnOrderlyEndHandsTheRecordsBackAndRestoresTheScreen) {
    testrec::TempDir dir("exit");
    machine.machine().Env["PCEXPRESS"] = dir.path().string();
    machine.clock().Set(1996, 11, 18, 12, 0, 0);
    DoorConfig.NodeNumber = 2;
    // Takes its directory from the environment, so the variable has to be set before this call,
    // and this call has to come before the two reads.
    SetBbsPath();
    auto drop = testrec::MakeRecord<DoorUserRec>({{"UserName", std::string("Caller")}, {"TimeLeft", 30LL}});
    auto config = testrec::MakeRecord<BbsConfigRec>({{"BoardName", std::string("Board")}});
    testrec::WriteBytes(dir / "PCEDOOR.DA2", drop);
    testrec::WriteBytes(dir / "EXPRESS.CF2", config);
    ReadDropFile();
    ReadBbsConfig();

    auto& screen = machine.machine().Screen;
    // The start values are filled in by hand here; they are what the handler goes back to after
    // the body has changed the mode, colour and cursor.
    DoorConfig.StartVideoMode = pc::ModeColor80;
    DoorConfig.StartTextAttr = 0x07;
    EXPECT_EQ(pc::RunProgram([&] {
                  screen.SetMode(pc::ModeMono80);
                  screen.SetTextAttr(0x1E);
                  HideCursor();
                  SetShareMode(false, true);
                  machine.clock().AdvanceMs(5 * 60 * 1000);
                  // A halt leaves no error address, so even a code as high as 255 is no run-time
                  // error and comes back unchanged.
                  pc::Halt(255);
              }),
              255);

    // The five minutes the clock advanced come off the 30 in the record, leaving 25. Every other
    // byte must return as it was written.
    drop[1317] = 25;
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA2"), drop);
    EXPECT_EQ(testrec::ReadBytes(dir / "EXPRESS.CF2"), config);
    EXPECT_EQ(pc::FileMode, pc::DefaultFileMode);
    EXPECT_EQ(screen.Mode(), pc::ModeColor80);
    EXPECT_EQ(screen.TextAttr(), 0x07);
    EXPECT_NE(screen.Shape(), pc::CursorShape::Hidden);
    EXPECT_FALSE(ScreenHas("trapped"));
}

// The sysop's 50-line screen is the same text mode with the 8x8 font: the
// mode alone does not show the change, the rows do.
TEST_F(ExitHandlerTest, AFiftyLineScreenGoesBackToTheRowsFoundAtStart) {
    auto& screen = machine.machine().Screen;
    screen.SetAdapter(pc::VideoAdapter::Vga);
    DoorConfig.StartVideoMode = screen.Mode();
    DoorConfig.StartRows = screen.Rows();
    // Without 25 rows at the start, the final check could not tell a restored screen from an
    // untouched one.
    ASSERT_EQ(DoorConfig.StartRows, 25);
    EXPECT_EQ(pc::RunProgram([&] {
                  // The mode number stays the same; the second argument selects the small font,
                  // which gives 50 rows on this adapter.
                  screen.SetMode(DoorConfig.StartVideoMode, true);
                  ASSERT_EQ(screen.Rows(), 50);
                  pc::Halt(0);
              }),
              0);
    EXPECT_EQ(screen.Mode(), DoorConfig.StartVideoMode);
    EXPECT_EQ(screen.Rows(), 25);
    EXPECT_FALSE(screen.Font8x8());
}

TEST_F(ExitHandlerTest, NothingIsWrittenForFilesThatWereNotRead) {
    testrec::TempDir dir("exit-none");
    machine.machine().Env["PCEXPRESS"] = dir.path().string();
    // Points the door at an empty directory, so a record written without having been read would
    // show up there.
    SetBbsPath();
    EXPECT_EQ(pc::RunProgram([] { pc::Halt(0); }), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
