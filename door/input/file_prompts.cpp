#include "door/input/file_prompts.h"

#include "door/input/status_bar.h"
#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "pc/dos/dos.h"
#include "pc/machine/machine.h"

namespace door {

namespace {

constexpr std::uint8_t Esc = 27, Backspace = 8, Enter = 13;

// The next byte of the local keyboard, waiting for it; an extended key comes
// as its two bytes. The processor is given away while nothing is typed.
std::uint8_t ReadLocalByte() {
    auto& m = pc::M();
    for (;;) {
        m.PollKeyboard();
        if (m.Keys.ByteWaiting()) return m.Keys.ReadByte();
        GiveTimeSlice();
    }
}

// DisplayFile tries the name as given, NAME.ANS (ANSI on) and NAME.ASC: a
// path that names any of them is shown.
bool DisplayFileFound(const FilePath& path) {
    if (path.empty()) return false;
    if (FileExists(path)) return true;
    if (DoorConfig.AnsiOn && FileExists(path + ".ANS")) return true;
    return FileExists(path + ".ASC");
}

// A mask is worth sending when it matches a file, as the transfer's own file
// list will find it.
bool SendPathFound(const FilePath& path) {
    if (path.empty()) return false;
    if (path.view().find_first_of("*?") == std::string_view::npos) return FileExists(path);
    pc::DosSearchRecord search;
    return pc::DosFindFirst(path, 0x27, search) == 0;
}

}  // namespace

FilePath PromptForPath(const pc::PString& title) {
    auto& screen = pc::M().Screen;
    ShowStatusLines(" " + CenterText(title, 80, '\xc4'), " [^" + PadRight("\xfa", PromptPathLength, '\xfa') + "^]");
    SaveLocalCursor();
    screen.SetTextAttr(static_cast<std::uint8_t>(((DoorConfig.StatusBackColor & 0x07) << 4) |
                                                 (DoorConfig.StatusHighlightColor & 0x8f)));
    BiosGotoXY(3, 2);  // the first dot

    FilePath path;
    for (bool done = false; !done;) {
        const std::uint8_t b = ReadLocalByte();
        if (b >= 32 && b <= 154) {
            if (path.size() < PromptPathLength) {
                path += static_cast<char>(b);
                screen.WriteByte(b);
            }
        } else if (b == Esc) {
            path.clear();
            done = true;
        } else if (b == Backspace) {
            if (!path.empty()) {
                path.erase(path.size() - 1, 1);
                screen.Write("\x08\xfa\x08");
            }
        } else if (b == Enter) {
            done = true;
        }
    }

    RestoreLocalCursor();
    ShowStatusPage(StatusBar.StatusPage);
    return path;
}

void DisplayFilePrompt() {
    const FilePath path = PromptForPath(DisplayPromptTitle);
    if (!DisplayFileFound(path)) return;
    DoorNewLine();
    DisplayFile(path, true);
}

SendFileFn SendFileHook = nullptr;

void SendFilePrompt() {
    const FilePath path = PromptForPath(SendPromptTitle);
    if (!SendPathFound(path) || SendFileHook == nullptr) return;
    SendFileHook(path);
}

}  // namespace door
