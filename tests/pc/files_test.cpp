// The run-time's file variables: record files with FileMode, text files with
// their line ends, Ctrl-Z, buffering and append, the I/O results and the
// checked form.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/files.h"
#include "pc/dos/start_up.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { StartUp(); }
    void TearDown() override { StartUp(); }
    void MakeFile(const std::string& name, const std::string& content) { testsupport::WriteFile(P(name), content); }
    std::string Content(const std::string& name) { return testsupport::ReadFile(P(name)); }
    std::string P(const std::string& name) { return dir + "/" + name; }

    TestMachine tm;
    testsupport::TempDir tmp_{"files"};
    const std::string dir = tmp_.str();
};

using Rec = std::array<std::uint8_t, 4>;

TEST_F(FilesTest, RecordFileWritesSeeksAndReadsWholeRecords) {
    RecordFile f;
    f.Assign(P("USERS.DAT"));
    ASSERT_EQ(f.Rewrite(4), 0);
    for (std::uint8_t i = 0; i < 3; ++i) {
        Rec r{i, i, i, i};
        ASSERT_EQ(f.Write(r), 0);
    }
    std::uint32_t n = 0;
    ASSERT_EQ(f.FileSize(n), 0);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(f.Seek(1), 0);
    Rec r{};
    ASSERT_EQ(f.Read(r), 0);
    EXPECT_EQ(r, (Rec{1, 1, 1, 1}));
    ASSERT_EQ(f.FilePos(n), 0);
    EXPECT_EQ(n, 2u);
    // Overwrite in place.
    ASSERT_EQ(f.Seek(0), 0);
    ASSERT_EQ(f.Write(Rec{9, 9, 9, 9}), 0);
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(Content("USERS.DAT"), std::string("\x09\x09\x09\x09\x01\x01\x01\x01\x02\x02\x02\x02", 12));
}

TEST_F(FilesTest, ShortRecordIsReadPastEndAndLeavesThePosition) {
    MakeFile("SHORT.DAT", std::string("\1\1\1\1\2\2", 6));
    RecordFile f;
    f.Assign(P("SHORT.DAT"));
    ASSERT_EQ(f.Reset(4), 0);
    Rec r{};
    ASSERT_EQ(f.Read(r), 0);
    EXPECT_EQ(f.Read(r), IoReadPastEnd);
    EXPECT_EQ(f.IoResult(), IoReadPastEnd);
    std::uint32_t pos = 0;
    ASSERT_EQ(f.FilePos(pos), 0);
    EXPECT_EQ(pos, 1u);
    std::uint32_t n = 9;
    ASSERT_EQ(f.FileSize(n), 0);
    EXPECT_EQ(n, 1u);  // whole records only
    f.Close();
}

TEST_F(FilesTest, RecordFileErrors) {
    RecordFile f;
    Rec r{};
    std::uint32_t n = 0;
    EXPECT_EQ(f.Read(r), IoFileNotOpen);
    EXPECT_EQ(f.Write(r), IoFileNotOpen);
    EXPECT_EQ(f.Seek(0), IoFileNotOpen);
    EXPECT_EQ(f.FileSize(n), IoFileNotOpen);
    EXPECT_EQ(f.Close(), IoFileNotOpen);
    f.Assign(P("MISSING.DAT"));
    EXPECT_EQ(f.Reset(4), DosErrFileNotFound);
    EXPECT_FALSE(f.IsOpen());
    f.Assign(P("NODIR/X.DAT"));
    EXPECT_EQ(f.Rewrite(4), DosErrPathNotFound);
}

TEST_F(FilesTest, ResetOpensWithFileMode) {
    MakeFile("EXPRESS.CF1", "cfg!");
    RecordFile a, b;
    a.Assign(P("EXPRESS.CF1"));
    b.Assign(P("EXPRESS.CF1"));
    FileMode = OpenReadWrite | ShareDenyAll;
    ASSERT_EQ(a.Reset(4), 0);
    EXPECT_EQ(b.Reset(4), DosErrSharingViolation);
    a.Close();
    FileMode = OpenRead;
    ASSERT_EQ(a.Reset(4), 0);
    EXPECT_EQ(a.Write(Rec{}), DosErrAccessDenied);  // opened for reading only
    a.Close();
    InitFiles();
    EXPECT_EQ(FileMode, 2);
}

TEST_F(FilesTest, CheckIoRaisesTheRunTimeError) {
    int code = RunProgram([this] {
        RecordFile f;
        f.Assign(P("MISSING.DAT"));
        CheckIo(f.Reset(1704));
        ADD_FAILURE() << "went on after a failed open";
    });
    EXPECT_EQ(code, 2);
    InitRuntime();
    EXPECT_EQ(RunProgram([] { CheckIo(0); }), 0);
    InitRuntime();
}

TEST_F(FilesTest, TextLinesEndInCrLfOrLfAndStopAtCtrlZ) {
    MakeFile("T.TXT",
             "one\r\ntwo\nthree\r\n\r\nlast\x1a"
             "after");
    TextFile t;
    t.Assign(P("T.TXT"));
    ASSERT_EQ(t.Reset(), 0);
    std::vector<std::string> lines;
    while (!t.Eof()) {
        PString line;
        ASSERT_EQ(t.ReadLn(line), 0);
        lines.push_back(line.str());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
    char c = 0;
    ASSERT_EQ(t.Read(c), 0);
    EXPECT_EQ(c, '\x1a');  // the end of the text, and it stays there
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.Close(), 0);
}

TEST_F(FilesTest, ReadCharEolnAndSkipLine) {
    MakeFile("C.TXT", "ab\r\ncd");
    TextFile t;
    t.Assign(P("C.TXT"));
    ASSERT_EQ(t.Reset(), 0);
    std::string seen;
    char c = 0;
    while (!t.Eoln()) {
        t.Read(c);
        seen += c;
    }
    EXPECT_EQ(seen, "ab");
    ASSERT_EQ(t.ReadLn(), 0);
    EXPECT_FALSE(t.Eoln());
    t.Read(c);
    EXPECT_EQ(c, 'c');
    t.Read(c);
    EXPECT_TRUE(t.Eoln());  // at the end of the file
    EXPECT_TRUE(t.Eof());
    t.Read(c);
    EXPECT_EQ(c, '\x1a');
    t.Close();
}

TEST_F(FilesTest, LongLinesAreCutAtTheStringsMaximum) {
    MakeFile("L.TXT", std::string(300, 'x') + "\r\nnext\r\n");
    TextFile t;
    t.Assign(P("L.TXT"));
    ASSERT_EQ(t.Reset(), 0);
    PString line;
    ASSERT_EQ(t.ReadLn(line), 0);
    EXPECT_EQ(line.size(), 255u);
    ShortString<3> small;
    ASSERT_EQ(t.ReadLn(small), 0);
    EXPECT_EQ(small, "nex");
    EXPECT_TRUE(t.Eof());
    t.Close();
}

TEST_F(FilesTest, InputIsReadThroughTheBuffer) {
    MakeFile("B.TXT", std::string(128, 'a') + std::string(100, 'b'));
    TextFile t;
    t.Assign(P("B.TXT"));
    ASSERT_EQ(t.Reset(), 0);
    char c = 0;
    t.Read(c);
    // The file shrinks under the reader: what the buffer holds is still read,
    // nothing after it.
    fs::resize_file(P("B.TXT"), 0);
    std::string rest;
    while (!t.Eof()) {
        t.Read(c);
        rest += c;
    }
    EXPECT_EQ(rest, std::string(127, 'a'));
    t.Close();
}

// A reader that takes the buffer's bytes in runs gets what Read gives byte
// by byte: the same bytes, the same end at a Ctrl-Z or the file's end.
TEST_F(FilesTest, BufferedRunsGiveWhatReadGives) {
    struct Case {
        const char* Name;
        std::string Bytes;
        std::size_t BufferSize;
    };
    const std::vector<Case> cases = {
        {"a short last block", std::string(300, 'a'), 128},
        {"whole blocks only", std::string(256, 'b'), 128},
        {"a Ctrl-Z in the second block", std::string(200, 'c') + "\x1a" + "after", 128},
        {"a Ctrl-Z first in a block", std::string(128, 'd') + "\x1a" + "after", 128},
        {"a Ctrl-Z first of all",
         "\x1a"
         "after",
         128},
        {"an empty file", "", 128},
        {"a buffer of one byte",
         "xyz\x1a"
         "after",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeFile("R.TXT", c.Bytes);
        std::string byRead;
        {
            TextFile t;
            t.Assign(P("R.TXT"));
            t.SetBufferSize(c.BufferSize);
            ASSERT_EQ(t.Reset(), 0);
            char ch = 0;
            while (!t.Eof() && t.Read(ch) == 0) byRead += ch;
        }
        TextFile t;
        t.Assign(P("R.TXT"));
        t.SetBufferSize(c.BufferSize);
        ASSERT_EQ(t.Reset(), 0);
        std::string byRuns;
        // Runs of 1, 2, 3, ... bytes, cut at what the buffer holds.
        for (std::size_t want = 1;; ++want) {
            const auto held = t.Buffered();
            ASSERT_EQ(held.empty(), t.Eof());
            if (held.empty()) break;
            EXPECT_LE(held.size(), c.BufferSize);
            const std::size_t take = std::min(want, held.size());
            byRuns.append(reinterpret_cast<const char*>(held.data()), take);
            t.Skip(take);
        }
        EXPECT_EQ(t.IoResult(), 0);
        EXPECT_EQ(byRuns, byRead);
        // Read goes on where the runs stopped: at the end of the text.
        char ch = 0;
        EXPECT_EQ(t.Read(ch), 0);
        EXPECT_EQ(ch, '\x1a');
        t.Close();
        // Closed, there is nothing to take, and IoResult says why.
        EXPECT_TRUE(t.Buffered().empty());
        EXPECT_EQ(t.IoResult(), IoFileNotOpen);
    }
}

// Bytes another node adds to a file that is being shown are taken when the
// buffer is read again, as Read takes them.
TEST_F(FilesTest, BufferedRunsSeeWhatAnotherWriterAdds) {
    MakeFile("G.TXT", std::string(128, 'a'));
    TextFile t;
    t.Assign(P("G.TXT"));
    t.SetInputOpenMode(ShareDenyNone);
    ASSERT_EQ(t.Reset(), 0);
    ASSERT_EQ(t.Buffered().size(), 128u);
    std::uint16_t writer = 0;
    ASSERT_EQ(DosOpen(P("G.TXT"), OpenReadWrite | ShareDenyNone, writer), 0);
    std::uint32_t at = 0;
    ASSERT_EQ(DosSeek(writer, 0, SeekFromEnd, at), 0);
    const std::string more =
        "added\x1a"
        "hidden";
    std::size_t put = 0;
    ASSERT_EQ(DosWrite(writer, std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()), put), 0);
    // What the buffer already holds is unchanged by the write.
    EXPECT_EQ(t.Buffered().size(), 128u);
    t.Skip(128);
    const auto added = t.Buffered();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(added.data()), added.size()), "added");
    t.Skip(added.size());
    EXPECT_TRUE(t.Eof());
    DosClose(writer);
    t.Close();
}

TEST_F(FilesTest, RewriteWritesCrLfLinesAndAppendAddsAfterTheText) {
    TextFile t;
    t.Assign(P("KORVANEX.LOG"));
    ASSERT_EQ(t.Rewrite(), 0);
    ASSERT_EQ(t.WriteLn("first"), 0);
    ASSERT_EQ(t.Write(std::string(300, 'y')), 0);  // more than a buffer
    ASSERT_EQ(t.WriteLn(), 0);
    ASSERT_EQ(t.Close(), 0);
    EXPECT_EQ(Content("KORVANEX.LOG"), "first\r\n" + std::string(300, 'y') + "\r\n");

    MakeFile("Z.LOG", "old\r\n\x1a");
    t.Assign(P("Z.LOG"));
    ASSERT_EQ(t.Append(), 0);
    ASSERT_EQ(t.WriteLn("new"), 0);
    ASSERT_EQ(t.Close(), 0);
    EXPECT_EQ(Content("Z.LOG"), "old\r\nnew\r\n");

    t.Assign(P("NONE.LOG"));
    EXPECT_EQ(t.Append(), DosErrFileNotFound);
}

TEST_F(FilesTest, TwoAppendersLoseNoLine) {
    MakeFile("KORVANEX.LOG", "");
    TextFile a, b;
    a.Assign(P("KORVANEX.LOG"));
    b.Assign(P("KORVANEX.LOG"));
    FileMode = OpenReadWrite | ShareDenyWrite;  // as left by the last record read
    ASSERT_EQ(a.Append(), 0);
    ASSERT_EQ(b.Append(), 0);
    a.WriteLn("node 1");
    b.WriteLn("node 2");
    ASSERT_EQ(b.Close(), 0);
    ASSERT_EQ(a.Close(), 0);
    EXPECT_EQ(Content("KORVANEX.LOG"), "node 2\r\nnode 1\r\n");
}

// Many nodes refusing at the same moment, the log missing at the start of
// each round: every line arrives, whole, however the appends interleave. The
// lines are longer than the text buffer, so a line written in parts would
// show torn.
TEST_F(FilesTest, ManyProcessesAppendingAtOnceLoseAndTearNoLine) {
    constexpr int Rounds = 15, Nodes = 10, LinesEach = 8;
    const std::string path = P("KORVANEX.LOG");
    auto lineOf = [](int node, int n) {
        return "node " + std::to_string(node) + " line " + std::to_string(n) + " " + std::string(150, 'a' + node);
    };
    for (int round = 0; round < Rounds; ++round) {
        fs::remove(path);
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int node = 0; node < Nodes; ++node) {
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                char go;
                (void)!::read(gate[0], &go, 1);  // all start together
                int failures = 0;
                for (int n = 0; n < LinesEach; ++n) {
                    TextFile log;
                    log.Assign(path);
                    failures += CreateFileIfMissing(path) != 0;
                    failures += log.Append() != 0;
                    failures += log.WriteLn(lineOf(node, n)) != 0;
                    failures += log.Close() != 0;
                }
                ::_exit(failures);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        std::string expected, log = Content("KORVANEX.LOG");
        std::vector<std::string> lines, wanted;
        for (std::size_t at = 0; at < log.size();) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos) end = log.size();
            lines.push_back(log.substr(at, end - at));
            at = end + 2;
        }
        for (int node = 0; node < Nodes; ++node)
            for (int n = 0; n < LinesEach; ++n) wanted.push_back(lineOf(node, n));
        std::sort(lines.begin(), lines.end());
        std::sort(wanted.begin(), wanted.end());
        ASSERT_EQ(lines, wanted) << "round " << round;
    }
}

// A line that does not fit on the disk goes in not at all, so the next one
// is not glued onto half of it.
TEST_F(FilesTest, AFullDiskLeavesNoHalfLine) {
    const std::string path = P("FULL.LOG");
    MakeFile("FULL.LOG", "first\r\n");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{40, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &lim);
        TextFile t;
        t.Assign(path);
        if (t.Append() != 0) _exit(1);
        t.WriteLn(std::string(50, 'z'));
        if (t.Close() != IoDiskWrite) _exit(2);
        if (t.Append() != 0) _exit(3);
        t.WriteLn("short");
        _exit(t.Close());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Content("FULL.LOG"), "first\r\nshort\r\n");
}

TEST_F(FilesTest, TextFileErrors) {
    MakeFile("E.TXT", "x\r\n");
    TextFile t;
    PString line;
    EXPECT_EQ(t.ReadLn(line), IoFileNotOpen);
    EXPECT_EQ(t.Write("x"), IoFileNotOpen);
    EXPECT_EQ(t.Close(), IoFileNotOpen);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.IoResult(), IoFileNotOpen);

    t.Assign(P("E.TXT"));
    ASSERT_EQ(t.Reset(), 0);
    EXPECT_EQ(t.Write("x"), IoNotOpenForOutput);
    t.Close();
    ASSERT_EQ(t.Append(), 0);
    EXPECT_EQ(t.ReadLn(line), IoNotOpenForInput);
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.IoResult(), IoNotOpenForInput);
    t.Close();

    t.Assign(P("MISSING.TXT"));
    EXPECT_EQ(t.Reset(), DosErrFileNotFound);
    EXPECT_FALSE(t.IsOpen());
}

TEST_F(FilesTest, TextResetIgnoresFileModeUnlessGivenAnInputOpenMode) {
    MakeFile("S.TXT", "x");
    TextFile a, b;
    a.Assign(P("S.TXT"));
    b.Assign(P("S.TXT"));
    // FileMode is for record files: a plain text file opens for reading in
    // compatibility mode, whatever sharing the last record open left.
    FileMode = OpenReadWrite | ShareDenyAll;
    ASSERT_EQ(a.Reset(), 0);
    EXPECT_EQ(b.Reset(), 0);
    std::uint16_t h = 0;
    ASSERT_EQ(DosOpen(P("S.TXT"), OpenReadWrite | ShareDenyNone, h), 0);  // a writer is not locked out
    DosClose(h);
    EXPECT_EQ(a.Write("x"), IoNotOpenForOutput);  // and it only reads
    a.Close();
    b.Close();
    // An input open mode of its own gives the sharing bits, with read access.
    FileMode = DefaultFileMode;
    a.SetInputOpenMode(OpenReadWrite | ShareDenyAll);
    ASSERT_EQ(a.Reset(), 0);
    EXPECT_EQ(b.Reset(), DosErrSharingViolation);
    a.Close();
    a.SetInputOpenMode(ShareDenyNone);
    b.SetInputOpenMode(ShareDenyNone);
    ASSERT_EQ(a.Reset(), 0);
    EXPECT_EQ(b.Reset(), 0);
    a.Close();
    b.Close();
    // A new Assign makes it a plain text file again.
    a.SetInputOpenMode(ShareDenyAll);
    a.Assign(P("S.TXT"));
    ASSERT_EQ(a.Reset(), 0);
    EXPECT_EQ(b.Reset(), 0);
}

// A write the disk cannot take is an error, not a silent loss. The host's
// file-size limit stands in for a full disk; a child process keeps the limit
// away from the other tests.
TEST_F(FilesTest, AFullDiskIsADiskWriteError) {
    std::string path = P("FULL.LOG");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        TextFile t;
        t.Assign(path);
        if (t.Rewrite() != 0) _exit(1);
        std::uint16_t w = t.Write(std::string(200, 'z'));
        std::uint16_t c = t.Close();
        _exit(w != 0 ? w : c);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), IoDiskWrite);
}

}  // namespace
}  // namespace pc
