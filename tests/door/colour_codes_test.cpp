// The inline colour codes: pipe codes and "@X" codes, with ANSI on and off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/output/colour_codes.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"

namespace door {
namespace {

// Feeds short texts through the pipe and "@X" expansions separately and compares the whole result,
// mostly from tables of input and expected output. The fixture turns ANSI on and gives the four
// configurable BBS colours distinct values, so a code that looks one up can be told from a code
// with a fixed colour. The last tests turn ANSI off and overfill the 255-byte string.
struct Case {
    std::string In;
    std::string Out;
};

class ColourCodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        DoorConfig.AnsiOn = true;
        BbsConfig.BbsColor1 = "\x1b[0;37m";
        BbsConfig.BbsColor2 = "\x1b[0;1;34m";
        // Plain markers instead of escape sequences: the configured text is inserted as it stands.
        BbsConfig.BbsColor3 = "<three>";
        BbsConfig.BbsColor4 = "<four>";
    }
    // The expansion rewrites the PString in place, so the result is read back from the same
    // object.
    static std::string Pipe(std::string text) {
        PString p(text);
        ExpandPipeText(p);
        return p.str();
    }
    static std::string At(std::string text) {
        PString p(text);
        ExpandAtText(p);
        return p.str();
    }
    pc::TestMachine tm;
};

TEST_F(ColourCodesTest, PipeCodes) {
    // Codes from 20 blink: |35 is 35 - 20 = 15, blinking white. |46 is background 46 - 40 = 6,
    // which is 43 in ANSI order. |51 to |54 insert the configured colours. When a bar begins no
    // code, only that bar is passed over, so "|0|07" still finds its second code.
    const std::vector<Case> cases = {
        {"|14Hello", "\x1b[0;1;33mHello"},
        {"|04|47", "\x1b[0;31m\x1b[47m"},
        {"|00|07|08|15", "\x1b[0;30m\x1b[0;37m\x1b[0;1;30m\x1b[0;1;37m"},
        {"|20X", "\x1b[5;30mX"},
        {"|35", "\x1b[5;1;37m"},
        {"|40|46", "\x1b[40m\x1b[43m"},
        {"a|51b|52c|53|54", "a\x1b[0;37mb\x1b[0;1;34mc<three><four>"},
        {"|16|19|36|39|48|50|55|59end", "end"},  // codes without a colour just go
        {"50|60 off", "50|60 off"},              // 6 cannot begin a code
        {"A|B", "A|B"},
        {"||07", "|\x1b[0;37m"},
        {"|99", "|99"},
        {"|6", "|6"},
        {"|", "|"},
        {"x|1", "x|1"},
        {"|1x", "|1x"},
        {"|0|07", "|0\x1b[0;37m"},
        {"@X1F|01", "@X1F\x1b[0;34m"},  // "@X" codes are the other expansion's
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(Pipe(c.In), c.Out);
    }
}

TEST_F(ColourCodesTest, AtCodesTellingRows) {
    // The first digit is the background and the second the foreground, both in PC order: "@X63" is
    // cyan 36 on brown 43. A first digit of 8 means blink, and 91 to 94 insert the configured
    // colours.
    const std::vector<Case> cases = {
        {"@X00", "\x1b[0m\x1b[0;30m"},
        {"@X07", "\x1b[0m\x1b[0;37m"},
        {"@X08", "\x1b[0m\x1b[1;30m"},
        {"@X0F", "\x1b[0m\x1b[1;37m"},
        {"@X10", "\x1b[0;30;44m"},
        {"@X1E", "\x1b[1;33;44m"},
        {"@X1F", "\x1b[0;1;44m"},
        {"@X4C", "\x1b[1;31;41m"},
        {"@X70", "\x1b[0;30;47m"},
        {"@X7F", "\x1b[0;1;47m"},
        {"@X80", "\x1b[0;30m\x1b[5m"},
        {"@X88", "\x1b[1;30m\x1b[5m"},
        {"@X8F", "\x1b[1;37m\x1b[5m"},
        {"@X90", "\x1b[00m"},
        {"@X91@X92@X93@X94", "\x1b[0;37m\x1b[0;1;34m<three><four>"},
        {"@X2A", "\x1b[1;32;42m"},
        {"@X63", "\x1b[0;36;43m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(At(c.In), c.Out);
    }
}

TEST_F(ColourCodesTest, AtCodesMalformedOrWithoutEntry) {
    // Two outcomes to keep apart: a code of the right shape but without an entry vanishes, as
    // "@X0f" does, while a wrong shape stays as text, as "@X4g" does because g is no hex digit.
    const std::vector<Case> cases = {
        {"@x0F", "\x1b[0m\x1b[1;37m"},  // lower-case x is a code too
        {"@X0f", ""},                   // lower-case hex digit: no entry, removed
        {"@X1e!", "!"},
        {"@X95@X9F", ""},
        {"@XA0", "@XA0"},  // A is not a decimal digit
        {"a@b", "a@b"},
        {"@X4g", "@X4g"},
        {"@", "@"},
        {"@X", "@X"},
        {"@X1", "@X1"},
        {"x@X1", "x@X1"},
        {"@@X07", "@\x1b[0m\x1b[0;37m"},
        {"@Y07", "@Y07"},
        {"|14@", "|14@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.In);
        EXPECT_EQ(At(c.In), c.Out);
    }
}

TEST_F(ColourCodesTest, AnsiOffRemovesEveryCode) {
    DoorConfig.AnsiOn = false;
    PString text("|07Hi@X1FThere");
    ExpandPipeText(text);
    ExpandAtText(text);
    EXPECT_EQ(text, "HiThere");
    // Only what counts as a code is removed; "|99" and "|6a" stay text with ANSI off too.
    EXPECT_EQ(Pipe("|51|99|6a|"), "|99|6a|");
    EXPECT_EQ(At("@X91@XA0@"), "@XA0@");
}

TEST_F(ColourCodesTest, ResultsAreCutAt255Bytes) {
    // 60 codes of 3 bytes become 60 sequences of 9 bytes.
    std::string pipes;
    for (int i = 0; i < 60; ++i) pipes += "|15";
    const std::string pipeOut = Pipe(pipes);
    // 255 is 28 sequences of 9 bytes plus 3 more, so the cut may fall inside a sequence.
    EXPECT_EQ(pipeOut.size(), 255u);
    EXPECT_EQ(pipeOut.substr(0, 18), "\x1b[0;1;37m\x1b[0;1;37m");

    std::string ats;
    for (int i = 0; i < 60; ++i) ats += "@X1E";
    const std::string atOut = At(ats);
    EXPECT_EQ(atOut.size(), 255u);
    EXPECT_EQ(atOut.substr(0, 10), "\x1b[1;33;44m");

    // Plain text around codes keeps its place up to the cut.
    const std::string tail = Pipe(std::string(250, 'a') + "|07bc");
    EXPECT_EQ(tail, std::string(250, 'a') + "\x1b[0;3");
}

}  // namespace
}  // namespace door
