/*
 * Feeds host keystrokes to the PC keyboard and turns the text screen into host text. Poll, Read
 * and Discard all go through Take, which moves waiting bytes into the decoder; Poll then hands a
 * key on from the decoder's queue. Once the input ends, fd_ stays -1 until Reopen, while keys
 * already queued can still be handed over. The screen functions go cell by cell, counting rows and
 * columns from 1, and write code page 437 as UTF-8.
 */
#include "pc/host/console_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <utility>

#include "pc/cp437.h"
#include "pc/machine/machine.h"

namespace pc {

int HostKeyInput::Fd() const { return decoder_.Keys.size() >= QueueLimit ? -1 : fd_; }

void HostKeyInput::Poll(Keyboard& kb) {
    Take(true);
    HandOverKey(decoder_.Keys, kb);
}

void HostKeyInput::Discard() {
    Read();
    decoder_.Keys.clear();
}

void HostKeyInput::Read() { Take(false); }

void HostKeyInput::Take(bool spareRecent) {
    auto now = std::chrono::steady_clock::now();
    // The exchange comes first, so that the quiet note is used up by this call even when the time
    // test would have skipped the read anyway. A skipped read still goes on to the ESC and Ctrl-C
    // steps below.
    const bool quiet = std::exchange(quiet_, false) || (spareRecent && now - foundEmptyAt_ < RecheckAfter);
    // A bounded read per call: a flood of input cannot stall the program.
    for (int round = 0; !quiet && fd_ >= 0 && round < 16 && decoder_.Keys.size() < QueueLimit; ++round) {
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            foundEmptyAt_ = now;
            break;
        }
        if (p.revents & POLLNVAL) {
            fd_ = -1;
            break;
        }
        std::uint8_t buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // A retry uses up one of the 16 rounds, so a descriptor that keeps failing this way cannot
        // hold the loop.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // End of input (or an error that will not go away): no more keys.
            fd_ = -1;
            decoder_.Timeout();
            break;
        }
        decoder_.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
        lastByte_ = now;
    }
    // With ESC read at 0 ms, a call at 30 ms leaves it held and one at 40 ms settles it. This
    // needs no new bytes, but it does need a further call.
    if (decoder_.Holding() && now - lastByte_ >= EscPause) decoder_.Timeout();
    if (ctrlCBreaks_) {
        constexpr std::uint8_t CtrlC = 0x03;
        auto isBreak = [](const HostKey& k) { return k.Key.Ascii == CtrlC; };
        // Several Ctrl-C in one batch make one request.
        if (std::erase_if(decoder_.Keys, isBreak) > 0) RequestBreak();
    }
}

namespace {

// The characters of one row, trailing blanks dropped.
std::string RowText(const TextScreen& screen, int row) {
    int last = 0;
    for (int col = 1; col <= ScreenColumns; ++col) {
        std::uint8_t ch = screen.At(col, row).Ch;
        if (ch != ' ' && ch != 0) last = col;
    }
    std::string out;
    for (int col = 1; col <= last; ++col) AppendUtf8(out, Cp437ToUnicode(screen.At(col, row).Ch));
    return out;
}

// A cell that shows nothing: a blank on a black background.
bool Empty(Cell c) { return (c.Ch == ' ' || c.Ch == 0) && (c.Attr & 0x70) == 0; }

// PC colours keep blue in bit 0 and red in bit 2, ANSI the reverse, so 1 and 4 swap, as do 3 and
// 6.
constexpr int AnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string Sgr(std::uint8_t attr, bool sixteenColours) {
    int fg = attr & 0x07;
    bool bright = (attr & 0x08) != 0;
    int bg = (attr >> 4) & 0x07;
    // The leading 0 clears what the previous cell set. Attribute 1E hex is foreground 6, bright,
    // on background 1: it gives 0;93;44 with sixteen colours and 0;1;33;44 without.
    std::string s = "\x1b[0";
    if (bright && !sixteenColours) s += ";1";
    if (attr & 0x80) s += ";5";
    s += ';';
    s += std::to_string((bright && sixteenColours ? 90 : 30) + AnsiOfPc[fg]);
    s += ';';
    s += std::to_string(40 + AnsiOfPc[bg]);
    s += 'm';
    return s;
}

}  // namespace

std::string ScreenText(const TextScreen& screen) {
    std::string out;
    for (int row = 1; row <= screen.Rows(); ++row) {
        out += RowText(screen, row);
        out += '\n';
    }
    return out;
}

std::string ScreenAfterimage(const TextScreen& screen, TerminalColours colours) {
    const bool sixteenColours = colours == TerminalColours::Sixteen;
    int lastRow = 0;
    for (int row = 1; row <= screen.Rows(); ++row)
        for (int col = 1; col <= ScreenColumns; ++col)
            if (!Empty(screen.At(col, row))) lastRow = row;
    std::string out;
    for (int row = 1; row <= lastRow; ++row) {
        int lastCol = 0;
        for (int col = 1; col <= ScreenColumns; ++col)
            if (!Empty(screen.At(col, row))) lastCol = col;
        // No attribute equals -1, so the first cell of a row sends its colours again after the
        // reset that ended the row before.
        int current = -1;
        for (int col = 1; col <= lastCol; ++col) {
            Cell c = screen.At(col, row);
            if (colours != TerminalColours::None && c.Attr != current) {
                out += Sgr(c.Attr, sixteenColours);
                current = c.Attr;
            }
            AppendUtf8(out, Cp437ToUnicode(c.Ch));
        }
        // Reset before the line end, so no background runs on to the margin.
        if (colours != TerminalColours::None) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

void WriteErrorLine(std::string_view line) {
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

void WriteScreenDump(const TextScreen& screen) {
    const char* path = std::getenv("ZORBEX_SCREEN_DUMP");
    if (path == nullptr || *path == '\0') return;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << ScreenText(screen);
}

bool StdioClaimedByPort() {
    // Counts the same eight ports as ComPorts in com_config.cpp. It reads the process environment
    // itself, because MakeHostMachine makes the console before the Machine and its Env exist.
    for (int n = 1; n <= 8; ++n) {
        std::string name = "ZORBEX_COM" + std::to_string(n);
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) continue;
        std::string_view endpoint(v);
        endpoint = endpoint.substr(0, endpoint.find(','));
        // An inherited caller's descriptor may be a standard one, too.
        if (endpoint == "stdio" || endpoint == "fd:0" || endpoint == "fd:1" || endpoint == "fd:2") return true;
    }
    return false;
}

}  // namespace pc
