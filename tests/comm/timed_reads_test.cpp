// Timed reads, terminated strings and text waits on a UART port with a
// scripted caller; time-outs run on the test clock.
#include <string>

#include "comm/fossil.h"
#include "comm/timed_reads.h"
#include "comm_fixture.h"

namespace commtest {
namespace {

using comm::CharSet;
using comm::LastPortError;

CharSet Set(std::string_view chars) {
    CharSet s;
    // The cast matters for characters from 80h up, which one test here uses: where char is signed
    // they are negative and would turn into a huge index.
    for (char c : chars) s.set(static_cast<unsigned char>(c));
    return s;
}

class TimedReadsTest : public CommTest {
protected:
    void SetUp() override {
        CommTest::SetUp();
        peer = &Attach(0);
        p = OpenAsDoor(0, 1000, 1000);
        ASSERT_NE(p, nullptr);
    }
    // Settles so that the bytes are already in the ring when the read starts. Tests that want them
    // to come in during a wait call PutBytes directly.
    void Arrive(std::string_view bytes) {
        peer->PutBytes(bytes);
        Settle(2000);
    }
    Peer* peer = nullptr;
    comm::PortRef p = nullptr;
};

TEST_F(TimedReadsTest, ReadStringCases) {
    struct Case {
        const char* What;
        std::string Waiting;
        // 0 means no length of its own; the read then stops at 255 characters, the most the string
        // holds. With an empty terminator set as well, nothing could end the read and the call is
        // refused with 18904.
        std::uint8_t MaxLen;
        std::string Terminators;
        // The base value 77h has bits 01h and 02h on and 08h off. Clearing 01h demands the whole
        // string, clearing 02h drops the terminator from the result, and setting 08h ignores case.
        std::uint16_t ClearOptions, SetOptions;
        std::string Want;
        std::uint16_t Code;
        // Tells taken bytes from those merely looked at. A dropped terminator still leaves the
        // ring, so "ABC\rD" leaves 1; a refused whole string leaves both its bytes; 300 waiting
        // less 255 read leaves 45.
        std::size_t Left;  // bytes still in the ring
    };
    const Case cases[] = {
        {"no length, no set", "ABC", 0, "", 0, 0, "", 18904, 3},
        {"terminator kept", "ABC\rD", 5, "\r", 0, 0, "ABC\r", 0, 1},
        {"terminator dropped", "ABC\rD", 5, "\r", 0x02, 0, "ABC", 0, 1},
        {"length ends it", "ABCD", 3, "\r", 0x02, 0, "ABC", 0, 1},
        {"cut short", "AB", 5, "\r", 0, 0, "AB", 12924, 0},
        {"nothing there", "", 5, "\r", 0, 0, "", 12922, 0},
        {"whole string required", "AB", 5, "\r", 0x01, 0, "", 12922, 2},
        {"whole string there", "ABC\r", 5, "\r", 0x01, 0, "ABC\r", 0, 0},
        {"length is enough", "ABCDEF", 5, "\r", 0x01, 0, "ABCDE", 0, 1},
        {"case folded set", "xyAz", 10, "a", 0, 0x08, "xyA", 0, 1},
        {"case kept", "xyAz", 10, "a", 0, 0, "xyAz", 12924, 0},
        {"past 255", std::string(300, 'q'), 0, "\r", 0, 0, std::string(255, 'q'), 12925, 45},
    };
    for (const Case& c : cases) {
        // Several cases leave bytes behind, which would otherwise run into the next one.
        comm::DiscardInput(p);
        p->OptionBits = static_cast<std::uint16_t>((0x0077 & ~c.ClearOptions) | c.SetOptions);
        Arrive(c.Waiting);
        // The old content shows that a read which fails empties the string rather than leaving it
        // alone.
        pc::PString s = "old";
        comm::ReadString(p, s, c.MaxLen, Set(c.Terminators));
        EXPECT_EQ(s.str(), c.Want) << c.What;
        EXPECT_EQ(LastPortError, c.Code) << c.What;
        EXPECT_EQ(comm::InputQueued(p), c.Left) << c.What;
    }
}

TEST_F(TimedReadsTest, ReadStringTimeoutWaitsForTheTerminatorOrTheClock) {
    struct Case {
        const char* What;
        std::string Early, Late;  // Late arrives while it waits
        std::uint16_t ClearOptions;
        std::string Want;
        std::uint16_t Code;
    };
    const Case cases[] = {
        {"terminator comes late", "AB", "C\r", 0, "ABC\r", 0},
        {"time-out, partial kept", "AB", "", 0, "AB", 12923},
        {"time-out, whole required", "AB", "", 0x01, "", 12923},
    };
    for (const Case& c : cases) {
        comm::DiscardInput(p);
        p->OptionBits = static_cast<std::uint16_t>(0x0077 & ~c.ClearOptions);
        Arrive(c.Early);
        // There is no Settle here, so the read starts before these bytes are in and has to wait
        // for them.
        peer->PutBytes(c.Late);  // the wait's own moments bring it in
        pc::PString s;
        const std::int32_t start = comm::TickCounter();
        comm::ReadStringTimeout(p, s, 10, Set("\r"), 18);
        EXPECT_EQ(s.str(), c.Want) << c.What;
        EXPECT_EQ(LastPortError, c.Code) << c.What;
        // Only a time-out must use up its 18 ticks; the late terminator may end the read sooner.
        if (c.Code == 12923) {
            EXPECT_GE(comm::TickCounter() - start, 18) << c.What;
        }
    }
}

TEST_F(TimedReadsTest, TerminatorWaitingLooksWithoutTaking) {
    Arrive("abc\n");
    // A length of 0 leaves only the set to decide, and an empty set leaves only the length: of
    // four waiting bytes, 4 is enough and 5 is not.
    EXPECT_TRUE(comm::TerminatorWaiting(p, 0, Set("\n")));
    EXPECT_TRUE(comm::TerminatorWaiting(p, 4, {}));
    EXPECT_FALSE(comm::TerminatorWaiting(p, 5, {}));
    EXPECT_FALSE(comm::TerminatorWaiting(p, 0, Set("C")));
    comm::SetPortOptions(p, comm::PortOption::IgnoreCase);
    EXPECT_TRUE(comm::TerminatorWaiting(p, 0, Set("C")));
    EXPECT_EQ(comm::InputQueued(p), 4);
    // A port without rings cannot answer.
    comm::SerialPort bare{};
    // The defaults give a valid port that has no rings to look into. The answer is then false with
    // code 18910, so false alone does not mean that nothing waits.
    comm::SetPortDefaults(bare);
    EXPECT_FALSE(comm::TerminatorWaiting(&bare, 0, Set("x")));
    EXPECT_EQ(LastPortError, 18910);
}

TEST_F(TimedReadsTest, CaseFoldingOfATerminatorSet) {
    CharSet s = Set("a@`[");
    comm::FoldSetCase(s);
    // The small letter gains its capital. The others gain the character 20h above: @ (40h) gives `
    // (60h), [ (5Bh) gives { (7Bh) and ` gives 80h. Added characters are not folded again, or {
    // would have brought in 9Bh.
    EXPECT_EQ(s, Set("aA@`[{\x80"));
    CharSet upper = Set("Z");
    comm::FoldSetCase(upper);
    EXPECT_EQ(upper, Set("Zz"));
}

TEST_F(TimedReadsTest, TimedByteReadsOnAQuietLine) {
    struct Case {
        bool Transfer;
        std::uint16_t Code;
    };
    for (Case c : {Case{false, 12923}, Case{true, 2923}}) {
        p->TransferRunning = c.Transfer;
        std::uint8_t ch = 0;
        const std::int32_t start = comm::TickCounter();
        comm::ReadByteTimeout(p, ch, 9);
        // A read that times out hands back FFh, which can also be a real byte, so the caller has
        // to look at LastPortError.
        EXPECT_EQ(ch, 0xFF);
        EXPECT_EQ(LastPortError, c.Code);
        EXPECT_GE(comm::TickCounter() - start, 9);
        // A wait ends on the tick after its last one, so 9 ticks take 10; the bound leaves one
        // more to spare.
        EXPECT_LE(comm::TickCounter() - start, 11);
        ch = 0;
        comm::PeekByteTimeout(p, ch, 2, 3);
        EXPECT_EQ(LastPortError, c.Code);
    }
    // Back to normal, so that the 12926 at the end is not cut to 2926.
    p->TransferRunning = false;
    peer->PutBytes("k");  // arrives during the wait
    std::uint8_t ch = 0;
    comm::ReadByteTimeout(p, ch, 50);
    EXPECT_EQ(ch, 'k');
    EXPECT_EQ(LastPortError, 0);
    Arrive("mn");
    // Positions count from 1: the second of "mn" is n, and both bytes stay queued.
    comm::PeekByteTimeout(p, ch, 2, 5);
    EXPECT_EQ(ch, 'n');
    EXPECT_EQ(comm::InputQueued(p), 2);
    comm::SetAbortCheck(p, [] { return true; });
    // With "mn" still waiting the read would succeed at once and the abort check would not come
    // into play.
    comm::DiscardInput(p);
    comm::ReadByteTimeout(p, ch, 50);
    EXPECT_EQ(LastPortError, 12926);
}

TEST_F(TimedReadsTest, WaitForTextCases) {
    struct Case {
        const char* What;
        std::string Text, Arriving;
        bool IgnoreCase;
        std::uint16_t Code;
        std::size_t Left;
    };
    // After a mismatch the same byte is tried once more, but only against the first character. AAB
    // in AAAB: two match, the third A restarts at one, then B is not the second A, so the text is
    // missed. ABAC in ABABAC is lost the same way, while AB in AAB is found. An empty text is not
    // found either and takes the input until the time-out.
    const Case cases[] = {
        {"found", "CONNECT", "xxCONNECT 2400", false, 0, 5},
        {"found in lower case", "CONNECT", "connect", true, 0, 0},
        {"case matters", "CONNECT", "connect", false, 12923, 0},
        {"restart sees only the first character", "AAB", "AAAB", false, 12923, 0},
        {"ABAC in ABABAC", "ABAC", "ABABAC", false, 12923, 0},
        {"restart on the first character", "AB", "AAB", false, 0, 0},
        {"empty text", "", "abc", false, 12923, 0},
    };
    for (const Case& c : cases) {
        comm::DiscardInput(p);
        // The option stays on the port from case to case, so it is set or cleared each time.
        if (c.IgnoreCase) {
            comm::SetPortOptions(p, comm::PortOption::IgnoreCase);
        } else {
            comm::ClearPortOptions(p, comm::PortOption::IgnoreCase);
        }
        peer->PutBytes(c.Arriving);
        comm::WaitForText(p, c.Text, 36);
        EXPECT_EQ(LastPortError, c.Code) << c.What;
        // The wait stops at the last matching character; what follows, such as " 2400", may still
        // be coming in when it returns.
        Settle();
        EXPECT_EQ(comm::InputQueued(p), c.Left) << c.What;
    }
}

}  // namespace
}  // namespace commtest

namespace commtest {
namespace {

// The same reads on a port without rings (the FOSSIL driver over the
// machine's FOSSIL model): strings come byte by byte, each with the whole
// time-out.
class RinglessReadsTest : public CommTest {
protected:
    void SetUp() override {
        CommTest::SetUp();
        pc::ComAttachment how;
        how.Fossil = true;
        // The peer joins the fixture's list, which keeps it alive, and the test holds only a plain
        // pointer to it.
        peers.push_back(pc::AttachScriptedPeer(1, how));
        peer = peers.back().get();
        // Selects the driver first, because the open on the next line goes through whatever table
        // PortDriver holds.
        comm::UseFossilDriver();
        comm::PortDriver.OpenPortAsIs(p, 1, 5000, 5000);
        ASSERT_EQ(LastPortError, 0);
        ASSERT_FALSE(p->HasRings);
    }
    // Closes while the machine and its peer still exist; the fixture's members are destroyed only
    // after TearDown.
    void TearDown() override { comm::PortDriver.ClosePort(p); }
    Peer* peer = nullptr;
    comm::PortRef p = nullptr;
};

TEST_F(RinglessReadsTest, StringsWithATimeOutComeByteByByte) {
    struct Case {
        const char* What;
        std::string Arriving;
        std::uint16_t ClearOptions;
        std::string Want;
        std::uint16_t Code;
    };
    const Case cases[] = {
        {"terminator kept", "AB\rC", 0, "AB\r", 0},
        {"terminator dropped", "AB\rC", 0x02, "AB", 0},
        {"the whole string need not wait first", "XY\r", 0x01, "XY\r", 0},
        {"time-out keeps what came", "AB", 0, "AB", 12923},
        {"length ends it", "ABCDEFGHIJKL", 0, "ABCDEFGHIJ", 0},
    };
    for (const Case& c : cases) {
        // Takes out what the previous case left, such as the C after its terminator or the K and L
        // beyond ten characters.
        while (comm::PortDriver.ByteWaiting(p)) {
            std::uint8_t drop = 0;
            comm::PortDriver.ReadByte(p, drop);
        }
        // Turns the partial and terminator bits back on, since an earlier case may have cleared
        // one, and leaves the port's other options as they were.
        p->OptionBits = static_cast<std::uint16_t>(p->OptionBits | 0x0003);
        comm::ClearPortOptions(p, c.ClearOptions);
        peer->PutBytes(c.Arriving);
        pc::PString s;
        const std::int32_t start = comm::TickCounter();
        // The 9 ticks start afresh for each byte. "AB" thus ends 9 ticks after the B, and the
        // check below, measured from the start, can only set a lower bound.
        comm::ReadStringTimeout(p, s, 10, Set("\r"), 9);
        EXPECT_EQ(s.str(), c.Want) << c.What;
        EXPECT_EQ(LastPortError, c.Code) << c.What;
        if (c.Code == 12923) {
            EXPECT_GE(comm::TickCounter() - start, 9) << c.What;
        }
    }
    // Looking ahead for a terminator needs a ring, so this driver gets the same 18910 as a port
    // that was not opened.
    EXPECT_FALSE(comm::TerminatorWaiting(p, 1, Set("\r")));
    EXPECT_EQ(LastPortError, 18910);
}

}  // namespace
}  // namespace commtest
