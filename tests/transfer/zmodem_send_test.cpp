// The sender's state machine against a scripted receiver: whole transfers
// checked byte for byte, the shape of the stream (one ZDATA and ZCRCG
// subpackets, ZCRCW windows), the retries and their limits, repositioning
// and the block length, resume, skip, a damaged reply, ZCRC, cancels from
// either side and what goes out then, and the outcome of each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/utils.h"
#include "pc/dos/dos.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_transfer.h"
#include "support/files.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_peer.h"

namespace transfer {
namespace {

using zpeer::Frame;

using testsupport::RandomBytes;

// Fixture that runs a real sender against the scripted peer on a simulated machine. A test sets
// the peer's script, creates files in the temporary directory, calls Send, and then reads both
// sides: what the peer received and recorded, and the counters still held in z.
class SendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory becomes drive D, so masks such as "D:\\*.ZIP" find the files
        // that MakeFile writes.
        testsupport::StartTransfer();
        tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    }
    void TearDown() override {
        // Tests that loop have already destroyed z when this runs, so this relies on DestroyZmodem
        // accepting a second call. It comes before the handle count because a file the sender
        // still holds would otherwise be counted as open.
        DestroyZmodem(z);
        EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
    }

    void MakeFile(const std::string& name, const std::string& content) { testsupport::WriteFile(dir / name, content); }

    // Sends what the mask matches; each step of the engine is one tick.
    std::uint16_t Send(const std::string& mask) {
        CreateZmodem(z, &peer);
        EXPECT_NE(z, nullptr);
        SetSendMask(*z->Proto, mask);
        z->Proto->FileLogHook = [this](TransferState&, std::uint8_t e) { log.push_back(e); };
        // Simulated time moves on here, one tick for each idle call, so waits of a minute or more
        // run out without any real delay.
        z->Proto->IdleHook = [this](TransferState&) {
            tm.clock().AdvanceTicks(1);
            ++steps;
        };
        // The progress hook counts the opening and closing calls and keeps each delivered figure,
        // so a test can check what a display would have been told.
        SetProgressHook(*z->Proto, [this](TransferState& p, bool starting, bool ending) {
            if (starting) ++starts;
            if (ending) ++ends;
            delivered.push_back(BytesDelivered(p));
        });
        std::int32_t before = comm::TickCounter();
        RunZmodemSend(*z);
        ticks = comm::TickCounter() - before;
        EXPECT_FALSE(peer.TransferRunning());
        return comm::LastPortError;
    }

    // Gives the headers of one type in wire order, whatever their encoding: hex, 16-bit or 32-bit
    // check. Data frames have to be left out because a subpacket carries the type of the header it
    // belongs to and would be counted as well.
    std::vector<Frame> Headers(std::uint8_t type) const {
        std::vector<Frame> out;
        for (const Frame& f : peer.Frames())
            if (f.kind != Frame::Data && f.kind != Frame::Raw && f.type == type) out.push_back(f);
        return out;
    }
    // The counterpart of Headers: the subpackets that followed headers of this type, in the order
    // they were sent.
    std::vector<Frame> DataOf(std::uint8_t type) const {
        std::vector<Frame> out;
        for (const Frame& f : peer.FramesOf(Frame::Data))
            if (f.type == type) out.push_back(f);
        return out;
    }
    std::vector<std::size_t> DataSizes() const {
        std::vector<std::size_t> out;
        for (const Frame& f : DataOf(ZDATA)) out.push_back(f.data.size());
        return out;
    }
    // Joins the end markers of the file's subpackets into one string, a letter for each: 'i' goes
    // straight on, 'k' waits for an acknowledgement and 'h' ends the frame. Window and frame
    // limits can then be checked as a pattern.
    std::string Ends() const {
        std::string out;
        for (const Frame& f : DataOf(ZDATA)) out.push_back(static_cast<char>(f.end));
        return out;
    }

    // Declared first and so destroyed last, which keeps the machine in place while the members
    // below are torn down.
    pc::TestMachine tm;
    testsupport::TempDir dir{"zsend"};
    // Tests replace its value to change the script. That must happen before Send, which hands the
    // sender this object's address.
    zpeer::Peer peer;
    ZmodemSender* z = nullptr;
    std::vector<std::uint8_t> log;
    std::vector<std::int32_t> delivered;
    // These counts, like steps, add up over all sends of a test, while ticks is set afresh by each
    // Send.
    int starts = 0, ends = 0;
    long steps = 0;
    std::int32_t ticks = 0;
};

TEST_F(SendTest, FilesArriveWholeAsOneStreamOfSubpackets) {
    struct Case {
        std::size_t size;
        std::uint8_t flags;  // the receiver's ZRINIT capabilities
    };
    // The sizes sit on and around the block limits: nothing, one byte, exactly one block, a part
    // block at the end, and eight blocks with and without one byte more. The last two change the
    // capabilities instead: no 32-bit check, then control bytes escaped.
    const Case cases[] = {
        {0, CANFC32},    {1, CANFC32},     {1024, CANFC32}, {2500, CANFC32},          {8192, CANFC32},
        {8193, CANFC32}, {50000, CANFC32}, {3000, 0},       {3000, CANFC32 | ESCCTL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " flags " + std::to_string(c.flags));
        peer = zpeer::Peer(zpeer::With(&zpeer::Script::flags, c.flags));
        log.clear();
        std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size + 1));
        MakeFile("Data.Bin", content);
        std::uint16_t h = 0;
        // The file gets a fixed time so that the file information can be compared exactly. DOS
        // stores seconds in steps of two, and an even 30 survives that unchanged.
        ASSERT_EQ(pc::DosOpen((dir / "Data.Bin").string(), pc::OpenReadWrite, h), 0);
        pc::DosSetFileTime(h, pc::PackDosDateTime({2024, 2, 29, 0, 13, 45, 30, 0}));
        pc::DosClose(h);

        EXPECT_EQ(Send("D:\\DATA.BIN"), 0);
        // The file is "Data.Bin" on disk and "DATA.BIN" in the mask, yet the receiver must get the
        // name in lower case.
        ASSERT_EQ(peer.FileOrder, std::vector<std::string>{"data.bin"});
        EXPECT_EQ(peer.Files["data.bin"], content);
        // The start string, then ZRQINIT; the file information with size and time.
        EXPECT_EQ(peer.Wire().substr(0, 3), "rz\r");
        EXPECT_EQ(peer.Frames()[1].kind, Frame::Hex);
        EXPECT_EQ(peer.Frames()[1].type, ZRQINIT);
        ASSERT_EQ(DataOf(ZFILE).size(), 1u);
        // The length 9 is given because a string built from the bare literal would stop at the NUL
        // after the eight letters of the name. Then come the size in decimal, a space, the time in
        // octal and a closing NUL; 1709214330 is 29 February 2024, 13:45:30, in seconds since
        // 1970.
        EXPECT_EQ(DataOf(ZFILE)[0].data, std::string("data.bin\0", 9) + std::to_string(c.size) + " " +
                                             Octal12(1709214330).str() + std::string(1, '\0'));
        EXPECT_EQ(Headers(ZFILE)[0].header, (std::array<std::uint8_t, 4>{0, 0, 5, 0}));
        // The peer's CANFC32 flag decides the header's encoding, so the case with flags 0 must
        // fall back to the 16-bit check.
        EXPECT_EQ(Headers(ZFILE)[0].kind, c.flags & CANFC32 ? Frame::Binary32 : Frame::Binary16);
        // One ZDATA; full subpackets; only the last one ends the frame.
        ASSERT_EQ(Headers(ZDATA).size(), 1u);
        std::vector<std::size_t> sizes = DataSizes();
        // Even an empty file needs one subpacket, since its end marker closes the ZDATA frame.
        ASSERT_FALSE(sizes.empty());
        // The last subpacket is left out because it holds the remainder: 2500 bytes go as 1024,
        // 1024 and 452, which makes the end markers "iih".
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1024u);
        EXPECT_EQ(Ends(), std::string(sizes.size() - 1, 'i') + "h");
        for (const Frame& f : peer.Frames()) EXPECT_TRUE(f.checkOk);
        if (c.flags & ESCCTL) {
            // The scan starts at the ZDATA header and stops 30 bytes short of the end, which keeps
            // the closing exchange out of the check.
            for (std::size_t i = Headers(ZDATA)[0].at; i < peer.Wire().size() - 30; ++i) {
                unsigned char b = static_cast<unsigned char>(peer.Wire()[i]);
                // The mask picks out 0x00 to 0x1F and 0x80 to 0x9F: 0x0D and 0x8D both give 0,
                // while 'A' (0x41) gives 0x40. With ESCCTL the one such byte allowed in the stream
                // is 0x18, which introduces an escape.
                if ((b & 0x60) == 0) {
                    ASSERT_EQ(b, 0x18) << "bare control byte at " << i;
                }
            }
        }
        // The end: ZEOF at the file's end, ZFIN, and "OO" after the receiver's ZFIN.
        EXPECT_EQ(Headers(ZEOF)[0].Position(), c.size);
        ASSERT_EQ(Headers(ZFIN).size(), 1u);
        EXPECT_EQ(peer.Wire().substr(peer.Wire().size() - 2), "OO");
        EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileSent}));
        DestroyZmodem(z);
    }
    // One opening and one closing call for each of the nine cases, the empty file included.
    EXPECT_EQ(starts, 9);
    EXPECT_EQ(ends, 9);
}

TEST_F(SendTest, AReceiverWithABufferGetsZcrcwEveryWindowAndANewZdataAfterItsAck) {
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::window, 4096));
    std::string content = RandomBytes(10000, 5);
    MakeFile("W.BIN", content);
    EXPECT_EQ(Send("D:\\W.BIN"), 0);
    EXPECT_EQ(peer.Files["w.bin"], content);
    // With 1024-byte blocks the fourth fills the window of 4096 and is marked 'k'. After two
    // windows 1808 bytes are left, sent as 1024 and 784, hence the final "ih".
    EXPECT_EQ(Ends(), "iiikiiikih");
    std::vector<std::uint32_t> positions;
    for (const Frame& f : Headers(ZDATA)) positions.push_back(f.Position());
    // Each acknowledged window closes its frame, so the next ZDATA has to name the offset where
    // the data goes on.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 4096, 8192}));
}

TEST_F(SendTest, AReceiverThatNeverAnswersGetsElevenZrqinitsAMinuteApart) {
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::answer, false));
    MakeFile("A.BIN", "abc");
    EXPECT_EQ(Send("D:\\A.BIN"), ErrNoReceiver);
    EXPECT_EQ(Headers(ZRQINIT).size(), 11u);
    // 1092 ticks are one minute at 18.2 ticks a second. Eleven tries must take 12012 ticks, with
    // 20 more allowed for the steps between them.
    EXPECT_GE(ticks, 11 * 1092);
    EXPECT_LE(ticks, 11 * 1092 + 20);
    EXPECT_TRUE(Headers(ZFILE).empty());
    EXPECT_TRUE(log.empty());
}

TEST_F(SendTest, RepositionsHalveTheBlockDownTo256AndTheFifthCleanSubpacketIsFullAgain) {
    // Subpackets 3, 4 and 5 (all at 2048) come back with ZRPOS.
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::rejectSubpackets, std::set<int>{3, 4, 5}));
    std::string content = RandomBytes(9000, 11);
    MakeFile("H.BIN", content);
    EXPECT_EQ(Send("D:\\H.BIN"), 0);
    EXPECT_EQ(peer.Files["h.bin"], content);
    std::vector<std::size_t> sizes = DataSizes();
    // The first two blocks arrive. The one at 2048 is refused at 1024, then at 512, then at 256,
    // where halving stops. Four clean blocks of 256 bring the offset to 3072, and the next is 1024
    // again.
    std::vector<std::size_t> expected = {1024, 1024, 1024, 512, 256, 256, 256, 256, 256, 1024};
    // This has to stop the test if it fails, because the next comparison reads ten elements from
    // the start.
    ASSERT_GE(sizes.size(), expected.size());
    EXPECT_EQ(std::vector<std::size_t>(sizes.begin(), sizes.begin() + 10), expected);
    std::vector<std::uint32_t> positions;
    for (const Frame& f : Headers(ZDATA)) positions.push_back(f.Position());
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 2048, 2048, 2048}));
    // Output still queued is dropped at each of the three repositions, so stale data does not go
    // out ahead of the new ZDATA.
    EXPECT_EQ(peer.Discards.size(), 3u);
    EXPECT_EQ(z->Proto->ErrorCount, 3);
}

TEST_F(SendTest, AResumedFileIsSentFromWhereTheReceiverAsks) {
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::resumeAt, 6000));
    std::string content = RandomBytes(12000, 13);
    MakeFile("R.BIN", content);
    EXPECT_EQ(Send("D:\\R.BIN"), 0);
    // The first 6000 bytes were never sent in this session, so the comparison starts after them.
    EXPECT_EQ(peer.Files["r.bin"].substr(6000), content.substr(6000));
    EXPECT_EQ(Headers(ZDATA)[0].Position(), 6000u);
    EXPECT_EQ(CurrentResumeOffset(*z->Proto), 6000);
    // BytesSent is a position in the file: it ends at 12000 although just 6000 bytes of content
    // crossed the line.
    EXPECT_EQ(z->Proto->BytesSent, 12000);
    // The display never saw less than the resume point once data went out.
    EXPECT_EQ(delivered.back(), 12000);
}

TEST_F(SendTest, APositionOutsideTheFileIsHeldToIt) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t from;
    };
    // The first offset lies past the end and is cut to 3000. 0xFFFFFFF0 is -16 as a signed 32-bit
    // number and becomes 0. 0x7FFFFFFF is the largest positive one and is cut to 3000 too.
    for (const Case& c : {Case{1000000, 3000}, Case{0xFFFFFFF0, 0}, Case{0x7FFFFFFF, 3000}}) {
        zpeer::Script s;
        // The override sees each frame as it arrives. A string is sent as the reply, an empty
        // string means silence, and nullopt leaves the answer to the peer's normal script.
        s.answerOverride = [&](const Frame& f) -> std::optional<std::string> {
            if (f.kind == Frame::Data && f.type == ZFILE) return zpeer::HexHeader(ZRPOS, zpeer::Pos(c.asked));
            return std::nullopt;
        };
        peer = zpeer::Peer(s);
        MakeFile("P.BIN", RandomBytes(3000, 37));
        EXPECT_EQ(Send("D:\\P.BIN"), 0) << c.asked;
        ASSERT_FALSE(Headers(ZDATA).empty());
        EXPECT_EQ(Headers(ZDATA)[0].Position(), c.from) << c.asked;
        EXPECT_EQ(Headers(ZEOF)[0].Position(), 3000u) << c.asked;
        DestroyZmodem(z);
    }
}

TEST_F(SendTest, ASkippedFileIsClosedAndLoggedAndTheNextOneFollows) {
    zpeer::Script s;
    int fileInfos = 0;
    s.answerOverride = [&](const Frame& f) -> std::optional<std::string> {
        // The counter comes last in the condition so that it rises for ZFILE subpackets alone; the
        // first file is refused and the second gets the normal answer.
        if (f.kind == Frame::Data && f.type == ZFILE && ++fileInfos == 1) return zpeer::HexHeader(ZSKIP, {0, 0, 0, 0});
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("A.ZIP", "first");
    MakeFile("B.ZIP", "second");
    MakeFile("C.TXT", "not in the mask");
    EXPECT_EQ(Send("D:\\*.ZIP"), 0);
    EXPECT_EQ(peer.FileOrder, (std::vector<std::string>{"b.zip"}));
    EXPECT_EQ(peer.Files["b.zip"], "second");
    EXPECT_EQ(Headers(ZFILE).size(), 2u);
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileSkipped, LogFileStarted, LogFileSent}));
}

TEST_F(SendTest, SeveralFilesOfOneMaskGoInOneSession) {
    MakeFile("A.ZIP", RandomBytes(3000, 1));
    // An empty file between two others checks that the move to the next file does not depend on
    // data having been sent.
    MakeFile("B.ZIP", RandomBytes(0, 2));
    MakeFile("C.ZIP", RandomBytes(5000, 3));
    EXPECT_EQ(Send("D:\\*.ZIP"), 0);
    EXPECT_EQ(peer.FileOrder, (std::vector<std::string>{"a.zip", "b.zip", "c.zip"}));
    EXPECT_EQ(peer.Files["a.zip"], RandomBytes(3000, 1));
    EXPECT_EQ(peer.Files["b.zip"], "");
    EXPECT_EQ(peer.Files["c.zip"], RandomBytes(5000, 3));
    EXPECT_EQ(Headers(ZRQINIT).size(), 1u);
    EXPECT_EQ(Headers(ZFIN).size(), 1u);
}

TEST_F(SendTest, ADamagedReplyToZfileBringsTheFileHeaderAgain) {
    zpeer::Script s;
    int fileInfos = 0;
    s.answerOverride = [&](const Frame& f) -> std::optional<std::string> {
        if (f.kind == Frame::Data && f.type == ZFILE && ++fileInfos == 1) {
            std::string bad = zpeer::HexHeader(ZRPOS, {0, 0, 0, 0});
            // Two asterisks, the escape and 'B' take places 0 to 3, the type 4 and 5, the four
            // header bytes 6 to 13, and the check 14 to 17. Swapping the last digit for another
            // valid one makes the check fail, not the parsing.
            bad[17] = bad[17] == '0' ? '1' : '0';  // a check digit
            return bad;
        }
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("D.BIN", "damaged reply");
    EXPECT_EQ(Send("D:\\D.BIN"), 0);
    ASSERT_EQ(DataOf(ZFILE).size(), 2u);
    EXPECT_EQ(DataOf(ZFILE)[0].data, DataOf(ZFILE)[1].data);
    for (const Frame& f : DataOf(ZFILE)) EXPECT_TRUE(f.checkOk);
    EXPECT_EQ(peer.Files["d.bin"], "damaged reply");
    // The reader counts the damaged header, and the state its retry.
    EXPECT_EQ(z->Proto->ErrorCount, 2);
}

TEST_F(SendTest, AMaskThatGivesNoFileEndsWithZfinAnd9906) {
    MakeFile("A.TXT", "a");
    // Three ways to find nothing: no name matches, the mask is empty, or the directory does not
    // exist. In each the session is still opened and closed properly, as the header counts show.
    for (std::string mask : {"D:\\*.ZIP", "", "D:\\NONE\\*.*"}) {
        peer = zpeer::Peer();
        log.clear();
        EXPECT_EQ(Send(mask), ErrNoMoreFiles) << mask;
        EXPECT_EQ(Headers(ZRQINIT).size(), 1u);
        EXPECT_EQ(Headers(ZFIN).size(), 1u);
        EXPECT_TRUE(Headers(ZFILE).empty());
        EXPECT_TRUE(log.empty());
        DestroyZmodem(z);
    }
}

TEST_F(SendTest, TheLocalAbortKeyEmptiesTheOutputThenSendsTheCancel) {
    MakeFile("E.BIN", RandomBytes(30000, 17));
    peer.HoldOutput = true;  // the line is slow: subpackets wait in the buffer
    // The check is installed before the sender exists, hence the test for null. BytesSent counts
    // data handed to the output, so it reaches 8192 while the peer is still holding that data
    // back.
    SetAbortCheck(peer, [this] { return z != nullptr && z->Proto->BytesSent >= 8192; });
    std::uint16_t code = 0;
    CreateZmodem(z, &peer);
    SetSendMask(*z->Proto, "D:\\E.BIN");
    z->Proto->FileLogHook = [this](TransferState&, std::uint8_t e) { log.push_back(e); };
    z->Proto->IdleHook = [this](TransferState&) {
        tm.clock().AdvanceTicks(1);
        // Output is let through until the data phase so that the handshake can finish; from then
        // on subpackets pile up. 1 << 20 is more than the whole session sends, so it releases all
        // that is queued.
        if (z->SendState < ZsDataHeader) peer.Release(1 << 20);
    };
    RunZmodemSend(*z);
    code = comm::LastPortError;
    // The cancel sequence was queued behind the same hold and must be released before the wire is
    // read.
    peer.Release(1 << 20);
    EXPECT_EQ(code, ErrCancelled);
    ASSERT_FALSE(peer.Discards.empty());
    // A discard records the wire offset where it happened. Nothing but the cancel may follow that
    // point, which shows that the waiting subpackets were dropped and not sent first.
    std::size_t at = peer.Discards.front();
    EXPECT_EQ(peer.Wire().substr(at), std::string(8, '\x18') + std::string(10, '\x08'));
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileFailed}));
}

TEST_F(SendTest, FiveCansFromTheReceiverCancelWithoutACancelSequence) {
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        // Offsets travel low byte first, so 0x08 in the second byte means 2048 to 2303 in a file
        // this short. The CANs therefore arrive with the stream well under way.
        if (f.kind == Frame::Data && f.type == ZDATA && f.header[1] == 0x08) return std::string(5, '\x18');
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("C.BIN", RandomBytes(20000, 19));
    EXPECT_EQ(Send("D:\\C.BIN"), ErrCancelled);
    // The receiver has already given up, so the sender must not answer with a cancel of its own.
    EXPECT_EQ(peer.Wire().find(std::string(8, '\x18')), std::string::npos);
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileFailed}));
}

TEST_F(SendTest, ZcanOrZabortDuringTheDataCancels) {
    for (std::uint8_t type : {ZCAN, ZABORT}) {
        zpeer::Script s;
        s.answerOverride = [type](const Frame& f) -> std::optional<std::string> {
            if (f.kind == Frame::Data && f.type == ZDATA) return zpeer::HexHeader(type, {0, 0, 0, 0});
            return std::nullopt;
        };
        peer = zpeer::Peer(s);
        MakeFile("C.BIN", RandomBytes(20000, 19));
        EXPECT_EQ(Send("D:\\C.BIN"), ErrCancelled) << int(type);
        DestroyZmodem(z);
    }
}

TEST_F(SendTest, ZcrcIsAnsweredWithTheFilesCrc) {
    std::string content = RandomBytes(7000, 23);
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        if (f.kind == Frame::Data && f.type == ZFILE) return zpeer::HexHeader(ZCRC, {0, 0, 0, 0});
        // The sender's ZCRC reply is answered with ZRPOS 0, without which the transfer would not
        // move on to the data.
        if (f.kind == Frame::Hex && f.type == ZCRC) return zpeer::HexHeader(ZRPOS, {0, 0, 0, 0});
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("K.BIN", content);
    EXPECT_EQ(Send("D:\\K.BIN"), 0);
    ASSERT_EQ(Headers(ZCRC).size(), 1u);
    // The CRC is carried in the four bytes that otherwise hold a position, and it is the bitwise
    // complement of what zpeer::Crc32 returns.
    EXPECT_EQ(Headers(ZCRC)[0].Position(), ~zpeer::Crc32(content));
}

TEST_F(SendTest, AChallengeIsEchoedAndTheHandshakeGoesOn) {
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        if (f.kind == Frame::Hex && f.type == ZRQINIT) return zpeer::HexHeader(ZCHALLENGE, {1, 2, 3, 4});
        // Capability flags sit in the last of the four bytes. The first two give the receiver's
        // buffer size, and 0 there means data may stream without windows.
        if (f.kind == Frame::Hex && f.type == ZACK) return zpeer::HexHeader(ZRINIT, {0, 0, 0, CANFC32});
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("X.BIN", "x");
    EXPECT_EQ(Send("D:\\X.BIN"), 0);
    ASSERT_EQ(Headers(ZACK).size(), 1u);
    EXPECT_EQ(Headers(ZACK)[0].header, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(peer.Files["x.bin"], "x");
}

TEST_F(SendTest, TheEndOfFileIsTriedTwentyOneTimes) {
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        if (f.kind != Frame::Data && f.type == ZEOF) return std::string();
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("F.BIN", "eof");
    EXPECT_EQ(Send("D:\\F.BIN"), ErrTimeout);
    EXPECT_EQ(Headers(ZEOF).size(), 21u);
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileFailed}));
}

TEST_F(SendTest, NoRoomInTheOutputForAMinuteFails) {
    peer.HoldOutput = true;
    // The header still fits in 600 bytes, so the sender gets as far as the first subpacket and
    // then waits for room that never comes.
    peer.OutputCapacity = 600;  // a subpacket of 1024 never fits
    MakeFile("G.BIN", RandomBytes(4000, 29));
    zpeer::Peer& p = peer;
    CreateZmodem(z, &peer);
    SetSendMask(*z->Proto, "D:\\G.BIN");
    z->Proto->IdleHook = [&](TransferState&) {
        tm.clock().AdvanceTicks(1);
        if (z->SendState < ZsDataHeader) p.Release(1 << 20);
    };
    std::int32_t before = comm::TickCounter();
    RunZmodemSend(*z);
    EXPECT_EQ(comm::LastPortError, ErrNoRoom);
    EXPECT_GE(comm::TickCounter() - before, 1092);
}

TEST_F(SendTest, AReceiverThatNeverAcknowledgesAWindowEndsTheTransfer) {
    zpeer::Script s = zpeer::With(&zpeer::Script::window, 2048);
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        // The type check matters: silence is kept for file data alone, so a ZFILE subpacket that
        // ends the same way still gets its answer and the transfer reaches the first window.
        if (f.kind == Frame::Data && f.end == ZCRCW && f.type == ZDATA) return std::string();
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("N.BIN", RandomBytes(200000, 31));
    EXPECT_EQ(Send("D:\\N.BIN"), ErrTimeout);
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileFailed}));
}

}  // namespace
}  // namespace transfer

namespace transfer {
namespace {

// Eight CANs, more than the five that already count as a cancel, then ten backspaces, which wipe
// the stray characters if they land on a command line.
const std::string CancelSequence = std::string(8, '\x18') + std::string(10, '\x08');

// A network line holds much: the receiver goes on complaining about what was
// under way before it saw the new start. Those repeats are no new start; a
// request for the same offset that comes after the new start went out is
// (the repositions test above).
TEST_F(SendTest, RepeatsOfARequestThatCameWithItStartNothingNew) {
    zpeer::Script s = zpeer::With(&zpeer::Script::rejectSubpackets, std::set<int>{3});
    s.rejectCopies = 3;
    peer = zpeer::Peer(s);
    std::string content = RandomBytes(9000, 41);
    MakeFile("R.BIN", content);
    EXPECT_EQ(Send("D:\\R.BIN"), 0);
    EXPECT_EQ(peer.Files["r.bin"], content);
    std::vector<std::uint32_t> positions;
    for (const Frame& f : Headers(ZDATA)) positions.push_back(f.Position());
    // One new start at 2048 for all copies of the request. A restart for each copy would repeat
    // the offset here, drop more output and raise the error count.
    EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 2048}));
    EXPECT_EQ(peer.Discards.size(), 1u);
    EXPECT_EQ(z->Proto->ErrorCount, 1);
}

// The receiver's reply ends with its line end and an XON: the flow control
// byte left over is no reason to wait, the data follows its header at once
// (a slice there costs a tick of an idle line before the first byte).
TEST_F(SendTest, TheFirstSubpacketFollowsItsHeaderWithoutAWait) {
    zpeer::Script s;
    std::vector<int> slicesAt;  // slices given when each ZDATA frame arrived
    s.answerOverride = [&](const Frame& f) -> std::optional<std::string> {
        // The frame kind is not checked, so both the ZDATA header and its subpackets add an entry;
        // equal first entries mean that no idle slice was given between the two.
        if (f.type == ZDATA) slicesAt.push_back(peer.Slices);
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("F.BIN", RandomBytes(3000, 53));
    EXPECT_EQ(Send("D:\\F.BIN"), 0);
    ASSERT_GE(slicesAt.size(), 2u);  // the header, its first subpacket
    EXPECT_EQ(slicesAt[1], slicesAt[0]);
}

// The end of the file went out twice (its answer came late): the second
// ZRINIT comes while the sender waits for the receiver's ZFIN, and the
// session still ends with it and "OO".
TEST_F(SendTest, ASecondZrinitAfterTheEndOfFileDoesNotEndTheSessionEarly) {
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        if (f.kind != Frame::Data && f.type == ZEOF) {
            const std::string zrinit = zpeer::HexHeader(ZRINIT, {0, 0, 0, CANFC32});
            // Both headers arrive in one reply: the first answers ZEOF and the second is still
            // unread when the sender has moved on to ZFIN.
            return zrinit + zrinit;
        }
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("T.BIN", RandomBytes(3000, 43));
    EXPECT_EQ(Send("D:\\T.BIN"), 0);
    EXPECT_EQ(Headers(ZFIN).size(), 1u);
    EXPECT_EQ(peer.Wire().substr(peer.Wire().size() - 2), "OO");
}

// The bounds on a receiver that never lets the send end.
TEST_F(SendTest, AReceiverThatAnswersEveryEndOfFileWithZrposZeroIsGivenUpOn) {
    zpeer::Script s;
    s.answerOverride = [](const Frame& f) -> std::optional<std::string> {
        if (f.kind != Frame::Data && f.type == ZEOF) return zpeer::HexHeader(ZRPOS, zpeer::Pos(0));
        return std::nullopt;
    };
    peer = zpeer::Peer(s);
    MakeFile("Z.BIN", RandomBytes(5000, 47));
    EXPECT_EQ(Send("D:\\Z.BIN"), ErrCancelled);
    // Each request sends the file again from 0 and leads to another ZEOF. The first ZEOF plus one
    // for each permitted reposition makes the limit plus one, and the request after that ends the
    // transfer.
    EXPECT_EQ(Headers(ZEOF).size(), RepositionLimit + 1u);
    EXPECT_EQ(peer.Wire().substr(peer.Wire().size() - CancelSequence.size()), CancelSequence);
    EXPECT_EQ(log, (std::vector<std::uint8_t>{LogFileStarted, LogFileFailed}));
}

TEST_F(SendTest, AReceiverThatTalksWithoutEverAnsweringIsTimedOut) {
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::answer, false));
    MakeFile("C.BIN", "chat");
    CreateZmodem(z, &peer);
    SetSendMask(*z->Proto, "D:\\C.BIN");
    z->Proto->IdleHook = [&](TransferState&) {
        tm.clock().AdvanceTicks(1);
        // Bytes keep coming, so a timer restarted by each of them would never run out; the limit
        // has to count from the start of the wait.
        peer.Send("chatter ");  // never a header
        // A sender that never gives up is stopped by five CANs.
        if (++steps == 20000) peer.Send(std::string(5, '\x18'));
    };
    std::int32_t before = comm::TickCounter();
    RunZmodemSend(*z);
    EXPECT_EQ(comm::LastPortError, ErrTimeout);
    EXPECT_LT(steps, 20000);
    EXPECT_GE(comm::TickCounter() - before, 1092);  // the minute of the reply's wait
    EXPECT_EQ(peer.Wire().substr(peer.Wire().size() - CancelSequence.size()), CancelSequence);
}

// A buffer size just under 64 KiB: the count of bytes since the last ZDATA
// must not wrap before it reaches it.
TEST_F(SendTest, AReceiverBufferOf65000BytesGetsAZcrcwAtEachWindow) {
    peer = zpeer::Peer(zpeer::With(&zpeer::Script::window, 65000));
    std::string content = RandomBytes(300000, 53);
    MakeFile("W.BIN", content);
    EXPECT_EQ(Send("D:\\W.BIN"), 0);
    EXPECT_EQ(peer.Files["w.bin"], content);
    const std::string letters = Ends();
    // 63 blocks are 64512 bytes, still below 65000; the 64th makes 65536, which a 16-bit count
    // would turn into 0. Four such windows cover 262144 of the 300000 bytes, and the rest goes out
    // under the fifth ZDATA.
    EXPECT_EQ(std::count(letters.begin(), letters.end(), 'k'), 4);  // after 64 blocks each
    EXPECT_EQ(letters.find('k'), 63u);
    EXPECT_EQ(Headers(ZDATA).size(), 5u);
}

}  // namespace
}  // namespace transfer
