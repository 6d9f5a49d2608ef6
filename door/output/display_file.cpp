#include "door/output/display_file.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "door/output/channel.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/records/door_port_state.h"
#include "door/records/record_layouts.h"
#include "pc/dos/files.h"

namespace door {

MoreKeyHookFn MoreKeyHook = nullptr;

namespace {

constexpr std::uint8_t Enter = 13;

using Path = pc::ShortString<79>;

bool CarrierGone() { return DoorConfig.CarrierCheck && DoorPort != nullptr && !comm::CarrierPresent(DoorPort); }

// The open display file with the one byte of look-ahead the line rules need.
// The text file ends at its last byte or at a Ctrl-Z, whichever comes first.
// The bytes are taken from the file's buffer as it holds them; the buffer is
// read again only when its last byte is taken, as the look-ahead needs it.
class DisplayReader {
public:
    explicit DisplayReader(pc::TextFile& file) : file_(file) { Look(); }

    bool AtEnd() const { return ahead_.empty(); }
    // The line ends after the byte just taken: a CR, a Ctrl-Z or no more bytes
    // follow. A lone LF is no line end; it is sent as it stands.
    bool AtLineEnd() const { return AtEnd() || ahead_[0] == '\r'; }

    bool NextIsLf() const { return !AtEnd() && ahead_[0] == '\n'; }

    // The bytes from the next one on that can be taken without reading the
    // file, the byte after the last of them known: up to the line's CR, and
    // never the buffer's last byte. Empty when the next byte is a CR.
    std::span<const std::uint8_t> LineRun() const {
        if (AtEnd()) return {};
        const auto known = ahead_.first(ahead_.size() - 1);
        const auto cr = std::find(known.begin(), known.end(), static_cast<std::uint8_t>('\r'));
        return known.first(static_cast<std::size_t>(cr - known.begin()));
    }

    char Take() {
        const char c = static_cast<char>(ahead_[0]);
        Pass(1);
        return c;
    }
    void Pass(std::size_t count) {
        file_.Skip(count);
        ahead_ = ahead_.subspan(count);
        if (ahead_.empty()) Look();
    }
    // Past the CR that ends a line and one LF after it.
    void SkipLineEnd() {
        if (AtEnd() || ahead_[0] != '\r') return;
        Pass(1);
        if (NextIsLf()) Pass(1);
    }

private:
    void Look() {
        ahead_ = file_.Buffered();
        // Nothing there also when the refill failed: that is a read error.
        if (ahead_.empty()) pc::CheckIo(file_.IoResult());
    }

    pc::TextFile& file_;
    std::span<const std::uint8_t> ahead_;
};

// Shows "More [Y/n] >" and waits for the answer; false when the caller said N.
bool MorePromptGoOn() {
    DoorSaveCursor();
    DoorWrite(MorePromptText);
    const std::uint8_t key = MoreKeyHook != nullptr ? MoreKeyHook() : Enter;
    if (key == 'N' || key == 'n') {
        DoorNewLine();
        return false;
    }
    // The next line is written over the prompt from its first column.
    DoorRestoreCursor();
    return true;
}

}  // namespace

void ShowTextFile(const PString& path, bool useMorePrompt) {
    pc::TextFile file;
    AssignShared(file, path, true, true);
    if (!ResetWithRetry(file)) return;

    DisplayReader reader(file);
    std::uint8_t lines = 0;  // one byte, as the page count always was
    // PageLength - 1 in 16 bits without sign: a length of 0 never stops.
    const std::uint16_t pageLines = static_cast<std::uint16_t>(DoorUser.PageLength - 1);
    for (;;) {
        if (reader.AtEnd() || CarrierGone()) {
            pc::CheckIo(file.Close());
            return;
        }
        // The bytes of a line go at once, each still with its look at the
        // carrier; the last one the buffer holds goes alone, after the file
        // was read for the byte after it.
        if (const auto run = reader.LineRun(); !run.empty()) {
            const std::size_t written = DoorWriteRun(run);
            reader.Pass(written);
            if (written < run.size()) {
                pc::CheckIo(file.Close());
                return;
            }
        } else {
            char c = reader.Take();
            DoorWriteChar(c);
            // A CR is only ever taken as an empty line. With lone-CR line
            // ends it has no LF of its own and would vanish on the caller's
            // screen, so it gets one, as an empty line of a CR LF file shows.
            if (c == '\r' && !reader.NextIsLf()) DoorWrite("\n");
        }
        // A line is counted only when a byte was taken on it: the bytes of an
        // empty line are sent as they are, raw CR and LF.
        if (!reader.AtLineEnd()) continue;

        reader.SkipLineEnd();
        DoorNewLine();
        ++lines;
        if (useMorePrompt && lines >= pageLines) {
            if (!MorePromptGoOn()) {
                pc::CheckIo(file.Close());
                DoorPurge();
                return;
            }
            lines = 0;
        }
    }
}

void DisplayFile(PString name, bool useMorePrompt) {
    Path given = name;
    if (FileExists(given)) {
        ShowTextFile(given, useMorePrompt);
        return;
    }
    // Added extensions are cut to the same 79 bytes.
    if (DoorConfig.AnsiOn) {
        Path ans = given + ".ANS";
        if (FileExists(ans)) {
            ShowTextFile(ans, useMorePrompt);
            return;
        }
    }
    Path asc = given + ".ASC";
    if (FileExists(asc)) ShowTextFile(asc, useMorePrompt);
}

void InitDisplayFile() { MoreKeyHook = nullptr; }

}  // namespace door
