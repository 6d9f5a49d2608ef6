// The local console on a terminal: the text screen drawn with curses in the
// 16 PC colours with blink, every cell as its code page 437 glyph, the
// hardware cursor where the model has it; the sysop's keys read from the
// terminal and decoded to BIOS keys. When the program ends the last screen
// is printed to the terminal, so it stays readable as a PC leaves its screen.
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "pc/cp437.h"
#include "pc/host/console_forms.h"
#include "pc/host/console_io.h"
#include "pc/host/host_lines.h"

// Last: curses defines function-like macros (move, erase, clear) that would
// clash with names in the headers above.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>

namespace pc {

namespace {

// What a signal handler needs to give the terminal back: only plain data and
// async-signal-safe calls there.
struct TerminalRestore {
    termios Saved{};
    bool HaveSaved = false;
    char Reset[256] = {};  // leave the alternate screen, cursor visible, attributes off
    std::size_t ResetLen = 0;
};
TerminalRestore restore;
volatile std::sig_atomic_t resized = 0;

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previousActions[3];

void RestoreTerminal() {
    if (restore.ResetLen > 0) (void)!::write(STDOUT_FILENO, restore.Reset, restore.ResetLen);
    if (restore.HaveSaved) ::tcsetattr(STDOUT_FILENO, TCSANOW, &restore.Saved);
}

// The first signal asks the program to end through its exit procedures
// (the terminal is given back when the console ends); a second one, or one
// that arrives while a request is pending, ends the process at once.
void OnEndSignal(int sig) {
    if (sig == SIGHUP && NoteHangupSignal()) return;  // the caller's terminal hung up: carrier loss
    if (RequestBreak()) return;
    RestoreTerminal();
    // End as the signal would have ended us.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void OnResize(int) { resized = 1; }

// An end that bypasses the machine's shutdown (exit() from deep inside)
// must not leave the sysop's terminal in raw mode either.
void RestoreAtExit() { RestoreTerminal(); }
bool atExitInstalled = false;

void AppendReset(const char* text) {
    std::size_t n = std::strlen(text);
    if (restore.ResetLen + n >= sizeof restore.Reset) return;
    std::memcpy(restore.Reset + restore.ResetLen, text, n);
    restore.ResetLen += n;
}

void AppendCapability(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    if (cap != nullptr && cap != reinterpret_cast<char*>(-1)) AppendReset(cap);
}

// xterm sends Alt-letter as a character with the high bit set unless told
// to send ESC before the letter, as other terminals do: the sysop's Alt hot
// keys need the ESC form. The terminal's own setting is saved and restored.
constexpr char MetaSendsEscapeOn[] = "\x1b[?1036s\x1b[?1036h";
constexpr char MetaSendsEscapeBack[] = "\x1b[?1036r";

bool IsXterm() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strncmp(term, "xterm", 5) == 0;
}

bool HasCapability(const char* name) {
    char* cap = tigetstr(const_cast<char*>(name));
    return cap != nullptr && cap != reinterpret_cast<char*>(-1) && *cap != '\0';
}

// What the screen is drawn for when the terminal's own description is
// missing or useless.
constexpr char FallbackTerminal[] = "ansi";

// Curses numbers the basic colours in ANSI order; the PC in its own.
constexpr short CursesOfPc[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class TerminalConsole final : public ConsoleHost {
public:
    TerminalConsole(SCREEN* scr, bool altScreen, bool metaSet)
        : scr_(scr), altScreen_(altScreen), metaSet_(metaSet), keys_(STDIN_FILENO, true) {
        SetUpColours();
    }

    ~TerminalConsole() override { End(); }

    void Present(TextScreen& screen) override {
        if (ended_ || given_) return;
        if (resized) {
            resized = 0;
            winsize ws{};
            if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
                resizeterm(ws.ws_row, ws.ws_col);
            clear();
            drawnRows_ = -1;
        }
        if (!screen.Dirty() && drawnRows_ == screen.Rows()) return;
        if (drawnRows_ != screen.Rows()) erase();  // rows the screen no longer has
        Draw(screen);
        screen.ClearDirty();
        drawnRows_ = screen.Rows();
    }

    void PollKeys(Keyboard& kb) override { keys_.Poll(kb); }
    int InputFd() const override { return keys_.Fd(); }
    void ReadInput() override { keys_.Read(); }
    void InputQuiet() override { keys_.NoteQuiet(); }
    bool InputQueued() const override { return keys_.Queued(); }
    void DiscardInput() override { keys_.Discard(); }

    // The program draws its local messages on the screen itself.
    void LocalMessage(std::string_view) override {}
    void Diagnostic(std::string_view line) override { WriteErrorLine(line); }

    // The terminal has no speaker: its bell stands in for a tone that starts
    // after silence (one ring per beep, click or sweep).
    void Tone(int hz) override {
        if (hz != 0 && !sounding_ && !ended_) beep();
        sounding_ = hz != 0;
    }
    void Bell() override {
        if (!ended_) beep();
    }

    // CON is the terminal the door was started in: keys from it, output
    // (error output too) where the screen is drawn.
    bool HasChildConsole() const override { return !ended_; }
    ChildConsole GiveTerminal() override {
        if (ended_) return {};
        if (given_) return {{STDIN_FILENO, STDOUT_FILENO, STDOUT_FILENO}, false};
        given_ = true;
        def_prog_mode();
        endwin();  // the shell's modes, the normal screen, the cursor shown
        if (metaSet_) (void)!::write(STDOUT_FILENO, MetaSendsEscapeBack, std::strlen(MetaSendsEscapeBack));
        return {{STDIN_FILENO, STDOUT_FILENO, STDOUT_FILENO}, false};
    }
    void TakeTerminal() override {
        if (ended_ || !given_) return;
        given_ = false;
        if (metaSet_) (void)!::write(STDOUT_FILENO, MetaSendsEscapeOn, std::strlen(MetaSendsEscapeOn));
        reset_prog_mode();
        keys_.Discard();  // what the sysop typed for the child is not the door's
        clearok(curscr, TRUE);
        drawnRows_ = -1;  // the next Present draws every cell
        cursorVisibility_ = -1;
    }

    void Shutdown(const TextScreen& screen) override {
        WriteScreenDump(screen);
        if (ended_) return;
        if (!altScreen_) {
            // Without an alternate screen the curses picture would stay and
            // be printed a second time below; start from an empty terminal.
            clear();
            refresh();
        }
        End();
        std::string after = ScreenAfterimage(screen, !colours_  ? TerminalColours::None
                                                     : sixteen_ ? TerminalColours::Sixteen
                                                                : TerminalColours::Eight);
        std::fwrite(after.data(), 1, after.size(), stdout);
        std::fflush(stdout);
    }

private:
    void SetUpColours() {
        if (!has_colors() || start_color() == ERR) return;
        if (COLORS >= 16 && COLOR_PAIRS >= 129) {
            // Bright foregrounds as the terminal's colours 8-15.
            sixteen_ = true;
            for (int fg = 0; fg < 16; ++fg)
                for (int bg = 0; bg < 8; ++bg)
                    init_pair(static_cast<short>(1 + fg * 8 + bg), static_cast<short>(CursesOfPc[fg & 7] + (fg & 8)),
                              CursesOfPc[bg]);
            colours_ = true;
        } else if (COLOR_PAIRS >= 64) {
            // 8 colours: bright as bold. Pair 0 cannot be set, so it is made
            // light grey on black and the numbering puts that pair there.
            assume_default_colors(COLOR_WHITE, COLOR_BLACK);
            for (int fg = 0; fg < 8; ++fg)
                for (int bg = 0; bg < 8; ++bg) {
                    int pair = (7 - fg) * 8 + bg;
                    if (pair != 0) init_pair(static_cast<short>(pair), CursesOfPc[fg], CursesOfPc[bg]);
                }
            colours_ = true;
        }
    }

    void CellLook(std::uint8_t a, attr_t& attrs, short& pair) const {
        int fg = a & 0x0F, bg = (a >> 4) & 0x07;
        attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
        pair = 0;
        if (!colours_) {
            // A monochrome terminal: bright as bold, a light background as
            // reverse video.
            if (fg & 8) attrs |= A_BOLD;
            if (bg >= 4 && (fg & 7) < 4) attrs |= A_REVERSE;
            return;
        }
        if (sixteen_) {
            pair = static_cast<short>(1 + fg * 8 + bg);
        } else {
            pair = static_cast<short>((7 - (fg & 7)) * 8 + bg);
            if (fg & 8) attrs |= A_BOLD;
        }
    }

    void Draw(const TextScreen& screen) {
        int rows = std::min(screen.Rows(), LINES);
        int cols = std::min(ScreenColumns, COLS);
        // A terminal shorter than the screen shows the rows from the top down
        // to the cursor's row, so what is being typed stays in sight.
        int top = std::max(0, screen.CursorRow() - rows);
        for (int row = 1; row <= rows; ++row) {
            for (int col = 1; col <= cols; ++col) {
                Cell c = screen.At(col, top + row);
                attr_t attrs;
                short pair;
                CellLook(c.Attr, attrs, pair);
                wchar_t text[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.Ch)), L'\0'};
                cchar_t cc;
                setcchar(&cc, text, attrs, pair, nullptr);
                mvadd_wch(row - 1, col - 1, &cc);  // the last cell of the terminal reports ERR, but is drawn
            }
        }
        int cx = screen.CursorColumn(), cy = screen.CursorRow() - top;
        int visibility = 0;
        if (screen.CursorVisible() && cy <= rows && cx <= cols) {
            move(cy - 1, cx - 1);
            visibility = screen.Shape() == CursorShape::Block ? 2 : 1;
        }
        if (visibility != cursorVisibility_) {
            curs_set(visibility);
            cursorVisibility_ = visibility;
        }
        wnoutrefresh(stdscr);
        doupdate();
    }

    void End() {
        if (ended_) return;
        ended_ = true;
        endwin();
        if (metaSet_) (void)!::write(STDOUT_FILENO, MetaSendsEscapeBack, std::strlen(MetaSendsEscapeBack));
        delscreen(scr_);
        for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
            ::sigaction(HandledSignals[i], &previousActions[i], nullptr);
        ::signal(SIGWINCH, SIG_DFL);
        restore.ResetLen = 0;
        restore.HaveSaved = false;
    }

    SCREEN* scr_;
    bool altScreen_;
    bool metaSet_;
    HostKeyInput keys_;
    bool colours_ = false;
    bool sixteen_ = false;
    bool sounding_ = false;
    bool ended_ = false;
    bool given_ = false;
    int drawnRows_ = -1;
    int cursorVisibility_ = -1;
};

}  // namespace

std::unique_ptr<ConsoleHost> MakeTerminalConsole() {
    if (StdioClaimedByPort()) return nullptr;  // that terminal is the caller's
    if (!::isatty(STDOUT_FILENO)) return nullptr;

    // Wide characters need a UTF-8 character type; only LC_CTYPE is touched,
    // so number formatting stays as the program expects it.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    restore = TerminalRestore{};
    restore.HaveSaved = ::tcgetattr(STDOUT_FILENO, &restore.Saved) == 0;
    // Our handlers go in before curses starts: curses then adds none of its
    // own, and the ones found here are what the end puts back.
    ::signal(SIGWINCH, OnResize);
    struct sigaction sa {};
    sa.sa_handler = OnEndSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &sa, &previousActions[i]);

    // The terminal's own description, or a basic ANSI one when it has none
    // (an unknown TERM) or one that cannot place the cursor (TERM=dumb):
    // most terminals understand that, and a blank, deaf door helps nobody.
    // The description is looked at first, apart from curses: a curses start
    // that fails on an unknown terminal leaves memory behind.
    const char* termName = std::getenv("TERM");
    const std::string given = termName != nullptr ? termName : "";
    bool usable = false;
    int setupError = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &setupError) == OK) {
        usable = HasCapability("cup");
        del_curterm(cur_term);
    }
    SCREEN* scr = usable ? newterm(nullptr, stdout, stdin) : nullptr;
    if (scr == nullptr) {
        scr = newterm(const_cast<char*>(FallbackTerminal), stdout, stdin);
        std::string note = "korvanex: the terminal type \"" + given + "\" " +
                           (given.empty() ? "is not set" : "is unknown or cannot place the cursor") +
                           "; the local screen is drawn for \"" + FallbackTerminal + "\"\n";
        if (scr == nullptr) note = "korvanex: the terminal type \"" + given + "\" cannot be used; no local screen\n";
        (void)!::write(STDERR_FILENO, note.data(), note.size());
    }
    if (scr == nullptr) {  // not even the basic description: the headless form serves
        ::signal(SIGWINCH, SIG_DFL);
        for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
            ::sigaction(HandledSignals[i], &previousActions[i], nullptr);
        restore.HaveSaved = false;
        return nullptr;
    }
    set_term(scr);
    raw();  // Ctrl-C comes as a byte, taken as the PC's Ctrl-Break by the key input
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // keys are decoded from the bytes themselves
    typeahead(-1);          // curses must not read the keys
    leaveok(stdscr, FALSE);
    erase();

    AppendCapability("rmcup");
    AppendCapability("cnorm");
    AppendCapability("sgr0");
    bool metaSet = IsXterm();
    if (metaSet) {
        std::fflush(stdout);
        (void)!::write(STDOUT_FILENO, MetaSendsEscapeOn, std::strlen(MetaSendsEscapeOn));
        AppendReset(MetaSendsEscapeBack);
    }
    bool altScreen = HasCapability("smcup") && HasCapability("rmcup");
    if (!atExitInstalled) atExitInstalled = std::atexit(RestoreAtExit) == 0;

    return std::make_unique<TerminalConsole>(scr, altScreen, metaSet);
}

}  // namespace pc
