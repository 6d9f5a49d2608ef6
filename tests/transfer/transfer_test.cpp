// The transfer framework on small files: the block reader's windows (ends,
// step back, a jump, a block across a window that holds the end), the file
// list from a mask, the accessors and the estimate, the progress calls, the
// whole-file CRC and the file-header helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <string>
#include <vector>

#include "comm/utils.h"
#include "pc/dos/dos.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_transfer.h"
#include "support/files.h"
#include "transfer/transfer.h"
#include "transfer/zmodem_peer.h"

namespace transfer {
namespace {

using testsupport::RandomBytes;

// Gives each test its own test machine, a scripted peer as the port, a temporary folder and a
// transfer made on that port. The members are built before SetUp and outlive TearDown, so the
// transfer starts on a machine that exists and is destroyed while its port is still there.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartTransfer();
        CreateTransfer(p, &port, 0);
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override {
        DestroyTransfer(p);
        // Counted after the transfer is gone, so a file handle that a test leaves open fails that
        // same test.
        EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
    }
    std::string MakeFile(const std::string& name, const std::string& content) {
        testsupport::WriteFile(dir / name, content);
        return (dir / name).string();
    }
    // Reads blocks of len from offset on, as the sender does.
    struct Block {
        std::uint16_t len;
        bool final;
        std::string data;
    };
    // len goes in as the size asked for and comes back as the size the file could give. Callers
    // may ask for at most 1024, the size of buf.
    Block Read(std::int32_t offset, std::uint16_t len) {
        // The 0xEE filler makes bytes the reader did not write show up as wrong content.
        std::vector<std::uint8_t> buf(1024, 0xEE);
        p->NextOffset = offset;
        // Called in a statement of its own, because the return below needs len as the reader has
        // changed it.
        bool final = ReadSourceBlock(*p, buf, len);
        return {len, final, std::string(buf.begin(), buf.begin() + len)};
    }

    pc::TestMachine tm;
    zpeer::Peer port;
    testsupport::TempDir dir{"xfer"};
    TransferState* p = nullptr;
};

TEST_F(TransferTest, BlocksEndWhereTheFileEnds) {
    struct Case {
        std::size_t size;
        std::vector<std::uint16_t> lens;  // the blocks of 1024 asked for, as they come back
    };
    // The last length listed is the one that must come back as final. With 2048 a full block is
    // final at once, since the window was not filled and the end is known. With 8193 a second
    // window holds the single byte left over.
    const Case cases[] = {
        {2500, {1024, 1024, 452}},
        {2048, {1024, 1024}},
        {0, {0}},
        {1, {1}},
        // The window is read whole, so its end is found only by the next read.
        {8192, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 0}},
        {8193, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1}},
    };
    for (const Case& c : cases) {
        std::string content = RandomBytes(c.size, static_cast<unsigned>(c.size));
        p->SourceName = MakeFile("F.BIN", content);
        OpenSource(*p);
        ASSERT_EQ(comm::LastPortError, 0);
        EXPECT_EQ(p->FileSize, static_cast<std::int32_t>(c.size));
        std::string got;
        std::vector<std::uint16_t> lens;
        std::int32_t offset = 0;
        // Bounded by the expected number of blocks, so a reader that never reports the end fails
        // the test instead of hanging it.
        for (std::size_t i = 0; i < c.lens.size(); ++i) {
            Block b = Read(offset, 1024);
            lens.push_back(b.len);
            EXPECT_EQ(b.final, i + 1 == c.lens.size()) << c.size << " block " << i;
            got += b.data;
            // Moves on by what came back and not by 1024, so that the pieces join up into the
            // whole content.
            offset += b.len;
        }
        EXPECT_EQ(lens, c.lens) << c.size;
        EXPECT_EQ(got, content) << c.size;
        CloseSource(*p);
    }
}

TEST_F(TransferTest, AStepBackOrAJumpReReadsTheWindowFromThere) {
    std::string content = RandomBytes(20000, 7);
    p->SourceName = MakeFile("F.BIN", content);
    OpenSource(*p);
    // Six blocks, up to byte 6144, all inside the first window of 8192 bytes. Offset 2048 is
    // therefore still held when it is asked for next, and the window must start afresh there all
    // the same.
    for (std::int32_t off = 0; off <= 5120; off += 1024) Read(off, 1024);
    Block back = Read(2048, 1024);
    EXPECT_EQ(p->WindowStart, 2048);
    EXPECT_EQ(back.data, content.substr(2048, 1024));
    // The window from 2048 ends at 10240, so 15000 lies outside it and forces a new read.
    Block jump = Read(15000, 512);
    EXPECT_EQ(p->WindowStart, 15000);
    EXPECT_EQ(jump.data, content.substr(15000, 512));
    // Within the window no read is needed, the bytes are still right.
    Block inside = Read(15512, 256);
    EXPECT_EQ(p->WindowStart, 15000);
    EXPECT_EQ(inside.data, content.substr(15512, 256));
    CloseSource(*p);
}

TEST_F(TransferTest, ABlockAcrossTheEndOfAWindowThatHoldsTheFileEndGetsNoFiller) {
    // A window from 1000 holds the end at 9000; a block from 8900 runs past
    // the window's end at 9192: only the file's 100 bytes are left.
    std::string content = RandomBytes(9000, 9);
    p->SourceName = MakeFile("F.BIN", content);
    OpenSource(*p);
    Read(1000, 1024);
    // The case depends on this: 1000 + 8192 = 9192 is past the file's end at 9000, so the window
    // holds 8000 bytes of file and nothing behind them.
    ASSERT_TRUE(p->WindowHasEnd);
    Block last = Read(8900, 1024);
    EXPECT_TRUE(last.final);
    EXPECT_EQ(last.len, 100);
    EXPECT_EQ(last.data, content.substr(8900));
    CloseSource(*p);
}

TEST_F(TransferTest, OpenSourceTakesSizeAndStampAndReportsWhatFails) {
    std::string path = MakeFile("STAMPED.TXT", "hello");
    std::uint16_t h = 0;
    ASSERT_EQ(pc::DosOpen(path, pc::OpenReadWrite, h), 0);
    // The time is 1:46:40. A DOS stamp counts seconds in steps of two, so an even second comes
    // back unchanged.
    const std::uint32_t stamp = pc::PackDosDateTime(pc::LocalDateTime{2001, 9, 9, 0, 1, 46, 40, 0});
    pc::DosSetFileTime(h, stamp);
    pc::DosClose(h);
    int progressCalls = 0;
    SetProgressHook(*p, [&](TransferState&, bool, bool) { ++progressCalls; });
    p->SourceName = path;
    OpenSource(*p);
    EXPECT_EQ(comm::LastPortError, 0);
    EXPECT_EQ(p->FileSize, 5);
    EXPECT_EQ(p->BytesLeft, 5);
    EXPECT_EQ(static_cast<std::uint32_t>(p->FileDate), stamp);
    // Opening a source reports progress once, so that a display can show the new file.
    EXPECT_EQ(progressCalls, 1);
    OpenSource(*p);  // already open: nothing
    EXPECT_EQ(pc::DosOpenHandleCount(), 1u);
    CloseSource(*p);
    // The second call meets a source that is already closed and has to pass quietly, as the
    // repeated open does.
    CloseSource(*p);

    p->SourceName.clear();
    OpenSource(*p);
    EXPECT_EQ(comm::LastPortError, ErrNoFileName);
    p->SourceName = (dir / "MISSING.TXT").string();
    OpenSource(*p);
    EXPECT_EQ(comm::LastPortError, pc::DosErrFileNotFound);
    // A failed open must leave the source marked as closed, or a later open would be taken for a
    // repeated one and do nothing.
    EXPECT_FALSE(p->SourceOpen);
}

TEST_F(TransferTest, TheMaskGivesItsMatchesWithItsFolderKept) {
    std::filesystem::create_directories(dir / "DIR");
    MakeFile("DIR/A.ZIP", "a");
    MakeFile("DIR/B.ZIP", "b");
    MakeFile("DIR/C.TXT", "c");
    MakeFile("R.ZIP", "r");
    // Lets drive D stand for the temporary folder, so D:\DIR\A.ZIP is the file DIR/A.ZIP made
    // above.
    tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    struct Case {
        std::string mask;
        std::vector<std::string> names;
        std::uint16_t endCode;  // LastPortError after the last call
    };
    // Names come back with the mask's own folder text: D:*.ZIP gives D:R.ZIP, with no backslash
    // added. The end code tells an exhausted list from an empty one: 0 after at least one match,
    // ErrNoMoreFiles when the folder exists but nothing in it fits.
    const Case cases[] = {
        {"D:\\DIR\\*.ZIP", {"D:\\DIR\\A.ZIP", "D:\\DIR\\B.ZIP"}, 0},
        {"D:*.ZIP", {"D:R.ZIP"}, 0},
        {dir.str() + "/DIR/C.*", {dir.str() + "/DIR/C.TXT"}, 0},
        {"D:\\DIR\\*.EXE", {}, ErrNoMoreFiles},
        {"D:\\NODIR\\*.ZIP", {}, ErrMaskPathNotFound},
        {"", {}, ErrNoMask},
    };
    for (const Case& c : cases) {
        SetSendMask(*p, c.mask);
        // Goes with each new mask: the next call begins a search instead of carrying on with the
        // one before.
        p->SearchRestart = true;
        std::vector<std::string> names;
        // Starts out non-empty, so the check below proves that the call which ends the list clears
        // the name.
        pc::ShortString<79> name("junk");
        while (NextMaskMatch(*p, name)) names.push_back(name.str());
        EXPECT_EQ(names, c.names) << c.mask;
        EXPECT_EQ(comm::LastPortError, c.endCode) << c.mask;
        if (!c.mask.empty()) {
            EXPECT_TRUE(name.empty()) << c.mask;
        }
    }
    // A host name that does not fit a DOS path is skipped and logged, and
    // the matches after it still come.
    MakeFile("DIR/A" + std::string(80, 'L') + ".ZIP", "long");
    std::vector<std::string> skipped;
    // The hook learns which file was passed over from the transfer's SourceName, which has to hold
    // that name while the hook runs.
    p->FileLogHook = [&](TransferState& t, std::uint8_t e) {
        if (e == LogFileSkipped) skipped.push_back(t.SourceName.str());
    };
    SetSendMask(*p, "D:\\DIR\\*.ZIP");
    p->SearchRestart = true;
    std::vector<std::string> names;
    for (pc::ShortString<79> n; NextMaskMatch(*p, n);) names.push_back(n.str());
    EXPECT_EQ(names, (std::vector<std::string>{"D:\\DIR\\A.ZIP", "D:\\DIR\\B.ZIP"}));
    ASSERT_EQ(skipped.size(), 1u);
    // The full name would be 7 + 85 = 92 characters, more than the 79 a match can hold, so only
    // its start is compared.
    EXPECT_EQ(skipped[0].substr(0, 9), "D:\\DIR\\AL");
    // A bare mask searches the current folder and gives bare names.
    testsupport::TempDir cwd("xfercwd", testsupport::TempDir::Enter::Yes);
    testsupport::WriteFile(cwd / "X.ZIP", "x");
    SetSendMask(*p, "*.ZIP");
    p->SearchRestart = true;
    pc::ShortString<79> name;
    ASSERT_TRUE(NextMaskMatch(*p, name));
    EXPECT_EQ(name, "X.ZIP");
}

TEST_F(TransferTest, TheCurrentFileNameHasNoFolder) {
    // The name begins after the last backslash, slash or drive colon. Without any of these the
    // source name is taken as it stands.
    for (auto [source, name] : {std::pair{"C:\\FILES\\README.TXT", "README.TXT"}, std::pair{"C:A.ZIP", "A.ZIP"},
                                std::pair{"/srv/files/B.ZIP", "B.ZIP"}, std::pair{"PLAIN.TXT", "PLAIN.TXT"}}) {
        p->SourceName = source;
        EXPECT_EQ(CurrentFileName(*p), name) << source;
    }
}

TEST_F(TransferTest, DeliveredBytesCountOutWhatStillWaitsInTheOutputBuffer) {
    struct Case {
        std::int32_t sent;
        std::uint32_t queued;
        std::uint16_t blockSize;
        std::int32_t delivered;
    };
    // With 2088 bytes queued, two whole blocks of 1024 are waiting and 2 * 20 = 40 bytes are
    // overhead, so 2048 bytes of file data are held back and 2952 count as delivered. With 3000
    // queued, 2960 would come off the 1000 sent, and the result stops at 0.
    const Case cases[] = {
        {5000, 1000, 1024, 5000},                // less than a block waits: counted as gone
        {5000, 2088, 1024, 5000 - (2088 - 40)},  // two blocks' overhead is not file data
        {1000, 3000, 1024, 0},                   // never negative
        {5000, 100, 0, 5000 - (100 - 20)},       // no block size: the overhead once
    };
    p->FrameOverhead = 20;
    p->FileSize = 5000;
    for (const Case& c : cases) {
        p->BytesSent = c.sent;
        p->BlockSize = c.blockSize;
        // Overrides the port's own count, so no bytes have to be written to get a given queue.
        port.ForceQueued = c.queued;
        EXPECT_EQ(BytesDelivered(*p), c.delivered) << c.queued;
        EXPECT_EQ(BytesOutstanding(*p), std::max(5000 - c.delivered, 0));
    }
    // With no file size, 0 - 5000 would be negative; the outstanding count must stay at 0.
    p->FileSize = 0;
    p->BytesSent = 5000;
    port.ForceQueued = 0;
    EXPECT_EQ(BytesOutstanding(*p), 0);
}

TEST_F(TransferTest, TheEstimateUsesTheUsefulShareOfTheLine) {
    struct Case {
        std::uint16_t cps, block, overhead, turnaround;
        std::int32_t size, seconds;
    };
    // Each step drops its fraction. 1024 / 1044 is 98 %, 240 cps become 235, and 2350 / 235 is 10
    // seconds. A turnaround of 100 ms costs 24 characters at 240 cps, and 2400 / 201 = 11.9 gives
    // 11. With neither block nor overhead there is no share to work out, and the estimate is 0.
    const Case cases[] = {
        {240, 1024, 20, 0, 2350, 10},                                     // 98 % of 240 = 235 cps
        {240, 1024, 20, 0, 0, 0},     {3840, 1024, 20, 0, 1000000, 265},  // 3763 cps
        {240, 128, 0, 100, 2400, 11},                                     // 128 / (128 + 24) = 84 % -> 201 cps
        {0, 1024, 20, 0, 5000, 0},                                        // no speed: no estimate
        {240, 0, 0, 0, 5000, 0},
    };
    for (const Case& c : cases) {
        p->LineCharsPerSec = c.cps;
        p->BlockSize = c.block;
        p->FrameOverhead = c.overhead;
        p->TurnaroundMs = c.turnaround;
        EXPECT_EQ(EstimateSendSeconds(*p, c.size), c.seconds) << c.cps << " " << c.size;
    }
}

TEST_F(TransferTest, TheProgressHookSeesNoEngineMarkersAndNestsInPairs) {
    std::vector<std::string> calls;
    // Notes both flags and the error code as the hook sees them: "10:0" is a start, not an end,
    // with no error.
    SetProgressHook(*p, [&](TransferState&, bool starting, bool ending) {
        calls.push_back(std::to_string(starting) + std::to_string(ending) + ":" + std::to_string(comm::LastPortError));
    });
    comm::LastPortError = MarkNoHeaderYet;
    ProgressBegin(*p);
    // The hook was shown 0, but the marker must be back afterwards for the code that called
    // ProgressBegin.
    EXPECT_EQ(comm::LastPortError, MarkNoHeaderYet);
    comm::LastPortError = MarkHeaderReceived;
    // A nested begin: the hook is called again, but without the starting flag, since the display
    // is already up.
    ProgressBegin(*p);
    // A code that is not one of the engine's markers reaches the hook unchanged.
    comm::LastPortError = 2923;
    CallProgress(*p, false, false);
    // Only the finish that matches the first begin carries the ending flag; this one closes the
    // nested begin and is reported as an ordinary call.
    ProgressFinish(*p);
    comm::LastPortError = 0;
    ProgressFinish(*p);
    ProgressFinish(*p);  // unpaired: nothing
    EXPECT_EQ(calls, (std::vector<std::string>{"10:0", "00:0", "00:2923", "00:2923", "01:0"}));
}

TEST_F(TransferTest, ClearProgressKeepsTheFileWhileATransferShowsIt) {
    p->FileSize = p->BytesLeft = p->BytesSent = 100;
    p->ErrorCount = p->RetryCount = 3;
    // Stands for a begin that has not had its finish yet. The counters are cleared even then; only
    // the file's size and the bytes left are kept.
    p->ProgressDepth = 1;
    ClearProgress(*p);
    EXPECT_EQ(p->FileSize, 100);
    EXPECT_EQ(p->BytesLeft, 100);
    EXPECT_EQ(p->BytesSent, 0);
    EXPECT_EQ(p->ErrorCount, 0);
    p->ProgressDepth = 0;
    ClearProgress(*p);
    EXPECT_EQ(p->FileSize, 0);
    EXPECT_EQ(p->BytesLeft, 0);
}

TEST_F(TransferTest, FileChecksumIsTheUninvertedCrc32OfItsPart) {
    std::string content = RandomBytes(20000, 3);
    std::string path = MakeFile("SUM.BIN", content);
    // zpeer::Crc32 inverts its result at the end, and the ~ undoes that. A length of 0 asks for
    // the whole file.
    EXPECT_EQ(FileChecksum32(*p, path, 0), ~zpeer::Crc32(content));
    EXPECT_EQ(FileChecksum32(*p, path, 9000), ~zpeer::Crc32(content.substr(0, 9000)));
    EXPECT_EQ(comm::LastPortError, 0);
    FileChecksum32(*p, (dir / "NONE.BIN").string(), 0);
    // DOS errors are reported with 10000 added. Error 8, not enough memory, therefore appears as
    // 10008 below.
    EXPECT_EQ(comm::LastPortError, 10000 + pc::DosErrFileNotFound);
    pc::HeapFailAfter(0);
    FileChecksum32(*p, path, 0);
    // Lifted before anything else allocates, so the failure stays within the one call.
    pc::HeapFailAfter(std::nullopt);
    EXPECT_EQ(comm::LastPortError, 10008);
}

TEST_F(TransferTest, CreationThatRunsOutOfMemoryLeavesNothing) {
    // The fixture's own transfer is already on the heap, so the tests compare with this count and
    // not with zero.
    std::size_t before = pc::HeapInUse();
    // Fails the first allocation, then the second. In the second round a block has already been
    // obtained and must be given back.
    for (int successes : {0, 1}) {
        pc::HeapFailAfter(successes);
        TransferState* q = nullptr;
        CreateTransfer(q, &port, 0);
        pc::HeapFailAfter(std::nullopt);
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(comm::LastPortError, ErrNoMemory);
        EXPECT_EQ(pc::HeapInUse(), before);
    }
    TransferState* q = nullptr;
    // Set before the creation, which takes the line's 240 characters a second from it: 2400
    // divided by ten bits a character.
    port.Speed = 2400;
    CreateTransfer(q, &port, OptionFullPath);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->LineCharsPerSec, 240);
    EXPECT_EQ(q->Options, OptionFullPath);
    EXPECT_EQ(q->BlockSize, 128);
    // At the PC's 18.2 ticks a second, 182 ticks are 10 seconds and the 1092 below are 60.
    EXPECT_EQ(q->ReplyWaitTicks, 182);
    EXPECT_EQ(q->AckWaitTicks, 1092);
    DestroyTransfer(q);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(pc::HeapInUse(), before);
}

TEST(TransferHelpers, Octal12AndUnixSeconds) {
    pc::TestMachine tm;
    testsupport::StartTransfer();
    EXPECT_EQ(Octal12(0), "000000000000");
    EXPECT_EQ(Octal12(8), "000000000010");
    // The largest 32-bit value has eleven octal digits, so the first of the twelve is still a
    // zero.
    EXPECT_EQ(Octal12(0xFFFFFFFF), "037777777777");
    EXPECT_EQ(Octal12(1709214330), "014570105172");
    struct Case {
        pc::LocalDateTime t;
        std::int32_t seconds;
    };
    // The expected values read the stamp's clock time as UTC, so they hold while the host's zone
    // has no offset. The last case is one second below the largest signed 32-bit value; 3:14:07
    // itself has an odd second, which a DOS stamp cannot hold.
    const Case cases[] = {
        {{1980, 1, 1, 0, 0, 0, 0, 0}, 315532800},
        {{2024, 2, 29, 0, 13, 45, 30, 0}, 1709214330},
        {{2038, 1, 19, 0, 3, 14, 6, 0}, 2147483646},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnixSeconds(static_cast<std::int32_t>(pc::PackDosDateTime(c.t))), c.seconds) << c.t.Year;
    ZoneOffsetHours = 2;
    EXPECT_EQ(UnixSeconds(static_cast<std::int32_t>(pc::PackDosDateTime({2024, 2, 29, 0, 13, 45, 30, 0}))),
              1709214330 - 7200);
    // The offset is a global and would shift the results of later tests if it stayed at 2.
    ZoneOffsetHours = 0;
    EXPECT_EQ(UnixSeconds(0), 0);  // no valid date in the stamp
}

// A stamp is the host's local time: its offset from UTC on that day (with
// daylight saving, or not) comes off.
TEST(TransferHelpers, UnixSecondsTakesTheHostsOffsetOnTheStampsDay) {
    pc::TestMachine tm;
    testsupport::StartTransfer();
    const char* saved = std::getenv("TZ");
    // Copied because setenv may overwrite the text that getenv points to. After this, saved only
    // tells whether TZ was set at all.
    const std::string before = saved ? saved : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    // New York is five hours behind UTC in February and four in July. Two stamps with different
    // offsets show that the offset belongs to the stamp's day and not to the day the test runs.
    EXPECT_EQ(UnixSeconds(static_cast<std::int32_t>(pc::PackDosDateTime({2024, 2, 29, 0, 13, 45, 30, 0}))),
              1709214330 + 5 * 3600);
    EXPECT_EQ(UnixSeconds(static_cast<std::int32_t>(pc::PackDosDateTime({2024, 7, 1, 0, 12, 0, 0, 0}))),
              1719835200 + 4 * 3600);
    // A TZ that was not set before is removed again, not left behind as an empty one.
    if (saved)
        ::setenv("TZ", before.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace transfer
