// The modem record's tables and the lookups over them: the packed layouts,
// the longest contained answer, the numeric codes with their speed bits, the
// CONNECT speed and the result codes; the record's start values.
#include <gtest/gtest.h>

#include <string>

#include "comm/modem.h"
#include "comm/port.h"
#include "comm/start_up.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"

namespace comm {
namespace {

// Each test gets a fresh simulated machine and a modem record made without a port, which is enough
// because these tests only search tables and read fields. If the check in SetUp fails, gtest still
// runs TearDown with m null; the last test shows that ReleaseModem leaves a null reference alone.
class ModemTables : public ::testing::Test {
protected:
    void SetUp() override {
        comm::StartUp();
        CreateModem(m, nullptr);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { ReleaseModem(m); }

    pc::TestMachine tm;
    ModemState* m = nullptr;
};

TEST_F(ModemTables, PackedLayouts) {
    // Command: length L (text + 2), flags, text, code.
    const std::uint8_t firstCommands[] = {3, 0x07, 'A', 1, 4, 0x00, 'A', '/', 2};
    // The three-iterator std::equal compares only as many bytes as the expected array holds, so
    // this checks the head of the table. A record takes L + 1 bytes: "A" has L = 3 and fills
    // offsets 0 to 3, so "A/" starts at offset 4.
    EXPECT_TRUE(std::equal(std::begin(firstCommands), std::end(firstCommands), HayesCommands.begin()));
    // Response: length L (text + 1), text, result.
    const std::uint8_t firstResponse[] = {8, 'C', 'O', 'N', 'N', 'E', 'C', 'T', 1, 11, 'N'};
    // "CONNECT" has 7 letters, so L is 8 and the next record starts at offset 9. Its L of 11
    // announces a text of 10 letters.
    EXPECT_TRUE(std::equal(std::begin(firstResponse), std::end(firstResponse), HayesResponses.begin()));
    // Codes: answer 5 is a 1200 connect, 10 a 2400 one, then the end.
    const std::uint8_t codes5[] = {5, 0x00, 0x08, 1};
    // A code record is four bytes long and both offsets are four times the number: 5 at 20, 10 at
    // 40.
    EXPECT_TRUE(std::equal(std::begin(codes5), std::end(codes5), HayesCodes.begin() + 20));
    const std::uint8_t codes10[] = {10, 0x00, 0x10, 1, 0};
    EXPECT_TRUE(std::equal(std::begin(codes10), std::end(codes10), HayesCodes.begin() + 40));
}

// Besides commands from the table, the cases try a gap in the codes (18) and a value past either
// end (0 and 22), which must give false.
TEST_F(ModemTables, FindCommandWalksTheWholeTable) {
    struct Case {
        std::uint8_t Code;
        bool Found;
        std::string Text;
        std::uint8_t Flags;
    };
    const Case cases[] = {
        {1, true, "A", 0x07},  {2, true, "A/", 0x00},  {4, true, "D", 0x0F},    {7, true, "H", 0x03},
        {12, true, "S", 0x03}, {19, true, "&C", 0x03}, {21, true, "+++", 0x00}, {18, false, "", 0},
        {22, false, "", 0},    {0, false, "", 0},
    };
    for (const auto& c : cases) {
        // A start value that no case expects, so that flags of 0x00, as for "A/", prove that
        // FindCommand wrote them.
        std::uint8_t flags = 0xEE;
        pc::PString text;
        EXPECT_EQ(FindCommand(*m, c.Code, flags, text), c.Found) << int(c.Code);
        if (!c.Found) continue;
        EXPECT_EQ(text.str(), c.Text) << int(c.Code);
        EXPECT_EQ(flags, c.Flags) << int(c.Code);
    }
}

// A known text may stand anywhere in the line, and the longest one decides, not the first one
// found. Two texts can share a result: "NO TONE" and "NO DIALTONE" both mean no dial tone.
TEST_F(ModemTables, LongestContainedResponseWins) {
    struct Case {
        const char* Line;
        std::uint8_t Result;
    };
    const Case cases[] = {
        {"OK", ResultOk},
        {"CONNECT 2400/ARQ", ResultConnect},
        {"NO CARRIER", ResultNoCarrier},
        {"NO DIALTONE", ResultNoDialTone},
        {"NO TONE", ResultNoDialTone},
        {"BUSY", ResultBusy},
        {"NO ANSWER", ResultNoAnswer},
        {"ERROR", ResultError},
        {"RING", ResultRing},
        {"VOICE", ResultVoice},
        {"RINGING OK", ResultRing},  // RING (4) is longer than OK (2)
        {"ok", ResultUnknown},       // the texts are matched as they stand
        {"HELLO", ResultUnknown},
        {"", ResultUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchResponse(*m, c.Line), c.Result) << c.Line;
}

// The number is compared at its full width. Cut to a byte, 256 would become 0 and pass for OK; it
// must stay unknown, as must -1.
TEST_F(ModemTables, NumericAnswersAndTheirSpeeds) {
    struct Case {
        std::int32_t Numeric;
        std::uint8_t Result;
        std::int32_t Speed;
    };
    const Case cases[] = {
        {0, ResultOk, -1},        {1, ResultConnect, 0},    {2, ResultRing, -1},       {3, ResultNoCarrier, -1},
        {4, ResultError, -1},     {5, ResultConnect, 1200}, {6, ResultNoDialTone, -1}, {7, ResultBusy, -1},
        {8, ResultNoAnswer, -1},  {9, ResultUnknown, -1},   {10, ResultConnect, 2400}, {11, ResultUnknown, -1},
        {256, ResultUnknown, -1}, {-1, ResultUnknown, -1},
    };
    for (const auto& c : cases) {
        // Speed starts at -1 and must still be -1 after an answer that is not a connect. A connect
        // does write it, even as 0 for the plain answer 1. Corrected starts as true, so false
        // shows that it was written too.
        std::int32_t speed = -1;
        bool corrected = true;
        EXPECT_EQ(LookupNumeric(*m, c.Numeric, speed, corrected), c.Result) << c.Numeric;
        EXPECT_EQ(speed, c.Speed) << c.Numeric;
        if (c.Result == ResultConnect) {
            EXPECT_FALSE(corrected) << c.Numeric;
        }
    }
    // Speed bits with the error-correction mark.
    EXPECT_EQ(SpeedOfBits(0x0201), 14400);
    EXPECT_EQ(SpeedOfBits(0x0004), 600);
    // Neither of the two low bits stands for a speed, so the answer is 0; in 0x0201 above, bit 0
    // leaves the 14400 of bit 9 untouched.
    EXPECT_EQ(SpeedOfBits(0x0003), 0);
    EXPECT_EQ(SpeedOfBits(0x0400), 0);
}

TEST_F(ModemTables, ConnectSpeedAndResultCodes) {
    struct Case {
        const char* Line;
        std::int32_t Speed;
    };
    // The speed must run up to the end mark or the end of the line. "2400/ARQ" gives 2400, while
    // "2400 ARQ" is no number and gives 0. So does 99999999999, which does not fit in 32 bits.
    const Case speeds[] = {
        {"CONNECT 2400/ARQ", 2400}, {"CONNECT 14400", 14400},   {"CONNECT", 0}, {"CONNECT FAST", 0},
        {"CONNECT 2400 ARQ", 0},    {"CONNECT 99999999999", 0}, {"OK", 0},
    };
    for (const auto& c : speeds) EXPECT_EQ(ConnectSpeedIn(c.Line, '/'), c.Speed) << c.Line;

    // The codes do not simply follow the result numbers: 4 gives 9950 and 8 gives 9947. Results
    // without a code of their own, here 0 aside, fall back to 9940.
    const std::pair<std::uint8_t, std::uint16_t> codes[] = {
        {0, 0},    {1, 9941}, {2, 9942}, {3, 9943}, {4, 9950},  {6, 9944},
        {7, 9945}, {8, 9947}, {9, 9940}, {5, 9940}, {99, 9940},
    };
    for (auto [result, code] : codes) EXPECT_EQ(ResultCode(result), code) << int(result);
}

TEST_F(ModemTables, StartValuesAndHeapFailure) {
    EXPECT_EQ(m->TextStart, 0x0D);
    EXPECT_EQ(m->LineEnd, 0x0A);
    EXPECT_EQ(m->SpeedEnd, '/');
    // Time-outs count timer ticks of about 54.9 ms, so 182 is about 10 seconds and 1092 about 60.
    EXPECT_EQ(m->ShortTimeout, 182);
    EXPECT_EQ(m->LongTimeout, 1092);
    EXPECT_EQ(m->CommandDelay, 2);
    EXPECT_EQ(m->CommandPrefix, "AT");
    EXPECT_EQ(m->CommandEnd, 0x0D);
    EXPECT_EQ(m->NumericCode, -1);
    EXPECT_TRUE(m->WaitResponse);
    EXPECT_FALSE(m->ModeFlag);
    EXPECT_TRUE(m->EcMarker.empty());
    EXPECT_EQ(m->ConnectSpeed, 0);
    EXPECT_EQ(m->CommandTableLength, 110);
    EXPECT_EQ(m->ResponseTableLength, 120);
    EXPECT_EQ(m->CodeTableLength, 60);
    EXPECT_EQ(m->SRegisters[2].Default, '+');
    EXPECT_EQ(m->SRegisters[7].Minimum, 1);
    EXPECT_EQ(m->SRegisters[12].Minimum, 20);
    EXPECT_EQ(m->SRegisters[12].Default, 50);
    EXPECT_EQ(m->SRegisters[5].Maximum, 32);

    ModemState* second = nullptr;
    // The very next heap request fails. The limit is lifted again right after the call, so that
    // nothing later runs short.
    pc::HeapFailAfter(0);
    LastPortError = 0;
    CreateModem(second, nullptr);
    pc::HeapFailAfter(std::nullopt);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(LastPortError, 8);
    ReleaseModem(second);  // an empty reference is left alone
    EXPECT_EQ(second, nullptr);
}

}  // namespace
}  // namespace comm
