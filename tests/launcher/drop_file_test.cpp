// The two drop files as BBS programs write them: every line-ending style,
// the short and the long forms, and the files that must be refused with the
// file and line named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/drop_file.h"

namespace {

using launcher::CommType;
using launcher::DropKind;
using launcher::ParseDropFile;

// The end is added after every line, the last included, so a joined text finishes with a line end.
// A case that wants an unfinished last line has to cut it off again.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

// DOOR32.SYS: a telnet caller on socket 5, node 3, the name in UTF-8.
const std::vector<std::string> Door32Lines = {
    "2", "5", "38400", "Mystic BBS v1.12", "17", "J\xC3\xBCrgen Sample", "Jay", "20", "45", "1", "3"};

// DOOR.SYS, the 52-line form: a local caller on node 2.
std::vector<std::string> DoorSysLines() {
    std::vector<std::string> l(52, "0");
    l[0] = "COM0:";
    l[1] = "19200";
    l[2] = "8";
    l[3] = "2";
    l[4] = "115200";
    for (int i : {5, 6, 7, 8}) l[static_cast<std::size_t>(i)] = "Y";
    l[9] = "Ann Caller";
    l[10] = "Utrecht, NL";
    l[11] = "030-1234567";
    l[12] = "030-7654321";
    l[13] = "SECRET";
    l[14] = "110";
    l[15] = "42";
    l[16] = "12/24/26";
    l[17] = "3600";
    l[18] = "60";
    l[19] = "GR";
    l[20] = "25";
    l[34] = "Sid Sysop";
    l[35] = "annie";
    return l;
}

TEST(Door32, EveryLineEndingStyleGivesTheSameCaller) {
    struct Case {
        const char* Name;
        std::string Text;
    };
    const Case cases[] = {
        {"CR LF", Join(Door32Lines, "\r\n")},
        {"LF", Join(Door32Lines, "\n")},
        {"lone CR", Join(Door32Lines, "\r")},
        {"no line end after the last line", Join(Door32Lines, "\r\n").substr(0, Join(Door32Lines, "\r\n").size() - 2)},
        {"DOS end-of-file byte and junk after it", Join(Door32Lines, "\r\n") + "\x1A"
                                                                               "garbage\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF" + Join(Door32Lines, "\n")},
        {"long file: lines past 11", Join(Door32Lines, "\r\n") + "extra\r\nlines\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = ParseDropFile(DropKind::Door32, c.Text, "DOOR32.SYS");
        // ASSERT is needed because Info is dereferenced next. It leaves the whole test, so the
        // cases after a failing one don't run.
        ASSERT_TRUE(r.Info) << (r.Error ? r.Error->Message : "");
        const auto& d = *r.Info;
        EXPECT_EQ(d.Comm, CommType::Telnet);
        EXPECT_EQ(d.Handle, 5);
        EXPECT_EQ(d.BaudRate, 38400);
        EXPECT_EQ(d.BbsId, "Mystic BBS v1.12");
        EXPECT_EQ(d.RealName, "J\x81rgen Sample");  // u umlaut is 81h in code page 437
        EXPECT_EQ(d.Alias, "Jay");
        EXPECT_EQ(d.SecurityLevel, 20);
        EXPECT_EQ(d.TimeLeft, 45);
        EXPECT_TRUE(d.Ansi);
        EXPECT_FALSE(d.Rip);
        EXPECT_EQ(d.Node, 3);
    }
}

TEST(Door32, FieldValues) {
    struct Case {
        std::size_t Line;  // 1-based
        std::string Value;
        // A plain function pointer is enough because the lambdas below capture nothing. Each
        // checks just the field its line feeds.
        void (*Check)(const launcher::DropInfo&);
    };
    // Minutes out of range are pulled to the nearest limit, 99999 to 32767 and -5 to 0, where a
    // security level out of range is refused. The three UTF-8 bytes of the euro sign become one
    // "?", not three.
    const Case cases[] = {
        {1, "0", [](const launcher::DropInfo& d) { EXPECT_EQ(d.Comm, CommType::Local); }},
        {1, "1", [](const launcher::DropInfo& d) { EXPECT_EQ(d.Comm, CommType::Serial); }},
        {10, "0", [](const launcher::DropInfo& d) { EXPECT_FALSE(d.Ansi); }},
        {10, "3", [](const launcher::DropInfo& d) { EXPECT_TRUE(d.Ansi && d.Rip); }},
        {9, "99999", [](const launcher::DropInfo& d) { EXPECT_EQ(d.TimeLeft, 32767); }},
        {9, "-5", [](const launcher::DropInfo& d) { EXPECT_EQ(d.TimeLeft, 0); }},
        {8, " 255 ", [](const launcher::DropInfo& d) { EXPECT_EQ(d.SecurityLevel, 255); }},
        // Already code page 437 (not valid UTF-8): taken byte for byte.
        {6, "J\x81rgen", [](const launcher::DropInfo& d) { EXPECT_EQ(d.RealName, "J\x81rgen"); }},
        // UTF-8 without a code page 437 form.
        {6, "Euro \xE2\x82\xAC", [](const launcher::DropInfo& d) { EXPECT_EQ(d.RealName, "Euro ?"); }},
        {7, "  padded  ", [](const launcher::DropInfo& d) { EXPECT_EQ(d.Alias, "padded"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.Line) + " = " + c.Value);
        // A fresh copy for each case keeps one case's changed line out of the next.
        auto lines = Door32Lines;
        lines[c.Line - 1] = c.Value;
        auto r = ParseDropFile(DropKind::Door32, Join(lines, "\r\n"), "DOOR32.SYS");
        ASSERT_TRUE(r.Info) << (r.Error ? r.Error->Message : "");
        c.Check(*r.Info);
    }
}

// Message is compared whole, so changing a word of the parser's text means changing it here too.
struct Refusal {
    const char* Name;
    DropKind Kind;
    std::string Text;
    std::string Message;
};

void ExpectRefusals(const std::vector<Refusal>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The text is handed over directly, and the path serves as the name to quote, so every
        // expected message starts with it.
        auto r = ParseDropFile(c.Kind, c.Text, "/bbs/node1/DROP");
        EXPECT_FALSE(r.Info);
        // This ASSERT guards the dereference of Error below. It returns from this helper alone:
        // the list's remaining cases are skipped, but the calling test goes on.
        ASSERT_TRUE(r.Error);
        EXPECT_EQ(r.Error->Message, c.Message);
    }
}

// The lines are taken by value, so the caller's list stays as it was and calls can be nested:
// With(With(Door32Lines, 1, "1"), 2, "-1") changes two lines. The line counts from 1 and isn't
// checked, so it must lie within the list.
std::vector<std::string> With(std::vector<std::string> lines, std::size_t line, std::string value) {
    lines[line - 1] = std::move(value);
    return lines;
}

TEST(Door32, TruncatedAndMalformedFilesNameTheFileAndLine) {
    std::vector<std::string> seven(Door32Lines.begin(), Door32Lines.begin() + 7);
    std::vector<std::string> ten(Door32Lines.begin(), Door32Lines.begin() + 10);
    ExpectRefusals({
        {"empty", DropKind::Door32, "",
         "/bbs/node1/DROP: the file is empty; line 1 (the comm type (0 local, 1 serial, 2 telnet)) is missing"},
        {"only an end-of-file byte", DropKind::Door32,
         "\x1A"
         "2\r\n5\r\n",
         "/bbs/node1/DROP: the file is empty; line 1 (the comm type (0 local, 1 serial, 2 telnet)) is missing"},
        {"seven lines", DropKind::Door32, Join(seven, "\r\n"),
         "/bbs/node1/DROP: the file ends after line 7; line 8 (the security level) is missing"},
        {"ten lines", DropKind::Door32, Join(ten, "\n"),
         "/bbs/node1/DROP: the file ends after line 10; line 11 (the node number) is missing"},
        {"security level not a number", DropKind::Door32, Join(With(Door32Lines, 8, "abc"), "\r\n"),
         "/bbs/node1/DROP, line 8 (the security level): \"abc\" is not a number"},
        {"security level past a word", DropKind::Door32, Join(With(Door32Lines, 8, "70000"), "\r\n"),
         "/bbs/node1/DROP, line 8 (the security level): \"70000\" is not in 0..65535"},
        {"comm type 7", DropKind::Door32, Join(With(Door32Lines, 1, "7"), "\r\n"),
         "/bbs/node1/DROP, line 1 (the comm type (0 local, 1 serial, 2 telnet)): \"7\" is not in 0..2"},
        {"empty handle", DropKind::Door32, Join(With(Door32Lines, 2, ""), "\r\n"),
         "/bbs/node1/DROP, line 2 (the comm handle): \"\" is not a number"},
        // A local caller has no descriptor; a serial or telnet one must.
        {"telnet caller on handle -1", DropKind::Door32, Join(With(Door32Lines, 2, "-1"), "\r\n"),
         "/bbs/node1/DROP, line 2 (the comm handle): a serial or telnet caller needs a descriptor number of 0 or "
         "more, not -1"},
        {"serial caller on handle -1", DropKind::Door32, Join(With(With(Door32Lines, 1, "1"), 2, "-1"), "\n"),
         "/bbs/node1/DROP, line 2 (the comm handle): a serial or telnet caller needs a descriptor number of 0 or "
         "more, not -1"},
        {"handle -2", DropKind::Door32, Join(With(With(Door32Lines, 1, "0"), 2, "-2"), "\n"),
         "/bbs/node1/DROP, line 2 (the comm handle): \"-2\" is not in -1..65535"},
        {"node with letters after", DropKind::Door32, Join(With(Door32Lines, 11, "3a"), "\r\n"),
         "/bbs/node1/DROP, line 11 (the node number): \"3a\" is not a number"},
        {"fields shifted by a blank line", DropKind::Door32, "\r\n" + Join(Door32Lines, "\r\n"),
         "/bbs/node1/DROP, line 1 (the comm type (0 local, 1 serial, 2 telnet)): \"\" is not a number"},
    });
}

TEST(DoorSys, LongAndShortFormsInEveryLineEndingStyle) {
    auto full = DoorSysLines();
    // Twenty lines, ending with the graphics mode, are the shortest form accepted; 19 are refused
    // further down.
    std::vector<std::string> shortForm(full.begin(), full.begin() + 20);
    struct Case {
        const char* Name;
        std::string Text;
        bool Long;
    };
    const Case cases[] = {
        {"52 lines, CR LF", Join(full, "\r\n"), true},
        {"52 lines, LF", Join(full, "\n"), true},
        {"52 lines, CR", Join(full, "\r"), true},
        {"20 lines, CR LF", Join(shortForm, "\r\n"), false},
        {"31 lines, LF, end-of-file byte",
         Join(std::vector<std::string>(full.begin(), full.begin() + 31), "\n") + "\x1A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto r = ParseDropFile(DropKind::DoorSys, c.Text, "DOOR.SYS");
        ASSERT_TRUE(r.Info) << (r.Error ? r.Error->Message : "");
        const auto& d = *r.Info;
        EXPECT_EQ(d.Comm, CommType::Local);
        EXPECT_EQ(d.ComPort, 0);
        EXPECT_EQ(d.BaudRate, 19200);
        EXPECT_EQ(d.LockedRate, 115200);
        EXPECT_EQ(d.Node, 2);
        EXPECT_EQ(d.RealName, "Ann Caller");
        EXPECT_EQ(d.Location, "Utrecht, NL");
        EXPECT_EQ(d.PhoneNumber, "030-1234567");
        EXPECT_EQ(d.SecurityLevel, 110);
        EXPECT_EQ(d.Calls, 42);
        EXPECT_EQ(d.LastDate, "12/24/26");
        EXPECT_EQ(d.TimeLeft, 60);
        EXPECT_TRUE(d.Ansi);
        if (c.Long) {
            EXPECT_EQ(d.SysopName, "Sid Sysop");
            EXPECT_EQ(d.Alias, "annie");
        } else {
            EXPECT_EQ(d.SysopName, "");
            EXPECT_EQ(d.Alias, "");
        }
    }
}

TEST(DoorSys, PortAndGraphicsForms) {
    struct Case {
        std::size_t Line;
        std::string Value;
        CommType Comm;
        int ComPort;
        bool Ansi, Rip;
    };
    const Case cases[] = {
        {1, "COM1:", CommType::Serial, 1, true, false}, {1, "com2", CommType::Serial, 2, true, false},
        {1, "COM0:", CommType::Local, 0, true, false},  {20, "NG", CommType::Local, 0, false, false},
        {20, "7E", CommType::Local, 0, false, false},   {20, "rip", CommType::Local, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.Line) + " = " + c.Value);
        // With gets a newly built list each time, so no change carries over between rows.
        auto r = ParseDropFile(DropKind::DoorSys, Join(With(DoorSysLines(), c.Line, c.Value), "\r\n"), "DOOR.SYS");
        ASSERT_TRUE(r.Info) << (r.Error ? r.Error->Message : "");
        EXPECT_EQ(r.Info->Comm, c.Comm);
        EXPECT_EQ(r.Info->ComPort, c.ComPort);
        EXPECT_EQ(r.Info->Ansi, c.Ansi);
        EXPECT_EQ(r.Info->Rip, c.Rip);
    }
}

TEST(DoorSys, TruncatedAndMalformedFilesNameTheFileAndLine) {
    auto full = DoorSysLines();
    ExpectRefusals({
        {"19 lines", DropKind::DoorSys, Join(std::vector<std::string>(full.begin(), full.begin() + 19), "\r\n"),
         "/bbs/node1/DROP: the file ends after line 19; line 20 (the graphics mode (GR, RIP, NG or 7E)) is missing"},
        {"5 lines", DropKind::DoorSys, Join(std::vector<std::string>(full.begin(), full.begin() + 5), "\r\n"),
         "/bbs/node1/DROP: the file ends after line 5; line 6 is missing"},
        {"a printer port", DropKind::DoorSys, Join(With(full, 1, "LPT1:"), "\r\n"),
         "/bbs/node1/DROP, line 1 (the comm port (COM0: for a local caller)): \"LPT1:\" is not COM0: .. COM8:"},
        {"COM9", DropKind::DoorSys, Join(With(full, 1, "COM9:"), "\r\n"),
         "/bbs/node1/DROP, line 1 (the comm port (COM0: for a local caller)): \"COM9:\" is not COM0: .. COM8:"},
        {"unknown graphics mode", DropKind::DoorSys, Join(With(full, 20, "XX"), "\r\n"),
         "/bbs/node1/DROP, line 20 (the graphics mode (GR, RIP, NG or 7E)): \"XX\" is not GR, RIP, NG or 7E"},
        {"minutes left not a number", DropKind::DoorSys, Join(With(full, 19, "sixty"), "\r\n"),
         "/bbs/node1/DROP, line 19 (the minutes left): \"sixty\" is not a number"},
        {"page length in the long form", DropKind::DoorSys, Join(With(full, 21, "x"), "\r\n"),
         "/bbs/node1/DROP, line 21 (the page length): \"x\" is not a number"},
    });
}

}  // namespace
