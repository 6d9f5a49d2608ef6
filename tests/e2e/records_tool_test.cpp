// The records tool as a sysop uses it: dump then make gives any record file
// back byte for byte, the samples are valid text forms, and mistakes in the
// text are refused with the line they are on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/bbs_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string& Tool = testsupport::RecordsToolBinary;

using testsupport::ReadFile;
using testsupport::WriteFile;

class RecordsTool : public ::testing::Test {
protected:
    // Runs the tool; its exit code, standard error in err.
    int Tool(const std::string& args, std::string* err = nullptr) {
        std::string cmd = "cd '" + dir_.string() + "' && '" + ::Tool + "' " + args + " > out.txt 2> err.txt";
        int status = std::system(cmd.c_str());
        if (err) *err = ReadFile(dir_ / "err.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testsupport::TempDir tmp_{"tool"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(RecordsTool, DumpThenMakeGivesEveryFileBackByteForByte) {
    struct Case {
        const char* Name;
        std::size_t Size;
    };
    for (const Case& c : {Case{"PCEDOOR.DA1", 1704}, Case{"EXPRESS.CF1", 15211}, Case{"CONFER.CFG", 3 * 718 + 100},
                          Case{"BBS.DAT", 139}}) {
        // Every byte value, in an order that puts odd lengths in front of
        // the string fields; a last record only partly there.
        std::string bytes(c.Size, '\0');
        for (std::size_t i = 0; i < c.Size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
        WriteFile(dir_ / c.Name, bytes);
        ASSERT_EQ(Tool(std::string("dump ") + c.Name), 0) << c.Name;
        fs::rename(dir_ / "out.txt", dir_ / "form.txt");
        ASSERT_EQ(Tool("make form.txt back.bin"), 0) << c.Name;
        EXPECT_EQ(ReadFile(dir_ / "back.bin"), bytes) << c.Name;
    }
}

TEST_F(RecordsTool, TheSampleFolderTextsMakeWholeRecords) {
    const fs::path samples = fs::path(KORVANEX_SOURCE_DIR) / "samples" / "bbs";
    struct Case {
        const char* Text;
        std::size_t Size;
    };
    for (const Case& c : {Case{"PCEDOOR.DA1.txt", 1704}, Case{"EXPRESS.CF1.txt", 15211},
                          Case{"CONFER.CFG.txt", 2 * 718}, Case{"BBS.DAT.txt", 139}}) {
        ASSERT_EQ(Tool("make '" + (samples / c.Text).string() + "' made.bin"), 0) << c.Text;
        EXPECT_EQ(fs::file_size(dir_ / "made.bin"), c.Size) << c.Text;
    }
    // A field as the text gives it, at its place: the caller's name and the
    // local-run flag of the sample drop file.
    ASSERT_EQ(Tool("make '" + (samples / "PCEDOOR.DA1.txt").string() + "' PCEDOOR.DA1"), 0);
    std::string drop = ReadFile(dir_ / "PCEDOOR.DA1");
    EXPECT_EQ(drop.substr(0, 14), std::string("\x0d"
                                              "Sample Caller"));
    EXPECT_EQ(drop[1383], 1);
}

TEST_F(RecordsTool, MistakesInTheTextAreRefusedWithTheirLine) {
    struct Case {
        const char* What;
        std::string Text;
        std::string Said;
    };
    for (const Case& c : {
             Case{"unknown field", "Record = DoorUser\nUserNam = x\n", "form.txt:2: no field UserNam in DoorUser"},
             Case{"string too long", "Record = DoorUser\n\nPhoneNumber = 0123456789012345\n",
                  "form.txt:3: PhoneNumber"},
             Case{"number out of range", "Record = DoorUser\nComPort = 256\n",
                  "form.txt:2: ComPort: 256 is out of range"},
             Case{"not a number", "Record = DoorUser\nTimeLeft = ten\n", "form.txt:2: not a number: ten"},
             Case{"no record line", "UserName = x\n", "form.txt:1:"},
             Case{"unknown record type", "Record = Caller\n", "form.txt:1: unknown record type Caller"},
             Case{"bad escape", "Record = DoorUser\nUserName = a\\q\n", "form.txt:2: bad escape"},
             Case{"raw past the end", "Record = BbsDat\nRaw.138 = 01 02\n", "past the end"},
         }) {
        WriteFile(dir_ / "form.txt", c.Text);
        fs::remove(dir_ / "out.bin");
        std::string err;
        EXPECT_EQ(Tool("make form.txt out.bin", &err), 1) << c.What;
        EXPECT_NE(err.find(c.Said), std::string::npos) << c.What << ": " << err;
        EXPECT_FALSE(fs::exists(dir_ / "out.bin")) << c.What;
    }
}

}  // namespace
