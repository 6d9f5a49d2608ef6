// What the two host forms of the local console share: keys read from a host
// descriptor and decoded, the final screen as text for a dump file, and as
// coloured terminal text left behind when the program ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "pc/console/key_decode.h"
#include "pc/console/keyboard.h"
#include "pc/console/screen.h"

namespace pc {

// Keys from a descriptor (the terminal, or a pipe of keys). Reads only what
// is there, never blocks, and stops at end of input.
class HostKeyInput {
public:
    // fd -1: no input at all. With ctrlCBreaks, Ctrl-C (a terminal in raw
    // mode gives it as a byte) is the PC's Ctrl-Break: it asks the machine to
    // end the program (RequestBreak) and is no key.
    explicit HostKeyInput(int fd, bool ctrlCBreaks = false) : fd_(fd), ctrlCBreaks_(ctrlCBreaks) {}

    // The descriptor to wait on, or -1 once the input has ended or while
    // enough keys are queued (the rest waits in the host's buffer).
    int Fd() const;
    // Reads what is waiting into the host-side queue and settles a lone ESC
    // after a pause.
    void Read();
    // Read, then hand one queued key to the BIOS keyboard when it is empty.
    // A descriptor found empty is asked again only RecheckAfter later: a
    // program that checks the keyboard between every few hundred bytes it
    // sends (a transfer's abort check) would spend a system call on each.
    // The machine's wait reads it itself when it wakes for it, so a key
    // typed while the program waits is not held by this.
    void Poll(Keyboard& kb);
    // The machine's wait found the descriptor not readable just now: the
    // next Read does not ask it again (an idle door's key poll costs no
    // system call of its own; a key that comes in between wakes the next
    // wait at once).
    void NoteQuiet() { quiet_ = true; }
    bool Ended() const { return fd_ < 0; }
    // Reads from fd from now on; the keys already queued stay (a viewer that
    // comes back to the watch console finds what the last one typed).
    void Reopen(int fd) { fd_ = fd; }
    // Keys decoded and not yet handed to the BIOS keyboard.
    bool Queued() const { return !decoder_.Keys.empty(); }
    // Reads what the host has waiting, then throws away every queued key.
    void Discard();

    // A pause this long after an ESC means the Esc key, not a sequence.
    static constexpr std::chrono::milliseconds EscPause{40};
    // Keys queued on the host side at most; more stay unread in the host.
    static constexpr std::size_t QueueLimit = 4096;
    static constexpr std::chrono::milliseconds RecheckAfter{1};

private:
    // spareRecent: not asked again within RecheckAfter of finding it empty.
    void Take(bool spareRecent);
    int fd_;
    bool ctrlCBreaks_;
    KeyDecoder decoder_;
    std::chrono::steady_clock::time_point lastByte_{};
    std::chrono::steady_clock::time_point foundEmptyAt_{};
    bool quiet_ = false;
};

// The screen as text: one line per row, code page 437 as UTF-8, trailing
// blanks of each row trimmed.
std::string ScreenText(const TextScreen& screen);

// What the terminal can show of the PC colours.
enum class TerminalColours { None, Eight, Sixteen };

// The screen as terminal text: each row in its colours (SGR sequences,
// bright colours as 90-97 on a 16-colour terminal, else as bold; none at all
// on a terminal without colours), trailing blank rows dropped, the
// attributes reset at the end of each row.
std::string ScreenAfterimage(const TextScreen& screen, TerminalColours colours);

// One plain line on standard error (code page 437 as UTF-8, the line end
// added).
void WriteErrorLine(std::string_view line);

// When ZORBEX_SCREEN_DUMP names a file, writes ScreenText there.
void WriteScreenDump(const TextScreen& screen);

// A COM port is served over standard input and output (ZORBEX_COMn=stdio,
// or fd:0, fd:1, fd:2):
// the caller is there, so the console must neither read keys nor draw there.
bool StdioClaimedByPort();

}  // namespace pc
