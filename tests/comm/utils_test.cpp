// The shared utilities: the CRC tables against the standard check values, the
// calendar against the host's own calendar over the whole valid range, the
// date/time arithmetic, the path helpers and heap blocks that fail on demand.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "comm/utils.h"
#include "pc/machine/heap.h"
#include "pc/machine/runtime.h"

namespace comm {
namespace {

// The nine ASCII digits are the message for which published CRC check values are customarily
// quoted, so both tables can be held against known results.
constexpr std::string_view CheckInput = "123456789";

TEST(Crc, Crc16TableGivesTheXmodemCheckValue) {
    // The usual table-driven form over the message ...
    std::uint16_t crc = 0;
    // The top byte of the running CRC, XORed with the message byte, picks the entry. The cast back
    // to 16 bits drops what the left shift pushes out.
    for (char c : CheckInput)
        crc = static_cast<std::uint16_t>((crc << 8) ^ Crc16Table[((crc >> 8) ^ static_cast<std::uint8_t>(c)) & 0xFF]);
    EXPECT_EQ(crc, 0x31C3);
    // ... and the update step, which shifts each byte in, so the message needs
    // two zero bytes behind it to come out the same.
    crc = 0;
    for (char c : CheckInput) crc = UpdateCrc16(static_cast<std::uint8_t>(c), crc);
    // The inner call runs first, and each zero byte pushes eight more message bits through the
    // register. Without both of them the last two digits would not be fully worked in.
    crc = UpdateCrc16(0, UpdateCrc16(0, crc));
    EXPECT_EQ(crc, 0x31C3);
    // Index 1 has a single low bit that leaves the register on the eighth shift, so its entry is
    // the bare polynomial. This pins the table to the high-bit-first form.
    EXPECT_EQ(Crc16Table[1], 0x1021);
}

TEST(Crc, Crc32TableGivesTheStandardCheckValues) {
    // The reflected form: the low byte picks the entry and the register shifts right. It starts
    // with all ones and is complemented at the end; both are part of the standard check values.
    auto crc32 = [](std::string_view s) {
        std::uint32_t crc = 0xFFFFFFFF;
        for (char c : s) crc = Crc32Table[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF] ^ (crc >> 8);
        return ~crc;
    };
    EXPECT_EQ(crc32(CheckInput), 0xCBF43926u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    // In the reflected table bit 7 is the last to be shifted out, so entry 128 is the bare
    // polynomial, as entry 1 is in the 16-bit table.
    EXPECT_EQ(Crc32Table[128], 0xEDB88320u);

    InitUtils();
    EXPECT_EQ(Crc32TableAddress, Crc32Table.data());
}

// The host's calendar: the civil date of a day counted from 1 January 1900.
struct HostDate {
    int Day, Month, Year;
};
// Days before 1970 give a negative time: day 0 becomes -25567 * 86400 s, which is 1 January 1900.
// gmtime_r works in UTC, so no time zone can move the date.
HostDate HostDateOf(long dayNumber) {
    std::time_t t = static_cast<std::time_t>(dayNumber - 25567) * 86400;  // 25567 days 1900..1970
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900};
}

TEST(Calendar, DayNumbersMatchTheHostCalendarBothWays) {
    InitUtils();
    long last = -1;
    // The loop ends only when the host reaches 2079. By then n is 65379, so each day number tested
    // still fits the 16 bits it is cast to.
    for (long n = 0;; ++n) {
        HostDate h = HostDateOf(n);
        if (h.Year > 2078) break;
        auto day = static_cast<std::uint16_t>(h.Day), month = static_cast<std::uint16_t>(h.Month),
             year = static_cast<std::uint16_t>(h.Year);
        ASSERT_EQ(DayNumber(day, month, year), n) << h.Day << "." << h.Month << "." << h.Year;
        std::uint16_t d = 0, m = 0, y = 0;
        DayNumberToDate(static_cast<std::uint16_t>(n), d, m, y);
        ASSERT_EQ(d, h.Day) << n;
        ASSERT_EQ(m, h.Month) << n;
        ASSERT_EQ(y, h.Year) << n;
        last = n;
    }
    EXPECT_EQ(last, 65378);  // 31 December 2078
}

TEST(Calendar, ValidityMonthLengthsAndLeapYearsMatchTheHost) {
    InitUtils();
    // A date is valid exactly when the host, normalising it, leaves it alone.
    for (int year = 1899; year <= 2079; ++year) {
        for (int month = 0; month <= 13; ++month) {
            // Stays 0 for months 0 and 13, so MonthDays is also required to answer 0 for a month
            // that does not exist.
            int hostDays = 0;
            for (int day = 0; day <= 32; ++day) {
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = 12;
                // timegm rewrites tm in place: 30 February 2000 comes back as 1 March, so the day
                // and month no longer match what was put in. Noon UTC is never -1, so that value
                // can only mean failure here.
                std::time_t t = timegm(&tm);
                bool hostValid = month >= 1 && month <= 12 && tm.tm_mday == day && tm.tm_mon == month - 1 &&
                                 t != static_cast<std::time_t>(-1);
                // Days are tried in rising order, so the last valid one is the month's length.
                if (hostValid) hostDays = day;
                bool inRange = year >= 1900 && year <= 2078;
                ASSERT_EQ(DateIsValid(static_cast<std::uint16_t>(day), static_cast<std::uint16_t>(month),
                                      static_cast<std::uint16_t>(year)),
                          hostValid && inRange)
                    << day << "." << month << "." << year;
            }
            if (year >= 1900 && year <= 2078) {
                ASSERT_EQ(MonthDays(static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(year)), hostDays)
                    << month << "." << year;
            }
        }
        // MonthDays has just been checked against the host for February of this year, so it can
        // serve as the reference for IsLeapYear.
        if (year >= 1900 && year <= 2078) {
            ASSERT_EQ(IsLeapYear(static_cast<std::int16_t>(year)), MonthDays(2, static_cast<std::uint16_t>(year)) == 29)
                << year;
        }
    }
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    // The plain 400-year rule would make 4000 a leap year, but IsLeapYear answers no. The year
    // lies far beyond 2078, so no valid date depends on it.
    EXPECT_FALSE(IsLeapYear(4000));
    EXPECT_TRUE(IsLeapYear(2400));
}

TEST(Calendar, FixedPointsInvalidDatesAndTwoDigitYears) {
    InitUtils();
    struct Case {
        std::uint16_t D, M, Y, Number;
    };
    for (Case c : {Case{1, 1, 1900, 0}, Case{31, 1, 1900, 30}, Case{1, 2, 1900, 31}, Case{28, 2, 1900, 58},
                   Case{1, 3, 1900, 59}, Case{1, 1, 1970, 25567}, Case{29, 2, 1900, NoDate}, Case{31, 12, 2079, NoDate},
                   Case{0, 1, 2000, NoDate}, Case{1, 13, 2000, NoDate}, Case{31, 4, 2000, NoDate}})
        EXPECT_EQ(DayNumber(c.D, c.M, c.Y), c.Number) << c.D << "." << c.M << "." << c.Y;

    EXPECT_EQ(DayNumber(1, 1, 96), DayNumber(1, 1, 1996));
    EXPECT_EQ(DayNumber(1, 1, 5), DayNumber(1, 1, 1905));  // pivot 1900: every two-digit year is 19xx
    // A two-digit year falls in the hundred years that begin at the pivot. With 1950 that is 1950
    // to 2049, so 30 becomes 2030 while 50 is still 1950.
    CenturyPivot = 1950;
    EXPECT_EQ(DayNumber(1, 1, 30), DayNumber(1, 1, 2030));
    EXPECT_EQ(DayNumber(1, 1, 50), DayNumber(1, 1, 1950));
    EXPECT_EQ(MonthDays(2, 0), 29u);  // 2000
    // Besides checking the reset, this puts the global pivot back, so later tests do not inherit
    // 1950.
    InitUtils();
    EXPECT_EQ(CenturyPivot, 1900);
    EXPECT_EQ(MonthDays(2, 0), 28u);  // 1900

    // Nonzero start values show that all three are written. They are unsigned, so a sum of 0 means
    // each one is 0.
    std::uint16_t d = 9, m = 9, y = 9;
    DayNumberToDate(NoDate, d, m, y);
    EXPECT_EQ(d + m + y, 0);
}

TEST(DateTimeArithmetic, SpanIsTheSameInEitherOrder) {
    struct Case {
        DateTime A, B;
        std::uint16_t Days;
        std::int32_t Seconds;
    };
    // The first pair is one day number apart but less than a day: 86400 - 80000 + 100 = 6500 s, so
    // 0 days. The second is two days less 50 s, which gives 1 day and 86350 s.
    for (Case c : {Case{{10, 80000}, {11, 100}, 0, 6500}, Case{{10, 100}, {12, 50}, 1, 86350},
                   Case{{10, 100}, {10, 100}, 0, 0}, Case{{5, 0}, {9, 3600}, 4, 3600}}) {
        std::uint16_t days = 99;
        std::int32_t seconds = 99;
        DateTimeSpan(c.A, c.B, days, seconds);
        EXPECT_EQ(days, c.Days);
        EXPECT_EQ(seconds, c.Seconds);
        DateTimeSpan(c.B, c.A, days, seconds);
        EXPECT_EQ(days, c.Days);
        EXPECT_EQ(seconds, c.Seconds);
    }
}

TEST(DateTimeArithmetic, AddMovesAcrossMidnightBothWays) {
    struct Case {
        DateTime From;
        std::int16_t Days;
        // May be any signed 32-bit value. The last case takes the smallest, which has no positive
        // counterpart in 32 bits, so negating it first would overflow.
        std::int32_t Seconds;
        DateTime To;
    };
    for (Case c : {Case{{100, 86000}, 0, 500, {101, 100}}, Case{{100, 100}, 0, -500, {99, 86000}},
                   Case{{100, 100}, 0, -86400, {99, 100}}, Case{{100, 100}, 0, -(2 * 86400 + 100), {98, 0}},
                   Case{{100, 0}, -3, 3 * 86400 + 7, {100, 7}}, Case{{100, 50}, 2, 0, {102, 50}},
                   // 2147483648 s back: 24855 days and 11648 s, one more day to borrow,
                   // and the 16-bit day number wraps (100 - 24856 + 65536).
                   Case{{100, 50}, 0, -2147483647 - 1, {40780, 50 + 86400 - 11648}}}) {
        // No case expects day 1 or second 1, so a result left unwritten would show.
        DateTime to{1, 1};
        AddToDateTime(c.From, to, c.Days, c.Seconds);
        EXPECT_EQ(to.Day, c.To.Day) << c.From.Day << "+" << c.Days << "d " << c.Seconds << "s";
        EXPECT_EQ(to.Seconds, c.To.Seconds) << c.From.Day << "+" << c.Days << "d " << c.Seconds << "s";
    }
}

TEST(DateTimeArithmetic, HoursMinutesSeconds) {
    std::uint8_t h = 9, m = 9, s = 9;
    SecondsToHms(NoTime, h, m, s);
    EXPECT_EQ(h + m + s, 0);
    SecondsToHms(86399, h, m, s);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(m, 59);
    EXPECT_EQ(s, 59);
    SecondsToHms(3661, h, m, s);
    // Packs the three fields into one number, two decimal digits each: 1:01:01 reads 10101.
    EXPECT_EQ(h * 10000 + m * 100 + s, 10101);

    EXPECT_EQ(HmsToSeconds(1, 1, 1), 3661);
    EXPECT_EQ(HmsToSeconds(25, 0, 0), 3600);  // hours mod 24
    EXPECT_EQ(HmsToSeconds(23, 59, 60), 0);   // and the whole mod a day
}

TEST(TextHelpers, UpperCaseAndHex) {
    // The characters just outside the letter ranges (` before a, { after z, @ before A) catch a
    // bound that is off by one, and bytes above 127 must pass unchanged. The space after \x94 ends
    // the escape, which would otherwise take in the A as a hex digit.
    EXPECT_EQ(UpperCaseStr("abc xyz {}`@ \x84\x94 AZ"), "ABC XYZ {}`@ \x84\x94 AZ");
    struct Case {
        std::uint16_t W;
        const char* Hex;
    };
    for (Case c : {Case{0x1A2B, "1A2B"}, Case{0, "0000"}, Case{0xFFFF, "FFFF"}, Case{0x00F0, "00F0"}})
        EXPECT_EQ(HexWord(c.W), c.Hex);
}

TEST(PathHelpers, DirectoryNameAndBackslash) {
    struct Case {
        const char* Path;
        const char* Directory;
        const char* Name;
        const char* WithSlash;
    };
    // DirectoryPart drops the separating backslash except at a root, where "C:\" without it would
    // mean the drive's current directory. For the same reason WithBackslash leaves "C:" and the
    // empty path alone: a backslash added there would turn the current directory into the root.
    for (Case c :
         {Case{"C:\\DOORS\\GATE.EXE", "C:\\DOORS", "GATE.EXE", "C:\\DOORS\\GATE.EXE\\"},
          Case{"C:\\X", "C:\\", "X", "C:\\X\\"}, Case{"GATE.EXE", "", "GATE.EXE", "GATE.EXE\\"},
          Case{"\\GATE.EXE", "\\", "GATE.EXE", "\\GATE.EXE\\"}, Case{"C:GATE.EXE", "C:", "GATE.EXE", "C:GATE.EXE\\"},
          Case{"C:", "C:", "", "C:"}, Case{"C:\\DOORS\\", "C:\\DOORS", "", "C:\\DOORS\\"}, Case{"", "", "", ""}}) {
        EXPECT_EQ(DirectoryPart(c.Path), c.Directory) << c.Path;
        EXPECT_EQ(NamePart(c.Path), c.Name) << c.Path;
        EXPECT_EQ(WithBackslash(c.Path), c.WithSlash) << c.Path;
    }
    // A name is cut to 64 characters, here from 80.
    EXPECT_EQ(NamePart("C:\\" + std::string(80, 'N')).size(), 64u);
    // #0 separates too.
    EXPECT_EQ(NamePart(std::string_view("AB\0CD", 5)), "CD");
}

TEST(Settings, StartValuesAndSmallHelpers) {
    // Both settings are moved off their start values first, so the checks below can only pass if
    // InitUtils sets them.
    SetLastPortError(2923);
    ReadOnlyOpenMode = 0;
    InitUtils();
    EXPECT_EQ(GetLastPortError(), 0);
    EXPECT_EQ(GetReadOnlyOpenMode(), 0x40);  // read access, deny none
    SetLastPortError(12926);
    EXPECT_EQ(LastPortError, 12926);
    InitUtils();

    // Both ends belong to the range, unsigned.
    EXPECT_TRUE(InRange(5, 5, 9));
    EXPECT_TRUE(InRange(9, 5, 9));
    EXPECT_FALSE(InRange(4, 5, 9));
    EXPECT_FALSE(InRange(10, 5, 9));
    EXPECT_TRUE(InRange(0xFFFF, 0x8000, 0xFFFF));
}

class HeapTest : public ::testing::Test {
protected:
    // The order matters: InitHeap brings back the heap's own failure behaviour, and InitUtils then
    // installs the hook that turns a failed allocation into an empty reference. The other way
    // round the hook would be lost.
    void SetUp() override {
        pc::InitHeap();
        InitUtils();
    }
    void TearDown() override { pc::InitHeap(); }
};

// The nonzero defaults let a test see that AllocateOrNil constructs the object and does not merely
// hand out zeroed bytes.
struct Record {
    std::uint32_t A = 7;
    std::uint16_t B = 9;
};

TEST_F(HeapTest, BlocksComeAndGoAndTheHeapCountsThem) {
    std::size_t before = pc::HeapInUse();
    std::uint8_t* ring = reinterpret_cast<std::uint8_t*>(1);
    ASSERT_TRUE(AllocateOrNil(ring, 5000));
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[4999], 0);
    Record* rec = nullptr;
    ASSERT_TRUE(AllocateOrNil(rec, sizeof(Record)));
    EXPECT_EQ(rec->A, 7u);
    // The heap counts exactly the bytes asked for, so each release must name the same size as its
    // allocation for the count to return to where it began.
    EXPECT_EQ(pc::HeapInUse(), before + 5000 + sizeof(Record));

    ReleaseAndClear(ring, 5000);
    ReleaseAndClear(rec, sizeof(Record));
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(pc::HeapInUse(), before);
    ReleaseAndClear(rec, sizeof(Record));  // an empty reference is left alone
    EXPECT_EQ(pc::HeapInUse(), before);
}

TEST_F(HeapTest, FailureOnDemandGivesFalseAndAnEmptyReference) {
    pc::HeapFailAfter(1);
    std::uint8_t* first = nullptr;
    // Starts non-null and is never dereferenced; the nullptr found after the failure must
    // therefore have been stored by AllocateOrNil.
    std::uint8_t* second = reinterpret_cast<std::uint8_t*>(1);
    EXPECT_TRUE(AllocateOrNil(first, 100));
    EXPECT_FALSE(AllocateOrNil(second, 100));
    EXPECT_EQ(second, nullptr);
    ReleaseAndClear(first, 100);

    pc::HeapFailAfter(std::nullopt);
    // Room for 6000 more bytes holds one block of 5000 but not two. Once the first is released,
    // the same request succeeds.
    pc::HeapLimit(pc::HeapInUse() + 6000);
    std::uint8_t* a = nullptr;
    std::uint8_t* b = nullptr;
    EXPECT_TRUE(AllocateOrNil(a, 5000));
    EXPECT_FALSE(AllocateOrNil(b, 5000));
    ReleaseAndClear(a, 5000);
    EXPECT_TRUE(AllocateOrNil(b, 5000));
    ReleaseAndClear(b, 5000);
}

TEST_F(HeapTest, WithoutTheHookAnExhaustedHeapStopsTheProgram) {
    // SetUp has already installed the hook; this takes it out again.
    pc::InitHeap();  // the run-time library's own behaviour
    pc::HeapFailAfter(0);
    // The allocation does not return false here: it ends the program, and RunProgram hands back
    // the exit code.
    int code = pc::RunProgram([] {
        std::uint8_t* p = nullptr;
        AllocateOrNil(p, 10);
    });
    pc::InitRuntime();
    EXPECT_EQ(code, 203);
}

}  // namespace
}  // namespace comm
