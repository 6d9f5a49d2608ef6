// The watch console: the local screen and keyboard on a pseudo-terminal that
// the sysop opens when it suits, with any terminal program (for a door that a
// BBS daemon started without a terminal). The door keeps the master side; the
// terminal side is linked at the path given. Nobody attached, the door runs
// as it does headless: the screen is kept in memory, local messages go to
// standard error. On attach the whole screen is drawn (ANSI colours, code
// page 437 as UTF-8), then only what changes; the sysop's keys are decoded
// as the terminal form decodes them.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "pc/host/console_forms.h"
#include "pc/host/console_io.h"

namespace pc {

namespace {

void ToStderr(const std::string& text) {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// PC colour numbers to ANSI colour numbers (the PC counts blue as 1, ANSI red).
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendSgr(std::string& out, std::uint8_t attr) {
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    out += "\x1b[0;";
    if (attr & 0x80) out += "5;";
    out += std::to_string(fg >= 8 ? 90 + AnsiOf[fg - 8] : 30 + AnsiOf[fg]);
    out += ';';
    out += std::to_string(40 + AnsiOf[bg]);
    out += 'm';
}

class PtyConsole final : public ConsoleHost {
public:
    PtyConsole(int master, std::string link) : master_(master), link_(std::move(link)) {}
    ~PtyConsole() override { Close(); }

    void Present(TextScreen& screen) override {
        CheckAttached();
        if (!attached_) return;
        // A terminal program may set up (and flush) its side just after it
        // opened it, throwing away the first picture: draw it whole again a
        // little later.
        if (redrawAgainAt_ && std::chrono::steady_clock::now() >= *redrawAgainAt_) {
            redrawAgainAt_.reset();
            drawnRows_ = -1;
        }
        Draw(screen);
        screen.ClearDirty();
    }

    void Draw(const TextScreen& screen) {
        std::string out;
        bool full = drawnRows_ != screen.Rows();
        if (full) {
            // CAN first: a sequence cut short by a dropped write must not
            // swallow the start of this one.
            out += "\x18\x1b[0m\x1b[2J";
            drawn_.assign(static_cast<std::size_t>(screen.Rows() * ScreenColumns), Cell{0, 0});
            drawnRows_ = screen.Rows();
            cursorCol_ = cursorRow_ = 0;
        } else if (!screen.Dirty() && cursorCol_ == screen.CursorColumn() && cursorRow_ == screen.CursorRow() &&
                   cursorShown_ == screen.CursorVisible()) {
            return;
        }
        int lastAttr = -1;
        for (int row = 1; row <= screen.Rows(); ++row) {
            int next = 0;  // the column the terminal's cursor stands at, 0 = unknown
            for (int col = 1; col <= ScreenColumns; ++col) {
                Cell c = screen.At(col, row);
                Cell& d = drawn_[static_cast<std::size_t>((row - 1) * ScreenColumns + col - 1)];
                if (!full && c == d) continue;
                if (next != col) out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
                if (c.Attr != lastAttr) {
                    AppendSgr(out, c.Attr);
                    lastAttr = c.Attr;
                }
                AppendUtf8(out, c.Ch == 0 ? U' ' : Cp437ToUnicode(c.Ch));
                d = c;
                next = col + 1;
            }
        }
        cursorCol_ = screen.CursorColumn();
        cursorRow_ = screen.CursorRow();
        cursorShown_ = screen.CursorVisible();
        out += "\x1b[" + std::to_string(cursorRow_) + ';' + std::to_string(cursorCol_) + 'H';
        out += cursorShown_ ? "\x1b[?25h" : "\x1b[?25l";
        Send(out);
    }

    void PollKeys(Keyboard& kb) override {
        CheckAttached();
        if (keys_) keys_->Poll(kb);
    }
    int InputFd() const override { return attached_ && keys_ ? keys_->Fd() : -1; }
    void ReadInput() override {
        if (keys_) keys_->Read();
        CheckAttached();
    }

    bool InputQueued() const override { return keys_ && keys_->Queued(); }
    void DiscardInput() override {
        if (keys_) keys_->Discard();
    }

    // Plain text for a log, as headless.
    void LocalMessage(std::string_view line) override { WriteErrorLine(line); }

    void Diagnostic(std::string_view line) override { WriteErrorLine(line); }

    // CON for a child is a pseudo-terminal of its own, relayed to the watch
    // terminal while the child runs: the sysop sees its output and types to
    // it there, and may detach and come back as with the door's screen. (The
    // watch terminal's side itself cannot be given: the sysop's terminal
    // program holds that side, so the two would not hear each other.)
    bool HasChildConsole() const override { return master_ >= 0; }
    ChildConsole GiveTerminal() override {
        if (master_ < 0 || childMaster_ >= 0) return {};
        childMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (childMaster_ < 0 || ::grantpt(childMaster_) != 0 || ::unlockpt(childMaster_) != 0) {
            CloseChildConsole();
            return {};
        }
        char name[PATH_MAX];
        if (::ptsname_r(childMaster_, name, sizeof name) == 0)
            childSlave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (childSlave_ < 0) {
            CloseChildConsole();
            return {};
        }
        winsize ws{};
        if (::ioctl(master_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) ws = {25, 80, 0, 0};
        ::ioctl(childMaster_, TIOCSWINSZ, &ws);
        toSysop_.clear();
        CheckAttached();
        // The door's picture makes way for the child's: plain attributes,
        // autowrap back on, an empty screen.
        toSysop_ = "\x1b[0m\x1b[?7h\x1b[2J\x1b[H\x1b[?25h";
        return {{childSlave_, childSlave_, childSlave_}, true};
    }

    void ServeChild(int childEnd, int timeoutMs) override {
        if (childMaster_ < 0) return ConsoleHost::ServeChild(childEnd, timeoutMs);
        CheckAttached();
        pollfd p[3] = {{childEnd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        // The child's output is read while there is room for it; nobody
        // attached, it is read all the same and only its tail kept.
        if (toSysop_.size() < RelayLimit || !attached_) p[1] = {childMaster_, POLLIN, 0};
        if (attached_) p[2] = {master_, static_cast<short>(POLLIN | (toSysop_.empty() ? 0 : POLLOUT)), 0};
        if (::poll(p, 3, timeoutMs) < 0) return;
        if (p[1].revents & POLLIN) FromChild();
        if (attached_ && (p[2].revents & POLLIN)) ToChild();
        FlushToSysop();
    }

    // The screen is drawn whole when the door has it back; what the sysop
    // typed for the child is not the door's.
    void TakeTerminal() override {
        if (childMaster_ >= 0) {
            FromChild();
            FlushToSysop();
            CloseChildConsole();
        }
        if (keys_) keys_->Discard();
        drawnRows_ = -1;
        if (attached_) Send("\x1b[?7l");
    }

    void Tone(int hz) override {
        if (hz != 0 && !sounding_) Bell();
        sounding_ = hz != 0;
    }
    void Bell() override {
        if (attached_) Send("\a");
    }

    void Shutdown(const TextScreen& screen) override {
        WriteScreenDump(screen);
        if (master_ < 0) return;
        CheckAttached();
        if (attached_) {
            Draw(screen);
            Send("\x1b[0m\x1b[?25h\r\n");
        }
        Close();
    }

private:
    void FromChild() {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(childMaster_, buf, sizeof buf);
            if (n <= 0) break;
            toSysop_.append(buf, static_cast<std::size_t>(n));
            if (toSysop_.size() >= RelayLimit) {
                if (attached_) break;
                toSysop_.erase(0, toSysop_.size() - DetachedTail);
            }
        }
    }

    void ToChild() {
        char buf[512];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        // Keys the child's terminal cannot take at once are dropped, as a
        // keyboard's overflow is.
        if (n > 0) (void)!::write(childMaster_, buf, static_cast<std::size_t>(n));
        CheckAttached();
    }

    void FlushToSysop() {
        if (!attached_ || toSysop_.empty()) return;
        const ssize_t n = ::write(master_, toSysop_.data(), toSysop_.size());
        if (n > 0) toSysop_.erase(0, static_cast<std::size_t>(n));
    }

    void CloseChildConsole() {
        if (childSlave_ >= 0) ::close(childSlave_);
        if (childMaster_ >= 0) ::close(childMaster_);
        childSlave_ = childMaster_ = -1;
        toSysop_.clear();
    }

    // Attached while somebody holds the terminal side open: with nobody
    // there the master reports a hang-up.
    void CheckAttached() {
        if (master_ < 0) return;
        pollfd p{master_, 0, 0};
        if (::poll(&p, 1, 0) < 0) return;
        bool now = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
        if (now == attached_) return;
        attached_ = now;
        if (attached_) {
            if (keys_) {
                keys_->Reopen(master_);
            } else {
                keys_.emplace(master_);
            }
            drawnRows_ = -1;  // draw it all for the new viewer
            redrawAgainAt_ = std::chrono::steady_clock::now() + SettleTime;
            // No autowrap while the door draws (every cell is placed); a
            // child's output wraps as on any terminal.
            Send(childMaster_ >= 0 ? "\x1b[?7h" : "\x1b[?7l");
        }
    }

    // Writes what the terminal side takes now; the rest is dropped and the
    // next picture is drawn whole (nobody reads the other side quickly).
    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            drawnRows_ = -1;
            return;
        }
    }

    void Close() {
        if (master_ < 0) return;
        // Only our own link: another run may have put its own there since.
        char target[PATH_MAX];
        ssize_t n = link_.empty() ? -1 : ::readlink(link_.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName()) ::unlink(link_.c_str());
        ::close(master_);
        master_ = -1;
        attached_ = false;
    }

    std::string slaveName() const {
        char name[PATH_MAX];
        if (::ptsname_r(master_, name, sizeof name) != 0) return {};
        return name;
    }

    static constexpr std::chrono::milliseconds SettleTime{400};
    // The child's output held for the sysop at most, and what of it is kept
    // while nobody is attached (a returning sysop sees the latest lines).
    static constexpr std::size_t RelayLimit = 64 * 1024;
    static constexpr std::size_t DetachedTail = 4096;

    int master_;
    std::string link_;
    std::optional<std::chrono::steady_clock::time_point> redrawAgainAt_;
    bool attached_ = false;
    std::optional<HostKeyInput> keys_;
    std::vector<Cell> drawn_;
    int drawnRows_ = -1;
    int cursorCol_ = 0, cursorRow_ = 0;
    bool cursorShown_ = true;
    bool sounding_ = false;
    int childMaster_ = -1, childSlave_ = -1;  // a child's CON while it runs
    std::string toSysop_;
};

}  // namespace

std::unique_ptr<ConsoleHost> MakePtyConsole(const std::string& linkPath) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        ToStderr(std::string("ZORBEX_CONSOLE: no pseudo-terminal: ") + std::strerror(errno));
        return nullptr;
    }
    char name[PATH_MAX];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return nullptr;
    }
    // Raw on the terminal side, so nothing the door draws is echoed back as
    // keys whatever program the sysop attaches with; opening and closing it
    // once also leaves the master reporting "nobody attached".
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    if (linkPath.empty()) {
        ToStderr(std::string("ZORBEX_CONSOLE: the local screen is on ") + name);
        return std::make_unique<PtyConsole>(master, std::string());
    }
    // A link left by an earlier run is replaced; anything else at the path
    // is not ours to remove.
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        ToStderr("ZORBEX_CONSOLE: " + linkPath + " exists and is not a link; the local screen is on " + name);
        return std::make_unique<PtyConsole>(master, std::string());
    }
    std::string temp = linkPath + ".new" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), linkPath.c_str()) != 0) {
        ToStderr("ZORBEX_CONSOLE: cannot link " + linkPath + ": " + std::strerror(errno) + "; the local screen is on " +
                 name);
        ::unlink(temp.c_str());
        return std::make_unique<PtyConsole>(master, std::string());
    }
    return std::make_unique<PtyConsole>(master, linkPath);
}

}  // namespace pc
