// The BBS's record files: the node's drop file (the caller, DoorUser), the
// node's configuration record (BbsConfig), the conference file and the
// statistics file. Records are read and written whole; every byte the door
// does not interpret is kept in Raw and written back unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "pc/pstring.h"

namespace door {

using pc::PString;
using pc::ShortString;

inline constexpr std::size_t DoorUserSize = 1704;
inline constexpr std::size_t BbsConfigSize = 15211;
inline constexpr std::size_t ConferenceRecSize = 718;
inline constexpr std::size_t BbsDatSize = 139;

struct DoorUserRec {
    ShortString<30> UserName;
    ShortString<46> Location;  // nothing past offset 77 is read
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
    std::uint16_t RatioType = 0;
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
    std::uint8_t ComPort = 0;
    std::int32_t BaudRate = 0;
    std::int32_t LockedRate = 0;
    std::uint8_t Conference = 0;
    std::uint8_t Node = 0;
    std::int16_t TimeLeft = 0;
    std::uint8_t AnsiFlag = 0;
    std::uint8_t LocalFlag = 0;
    std::uint8_t CommDriver = 0;

    std::array<std::uint8_t, DoorUserSize> Raw{};  // the record as read
};

struct BbsConfigRec {
    ShortString<30> BoardName;
    ShortString<30> SysopName;
    std::array<ShortString<15>, 32> ComputerTypeNames;  // entry i at 1232 + 16 i
    ShortString<79> TextFilesPath;
    ShortString<10> BbsColor1, BbsColor2, BbsColor3, BbsColor4, BbsColor5, BbsColor6;
    std::uint8_t PortIrq = 0;
    std::uint16_t PortBase = 0;
    ShortString<40> BbsLocation;

    std::array<std::uint8_t, BbsConfigSize> Raw{};
};

struct ConferenceRecord {
    ShortString<16> ConferenceName;
    ShortString<79> ConferencePath;
    std::uint8_t HasMessageBase = 0;
};

extern DoorUserRec DoorUser;
extern BbsConfigRec BbsConfig;
extern ConferenceRecord ConferenceRec;

void InitRecords();

}  // namespace door
