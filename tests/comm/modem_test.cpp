// The modem control through a fake Hayes modem behind the FOSSIL model: the DTR
// hang-up as the line sees it, commands with their pauses, the answers in
// words and numbers (with and without echo), the escape and the hang-up by
// command, and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "comm/start_up.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/fake_modem.h"

namespace comm {
namespace {

// The length of one timer tick in milliseconds, about 18.2 ticks a second. Delays in the modem
// code count ticks while the fake modem stamps bytes in milliseconds, so the tests convert with
// this.
constexpr double MsPerTick = 92000.0 / 1675.0;  // about 54.9

// Joins the real modem code to a scripted line: a test sets the answers in script, calls the modem
// code, then reads from script what was sent and when. Errors reported through the port's hook
// collect in reports, apart from LastPortError, because the two can differ.
class ModemTest : public ::testing::Test {
protected:
    void SetUp() override {
        comm::StartUp();
        auto line = std::make_unique<testmodem::FakeModem>(script);
        // The plain pointer is taken before the line is moved into the machine, which owns it from
        // then on.
        modem = line.get();
        pc::AttachComLine(0, std::move(line), pc::ComAttachment{pc::UartKind::Uart16550A, true});
        UseFossilDriver();
        PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
        ASSERT_EQ(LastPortError, 0);
        // HookData goes in before the hook, which casts it back to the vector without checking it.
        p->HookData = &reports;
        p->ErrorHook = [](void* data, std::uint16_t& code) {
            static_cast<std::vector<std::uint16_t>*>(data)->push_back(code);
        };
        CreateModem(m, p);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        // The modem record was made over this port, so it goes first, while the port is still
        // open.
        ReleaseModem(m);
        PortDriver.ClosePort(p);
    }

    std::uint64_t Now() { return tm.clock().MonotonicMs(); }

    pc::TestMachine tm;
    testmodem::ModemScript script;
    testmodem::FakeModem* modem = nullptr;  // the line's
    PortRef p = nullptr;
    ModemState* m = nullptr;
    std::vector<std::uint16_t> reports;
};

TEST_F(ModemTest, HangUpByDtrDropsItForEightTicksAndSendsNothing) {
    script.Online = true;
    m->ConnectSpeed = 2400;
    m->LastResponse = "CONNECT 2400";
    // A stale error, to show that a hang-up that succeeds clears LastPortError.
    LastPortError = 77;
    // The last argument selects the DTR hang-up; with false, HangUp sends the escape and a command
    // instead.
    HangUp(*m, -1, true);
    EXPECT_EQ(LastPortError, 0);
    ASSERT_EQ(script.Dtr.size(), 2u);
    EXPECT_FALSE(script.Dtr[0].On);
    EXPECT_TRUE(script.Dtr[1].On);
    // Eight whole ticks low; the timer ends on the tick after its end.
    const double lowMs = static_cast<double>(script.Dtr[1].AtMs - script.Dtr[0].AtMs);
    // Eight ticks are about 439 ms. The upper bound is nine ticks plus 1 ms for the
    // whole-millisecond stamps, about 495 ms.
    EXPECT_GE(lowMs, 8 * MsPerTick);
    EXPECT_LT(lowMs, 9 * MsPerTick + 1);
    EXPECT_TRUE(script.Sent.empty());
    EXPECT_FALSE(script.Online);  // the modem hung up on the drop
    EXPECT_EQ(m->ConnectSpeed, 0);
    EXPECT_EQ(m->LastResponse, "CONNECT 2400");  // nothing else changes
    EXPECT_TRUE(reports.empty());
}

// The line sent is the prefix, the command's text, the argument and the end character. Code 4 is
// "D", so an argument of 5 gives "ATD5" and a carriage return. A negative argument is left out,
// while 0 is sent as a digit.
TEST_F(ModemTest, CommandByCodeWithItsPauses) {
    struct Case {
        std::int16_t Argument;
        std::string Sent;
    };
    const Case cases[] = {{-1, "ATD\r"}, {5, "ATD5\r"}, {0, "ATD0\r"}, {12345, "ATD12345\r"}};
    for (const auto& c : cases) {
        script.Sent.clear();
        // The previous dial left the fake modem connected, so it is put back into its command
        // state before the next.
        script.Online = false;
        const std::uint64_t called = Now();
        SendCommandByCode(*m, 4, c.Argument);
        ASSERT_EQ(script.SentText(), c.Sent);
        // The command starts after the 2-tick pause; 10 ms before each byte.
        const double first = static_cast<double>(script.Sent[0].AtMs - called);
        // Two ticks plus 10 ms are about 120 ms. A pause that begins in the middle of a tick can
        // run almost one tick longer, hence the upper bound of about 176 ms.
        EXPECT_GE(first, 2 * MsPerTick + 10);
        EXPECT_LT(first, 3 * MsPerTick + 11);
        for (std::size_t i = 1; i < script.Sent.size(); ++i) {
            const auto gap = script.Sent[i].AtMs - script.Sent[i - 1].AtMs;
            EXPECT_GE(gap, 10u);
            EXPECT_LT(gap, 20u);
        }
        // The modem echoed the line and connected.
        EXPECT_EQ(LastPortError, 9941);
        EXPECT_EQ(m->ConnectSpeed, 2400);
        // The flags of the command in progress must be cleared when the call returns; the aborted
        // command further down checks the same.
        EXPECT_EQ(m->EntryFlags, 0);
    }
    EXPECT_EQ(script.Commands.back(), "ATD12345");

    // Not in the table: nothing is sent.
    script.Sent.clear();
    SendCommandByCode(*m, 18, -1);
    // 12931 is the error for a code that FindCommand does not know, such as the gap at 18.
    EXPECT_EQ(LastPortError, 12931);
    EXPECT_TRUE(script.Sent.empty());
    // No prefix, no end: code 2 sends A/ as it stands.
    script.Online = false;
    SendCommandByCode(*m, 2, -1);
    EXPECT_EQ(script.SentText(), "A/");
}

TEST_F(ModemTest, AnswersInWordsAndNumbers) {
    using Fail = std::pair<std::string, int>;  // the dial's answer instead of a connect
    // One dial and its expected outcome. Error is the final LastPortError and Reports is what the
    // hook received, since the two need not agree: an answer of 9 ends with 9940 but is reported
    // as 19940. A connect ends with 9941 and is not reported at all.
    struct Case {
        const char* Name;
        bool Verbose, Echo;
        std::string ConnectText;
        int ConnectNumber;
        std::optional<std::pair<std::string, int>> Fails;
        std::string EcMarker;
        std::uint16_t Error;
        std::int32_t Speed;
        bool Corrected;
        std::int16_t Numeric;
        std::vector<std::uint16_t> Reports;
    };
    // A failed dial ends with its result code plus 10000: BUSY has 9945 and gives 19945, whether
    // it came as a word or as 7. Unknown answers and VOICE keep 9940. Error correction counts only
    // when EcMarker is set and found, so the same "CONNECT 2400/ARQ" gives true with "ARQ" and
    // false with an empty marker.
    const Case cases[] = {
        {"text ARQ marker", true, true, "CONNECT 2400/ARQ", 0, {}, "ARQ", 9941, 2400, true, -1, {}},
        {"text no marker", true, false, "CONNECT 2400/ARQ", 0, {}, "", 9941, 2400, false, -1, {}},
        {"text bare", true, true, "CONNECT", 0, {}, "", 9941, 0, false, -1, {}},
        {"numeric 10", false, true, "", 10, {}, "", 9941, 2400, false, 10, {}},
        {"numeric 5", false, false, "", 5, {}, "", 9941, 1200, false, 5, {}},
        {"numeric 9", false, true, "", 9, {}, "", 9940, 0, false, 9, {19940}},
        {"busy", true, true, "", 0, Fail{"BUSY", 7}, "", 19945, 0, false, -1, {19945}},
        {"busy numeric", false, true, "", 0, Fail{"BUSY", 7}, "", 19945, 0, false, 7, {19945}},
        {"no carrier", true, false, "", 0, Fail{"NO CARRIER", 3}, "", 19943, 0, false, -1, {19943}},
        {"voice", true, true, "", 0, Fail{"VOICE", 9}, "", 9940, 0, false, -1, {19940}},
        {"no dial tone", true, true, "", 0, Fail{"NO DIALTONE", 6}, "", 19944, 0, false, -1, {19944}},
        {"error", false, false, "", 0, Fail{"ERROR", 4}, "", 19950, 0, false, 4, {19950}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        script.Online = false;
        script.Verbose = c.Verbose;
        script.Echo = c.Echo;
        script.ConnectText = c.ConnectText;
        script.ConnectNumber = c.ConnectNumber;
        script.DialFails = c.Fails;
        m->EcMarker = c.EcMarker;
        // The record is shared by the cases, so the speed and the mark of an earlier connect are
        // cleared; otherwise they could pass for this dial's result.
        m->ConnectSpeed = 0;
        m->ErrorCorrected = false;
        reports.clear();
        SendCommandByCode(*m, 4, 5);
        EXPECT_EQ(LastPortError, c.Error);
        EXPECT_EQ(m->ConnectSpeed, c.Speed);
        EXPECT_EQ(m->ErrorCorrected, c.Corrected);
        // A text answer must put NumericCode back to -1: "busy" runs right after a case that left
        // it at 9.
        EXPECT_EQ(m->NumericCode, c.Numeric);
        // ModeFlag follows the form of the last answer: true after words, false after a number.
        EXPECT_EQ(m->ModeFlag, c.Verbose);
        EXPECT_EQ(reports, c.Reports);
        if (c.Verbose) {
            const std::string text = c.Fails ? c.Fails->first : c.ConnectText;
            EXPECT_EQ(m->LastResponse.str(), text);
        }
        // A byte left behind would be read as the start of the next command's answer.
        EXPECT_FALSE(PortDriver.ByteWaiting(p));  // the whole answer was taken
    }
}

// An answer after 30 seconds lies between the two time-outs, so it tells them apart: codes 4 and 1
// still get it, while code 16 gives up with 12923. The last two rows test each limit from its
// other side.
TEST_F(ModemTest, DialsWaitTheLongTimeOutOtherCommandsTheShortOne) {
    struct Case {
        std::uint8_t Code;
        std::uint64_t DelayMs;
        std::uint16_t Error;
    };
    const Case cases[] = {
        {4, 30000, 9941},    // a dial answered after 30 s: within 60 s
        {1, 30000, 9941},    // answering likewise
        {16, 30000, 12923},  // a reset answered after 30 s: past 10 s
        {16, 9000, 0},      {4, 70000, 12923},
    };
    for (const auto& c : cases) {
        script.Online = false;
        script.AnswerDelayMs = c.DelayMs;
        const std::uint64_t before = Now();
        SendCommandByCode(*m, c.Code, -1);
        EXPECT_EQ(LastPortError, c.Error) << int(c.Code) << " " << c.DelayMs;
        if (c.Error == 12923) {
            // About 59,978 ms for the dial and 9,996 ms for the reset. The 2 seconds allowed on
            // top cover the pauses and the sending.
            const double limit = (c.Code == 4 ? 1092 : 182) * MsPerTick;
            EXPECT_GE(static_cast<double>(Now() - before), limit);
            EXPECT_LT(static_cast<double>(Now() - before), limit + 2000);
        }
        // After a time-out the answer is still on its way; taken up by the next case, it would
        // count as that command's answer.
        SendCommandByCode(*m, 7, 0);  // hang up, and let the late answer come
        DiscardInput(p);
    }
}

TEST_F(ModemTest, ReadResponseFailures) {
    // Discarded asks for a check that the rest of the input was thrown away. False means only that
    // this is not checked, not that bytes must remain.
    struct Case {
        const char* Name;
        std::string Bytes;
        std::uint16_t Error;
        bool Discarded;
    };
    const Case cases[] = {
        {"quiet line", "", 12923, false},
        {"neither text nor a number", "xyz\r\n", 19940, true},
        {"number that is not one", "5x\r", 19940, false},
        {"answer cut short", "\r\nCONN", 12923, false},
        {"echo after echo", std::string(40, 'A') + "T\rAT\rAT\rAT\rAT\rAT\rAT\rAT\rAT\rAT\r\r\nOK\r\n", 19940, true},
        {"blank line before the answer", "\r\n\r\nOK\r\n", 0, false},
        {"long line cut to 30", "\r\nNO CARRIER " + std::string(40, '.') + "\r\n", 19943, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clears what the case before left unread, so that each answer starts on an empty line.
        DiscardInput(p);
        script.Say(c.Bytes);
        const std::uint64_t before = Now();
        // Reads an answer without sending a command first, with a limit of 18 ticks, about one
        // second. An answer that stops halfway runs into the same 12923 as a silent line.
        ReadResponse(*m, 18);
        EXPECT_EQ(LastPortError, c.Error);
        if (c.Discarded) {
            // Both places are checked: the port's receive buffer and the bytes the fake modem has
            // yet to deliver.
            EXPECT_TRUE(!PortDriver.ByteWaiting(p) && script.ToDoor.empty());
        }
        if (c.Error == 12923) {
            EXPECT_GE(static_cast<double>(Now() - before), 18 * MsPerTick);
        }
    }
    // This looks at the last case: "NO CARRIER " has 11 characters and 40 dots follow, so a cut at
    // 30 keeps 19 dots. The known text lies within the part kept, and the answer is still
    // recognised as 19943.
    EXPECT_EQ(m->LastResponse.size(), 30u);
    EXPECT_EQ(m->LastResponse.str(), "NO CARRIER " + std::string(19, '.'));
}

TEST_F(ModemTest, AbortedPauseSendsNothing) {
    // The check asks for an abort at once, so the pause before the command ends with 12926 before
    // the first byte goes out.
    p->AbortCheck = [] { return true; };
    SendCommandByCode(*m, 16, -1);
    EXPECT_EQ(LastPortError, 12926);
    EXPECT_TRUE(script.Sent.empty());
    EXPECT_EQ(m->EntryFlags, 0);
}

TEST_F(ModemTest, HangUpByEscapeAndCommand) {
    script.Online = true;
    m->ConnectSpeed = 14400;
    const std::uint64_t called = Now();
    // The 0 becomes the argument of the hang-up command, giving "ATH0". The escape goes out
    // without prefix or end character, so "+++" stands directly before "ATH0" in the bytes sent.
    HangUp(*m, 0, false);
    EXPECT_EQ(LastPortError, 0);
    EXPECT_EQ(script.SentText(), "+++ATH0\r");
    ASSERT_EQ(script.Commands, std::vector<std::string>{"ATH0"});
    // Guard times of silence around the escape.
    EXPECT_GE(static_cast<double>(script.Sent[0].AtMs - called), 27 * MsPerTick);
    // From the third plus sign to the "A" of "ATH0". 27 ticks are about 1.48 seconds, and the same
    // silence is required before the first plus sign.
    EXPECT_GE(static_cast<double>(script.Sent[3].AtMs - script.Sent[2].AtMs), 27 * MsPerTick);
    EXPECT_TRUE(script.Data.empty());  // the modem took +++ as the escape, not as data
    EXPECT_FALSE(modem->Carrier());
    EXPECT_EQ(m->ConnectSpeed, 0);
    EXPECT_TRUE(m->WaitResponse);  // put back after the escape
    EXPECT_EQ(m->LastResponse, "OK");
}

}  // namespace
}  // namespace comm
