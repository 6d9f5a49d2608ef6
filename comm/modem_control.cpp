#include "comm/modem.h"

#include <string>

#include "comm/port.h"
#include "comm/timed_reads.h"
#include "comm/timers.h"
#include "comm/utils.h"

namespace comm {
namespace {

constexpr std::uint16_t ModemNoCommand = 12931;
constexpr std::uint16_t ModemBadAnswer = 19940;
constexpr std::uint8_t EscapeCode = 21;
constexpr std::uint8_t HangUpCode = 7;
// Guard time around the escape, a little over the modem's usual second.
constexpr std::int32_t EscapeGuardTicks = 27;
constexpr std::int32_t DtrDropTicks = 8;
constexpr int MaxEchoLines = 8;

CharSet Only(std::uint8_t c) {
    CharSet set;
    set.set(c);
    return set;
}

// A failed wait or read of the answer: its code is in LastPortError.
bool Failed() { return LastPortError != 0; }

// The result of an answer becomes LastPortError; the failures among them are
// also reported.
void SetResult(ModemState& m, std::uint8_t result) {
    const std::uint16_t code = ResultCode(result);
    if (code == 9940) {
        ReportError(m.Port, ModemBadAnswer);
        LastPortError = code;
        return;
    }
    LastPortError = code;
    switch (code) {
        case 9943:
        case 9944:
        case 9945:
        case 9947:
        case 9950: ReportError(m.Port, static_cast<std::uint16_t>(code + 10000)); break;
        default: break;
    }
}

void TextAnswer(ModemState& m, std::uint16_t timeout) {
    m.ModeFlag = true;
    const CharSet lineEnd = Only(m.LineEnd);
    // The first line is the CR LF that opens the answer.
    for (int line = 0; line < 3; ++line) {
        ReadStringTimeout(m.Port, m.ResponseText, 255, lineEnd, timeout);
        if (Failed()) return;
        if (line == 0) continue;
        std::string_view text = m.ResponseText.view();
        if (!text.empty() && text.back() == static_cast<char>(m.LineEnd)) text.remove_suffix(1);
        // A line of only CR: the answer is on the next.
        if (line == 1 && text == std::string_view("\r", 1)) continue;
        break;
    }
    std::string_view trimmed = TrimAnswer(m.ResponseText.view());
    trimmed = trimmed.substr(0, pc::ShortString<30>::MaxLength);
    m.ResponseText = trimmed;
    m.LastResponse = trimmed;
    const std::uint8_t result = MatchResponse(m, trimmed);
    if (result == ResultConnect) {
        m.ConnectSpeed = ConnectSpeedIn(trimmed, static_cast<char>(m.SpeedEnd));
        m.ErrorCorrected = !m.EcMarker.empty() && trimmed.find(m.EcMarker.view()) != std::string_view::npos;
    }
    SetResult(m, result);
}

void NumericAnswer(ModemState& m, std::uint16_t timeout) {
    m.ModeFlag = false;
    ReadStringTimeout(m.Port, m.ResponseText, 255, Only(m.TextStart), timeout);
    if (Failed()) return;
    std::int32_t number = 0;
    if (!ParseAnswerNumber(TrimAnswer(m.ResponseText.view()), 0x7FFF, number)) {
        ReportError(m.Port, ModemBadAnswer);
        return;
    }
    m.NumericCode = static_cast<std::int16_t>(number);
    std::int32_t speed = 0;
    bool corrected = false;
    const std::uint8_t result = LookupNumeric(m, number, speed, corrected);
    if (result == ResultConnect) {
        m.ConnectSpeed = speed;
        m.ErrorCorrected = corrected;
    }
    SetResult(m, result);
}

}  // namespace

void HangUp(ModemState& m, std::int16_t argument, bool byDtr) {
    LastPortError = 0;
    if (byDtr) {
        SetDtr(m.Port, false);
        WaitTicks(DtrDropTicks);
        SetDtr(m.Port, true);
    } else {
        EscapeToCommand(m);
        SendCommandByCode(m, HangUpCode, argument);
    }
    m.ConnectSpeed = 0;
}

void SendCommandByCode(ModemState& m, std::uint8_t code, std::int16_t argument) {
    LastPortError = 0;
    std::uint8_t flags = 0;
    pc::PString text;
    if (!FindCommand(m, code, flags, text)) {
        ReportError(m.Port, ModemNoCommand);
        return;
    }
    m.EntryFlags = flags;
    m.ResponseText = (flags & CmdPrefix) ? m.CommandPrefix + text : text;
    if (argument >= 0) m.ResponseText += std::to_string(argument);
    SendAndWait(m, m.ResponseText);
}

void SendAndWait(ModemState& m, const pc::PString& text) {
    const pc::PString command = text;  // ResponseText is both the command and the answer
    DiscardInput(m.Port);
    SendCommand(m, command);
    if (LastPortError == 0 && m.WaitResponse)
        ReadResponse(m, (m.EntryFlags & CmdLongTimeout) ? m.LongTimeout : m.ShortTimeout);
    // Also after a failed send, so the next command does not inherit them.
    m.EntryFlags = 0;
}

void SendCommand(ModemState& m, const pc::PString& text) {
    LastPortError = 0;
    if (m.CommandDelay != 0) {
        TickTimer pause;
        StartTimer(pause, m.CommandDelay);
        while (!TimedOutOrAborted(m.Port, pause)) IdlePoll();
        if (LastPortError == PortCode::Aborted) {
            ReportError(m.Port, PortCode::Class1 + PortCode::Aborted);
            return;
        }
        LastPortError = 0;  // the pause ran out: that is no failure
    }
    pc::PString command = text;
    if ((m.EntryFlags & CmdEnd) && !command.contains('\r') && command.size() < 255)
        command.push_back(static_cast<char>(m.CommandEnd));
    for (std::size_t i = 0; i < command.size(); ++i) {
        WaitMs(10);
        PortDriver.WriteByte(m.Port, command.byte(i));
        if (LastPortError != 0) return;
    }
}

void ReadResponse(ModemState& m, std::uint16_t timeout) {
    m.NumericCode = -1;
    DrainOutput(m.Port, timeout);
    if (Failed()) return;
    // A peer that echoes line after line must not hold the read for ever:
    // a command has one echo, a few are plenty.
    for (int echoes = 0;; ++echoes) {
        std::uint8_t first = 0xFF;
        PeekByteTimeout(m.Port, first, 1, timeout);
        if (Failed()) return;
        if (!m.CommandPrefix.empty() && first == m.CommandPrefix.byte(0) && echoes < MaxEchoLines) {
            // The modem echoes the command: drop that line and look again.
            pc::PString echo;
            ReadStringTimeout(m.Port, echo, 255, Only(m.TextStart), timeout);
            if (Failed()) return;
            continue;
        }
        if (first == m.TextStart) {
            TextAnswer(m, timeout);
        } else if (first >= '0' && first <= '9') {
            NumericAnswer(m, timeout);
        } else {
            // Discarded first, so that a driver clearing LastPortError on a
            // purge does not lose the report.
            DiscardInput(m.Port);
            ReportError(m.Port, ModemBadAnswer);
        }
        return;
    }
}

void EscapeToCommand(ModemState& m) {
    const bool wait = m.WaitResponse;
    m.WaitResponse = false;
    std::uint8_t flags = 0;
    pc::PString text;
    if (!FindCommand(m, EscapeCode, flags, text)) {
        ReportError(m.Port, ModemNoCommand);
        m.WaitResponse = wait;
        return;
    }
    m.ResponseText = "+++";
    WaitTicks(EscapeGuardTicks);
    SendAndWait(m, m.ResponseText);
    WaitTicks(EscapeGuardTicks);
    WaitForText(m.Port, "+++", m.CommandDelay);
    ReadResponse(m, m.CommandDelay);
    m.WaitResponse = wait;
}

}  // namespace comm
