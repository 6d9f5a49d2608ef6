// The formatting utilities: colour prefixes, numbers and texts, the date and
// time styles under a fixed clock, file existence, share-aware text files, and
// the local cursor, shift state and beep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/output/format.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/files.h"

namespace door {
namespace {

namespace fs = std::filesystem;

// Checks the door's formatting helpers by tables of inputs and exact expected results. Colour
// codes, numbers and texts are pure functions tested without a machine, while dates and times read
// a test clock that is set before each call. File cases work in a temporary directory, where
// AssignShared prepares a file and its share mode and ResetWithRetry opens it. Console cases read
// back the simulated screen, keyboard flags and tones. The open mode and the remembered cursor
// letter are globals, so the cases that touch them go through StartDoor.
TEST(AnsiColors, ForegroundPrefixesForEveryColour) {
    // The index is the PC colour and the code is the ANSI one, where red and blue trade places: 1
    // gives 34 and 4 gives 31. Colours 8 to 15 repeat the first eight with "1;" for bright. The
    // closing "m" is absent, so a sequence is incomplete until one follows.
    const char* expected[16] = {"\x1b[0;30",   "\x1b[0;34",   "\x1b[0;32",   "\x1b[0;36",
                                "\x1b[0;31",   "\x1b[0;35",   "\x1b[0;33",   "\x1b[0;37",
                                "\x1b[0;1;30", "\x1b[0;1;34", "\x1b[0;1;32", "\x1b[0;1;36",
                                "\x1b[0;1;31", "\x1b[0;1;35", "\x1b[0;1;33", "\x1b[0;1;37"};
    for (int n = 0; n < 16; ++n) {
        EXPECT_EQ(AnsiColorCode(static_cast<std::uint8_t>(n)), expected[n]) << n;
        // Blinking: the same with "5;" in place of "0;".
        std::string blink = expected[n];
        // Offset 2 is just past the escape byte and the bracket, where the two characters "0;"
        // stand.
        blink.replace(2, 2, "5;");
        EXPECT_EQ(AnsiColorCode(static_cast<std::uint8_t>(n + 128)).str(), blink) << n + 128;
    }
    // The two ends of the blinking range: 128 + 0 is black, 128 + 15 is bright white.
    EXPECT_EQ(AnsiColorCode(128), "\x1b[5;30");
    EXPECT_EQ(AnsiColorCode(143), "\x1b[5;1;37");
}

TEST(AnsiColors, BackgroundPrefixes) {
    // Same red and blue exchange as the foregrounds, counted from 40, with no reset in front.
    const char* expected[8] = {"\x1b[40", "\x1b[44", "\x1b[42", "\x1b[46", "\x1b[41", "\x1b[45", "\x1b[43", "\x1b[47"};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(AnsiBackgroundCode(static_cast<std::uint8_t>(n)), expected[n]) << n;
}

TEST(Numbers, NumStrRealStrTwoDigits) {
    struct IntCase {
        std::int32_t Value;
        std::uint8_t Width;
        const char* Text;
    };
    // The width is a minimum: 42 in 5 gets three blanks, and the sign counts towards it, but 12345
    // in 3 is not cut. The lowest value is written as a subtraction because 2147483648 does not
    // fit an int literal.
    for (IntCase c : {IntCase{0, 0, "0"}, IntCase{42, 0, "42"}, IntCase{42, 5, "   42"}, IntCase{-42, 5, "  -42"},
                      IntCase{12345, 3, "12345"}, IntCase{-2147483647 - 1, 0, "-2147483648"},
                      IntCase{2147483647, 12, "  2147483647"}})
        EXPECT_EQ(NumStr(c.Value, c.Width), c.Text) << c.Value;

    struct RealCase {
        double Value;
        std::uint8_t Width, Decimals;
        const char* Text;
    };
    // Decimals are rounded before padding: 3.14159 with 3 decimals is 3.142, five characters, so a
    // width of 8 adds three blanks.
    for (RealCase c :
         {RealCase{3.14159, 0, 2, "3.14"}, RealCase{3.14159, 8, 3, "   3.142"}, RealCase{-0.5, 6, 1, "  -0.5"},
          RealCase{2.0, 0, 0, "2"}, RealCase{1234.5, 4, 2, "1234.50"}, RealCase{0.125, 0, 4, "0.1250"}})
        EXPECT_EQ(RealStr(c.Value, c.Width, c.Decimals), c.Text) << c.Value;
    // Texts past 255 bytes are cut, however long the full text would be.
    for (double big : {1.0, -1e200, 1.7e308}) {
        // Room for the longest case: 1.7e308 has 309 digits, then the point and 255 decimals, 565
        // characters in all.
        char full[700];
        std::snprintf(full, sizeof full, "%.255f", big);
        EXPECT_EQ(RealStr(big, 0, 255).str(), std::string(full).substr(0, 255)) << big;
    }

    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(12), "12");
    // Two is the least number of digits, not the most.
    EXPECT_EQ(TwoDigits(123), "123");
}

TEST(Numbers, StrToIntReadsDecimalAndHexOrGivesZero) {
    struct Case {
        const char* Text;
        std::int16_t Value;
    };
    // Leading blanks, a sign and "$" for hex are accepted; a stray character, even a trailing
    // blank, gives 0. Values that fit 32 bits are reduced to their low 16 and read as signed:
    // 32768 is 0x8000 and becomes -32768, 2147483647 ends in 0xFFFF and becomes -1. One step
    // further, 2147483648, is refused and gives 0.
    for (Case c : {Case{"", 0},
                   Case{"12", 12},
                   Case{" 12", 12},
                   Case{"   -7", -7},
                   Case{"+5", 5},
                   Case{"12a", 0},
                   Case{"12 ", 0},
                   Case{"a12", 0},
                   Case{"-", 0},
                   Case{"$", 0},
                   Case{"$1F", 31},
                   Case{"$1f", 31},
                   Case{"-$10", -16},
                   Case{"$G", 0},
                   Case{"1F", 0},
                   Case{"32767", 32767},
                   Case{"32768", -32768},
                   Case{"65537", 1},  // the low 16 bits
                   Case{"2147483647", -1},
                   Case{"2147483648", 0},  // past 32 bits
                   Case{"-2147483648", 0},
                   Case{"$FFFFFFFF", -1},
                   Case{"$100000000", 0},
                   Case{"99999999999", 0}})
        EXPECT_EQ(StrToInt(c.Text), c.Value) << '"' << c.Text << '"';
}

TEST(Texts, PadCenterLeftUpper) {
    EXPECT_EQ(PadRight("AB", 5, '.'), "AB...");
    EXPECT_EQ(PadRight("AB", 0, '.'), "");
    // The width is exact, so a longer text is cut as well as a shorter one filled.
    EXPECT_EQ(PadRight(std::string(40, 'x'), 30, '.').str(), std::string(30, 'x'));
    EXPECT_EQ(PadRight("", 3, '-'), "---");

    struct Case {
        const char* Text;
        std::uint8_t Width;
        const char* Centered;
    };
    // The left side gets half the difference, rounded down, for filling and cutting alike. "AB" in
    // 5 has 3 to fill, 1 left and 2 right; "ABCDEFG" in 4 has 3 to lose, 1 left and 2 right, which
    // leaves "BCDE".
    for (Case c : {Case{"AB", 5, ".AB.."}, Case{"AB", 6, "..AB.."}, Case{"ABCDEF", 4, "BCDE"}, Case{"ABCDE", 4, "ABCD"},
                   Case{"ABCDEFG", 4, "BCDE"}, Case{"AB", 2, "AB"}, Case{"", 3, "..."}, Case{"AB", 0, ""}})
        EXPECT_EQ(CenterText(c.Text, c.Width, '.'), c.Centered) << c.Text << " in " << int(c.Width);

    EXPECT_EQ(LeftStr("HELLO", 3), "HEL");
    EXPECT_EQ(LeftStr("HI", 10), "HI");
    // The brace follows "z" directly in the character set, so it catches a range test that runs
    // one too far.
    EXPECT_EQ(UpperCase("hello, w\x81rld z{"), "HELLO, W\x81RLD Z{");  // code page 437 letters unchanged
}

class ClockTest : public ::testing::Test {
protected:
    pc::TestMachine tm;
};

TEST_F(ClockTest, FormatTimeStyles) {
    struct Case {
        int H, M, S;
        char Style;
        const char* Text;
    };
    // The 12-hour style, in either letter case, pads an afternoon hour to two places but leaves a
    // morning hour unpadded: 13 gives " 1", 9 gives "9". Midnight stays 0 and noon 12. Other
    // letters give the 24-hour form without a suffix.
    for (Case c : {Case{13, 7, 2, 'u', " 1:07:02 p.m."}, Case{13, 5, 9, 'U', " 1:05:09 p.m."},
                   Case{23, 59, 59, 'U', "11:59:59 p.m."}, Case{12, 0, 0, 'U', "12:00:00 p.m."},
                   Case{0, 0, 5, 'U', "0:00:05 a.m."}, Case{0, 30, 0, 'U', "0:30:00 a.m."},
                   Case{9, 5, 3, 'U', "9:05:03 a.m."}, Case{11, 59, 0, 'u', "11:59:00 a.m."},
                   Case{8, 9, 10, 'E', "8:09:10"}, Case{14, 30, 0, 'E', "14:30:00"}, Case{0, 0, 0, 'x', "0:00:00"}}) {
        tm.clock().Set(1996, 11, 18, c.H, c.M, c.S);
        EXPECT_EQ(FormatTime(c.Style), c.Text) << c.H << ":" << c.M << ":" << c.S << " " << c.Style;
    }
}

TEST_F(ClockTest, FormatDateStyles) {
    struct Case {
        int Y, M, D;
        char Style;
        const char* Text;
    };
    // Letter case does not matter, and the unlisted "z" falls back to the "E" form. Short years
    // keep their leading zero, so 2001 is "01".
    for (Case c :
         {Case{1996, 11, 18, 'L', "Monday November 18, 1996"}, Case{1996, 11, 18, 'M', "Mon 1996-11-18"},
          Case{1996, 11, 18, 'U', "11/18/96"}, Case{1996, 11, 18, 'E', "96-11-18"}, Case{2001, 3, 1, 'E', "01-03-01"},
          Case{2001, 3, 1, 'l', "Thursday March 1, 2001"}, Case{2001, 3, 1, 'm', "Thu 2001-03-01"},
          Case{2005, 1, 9, 'u', "01/09/05"}, Case{2023, 9, 30, 'L', "Saturday September 30, 2023"},
          Case{2024, 2, 25, 'L', "Sunday February 25, 2024"}, Case{1999, 12, 31, 'z', "99-12-31"}}) {
        tm.clock().Set(c.Y, c.M, c.D, 10, 0, 0);
        EXPECT_EQ(FormatDate(c.Style), c.Text) << c.Y << "-" << c.M << "-" << c.D << " " << c.Style;
    }
}

class FileFormatTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::StartDoor(); }
    void TearDown() override { testsupport::StartDoor(); }
    void MakeFile(const std::string& name, const std::string& content) { testsupport::WriteFile(tmp_ / name, content); }

    pc::TestMachine tm;
    // Must stay above dir, which is initialised from it.
    testsupport::TempDir tmp_{"format"};
    const std::string dir = tmp_.str();
};

TEST_F(FileFormatTest, FileExistsOnlyForFiles) {
    MakeFile("TIMEOUT.ANS", "x");
    fs::create_directory(dir + "/TXT");
    EXPECT_TRUE(FileExists(dir + "/TIMEOUT.ANS"));
    // Lookup follows DOS habits: a backslash separates and letter case is ignored, although the
    // file was created in capitals.
    EXPECT_TRUE(FileExists(dir + "\\timeout.ans"));
    EXPECT_FALSE(FileExists(dir + "/TXT"));
    EXPECT_FALSE(FileExists(dir + "/MISSING.ANS"));
    EXPECT_FALSE(FileExists(dir + "/NODIR/TIMEOUT.ANS"));
    // A pattern is not expanded, even though TIMEOUT.ANS would match it.
    EXPECT_FALSE(FileExists(dir + "/*.ANS"));
    EXPECT_FALSE(FileExists(""));

    // The path is cut to 79 bytes: what follows does not count.
    std::string name(79 - dir.size() - 1, 'N');
    // With the slash, directory and name come to exactly 79 bytes, so "TAIL" falls wholly past the
    // cut. The directory itself has to be shorter than 78 bytes for the name's length to work out.
    MakeFile(name, "x");
    EXPECT_TRUE(FileExists(dir + "/" + name + "TAIL"));
}

TEST(ShareMode, OpenModeBytes) {
    pc::TestMachine tm;
    struct Case {
        bool Read, Write;
        std::uint8_t Mode;
    };
    // The flags say what other openers may still do. In DOS terms the high digit is 4 for deny
    // none, 2 deny write, 3 deny read and 1 deny all; the low digit stays 2, read and write
    // access.
    for (Case c :
         {Case{true, true, 0x42}, Case{true, false, 0x22}, Case{false, true, 0x32}, Case{false, false, 0x12}}) {
        SetShareMode(c.Read, c.Write);
        EXPECT_EQ(pc::FileMode, c.Mode) << c.Read << c.Write;
    }
    // pc::FileMode outlives the test machine, so the door is started afresh after the last mode
    // set here.
    testsupport::StartDoor();
}

TEST_F(FileFormatTest, SharedTextFileReadsADisplayFile) {
    MakeFile("CHATSTART.ANS", "\x1b[2Jhello\r\nworld\r\n\x1agarbage");
    pc::TextFile f;
    AssignShared(f, dir + "/chatstart.ans", true, false);
    EXPECT_EQ(pc::FileMode, 0x22);
    // Assigning sets the mode and buffer but opens nothing; that is left to ResetWithRetry.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.BufferSize(), 128u);
    ASSERT_TRUE(ResetWithRetry(f));
    std::string text;
    char c = 0;
    while (!f.Eof()) {
        // An assertion that returns, because a failing read might never bring the loop to the end
        // of the file.
        ASSERT_EQ(f.Read(c), 0);
        text += c;
    }
    // The 0x1A byte ends a DOS text file, so it and the "garbage" behind it are not delivered.
    EXPECT_EQ(text, "\x1b[2Jhello\r\nworld\r\n");
    // Read-only with deny-write: another reader gets in, a writer does not.
    std::uint16_t h = 0;
    EXPECT_EQ(pc::DosOpen(dir + "/CHATSTART.ANS", pc::OpenRead | pc::ShareDenyNone, h), 0);
    // Closed before the next attempt, so that the refusal can come only from the hold f has on the
    // file.
    pc::DosClose(h);
    EXPECT_EQ(pc::DosOpen(dir + "/CHATSTART.ANS", pc::OpenReadWrite | pc::ShareDenyNone, h),
              pc::DosErrSharingViolation);
    f.Close();
}

TEST_F(FileFormatTest, ResetWithRetryGivesUpWithTheLastError) {
    MakeFile("LOCKOUT.ASC", "x");
    std::uint16_t held = 0;
    ASSERT_EQ(pc::DosOpen(dir + "/LOCKOUT.ASC", pc::OpenReadWrite | pc::ShareDenyAll, held), 0);
    pc::TextFile f;
    AssignShared(f, dir + "/LOCKOUT.ASC", true, true);
    EXPECT_FALSE(ResetWithRetry(f));
    // The error of the last attempt stays readable after the retries are used up.
    EXPECT_EQ(f.IoResult(), pc::DosErrSharingViolation);
    EXPECT_FALSE(f.IsOpen());
    pc::DosClose(held);
    // Once the other handle is gone the same file variable opens without being assigned again.
    EXPECT_TRUE(ResetWithRetry(f));
    f.Close();

    pc::TextFile missing;
    AssignShared(missing, dir + "/NONE.ASC", true, true);
    EXPECT_FALSE(ResetWithRetry(missing));
    EXPECT_EQ(missing.IoResult(), pc::DosErrFileNotFound);
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::StartDoor(); }
    pc::TextScreen& S() { return tm.machine().Screen; }
    pc::TestMachine tm;
};

TEST_F(ConsoleTest, CursorShapesAndTheRememberedLetter) {
    struct Case {
        char Letter;
        pc::CursorShape Shape;
        char Remembered;
    };
    // Gives the remembered letter a known value before the table, whose rows build on one another.
    SetCursorShape('B');
    // Hiding with "N" or "n" changes the shape but not the remembered letter, and "x" changes
    // neither. The letter is kept in the case it was given, "U" but "b".
    for (Case c : {Case{'h', pc::CursorShape::HalfBlock, 'h'}, Case{'x', pc::CursorShape::HalfBlock, 'h'},
                   Case{'N', pc::CursorShape::Hidden, 'h'}, Case{'U', pc::CursorShape::Underline, 'U'},
                   Case{'b', pc::CursorShape::Block, 'b'}, Case{'n', pc::CursorShape::Hidden, 'b'}}) {
        SetCursorShape(c.Letter);
        EXPECT_EQ(S().Shape(), c.Shape) << c.Letter;
        EXPECT_EQ(CursorShapeLetter, c.Remembered) << c.Letter;
    }
    // Hidden, then "x" does nothing, and ShowCursor brings back the block.
    SetCursorShape('x');
    EXPECT_EQ(S().Shape(), pc::CursorShape::Hidden);
    // Works from the remembered letter, "b" from the table's fifth row, since the hidden state was
    // not recorded.
    ShowCursor();
    EXPECT_EQ(S().Shape(), pc::CursorShape::Block);
    HideCursor();
    EXPECT_EQ(S().Shape(), pc::CursorShape::Hidden);
    InitFormat();
    EXPECT_EQ(CursorShapeLetter, 'U');
}

TEST_F(ConsoleTest, BiosGotoXYIgnoresTheWindow) {
    S().SetWindow(10, 5, 40, 20);
    // Counted from the window's corner at 10, 5 this would land on column 12, row 6; the call must
    // use the whole screen instead.
    BiosGotoXY(3, 2);
    EXPECT_EQ(S().CursorColumn(), 3);
    EXPECT_EQ(S().CursorRow(), 2);
    BiosGotoXY(80, 25);
    EXPECT_EQ(S().CursorColumn(), 80);
    EXPECT_EQ(S().CursorRow(), 25);
}

TEST_F(ConsoleTest, ShiftKeyDownIsEitherShift) {
    struct Case {
        std::uint8_t Flags;
        bool Down;
    };
    // The two Shift keys are the lowest two bits of the flags. 0xFC has every other bit set and
    // still counts as no Shift.
    for (Case c : {Case{0, false}, Case{pc::RightShiftFlag, true}, Case{pc::LeftShiftFlag, true},
                   Case{pc::CtrlFlag | pc::AltFlag, false}, Case{0xFC, false}, Case{0xFF, true}}) {
        tm.machine().Keys.SetShiftFlags(c.Flags);
        EXPECT_EQ(ShiftKeyDown(), c.Down) << int(c.Flags);
    }
}

TEST_F(ConsoleTest, BeepPlaysTwoTonesThenSilence) {
    std::uint64_t start = tm.clock().MonotonicMs();
    Beep();
    const auto& tones = tm.machine().Tones();
    // The third entry is the switch to 0 Hz; without it the last tone would go on sounding. The
    // times give 150 ms for the first tone and 100 ms for the second.
    ASSERT_EQ(tones.size(), 3u);
    EXPECT_EQ(tones[0].Hz, 400);
    EXPECT_EQ(tones[0].AtMs, start);
    EXPECT_EQ(tones[1].Hz, 300);
    EXPECT_EQ(tones[1].AtMs, start + 150);
    EXPECT_EQ(tones[2].Hz, 0);
    EXPECT_EQ(tones[2].AtMs, start + 250);
}

}  // namespace
}  // namespace door
