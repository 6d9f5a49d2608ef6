/*
 * Does calendar arithmetic on 16-bit day numbers, builds the CRC tables, takes paths apart and
 * passes heap requests on as plain success or failure. DayNumber relies on DateIsValid, which
 * relies on MonthDays and IsLeapYear; two-digit years are widened through the shared CenturyPivot
 * on the way, so changing the pivot changes what all of them accept and return. DayNumberToDate is
 * the inverse of DayNumber. InitUtils has to run before Crc32TableAddress is used and before a
 * failed allocation can come back as false.
 */
#include "comm/utils.h"

namespace comm {

namespace {

// Bits pushed above bit 15 stay in the wider variable until the final cast drops them; the test
// looks at bit 15 alone. Entry 1 starts as 0100h, reaches 8000h after seven shifts, and the eighth
// folds in the polynomial to give 1021h.
constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}

// The mirror image of the other table: bits leave at the low end, so entry 80h reaches 1 after
// seven shifts and ends as EDB88320h.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        t[i] = crc;
    }
    return t;
}

// Years above 99 pass unchanged, so widening a widened year does no harm. With a pivot of 1950, 49
// becomes 2049 and 50 becomes 1950; with 1900, each two-digit year lands in 19xx.
std::uint16_t WidenYear(std::uint16_t year) {
    if (year > 99) return year;
    std::uint16_t y = static_cast<std::uint16_t>(1900 + year);
    return y < CenturyPivot ? static_cast<std::uint16_t>(2000 + year) : y;
}

constexpr std::int32_t SecondsPerDay = 86400;

}  // namespace

// Both tables are computed from constants, so they are filled before any run-time initialiser can
// read them.
const std::array<std::uint16_t, 256> Crc16Table = MakeCrc16Table();
const std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();
// Null until InitUtils has run.
const std::uint32_t* Crc32TableAddress = nullptr;

std::uint16_t CenturyPivot = 1900;
std::uint8_t ReadOnlyOpenMode = 0x40;

std::uint16_t UpdateCrc16(std::uint8_t ch, std::uint16_t crc) {
    // The byte enters at the low end and not through the table index, so it takes two further
    // steps to be fully divided. From 0, 41h gives 0041h; two zero bytes then lead through 4100h
    // to Crc16Table[41h].
    return static_cast<std::uint16_t>(((crc << 8) & 0xFFFF) ^ Crc16Table[crc >> 8] ^ ch);
}

bool IsLeapYear(std::int16_t year) { return year % 4 == 0 && year % 4000 != 0 && (year % 100 != 0 || year % 400 == 0); }

std::uint16_t MonthDays(std::uint16_t month, std::uint16_t year) {
    year = WidenYear(year);
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12: return 31;
        case 4:
        case 6:
        case 9:
        case 11: return 30;
        case 2: return IsLeapYear(static_cast<std::int16_t>(year)) ? 29 : 28;
        default: return 0;
    }
}

// The upper limit keeps day numbers within 16 bits: 31 December 2078 is 65378, and the end of 2079
// would pass 65535. NoDate therefore never stands for a valid date.
bool DateIsValid(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
    year = WidenYear(year);
    return day >= 1 && year >= 1900 && year <= 2078 && month >= 1 && month <= 12 && day <= MonthDays(month, year);
}

std::uint16_t DayNumber(std::uint16_t day, std::uint16_t month, std::uint16_t year) {
    year = WidenYear(year);
    if (!DateIsValid(day, month, year)) return NoDate;
    // 1900 was no leap year, so the formula (counted from March) would be a
    // day off in its first two months.
    if (year == 1900 && month <= 2) return static_cast<std::uint16_t>(month == 1 ? day - 1 : day + 30);
    // Years are counted from March, so the leap day falls at the end and January and February
    // belong to the year before.
    std::int32_t m = month, y = year;
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    y -= 1900;
    // 1461 is the days in four years, and (153 * m + 2) / 5 the days before month m. For 1 January
    // 2000, m is 10 and y is 99: 36159 + 306 + 1 + 58 = 36524.
    return static_cast<std::uint16_t>((y * 1461) / 4 + (153 * m + 2) / 5 + day + 58);
}

void DayNumberToDate(std::uint16_t number, std::uint16_t& day, std::uint16_t& month, std::uint16_t& year) {
    if (number == NoDate) {
        day = month = year = 0;
        return;
    }
    // Days 0 to 58 are January and February 1900, which DayNumber also handles apart from its
    // formula.
    if (number <= 58) {
        year = 1900;
        if (number <= 30) {
            month = 1;
            day = static_cast<std::uint16_t>(number + 1);
        } else {
            month = 2;
            day = static_cast<std::uint16_t>(number - 30);
        }
        return;
    }
    // Undoes the formula. 36524 gives t = 145863, hence y = 99 and day 306 of the March year; then
    // t = 1532, m = 10 and d = 1, which is 1 January 2000.
    std::int32_t t = 4 * (std::int32_t{number} - 58) - 1;
    std::int32_t y = t / 1461;
    t = 5 * ((t % 1461) / 4) + 2;
    std::int32_t m = t / 153;
    std::int32_t d = (t % 153 + 5) / 5;
    if (m < 10) {
        m += 3;
    } else {
        m -= 9;
        y += 1;
    }
    day = static_cast<std::uint16_t>(d);
    month = static_cast<std::uint16_t>(m);
    year = static_cast<std::uint16_t>(y + 1900);
}

void DateTimeSpan(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds) {
    if (a.Day > b.Day || (a.Day == b.Day && a.Seconds > b.Seconds)) std::swap(a, b);
    days = static_cast<std::uint16_t>(b.Day - a.Day);
    // Borrows a day. From day 10 at 86000 to day 12 at 100 is 1 day and 500 seconds. After the
    // swap equal days never get here, so days cannot drop below 0.
    if (b.Seconds < a.Seconds) {
        days = static_cast<std::uint16_t>(days - 1);
        b.Seconds += SecondsPerDay;
    }
    seconds = b.Seconds - a.Seconds;
}

void SecondsToHms(std::int32_t seconds, std::uint8_t& h, std::uint8_t& m, std::uint8_t& s) {
    if (seconds == NoTime) {
        h = m = s = 0;
        return;
    }
    std::int32_t hours = seconds / 3600;
    std::int32_t minutes = (seconds - 3600 * hours) / 60;
    h = static_cast<std::uint8_t>(hours);
    m = static_cast<std::uint8_t>(minutes);
    s = static_cast<std::uint8_t>(seconds - 3600 * hours - 60 * minutes);
}

std::int32_t HmsToSeconds(std::uint8_t h, std::uint8_t m, std::uint8_t s) {
    // Minutes and seconds are not checked; the final remainder wraps the sum, so 23:60:00 gives 0.
    return ((h % 24) * 3600 + m * 60 + s) % SecondsPerDay;
}

void AddToDateTime(DateTime from, DateTime& to, std::int16_t days, std::int32_t seconds) {
    to = from;
    to.Day = static_cast<std::uint16_t>(to.Day + days);
    if (seconds < 0) {
        // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart. Taking
        // 200 seconds from day 10 at 100 borrows a day and gives day 9 at 86300.
        std::int64_t back = -std::int64_t{seconds};
        to.Day = static_cast<std::uint16_t>(to.Day - back / SecondsPerDay);
        back %= SecondsPerDay;
        if (back > to.Seconds) {
            to.Day = static_cast<std::uint16_t>(to.Day - 1);
            to.Seconds += SecondsPerDay;
        }
        to.Seconds -= static_cast<std::int32_t>(back);
    } else {
        std::int64_t total = std::int64_t{to.Seconds} + seconds;
        to.Day = static_cast<std::uint16_t>(to.Day + total / SecondsPerDay);
        to.Seconds = static_cast<std::int32_t>(total % SecondsPerDay);
    }
}

pc::PString UpperCaseStr(const pc::PString& s) {
    pc::PString r(s);
    for (char& c : r) c = pc::AsciiUpCase(c);
    return r;
}

pc::PString HexWord(std::uint16_t w) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    pc::PString r;
    for (int shift = 12; shift >= 0; shift -= 4) r.push_back(digits[(w >> shift) & 0xF]);
    return r;
}

pc::PString WithBackslash(const pc::PString& path) {
    // An empty path stays empty; a backslash added to it would name the root directory.
    if (path.empty() || IsPathSeparator(path.back())) return path;
    return path + '\\';
}

pc::PString DirectoryPart(const pc::PString& path) {
    for (std::size_t i = path.size(); i >= 1; --i) {
        if (!IsPathSeparator(path[i - 1])) continue;
        // Must come before the next test, which reads the character ahead of the separator.
        if (i == 1) return path.substr(0, 1);
        // The backslash is dropped unless it follows a colon, since C: without it means the
        // drive's current directory. A colon is itself kept: C:GATE.EXE gives C:.
        if (path[i - 1] == '\\' && path[i - 2] != ':') return path.substr(0, i - 1);
        return path.substr(0, i);
    }
    return {};
}

pc::PString NamePart(const pc::PString& path) {
    std::size_t start = 0;
    for (std::size_t i = path.size(); i >= 1; --i) {
        if (IsPathSeparator(path[i - 1])) {
            start = i;
            break;
        }
    }
    return path.substr(start, 64);
}

bool AllocateBlock(void*& ref, std::uint16_t size) {
    ref = pc::HeapAllocate(size);
    return ref != nullptr;
}

void ReleaseBlock(void*& ref, std::uint16_t size) {
    // ref is emptied after the release, so a second call with it does nothing.
    if (ref == nullptr) return;
    pc::HeapRelease(ref, size);
    ref = nullptr;
}

std::uint16_t GetLastPortError() { return LastPortError; }
void SetLastPortError(std::uint16_t code) { LastPortError = code; }

std::uint8_t GetReadOnlyOpenMode() { return ReadOnlyOpenMode; }

void InitUtils() {
    // An exhausted heap hands back an empty reference; the caller reports
    // code 8. A request of 0 bytes is tried again.
    pc::HeapError = [](std::size_t size) {
        return size == 0 ? pc::HeapFailureAnswer::Retry : pc::HeapFailureAnswer::ReturnNil;
    };
    Crc32TableAddress = Crc32Table.data();
    CenturyPivot = 1900;
    ReadOnlyOpenMode = 0x40;
    LastPortError = 0;
}

}  // namespace comm
