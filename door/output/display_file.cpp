#include "door/output/display_file.h"

#include <cstdint>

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
class DisplayReader {
public:
    explicit DisplayReader(pc::TextFile& file) : file_(file) { Fill(); }

    bool AtEnd() const { return atEnd_; }
    // The line ends after the byte just taken: a CR, a Ctrl-Z or no more bytes
    // follow. A lone LF is no line end; it is sent as it stands.
    bool AtLineEnd() const { return atEnd_ || next_ == '\r'; }

    bool NextIsLf() const { return !atEnd_ && next_ == '\n'; }

    char Take() {
        char c = next_;
        Fill();
        return c;
    }
    // Past the CR that ends a line and one LF after it.
    void SkipLineEnd() {
        if (atEnd_ || next_ != '\r') return;
        Fill();
        if (!atEnd_ && next_ == '\n') Fill();
    }

private:
    void Fill() {
        atEnd_ = file_.Eof();
        // Eof also answers true when the refill failed: that is a read error.
        if (atEnd_)
            pc::CheckIo(file_.IoResult());
        else
            pc::CheckIo(file_.Read(next_));
    }

    pc::TextFile& file_;
    char next_ = 0;
    bool atEnd_ = true;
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
        char c = reader.Take();
        DoorWriteChar(c);
        // A CR is only ever taken as an empty line. With lone-CR line ends
        // it has no LF of its own and would vanish on the caller's screen, so
        // it gets one, as an empty line of a CR LF file shows.
        if (c == '\r' && !reader.NextIsLf()) DoorWrite("\n");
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
