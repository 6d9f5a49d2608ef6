// The local console without a terminal: the screen lives in memory only, the
// local-only messages go to standard error as plain lines (a BBS that starts
// the door from a daemon keeps them in its log), and keys may be piped in on
// standard input (printf 'secret\r' | korvanex -N1) or typed on a terminal
// there.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/cp437.h"
#include "pc/host/console_forms.h"
#include "pc/host/console_io.h"

namespace pc {

namespace {

// A terminal on standard input while the screen cannot be drawn there
// (standard output redirected): keys are still read from it, byte by byte
// and unechoed; Ctrl-C stays the terminal's interrupt, which ends the run as
// a stop signal does. Its settings are given back at the end.
termios savedInput{};
bool inputSettingsChanged = false;

void GiveInputBack() {
    if (inputSettingsChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
    inputSettingsChanged = false;
}

void TakeTerminalKeys() {
    if (::tcgetattr(STDIN_FILENO, &savedInput) != 0) return;
    termios t = savedInput;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    t.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON | ISTRIP));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) return;
    static bool atExitInstalled = false;
    if (!atExitInstalled) atExitInstalled = std::atexit(GiveInputBack) == 0;
    inputSettingsChanged = true;
    const std::string note =
        std::string("korvanex: ") +
        (::isatty(STDOUT_FILENO) ? "no local screen on this terminal"
                                 : "standard output is not a terminal: the local screen is not shown") +
        "; keys are read from the terminal on standard input\n";
    (void)!::write(STDERR_FILENO, note.data(), note.size());
}

int KeysFd() {
    if (StdioClaimedByPort()) return -1;
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return -1;  // no standard input at all
    if (::isatty(STDIN_FILENO)) TakeTerminalKeys();
    return STDIN_FILENO;
}

class HeadlessConsole final : public ConsoleHost {
public:
    HeadlessConsole() : keys_(KeysFd()) {}
    ~HeadlessConsole() override { GiveInputBack(); }

    void PollKeys(Keyboard& kb) override { keys_.Poll(kb); }
    int InputFd() const override { return keys_.Fd(); }
    void ReadInput() override { keys_.Read(); }
    void InputQuiet() override { keys_.NoteQuiet(); }
    bool InputQueued() const override { return keys_.Queued(); }
    void DiscardInput() override { keys_.Discard(); }

    // Plain text for a log: the line's CP437 letters as UTF-8, control
    // bytes left as they are.
    void LocalMessage(std::string_view line) override { WriteErrorLine(line); }
    void Diagnostic(std::string_view line) override { WriteErrorLine(line); }

    void Shutdown(const TextScreen& screen) override {
        WriteScreenDump(screen);
        GiveInputBack();
    }

private:
    HostKeyInput keys_;
};

}  // namespace

std::unique_ptr<ConsoleHost> MakeHeadlessConsole() { return std::make_unique<HeadlessConsole>(); }

}  // namespace pc
