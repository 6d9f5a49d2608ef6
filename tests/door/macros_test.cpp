// Text macros: the scan rules (where it stops, what is never a macro, values
// never scanned again, the 255-byte cut), every value of the table from a
// filled-in caller and BBS, BBS.DAT and the conference file read from a BBS
// folder, "@CLS@" reaching both sides first, and the place of the macro step
// between the colour codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/output/bbs_files.h"
#include "door/output/channel.h"
#include "door/output/macros.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/dos/dos.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"
#include "support/files.h"

namespace door {

namespace {

namespace fs = std::filesystem;

using testsupport::WriteFile;

std::string Le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)}; }
std::string Le32(std::uint32_t v) { return Le16(v & 0xffff) + Le16(v >> 16); }

// A BBS.DAT record: TotalCalls at 0, TodayCalls at 17, the rest filler.
std::string BbsDat(std::int32_t total, std::uint16_t today) {
    std::string rec(BbsDatSize, '\xee');
    rec.replace(0, 4, Le32(static_cast<std::uint32_t>(total)));
    rec.replace(17, 2, Le16(today));
    return rec;
}

// A CONFER.CFG record with its name field (string 16) at offset 0.
std::string Conference(const std::string& name) {
    std::string rec(ConferenceRecSize, '\0');
    rec[0] = static_cast<char>(name.size());
    rec.replace(1, name.size(), name);
    return rec;
}

class MacroTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        DoorConfig.BbsPath = dir_.string() + "\\";
        tm.clock().Set(1996, 11, 18, 14, 30, 0);  // a Monday

        DoorUser.UserName = "Joe Caller";
        DoorUser.Location = "Oslo, Norway";
        DoorUser.PhoneNumber = "555-0100";
        DoorUser.LastTime = "09:15";
        DoorUser.LastDate = "11-17-96";
        DoorUser.SecurityLevel = 110;
        DoorUser.LastConference = 4;
        DoorUser.MsgsPosted = 12;
        DoorUser.MsgsReceived = 34;
        DoorUser.Uploads = 5;
        DoorUser.Downloads = 65535;
        DoorUser.Ratio = 10;
        DoorUser.RatioType = 1;
        DoorUser.ComputerType = 2;
        DoorUser.TimePerDay = 90;
        DoorUser.TopUploadCps = 1650;
        DoorUser.TopDownloadCps = 1700;
        DoorUser.DownloadBytesToday = -5;
        DoorUser.UploadBytes = 2000000;
        DoorUser.DownloadBytes = 2147483647;
        DoorUser.Calls = 77;
        DoorUser.TimeLeft = 42;
        DoorUser.Node = 3;
        DoorUser.Conference = 3;
        DoorUser.BaudRate = 19200;
        BbsConfig.BoardName = "Northern Lights";
        BbsConfig.SysopName = "Ann Sysop";
        BbsConfig.BbsLocation = "Tromso";
        BbsConfig.ComputerTypeNames[2] = "Amiga";
    }
    void TearDown() override { caller.Close(); }

    void GoRemote() { caller.Open(); }
    static PString Expand(PString text) {
        ExpandMacroText(text);
        return text;
    }

    pc::TestMachine tm;
    doortest::CallerLine caller{tm};
    testsupport::TempDir tmp_{"macros"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(MacroTest, ScanRules) {
    struct Case {
        const char* Name;
        std::string In;
        std::string Out;
    };
    const std::vector<Case> cases = {
        {"one macro", "Hello @USERNAME@!", "Hello Joe Caller!"},
        {"any case", "Hi @username@ @UsErNaMe@", "Hi Joe Caller Joe Caller"},
        {"two macros", "@USERNAME@ @TIMELEFT@", "Joe Caller 42"},
        {"a value is followed by the rest unchanged", "@TIMELEFT@@TIMELEFT@min", "4242min"},
        {"an @ that begins no macro stops everything", "x@y @USERNAME@", "x@y @USERNAME@"},
        {"an unknown name stops everything", "@NOSUCH@ @USERNAME@", "@NOSUCH@ @USERNAME@"},
        {"the earlier macros stay expanded", "@USERNAME@ @NOSUCH@ @USERNAME@", "Joe Caller @NOSUCH@ @USERNAME@"},
        {"a colour code is no macro", "@X0F@USERNAME@", "@X0F@USERNAME@"},
        {"no closing @", "Hi @USERNAME", "Hi @USERNAME"},
        {"a lone @ at the end", "mail @", "mail @"},
        {"@@ is an empty name", "@@USERNAME@", "@@USERNAME@"},
        {"a name of 21 bytes is never collected whole", "@ABCDEFGHIJKLMNOPQRSTU@USERNAME@",
         "@ABCDEFGHIJKLMNOPQRSTU@USERNAME@"},
        {"only the first CLREOL, the second stops the scan", "@CLREOL@@CLREOL@@USERNAME@", "\x1b[0K@CLREOL@@USERNAME@"},
        {"CLREOL is replaced wherever it stands", "@USERNAME@ @NOSUCH@ @CLREOL@", "Joe Caller @NOSUCH@ \x1b[0K"},
        {"CLREOL only in capitals", "@clreol@ @USERNAME@", "@clreol@ @USERNAME@"},
        {"MOREON and MOREOFF are removed, the scan goes on", "a@MOREON@b@moreoff@@USERNAME@", "abJoe Caller"},
        {"no @ at all", "plain | text", "plain | text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Expand(c.In).str(), c.Out);
    }
}

TEST_F(MacroTest, ValuesAreNeverScannedAgain) {
    GoRemote();
    // A name that holds "@" or a macro of its own is written as it stands,
    // clears nothing, and does not stop the later macros.
    for (const char* name : {"@CLS@", "a@b", "@TIMELEFT@", "Bob@", "@"}) {
        SCOPED_TRACE(name);
        DoorUser.UserName = name;
        caller.Forget();
        EXPECT_EQ(Expand("@USERNAME@ @TIMELEFT@").str(), std::string(name) + " 42");
        EXPECT_EQ(caller.Received(), "");
    }
}

TEST_F(MacroTest, ResultsAreCutAt255Bytes) {
    // A long value keeps all of the text behind it while there is room.
    DoorUser.Location = std::string(46, 'L');
    EXPECT_EQ(Expand("[@LOCATION@] @TIMELEFT@").str(), "[" + std::string(46, 'L') + "] 42");

    // Only the 255-byte limit cuts: here inside the tail ...
    const std::string lead(230, '.');
    EXPECT_EQ(Expand(lead + "@LOCATION@xyz").str(), (lead + std::string(46, 'L')).substr(0, 255));
    // ... and a macro pushed past the limit is cut away unexpanded.
    const std::string pad(200, '.');
    PString out = Expand(pad + "@LOCATION@@USERNAME@");
    EXPECT_EQ(out.size(), 255u);
    EXPECT_EQ(out.str(), pad + std::string(46, 'L') + "@USERNAME");
}

TEST_F(MacroTest, EveryMacroHasItsValue) {
    WriteFile(dir_ / "BBS.DAT", BbsDat(123456, 17) + BbsDat(9, 9));
    WriteFile(dir_ / "CONFER.CFG", Conference("Main") + Conference("Second") + Conference("Third"));
    struct Case {
        const char* Macro;
        std::string Value;
    };
    const std::vector<Case> cases = {
        {"@USERNAME@", "Joe Caller"},
        {"@LOCATION@", "Oslo, Norway"},
        {"@BOARDNAME@", "Northern Lights"},
        {"@SYSOP@", "Ann Sysop"},
        {"@BBSLOCATION@", "Tromso"},
        {"@KITVERSION@", "2.67"},
        {"@SECLEVELS@", "110"},
        {"@PHONENR@", "555-0100"},
        {"@LASTTIME@", "09:15"},
        {"@LASTDATE@", "11-17-96"},
        {"@LASTCONF@", "4"},
        {"@MPOSTED@", "12"},
        {"@MRECIVED@", "34"},
        {"@UPS@", "5"},
        {"@DOWNS@", "65535"},
        {"@RATIO@", "10"},
        {"@RATIOTYPE@", "files only"},
        {"@COMPUTERTYPE@", "Amiga"},
        {"@TIMEDAY@", "90"},
        {"@TOPUPCPS@", "1650"},
        {"@TOPDOWNCPS@", "1700"},
        {"@DOWNBDAY@", "-5"},
        {"@UPK@", "2000000"},
        {"@DOWNK@", "2147483647"},
        {"@CONFNAME@", "Third"},  // conference 3 is record 3 - 1, the third
        {"@CALLS@", "77"},
        {"@TIMELEFT@", "42"},
        {"@DATE@", "Mon 1996-11-18"},
        {"@TIME@", "14:30:00"},
        {"@NODENR@", "3"},
        {"@TOTALSCALLS@", "123456"},
        {"@TODAYCALLS@", "17"},
        {"@BAUD@", "Local"},
        {"@MOREOFF@", ""},
        {"@MOREON@", ""},
        {"@CLS@", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Macro);
        EXPECT_EQ(Expand(std::string("<") + c.Macro + ">").str(), "<" + c.Value + ">");
    }
    // Each read of BBS.DAT closes it again.
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(MacroTest, ValuesThatDependOnTheRun) {
    // The running values, not copies taken at start.
    DoorUser.SecurityLevel = 20;
    EXPECT_EQ(Expand("@SECLEVELS@").str(), "20");
    tm.clock().Set(2001, 3, 1, 8, 9, 10);
    EXPECT_EQ(Expand("@DATE@ @TIME@").str(), "Thu 2001-03-01 8:09:10");

    GoRemote();
    EXPECT_EQ(Expand("@BAUD@ @MOREON@@MOREOFF@.").str(), "19200 .");

    // BBS.DAT is read at each expansion: another node may have counted a call.
    WriteFile(dir_ / "BBS.DAT", BbsDat(100, 1));
    EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@").str(), "100/1");
    WriteFile(dir_ / "BBS.DAT", BbsDat(101, 2));
    EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@").str(), "101/2");
}

TEST_F(MacroTest, ValuesTheBbsFilesCannotGive) {
    // No BBS.DAT: the text is still written, the counts as 0.
    EXPECT_EQ(Expand("#@TOTALSCALLS@ today @TODAYCALLS@!").str(), "#0 today 0!");

    // BBS.DAT held by another node for every attempt counts as not opened.
    WriteFile(dir_ / "BBS.DAT", BbsDat(5, 5));
    std::uint16_t handle = 0;
    ASSERT_EQ(pc::DosOpen((dir_ / "BBS.DAT").string(), pc::OpenReadWrite | pc::ShareDenyAll, handle), 0);
    EXPECT_EQ(Expand("@TOTALSCALLS@").str(), "0");
    pc::DosClose(handle);
    EXPECT_EQ(Expand("@TOTALSCALLS@").str(), "5");

    struct Case {
        std::uint16_t RatioType;
        const char* Text;
    };
    for (const Case& c : {Case{0, "files+bytes"}, Case{2, "bytes only"}, Case{3, "disabled"}, Case{4, "unknown"},
                          Case{65535, "unknown"}}) {
        DoorUser.RatioType = c.RatioType;
        EXPECT_EQ(Expand("@RATIOTYPE@").str(), c.Text) << c.RatioType;
    }

    // The last entry of the configuration's table, and the first past it.
    BbsConfig.ComputerTypeNames[ComputerTypeCount - 1] = "Last";
    DoorUser.ComputerType = ComputerTypeCount - 1;
    EXPECT_EQ(Expand("@COMPUTERTYPE@").str(), "Last");
    for (std::uint16_t k : {std::uint16_t(ComputerTypeCount), std::uint16_t(65535)}) {
        DoorUser.ComputerType = k;
        EXPECT_EQ(Expand("@COMPUTERTYPE@ x").str(), "unknown x") << k;
    }
}

TEST_F(MacroTest, BrokenBbsDatIsARunTimeError) {
    // Opened, but shorter than one record: the read fails.
    WriteFile(dir_ / "BBS.DAT", "short");
    const int code = pc::RunProgram([] {
        PString text("@TOTALSCALLS@");
        ExpandMacroText(text);
    });
    EXPECT_EQ(code, 100);
    EXPECT_EQ(pc::DosOpenHandleCount(), 0u);
}

TEST_F(MacroTest, ClearScreenReachesBothSidesBeforeTheText) {
    GoRemote();
    tm.machine().Screen.Write("old text");
    DoorWrite("Hi @CLS@there");
    // The clear goes out before the part of the text in front of it.
    EXPECT_EQ(caller.Received(),
              "\x1b[2J"
              "Hi there");
    EXPECT_EQ(tm.Row(1).substr(0, 9), "Hi there ");

    caller.Forget();
    DoorWrite("@CLS@Welcome @CLS@");
    EXPECT_EQ(caller.Received(),
              "\x1b[2J\x1b[2J"
              "Welcome ");
}

TEST_F(MacroTest, MacroStepSitsBetweenTheColourCodes) {
    GoRemote();
    DoorConfig.AnsiOn = true;
    struct Case {
        const char* Name;
        const char* UserName;
        const char* Text;
        std::string Sent;
    };
    const std::vector<Case> cases = {
        // The colour code stops the macro scan, then is expanded itself.
        {"@X code in front", "Joe", "@X0F@USERNAME@", "\x1b[0m\x1b[1;37m@USERNAME@"},
        {"@X code behind", "Joe", "@USERNAME@@X0F", "Joe\x1b[0m\x1b[1;37m"},
        {"pipe code in front", "Joe", "|14@USERNAME@", "\x1b[0;1;33mJoe"},
        // A value's pipe codes come too late; its @X codes are still expanded.
        {"pipe code in a value", "|14Joe", "@USERNAME@", "|14Joe"},
        {"@X code in a value", "@X0FJoe", "@USERNAME@", "\x1b[0m\x1b[1;37mJoe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DoorUser.UserName = c.UserName;
        caller.Forget();
        DoorWrite(c.Text);
        EXPECT_EQ(caller.Received(), c.Sent);
    }
    // With the macro switch off the words stay.
    caller.Forget();
    DoorConfig.ExpandMacros = false;
    DoorWrite("@USERNAME@");
    EXPECT_EQ(caller.Received(), "@USERNAME@");
}

}  // namespace
}  // namespace door
