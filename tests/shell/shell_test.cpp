// The shell module against the test machine: the child's environment, the
// interpreter and program search, redirections, the swap's choices and the
// door's memory coming back byte for byte around real host children.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/input/hotkeys.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_memory.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory_managers.h"
#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "shell/shell.h"
#include "start_shell.h"
#include "support/files.h"

namespace {

using namespace shell;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Fixture for tests that start real host programs from a temporary folder. Start has to run before
// the code that needs a drive, a variable or an interpreter, because it fills the machine's
// environment and then starts the shell module on it. Memory tests call FillPattern, keep an
// Image, spawn a child and compare a second Image with the first.
class ShellTest : public ::testing::Test {
protected:
    // The door's folder is the current one, reached as drive D: too.
    void Start(std::map<std::string, std::string> env = {}) {
        auto& m = tm.machine();
        // Assigned whole, so another Start in the same test begins from these three variables
        // again and keeps nothing that an earlier call set.
        m.Env = {{"PATH", "/usr/bin:/bin"}, {"ZORBEX_DRIVE_D", dir.str()}, {"FOO", "bar baz"}};
        for (auto& [k, v] : env) {
            // An empty value takes the variable out instead of setting it to nothing. A test can
            // drop one of the defaults this way.
            if (v.empty()) {
                m.Env.erase(k);
            } else {
                m.Env[k] = v;
            }
        }
        testsupport::StartShell();
    }

    std::string D(const std::string& rel) { return "D:\\" + rel; }
    // The current folder as a DOS path on C:.
    std::string Here(const std::string& rel) {
        // With the folder at /tmp/s, Here("X.COM") first gives C:/tmp/s\X.COM and the loop turns
        // it into C:\tmp\s\X.COM. This holds while drive C: stands for the host's root, so a test
        // that maps C: elsewhere cannot use it.
        std::string p = "C:" + dir.str() + "\\" + rel;
        for (char& c : p)
            if (c == '/') c = '\\';
        return p;
    }

    // A pattern over the door's own block past the segment prefix's fields
    // (the resident area included: the swap borrows it) and its further
    // blocks with their headers, and the same bytes read back.
    struct Part {
        std::uint16_t Segment;
        std::size_t Bytes;
    };
    // Walks the memory chain and keeps the blocks owned by the program, leaving out its
    // environment. Image and FillPattern both go through this list, so they cover the same bytes
    // in the same order as long as the chain is unchanged.
    std::vector<Part> Parts() {
        std::vector<Part> parts;
        for (const auto& b : pc::MemoryChain()) {
            if (b.Owner != pc::ProgramSegment() || b.Segment() == pc::EnvironmentSegment()) continue;
            if (b.Segment() == pc::ProgramSegment()) {
                // Segments count in paragraphs of 16 bytes, so 6 of them skip the first 60h bytes.
                // A block of 100 paragraphs at segment 1000h gives segment 1006h and 94 * 16 =
                // 1504 bytes.
                parts.push_back({static_cast<std::uint16_t>(b.Segment() + 6), (b.Size - 6) * 16u});  // from 60h
            } else {
                parts.push_back({b.Segment(), b.Size * 16u});
            }
        }
        return parts;
    }
    // Joins the parts in chain order into one vector. Two images are equal only if both the total
    // length and each byte agree, so a block that is lost or resized shows up as well as changed
    // contents.
    std::vector<std::uint8_t> Image() {
        std::vector<std::uint8_t> bytes;
        for (const auto& p : Parts()) {
            std::vector<std::uint8_t> part(p.Bytes);
            pc::ReadConventional(p.Segment, part);
            bytes.insert(bytes.end(), part.begin(), part.end());
        }
        return bytes;
    }
    // One generator with a fixed seed runs on through all parts, so the pattern is the same in
    // each run but differs from block to block. Blocks that come back swapped or shifted are then
    // noticed, which a constant fill would hide. It has to run before the reference Image is
    // taken.
    void FillPattern() {
        std::uint32_t seed = 12345;
        for (const auto& p : Parts()) {
            std::vector<std::uint8_t> part(p.Bytes);
            // The product wraps at 32 bits, which is well defined for unsigned numbers. The byte
            // comes from bits 16 to 23 because the lowest bits of such a generator repeat after
            // very few steps.
            for (auto& x : part) x = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
            pc::WriteConventional(p.Segment, part);
        }
    }

    // An empty program name asks for the interpreter itself, which gets the command after /C. The
    // need of 0xFFFF is more than can be free, so the door has to be swapped out; a test of the
    // case without a swap calls SpawnSwapped itself with a smaller need. The result is the child's
    // exit code in the low byte with its kind of end in the high byte, or one of the Spawn error
    // codes.
    std::uint16_t Command(const std::string& cmd) {
        return SpawnSwapped("", "/C " + cmd, DoorSwapChoices, 0xFFFF, true);
    }

    // Declared before the machine, so it is destroyed after it: the folder still exists while the
    // machine shuts down.
    TempDir dir{"shell", TempDir::Enter::Yes};
    pc::TestMachine tm;
};

// The child's environment is an optional that stays empty until the first SetChildEnv; until then
// GetChildEnv answers from the DOS environment. Names are compared whole and without regard to
// case.
TEST_F(ShellTest, ChildEnvironmentIsACopyThatSetsReplacesAndRemoves) {
    Start();
    EXPECT_FALSE(ChildEnvironment().has_value());
    EXPECT_EQ(GetChildEnv("foo"), "bar baz");  // from the DOS environment
    // Even a string that sets nothing makes the copy. That gives a base size for the counts below,
    // taken before PROMPT is added.
    SetChildEnv("no equals sign");
    ASSERT_TRUE(ChildEnvironment().has_value());
    const std::size_t copied = ChildEnvironment()->size();
    SetChildEnv("prompt=$p$g");
    EXPECT_EQ(GetChildEnv("PROMPT"), "$p$g");
    EXPECT_EQ(ChildEnvironment()->back(), "PROMPT=$p$g");  // the name upper-cased, the value kept
    // The string is split at its first equals sign, so the value is x=y. The entry replaces the
    // earlier PROMPT, which is why the size stays at copied + 1.
    SetChildEnv("Prompt=x=y");
    EXPECT_EQ(GetChildEnv("prompt"), "x=y");
    EXPECT_EQ(ChildEnvironment()->size(), copied + 1);
    SetChildEnv("PROMPT=");
    EXPECT_EQ(GetChildEnv("PROMPT"), "");
    EXPECT_EQ(ChildEnvironment()->size(), copied);
    SetChildEnv("FO=short");  // a prefix of FOO is another variable
    EXPECT_EQ(GetChildEnv("FOO"), "bar baz");
    EXPECT_EQ(GetChildEnv("FO"), "short");
}

TEST_F(ShellTest, InterpreterComesFromComspecWithItsArguments) {
    std::filesystem::create_directories(dir / "DOS");
    WriteFile(dir / "DOS" / "COMMAND.COM", "");
    Start({{"COMSPEC", "  D:\\DOS\\COMMAND.COM /E:1024"}});
    // The program does not exist, yet the call is enough to make the module look for its
    // interpreter, which ShellPath and ShellArgs then report. Blanks before the path are dropped,
    // and the arguments end in a blank so that more can be appended directly.
    EXPECT_EQ(SpawnSwapped("NOSUCH", "", DoorSwapChoices, 0xFFFF, true), SpawnNotFound);
    EXPECT_EQ(ShellPath(), "D:\\DOS\\COMMAND.COM");
    EXPECT_EQ(ShellArgs(), "/E:1024 ");
}

TEST_F(ShellTest, WithoutComspecCommandComIsLookedForHereThenAlongPath) {
    std::filesystem::create_directories(dir / "BIN");
    WriteFile(dir / "BIN" / "COMMAND.COM", "");
    // The first PATH entry does not exist and the second is empty. Neither may stop the search
    // before it reaches D:\BIN.
    Start({{"COMSPEC", "D:\\MISSING.COM"}, {"PATH", "D:\\NONE;;D:\\BIN"}});
    SpawnSwapped("NOSUCH", "", DoorSwapChoices, 0xFFFF, true);
    EXPECT_EQ(ShellPath(), "D:\\BIN\\COMMAND.COM");
    EXPECT_EQ(ShellArgs(), "");

    WriteFile(dir / "COMMAND.COM", "");
    // COMMAND.COM now exists both here and in D:\BIN, so the result shows that the current folder
    // comes before PATH.
    Start({{"COMSPEC", "D:\\MISSING.COM"}, {"PATH", "D:\\BIN"}});
    SpawnSwapped("NOSUCH", "", DoorSwapChoices, 0xFFFF, true);
    EXPECT_EQ(ShellPath(), Here("COMMAND.COM"));

    // No interpreter anywhere: a batch file or the interpreter cannot run.
    std::filesystem::remove(dir / "COMMAND.COM");
    WriteFile(dir / "RUN.BAT", "");
    Start({{"COMSPEC", "D:\\MISSING.COM"}, {"PATH", "D:\\NONE"}});
    // The batch file itself is found, so the error names the missing interpreter and not the
    // missing program. An empty name, tried below, needs the interpreter too and ends the same
    // way.
    EXPECT_EQ(SpawnSwapped("RUN.BAT", "", DoorSwapChoices, 0xFFFF, true), SpawnNoInterpreter);
    EXPECT_EQ(ShellPath(), "");
    EXPECT_EQ(SpawnSwapped("", "", DoorSwapChoices, 0xFFFF, true), SpawnNoInterpreter);
}

TEST_F(ShellTest, HostShellStandsInAsComspecWhenTheHostHasNone) {
    Start({{"SHELL", "/bin/sh"}});
    EXPECT_EQ(GetChildEnv("COMSPEC"), "C:\\bin\\sh");
    EXPECT_EQ(Command("exit 7"), 7);
    EXPECT_EQ(ShellPath(), "C:\\bin\\sh");  // a host program without extension

    // A COMSPEC in the host's form is given its DOS form, arguments kept.
    Start({{"COMSPEC", "/bin/sh /E:512"}, {"ZORBEX_DRIVE_C", dir.str()}, {"ZORBEX_DRIVE_R", "/"}});
    EXPECT_EQ(GetChildEnv("COMSPEC"), "R:\\bin\\sh /E:512");  // C: does not reach it
    EXPECT_EQ(Command("exit 8"), 8);
    EXPECT_EQ(ShellArgs(), "/E:512 ");
}

// LocateProgram returns a positive kind and writes the full path back into its argument, 0 when
// nothing is found, or a negative number when the path cannot be used. X exists with all three
// extensions, so its case shows COM first; Y, which has no COM file, shows EXE before BAT.
TEST_F(ShellTest, LocateProgramKindsErrorsAndSearchOrder) {
    std::filesystem::create_directories(dir / "SUB");
    std::filesystem::create_directories(dir / "P2");
    for (const char* f : {"X.COM", "X.EXE", "X.BAT", "Y.EXE", "Y.BAT", "Z.BAT", "SUB/W.EXE", "P2/Q.BAT"})
        WriteFile(dir / f, "");
    WriteFile(dir / "tool", "");
    // E: is mapped to a folder that is not there, which gives -6, whereas Q: has no mapping at all
    // and gives -4.
    Start({{"PATH", "D:\\NONE;D:\\P2"}, {"ZORBEX_DRIVE_E", (dir / "gone").string()}});
    struct Case {
        std::string Name;
        int Kind;
        std::string Found;
    } cases[] = {
        {"X", KindProgram, Here("X.COM")},
        {"Y", KindProgram, Here("Y.EXE")},
        {"Z", KindBatch, Here("Z.BAT")},
        {"z.bat", KindBatch, Here("z.bat")},
        {"D:SUB\\W", KindProgram, D("SUB\\W.EXE")},
        {"D:\\SUB\\..\\SUB\\.\\W.EXE", KindProgram, D("SUB\\W.EXE")},
        {"tool", KindProgram, Here("tool")},
        {"Q", KindBatch, D("P2\\Q.BAT")},  // along PATH
        {"SUB\\Q", 0, ""},                 // a directory given: no PATH search
        {"NONE.EXE", 0, ""},
        {"X*", -3, ""},
        {"D:\\SUB\\", -3, ""},  // no name
        {"A.B.C", -3, ""},
        {"1:X", -4, ""},
        {"Q:X", -4, ""},  // a drive nothing stands behind
        {"D:\\NODIR\\X.EXE", -2, ""},
        {"D:\\" + std::string(70, 'A') + "\\X.EXE", -5, ""},
        {"E:\\X.EXE", -6, ""},  // its folder is gone: not ready
    };
    for (const auto& c : cases) {
        std::string name = c.Name;
        EXPECT_EQ(LocateProgram(name), c.Kind) << c.Name;
        if (c.Kind > 0) {
            EXPECT_EQ(name, c.Found) << c.Name;
        }
    }
    std::string empty;
    // An empty name stands for the interpreter. It is unknown here because nothing has been
    // spawned since Start.
    EXPECT_EQ(LocateProgram(empty), -7);  // no interpreter looked for yet
}

// The low bits tell which parts the path has and what was found there; a file's DOS attributes sit
// in the high byte, hence AttrArchive << 8. NEW shows that a missing file still gets its name bit,
// and *.TXT that a pattern is not reported as existing.
TEST_F(ShellTest, CheckPathBits) {
    std::filesystem::create_directories(dir / "RO");
    WriteFile(dir / "F.TXT", "");
    ::chmod((dir / "RO").c_str(), 0555);
    Start();
    struct Case {
        std::string Path;
        int Bits;
    } cases[] = {
        {"D:\\F.TXT", PathDrive | PathDirectory | PathName | PathExtension | PathExists | pc::AttrArchive << 8},
        {"F.TXT", PathName | PathExtension | PathExists | pc::AttrArchive << 8},
        {"D:\\RO", PathDrive | PathDirectory | PathName | PathExists | PathIsDirectory | PathReadOnly},
        {"D:", PathDrive | PathExists | PathIsDirectory},
        {"*.TXT", PathWildcards | PathName | PathExtension},
        {"NEW", PathName},
    };
    for (const auto& c : cases) {
        std::string p = c.Path;
        EXPECT_EQ(CheckPath(p), c.Bits) << c.Path;
    }
    ::chmod((dir / "RO").c_str(), 0755);
}

// The arguments are cut at the first redirection sign, and plain text after a file name is lost,
// as in the "trailing" case. A name that starts with > means append, so >> LOG.TXT gives
// ">LOG.TXT". Naming the same stream twice or giving no name fails.
TEST_F(ShellTest, RedirectionsParsedOffTheArguments) {
    struct Case {
        std::string Args;
        bool Ok;
        std::string Rest, In, Out, Err;
    } cases[] = {
        {"/C sort <IN.TXT >OUT.TXT", true, "/C sort ", "IN.TXT", "OUT.TXT", ""},
        {"/C sort >OUT.TXT <IN.TXT", true, "/C sort ", "IN.TXT", "OUT.TXT", ""},
        {"/C x >> LOG.TXT >& ERR", true, "/C x ", "", ">LOG.TXT", "ERR"},
        {"/C x >&>ERR.TXT", true, "/C x ", "", "", ">ERR.TXT"},
        {"/C x <A.TXT trailing", true, "/C x ", "A.TXT", "", ""},
        {"/C x <A;B", true, "/C x ", "A", "", ""},
        {"/C x < ", false, "", "", "", ""},
        {"/C x <A <B", false, "", "", "", ""},
        {"/C x >A >>B", false, "", "", "", ""},
        {"no signs", true, "no signs", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string args = c.Args;
        Redirections r;
        ASSERT_EQ(ParseRedirections(args, r), c.Ok) << c.Args;
        if (!c.Ok) continue;
        EXPECT_EQ(args, c.Rest) << c.Args;
        EXPECT_EQ(r.Input, c.In) << c.Args;
        EXPECT_EQ(r.Output, c.Out) << c.Args;
        EXPECT_EQ(r.Error, c.Err) << c.Args;
    }
    Start();
    EXPECT_EQ(Command("true <"), SpawnRedirection);
    // When the file cannot be opened, the DOS error is added to SpawnRedirection, so the caller
    // can tell it from the plain syntax error above. Neither failure may leave a handle open.
    EXPECT_EQ(Command("true <NOFILE.TXT"), SpawnRedirection + pc::DosErrFileNotFound);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(ShellTest, SortWithRedirectionsInEitherOrder) {
    WriteFile(dir / "IN.TXT", "pear\napple\nfig\n");
    Start();
    EXPECT_EQ(Command("sort <IN.TXT >OUT.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "OUT.TXT"), "apple\nfig\npear\n");
    EXPECT_EQ(Command("sort >OUT2.TXT <IN.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "OUT2.TXT"), "apple\nfig\npear\n");
    EXPECT_EQ(Command("echo more >>OUT2.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "OUT2.TXT"), "apple\nfig\npear\nmore\n");
    // GNU ls ends with 2 when a path named on its command line is missing. The message goes to
    // standard error, which >& sends to the file.
    EXPECT_EQ(Command("ls /nonexistent >&ERR.TXT"), 2);
    EXPECT_NE(ReadFile(dir / "ERR.TXT").find("nonexistent"), std::string::npos);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);  // the standard handles are the door's again
}

TEST_F(ShellTest, ChildSeesPromptAndTheRestOfTheEnvironment) {
    Start();
    SetChildEnv("PROMPT=Type \"EXIT\"$_$p$g");
    EXPECT_EQ(Command("echo \"$PROMPT|$FOO\" >ENV.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "ENV.TXT"), "Type \"EXIT\"$_$p$g|bar baz\n");
    SetChildEnv("PROMPT=");
    // The shell form ${PROMPT-unset} prints "unset" only for a variable that does not exist. An
    // empty PROMPT would print an empty line, so this proves that the entry was removed.
    EXPECT_EQ(Command("echo \"${PROMPT-unset}\" >ENV.TXT"), 0);
    EXPECT_EQ(ReadFile(dir / "ENV.TXT"), "unset\n");
    // More than a DOS environment can hold.
    SetChildEnv("BIG=" + std::string(0x8000, 'x'));
    // The value alone is 32768 characters, so the environment block cannot be built and the
    // command is not started.
    EXPECT_EQ(Command("true"), SpawnNoEnvMemory);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(ShellTest, ChildsCodeAndKindOfEnd) {
    Start();
    EXPECT_EQ(Command("exit 3"), 3);
    // The shell kills itself with an interrupt signal. That counts as an end by Ctrl-C with exit
    // code 0, so only the high byte is set.
    EXPECT_EQ(Command("kill -INT $$"), pc::ChildEndCtrlC << 8);
    EXPECT_EQ(SpawnSwapped(D("NOTHERE.EXE"), "", DoorSwapChoices, 0xFFFF, true), SpawnNotFound);
    WriteFile(dir / "PLAIN.EXE", "not a program");  // exists but is no host executable
    EXPECT_EQ(SpawnSwapped("PLAIN.EXE", "", DoorSwapChoices, 0xFFFF, true), SpawnExecFailed + pc::DosErrAccessDenied);
}

// The order is TMP, TEMP, the current folder and at last C:\. A folder that is missing or
// read-only is passed over, and the result ends in exactly one backslash whether or not the
// variable had one.
TEST_F(ShellTest, SwapDirectoryRule) {
    std::filesystem::create_directories(dir / "TEMPDIR");
    std::filesystem::create_directories(dir / "RO");
    struct Case {
        std::map<std::string, std::string> Env;
        bool ReadOnlyHere;
        std::string Expected;
    } cases[] = {
        {{{"TMP", "D:\\MISSING"}, {"TEMP", "D:\\TEMPDIR"}}, false, "D:\\TEMPDIR\\"},
        {{{"TMP", "D:\\TEMPDIR\\"}}, false, "D:\\TEMPDIR\\"},
        {{{"TMP", "D:\\RO"}}, false, "here"},  // read-only is skipped
        {{}, false, "here"},
        {{}, true, "C:\\"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env{{"TMP", ""}, {"TEMP", ""}};
        for (auto& [k, v] : c.Env) env[k] = v;
        ::chmod((dir / "RO").c_str(), 0555);
        if (c.ReadOnlyHere) ::chmod(dir.path().c_str(), 0555);
        Start(env);
        std::string here = "." + std::string("\\");
        // Called for its effect on the argument: it expands ".\" to the full path of the current
        // folder, which is known only at run time and is what "here" stands for in the table.
        CheckPath(here);
        EXPECT_EQ(FindSwapDirectory(), c.Expected == "here" ? here : c.Expected);
        ::chmod(dir.path().c_str(), 0755);
    }
    ::chmod((dir / "RO").c_str(), 0755);
}

TEST_F(ShellTest, SwapFileHasFullSizeOnlyWhileTheChildRuns) {
    std::filesystem::create_directories(dir / "SWAP");
    Start({{"TMP", "D:\\SWAP"}});
    FillPattern();
    const auto before = Image();
    // The child itself measures the swap file, since it exists at full size only during the run.
    // The folder is given as a host path because the child is a host shell.
    EXPECT_EQ(Command("stat -c %s " + (dir / "SWAP").string() + "/* >SEEN.TXT"), 0);
    EXPECT_EQ(SwapMedium(), MediumFile);
    std::size_t swapBytes = 0;
    // Works out the expected file size from the chain. The door's own block counts without its
    // resident part, which stays in memory; a further block counts with two extra paragraphs, so
    // one of 10 paragraphs takes 12 * 16 = 192 bytes.
    for (const auto& b : pc::MemoryChain())
        if (b.Owner == pc::ProgramSegment() && b.Segment() != pc::EnvironmentSegment())
            swapBytes += b.Segment() == pc::ProgramSegment() ? (b.Size - ResidentParagraphs) * 16u : (b.Size + 2) * 16u;
    EXPECT_EQ(ReadFile(dir / "SEEN.TXT"), std::to_string(swapBytes) + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "SWAP"));
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(ShellTest, AChildThatFitsRunsWithoutASwap) {
    std::filesystem::create_directories(dir / "SWAP");
    Start({{"TMP", "D:\\SWAP"}});
    SetChildEnv("ONLY=child");
    FillPattern();
    const auto before = Image();
    // A need equal to the largest free block is the limit that still fits, so no swap may happen.
    const std::uint16_t fits = pc::DosLargestFree();
    // SEEN.TXT receives the output of both commands. The redirection is taken off the arguments
    // and applied to the interpreter as a whole; a host shell reading the same line would redirect
    // just the echo.
    EXPECT_EQ(SpawnSwapped("", "/C ls " + (dir / "SWAP").string() + " | wc -l && echo $ONLY >SEEN.TXT", DoorSwapChoices,
                           fits, true),
              0);
    EXPECT_EQ(SwapMedium(), MediumNone);
    EXPECT_EQ(ReadFile(dir / "SEEN.TXT"), "0\nchild\n");
    EXPECT_EQ(Image(), before);
    EXPECT_EQ(pc::DosLargestFree(), fits);  // the environment's block went back
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(ShellTest, DosTwoNamesTheSwapFileAndCountsItsLastLetterUp) {
    std::filesystem::create_directories(dir / "SWAP");
    WriteFile(dir / "SWAP" / "ZORBEX.SWP", "");
    WriteFile(dir / "SWAP" / "ZORBEX.SWQ", "");
    Start({{"TMP", "D:\\SWAP"}, {"ZORBEX_DOS_VERSION", "2.11"}});
    EXPECT_EQ(Command("ls " + (dir / "SWAP").string() + " >SEEN.TXT"), 0);
    EXPECT_EQ(SwapFilePath(), "D:\\SWAP\\ZORBEX.SWR");
    EXPECT_EQ(ReadFile(dir / "SEEN.TXT"), "ZORBEX.SWP\nZORBEX.SWQ\nZORBEX.SWR\n");
}

// EMS is preferred when both kinds are present, provided its version is at least 3.0 and it has
// room. The fourth case offers 64 KB, or four pages of 16 KB, which is less than the image needs,
// so XMS is taken. Both must be released again after the child.
TEST_F(ShellTest, EmsFromThreeZeroOnElseXmsAndNoFile) {
    std::filesystem::create_directories(dir / "SWAP");
    struct Case {
        std::map<std::string, std::string> Env;
        std::uint8_t Medium;
    } cases[] = {
        {{{"ZORBEX_EMS", "2048,version=3.2"}, {"ZORBEX_XMS", "4096"}}, MediumEms},
        {{{"ZORBEX_EMS", "2048"}}, MediumEms},
        {{{"ZORBEX_EMS", "2048,version=2.0"}, {"ZORBEX_XMS", "4096"}}, MediumXms},
        {{{"ZORBEX_EMS", "64"}, {"ZORBEX_XMS", "4096"}}, MediumXms},  // too few pages
        {{{"ZORBEX_XMS", "4096"}}, MediumXms},
    };
    for (const auto& c : cases) {
        auto env = c.Env;
        env["TMP"] = "D:\\SWAP";
        Start(env);
        FillPattern();
        const auto before = Image();
        EXPECT_EQ(Command("ls " + (dir / "SWAP").string() + " | wc -l >SEEN.TXT"), 0);
        EXPECT_EQ(SwapMedium(), c.Medium);
        EXPECT_EQ(ReadFile(dir / "SEEN.TXT"), "0\n");  // no swap file while the child ran
        EXPECT_EQ(Image(), before);
        EXPECT_EQ(pc::EmsPagesInUse(), 0u);
        EXPECT_EQ(pc::XmsKilobytesInUse(), 0u);
    }
}

TEST_F(ShellTest, NoSwapSpaceAndADamagedChain) {
    // No writable folder anywhere: C: and D: are this read-only folder.
    std::filesystem::create_symlink("/bin/sh", dir / "sh");
    ::chmod(dir.path().c_str(), 0555);
    // With C: and D: both on this folder, /bin/sh is out of reach, so the link made above serves
    // as interpreter. Without it the spawn would fail for want of an interpreter and not for want
    // of swap space.
    Start({{"TMP", "D:\\NONE"}, {"ZORBEX_DRIVE_C", dir.str()}, {"COMSPEC", "D:\\sh"}});
    EXPECT_EQ(Command("true"), SpawnNoSwapSpace);
    ::chmod(dir.path().c_str(), 0755);

    Start({{"ZORBEX_XMS", "4096"}});
    // Overwrites the first byte of the header of the door's further blocks, where DOS keeps the
    // letter M or Z, so the chain is no longer valid. XMS is offered in this part so that a lack
    // of swap space cannot be the cause of the failure.
    for (const auto& b : pc::MemoryChain())
        if (b.Owner == pc::ProgramSegment() && b.Segment() != pc::ProgramSegment() &&
            b.Segment() != pc::EnvironmentSegment())
            pc::WriteMemory({0, b.Mcb}, 'X');
    EXPECT_EQ(Command("true"), SpawnCannotSwap);
    EXPECT_EQ(pc::XmsKilobytesInUse(), 0u);
}

TEST_F(ShellTest, ASwapFileThatCannotGrowIsNotUsedUnlessOnANetworkDrive) {
    // Files may not grow past 4 KB: the image (112 KB) does not fit.
    std::filesystem::create_directories(dir / "SWAP");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // A write past the limit raises this signal, which would end the test program by default. When
    // it is ignored, the write returns an error that the swap code can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct Case {
        std::map<std::string, std::string> Env;
        std::uint16_t Result;
    } cases[] = {
        // Extended at once: the full disk shows before anything is written.
        {{{"TMP", "D:\\SWAP"}}, SpawnNoSwapSpace},
        // On a network drive it is not: the image's write fails.
        {{{"TMP", "D:\\SWAP"}, {"ZORBEX_REMOTE_DRIVES", "D"}}, SpawnWriteFailed},
    };
    for (const auto& c : cases) {
        Start(c.Env);
        FillPattern();
        const auto before = Image();
        EXPECT_EQ(Command("true"), c.Result);
        EXPECT_TRUE(std::filesystem::is_empty(dir / "SWAP"));
        EXPECT_EQ(Image(), before);
        EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
    }
    std::signal(SIGXFSZ, previous);
    ::setrlimit(RLIMIT_FSIZE, &old);
}

TEST_F(ShellTest, ImageThatCannotComeBackEndsTheDoorWith255) {
    std::filesystem::create_directories(dir / "SWAP");
    Start({{"TMP", "D:\\SWAP"}});
    // The child empties the swap file while the door's memory is in it. The door cannot continue
    // after that, so the spawn ends the program instead of returning, and RunProgram catches that
    // end as an exit code.
    const int code = pc::RunProgram([&] { Command("truncate -s 0 " + (dir / "SWAP").string() + "/*"); });
    EXPECT_EQ(code, SwapBackFailedExitCode);
}

TEST_F(ShellTest, AltJRunsTheShellWithTheDoorsPrompt) {
    // The interactive interpreter reads the sysop's keys from standard input;
    // bash runs without the sysop's start-up files, which would set their own.
    WriteFile(dir / "KEYS.TXT", "echo \"$PS1\" >PS1.TXT\nEXIT\necho still here >AFTER.TXT\n");
    WriteFile(dir / ".bashrc", "PS1=not-ours\n");
    for (const char* hostShell : {"/bin/sh", "/bin/bash"}) {
        SCOPED_TRACE(hostShell);
        if (!std::filesystem::exists(hostShell)) continue;
        Start({{"SHELL", hostShell}, {"HOME", dir.str()}});
        ASSERT_NE(door::ShellKeyHook, nullptr);
        std::uint16_t keys = 0, saved = 0;
        ASSERT_EQ(pc::DosOpen("KEYS.TXT", pc::OpenRead, keys), 0);
        // Keeps the door's standard input in a second handle before KEYS.TXT is forced onto handle
        // 0, which the child inherits. After the hook returns, handle 0 is put back first and then
        // both extra handles are closed.
        ASSERT_EQ(pc::DosDuplicateHandle(0, saved), 0);
        ASSERT_EQ(pc::DosForceDuplicate(keys, 0), 0);
        door::ShellKeyHook();
        pc::DosForceDuplicate(saved, 0);
        pc::DosClose(saved);
        pc::DosClose(keys);
        // The host shell gets the translated prompt, with $_ as a line break, $p as ${PWD} and $g
        // as >. PROMPT itself keeps its DOS codes, as the next check shows.
        EXPECT_EQ(ReadFile(dir / "PS1.TXT"), "Type \"EXIT\" to return to ZORBEX Version 2.67\n${PWD}>\n");
        EXPECT_EQ(GetChildEnv("PROMPT"), "Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g");
        EXPECT_FALSE(std::filesystem::exists(dir / "AFTER.TXT"));  // EXIT returned, as the prompt says
        // Removed so that the second shell cannot pass or fail on files left by the first.
        std::filesystem::remove(dir / "PS1.TXT");
        std::filesystem::remove(dir / "AFTER.TXT");
    }
}

TEST(HostShellPromptTest, DosCodesBecomeThePrompt) {
    pc::LocalDateTime now;
    // Days of the week count from Sunday as 0, so 4 is Thursday, which this date is.
    now.Year = 2026, now.Month = 12, now.Day = 24, now.DayOfWeek = 4;
    now.Hour = 9, now.Minute = 5, now.Second = 7, now.Hundredths = 3;
    // The hour is padded with a blank and the other parts of the time with a zero. $h deletes the
    // character before it, so C:abc with two of them becomes C:a. The unknown code $x and a lone $
    // at the end produce nothing. Backslashes are doubled for bash, which treats them as escapes
    // in PS1.
    struct Case {
        std::string Dos;
        bool Bash;
        std::string Ps1;
    } cases[] = {
        {"$p$g", false, "${PWD}>"},   {"Type \"EXIT\"$_$p$g", false, "Type \"EXIT\"\n${PWD}>"},
        {"$l$b$q$$", false, "<|=$"},  {"$t $d", false, " 9:05:07.03 Thu 12-24-2026"},
        {"$n:abc$h$h", false, "C:a"}, {"$e[1m$x", false, "\x1b[1m"},
        {"a\\b$", true, "a\\\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::HostShellPrompt(c.Dos, now, c.Bash), c.Ps1) << c.Dos;
}

}  // namespace
