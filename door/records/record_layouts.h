// The layouts of the BBS's records, as data: the node's drop file (the
// caller, DoorUser), the node's configuration record (BbsConfig), a record of
// the conference file (ConferenceRec) and the statistics file (BBS.DAT), with
// the records the run holds. The files themselves are read and written by
// door/run/records.h (the node's two records) and door/output/bbs_files.h
// (conferences and statistics, which the macros read).
//
// Records are read and written whole. Each record keeps its bytes as read in
// Raw; the named fields are decoded from Raw on reading and, on writing, a
// field is encoded back only when its value differs from what Raw holds, so
// every byte the door did not change (including the bytes past a string's
// length and any length byte the door would cut) goes back as it came.
// The field lists (Visit...) are the one description of each layout: the
// readers, the writers and the records tool all work from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "pc/pstring.h"

namespace door {

using pc::PString;
using pc::ShortString;

inline constexpr std::size_t DoorUserSize = 1704;
inline constexpr std::size_t BbsConfigSize = 15211;
inline constexpr std::size_t ConferenceRecSize = 718;
inline constexpr std::size_t BbsDatSize = 139;

// The number of computer-type names that fit between offset 1232 and
// TextFilesPath at 1798.
inline constexpr std::size_t ComputerTypeCount = 35;

struct DoorUserRec {
    ShortString<30> UserName;
    ShortString<46> Location;  // ends at offset 77: the framework reads no byte past it
    ShortString<15> PhoneNumber;
    ShortString<8> LastTime;
    ShortString<8> LastDate;
    ShortString<8> FirstDate;
    ShortString<8> BirthDate;
    std::uint16_t MsgsPosted = 0;
    std::uint16_t MsgsReceived = 0;
    std::uint16_t SecurityLevel = 0;
    std::uint16_t LastConference = 0;
    std::uint16_t Calls = 0;
    std::uint16_t Uploads = 0;
    std::uint16_t Downloads = 0;
    std::uint16_t Ratio = 0;
    std::uint16_t RatioType = 0;  // 0 files and bytes, 1 files only, 2 bytes only, 3 disabled
    std::uint16_t PageLength = 0;
    std::uint16_t ComputerType = 0;
    std::uint16_t TimePerDay = 0;
    std::int32_t DownloadBytesToday = 0;
    std::int32_t UploadBytes = 0;
    std::int32_t DownloadBytes = 0;
    std::uint8_t KillUser = 0;
    std::uint8_t Vip = 0;
    ShortString<45> Comment;
    std::int32_t UploadBytesWeek = 0;
    std::int32_t DownloadBytesWeek = 0;
    std::uint16_t TopUploadCps = 0;
    std::uint16_t TopDownloadCps = 0;
    std::int32_t ByteCredit = 0;
    std::int16_t FileCredit = 0;
    std::int32_t UploadBytesMonth = 0;
    std::int32_t DownloadBytesMonth = 0;
    std::uint8_t ChatRequested = 0;
    std::uint8_t ComPort = 0;  // 1..8
    std::int32_t BaudRate = 0;
    std::int32_t LockedRate = 0;
    std::uint8_t Conference = 0;
    std::uint8_t Node = 0;
    std::int16_t TimeLeft = 0;  // minutes
    std::uint8_t AnsiFlag = 0;
    std::uint8_t LocalFlag = 0;
    std::uint8_t CommDriver = 0;  // 3 = FOSSIL driver, anything else = UART driver

    std::array<std::uint8_t, DoorUserSize> Raw{};  // the record as read
};

struct BbsConfigRec {
    ShortString<30> BoardName;
    ShortString<30> SysopName;
    std::array<ShortString<15>, ComputerTypeCount> ComputerTypeNames;  // entry i at 1232 + 16 i
    ShortString<79> TextFilesPath;
    ShortString<10> BbsColor1, BbsColor2, BbsColor3, BbsColor4, BbsColor5, BbsColor6;
    std::uint8_t PortIrq = 0;    // 0 = none
    std::uint16_t PortBase = 0;  // 0 = none
    ShortString<40> BbsLocation;

    std::array<std::uint8_t, BbsConfigSize> Raw{};
};

struct ConferenceRecord {
    ShortString<16> ConferenceName;
    ShortString<79> ConferencePath;
    std::uint8_t HasMessageBase = 0;

    std::array<std::uint8_t, ConferenceRecSize> Raw{};
};

struct BbsDatRecord {
    std::int32_t TotalCalls = 0;
    std::uint16_t TodayCalls = 0;

    std::array<std::uint8_t, BbsDatSize> Raw{};
};

extern DoorUserRec DoorUser;
extern BbsConfigRec BbsConfig;
extern ConferenceRecord ConferenceRec;

// ---- layouts -------------------------------------------------------------
// Each Visit function calls v(name, offset, field) for every named field, in
// offset order; field is a ShortString<N>&, std::uint8_t&, std::uint16_t&,
// std::int16_t& or std::int32_t&.

template <class V>
void VisitFields(DoorUserRec& r, V&& v) {
    v("UserName", 0, r.UserName);
    v("Location", 31, r.Location);
    v("PhoneNumber", 78, r.PhoneNumber);
    v("LastTime", 94, r.LastTime);
    v("LastDate", 103, r.LastDate);
    v("FirstDate", 112, r.FirstDate);
    v("BirthDate", 121, r.BirthDate);
    v("MsgsPosted", 1139, r.MsgsPosted);
    v("MsgsReceived", 1141, r.MsgsReceived);
    v("SecurityLevel", 1143, r.SecurityLevel);
    v("LastConference", 1145, r.LastConference);
    v("Calls", 1147, r.Calls);
    v("Uploads", 1149, r.Uploads);
    v("Downloads", 1151, r.Downloads);
    v("Ratio", 1153, r.Ratio);
    v("RatioType", 1155, r.RatioType);
    v("PageLength", 1157, r.PageLength);
    v("ComputerType", 1159, r.ComputerType);
    v("TimePerDay", 1161, r.TimePerDay);
    v("DownloadBytesToday", 1165, r.DownloadBytesToday);
    v("UploadBytes", 1173, r.UploadBytes);
    v("DownloadBytes", 1177, r.DownloadBytes);
    v("KillUser", 1184, r.KillUser);
    v("Vip", 1193, r.Vip);
    v("Comment", 1205, r.Comment);
    v("UploadBytesWeek", 1251, r.UploadBytesWeek);
    v("DownloadBytesWeek", 1255, r.DownloadBytesWeek);
    v("TopUploadCps", 1260, r.TopUploadCps);
    v("TopDownloadCps", 1262, r.TopDownloadCps);
    v("ByteCredit", 1264, r.ByteCredit);
    v("FileCredit", 1268, r.FileCredit);
    v("UploadBytesMonth", 1272, r.UploadBytesMonth);
    v("DownloadBytesMonth", 1276, r.DownloadBytesMonth);
    v("ChatRequested", 1285, r.ChatRequested);
    v("ComPort", 1306, r.ComPort);
    v("BaudRate", 1307, r.BaudRate);
    v("LockedRate", 1311, r.LockedRate);
    v("Conference", 1315, r.Conference);
    v("Node", 1316, r.Node);
    v("TimeLeft", 1317, r.TimeLeft);
    v("AnsiFlag", 1319, r.AnsiFlag);
    v("LocalFlag", 1383, r.LocalFlag);
    v("CommDriver", 1384, r.CommDriver);
}

template <class V>
void VisitFields(BbsConfigRec& r, V&& v) {
    v("BoardName", 501, r.BoardName);
    v("SysopName", 532, r.SysopName);
    for (std::size_t i = 0; i < ComputerTypeCount; ++i)
        v("ComputerTypeNames." + std::to_string(i), 1232 + 16 * i, r.ComputerTypeNames[i]);
    v("TextFilesPath", 1798, r.TextFilesPath);
    v("BbsColor1", 1920, r.BbsColor1);
    v("BbsColor2", 1931, r.BbsColor2);
    v("BbsColor3", 1942, r.BbsColor3);
    v("BbsColor4", 1953, r.BbsColor4);
    v("BbsColor5", 3662, r.BbsColor5);
    v("BbsColor6", 3673, r.BbsColor6);
    v("PortIrq", 5053, r.PortIrq);
    v("PortBase", 5054, r.PortBase);
    v("BbsLocation", 5271, r.BbsLocation);
}

template <class V>
void VisitFields(ConferenceRecord& r, V&& v) {
    v("ConferenceName", 0, r.ConferenceName);
    v("ConferencePath", 17, r.ConferencePath);
    v("HasMessageBase", 691, r.HasMessageBase);
}

template <class V>
void VisitFields(BbsDatRecord& r, V&& v) {
    v("TotalCalls", 0, r.TotalCalls);
    v("TodayCalls", 17, r.TodayCalls);
}

// ---- decoding and encoding ------------------------------------------------
namespace detail {

inline std::uint32_t GetLittle(std::span<const std::uint8_t> raw, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | raw[at + i];
    return v;
}
inline void PutLittle(std::span<std::uint8_t> raw, std::size_t at, std::size_t n, std::uint32_t v) {
    for (std::size_t i = 0; i < n; ++i) raw[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <class T>
void Decode(std::span<const std::uint8_t> raw, std::size_t at, T& field) {
    if constexpr (std::is_integral_v<T>) {
        field = static_cast<T>(GetLittle(raw, at, sizeof(T)));
    } else {
        field.LoadField(raw.data() + at);
    }
}

template <class T>
void Encode(std::span<std::uint8_t> raw, std::size_t at, const T& field) {
    T asStored{};
    Decode(raw, at, asStored);
    if (asStored == field) return;  // unchanged: the record's bytes stay as they are
    if constexpr (std::is_integral_v<T>) {
        PutLittle(raw, at, sizeof(T), static_cast<std::uint32_t>(field));
    } else {
        field.StoreField(raw.data() + at);
    }
}

}  // namespace detail

// Fills the named fields from rec.Raw.
template <class Rec>
void DecodeRecord(Rec& rec) {
    VisitFields(rec, [&](const auto&, std::size_t at, auto& field) { detail::Decode(rec.Raw, at, field); });
}

// Puts every field that changed back into rec.Raw.
template <class Rec>
void EncodeRecord(Rec& rec) {
    VisitFields(rec, [&](const auto&, std::size_t at, auto& field) { detail::Encode(rec.Raw, at, field); });
}

// The three records back to their start values (program start).
void InitRecords();

}  // namespace door
