// The drop files today's BBS programs hand a door: DOOR32.SYS (11 lines: the
// connection, the caller, the node) and DOOR.SYS (the 52-line form, or a
// shorter one that stops after the caller's graphics mode). The text is
// split on CR LF, LF or a lone CR; a DOS end-of-file byte (1Ah) ends it; a
// UTF-8 byte-order mark is skipped. Texts come out in code page 437: a line
// that is valid UTF-8 with letters above 7Fh is converted (a letter without
// a code page 437 form becomes "?"), any other line is taken byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

enum class DropKind { Door32, DoorSys };
enum class CommType : std::uint8_t { Local = 0, Serial = 1, Telnet = 2 };

struct DropInfo {
    CommType Comm = CommType::Local;
    int Handle = -1;  // DOOR32.SYS: the inherited socket or port descriptor
    int ComPort = 0;  // DOOR.SYS: n of "COMn:" (0 = local)
    std::int64_t BaudRate = 0;
    std::int64_t LockedRate = 0;
    std::string BbsId;  // DOOR32.SYS: the BBS program's name
    std::string RealName;
    std::string Alias;
    std::string Location;
    std::string PhoneNumber;
    std::uint16_t SecurityLevel = 0;
    std::int16_t TimeLeft = 0;  // minutes
    bool Ansi = false;
    bool Rip = false;
    int Node = 0;
    std::optional<std::uint16_t> PageLength;
    std::optional<std::uint16_t> Calls;
    std::string LastDate;
    std::string SysopName;
};

// A drop file that could not be used: the message names the file and, where
// there is one, the line.
struct DropError {
    std::string Message;
};

struct DropParse {
    std::optional<DropInfo> Info;
    std::optional<DropError> Error;
};

// The code points of s when it is valid UTF-8 (overlong forms, surrogates
// and values past 10FFFFh are not).
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view s);

// fileName is only used in messages.
DropParse ParseDropFile(DropKind kind, std::string_view text, std::string_view fileName);

}  // namespace launcher
