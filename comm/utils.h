// Shared utilities of the serial and transfer layers: the CRC-16 step and the
// CRC tables, calendar arithmetic (day numbers from 1 January 1900, seconds of
// the day), path and text helpers, heap blocks that report failure instead of
// stopping the program, and the LastPortError get/set pair.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "comm/last_port_error.h"
#include "pc/machine/heap.h"
#include "pc/pstring.h"

namespace comm {

// CRC-16/CCITT, polynomial 1021h, most significant bit first.
extern const std::array<std::uint16_t, 256> Crc16Table;
// Reflected CRC-32, polynomial EDB88320h.
extern const std::array<std::uint32_t, 256> Crc32Table;
// The address of Crc32Table, set at start-up; the transfer modules reach the
// table through it.
extern const std::uint32_t* Crc32TableAddress;

// ((crc shl 8) and FFFFh) xor Crc16Table[crc shr 8] xor ch.
std::uint16_t UpdateCrc16(std::uint8_t ch, std::uint16_t crc);

// Day numbers: day 0 is 1 January 1900; valid years 1900..2078.
inline constexpr std::uint16_t NoDate = 0xFFFF;
inline constexpr std::int32_t NoTime = -1;

struct DateTime {
    std::uint16_t Day = 0;
    std::int32_t Seconds = 0;  // since midnight, 0..86399
};

// A two-digit year y becomes 1900 + y, or 2000 + y when 1900 + y is below the
// pivot. Start value 1900.
extern std::uint16_t CenturyPivot;

bool IsLeapYear(std::int16_t year);
std::uint16_t MonthDays(std::uint16_t month, std::uint16_t year);
bool DateIsValid(std::uint16_t day, std::uint16_t month, std::uint16_t year);
std::uint16_t DayNumber(std::uint16_t day, std::uint16_t month, std::uint16_t year);
void DayNumberToDate(std::uint16_t number, std::uint16_t& day, std::uint16_t& month, std::uint16_t& year);
// The distance between two points, never negative.
void DateTimeSpan(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds);
void SecondsToHms(std::int32_t seconds, std::uint8_t& h, std::uint8_t& m, std::uint8_t& s);
std::int32_t HmsToSeconds(std::uint8_t h, std::uint8_t m, std::uint8_t s);
void AddToDateTime(DateTime from, DateTime& to, std::int16_t days, std::int32_t seconds);

// Only a..z change.
pc::PString UpperCaseStr(const pc::PString& s);
// Four upper-case hexadecimal digits.
pc::PString HexWord(std::uint16_t w);

// The characters the path helpers treat as separators: #0, ":" and "\".
inline constexpr std::string_view PathSeparators{"\0:\\", 3};
constexpr bool IsPathSeparator(char c) { return PathSeparators.find(c) != std::string_view::npos; }

pc::PString WithBackslash(const pc::PString& path);
// C:\DOORS\GATE.EXE -> C:\DOORS; C:\X -> C:\; GATE.EXE -> empty.
pc::PString DirectoryPart(const pc::PString& path);
// Up to 64 characters after the last separator.
pc::PString NamePart(const pc::PString& path);

// Heap blocks. AllocateOrNil takes size bytes from the heap into ref: zero-
// filled for a plain type (a ring of bytes, say), with a T constructed at its
// start otherwise. False, and ref empty, when the heap cannot supply them.
// ReleaseAndClear gives the block back and empties ref; an empty ref is left
// alone.
bool AllocateBlock(void*& ref, std::uint16_t size);
void ReleaseBlock(void*& ref, std::uint16_t size);

template <class T>
bool AllocateOrNil(T*& ref, std::uint16_t size) {
    ref = nullptr;
    void* block = nullptr;
    if constexpr (!std::is_trivial_v<T>) {
        if (size < sizeof(T)) return false;  // no room for the record itself
    }
    if (!AllocateBlock(block, size)) return false;
    if constexpr (std::is_trivial_v<T>) {
        ref = static_cast<T*>(block);
    } else {
        ref = std::construct_at(static_cast<T*>(block));
    }
    return true;
}

template <class T>
void ReleaseAndClear(T*& ref, std::uint16_t size) {
    if (ref == nullptr) return;
    if constexpr (!std::is_trivial_v<T>) std::destroy_at(ref);
    void* block = ref;
    ReleaseBlock(block, size);
    ref = nullptr;
}

constexpr bool InRange(std::uint16_t x, std::uint16_t lo, std::uint16_t hi) { return lo <= x && x <= hi; }

std::uint16_t GetLastPortError();
void SetLastPortError(std::uint16_t code);

// DOS open mode for files the transfer modules only read: read access, deny
// none. Start value 40h.
extern std::uint8_t ReadOnlyOpenMode;
std::uint8_t GetReadOnlyOpenMode();

// Start-up: the heap-failure hook (an empty reference instead of a stop), the
// Crc32Table address, the settings at their start values, LastPortError 0.
void InitUtils();

}  // namespace comm
