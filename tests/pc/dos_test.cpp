// DOS file services on host files: path mapping and case matching, the
// attribute call, the DOS error numbers, and sharing modes between handles and
// between processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/start_up.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// Drives the DOS file calls against real host files in a temporary folder and checks the error
// numbers, the data and what is left on disk. A test lays out files with MakeFile, opens them by
// DOS-style paths through Open, and reads them back either through the handle with ReadAll or
// straight from the host with Content. Open handles are state shared by the whole process, so a
// test must close what it opens before TearDown counts them. The sharing tests add forked children
// and host locks as rivals for a file, while the wildcard and date tests need no fixture.
class DosTest : public ::testing::Test {
protected:
    void SetUp() override { StartUp(); }
    void TearDown() override {
        // The count is taken before StartUp runs again, so a leaked handle is reported against the
        // test that left it.
        EXPECT_EQ(DosOpenHandleCount(), 0u) << "a handle was left open";
        StartUp();
    }

    // Parent folders are made first, so rel may name a nested path. It goes to the host exactly as
    // spelled, which lets a test choose the case on disk and then ask for another.
    void MakeFile(const std::string& rel, const std::string& content) {
        fs::create_directories(fs::path(P(rel)).parent_path());
        testsupport::WriteFile(P(rel), content);
    }
    std::string Content(const std::string& rel) { return testsupport::ReadFile(P(rel)); }
    std::string P(const std::string& rel) { return dir + "/" + rel; }

    // Opens, and gives the handle or the error number as a negative value.
    int Open(const std::string& path, std::uint8_t mode) {
        std::uint16_t h = 0;
        std::uint16_t r = DosOpen(path, mode, h);
        // The minus works on r promoted to int, so error 2 comes back as -2 and not as a large
        // unsigned number. Callers therefore test for a result above 0 to know that they have a
        // handle.
        return r == 0 ? h : -r;
    }
    // Makes one read of at most 4096 bytes from the handle's current position and moves that
    // position on. At the end of the file n is 0 and the result is an empty string.
    std::string ReadAll(std::uint16_t h) {
        std::vector<std::uint8_t> buf(4096);
        std::size_t n = 0;
        EXPECT_EQ(DosRead(h, buf, n), 0);
        return std::string(buf.begin(), buf.begin() + static_cast<long>(n));
    }

    TestMachine tm;
    testsupport::TempDir tmp_{"dos"};
    // Initialised from tmp_, so it must stay declared after it: members are built in the order of
    // declaration.
    const std::string dir = tmp_.str();
};

TEST_F(DosTest, NamesMatchWithoutRegardToCaseWhenTheExactNameIsMissing) {
    MakeFile("Bbs/pcedoor.da1", "drop");
    // These two names can exist side by side only where the host tells case apart. Their contents
    // show which of them an open reached.
    MakeFile("Bbs/EXACT.txt", "upper");
    MakeFile("Bbs/exact.TXT", "lower");
    for (std::string path : {dir + "\\BBS\\PCEDOOR.DA1", dir + "/bbs/PceDoor.Da1", dir + "\\\\BBS//pcedoor.da1"}) {
        int h = Open(path, OpenRead);
        ASSERT_GT(h, 0) << path;
        EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(h)), "drop");
        DosClose(static_cast<std::uint16_t>(h));
    }
    // The exact name wins over a case variant.
    int h = Open(dir + "/Bbs/exact.TXT", OpenRead);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(h)), "lower");
    DosClose(static_cast<std::uint16_t>(h));
    // A new file gets the name as given, in the folder that matched.
    std::uint16_t c = 0;
    // BBS resolves to the existing Bbs, but NEW.LOG matches nothing there and keeps its capitals.
    // The check below asks the host directly, so the spelling must be exact.
    ASSERT_EQ(DosCreate(dir + "\\BBS\\NEW.LOG", c), 0);
    DosClose(c);
    EXPECT_TRUE(fs::exists(P("Bbs/NEW.LOG")));
}

TEST_F(DosTest, DriveLettersMapToHostFolders) {
    MakeFile("Doors/GATE.CFG", "cfg");
    // The variable's last letter names the drive, and its value is the host folder that stands for
    // the drive's root.
    tm.machine().Env["ZORBEX_DRIVE_D"] = dir;
    EXPECT_EQ(HostPath("d:\\doors\\gate.cfg"), P("Doors/GATE.CFG"));
    // With no separator after the colon the path still starts at the mapped folder, just as the
    // form above does.
    EXPECT_EQ(HostPath("D:doors\\gate.cfg"), P("Doors/GATE.CFG"));
    // Without a mapping C: is the host's root, and a path without a drive
    // starts from it too.
    EXPECT_EQ(HostPath("C:\\tmp"), "/tmp");
    EXPECT_EQ(HostPath("\\tmp"), "/tmp");
    // Mapping C: also moves rooted paths that name no drive: \DOORS now leads to dir/Doors instead
    // of a folder under the host's root.
    tm.machine().Env["ZORBEX_DRIVE_C"] = dir;
    EXPECT_EQ(HostPath("\\DOORS"), P("Doors"));
    // An unmapped drive other than C: is no drive.
    std::uint16_t h = 0;
    EXPECT_EQ(DosOpen("E:\\GATE.CFG", OpenRead, h), DosErrInvalidDrive);
    std::uint8_t attr = 0;
    EXPECT_EQ(DosGetAttributes("E:\\GATE.CFG", attr), DosErrInvalidDrive);
}

TEST_F(DosTest, RelativePathsStartAtTheCurrentDirectory) {
    MakeFile("Work/KORVANEX.CFG", "secret");
    fs::path old = fs::current_path();
    fs::current_path(P("Work"));
    int h = Open("korvanex.cfg", OpenRead);
    // The current directory belongs to the whole process, so it is put back before the first
    // assertion that could leave the test early. The handle stays usable after the change.
    fs::current_path(old);
    ASSERT_GT(h, 0);
    EXPECT_EQ(ReadAll(static_cast<std::uint16_t>(h)), "secret");
    DosClose(static_cast<std::uint16_t>(h));
}

TEST_F(DosTest, AttributesTellFilesFromDirectories) {
    MakeFile("Sub/FILE.TXT", "x");
    // Starts with every bit set, so a call that returned 0 without ever writing attr would fail
    // the later check that a plain file has no directory or volume bit.
    std::uint8_t attr = 0xFF;
    ASSERT_EQ(DosGetAttributes(dir + "\\SUB", attr), 0);
    EXPECT_EQ(attr & AttrDirectory, AttrDirectory);
    ASSERT_EQ(DosGetAttributes(dir + "\\SUB\\FILE.TXT", attr), 0);
    EXPECT_EQ(attr & (AttrDirectory | AttrVolumeLabel), 0);
    // FILE.TXT would match this mask, but the attribute call does not search: a wildcard counts as
    // a file that is not there.
    EXPECT_EQ(DosGetAttributes(dir + "\\SUB\\*.TXT", attr), DosErrFileNotFound);
    EXPECT_EQ(DosGetAttributes(dir + "\\SUB\\NONE.TXT", attr), DosErrFileNotFound);
    EXPECT_EQ(DosGetAttributes(dir + "\\NODIR\\NONE.TXT", attr), DosErrPathNotFound);
    if (geteuid() != 0) {  // root may write anything
        chmod(P("Sub/FILE.TXT").c_str(), 0444);
        ASSERT_EQ(DosGetAttributes(dir + "\\SUB\\FILE.TXT", attr), 0);
        EXPECT_EQ(attr & AttrReadOnly, AttrReadOnly);
        EXPECT_EQ(Open(dir + "\\SUB\\FILE.TXT", OpenReadWrite), -DosErrAccessDenied);
    }
}

TEST_F(DosTest, ErrorNumbers) {
    MakeFile("Sub/FILE.TXT", "x");
    // A host open of a FIFO for reading or writing alone normally blocks until the other end is
    // opened. Nobody opens it here, so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(P("Sub/FIFO").c_str(), 0600), 0);
    struct Case {
        std::string Path;
        std::uint8_t Mode;
        std::uint16_t Error;
    };
    // A missing last part is "file not found", while a missing folder, or a file used as one
    // (FILE.TXT\X), is "path not found". Folders, FIFOs and devices exist but are refused with
    // "access denied", even for reading.
    for (const Case& c : std::vector<Case>{{dir + "\\SUB\\MISSING", OpenRead, DosErrFileNotFound},
                                           {dir + "\\NODIR\\MISSING", OpenRead, DosErrPathNotFound},
                                           {dir + "\\SUB\\FILE.TXT\\X", OpenRead, DosErrPathNotFound},
                                           {dir + "\\SUB", OpenRead, DosErrAccessDenied},
                                           {dir + "\\SUB", OpenReadWrite, DosErrAccessDenied},
                                           // Neither may wait in the host's open.
                                           {dir + "\\SUB\\FIFO", OpenRead, DosErrAccessDenied},
                                           {dir + "\\SUB\\FIFO", OpenWrite, DosErrAccessDenied},
                                           {dir + "\\SUB\\FIFO", OpenReadWrite, DosErrAccessDenied},
                                           {"/dev/null", OpenRead, DosErrAccessDenied},
                                           {dir + "\\SUB\\FILE.TXT", 3, DosErrInvalidAccess},
                                           {dir + "\\SUB\\FILE.TXT", 0x50, DosErrInvalidAccess},
                                           {"", OpenRead, DosErrFileNotFound}})
        EXPECT_EQ(Open(c.Path, c.Mode), -c.Error) << c.Path << " mode " << int(c.Mode);

    std::vector<std::uint8_t> buf(4);
    std::size_t n = 0;
    // Nothing is open at this point, so a low number and a very high one must both be refused.
    EXPECT_EQ(DosRead(4, buf, n), DosErrBadHandle);
    EXPECT_EQ(DosRead(999, buf, n), DosErrBadHandle);
    EXPECT_EQ(DosClose(77), DosErrBadHandle);

    // Access is checked per handle.
    int w = Open(dir + "\\SUB\\FILE.TXT", OpenWrite);
    ASSERT_GT(w, 0);
    EXPECT_EQ(DosRead(static_cast<std::uint16_t>(w), buf, n), DosErrAccessDenied);
    DosClose(static_cast<std::uint16_t>(w));
    int r = Open(dir + "\\SUB\\FILE.TXT", OpenRead);
    ASSERT_GT(r, 0);
    EXPECT_EQ(DosWrite(static_cast<std::uint16_t>(r), buf, n), DosErrAccessDenied);
    EXPECT_EQ(DosClose(static_cast<std::uint16_t>(r)), 0);
    // The first close freed the number, so a second close of it is an error and not a silent
    // success.
    EXPECT_EQ(DosClose(static_cast<std::uint16_t>(r)), DosErrBadHandle);

    std::uint16_t created = 0;
    // Create refuses the FIFO just as an open does, yet delete removes it, since that needs only
    // the name.
    EXPECT_EQ(DosCreate(dir + "\\SUB\\FIFO", created), DosErrAccessDenied);
    EXPECT_EQ(DosDelete(dir + "\\SUB\\FIFO"), 0);
}

TEST_F(DosTest, TooManyOpenFiles) {
    MakeFile("F", "x");
    std::vector<std::uint16_t> open;
    // The loop below ends on the first failing open and leaves its error in r. The bound of 1000
    // keeps it finite should no limit exist, in which case r stays 0 and the check fails.
    // Deny-none lets the many opens of one file pass each other.
    std::uint16_t h = 0, r = 0;
    while ((r = DosOpen(P("F"), OpenRead | ShareDenyNone, h)) == 0 && open.size() < 1000) open.push_back(h);
    EXPECT_EQ(r, DosErrTooManyOpenFiles);
    // Only a lower bound is checked, so the exact size of the handle table may change.
    EXPECT_GE(open.size(), 15u);
    // A handle given back can be taken again.
    DosClose(open.back());
    open.pop_back();
    EXPECT_EQ(DosOpen(P("F"), OpenRead, h), 0);
    open.push_back(h);
    for (auto x : open) DosClose(x);
}

TEST_F(DosTest, ReadWriteSeekAndTruncate) {
    std::uint16_t h = 0;
    ASSERT_EQ(DosCreate(P("DATA"), h), 0);
    std::string text = "0123456789";
    std::size_t n = 0;
    ASSERT_EQ(DosWrite(h, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), n), 0);
    EXPECT_EQ(n, 10u);
    std::uint32_t pos = 0;
    // The offset is signed: 4 back from the end of 10 bytes is position 6, which leaves "6789" to
    // read.
    ASSERT_EQ(DosSeek(h, -4, SeekFromEnd, pos), 0);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(ReadAll(h), "6789");
    EXPECT_EQ(ReadAll(h), "");  // 0 bytes at the end
    ASSERT_EQ(DosSeek(h, 3, SeekFromStart, pos), 0);
    // With the position at 3, the empty write cuts the file from 10 bytes to 3, so "012" remains.
    // Code that skips empty writes as having nothing to do would break this.
    ASSERT_EQ(DosWrite(h, {}, n), 0);  // a write of nothing ends the file here
    DosClose(h);
    EXPECT_EQ(Content("DATA"), "012");

    // Create truncates an existing file.
    ASSERT_EQ(DosCreate(P("DATA"), h), 0);
    DosClose(h);
    EXPECT_EQ(Content("DATA"), "");
}

TEST_F(DosTest, DeleteRemovesOnlyFilesNobodyHolds) {
    MakeFile("Sub/A", "a");
    EXPECT_EQ(DosDelete(dir + "\\SUB"), DosErrAccessDenied);
    EXPECT_EQ(DosDelete(dir + "\\SUB\\MISSING"), DosErrFileNotFound);
    int h = Open(dir + "\\SUB\\A", OpenRead | ShareDenyNone);
    ASSERT_GT(h, 0);
    // The holder denies nothing to others and is in this same process, yet its open handle alone
    // blocks the delete.
    EXPECT_EQ(DosDelete(dir + "\\SUB\\A"), DosErrSharingViolation);
    DosClose(static_cast<std::uint16_t>(h));
    EXPECT_EQ(DosDelete(dir + "\\sub\\a"), 0);
    EXPECT_FALSE(fs::exists(P("Sub/A")));
}

// The DOS sharing rules: a second open passes when neither open denies what
// the other does.
TEST_F(DosTest, SharingModesBetweenTwoOpens) {
    MakeFile("SHARED", "data");
    // These must be constants: the ORed values below are ints, and the braces of Case accept an
    // int for a byte only when its value is known at compile time to fit.
    constexpr std::uint8_t R = OpenRead, W = OpenWrite, RW = OpenReadWrite;
    struct Case {
        std::uint8_t First, Second;
        bool SecondOpens;
    };
    // Each pair is checked in both directions. For R with deny-read, then W with deny-none, the
    // second only writes, which the first allows, and it denies nothing itself, so it opens. Swap
    // the second's W for R and the first's denial refuses it.
    for (Case c : {
             Case{R | ShareDenyNone, R | ShareDenyNone, true},
             Case{RW | ShareDenyNone, RW | ShareDenyNone, true},
             Case{R | ShareDenyAll, R | ShareDenyNone, false},
             Case{R | ShareDenyNone, R | ShareDenyAll, false},  // the second would deny the first's reading
             Case{R | ShareDenyWrite, R | ShareDenyWrite, true},
             Case{R | ShareDenyWrite, W | ShareDenyNone, false},
             Case{R | ShareDenyWrite, RW | ShareDenyNone, false},
             Case{RW | ShareDenyNone, R | ShareDenyWrite, false},  // the first writes
             Case{R | ShareDenyRead, W | ShareDenyNone, true},
             Case{R | ShareDenyRead, R | ShareDenyNone, false},
             Case{W | ShareDenyRead, W | ShareDenyRead, true},  // both deny reading, neither reads
             Case{RW | ShareCompat, RW | ShareCompat, true},
             Case{RW | ShareCompat, R | ShareDenyWrite, false},  // compatibility mode still writes
             Case{R | ShareDenyWrite, RW | ShareCompat, false},  // and must pass the other's denial
             Case{R | ShareDenyWrite, R | ShareCompat, true},
         }) {
        int a = Open(P("SHARED"), c.First);
        ASSERT_GT(a, 0) << int(c.First);
        int b = Open(P("SHARED"), c.Second);
        if (c.SecondOpens) {
            EXPECT_GT(b, 0) << std::hex << int(c.First) << " then " << int(c.Second);
        } else {
            EXPECT_EQ(b, -DosErrSharingViolation) << std::hex << int(c.First) << " then " << int(c.Second);
        }
        // A refused open gave a negative number, which must not be cast into a handle.
        if (b > 0) DosClose(static_cast<std::uint16_t>(b));
        DosClose(static_cast<std::uint16_t>(a));
        // Closing gives everything back.
        int again = Open(P("SHARED"), R | ShareDenyAll);
        // Deny-all clashes with a reader or writer still registered, so this open passes only if
        // the closes above released both claims.
        EXPECT_GT(again, 0);
        if (again > 0) DosClose(static_cast<std::uint16_t>(again));
    }
}

TEST_F(DosTest, CreateMustPassTheSharingRulesBeforeItTruncates) {
    MakeFile("BBS.DAT", "counters");
    int h = Open(P("BBS.DAT"), OpenRead | ShareDenyWrite);
    ASSERT_GT(h, 0);
    std::uint16_t c = 0;
    // Create needs to write, which the holder denies. Truncating as part of the host's open, ahead
    // of the sharing check, would empty the file even though the caller is told the call was
    // refused.
    EXPECT_EQ(DosCreate(P("BBS.DAT"), c), DosErrSharingViolation);
    DosClose(static_cast<std::uint16_t>(h));
    EXPECT_EQ(Content("BBS.DAT"), "counters");  // nothing lost
}

// What a second process (another node) gets when it opens the file.
int OpenInChild(const std::string& path, std::uint8_t mode) {
    pid_t pid = fork();
    if (pid == 0) {
        std::uint16_t h = 0;
        std::uint16_t r = DosOpen(path, mode, h);
        // _exit skips the destructors and exit handlers the child copied from the parent, which
        // would otherwise clean up the parent's things, such as its temporary folder. The DOS
        // error travels as the exit status, where 0 means that the file opened.
        _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no DOS error number equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whatever lock another program holds on the whole file, an open comes back
// at once, refused as a sharing violation, and succeeds once it is gone.
TEST_F(DosTest, AnotherProgramsLockRefusesTheOpenWithoutWaiting) {
    MakeFile("PCEDOOR.DA1", "drop");
    struct Case {
        const char* What;
        bool Flock;  // else a whole-file record lock
    };
    // On Linux flock locks and record locks do not see each other on a local file, so an open that
    // probed for only one kind would miss the other.
    for (const Case& c : std::vector<Case>{{"flock", true}, {"record lock", false}}) {
        // The other program: a separate open of the file, as flock(1) makes.
        int other = ::open(P("PCEDOOR.DA1").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        if (c.Flock) {
            ASSERT_EQ(::flock(other, LOCK_EX), 0);
        } else {
            // The zeroed start and length cover the whole file, as a length of 0 runs to the end
            // however far the file grows.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            // This kind of lock belongs to the open file and not to the process, so it conflicts
            // with the DOS open even though both are made in this process. An ordinary F_SETLK
            // lock would not.
            ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &fl), 0);
        }
        for (std::uint8_t mode : {OpenRead | ShareDenyNone, OpenReadWrite | ShareDenyAll, OpenWrite | ShareCompat})
            EXPECT_EQ(Open(P("PCEDOOR.DA1"), mode), -DosErrSharingViolation) << c.What << " mode " << int(mode);
        // The refusal also keeps the file in place for the open below and for the second round.
        EXPECT_EQ(DosDelete(P("PCEDOOR.DA1")), DosErrSharingViolation) << c.What;
        ::close(other);
        int h = Open(P("PCEDOOR.DA1"), OpenReadWrite | ShareDenyAll);
        EXPECT_GT(h, 0) << c.What;
        if (h > 0) DosClose(static_cast<std::uint16_t>(h));
    }
}

TEST_F(DosTest, SharingModesHoldBetweenProcesses) {
    MakeFile("PCEDOOR.DA1", "drop");
    int h = Open(P("PCEDOOR.DA1"), OpenReadWrite | ShareDenyAll);
    ASSERT_GT(h, 0);
    // The child asks only to read and denies nothing, so the refusal comes from the parent's
    // deny-all. The same open after the close gives 0, which shows that the handle was the cause.
    EXPECT_EQ(OpenInChild(P("PCEDOOR.DA1"), OpenRead | ShareDenyNone), DosErrSharingViolation);
    DosClose(static_cast<std::uint16_t>(h));
    EXPECT_EQ(OpenInChild(P("PCEDOOR.DA1"), OpenRead | ShareDenyNone), 0);

    h = Open(P("PCEDOOR.DA1"), OpenRead | ShareDenyWrite);
    ASSERT_GT(h, 0);
    // Both sides deny writing and neither writes, so two readers in separate processes get along.
    // The next child wants to write and is refused.
    EXPECT_EQ(OpenInChild(P("PCEDOOR.DA1"), OpenRead | ShareDenyWrite), 0);
    EXPECT_EQ(OpenInChild(P("PCEDOOR.DA1"), OpenReadWrite | ShareDenyNone), DosErrSharingViolation);
    DosClose(static_cast<std::uint16_t>(h));
}

// Name and extension are matched apart, without regard to case, and split at the last dot. A star
// takes the rest of its own part, and a question mark takes one character or, at the end of the
// part, none.
TEST(DosWildcard, FollowsTheDosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // In R*E.TXT the E after the star is ignored, so RXYZ.TXT matches. A pattern without a dot
    // asks for an empty extension, so * takes README but not README.TXT, while *.* takes both. For
    // archive.tar.gz the name is "archive.tar" and the extension "gz", so ARCHIVE.GZ fails.
    const Case cases[] = {
        {"*.ZIP", "a.zip", true},
        {"*.ZIP", "A.ZIPX", false},
        {"*.*", "README", true},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
        {"A?.TXT", "A.TXT", true},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "ABC.TXT", false},
        {"R*E.TXT", "RXYZ.TXT", true},
        {"READ?E.T?T", "readme.txt", true},
        {"*.TX?", "notes.tx", true},
        {"*.T", "notes.tx", false},
        {"ARCHIVE.GZ", "archive.tar.gz", false},
        {"*.GZ", "archive.tar.gz", true},
        {"README.TXT", "ReadMe.Txt", true},
        {"?????", "ABC", true},
    };
    for (const Case& c : cases) EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(DosTest, FindFirstAndNextGiveTheMatchesInNameOrderWithTheirStamps) {
    MakeFile("FILES/B.ZIP", "bb");
    MakeFile("FILES/a.zip", "a");
    MakeFile("FILES/C.TXT", "c");
    MakeFile("FILES/.hidden.zip", "h");
    // A folder whose name fits the mask, so that only the attribute argument decides whether it is
    // listed.
    fs::create_directories(P("FILES/SUB.ZIP"));
    std::uint16_t h = 0;
    ASSERT_EQ(DosOpen(P("FILES/B.ZIP"), OpenReadWrite, h), 0);
    // DOS keeps seconds in steps of two, so an even 30 comes back unchanged and the stamps can be
    // compared for equality.
    const std::uint32_t stamp = PackDosDateTime(LocalDateTime{2024, 2, 29, 0, 13, 45, 30, 0});
    ASSERT_EQ(DosSetFileTime(h, stamp), 0);
    std::uint32_t back = 0;
    EXPECT_EQ(DosGetFileTime(h, back), 0);
    EXPECT_EQ(back, stamp);
    DosClose(h);

    struct Case {
        std::string mask;
        std::uint8_t attributes;
        std::vector<std::string> names;
    };
    // The attribute argument adds kinds of entry to the ordinary files, which are listed even with
    // 0x00. So 0x10 brings in SUB.ZIP but leaves out the hidden file. The order is by character
    // code, not by letter: the dot comes before capitals and capitals before small letters, which
    // puts B.ZIP and SUB.ZIP ahead of a.zip.
    const Case cases[] = {
        // Read-only, hidden, system, archive: the dot-file too, no folder.
        {"\\files\\*.ZIP", 0x27, {".hidden.zip", "B.ZIP", "a.zip"}},
        {"\\files\\*.ZIP", 0x00, {"B.ZIP", "a.zip"}},
        {"\\FILES\\*.TXT", 0x27, {"C.TXT"}},
        {"\\files\\*.ZIP", 0x10, {"B.ZIP", "SUB.ZIP", "a.zip"}},
    };
    for (const Case& c : cases) {
        DosSearchRecord s;
        std::vector<std::string> found;
        // The record s carries the search from one call to the next, so the same one must be
        // passed to DosFindNext. Running out of matches is reported as an error number, which is
        // what ends the loop.
        std::uint16_t r = DosFindFirst(dir + c.mask, c.attributes, s);
        while (r == 0) {
            found.push_back(s.Name);
            if (s.Name == "B.ZIP") {
                EXPECT_EQ(s.Size, 2u);
                EXPECT_EQ(s.Time, stamp);
                EXPECT_EQ(s.Attr, AttrArchive);
            }
            if (s.Name == "SUB.ZIP") {
                EXPECT_EQ(s.Attr, AttrDirectory);
            }
            r = DosFindNext(s);
        }
        EXPECT_EQ(r, DosErrNoMoreFiles);
        EXPECT_EQ(found, c.names) << c.mask << " " << int(c.attributes);
    }
}

TEST_F(DosTest, FindFirstTellsAMissingFolderFromNoMatch) {
    MakeFile("FILES/A.TXT", "a");
    DosSearchRecord s;
    EXPECT_EQ(DosFindFirst(dir + "\\FILES\\*.ZIP", 0x27, s), DosErrNoMoreFiles);
    EXPECT_EQ(DosFindFirst(dir + "\\NOWHERE\\*.ZIP", 0x27, s), DosErrPathNotFound);
    // A.TXT exists but is a file, so using it as a folder is a path error and not an empty search.
    EXPECT_EQ(DosFindFirst(dir + "\\FILES\\A.TXT\\*.*", 0x27, s), DosErrPathNotFound);
    // A record whose DosFindFirst failed holds no search to go on with, so the next call simply
    // reports the end.
    EXPECT_EQ(DosFindNext(s), DosErrNoMoreFiles);
    // A bare pattern searches the current folder.
    testsupport::TempDir cwd("find", testsupport::TempDir::Enter::Yes);
    testsupport::WriteFile(cwd / "X.ZIP", "x");
    ASSERT_EQ(DosFindFirst("*.ZIP", 0x27, s), 0);
    EXPECT_EQ(s.Name, "X.ZIP");
}

TEST(DosDateTime, PacksAndUnpacksTheDosForm) {
    struct Case {
        LocalDateTime in;
        std::uint32_t packed;
        LocalDateTime out;
    };
    // The date fills the high 16 bits as year since 1980, month and day, and the time the low 16
    // as hour, minute and half the seconds. 1996 is stored as 16, and 59 seconds as 29, which
    // unpacks to 58. A date outside 1980 to 2107 moves to the nearest end of the range together
    // with its time, so noon in 1975 becomes midnight on the first day.
    const Case cases[] = {
        {{1980, 1, 1, 0, 0, 0, 0, 0}, 0x00210000, {1980, 1, 1, 0, 0, 0, 0, 0}},
        {{1996, 11, 18, 1, 23, 59, 59, 50},
         (16u << 25 | 11u << 21 | 18u << 16) | (23u << 11 | 59u << 5 | 29u),
         {1996, 11, 18, 0, 23, 59, 58, 0}},
        {{1975, 6, 1, 0, 12, 0, 0, 0}, 0x00210000, {1980, 1, 1, 0, 0, 0, 0, 0}},  // before DOS's first day
        {{2150, 1, 1, 0, 0, 0, 0, 0}, 0xFF9FBF7D, {2107, 12, 31, 0, 23, 59, 58, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackDosDateTime(c.in), c.packed) << c.in.Year;
        LocalDateTime t = UnpackDosDateTime(c.packed);
        // Only these six fields are compared. The fourth and the last field of the input are not
        // in the packed form.
        EXPECT_EQ(std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second),
                  std::tie(c.out.Year, c.out.Month, c.out.Day, c.out.Hour, c.out.Minute, c.out.Second));
    }
}

}  // namespace
}  // namespace pc
