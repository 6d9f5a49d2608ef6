// The real korvanex in a temporary BBS folder, run as a BBS runs it for a
// local caller: the records made from text with the records tool, the keys
// piped in, the final screen dumped. Each run checks the exit code, the log,
// and the drop file and configuration handed back byte for byte (only
// TimeLeft may move).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/bbs_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string& Korvanex = testsupport::KorvanexBinary;

constexpr std::size_t TimeLeftOffset = 1317;

using testsupport::ReadFile;
using testsupport::WriteFile;

// The caller: a name with a byte above 7Fh (CP437 9Ah, U umlaut).
const std::string DropFileText =
    "Record = DoorUser\n"
    "UserName = J\\x9Argen Sample\n"
    "Location = Utrecht\n"
    "SecurityLevel = 20\n"
    "ComPort = 1\n"
    "BaudRate = 38400\n"
    "Node = 1\n"
    "TimeLeft = 60\n"
    "AnsiFlag = 1\n"
    "LocalFlag = 1\n"
    "Raw.1500 = 5A A5 00 FF\n";  // bytes the door does not know

const std::string ConfigText =
    "Record = BbsConfig\n"
    "BoardName = The Test Board\n"
    "SysopName = Sysop\n"
    "BbsColor1 = \\x1B[0;37m\n"
    "Raw.9000 = 01 02 03\n";

struct RunResult {
    int Exit = -1;
    std::string Screen;  // the final screen, UTF-8, one line per row
    std::string Stderr;
};

class GateRun : public ::testing::Test {
protected:
    void SetUp() override {
        MakeRecords("PCEDOOR.DA1", DropFileText);
        MakeRecords("EXPRESS.CF1", ConfigText);
        WriteFile(dir_ / "KORVANEX.CFG", "Secret\r\nsecond line is not read\r\n");
        drop_ = ReadFile(dir_ / "PCEDOOR.DA1");
        config_ = ReadFile(dir_ / "EXPRESS.CF1");
        ASSERT_EQ(drop_.size(), 1704u);
        ASSERT_EQ(config_.size(), 15211u);
    }

    void MakeRecords(const std::string& name, const std::string& text) {
        testsupport::MakeRecordFile(dir_, name, text);
    }

    // Runs the gate in the folder (also its current folder) with the keys on
    // standard input.
    RunResult Run(const std::string& keys, const std::string& args = "-N1") {
        WriteFile(dir_ / "keys.in", keys);
        std::string d = dir_.string();
        std::string cmd = "cd '" + d + "' && PCEXPRESS='" + d + "' ZORBEX_SCREEN_DUMP='" + d +
                          "/screen.out' timeout 60 '" + Korvanex + "' " + args +
                          " < keys.in > stdout.out 2> stderr.out";
        int status = std::system(cmd.c_str());
        RunResult r;
        r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.Screen = ReadFile(dir_ / "screen.out");
        r.Stderr = ReadFile(dir_ / "stderr.out");
        for (const char* f : {"keys.in", "screen.out", "stdout.out", "stderr.out"}) fs::remove(dir_ / f);
        return r;
    }

    // The records as handed back: the configuration unchanged, the drop file
    // unchanged but for TimeLeft, which can only have gone down.
    void ExpectRecordsHandedBack() {
        std::string drop = ReadFile(dir_ / "PCEDOOR.DA1");
        ASSERT_EQ(drop.size(), drop_.size());
        for (std::size_t i = 0; i < drop.size(); ++i) {
            if (i == TimeLeftOffset || i == TimeLeftOffset + 1) continue;
            EXPECT_EQ(drop[i], drop_[i]) << "drop file byte " << i;
        }
        int timeLeft = static_cast<unsigned char>(drop[TimeLeftOffset]) |
                       static_cast<unsigned char>(drop[TimeLeftOffset + 1]) << 8;
        EXPECT_GE(timeLeft, 58);
        EXPECT_LE(timeLeft, 60);
        EXPECT_EQ(ReadFile(dir_ / "EXPRESS.CF1"), config_);
    }

    std::string Log() { return ReadFile(dir_ / "KORVANEX.LOG"); }
    bool LogExists() { return fs::exists(dir_ / "KORVANEX.LOG"); }

    // One refusal line: the name as stored, one mask per typed character,
    // date and time in style "E".
    static std::regex RefusalLine(int typed) {
        return std::regex(
            "J\x9A"
            "rgen Sample entered \"\\*{" +
            std::to_string(typed) + "}\" at \\d\\d-\\d\\d-\\d\\d at \\d{1,2}:\\d\\d:\\d\\d\r\n");
    }

    testsupport::TempDir tmp_{"e2e"};
    const fs::path dir_ = tmp_.path();
    std::string drop_, config_;
};

TEST_F(GateRun, TheRightPasswordEndsWithZeroAfterR) {
    RunResult r = Run("Secret\rxR");  // x is ignored, R resumes
    EXPECT_EQ(r.Exit, 0) << r.Stderr;
    EXPECT_NE(r.Screen.find(" KORVANEX v1.0"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Screen.find("\n sMASH tHA pASSWORD : ******\n"), std::string::npos) << r.Screen;
    EXPECT_NE(r.Screen.find(" Access Granted."), std::string::npos) << r.Screen;
    EXPECT_NE(r.Screen.find(" Press <R> to resume..."), std::string::npos);
    EXPECT_EQ(r.Screen.find("Secret"), std::string::npos) << "the password was shown";
    EXPECT_FALSE(LogExists());
    ExpectRecordsHandedBack();
}

TEST_F(GateRun, AWrongPasswordIsLoggedAndEndsWith255) {
    RunResult r = Run("nope\r");
    EXPECT_EQ(r.Exit, 255) << r.Stderr;
    EXPECT_NE(r.Screen.find(" The password you have entered was wrong. This means that this is noted"),
              std::string::npos)
        << r.Screen;
    EXPECT_TRUE(std::regex_match(Log(), RefusalLine(4))) << Log();
    ExpectRecordsHandedBack();

    // A second refusal appends.
    r = Run("secret\r");  // only the letter case differs
    EXPECT_EQ(r.Exit, 255);
    std::string log = Log();
    auto firstEnd = log.find("\r\n") + 2;
    EXPECT_TRUE(std::regex_match(log.substr(0, firstEnd), RefusalLine(4))) << log;
    EXPECT_TRUE(std::regex_match(log.substr(firstEnd), RefusalLine(6))) << log;
    ExpectRecordsHandedBack();
}

TEST_F(GateRun, EscAtThePromptIsARefusalOfAnEmptyAttempt) {
    RunResult r = Run("ab\x1b");
    EXPECT_EQ(r.Exit, 255) << r.Stderr;
    EXPECT_TRUE(std::regex_match(Log(), RefusalLine(0))) << Log();
    ExpectRecordsHandedBack();
}

TEST_F(GateRun, AnEmptyFirstLineAcceptsEnterAlone) {
    WriteFile(dir_ / "KORVANEX.CFG", "\r\nSecret\r\n");
    RunResult r = Run("abc\rr");
    EXPECT_EQ(r.Exit, 0) << r.Stderr;
    EXPECT_NE(r.Screen.find(" Access Granted."), std::string::npos) << r.Screen;
    EXPECT_FALSE(LogExists());
    ExpectRecordsHandedBack();
}

TEST_F(GateRun, APasswordWithBytesAbove7FhMatchesAsTyped) {
    WriteFile(dir_ / "KORVANEX.CFG", "caf\x82\r\n");  // CP437 82h: e acute
    RunResult r = Run("caf\xc3\xa9\rR");              // typed as UTF-8 on the host
    EXPECT_EQ(r.Exit, 0) << r.Stderr << r.Screen;
    EXPECT_FALSE(LogExists());
}

TEST_F(GateRun, AMissingConfigurationFileEndsWith255) {
    fs::remove(dir_ / "KORVANEX.CFG");
    RunResult r = Run("Secret\r");
    EXPECT_EQ(r.Exit, 255);
    // The local messages, as the headless console copies them to stderr
    // (CP437 FEh is U+25A0).
    EXPECT_NE(r.Stderr.find("\u25a0 Error! Configurationfile doesn't exist.\n"), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("  Read the documentation of this door for further information.\n"), std::string::npos);
    EXPECT_NE(r.Screen.find(" KORVANEX v1.0"), std::string::npos) << r.Screen;
    EXPECT_FALSE(LogExists());
    ExpectRecordsHandedBack();
}

TEST_F(GateRun, AMissingDropFileEndsWith100) {
    fs::remove(dir_ / "PCEDOOR.DA1");
    RunResult r = Run("Secret\r");
    EXPECT_EQ(r.Exit, 100);
    EXPECT_NE(r.Stderr.find("\u25a0 Error! PC-Express v1.30 dropfile was not found !"), std::string::npos) << r.Stderr;
    EXPECT_FALSE(fs::exists(dir_ / "PCEDOOR.DA1"));
    EXPECT_EQ(ReadFile(dir_ / "EXPRESS.CF1"), config_);
    EXPECT_FALSE(LogExists());
}

TEST_F(GateRun, ALogThatCannotBeWrittenIsReportedAndEndsWith255) {
    fs::create_directory(dir_ / "KORVANEX.LOG");  // not writable, even for root
    RunResult r = Run("nope\r");
    EXPECT_EQ(r.Exit, 255) << r.Stderr;
    EXPECT_NE(r.Screen.find("  * ZORBEX has trapped a runtime error."), std::string::npos) << r.Screen;
    EXPECT_TRUE(std::regex_search(r.Screen, std::regex("\n  [A-Z/ ]+ ERROR: [^\n]+ at [0-9A-F]{4}:[0-9A-F]{4}\n")))
        << r.Screen;
    EXPECT_EQ(r.Stderr.find("Runtime error"), std::string::npos) << r.Stderr;
    ExpectRecordsHandedBack();
}

// What went wrong at the start, or which file a trapped run-time error
// concerned, is said on standard error with the host path and the reason,
// beside the system's own texts; a run without a terminal also gets the
// run-time error report there.
TEST_F(GateRun, FailuresNameTheHostPathAndTheReasonOnStandardError) {
    const std::string d = dir_.string();
    struct Case {
        const char* What;
        void (*Spoil)(const fs::path& dir);
        int Exit;
        std::vector<std::string> Lines;  // on standard error
    };
    for (const Case& c : std::vector<Case>{
             {"no drop file",
              [](const fs::path& dir) { fs::remove(dir / "PCEDOOR.DA1"); },
              100,
              {"korvanex: drop file " + d + "/PCEDOOR.DA1: not read: not found"}},
             {"a short drop file",
              [](const fs::path& dir) { WriteFile(dir / "PCEDOOR.DA1", "short"); },
              100,
              {"korvanex: drop file " + d + "/PCEDOOR.DA1: not read: shorter than one record of 1704 bytes"}},
             {"a drop file that may be read but not written",
              [](const fs::path& dir) { fs::permissions(dir / "PCEDOOR.DA1", fs::perms::owner_read); },
              100,
              {"korvanex: drop file " + d +
               "/PCEDOOR.DA1: not read: permission denied: this user may read it but not write it (it is opened for "
               "reading and writing: the door writes the record back at the end)"}},
             {"no configuration file",
              [](const fs::path& dir) { fs::remove(dir / "KORVANEX.CFG"); },
              255,
              {"korvanex: configuration file " + d + "/KORVANEX.CFG: not found"}},
             {"a FIFO as configuration file",
              [](const fs::path& dir) {
                  fs::remove(dir / "KORVANEX.CFG");
                  ASSERT_EQ(::mkfifo((dir / "KORVANEX.CFG").c_str(), 0600), 0);
              },
              255,
              {"* ZORBEX has trapped a runtime error.", "  DOS ERROR: File access denied",
               ": " + d + "/KORVANEX.CFG: not a regular file (a FIFO or a device)"}},
             {"a folder as the log",
              [](const fs::path& dir) { fs::create_directory(dir / "KORVANEX.LOG"); },
              255,
              {"korvanex: run-time error 5 (File access denied) at ", ": " + d + "/KORVANEX.LOG: it is a folder"}},
         }) {
        SCOPED_TRACE(c.What);
        SetUp();
        fs::remove_all(dir_ / "KORVANEX.LOG");
        c.Spoil(dir_);
        // Permissions do not hold for root.
        if (::geteuid() == 0 && std::string_view(c.What).find("not written") != std::string_view::npos) continue;
        RunResult r = Run("nope\r");
        EXPECT_EQ(r.Exit, c.Exit) << r.Stderr;
        for (const auto& line : c.Lines) EXPECT_NE(r.Stderr.find(line), std::string::npos) << line << "\n" << r.Stderr;
        fs::remove_all(dir_ / "KORVANEX.CFG");
        fs::remove_all(dir_ / "KORVANEX.LOG");
    }
}

// KORVANEX.CFG holding a hash of the password instead of the password. The
// SHA-512 line was made by another tool (openssl passwd -6) for "Secret".
const std::string Sha512OfSecret =
    "$6$Zq3vE8kTnW1pLm0x$UPTftc/NgOWOmatW7D/dUCtZpdI46FOVYplZv4oY6JmR2Xm5z8NMk.EUy6huBsoM26LPrswLme8KQ38g1JUU//";

// The hash line korvanex-door --hash-password prints for the password on
// its standard input (not a terminal: read once).
std::string HashLineOf(const testsupport::TempDir& dir, const std::string& password) {
    WriteFile(dir / "pw.in", password + "\n");
    const std::string cmd = "'" KORVANEX_BINARY_DIR "/korvanex-door' --hash-password < '" + (dir / "pw.in").string() +
                            "' > '" + (dir / "hash.out").string() + "' 2> '" + (dir / "hash.err").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << ReadFile(dir / "hash.err");
    std::string out = ReadFile(dir / "hash.out");
    for (const char* f : {"pw.in", "hash.out", "hash.err"}) fs::remove(dir / f);
    EXPECT_FALSE(out.empty());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(GateRun, AHashLineGrantsItsPasswordAndRefusesEverythingElse) {
    const std::string yescrypt = HashLineOf(tmp_, "Secret");
    ASSERT_EQ(yescrypt.substr(0, 3), "$y$") << yescrypt;
    for (const std::string& hash : {Sha512OfSecret, yescrypt}) {
        SCOPED_TRACE(hash);
        // A field wide enough for the hash string itself.
        WriteFile(dir_ / "KORVANEX.CFG", hash + "\r\nwidth 255\r\n");
        fs::remove(dir_ / "KORVANEX.LOG");

        RunResult r = Run("Secret\rR");
        EXPECT_EQ(r.Exit, 0) << r.Stderr;
        EXPECT_NE(r.Screen.find(" Access Granted."), std::string::npos) << r.Screen;
        EXPECT_EQ(r.Stderr, "");
        EXPECT_FALSE(LogExists());
        ExpectRecordsHandedBack();

        r = Run(hash + "\r");  // the file's line typed as it stands
        EXPECT_EQ(r.Exit, 255) << r.Stderr;
        EXPECT_NE(r.Screen.find(" The password you have entered was wrong."), std::string::npos) << r.Screen;
        EXPECT_TRUE(std::regex_match(Log(), RefusalLine(static_cast<int>(hash.size())))) << Log();

        fs::remove(dir_ / "KORVANEX.LOG");
        r = Run("secret\r");
        EXPECT_EQ(r.Exit, 255) << r.Stderr;
        EXPECT_TRUE(std::regex_match(Log(), RefusalLine(6))) << Log();
        ExpectRecordsHandedBack();
    }
}

// A hash line that cannot match any password: told on standard error, and
// even the password it was made from is refused.
TEST_F(GateRun, ABrokenHashLineRefusesThePasswordAndSaysWhy) {
    WriteFile(dir_ / "KORVANEX.CFG", Sha512OfSecret.substr(0, Sha512OfSecret.size() - 1) + "\r\n");
    RunResult r = Run("Secret\rR");
    EXPECT_EQ(r.Exit, 255) << r.Stderr;
    EXPECT_NE(r.Stderr.find("korvanex: configuration file " + dir_.string() +
                            "/KORVANEX.CFG: the first line is a broken password hash; every attempt is refused"),
              std::string::npos)
        << r.Stderr;
    EXPECT_EQ(r.Screen.find("Access Granted"), std::string::npos) << r.Screen;
    EXPECT_TRUE(std::regex_match(Log(), RefusalLine(6))) << Log();
    ExpectRecordsHandedBack();
}

}  // namespace
