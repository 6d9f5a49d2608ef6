// The real korvanex on a pseudo-terminal, as a sysop runs it at the local
// console: an xterm of 80x25, the keys sent as that terminal sends them and a
// few milliseconds apart, everything the program writes read as it comes (so
// it never blocks on a full terminal). Each run checks the exit code, the log,
// the final screen (dumped by the program, and printed by it on the terminal
// after it ended curses), and that the terminal got its settings back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_folder.h"
#include "support/caller.h"
#include "support/processes.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string& Korvanex = testsupport::KorvanexBinary;
using testsupport::ReadFile;
using testsupport::WriteFile;

// The keys as xterm sends them in its normal cursor mode.
const std::string Left = "\x1b[D";
const std::string Home = "\x1b[H";
const std::string HomeVt = "\x1b[1~";
const std::string End = "\x1b[F";
const std::string Del = "\x1b[3~";
const std::string BackspaceDel = "\x7f";
const std::string BackspaceBs = "\x08";
const std::string Enter = "\r";

// What a terminal is told on the way in and out (xterm-256color): the
// alternate screen, and xterm's "Alt sends ESC" setting saved and put back.
constexpr std::string_view AltScreenOn = "\x1b[?1049h";
constexpr std::string_view AltScreenOff = "\x1b[?1049l";
constexpr std::string_view MetaEscOn = "\x1b[?1036h";
constexpr std::string_view MetaEscBack = "\x1b[?1036r";

constexpr auto RunLimit = 20s;   // a run that takes longer is killed and fails
constexpr auto KeyPace = 15ms;   // between keys, as a person types
constexpr auto Settled = 400ms;  // no output for this long: the program waits for a key

// The text a terminal shows of some output: escape sequences and CRs taken
// out (the pty turns each LF into CR LF once curses has given it back).
std::string PlainText(std::string_view out) {
    std::string text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char c = out[i];
        if (c == '\x1b' && i + 1 < out.size()) {
            ++i;
            if (out[i] == '[') {  // CSI: parameters up to a final byte
                while (i + 1 < out.size() && !(out[i + 1] >= 0x40 && out[i + 1] <= 0x7e)) ++i;
                ++i;
            } else if (out[i] == ']') {  // OSC: up to BEL or ST
                while (i + 1 < out.size() && out[i + 1] != '\a' && out[i + 1] != '\x1b') ++i;
                ++i;
            }
            continue;
        }
        if (c != '\r') text.push_back(c);
    }
    return text;
}

// The log holds one refusal line: the caller's name, one mask per typed
// character, the date and time in style "E" ('#' stands for a digit).
bool IsRefusalLine(std::string_view log, int masks) {
    std::string head = "Jane Sample entered \"" + std::string(static_cast<std::size_t>(masks), '*') + "\" at ";
    if (log.substr(0, head.size()) != head) return false;
    std::string_view rest = log.substr(head.size());
    for (std::string_view form : {"##-##-## at #:##:##\r\n", "##-##-## at ##:##:##\r\n"}) {
        if (rest.size() != form.size()) continue;
        bool fits = true;
        for (std::size_t i = 0; i < form.size() && fits; ++i)
            fits = form[i] == '#' ? rest[i] >= '0' && rest[i] <= '9' : rest[i] == form[i];
        if (fits) return true;
    }
    return false;
}

// One run of korvanex with the slave side of a fresh pseudo-terminal as its
// controlling terminal and standard input, output and error. The test keeps
// the slave open too, to read its settings after the child has gone.
// What a run may change about its surroundings.
struct RunSetting {
    std::string Term = "xterm-256color";
    fs::path StdoutFile;           // standard output redirected there, when given
    std::vector<std::string> Env;  // further NAME=value settings
    int Inherit = -1;              // becomes the child's descriptor 3 (a caller's socket)
};

class PtyRun {
public:
    PtyRun(const fs::path& dir, const std::vector<std::string>& args, const RunSetting& setting = {}) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        ::tcgetattr(slave_, &Before);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);

        // Everything the child needs is made before fork: only
        // async-signal-safe calls after it.
        std::vector<std::string> argStrings{Korvanex};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings{
            "TERM=" + setting.Term,
            "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin",
            "PCEXPRESS=" + dir.string(),
            "ZORBEX_SCREEN_DUMP=" + (dir / "screen.out").string(),
        };
        envStrings.insert(envStrings.end(), setting.Env.begin(), setting.Env.end());
        std::vector<char*> argv, envp;
        for (auto& s : argStrings) argv.push_back(s.data());
        for (auto& s : envStrings) envp.push_back(s.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        std::string cwd = dir.string();
        int out = slave_;
        if (!setting.StdoutFile.empty())
            out = ::open(setting.StdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(out, 1);
            ::dup2(slave_, 2);
            if (setting.Inherit >= 0) ::dup2(setting.Inherit, 3);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
        if (out != slave_) ::close(out);
        start_ = Clock::now();
    }

    ~PtyRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // Waits until the program has written something and then nothing more
    // for a while: it is waiting for a key. False when the run ended first
    // or took too long.
    bool WaitUntilSettled() {
        std::size_t seen = Output.size();
        auto quietSince = Clock::now();
        while (!exited_ && !OutOfTime()) {
            Pump(20ms);
            if (Output.size() != seen) {
                seen = Output.size();
                quietSince = Clock::now();
            } else if (seen > 0 && Clock::now() - quietSince >= Settled) {
                return true;
            }
        }
        return false;
    }

    // Sends each key as one write, the output read in between.
    void Type(const std::vector<std::string>& keys) {
        for (const auto& k : keys) {
            if (::write(master_, k.data(), k.size()) != static_cast<ssize_t>(k.size()))
                ADD_FAILURE() << "write to the terminal: " << std::strerror(errno);
            Pump(KeyPace);
        }
    }
    void TypeText(std::string_view text) {
        std::vector<std::string> keys;
        for (char c : text) keys.emplace_back(1, c);
        Type(keys);
    }

    void Signal(int sig) { ::kill(pid_, sig); }
    pid_t Pid() const { return pid_; }

    // Reads on until the program has ended; kills it when it takes too long.
    // The exit code, or -1 for a run that did not end by itself.
    int Finish() {
        while (!exited_ && !OutOfTime()) Pump(20ms);
        if (!exited_) {
            ADD_FAILURE() << "korvanex did not end within " << RunLimit.count() << " s; its output:\n"
                          << PlainText(Output);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
            return -1;
        }
        Drain();
        ::tcgetattr(slave_, &After);
        if (WIFEXITED(status_)) return WEXITSTATUS(status_);
        ADD_FAILURE() << "korvanex ended by signal " << WTERMSIG(status_);
        return -1;
    }

    // What the program printed after it ended curses: the last screen.
    std::string Afterimage() const {
        auto at = Output.rfind(AltScreenOff);
        if (at == std::string::npos) return {};
        return PlainText(std::string_view(Output).substr(at + AltScreenOff.size()));
    }

    std::string Output;  // every byte the program wrote to its terminal
    termios Before{}, After{};

private:
    bool OutOfTime() const { return Clock::now() - start_ > RunLimit; }

    void Pump(std::chrono::milliseconds wait) {
        auto until = Clock::now() + wait;
        do {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) > 0) Drain();
            if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        } while (Clock::now() < until && !exited_);
    }

    void Drain() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                Output.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: all read for now
        }
    }

    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    Clock::time_point start_;
};

const std::string DropFileText =
    "Record = DoorUser\n"
    "UserName = Jane Sample\n"
    "Node = 1\n"
    "TimeLeft = 60\n"
    "AnsiFlag = 1\n"
    "LocalFlag = 1\n";

const std::string ConfigText =
    "Record = BbsConfig\n"
    "BoardName = The Test Board\n"
    "SysopName = Sysop\n";

class TerminalRun : public ::testing::Test {
protected:
    void SetUp() override {
        MakeRecords("PCEDOOR.DA1", DropFileText);
        MakeRecords("EXPRESS.CF1", ConfigText);
        WriteFile(dir_ / "KORVANEX.CFG", "Secret\r\n");
    }

    void MakeRecords(const std::string& name, const std::string& text) {
        testsupport::MakeRecordFile(dir_, name, text);
    }

    // The program drew with curses (not the headless form), and left the
    // terminal as it found it: the line settings, the main screen and
    // xterm's own Alt setting.
    static void ExpectTerminalGivenBack(const PtyRun& run) {
        const std::string& out = run.Output;
        ASSERT_NE(out.find(AltScreenOn), std::string::npos) << "no curses screen on the terminal";
        EXPECT_GT(out.rfind(AltScreenOff), out.rfind(AltScreenOn));
        ASSERT_NE(out.find(MetaEscOn), std::string::npos);
        EXPECT_GT(out.rfind(MetaEscBack), out.rfind(MetaEscOn));

        EXPECT_TRUE(run.After.c_lflag & ICANON);
        EXPECT_TRUE(run.After.c_lflag & ECHO);
        EXPECT_EQ(run.After.c_iflag, run.Before.c_iflag);
        EXPECT_EQ(run.After.c_oflag, run.Before.c_oflag);
        EXPECT_EQ(run.After.c_cflag, run.Before.c_cflag);
        EXPECT_EQ(run.After.c_lflag, run.Before.c_lflag);
        EXPECT_EQ(0, std::memcmp(run.After.c_cc, run.Before.c_cc, sizeof run.Before.c_cc));
    }

    std::string Screen() { return ReadFile(dir_ / "screen.out"); }
    std::string Log() { return ReadFile(dir_ / "KORVANEX.LOG"); }

    testsupport::TempDir tmp_{"tty"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(TerminalRun, TheRightPasswordTypedWithEditsIsAccepted) {
    PtyRun run(dir_, {"-N1"});
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    // Typed wrong and put right with the editing keys, in overtype mode:
    // "Zxecr", Left x4 and Del drop the x, End, a q taken back with
    // Backspace (DEL) and a w with Backspace (BS), "et" makes "Zecret",
    // Home (the VT form) and S overwrites the Z.
    run.TypeText("Zxecr");
    run.Type({Left, Left, Left, Left, Del, End, "q", BackspaceDel, "w", BackspaceBs});
    run.TypeText("et");
    run.Type({HomeVt, "S", Enter});
    ASSERT_TRUE(run.WaitUntilSettled()) << Screen();
    run.TypeText("x");  // not R: ignored
    ASSERT_TRUE(run.WaitUntilSettled());
    run.TypeText("r");
    EXPECT_EQ(run.Finish(), 0) << PlainText(run.Output);

    std::string screen = Screen();
    EXPECT_NE(screen.find("\n sMASH tHA pASSWORD : ******\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" Access Granted."), std::string::npos) << screen;
    EXPECT_NE(run.Afterimage().find(" Access Granted."), std::string::npos) << run.Afterimage();
    // The typed letters never reached the terminal, neither echoed by the
    // line discipline nor drawn.
    EXPECT_EQ(run.Output.find("Secret"), std::string::npos);
    EXPECT_EQ(run.Output.find("ecr"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG"));
    ExpectTerminalGivenBack(run);
}

TEST_F(TerminalRun, ARefusedAttemptIsLoggedAndEndsWith255) {
    struct Case {
        const char* Name;
        std::vector<std::string> Keys;
        int Masks;  // characters of the attempt in the log line
    };
    const Case cases[] = {
        // Home (the xterm form) and overtype make "secreT": the case counts.
        {"wrong case", {"x", "e", "c", "r", "e", "T", Home, "s", Enter}, 6},
        // A lone ESC, told from a sequence by the pause after it: the input
        // is abandoned and the attempt stays empty.
        {"ESC", {"a", "b", "\x1b"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(dir_ / "KORVANEX.LOG");
        PtyRun run(dir_, {"-N1"});
        ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
        run.Type(c.Keys);
        EXPECT_EQ(run.Finish(), 255) << PlainText(run.Output);

        EXPECT_NE(Screen().find(" The password you have entered was wrong."), std::string::npos) << Screen();
        EXPECT_NE(run.Afterimage().find(" The password you have entered was wrong."), std::string::npos)
            << run.Afterimage();
        EXPECT_TRUE(IsRefusalLine(Log(), c.Masks)) << Log();
        ExpectTerminalGivenBack(run);
    }
}

TEST_F(TerminalRun, TheInformationScreenStaysOnTheTerminal) {
    // No drop file: "/?" must end before any BBS file is looked for.
    fs::remove(dir_ / "PCEDOOR.DA1");
    PtyRun run(dir_, {"/?"});
    EXPECT_EQ(run.Finish(), 0) << PlainText(run.Output);
    std::string after = run.Afterimage();
    EXPECT_NE(after.find("\n Coded for : PC-Express v1.30(+) Date : 18 november 1996\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\n Useage  : KORVANEX.EXE -N[nodenr]\n"), std::string::npos) << after;
    EXPECT_NE(Screen().find(" Useage  : KORVANEX.EXE -N[nodenr]"), std::string::npos) << Screen();
    ExpectTerminalGivenBack(run);
}

// Told to stop (by the BBS, or the sysop's terminal hanging up), the program
// ends through its exit procedures: the drop file is written back, the end
// counts as a refusal and the terminal gets its settings back. The sysop's
// Ctrl-C is the PC's Ctrl-Break and ends the run the same way.
TEST_F(TerminalRun, AStopSignalAtThePromptEndsWith255AfterTheWriteBack) {
    constexpr int CtrlC = 0;
    for (int sig : {SIGTERM, SIGHUP, CtrlC}) {
        SCOPED_TRACE(sig == CtrlC ? "Ctrl-C" : strsignal(sig));
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(dir_ / "PCEDOOR.DA1", old);
        const std::string dropFile = ReadFile(dir_ / "PCEDOOR.DA1");
        PtyRun run(dir_, {"-N1"});
        ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
        run.TypeText("Sec");
        if (sig == CtrlC) {
            run.TypeText("\x03");
        } else {
            run.Signal(sig);
        }
        EXPECT_EQ(run.Finish(), 255) << PlainText(run.Output);

        EXPECT_GT(fs::last_write_time(dir_ / "PCEDOOR.DA1"), old);
        // Handed back as read, but for the minutes used: a run that crosses
        // a minute of the clock takes one off TimeLeft.
        constexpr std::size_t timeLeftAt = 1317;
        std::string written = ReadFile(dir_ / "PCEDOOR.DA1");
        ASSERT_EQ(written.size(), dropFile.size());
        const int before = static_cast<unsigned char>(dropFile[timeLeftAt]);
        const int after = static_cast<unsigned char>(written[timeLeftAt]);
        EXPECT_TRUE(after == before || after == before - 1) << before << " -> " << after;
        written[timeLeftAt] = dropFile[timeLeftAt];
        EXPECT_EQ(written, dropFile);
        EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG"));
        ExpectTerminalGivenBack(run);
    }
}

// The sysop at the local console of a local run: the status pages F1..F10,
// a chat, a time step and the hang-up. The pages and the chat reach the
// terminal; the drop file comes back with the time the sysop gave.
TEST_F(TerminalRun, TheSysopsPagesChatAndHangUpInALocalRun) {
    MakeRecords("EXPRESS.CF1", ConfigText + "TextFilesPath = " + dir_.string() + "/\n" + "BbsColor5 = \\x1B[1;33m\n");
    WriteFile(dir_ / "CHATSTART", "Chat begins\r\n");
    WriteFile(dir_ / "CHATEND", "\r\nChat is over\r\n");
    PtyRun run(dir_, {"-N1"});
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);

    // xterm's F1..F10.
    run.Type({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~",
              "\x1b[21~"});
    ASSERT_TRUE(run.WaitUntilSettled());
    const std::string shown = PlainText(run.Output);
    for (const char* label : {"Comment [", "Calls [", "Byte Cred [", "Top UL CPS [", "[G]arbage", "Inc Time 1 Min",
                              "Toggle Kill User", "Removes The Bar", "Version 2.67, by the KORVANEX developers"})
        EXPECT_NE(shown.find(label), std::string::npos) << label;

    // Alt-C, two letters, ESC (alone: the pause tells it from a sequence).
    run.Type(
        {"\x1b"
         "c"});
    ASSERT_TRUE(run.WaitUntilSettled());
    run.TypeText("hi");
    run.Type({"\x1b"});
    ASSERT_TRUE(run.WaitUntilSettled());
    // Shift-Right: five minutes more; F2 shows them; Alt-H hangs up.
    run.Type({"\x1b[1;2C", "\x1bOQ"});
    ASSERT_TRUE(run.WaitUntilSettled());
    run.Type(
        {"\x1b"
         "h"});
    EXPECT_EQ(run.Finish(), 255) << PlainText(run.Output);  // not a match: the gate's 255

    // The chat ran inside the password prompt's key wait.
    const std::string screen = Screen();
    EXPECT_NE(screen.find(" sMASH tHA pASSWORD : Chat begins\nhi\nChat is over\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.substr(0, 7), " LvL [ ") << screen;
    const bool minutes =
        screen.find("\n Min [ 65]") != std::string::npos || screen.find("\n Min [ 64]") != std::string::npos;
    EXPECT_TRUE(minutes) << screen;

    constexpr std::size_t timeLeftAt = 1317;
    const std::string written = ReadFile(dir_ / "PCEDOOR.DA1");
    ASSERT_GT(written.size(), timeLeftAt + 1);
    const int timeLeft = static_cast<unsigned char>(written[timeLeftAt]);
    EXPECT_TRUE(timeLeft == 65 || timeLeft == 64) << timeLeft;
    EXPECT_FALSE(fs::exists(dir_ / "KORVANEX.LOG"));
    ExpectTerminalGivenBack(run);
}

TEST_F(TerminalRun, AltJGivesTheTerminalToTheShellAndTheDoorGoesOn) {
    PtyRun run(dir_, {"-N1"});
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    run.Type(
        {"\x1b"
         "j"});
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    const std::size_t shellStart = run.Output.size();
    run.TypeText("echo shell-$((6*7))\r");
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    run.TypeText("exit\r");
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    const std::size_t shellEnd = run.Output.size();
    // The door goes on where it was: the password prompt takes keys again.
    run.Type({"S", "e", "c", "r", "e", "t", Enter});
    ASSERT_TRUE(run.WaitUntilSettled());
    run.TypeText("r");
    EXPECT_EQ(run.Finish(), 0) << PlainText(run.Output);

    const std::string during = PlainText(run.Output.substr(shellStart, shellEnd - shellStart));
    EXPECT_NE(during.find("Type \"EXIT\" to return to ZORBEX Version 2.67"), std::string::npos) << during;
    EXPECT_NE(during.find(dir_.string() + ">"), std::string::npos) << during;
    EXPECT_NE(during.find("shell-42"), std::string::npos) << during;
    // The curses screen was left for the shell and taken again after it,
    // drawn anew with the prompt where it was.
    const std::size_t left = run.Output.find(AltScreenOff);
    ASSERT_LT(left, shellStart);
    const std::size_t back = run.Output.find(AltScreenOn, left);
    ASSERT_NE(back, std::string::npos);
    EXPECT_NE(PlainText(run.Output.substr(back)).find("sMASH tHA pASSWORD"), std::string::npos);
    const std::string screen = Screen();
    EXPECT_NE(screen.find("SysOp has left the building...Thnx for waiting."), std::string::npos) << screen;
    EXPECT_NE(screen.find(" Access Granted."), std::string::npos) << screen;
    ExpectTerminalGivenBack(run);
}

// What the sysop must look at stands below the final screen, once curses
// has given the terminal back.
TEST_F(TerminalRun, TheDiagnosticComesAfterTheFinalScreen) {
    fs::remove(dir_ / "PCEDOOR.DA1");
    PtyRun run(dir_, {"-N1"});
    EXPECT_EQ(run.Finish(), 100) << PlainText(run.Output);
    const std::string note = "korvanex: drop file " + dir_.string() + "/PCEDOOR.DA1: not read: not found";
    const auto at = run.Output.find(note);
    ASSERT_NE(at, std::string::npos) << PlainText(run.Output);
    EXPECT_GT(at, run.Output.rfind(AltScreenOff));
    EXPECT_NE(run.Afterimage().find("dropfile was not found"), std::string::npos) << run.Afterimage();
    ExpectTerminalGivenBack(run);
}

// Where the terminal's description is missing or useless, or the screen
// cannot be drawn on it, the door still shows its prompt where it can, takes
// the sysop's keys and says on standard error what it chose.
TEST_F(TerminalRun, AnUnusableTerminalFallsBackToOneThatWorks) {
    struct Case {
        const char* What;
        RunSetting Setting;
        std::string Note;  // on standard error (the terminal)
        bool Drawn;        // the prompt appears on the terminal
    };
    for (const Case& c : std::vector<Case>{
             {"unknown TERM", {"no-such-terminal", {}, {}, -1}, "the local screen is drawn for \"ansi\"", true},
             {"TERM=dumb", {"dumb", {}, {}, -1}, "the local screen is drawn for \"ansi\"", true},
             {"standard output redirected",
              {"xterm-256color", dir_ / "stdout.out", {}, -1},
              "keys are read from the terminal",
              false},
         }) {
        SCOPED_TRACE(c.What);
        PtyRun run(dir_, {"-N1"}, c.Setting);
        ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
        EXPECT_NE(run.Output.find(c.Note), std::string::npos) << PlainText(run.Output);
        EXPECT_EQ(PlainText(run.Output).find("sMASH tHA pASSWORD") != std::string::npos, c.Drawn)
            << PlainText(run.Output);
        // After the slide, the prompt is at rest: the password is typed.
        run.Type({"S", "e", "c", "r", "e", "t", Enter});
        ASSERT_TRUE(run.WaitUntilSettled());
        run.TypeText("r");
        EXPECT_EQ(run.Finish(), 0) << PlainText(run.Output);
        EXPECT_NE(Screen().find(" Access Granted."), std::string::npos) << Screen();
        EXPECT_EQ(run.After.c_lflag, run.Before.c_lflag);
        EXPECT_EQ(run.After.c_iflag, run.Before.c_iflag);
    }
}

// A remote run watched on the sysop's terminal: the caller on an inherited
// socket, the sysop's keys on the pseudo-terminal.
class SysopOfRemoteRun : public TerminalRun {
protected:
    void SetUp() override {
        TerminalRun::SetUp();
        std::string remote = DropFileText;
        remote.replace(remote.find("LocalFlag = 1"), 13, "LocalFlag = 0\nComPort = 1");
        MakeRecords("PCEDOOR.DA1", remote);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        caller_.Adopt(sv[0]);
        inherit_ = sv[1];
    }
    void TearDown() override {
        if (inherit_ >= 0) ::close(inherit_);
    }
    RunSetting Remote() {
        RunSetting s;
        s.Env = {"ZORBEX_COM1=fd:3"};
        s.Inherit = inherit_;
        return s;
    }

    testsupport::Caller caller_;
    int inherit_ = -1;
};

TEST_F(SysopOfRemoteRun, AltJRunsTheShellOnTheSysopsTerminalAndTheCallerGoesOnAfterIt) {
    PtyRun run(dir_, {"-N1"}, Remote());
    ::close(inherit_);
    inherit_ = -1;
    ASSERT_TRUE(caller_.WaitFor("\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D")) << caller_.Received;
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    run.Type(
        {"\x1b"
         "j"});
    ASSERT_TRUE(caller_.WaitFor("SysOp has left the building...")) << caller_.Received;
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    const std::size_t shellStart = run.Output.size();
    run.TypeText("echo shell-$((6*7))\r");
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    // Only the door holds the caller's socket: the shell has none.
    const auto below = testsupport::DescendantsAndDescriptors(run.Pid());
    ASSERT_FALSE(below.empty()) << "no shell runs";
    for (const auto& [pid, fds] : below)
        for (const auto& fd : fds) EXPECT_EQ(fd.find("socket:"), std::string::npos) << pid << ": " << fd;
    // Keys the caller types while the sysop is away are thrown away.
    caller_.Type("zz");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.TypeText("exit\r");
    ASSERT_TRUE(caller_.WaitFor("Thnx for waiting.")) << caller_.Received;
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    const std::size_t shellEnd = run.Output.size();
    // The port is in service again: the caller's keys arrive.
    const std::size_t before = caller_.Received.size();
    caller_.Type("Secret\r");
    ASSERT_TRUE(caller_.WaitFor(" Access Granted.", std::chrono::seconds(20), before)) << caller_.Received;
    caller_.Type("R");
    EXPECT_EQ(run.Finish(), 0) << PlainText(run.Output);

    const std::string during = PlainText(run.Output.substr(shellStart, shellEnd - shellStart));
    EXPECT_NE(during.find("shell-42"), std::string::npos) << during;
    EXPECT_EQ(caller_.Received.find("shell-42"), std::string::npos) << "the shell's output went to the caller";
    // Six masks: the two purged keys never reached the prompt.
    const std::size_t field = caller_.Received.find("Thnx for waiting.");
    EXPECT_NE(caller_.Received.find("******", field), std::string::npos);
    EXPECT_EQ(caller_.Received.find("********", field), std::string::npos) << caller_.Received.substr(field);
    ExpectTerminalGivenBack(run);
}

TEST_F(SysopOfRemoteRun, TheSysopsPagesChatAndHangUpReachTheCaller) {
    MakeRecords("EXPRESS.CF1", ConfigText + "TextFilesPath = " + dir_.string() + "/\n" +
                                   "BbsColor5 = \\x1B[1;33m\nBbsColor6 = \\x1B[1;36m\n");
    WriteFile(dir_ / "CHATSTART", "Chat begins\r\n");
    WriteFile(dir_ / "CHATEND", "\r\nChat is over\r\n");
    PtyRun run(dir_, {"-N1"}, Remote());
    ::close(inherit_);
    inherit_ = -1;
    ASSERT_TRUE(caller_.WaitFor("\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D\x1b[1D")) << caller_.Received;
    ASSERT_TRUE(run.WaitUntilSettled()) << PlainText(run.Output);
    run.Type({"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~", "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~",
              "\x1b[21~"});
    ASSERT_TRUE(run.WaitUntilSettled());
    const std::size_t chatFrom = caller_.Received.size();
    // The status pages are the sysop's alone.
    EXPECT_EQ(caller_.Received.find("Byte Cred ["), std::string::npos);

    // The chat: each side's keys on both screens, the sysop's in colour 14,
    // the caller's in colour 11.
    run.Type(
        {"\x1b"
         "c"});
    ASSERT_TRUE(caller_.WaitFor("Chat begins", std::chrono::seconds(20), chatFrom)) << caller_.Received;
    run.TypeText("hi");
    ASSERT_TRUE(caller_.WaitFor("\x1b[1;33mh", std::chrono::seconds(20), chatFrom))
        << caller_.Received.substr(chatFrom);
    ASSERT_TRUE(caller_.WaitFor("i", std::chrono::seconds(20), caller_.Received.find("\x1b[1;33mh", chatFrom)));
    caller_.Type("yo");
    ASSERT_TRUE(caller_.WaitFor("\x1b[1;36my", std::chrono::seconds(20), chatFrom))
        << caller_.Received.substr(chatFrom);
    ASSERT_TRUE(run.WaitUntilSettled());
    run.Type({"\x1b"});
    ASSERT_TRUE(caller_.WaitFor("Chat is over", std::chrono::seconds(20), chatFrom))
        << caller_.Received.substr(chatFrom);
    ASSERT_TRUE(run.WaitUntilSettled());
    // Shift-Right: five minutes more; Alt-H hangs up the caller's line.
    run.Type({"\x1b[1;2C"});
    ASSERT_TRUE(run.WaitUntilSettled());
    run.Type(
        {"\x1b"
         "h"});
    EXPECT_EQ(run.Finish(), 255) << PlainText(run.Output);
    caller_.ReadToEnd(std::chrono::seconds(5));
    EXPECT_FALSE(caller_.Pump(std::chrono::milliseconds(100))) << "the caller's line is still up";

    const std::string screen = Screen();
    EXPECT_NE(screen.find("Chat begins\nhiyo\nChat is over\n"), std::string::npos) << screen;
    constexpr std::size_t timeLeftAt = 1317;
    const std::string written = ReadFile(dir_ / "PCEDOOR.DA1");
    ASSERT_GT(written.size(), timeLeftAt + 1);
    const int timeLeft = static_cast<unsigned char>(written[timeLeftAt]);
    EXPECT_TRUE(timeLeft == 65 || timeLeft == 64) << timeLeft;
    ExpectTerminalGivenBack(run);
}

}  // namespace
