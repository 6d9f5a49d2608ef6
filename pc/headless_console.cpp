// The local console without a terminal: the screen lives in memory only, the
// local-only messages go to standard error as plain lines (a BBS that starts
// the door from a daemon keeps them in its log), and keys may be piped in on
// standard input (printf 'secret\r' | korvanex -N1).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "pc/console_forms.h"
#include "pc/console_io.h"
#include "pc/cp437.h"

namespace pc {

namespace {

int PipedKeysFd() {
    if (StdioClaimedByPort()) return -1;
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) return -1;  // no standard input at all
    if (::isatty(STDIN_FILENO)) return -1;
    return STDIN_FILENO;
}

class HeadlessConsole final : public ConsoleHost {
public:
    HeadlessConsole() : keys_(PipedKeysFd()) {}

    void PollKeys(Keyboard& kb) override { keys_.Poll(kb); }
    int InputFd() const override { return keys_.Fd(); }
    void ReadInput() override { keys_.Read(); }
    bool InputQueued() const override { return keys_.Queued(); }
    void DiscardInput() override { keys_.Discard(); }

    void LocalMessage(std::string_view line) override {
        // Plain text for a log: the line's CP437 letters as UTF-8, control
        // bytes left as they are.
        std::string out;
        for (char c : line) {
            auto b = static_cast<std::uint8_t>(c);
            if (b < 0x80) {
                out.push_back(c);
            } else {
                AppendUtf8(out, Cp437ToUnicode(b));
            }
        }
        out.push_back('\n');
        (void)!::write(STDERR_FILENO, out.data(), out.size());
    }

    void Shutdown(const TextScreen& screen) override { WriteScreenDump(screen); }

private:
    HostKeyInput keys_;
};

}  // namespace

std::unique_ptr<ConsoleHost> MakeHeadlessConsole() { return std::make_unique<HeadlessConsole>(); }

}  // namespace pc
