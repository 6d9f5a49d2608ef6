// The launcher's decisions: its command line, the line the gate is pointed
// at for each kind of caller, the records it writes, and PCEXPRESS.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/run/records.h"
#include "launcher/launch_plan.h"

namespace {

using namespace launcher;

// Stands in for the machine the launcher runs on, so that a plan depends only on the descriptors,
// variables and folders a test puts in it.
struct FakeHost {
    std::map<int, DescriptorInfo> Fds;
    std::map<std::string, std::string> Env;
    // Node folders and a relative --gate path are expected under this folder, while the gate's
    // default path comes from ProgramFolder.
    std::string Cwd = "/srv/bbs/doors/gate";

    HostFacts Facts() const {
        HostFacts h;
        h.CurrentFolder = Cwd;
        h.ProgramFolder = "/usr/bin";
        // Both lambdas hold a pointer to this FakeHost, so it must outlive the HostFacts made from
        // it. They look into the maps when called, not when Facts() runs.
        h.InspectDescriptor = [this](int fd) {
            auto it = Fds.find(fd);
            // A descriptor not listed gives a default DescriptorInfo, which the launcher must
            // treat as not open.
            return it == Fds.end() ? DescriptorInfo{} : it->second;
        };
        h.GetEnv = [this](const std::string& n) -> std::optional<std::string> {
            auto it = Env.find(n);
            // An unset variable is nullopt, which keeps it apart from one set to an empty string.
            if (it == Env.end()) return std::nullopt;
            return it->second;
        };
        return h;
    }
};

LauncherOptions Options(const std::vector<std::string>& args) {
    OptionsParse p = ParseOptions(args);
    // EXPECT is used because gtest's ASSERT macros can't stand in a function that returns a value.
    // After a failure the test goes on with default options.
    EXPECT_TRUE(p.Options) << p.Error;
    return p.Options.value_or(LauncherOptions{});
}

// Tells two kinds of "no value" apart. With present false the plan doesn't mention the name; with
// present true and nullopt the plan lists it without a value, which means it is to be removed from
// the environment. If a name were listed twice, the later entry would count.
std::optional<std::string> EnvOf(const LaunchPlan& plan, const std::string& name, bool& present) {
    present = false;
    std::optional<std::string> v;
    for (const auto& e : plan.Env)
        if (e.Name == name) {
            present = true;
            v = e.Value;
        }
    return v;
}

std::unique_ptr<door::DoorUserRec> DecodeUser(const LaunchPlan& plan) {
    auto u = std::make_unique<door::DoorUserRec>();
    EXPECT_EQ(plan.DropRecord.size(), door::DoorUserSize);
    // The plan holds the record as bytes. They go into Raw first, because DecodeRecord is given
    // nothing but the record and fills its fields from there. The tests thus check what a reader
    // of the written file would get.
    std::copy(plan.DropRecord.begin(), plan.DropRecord.end(), u->Raw.begin());
    door::DecodeRecord(*u);
    return u;
}

// Fields not set here, such as the page length, locked rate, location and sysop name, keep
// DropInfo's own defaults. The tests of the launcher's defaults depend on that.
DropInfo Door32Caller(CommType comm, int handle) {
    DropInfo d;
    d.Comm = comm;
    d.Handle = handle;
    d.BaudRate = 38400;
    d.RealName = "Ann Caller";
    d.Alias = "annie";
    d.SecurityLevel = 20;
    d.TimeLeft = 45;
    d.Ansi = true;
    d.Node = 3;
    return d;
}

DropInfo DoorSysCaller(int comPort) {
    // DOOR.SYS names a port and no descriptor, hence the handle of -1. Port 0 stands for a local
    // caller and any other for a serial one.
    DropInfo d = Door32Caller(comPort == 0 ? CommType::Local : CommType::Serial, -1);
    d.ComPort = comPort;
    return d;
}

TEST(LauncherPlan, TheCallersLine) {
    const DescriptorInfo socket{DescriptorKind::Socket, ""};
    const DescriptorInfo serialTty{DescriptorKind::Terminal, "/dev/ttyS1"};
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        DropInfo Drop;
        std::optional<std::string> Com1;  // none: unset (a local run)
        // The caller's descriptor that the gate must inherit. It is 5 in the rows whose line
        // starts with "fd:5" and -1 in the rest, including the serial caller on 6, whose device is
        // opened by name instead.
        int Keep;
        // Goes with Com1: 1 where that is unset and 0 where the gate gets a line. A local drop
        // file run with --stdio therefore counts as remote.
        std::uint8_t LocalFlag;
        bool TcpOnStdin = false;
    };
    // The command line wins over the drop file: --handle 5 replaces the file's 99, and --local
    // turns a telnet caller into a local run. A socket speaks telnet unless --raw is given. Ports
    // count from 1 and devices from 0, so COM2 becomes /dev/ttyS1.
    const Case cases[] = {
        {"DOOR32 telnet socket", {"--door32", "D"}, Door32Caller(CommType::Telnet, 5), "fd:5,telnet", 5, 0},
        {"DOOR32 telnet, told raw", {"--door32", "D", "--raw"}, Door32Caller(CommType::Telnet, 5), "fd:5", 5, 0},
        {"DOOR32 serial: the port's device", {"--door32", "D"}, Door32Caller(CommType::Serial, 6), "/dev/ttyS1", -1, 0},
        {"DOOR32 local", {"--door32", "D"}, Door32Caller(CommType::Local, 0), std::nullopt, -1, 1},
        {"DOOR32 handle from the command line",
         {"--door32", "D", "--handle", "5"},
         Door32Caller(CommType::Telnet, 99),
         "fd:5,telnet",
         5,
         0},
        {"DOOR.SYS local", {"--doorsys", "D"}, DoorSysCaller(0), std::nullopt, -1, 1},
        {"DOOR.SYS COM2: the machine's second port", {"--doorsys", "D"}, DoorSysCaller(2), "/dev/ttyS1", -1, 0},
        {"DOOR.SYS with a socket handle", {"--doorsys", "D", "--socket=5"}, DoorSysCaller(1), "fd:5,telnet", 5, 0},
        {"DOOR.SYS with a socket, told raw", {"--doorsys", "D", "--socket=5", "--raw"}, DoorSysCaller(1), "fd:5", 5, 0},
        {"stdio, UTF-8",
         {"--door32", "D", "--stdio", "--utf8"},
         Door32Caller(CommType::Telnet, 5),
         "stdio,utf8",
         -1,
         0},
        {"stdio for a local drop file", {"--door32", "D", "--stdio"}, Door32Caller(CommType::Local, 0), "stdio", -1, 0},
        {"stdio on a TCP socket speaks telnet",
         {"--door32", "D", "--stdio"},
         Door32Caller(CommType::Local, 0),
         "stdio,telnet",
         -1,
         0,
         true},
        {"stdio on a TCP socket, told raw",
         {"--door32", "D", "--stdio", "--raw"},
         Door32Caller(CommType::Local, 0),
         "stdio",
         -1,
         0,
         true},
        {"tcp, telnet",
         {"--door32", "D", "--tcp", "127.0.0.1:7000", "--telnet"},
         Door32Caller(CommType::Local, 0),
         "tcp:127.0.0.1:7000,telnet",
         -1,
         0},
        {"a device never speaks telnet",
         {"--doorsys", "D", "--device", "/dev/ttyUSB0", "--telnet"},
         DoorSysCaller(1),
         "/dev/ttyUSB0",
         -1,
         0},
        {"forced local", {"--door32", "D", "--local"}, Door32Caller(CommType::Telnet, 5), std::nullopt, -1, 1},
        {"FOSSIL", {"--door32", "D", "--fossil"}, Door32Caller(CommType::Telnet, 5), "fd:5,telnet,fossil", 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeHost host;
        // Descriptor 6 carries the device path that the serial row expects to find in ZORBEX_COM1.
        host.Fds = {{5, socket}, {6, serialTty}};
        // The third member marks the socket as TCP. Without this entry descriptor 0 is unknown to
        // the host, and the --stdio rows then expect no telnet.
        if (c.TcpOnStdin) host.Fds[0] = DescriptorInfo{DescriptorKind::Socket, "", true};
        PlanResult r = MakePlan(Options(c.Args), c.Drop, host.Facts());
        ASSERT_TRUE(r.Plan) << r.Error;
        bool present = false;
        auto com1 = EnvOf(*r.Plan, "ZORBEX_COM1", present);
        EXPECT_TRUE(present);  // set, or removed from what the BBS passed on
        EXPECT_EQ(com1, c.Com1);
        EXPECT_EQ(r.Plan->KeepDescriptor, c.Keep);
        EXPECT_EQ(DecodeUser(*r.Plan)->LocalFlag, c.LocalFlag);
    }
}

// What the sysop reads on standard error: the connection and where it came from.
TEST(LauncherPlan, TheChoiceOfLineIsSaidWithItsReason) {
    struct Case {
        std::vector<std::string> Args;
        DropInfo Drop;
        std::string Said;
    };
    // The sentence is compared whole. It names the line first, then the option or drop file line
    // that decided it, and for a socket or standard input also whether telnet is spoken. A bare
    // COM port adds the hint about --handle and --stdio, since DOOR.SYS can't say that the caller
    // is on a socket.
    const Case cases[] = {
        {{"--doorsys", "D"},
         DoorSysCaller(1),
         "caller on /dev/ttyS0 from DOOR.SYS line 1 COM1:; a telnet BBS passes --handle N or --stdio"},
        {{"--door32", "D"},
         Door32Caller(CommType::Telnet, 5),
         "caller on descriptor 5, a socket (DOOR32.SYS line 2, comm type 2 telnet), telnet"},
        {{"--doorsys", "D", "--handle", "5", "--raw"},
         DoorSysCaller(1),
         "caller on descriptor 5, a socket (--handle 5) (--raw), no telnet"},
        {{"--door32", "D", "--stdio"},
         Door32Caller(CommType::Local, 0),
         "caller on standard input and output (--stdio; standard input is a TCP socket, so telnet unless --raw), "
         "telnet"},
        {{"--door32", "D"},
         Door32Caller(CommType::Local, 0),
         "a local run: DOOR32.SYS line 1 says comm type 0 (local)"},
        {{"--door32", "D", "--device", "/dev/ttyUSB0"},
         Door32Caller(CommType::Local, 0),
         "caller on /dev/ttyUSB0 (--device)"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        // Standard input is a TCP socket in every case here, yet only the --stdio row may mention
        // it. The others show that it doesn't sway a choice made without that option.
        host.Fds = {{0, DescriptorInfo{DescriptorKind::Socket, "", true}},
                    {5, DescriptorInfo{DescriptorKind::Socket, ""}}};
        PlanResult r = MakePlan(Options(c.Args), c.Drop, host.Facts());
        ASSERT_TRUE(r.Plan) << r.Error;
        EXPECT_EQ(r.Plan->ChoiceText, c.Said);
    }
}

// A caller descriptor that cannot be the caller ends the launcher before the
// gate, with the drop file's line named (the sysop never set ZORBEX_COM1).
TEST(LauncherPlan, ACallerDescriptorClosedOrNotAConnectionIsRefused) {
    FakeHost host;
    // Only descriptor 8 exists, and it is neither a socket nor a terminal. The first plan asks for
    // 5 and fails as not open; the second asks for 8 and fails for its kind. Both end with the
    // same exit code, so the message alone tells them apart.
    host.Fds = {{8, DescriptorInfo{DescriptorKind::Other, ""}}};
    PlanResult r = MakePlan(Options({"--door32", "D"}), Door32Caller(CommType::Telnet, 5), host.Facts());
    EXPECT_FALSE(r.Plan);
    EXPECT_EQ(r.ExitCode, ExitNoCarrier);
    EXPECT_EQ(r.Error, "the caller's descriptor 5 (DOOR32.SYS line 2) is not open: no caller");
    r = MakePlan(Options({"--door32", "D"}), Door32Caller(CommType::Serial, 8), host.Facts());
    EXPECT_FALSE(r.Plan);
    EXPECT_EQ(r.ExitCode, ExitNoCarrier);
    EXPECT_EQ(r.Error,
              "the caller's descriptor 8 (DOOR32.SYS line 2) is neither a socket nor a terminal; a BBS that puts the "
              "caller on standard input and output needs --stdio");
}

TEST(LauncherPlan, TheRecordsCarryTheDropFilesFieldsAndDefaults) {
    FakeHost host;
    host.Fds[5] = {DescriptorKind::Socket, ""};
    DropInfo d = DoorSysCaller(1);
    d.Location = "Utrecht";
    d.PhoneNumber = "030-1234567";
    // This value and the page length below differ from what the launcher fills in by itself, 38400
    // (the baud rate) and 24, so a default can't pass for a copied field.
    d.LockedRate = 115200;
    d.PageLength = 40;
    d.Calls = 42;
    d.LastDate = "12/24/26";
    d.SysopName = "Sid Sysop";
    // The drop file gives COM1 and no descriptor, so --handle is what puts this caller on socket
    // 5. The record must still say port 1.
    PlanResult r = MakePlan(Options({"--doorsys", "D", "--handle", "5", "--fossil"}), d, host.Facts());
    ASSERT_TRUE(r.Plan) << r.Error;
    auto u = DecodeUser(*r.Plan);
    EXPECT_EQ(u->UserName.view(), "Ann Caller");
    EXPECT_EQ(u->Location.view(), "Utrecht");
    EXPECT_EQ(u->PhoneNumber.view(), "030-1234567");
    EXPECT_EQ(u->LastDate.view(), "12/24/26");
    EXPECT_EQ(u->SecurityLevel, 20);
    EXPECT_EQ(u->Calls, 42);
    EXPECT_EQ(u->TimeLeft, 45);
    EXPECT_EQ(u->AnsiFlag, 1);
    EXPECT_EQ(u->BaudRate, 38400);
    EXPECT_EQ(u->LockedRate, 115200);
    EXPECT_EQ(u->PageLength, 40);
    EXPECT_EQ(u->ComPort, 1);
    EXPECT_EQ(u->Node, 3);
    // The value belongs to --fossil; the local run without that option further down expects 0.
    EXPECT_EQ(u->CommDriver, 3);
    EXPECT_EQ(u->RatioType, 3);

    auto cfg = std::make_unique<door::BbsConfigRec>();
    // The size must match before the copy, because the bytes go into a buffer of fixed size.
    ASSERT_EQ(r.Plan->ConfigRecord.size(), door::BbsConfigSize);
    std::copy(r.Plan->ConfigRecord.begin(), r.Plan->ConfigRecord.end(), cfg->Raw.begin());
    door::DecodeRecord(*cfg);
    // The drop file names no board here, so the launcher's own default shows. The sysop's name
    // does come from the file.
    EXPECT_EQ(cfg->BoardName.view(), "BBS");
    EXPECT_EQ(cfg->SysopName.view(), "Sid Sysop");
    EXPECT_EQ(cfg->BbsColor1.view(), "\x1b[0;37m");
    EXPECT_EQ(cfg->BbsColor2.view(), "\x1b[0;1;34m");
    EXPECT_EQ(cfg->BbsColor6.view(), "\x1b[0;1;36m");
    EXPECT_EQ(cfg->PortBase, 0);

    // Defaults where the drop file says nothing, and the alias on request.
    DropInfo bare = Door32Caller(CommType::Local, 0);
    bare.BbsId = "Mystic BBS v1.12";
    // With --alias the record takes "annie" although the real name is filled in. --sysop supplies
    // a name that this drop file lacks.
    r = MakePlan(Options({"--door32", "D", "--alias", "--sysop", "Sue"}), bare, host.Facts());
    ASSERT_TRUE(r.Plan) << r.Error;
    u = DecodeUser(*r.Plan);
    EXPECT_EQ(u->UserName.view(), "annie");
    EXPECT_EQ(u->PageLength, 24);
    EXPECT_EQ(u->LockedRate, 38400);
    EXPECT_EQ(u->CommDriver, 0);
    // The same cfg is used again: the copy replaces its raw bytes, and decoding then renews the
    // fields.
    std::copy(r.Plan->ConfigRecord.begin(), r.Plan->ConfigRecord.end(), cfg->Raw.begin());
    door::DecodeRecord(*cfg);
    EXPECT_EQ(cfg->BoardName.view(), "Mystic BBS v1.12");
    EXPECT_EQ(cfg->SysopName.view(), "Sue");

    // An empty real name falls back on the alias.
    bare.RealName.clear();
    r = MakePlan(Options({"--door32", "D"}), bare, host.Facts());
    ASSERT_TRUE(r.Plan);
    EXPECT_EQ(DecodeUser(*r.Plan)->UserName.view(), "annie");
}

// What a BBS record or the command line puts in a text field reaches the
// records without control bytes: no escape sequence on either screen.
TEST(LauncherPlan, TextFieldsLoseControlBytesAndDel) {
    FakeHost host;
    DropInfo d = Door32Caller(CommType::Local, 0);
    // Just the ESC and BEL bytes go. The "[2J" after the ESC is printable and stays as plain text,
    // no longer a screen command.
    d.RealName = "Ann\x1b[2J Caller\x07";
    // The literal is split because a hex escape takes in every hex digit that follows: joined up,
    // "\x7Fe" would be read as one number. The phone number and board name below are split for the
    // same reason.
    d.Location =
        "Utr\x7F"
        "echt\r\n";
    d.PhoneNumber =
        "\x01"
        "030\x1f";
    // Backspaces are dropped and not carried out, so the "24" before them survives.
    d.LastDate = "12/24\x08\x08/26";
    d.BbsId =
        "\x1b]0;title\x07"
        "Board";
    // The tab is removed without a space in its place, which gives "SidSysop".
    d.SysopName = "Sid\tSysop";
    PlanResult r = MakePlan(Options({"--door32", "D"}), d, host.Facts());
    ASSERT_TRUE(r.Plan) << r.Error;
    auto u = DecodeUser(*r.Plan);
    EXPECT_EQ(u->UserName.view(), "Ann[2J Caller");
    EXPECT_EQ(u->Location.view(), "Utrecht");
    EXPECT_EQ(u->PhoneNumber.view(), "030");
    EXPECT_EQ(u->LastDate.view(), "12/24/26");
    auto cfg = std::make_unique<door::BbsConfigRec>();
    std::copy(r.Plan->ConfigRecord.begin(), r.Plan->ConfigRecord.end(), cfg->Raw.begin());
    door::DecodeRecord(*cfg);
    EXPECT_EQ(cfg->BoardName.view(), "]0;titleBoard");
    EXPECT_EQ(cfg->SysopName.view(), "SidSysop");

    // The alias, and the names given on the command line, likewise; code
    // page 437 letters above 7Fh stay.
    d.Alias = "\x1b[5mJ\x81rgen";
    // The 9Bh in the sysop's name must stay: the filter takes control bytes below 20h and 7Fh, not
    // the upper half of the code page. --board also has to win over the BbsId set earlier.
    r = MakePlan(Options({"--door32", "D", "--alias", "--board", "B\x1b[31mig", "--sysop", "S\x9bue"}), d,
                 host.Facts());
    ASSERT_TRUE(r.Plan) << r.Error;
    EXPECT_EQ(DecodeUser(*r.Plan)->UserName.view(), "[5mJ\x81rgen");
    std::copy(r.Plan->ConfigRecord.begin(), r.Plan->ConfigRecord.end(), cfg->Raw.begin());
    door::DecodeRecord(*cfg);
    EXPECT_EQ(cfg->BoardName.view(), "B[31mig");
    EXPECT_EQ(cfg->SysopName.view(), "S\x9bue");
}

TEST(LauncherPlan, NodeFolderPcexpressAndTheGatesCommandLine) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        std::map<std::string, std::string> Env;
        std::string Folder;
        std::string DropName;
        std::string Pcexpress;
        // Both are empty in rows where PCEXPRESS holds the folder itself.
        std::string DriveName, DriveValue;  // a drive letter set, when expected
        std::string GatePath;
        std::vector<std::string> GateArgs;
    };
    // This makes 5 + 80 = 85 characters, too long for PCEXPRESS, where the usual node folder of 25
    // characters fits.
    const std::string deep = "/srv/" + std::string(80, 'd');
    // Node 12 keeps its full number in the folder name but becomes the single digit 0, not 2, in
    // the file names and the -N switch. Drive letters are tried from N: on, so a sysop's own
    // ZORBEX_DRIVE_N moves the choice to O:. A remapped C: calls for a letter even when the path
    // is short. Switches given before or after "--" both follow -N on the gate's command line.
    const Case cases[] = {
        {"node 3 beside the gate",
         {"--door32", "D", "-T", "--", "-Q"},
         {},
         "/srv/bbs/doors/gate/node3",
         "PCEDOOR.DA3",
         "/srv/bbs/doors/gate/node3",
         "",
         "",
         "/usr/bin/korvanex",
         {"-N3", "-T", "-Q"}},
        {"node 12: digit 0, own folder",
         {"--door32", "D", "--node", "12", "--gate", "bin/korvanex"},
         {},
         "/srv/bbs/doors/gate/node12",
         "PCEDOOR.DA0",
         "/srv/bbs/doors/gate/node12",
         "",
         "",
         "/srv/bbs/doors/gate/bin/korvanex",
         {"-N0"}},
        {"folder given, trailing slash",
         {"--door32", "D", "--node-dir", "/var/tmp/n1/"},
         {},
         "/var/tmp/n1",
         "PCEDOOR.DA3",
         "/var/tmp/n1",
         "",
         "",
         "/usr/bin/korvanex",
         {"-N3"}},
        {"too deep for PCEXPRESS: a drive letter",
         {"--door32", "D", "--node-dir", deep},
         {},
         deep,
         "PCEDOOR.DA3",
         "N:\\",
         "ZORBEX_DRIVE_N",
         deep,
         "/usr/bin/korvanex",
         {"-N3"}},
        {"drive N taken by the sysop",
         {"--door32", "D", "--node-dir", deep},
         {{"ZORBEX_DRIVE_N", "/x"}},
         deep,
         "PCEDOOR.DA3",
         "O:\\",
         "ZORBEX_DRIVE_O",
         deep,
         "/usr/bin/korvanex",
         {"-N3"}},
        {"C: mapped elsewhere: a drive letter",
         {"--door32", "D"},
         {{"ZORBEX_DRIVE_C", "/dosc"}},
         "/srv/bbs/doors/gate/node3",
         "PCEDOOR.DA3",
         "N:\\",
         "ZORBEX_DRIVE_N",
         "/srv/bbs/doors/gate/node3",
         "/usr/bin/korvanex",
         {"-N3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeHost host;
        host.Env = c.Env;
        PlanResult r = MakePlan(Options(c.Args), Door32Caller(CommType::Local, 0), host.Facts());
        ASSERT_TRUE(r.Plan) << r.Error;
        EXPECT_EQ(r.Plan->NodeFolder, c.Folder);
        EXPECT_EQ(r.Plan->DropFileName, c.DropName);
        // "PCEDOOR.DA" is 10 characters long, so substr(10) leaves the node digit: PCEDOOR.DA3
        // goes with EXPRESS.CF3.
        EXPECT_EQ(r.Plan->ConfigFileName, "EXPRESS.CF" + c.DropName.substr(10));
        bool present = false;
        EXPECT_EQ(EnvOf(*r.Plan, "PCEXPRESS", present), c.Pcexpress);
        // Rows without a drive letter check PCEXPRESS alone and don't look for stray drive
        // entries.
        if (!c.DriveName.empty()) {
            EXPECT_EQ(EnvOf(*r.Plan, c.DriveName, present), c.DriveValue);
        }
        EXPECT_EQ(r.Plan->GatePath, c.GatePath);
        EXPECT_EQ(r.Plan->GateArgs, c.GateArgs);
    }
}

TEST(LauncherOptions, CommandLinesRefused) {
    struct Case {
        std::vector<std::string> Args;
        std::string Error;
    };
    // A node switch is refused on either side of "--" and in either style, -N5 or /n3, because the
    // launcher adds its own -N and a second one could contradict it. Commas are barred from a
    // device path because they separate the options in ZORBEX_COM1, as in "fd:5,telnet". Port 0
    // fails like a missing port.
    const Case cases[] = {
        {{}, "no drop file: give --door32 FILE or --doorsys FILE"},
        {{"--door32", "A", "--doorsys", "B"}, "only one drop file: --door32 or --doorsys"},
        {{"--door32"}, "--door32 needs a value"},
        {{"--door32", "A", "-N5"}, "the node is the launcher's to give: use --node instead of -N5"},
        {{"--door32", "A", "--", "-T", "/n3"}, "the node is the launcher's to give: use --node instead of /n3"},
        {{"--door32", "A", "--node", "x"}, "--node needs a number 0..65535, not \"x\""},
        {{"--door32", "A", "--handle", "-1"}, "--handle needs a descriptor number, not \"-1\""},
        {{"--door32", "A", "--tcp", "localhost"}, "--tcp needs HOST:PORT, not \"localhost\""},
        {{"--door32", "A", "--tcp", "localhost:0"}, "--tcp needs HOST:PORT, not \"localhost:0\""},
        {{"--door32", "A", "--device", "/dev/ttyS0,clocal"}, "--device needs a device path without commas"},
        {{"--door32", "A", "--utf8=yes"}, "--utf8 takes no value"},
        {{"--door32", "A", "--colour"}, "unknown option --colour"},
        {{"--door32", "A", "extra"}, "unexpected argument \"extra\""},
        {{"--door32", "A", "--then"}, "--then needs the protected door's command line after it"},
    };
    for (const auto& c : cases) {
        OptionsParse p = ParseOptions(c.Args);
        EXPECT_FALSE(p.Options);
        EXPECT_EQ(p.Error, c.Error);
    }
    EXPECT_TRUE(ParseOptions(std::vector<std::string>{"--door32", "A", "--help"}).Help);
    // No drop file is named here, so asking for the version must not depend on one.
    EXPECT_TRUE(ParseOptions(std::vector<std::string>{"--version"}).Version);
}

// Everything after --then is the protected door's command line, even what
// looks like the launcher's options or gate switches.
TEST(LauncherOptions, ThenTakesTheRestAsTheProtectedDoor) {
    // The second --door32 and the -N3 would each be an error before --then. After it they pass
    // through untouched, and so does the closing "--".
    LauncherOptions o = Options({"--door32", "A", "-T", "--then", "/usr/games/door", "--door32", "-N3", "--"});
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(o.Then, (std::vector<std::string>{"/usr/games/door", "--door32", "-N3", "--"}));
    EXPECT_EQ(o.GateSwitches, std::vector<std::string>{"-T"});
    EXPECT_EQ(o.DropPath, "A");
    // The "--" that opens the gate's switches doesn't hide a later --then, so both lists can be
    // given together in this order.
    o = Options({"--door32", "A", "--", "-Q", "--then", "door"});
    EXPECT_EQ(o.Then, std::vector<std::string>{"door"});
    EXPECT_EQ(o.GateSwitches, std::vector<std::string>{"-Q"});
}

}  // namespace
