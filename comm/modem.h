// The Hayes modem record attached to an open port: its S-register limits, the
// three tables the program holds (commands, text answers, numeric answers),
// sending "AT" commands with the modem's pauses, reading one answer of the
// modem (echo, text or numeric, CONNECT speed and error correction), the
// escape to command mode and hanging up (by DTR or by command).
//
// The door itself only creates and releases the record and hangs up by DTR;
// the rest is whole so that a door that dials or answers can use it.
// Failures are codes in LastPortError: 8 no record, 12931 no such command,
// 12926 the pause before a command was aborted, 19940 an answer that is
// neither text nor a number, and the result codes of ResultCode.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

namespace comm {

struct SerialPort;

struct SRegister {
    std::uint8_t Minimum;
    std::uint8_t Maximum;
    std::uint8_t Default;
};

// Command table flags.
inline constexpr std::uint8_t CmdPrefix = 0x01;       // put CommandPrefix in front
inline constexpr std::uint8_t CmdEnd = 0x02;          // end with CommandEnd
inline constexpr std::uint8_t CmdLongTimeout = 0x04;  // answer within LongTimeout

// Result numbers of the response and code tables.
inline constexpr std::uint8_t ResultOk = 0;
inline constexpr std::uint8_t ResultConnect = 1;
inline constexpr std::uint8_t ResultRing = 2;
inline constexpr std::uint8_t ResultNoCarrier = 3;
inline constexpr std::uint8_t ResultError = 4;
inline constexpr std::uint8_t ResultNoDialTone = 6;
inline constexpr std::uint8_t ResultBusy = 7;
inline constexpr std::uint8_t ResultNoAnswer = 8;
inline constexpr std::uint8_t ResultVoice = 9;
inline constexpr std::uint8_t ResultUnknown = 99;

// The tables as the program holds them, in their declared sizes; the bytes
// after the last entry are 0, which ends each table.
//   commands:  length L, flags, L - 2 bytes of text, code
//   responses: length L, L - 1 bytes of text, result
//   codes:     numeric answer, speed bits high, speed bits low, result
inline constexpr std::uint16_t CommandTableSize = 110;
inline constexpr std::uint16_t ResponseTableSize = 120;
inline constexpr std::uint16_t CodeTableSize = 60;
extern const std::array<std::uint8_t, CommandTableSize> HayesCommands;
extern const std::array<std::uint8_t, ResponseTableSize> HayesResponses;
extern const std::array<std::uint8_t, CodeTableSize> HayesCodes;

struct ModemState {
    SerialPort* Port = nullptr;
    pc::PString ResponseText;  // the last command sent or answer line read
    bool ModeFlag = false;     // the last answer was text, not a number
    std::array<SRegister, 13> SRegisters{};
    bool WaitResponse = true;  // read the answer after each command
    std::uint8_t TextStart = 0x0D;
    std::uint8_t LineEnd = 0x0A;
    std::uint8_t SpeedEnd = '/';
    std::uint16_t ShortTimeout = 182;  // 10 s
    std::uint16_t LongTimeout = 1092;  // 60 s, answer and dial
    std::uint16_t CommandDelay = 2;    // ticks before each command
    pc::ShortString<10> CommandPrefix{"AT"};
    std::uint8_t CommandEnd = 0x0D;
    std::uint16_t EntryFlags = 0;
    pc::ShortString<30> LastResponse;
    std::int16_t NumericCode = -1;
    pc::PString EcMarker;  // in a CONNECT line: an error-corrected link
    bool ErrorCorrected = false;
    const std::uint8_t* CommandTable = nullptr;
    std::uint16_t CommandTableLength = 0;
    const std::uint8_t* ResponseTable = nullptr;
    std::uint16_t ResponseTableLength = 0;
    const std::uint8_t* CodeTable = nullptr;
    std::uint16_t CodeTableLength = 0;
    std::int32_t ConnectSpeed = 0;
};

// The table lookups behind the operations.
// The entry with that code: its flags and text; false when there is none.
bool FindCommand(const ModemState& m, std::uint8_t code, std::uint8_t& flags, pc::PString& text);
// The result of the response entry with the longest text contained in line
// (the first of equal length); ResultUnknown when none is.
std::uint8_t MatchResponse(const ModemState& m, std::string_view line);
// A numeric answer: its result, and for a connect the speed and whether the
// link is error-corrected. ResultUnknown when the table does not hold it.
std::uint8_t LookupNumeric(const ModemState& m, std::int32_t numeric, std::int32_t& speed, bool& corrected);
// The speed of a speed-bits word (bit 0, the error-correction mark, ignored).
std::int32_t SpeedOfBits(std::uint16_t bits);
// The number after "CONNECT" up to CR or speedEnd, 0 when it is not one.
std::int32_t ConnectSpeedIn(std::string_view line, char speedEnd);
// Without the spaces and control characters at both ends.
std::string_view TrimAnswer(std::string_view s);
// All decimal digits and at most limit; false otherwise.
bool ParseAnswerNumber(std::string_view s, std::int32_t limit, std::int32_t& value);
// The LastPortError code of a result number: 0 OK, 9941 CONNECT, 9942 RING,
// 9943 NO CARRIER, 9950 ERROR, 9944 no dial tone, 9945 BUSY, 9947 NO ANSWER,
// 9940 anything else.
std::uint16_t ResultCode(std::uint8_t result);

// The operations.
void CreateModem(ModemState*& m, SerialPort* port);
void ReleaseModem(ModemState*& m);
void HangUp(ModemState& m, std::int16_t argument, bool byDtr);
void SendCommandByCode(ModemState& m, std::uint8_t code, std::int16_t argument);
void SendAndWait(ModemState& m, const pc::PString& text);
void SendCommand(ModemState& m, const pc::PString& text);
void ReadResponse(ModemState& m, std::uint16_t timeout);
void EscapeToCommand(ModemState& m);

}  // namespace comm
