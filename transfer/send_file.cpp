#include "transfer/send_file.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "comm/port.h"
#include "comm/utils.h"
#include "door/input/file_prompts.h"
#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "transfer/serial_link.h"
#include "transfer/zmodem.h"

namespace transfer {

pc::ShortString<79> TransferTitle;
std::int32_t LastShownBytes = 0;
double Throughput = 0;

namespace {

constexpr std::uint8_t Esc = 27;

TransferPort* installedPort = nullptr;
// Built on first need and kept between calls, so callers hold pointers into it.
std::optional<SerialLink> serialLink;

pc::TextScreen& Screen() { return pc::M().Screen; }

void SetColours(std::uint8_t foreground) {
    // Background goes to bits 4 to 6; the mask 8Fh keeps the foreground's low four bits and bit 7.
    // Background 1 with foreground 0Eh gives 1Eh.
    Screen().SetTextAttr(
        static_cast<std::uint8_t>(((door::DoorConfig.StatusBackColor & 0x07) << 4) | (foreground & 0x8F)));
}

void WriteAt(int column, int row, const pc::PString& text) {
    Screen().GotoXY(column, row);
    Screen().Write(text.view());
}

bool CarrierGone() {
    // Having no port does not count as a lost carrier, and the configuration can switch the check
    // off.
    TransferPort* port = DoorTransferPort();
    return door::DoorConfig.CarrierCheck && port != nullptr && !port->CarrierPresent();
}

// The call's time ran out during the send (as the key wait's watch sees it:
// only a call the BBS described has a time base).
bool TimeUp() { return door::DoorConfig.TimeLimitOn && door::DoorConfig.DropFileRead && door::TimeLeftMinutes() <= 0; }

// A caller who hangs up, or whose time runs out, ends the send at once
// rather than after the whole file; the key wait's watch then ends the run
// (lost carrier, time limit). A plain function, so that the port layer can
// keep it for its own waits.
bool SendAbortCheck() { return TransferAbortKey() || CarrierGone() || TimeUp(); }

// What the receiver still sends once the session is over (its ZFIN again
// when our "OO" came late, the rest of a cancel, stray frames) is read and
// dropped here, so none of it reaches the door's key input as typed keys;
// a repeated ZFIN is answered once more. Ends after half a second without a
// byte, and at most after five.
void DropLeftovers(TransferPort& port) {
    static constexpr std::string_view zfin =
        "**\x18"
        "B08";
    comm::TickTimer quiet, limit;
    comm::StartTimer(quiet, 9);
    comm::StartTimer(limit, 91);
    std::size_t matched = 0;
    while (!comm::TimerDone(quiet) && !comm::TimerDone(limit) && port.CarrierPresent()) {
        if (!port.ByteWaiting()) {
            port.GiveTimeSlice(true);
            continue;
        }
        const char b = static_cast<char>(port.ReadByte() & 0x7F);
        matched = b == zfin[matched] ? matched + 1 : (b == zfin[0] ? 1 : 0);
        if (matched == zfin.size()) {
            WriteString(port, "OO");
            matched = 0;
        }
        comm::StartTimer(quiet, 9);
    }
    port.DiscardInput();
}

}  // namespace

void SetDoorTransferPort(TransferPort* port) { installedPort = port; }

TransferPort* DoorTransferPort() {
    // An installed port takes precedence over the door's own.
    if (installedPort != nullptr) return installedPort;
    if (door::DoorPort == nullptr) return nullptr;
    // Rebuilt when the door's port object has changed. That destroys the old link, so pointers
    // returned earlier must not be used afterwards.
    if (!serialLink || serialLink->Port() != door::DoorPort) serialLink.emplace(door::DoorPort);
    return &*serialLink;
}

pc::PString FormatMinSec(std::int32_t secs) {
    // For example, 125 seconds gives 2 minutes and a rest of 5, shown as "  2:05".
    pc::PString s = door::NumStr(secs / 60, 3);
    s += ':';
    std::int32_t rest = secs % 60;
    s += static_cast<char>('0' + rest / 10);
    s += static_cast<char>('0' + rest % 10);
    return s;
}

void DrawBar(double fraction, std::uint8_t width) {
    if (width == 0) return;
    // A zero width has to be turned away first because of this division. Half of a 50-cell bar
    // gives 25 cells; part cells are dropped, and results outside 0 to width are clamped or draw
    // nothing.
    double cells = std::floor(fraction * 100.0 / (100.0 / width));
    int n = cells > width ? width : static_cast<int>(cells);
    if (n <= 0) return;
    Screen().Write(std::string(static_cast<std::size_t>(n), '\xdb'));
}

bool TransferAbortKey() {
    auto& m = pc::M();
    m.PollKeyboard();
    if (!m.Keys.ByteWaiting()) return false;
    // Each call takes one key at most, so an ESC queued behind other keys is found by a later
    // call.
    std::uint8_t b = m.Keys.ReadByte();
    // An extended key is dropped whole: its scan code is no key of its own.
    if (b == 0 && m.Keys.ByteWaiting()) m.Keys.ReadByte();
    return b == Esc;
}

void DrawTransferWindow(const pc::PString& title) {
    auto& s = Screen();
    const std::uint8_t text = door::DoorConfig.StatusTextColor;
    const std::uint8_t high = door::DoorConfig.StatusHighlightColor;
    SetColours(text);
    s.GotoXY(1, 1);
    s.ClearToEndOfLine();
    // DrawTransferStatus writes at fixed positions that match these labels: values start at
    // columns 12, 18, 38 and 69, and the bar fills columns 4 to 77 of row 8. Change both together.
    // The title row comes to 79 characters: "DownLoading" has 11, so 65 of padding and 3 of
    // brackets and dash are added.
    const pc::PString rows[9] = {
        door::PadRight(" ", static_cast<std::uint8_t>(std::max<int>(0, 76 - static_cast<int>(title.size()))), '\xc4') +
            "[" + title + "]-",
        " FileName-:",
        door::PadRight(" ", 79, '\xc4'),
        " Estimated-Time\xc4:       FileSize\xc4\xc4--:         Bytes   TroughPut\xc4\xc4--:      CPS",
        " Elapsed-Time\xc4--:       Transferred-:         Bytes   Efficiency\xc4--:      %",
        " Remaining-Time-:       Remaining\xc4--:         Bytes   Total-Errors-:      #",
        door::PadRight(" \xda", 78, '\xc4') + "\xbf",
        door::PadRight(" \xb3 ", 77, '\xb1') + " \xb3",
        door::PadRight(" \xc0", 78, '\xc4') + "\xd9",
    };
    for (const pc::PString& row : rows) {
        s.Write(row.view());
        s.WriteLine("");
        s.ClearToEndOfLine();
    }
    // Each "^" switches the colour; the row's last blank would wrap onto the
    // row below the window, so the row stops at the screen's edge.
    const std::string_view last =
        " \xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4[^ZORBEX^ V2.67 Internal Z-Modem "
        "Transfer Window ]\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4 ";
    bool highlighted = false;
    int column = 0;
    for (char c : last) {
        if (c == '^') {
            highlighted = !highlighted;
            SetColours(highlighted ? high : text);
            // The mark takes no screen cell, so it must skip the column count below.
            continue;
        }
        if (++column > pc::ScreenColumns) break;
        s.WriteByte(static_cast<std::uint8_t>(c));
    }
    SetColours(high);
}

void DrawTransferStatus(TransferState& p, bool starting, bool ending) {
    if (starting) {
        door::SaveLocalScreen();
        door::HideCursor();
        DrawTransferWindow(TransferTitle);
        return;
    }
    if (ending) {
        door::RestoreLocalScreen();
        door::ShowCursor();
        return;
    }
    const std::int32_t size = CurrentFileSize(p);
    const std::int32_t left = BytesOutstanding(p);
    const std::int32_t done = BytesDelivered(p);
    const std::int32_t ticks = CurrentFileTicks(p);
    SetColours(door::DoorConfig.StatusHighlightColor);
    WriteAt(12, 2, " " + CurrentFileName(p));
    Screen().ClearToEndOfLine();
    WriteAt(18, 4, FormatMinSec(EstimateSendSeconds(p, size)));
    WriteAt(18, 5, FormatMinSec(comm::TicksToSeconds(ticks)));
    WriteAt(18, 6, FormatMinSec(EstimateSendSeconds(p, left)));
    WriteAt(38, 4, door::NumStr(size, 8));
    WriteAt(38, 5, door::NumStr(done, 8));
    WriteAt(38, 6, door::NumStr(left, 8));
    // Bytes skipped by a resume are left out, as they were not sent now. With 20000 done, 1800
    // resumed and 182 ticks (10 seconds at 18.2 a second), the result is 1820.
    Throughput = ticks > 0 ? (done - CurrentResumeOffset(p)) / (ticks / 18.2) : 0.0;
    // The line's characters per second are a tenth of its bits per second.
    const double lineCps = p.Port != nullptr ? p.Port->LineSpeed() / 10.0 : 0.0;
    const double efficiency = lineCps > 0 ? Throughput / lineCps * 100.0 : 0.0;
    WriteAt(69, 4, door::NumStr(static_cast<std::int32_t>(Throughput), 5));
    WriteAt(69, 5, door::RealStr(efficiency, 5, 0));
    WriteAt(69, 6, door::NumStr(CurrentErrorCount(p), 5));
    // DrawBar paints filled cells and erases none, so a shrinking bar needs a fresh track.
    if (done == 0 || done < LastShownBytes) door::DrawProgressTrack();
    LastShownBytes = done;
    // An empty file counts as wholly outstanding, which avoids dividing by zero and leaves the bar
    // empty. With 250 of 1000 bytes left, 55 of the 74 cells are filled.
    const double f = size == 0 ? 1.0 : static_cast<double>(left) / size;
    Screen().GotoXY(4, 8);
    DrawBar(1.0 - f, 74);
}

bool SendFile(std::string_view fileName) {
    pc::ShortString<79> name(fileName);
    if (door::DoorConfig.LocalMode) return false;
    TransferPort* port = DoorTransferPort();
    if (port == nullptr) return false;
    ZmodemSender* z = nullptr;
    CreateZmodem(z, port);
    if (comm::LastPortError != 0 || z == nullptr) return false;
    TransferTitle = "DownLoading";
    SetAbortCheck(*port, std::function<bool()>(&SendAbortCheck));
    SetProgressHook(*z->Proto, DrawTransferStatus);
    SetSendMask(*z->Proto, name);
    RunZmodemSend(*z);
    const std::uint16_t outcome = comm::LastPortError;
    DestroyZmodem(z);
    DropLeftovers(*port);
    comm::LastPortError = outcome;
    return outcome == 0;
}

void InitSendFile() {
    TransferTitle.clear();
    LastShownBytes = 0;
    Throughput = 0;
    installedPort = nullptr;
    serialLink.reset();
    door::SendFileHook = SendFile;
}

}  // namespace transfer
