// The BBS record files: fields at their offsets, the reading at start with
// the flags it sets, the write-back byte for byte, the conference and
// statistics files, BbsPath, and the time base.
#include <gtest/gtest.h>

#include "door/output/bbs_files.h"
#include "door/records/door_config.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "record_fixture.h"
#include "start_door.h"

namespace {

using namespace door;
using testrec::Fields;

// One field to set and the raw bytes it must produce from Offset on. Strings are stored as a
// length byte and then their characters, so "Jo" is expected as 2, 'J', 'o'.
struct OffsetCase {
    std::string Name;
    testrec::Value Value;
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
};

// Builds a fresh record for each case, so one field's bytes cannot hide a wrong offset in another.
// Offset plus the expected bytes must fit in the record, because the slice below does no bounds
// check.
template <class Rec>
void ExpectAtOffsets(const std::vector<OffsetCase>& cases) {
    for (const auto& c : cases) {
        // The false turns the fill pattern off. The record then starts as zeros, which the count
        // of non-zero bytes below depends on.
        auto raw = testrec::MakeRecord<Rec>({{c.Name, c.Value}}, false);
        std::vector<std::uint8_t> at(raw.begin() + static_cast<std::ptrdiff_t>(c.Offset),
                                     raw.begin() + static_cast<std::ptrdiff_t>(c.Offset + c.Bytes.size()));
        EXPECT_EQ(at, c.Bytes) << c.Name;
        // Nothing else of the record is touched.
        std::size_t nonZero = 0;
        // Each comparison adds 0 or 1. With the bytes at the offset already matched, equal totals
        // mean that no other byte was set: BaudRate 38400 is 00 96 00 00, so the whole record may
        // hold one non-zero byte.
        for (auto b : raw) nonZero += b != 0;
        std::size_t expected = 0;
        for (auto b : c.Bytes) expected += b != 0;
        EXPECT_EQ(nonZero, expected) << c.Name;
    }
}

// Numbers go in low byte first and negative ones in two's complement: 38400 is 9600h and gives 00
// 96 00 00, while FileCredit -3 gives FD FF. The offsets are written out as literals so that a
// field which changes size or place in the layout shows here.
TEST(RecordLayout, FieldsSitAtTheirOffsetsLittleEndian) {
    ExpectAtOffsets<DoorUserRec>({
        {"UserName", std::string("Jo"), 0, {2, 'J', 'o'}},
        {"Location", std::string("X"), 31, {1, 'X'}},
        {"PhoneNumber", std::string("5"), 78, {1, '5'}},
        {"BirthDate", std::string("1"), 121, {1, '1'}},
        {"MsgsPosted", 0x1234LL, 1139, {0x34, 0x12}},
        {"SecurityLevel", 0xBEEFLL, 1143, {0xEF, 0xBE}},
        {"PageLength", 24LL, 1157, {24, 0}},
        {"TimePerDay", 90LL, 1161, {90, 0}},
        {"DownloadBytesToday", 0x01020304LL, 1165, {4, 3, 2, 1}},
        {"DownloadBytes", -2LL, 1177, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"KillUser", 1LL, 1184, {1}},
        {"Vip", 1LL, 1193, {1}},
        {"Comment", std::string("c"), 1205, {1, 'c'}},
        {"FileCredit", -3LL, 1268, {0xFD, 0xFF}},
        {"DownloadBytesMonth", 7LL, 1276, {7, 0, 0, 0}},
        {"ChatRequested", 1LL, 1285, {1}},
        {"ComPort", 2LL, 1306, {2}},
        {"BaudRate", 38400LL, 1307, {0x00, 0x96, 0, 0}},
        {"LockedRate", 115200LL, 1311, {0x00, 0xC2, 0x01, 0}},
        {"Conference", 5LL, 1315, {5}},
        {"Node", 1LL, 1316, {1}},
        {"TimeLeft", -1LL, 1317, {0xFF, 0xFF}},
        {"AnsiFlag", 1LL, 1319, {1}},
        {"LocalFlag", 1LL, 1383, {1}},
        {"CommDriver", 3LL, 1384, {3}},
    });
    // A dotted name picks one array element, counted from 0. The elements of ComputerTypeNames lie
    // 16 bytes apart: 1232 + 2 * 16 = 1264 and 1232 + 34 * 16 = 1776.
    ExpectAtOffsets<BbsConfigRec>({
        {"BoardName", std::string("B"), 501, {1, 'B'}},
        {"SysopName", std::string("S"), 532, {1, 'S'}},
        {"ComputerTypeNames.0", std::string("PC"), 1232, {2, 'P', 'C'}},
        {"ComputerTypeNames.2", std::string("A"), 1264, {1, 'A'}},
        {"ComputerTypeNames.34", std::string("Z"), 1776, {1, 'Z'}},
        {"TextFilesPath", std::string("T"), 1798, {1, 'T'}},
        {"BbsColor1", std::string("1"), 1920, {1, '1'}},
        {"BbsColor4", std::string("4"), 1953, {1, '4'}},
        {"BbsColor5", std::string("5"), 3662, {1, '5'}},
        {"BbsColor6", std::string("6"), 3673, {1, '6'}},
        {"PortIrq", 5LL, 5053, {5}},
        {"PortBase", 0x3F8LL, 5054, {0xF8, 0x03}},
        {"BbsLocation", std::string("L"), 5271, {1, 'L'}},
    });
    ExpectAtOffsets<ConferenceRecord>({
        {"ConferenceName", std::string("N"), 0, {1, 'N'}},
        {"ConferencePath", std::string("P"), 17, {1, 'P'}},
        {"HasMessageBase", 1LL, 691, {1}},
    });
    // 100000 is 186A0h, so three of its four bytes are non-zero and their order is checked as well
    // as their place.
    ExpectAtOffsets<BbsDatRecord>({
        {"TotalCalls", 100000LL, 0, {0xA0, 0x86, 0x01, 0}},
        {"TodayCalls", 17LL, 17, {17, 0}},
    });
}

class RecordFilesTest : public ::testing::Test {
protected:
    // SetBbsPath takes the path from PCEXPRESS, so the variable must be set before the call. The
    // clock time matters too: the expected start of 10:20 and the minutes used in later tests
    // count from it.
    void SetUp() override {
        testsupport::StartDoor();
        machine.machine().Env["PCEXPRESS"] = dir.path().string();
        machine.clock().Set(1996, 11, 18, 10, 20, 30);
        SetBbsPath();
        DoorConfig.NodeNumber = 1;
    }

    // A complete drop file as bytes, with the fill pattern wherever no named field is stored. A
    // write-back that loses or moves an uninterpreted byte therefore shows in a comparison.
    std::vector<std::uint8_t> DropFile(const Fields& extra = {}) {
        Fields fields = {{"UserName", std::string("J\x9A"
                                                  "rgen M\xFCller")},
                         {"TimeLeft", 45LL},
                         {"AnsiFlag", 1LL},
                         {"LocalFlag", 0LL},
                         {"SecurityLevel", 20LL}};
        // Fields are applied in order, so an extra entry with a name already in the list replaces
        // the default value, as the two UserName entries in the node test do.
        fields.insert(fields.end(), extra.begin(), extra.end());
        return testrec::MakeRecord<DoorUserRec>(fields);
    }

    pc::TestMachine machine;
    testrec::TempDir dir{"records"};
};

TEST_F(RecordFilesTest, ReadingTheDropFileSetsTheCallerAndTheRunFlags) {
    testrec::WriteBytes(dir / "PCEDOOR.DA1", DropFile());
    // Turned off first, so that finding it on afterwards proves that the read itself sets it.
    DoorConfig.TimeLimitOn = false;
    ReadDropFile();
    EXPECT_TRUE(DoorConfig.DropFileRead);
    EXPECT_EQ(DoorUser.UserName,
              "J\x9A"
              "rgen M\xFCller");  // bytes above 7Fh as they are
    EXPECT_EQ(DoorUser.SecurityLevel, 20);
    EXPECT_TRUE(DoorConfig.AnsiOn);
    EXPECT_FALSE(DoorConfig.LocalMode);
    EXPECT_TRUE(DoorConfig.TimeLimitOn);
    EXPECT_EQ(TimeBase.TimeLeft, 45);
    EXPECT_EQ(TimeBase.StartHour, 10);
    EXPECT_EQ(TimeBase.StartMinute, 20);
    // The read must close its file; a handle left open would show here.
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(RecordFilesTest, WriteBackGivesTheFileBackByteForByteWithTheTimeUsed) {
    auto original = DropFile();
    // Byte 31 is the length byte of Location. Writing back only the decoded text would store a
    // shorter length, so the comparison shows that an unchanged field keeps its original bytes.
    original[31] = 200;  // a Location length the door would cut: it must survive
    testrec::WriteBytes(dir / "PCEDOOR.DA1", original);
    auto config = testrec::MakeRecord<BbsConfigRec>({{"BoardName", std::string("Board")}});
    testrec::WriteBytes(dir / "EXPRESS.CF1", config);
    ReadDropFile();
    ReadBbsConfig();
    ASSERT_TRUE(DoorConfig.BbsConfigRead);

    // The clock has not moved since the read, so the time left is still 45 and both files must
    // come back identical.
    WriteDropFile();
    WriteBbsConfig();
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA1"), original);
    EXPECT_EQ(testrec::ReadBytes(dir / "EXPRESS.CF1"), config);

    // Three minutes later, with the sysop's change of the level: those two
    // fields and nothing else.
    machine.clock().AdvanceMs(3 * 60 * 1000);
    DoorUser.SecurityLevel = 99;
    WriteDropFile();
    auto expected = original;
    // TimeLeft takes two bytes at 1317, low byte first: 45 minutes less the 3 used is 42.
    // SecurityLevel at 1143 is laid out the same way.
    expected[1317] = 42;
    expected[1318] = 0;
    expected[1143] = 99;
    expected[1144] = 0;
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA1"), expected);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(RecordFilesTest, WithoutTheTimeLimitTheTimeLeftGoesBackAsRead) {
    auto original = DropFile();
    testrec::WriteBytes(dir / "PCEDOOR.DA1", original);
    ReadDropFile();
    // This has to follow the read, which switches the limit on. With the limit on, the ten minutes
    // would turn 45 into 35; without it the stored 45 must stay.
    DoorConfig.TimeLimitOn = false;  // -T
    machine.clock().AdvanceMs(10 * 60 * 1000);
    WriteDropFile();
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA1"), original);
}

// Reading at start lets other nodes go on reading the file (deny write); the
// write-back takes it for itself (deny all), so it waits until nobody else
// has it open.
TEST_F(RecordFilesTest, TheWriteBackTakesTheFileAloneWhileTheStartReadShares) {
    auto original = DropFile();
    testrec::WriteBytes(dir / "PCEDOOR.DA1", original);
    // Reset opens with the mode held in FileMode, so it must be set before the call. The holder
    // stays open across the first write-back below.
    pc::FileMode = 0x40;  // another node reading, sharing freely
    pc::RecordFile other;
    other.Assign((dir / "PCEDOOR.DA1").string());
    ASSERT_EQ(other.Reset(DoorUserSize), 0);

    ReadDropFile();
    EXPECT_TRUE(DoorConfig.DropFileRead);
    machine.clock().AdvanceMs(5 * 60 * 1000);
    WriteDropFile();
    // Five minutes have passed, so a write that went through would have stored 40. The unchanged
    // file shows that the call was refused and returned without touching it.
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA1"), original);

    ASSERT_EQ(other.Close(), 0);
    // Once the holder has closed, a second call with the same record in memory succeeds: 45 - 5 =
    // 40.
    WriteDropFile();
    EXPECT_EQ(testrec::ReadBytes(dir / "PCEDOOR.DA1")[1317], 40);
}

// Whatever the reason for the failure, the outcome must be the same: both read flags off, local
// mode on, ANSI off and the names empty.
TEST_F(RecordFilesTest, FilesThatCannotBeReadLeaveTheFlagsOff) {
    struct Case {
        const char* What;
        long DropSize, ConfigSize;  // -1: no file
        bool Locked;
    };
    for (const Case& c :
         {Case{"missing", -1, -1, false}, Case{"one byte short", DoorUserSize - 1, BbsConfigSize - 1, false},
          Case{"empty", 0, 0, false}, Case{"held deny-all by another node", DoorUserSize, BbsConfigSize, true}}) {
        // Each case begins from the start-up state and not from what the round before left. The
        // path and node number are then set again, as in SetUp.
        testsupport::StartDoor();
        SetBbsPath();
        DoorConfig.NodeNumber = 1;
        std::filesystem::remove(dir / "PCEDOOR.DA1");
        std::filesystem::remove(dir / "EXPRESS.CF1");
        // DropSize alone decides whether both files are written, so a case needs either two sizes
        // or -1 for both.
        if (c.DropSize >= 0) {
            auto drop = DropFile();
            // Shortening a valid record by one byte leaves its UserName intact, so the empty name
            // expected below shows that a partial record is not used.
            drop.resize(static_cast<std::size_t>(c.DropSize));
            testrec::WriteBytes(dir / "PCEDOOR.DA1", drop);
            auto cfg = testrec::MakeRecord<BbsConfigRec>({{"BoardName", std::string("B")}});
            cfg.resize(static_cast<std::size_t>(c.ConfigSize));
            testrec::WriteBytes(dir / "EXPRESS.CF1", cfg);
        }
        // Declared outside the if so that the holders still exist, with their files open, when the
        // reads below run.
        pc::RecordFile dropHolder, configHolder;
        if (c.Locked) {
            pc::FileMode = 0x12;  // read/write, deny all
            dropHolder.Assign((dir / "PCEDOOR.DA1").string());
            ASSERT_EQ(dropHolder.Reset(DoorUserSize), 0);
            configHolder.Assign((dir / "EXPRESS.CF1").string());
            ASSERT_EQ(configHolder.Reset(BbsConfigSize), 0);
        }
        ReadDropFile();
        ReadBbsConfig();
        EXPECT_FALSE(DoorConfig.DropFileRead) << c.What;
        EXPECT_FALSE(DoorConfig.BbsConfigRead) << c.What;
        EXPECT_TRUE(DoorConfig.LocalMode) << c.What;
        EXPECT_FALSE(DoorConfig.AnsiOn) << c.What;
        EXPECT_TRUE(DoorUser.UserName.empty()) << c.What;
        EXPECT_TRUE(BbsConfig.BoardName.empty()) << c.What;
    }
}

// Both files exist with different callers, so a read that ignored the node number would find a
// valid file and give the wrong name.
TEST_F(RecordFilesTest, TheNodeDigitNamesTheFiles) {
    DoorConfig.NodeNumber = 3;
    testrec::WriteBytes(dir / "PCEDOOR.DA1", DropFile({{"UserName", std::string("node one")}}));
    testrec::WriteBytes(dir / "PCEDOOR.DA3", DropFile({{"UserName", std::string("node three")}}));
    ReadDropFile();
    EXPECT_EQ(DoorUser.UserName, "node three");
    EXPECT_EQ(BbsConfigFileName(), DoorConfig.BbsPath + "EXPRESS.CF3");
}

TEST_F(RecordFilesTest, BbsPathEndsInExactlyOneBackslash) {
    struct Case {
        std::string Value;
        std::string Expected;
    };
    // The path holds at most 79 characters. With 78 there is room for the added backslash; with 79
    // there is none and the path stays as it is. An empty value also gets no backslash.
    std::string long79(79, 'd');
    for (const Case& c : {Case{"C:\\PCEX", "C:\\PCEX\\"}, Case{"C:\\PCEX\\", "C:\\PCEX\\"}, Case{"", ""},
                          Case{long79, long79}, Case{std::string(78, 'd'), std::string(78, 'd') + "\\"}}) {
        machine.machine().Env["PCEXPRESS"] = c.Value;
        SetBbsPath();
        EXPECT_EQ(DoorConfig.BbsPath.str(), c.Expected) << c.Value;
    }
    // The last case left a non-empty path, so this shows that a missing variable clears the path
    // instead of keeping the old one.
    machine.machine().Env.erase("PCEXPRESS");
    SetBbsPath();
    EXPECT_TRUE(DoorConfig.BbsPath.empty());
}

TEST_F(RecordFilesTest, ReadConferencePicksTheRecordAndTheMessageBase) {
    auto conf = testrec::MakeRecord<ConferenceRecord>({{"ConferenceName", std::string("Main")},
                                                       {"ConferencePath", std::string("C:\\MAIN\\")},
                                                       {"HasMessageBase", 1LL}});
    auto second = testrec::MakeRecord<ConferenceRecord>({{"ConferenceName", std::string("Files")},
                                                         {"ConferencePath", std::string("C:\\F\\")},
                                                         {"HasMessageBase", 0LL}});
    // The flag is on but the path is empty. Together with the second record, which has a path but
    // the flag off, it shows that a message base needs both.
    auto third = testrec::MakeRecord<ConferenceRecord>(
        {{"ConferenceName", std::string("Empty")}, {"ConferencePath", std::string("")}, {"HasMessageBase", 1LL}});
    conf.insert(conf.end(), second.begin(), second.end());
    conf.insert(conf.end(), third.begin(), third.end());
    testrec::WriteBytes(dir / "CONFER.CFG", conf);

    struct Case {
        std::uint8_t C;
        const char* Name;
        const char* MsgBase;
    };
    for (const Case& c : {Case{0, "Main", "C:\\MAIN\\MSGBASE\\"}, Case{1, "Main", "C:\\MAIN\\MSGBASE\\"},
                          Case{2, "Files", "NODIR"}, Case{3, "Empty", "NODIR"}}) {
        ReadConference(c.C);
        EXPECT_EQ(ConferenceRec.ConferenceName, c.Name) << int(c.C);
        EXPECT_EQ(DoorConfig.MsgBasePath, c.MsgBase) << int(c.C);
    }
    // Above 200 nothing changes.
    ReadConference(201);
    EXPECT_EQ(ConferenceRec.ConferenceName, "Empty");
    EXPECT_EQ(DoorConfig.MsgBasePath, "NODIR");

    // A conference past the end of the file is a run-time error (read past end).
    EXPECT_EQ(pc::RunProgram([] { ReadConference(9); }), 100);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);

    // No file: nothing read, and no message base, though the record kept
    // from the last read has one.
    pc::InitRuntime();
    // Loads a conference that has a message base before the file is removed. Otherwise the NODIR
    // below could simply be left over from an earlier read.
    ReadConference(1);
    ASSERT_EQ(DoorConfig.MsgBasePath, "C:\\MAIN\\MSGBASE\\");
    std::filesystem::remove(dir / "CONFER.CFG");
    ReadConference(1);
    // The two results differ on purpose: the record keeps its last contents, while the message
    // base path is reset.
    EXPECT_EQ(ConferenceRec.ConferenceName, "Main");
    EXPECT_EQ(DoorConfig.MsgBasePath, "NODIR");
}

TEST_F(RecordFilesTest, BbsDatGivesTheCallCountersOrNothing) {
    // A missing file is a normal outcome, reported as an empty optional, so callers must check
    // before using the counters.
    EXPECT_FALSE(ReadBbsDat().has_value());
    testrec::WriteBytes(dir / "BBS.DAT",
                        testrec::MakeRecord<BbsDatRecord>({{"TotalCalls", 10482LL}, {"TodayCalls", 17LL}}));
    auto stats = ReadBbsDat();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->TotalCalls, 10482);
    EXPECT_EQ(stats->TodayCalls, 17);
}

// The result is the minutes given at the start less the difference between the two clock times in
// hours and minutes. It may go below zero: 3 minutes at 9:00 are -2 at 9:05.
TEST(TimeBase, TimeLeftCountsWholeClockMinutes) {
    pc::TestMachine machine;
    struct Case {
        int StartH, StartM, StartS;
        std::int16_t Left;
        int NowH, NowM, NowS;
        std::int16_t Expected;
    };
    for (const Case& c : {
             // From 10:00:59 to 10:01:00 one second costs a whole minute, 60 to 59. From 23:50 to
             // 0:05 the carry gives 15 minutes used, 30 - 15 = 15. From 22:50 there is no carry: 5
             // - 1370 = -1365, and 30 + 1365 = 1395.
             Case{10, 0, 0, 60, 10, 59, 59, 1},
             Case{10, 0, 59, 60, 10, 1, 0, 59},   // seconds are ignored
             Case{23, 50, 0, 30, 0, 5, 0, 15},    // carried across midnight
             Case{22, 50, 0, 30, 0, 5, 0, 1395},  // only a start in the hour before midnight is carried
             Case{9, 0, 0, 3, 9, 5, 0, -2},
         }) {
        machine.clock().Set(1996, 11, 18, c.StartH, c.StartM, c.StartS);
        // The start time is taken from the clock, so the clock must be set before this call and
        // moved only after it.
        StartTimeBase(c.Left);
        // An hour lower than the start hour means the case runs past midnight, so the date moves
        // on to the 19th.
        machine.clock().Set(1996, 11, c.NowH < c.StartH ? 19 : 18, c.NowH, c.NowM, c.NowS);
        EXPECT_EQ(TimeLeftMinutes(), c.Expected) << c.StartH << ":" << c.StartM << " -> " << c.NowH << ":" << c.NowM;
    }
}

}  // namespace
