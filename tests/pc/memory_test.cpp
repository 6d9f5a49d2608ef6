// The stand-in's DOS memory chain, the EMS and XMS drivers through their
// interrupts and entry point, create-unique and DOS exec's kinds of end.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "pc/dos/dos.h"
#include "pc/dos/dos_memory.h"
#include "pc/dos/exec.h"
#include "pc/dos/memory_managers.h"
#include "pc/dos/start_up.h"
#include "pc/host/host_lines.h"
#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "support/files.h"

namespace pc {
namespace {

// Every test starts from a machine of its own, but the DOS calls here are free functions whose
// state lives outside the fixture. A test therefore calls Start before it touches memory or files,
// and closes each handle it opens.
class MemoryTest : public ::testing::Test {
protected:
    // The environment goes in before StartUp because start-up reads its settings there: EMS and
    // XMS sizes, drives, the DOS version. A test may call Start again to begin anew with other
    // settings.
    void Start(std::map<std::string, std::string> env = {}) {
        tm.machine().Env = std::move(env);
        StartUp();
    }
    void TearDown() override {
        // Counted before InitDos, which could otherwise hide a handle the test left open.
        EXPECT_EQ(DosOpenHandleCount(), 0u);
        InitDos();
    }
    TestMachine tm;
};

TEST_F(MemoryTest, StartUpChainAndListOfLists) {
    Start({{"FOO", "bar"}});
    const FarPtr lol = DosListOfLists();
    // The word just below the list of lists holds the segment of the first memory header, low byte
    // first.
    const std::uint16_t first =
        static_cast<std::uint16_t>(ReadMemory({static_cast<std::uint16_t>(lol.Offset - 2), lol.Segment}) |
                                   ReadMemory({static_cast<std::uint16_t>(lol.Offset - 1), lol.Segment}) << 8);
    const auto chain = MemoryChain();
    // Four blocks in order: the environment, the program, one more block the program owns, and the
    // free rest with owner 0.
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0].Mcb, first);
    EXPECT_EQ(chain[0].Segment(), EnvironmentSegment());
    EXPECT_EQ(chain[1].Segment(), ProgramSegment());
    EXPECT_EQ(chain[1].Size, ProgramBlockParagraphs);
    EXPECT_EQ(chain[2].Owner, ProgramSegment());
    EXPECT_TRUE(chain[3].Last());
    EXPECT_EQ(chain[3].Owner, 0);
    // A header takes one paragraph, so header + 1 + size is the first paragraph after a block. For
    // the last block that must be the top of memory.
    EXPECT_EQ(chain[3].Mcb + 1u + chain[3].Size, MemoryTopSegment);
    // The segment prefix points at the environment, which holds the strings.
    EXPECT_EQ(ReadMemory({0x2C, ProgramSegment()}) | ReadMemory({0x2D, ProgramSegment()}) << 8, EnvironmentSegment());
    const auto env = EnvironmentStrings(EnvironmentSegment());
    EXPECT_NE(std::find(env.begin(), env.end(), "FOO=bar"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "COMSPEC=" + HostShellDosPath()), env.end());
}

TEST_F(MemoryTest, AnEnvironmentOverDosLimitLeavesOutWholeStrings) {
    // A takes 20003 bytes with its name and closing zero. B would bring the total to 40006, over
    // the limit of 32768, so it is dropped whole; C needs only 8 and still goes in after it.
    Start({{"A", std::string(20000, 'a')}, {"B", std::string(20000, 'b')}, {"C", "short"}});
    const auto env = EnvironmentStrings(EnvironmentSegment());
    std::size_t bytes = 0;
    for (const auto& e : env) bytes += e.size() + 1;
    EXPECT_LE(bytes, 0x8000u);
    EXPECT_NE(std::find(env.begin(), env.end(), "A=" + std::string(20000, 'a')), env.end());
    // Looks at the first letter only, so a cut-off piece of B would be found too.
    EXPECT_EQ(std::find_if(env.begin(), env.end(), [](const std::string& e) { return e[0] == 'B'; }), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "C=short"), env.end());
}

TEST_F(MemoryTest, AllocateFreeResizeAndReclaim) {
    Start();
    const std::uint16_t free0 = DosLargestFree();
    std::uint16_t a = 0, b = 0, largest = 0;
    ASSERT_EQ(DosAllocate(0x100, a, largest), 0);
    ASSERT_EQ(DosAllocate(0x100, b, largest), 0);
    // The 0x100 paragraphs of the first block plus one for the header of the second.
    EXPECT_EQ(b, a + 0x101);
    EXPECT_EQ(DosLargestFree(), free0 - 2 * 0x101);
    // A request that cannot be met reports the largest free block instead. The call is handed a as
    // its output, so the lines below reach the first block as b - 0x101.
    EXPECT_EQ(DosAllocate(0xFFFF, a, largest), DosErrNoMemory);
    EXPECT_EQ(largest, free0 - 2 * 0x101);
    // a cannot grow over b; b grows into the free rest.
    EXPECT_EQ(DosResizeMemory(b - 0x101, 0x200, largest), DosErrNoMemory);
    // With b directly behind it, the first block can have no more than the 0x100 paragraphs it
    // already holds.
    EXPECT_EQ(largest, 0x100);
    EXPECT_EQ(DosResizeMemory(b, 0x180, largest), 0);
    EXPECT_EQ(DosFreeMemory(b - 0x101), 0);
    EXPECT_EQ(DosFreeMemory(b), 0);
    // Getting the full starting size back shows that neighbouring free blocks are joined again.
    EXPECT_EQ(DosLargestFree(), free0);
    // Taken back at its old place, and not where something already is.
    EXPECT_EQ(DosReclaimBlock(b - 1, ProgramSegment(), 0x80), 0);
    // This header would lie at b + 0x3F, inside the 0x80 paragraphs just taken back.
    EXPECT_EQ(DosReclaimBlock(b - 1 + 0x40, ProgramSegment(), 0x10), DosErrNoMemory);
    const auto chain = MemoryChain();
    ASSERT_FALSE(chain.empty());
    EXPECT_TRUE(std::any_of(chain.begin(), chain.end(), [&](const MemoryBlock& m) {
        return m.Segment() == b && m.Size == 0x80 && m.Owner == ProgramSegment();
    }));
    EXPECT_EQ(DosFreeMemory(0x1234), DosErrBadBlock);
    // A destroyed header: the chain is gone for every call.
    WriteMemory({0, static_cast<std::uint16_t>(b - 1)}, 'Q');
    // The Q overwrote the signature byte of a header. The walk then gives an empty chain, not the
    // blocks before the damage.
    EXPECT_TRUE(MemoryChain().empty());
    EXPECT_EQ(DosAllocate(1, a, largest), DosErrMcbDestroyed);
}

TEST_F(MemoryTest, AbsentManagersDoNotAnswer) {
    Start();
    Registers r;
    r.AX = 0x4300;
    Intr(0x2F, r);
    EXPECT_EQ(r.AL(), 0x00);
    // An EMS driver is recognised by its device name at offset 10 of the segment that vector 67h
    // points into.
    const FarPtr v = GetVector(0x67);
    std::string name;
    for (std::uint16_t i = 0; i < 8; ++i)
        name += static_cast<char>(ReadMemory({static_cast<std::uint16_t>(10 + i), v.Segment}));
    EXPECT_NE(name, "EMMXXXX0");
}

TEST_F(MemoryTest, EmsAnswersItsCalls) {
    // 64 KB makes four pages of 16 KB, and version 3.2 is answered as 32h, one digit in each half
    // of the byte.
    Start({{"ZORBEX_EMS", "64,version=3.2"}});
    const FarPtr v = GetVector(0x67);
    std::string name;
    for (std::uint16_t i = 0; i < 8; ++i)
        name += static_cast<char>(ReadMemory({static_cast<std::uint16_t>(10 + i), v.Segment}));
    EXPECT_EQ(name, "EMMXXXX0");
    const auto call = [](std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t dx = 0) {
        Registers r;
        r.AX = ax;
        r.BX = bx;
        r.DX = dx;
        Intr(0x67, r);
        return r;
    };
    EXPECT_EQ(call(0x4000).AH(), 0);
    EXPECT_EQ(call(0x4600).AL(), 0x32);
    EXPECT_EQ(call(0x4100).BX, EmsPageFrameSegment);
    EXPECT_EQ(call(0x4200).DX, 4);
    EXPECT_EQ(call(0x4300, 5).AH(), 0x87);  // more than there are
    EXPECT_EQ(call(0x4300, 0).AH(), 0x89);
    const Registers got = call(0x4300, 3);
    ASSERT_EQ(got.AH(), 0);
    // Two pages are within the total of four, but three are taken and one is left, hence 88h and
    // not 87h.
    EXPECT_EQ(call(0x4300, 2).AH(), 0x88);  // more than are free
    EXPECT_EQ(EmsPagesInUse(), 3u);
    // A byte through physical page 1 lands in logical page 2 and stays there.
    ASSERT_EQ(call(0x4401, 2, got.DX).AH(), 0);
    // Physical page 1 starts 4000h bytes into the page frame. Logical page 2 is then mapped at
    // physical page 0, where the same byte shows at offset 7.
    WriteMemory({0x4000 + 7, EmsPageFrameSegment}, 0xAB);
    ASSERT_EQ(call(0x4400, 2, got.DX).AH(), 0);
    EXPECT_EQ(ReadMemory({7, EmsPageFrameSegment}), 0xAB);
    ASSERT_EQ(call(0x4400, 0, got.DX).AH(), 0);
    EXPECT_EQ(ReadMemory({7, EmsPageFrameSegment}), 0);
    // The handle owns logical pages 0 to 2, so 3 is out of range; the next call fails on physical
    // page 4, as the frame has 0 to 3.
    EXPECT_EQ(call(0x4400, 3, got.DX).AH(), 0x8A);
    EXPECT_EQ(call(0x4404, 0, got.DX).AH(), 0x8B);
    EXPECT_EQ(call(0x4400, 0, 77).AH(), 0x83);
    EXPECT_EQ(call(0x4500, 0, got.DX).AH(), 0);
    EXPECT_EQ(call(0x4500, 0, got.DX).AH(), 0x83);
    EXPECT_EQ(EmsPagesInUse(), 0u);
}

TEST_F(MemoryTest, XmsAnswersItsCallsAndMoves) {
    Start({{"ZORBEX_XMS", "128"}});
    Registers r;
    r.AX = 0x4300;
    Intr(0x2F, r);
    EXPECT_EQ(r.AL(), 0x80);
    r.AX = 0x4310;
    Intr(0x2F, r);
    // Function 4310h gives the driver's entry point in ES:BX; all further calls are far calls to
    // it, not interrupts.
    const FarPtr entry{r.BX, r.ES};
    const auto call = [&](std::uint16_t ax, std::uint16_t dx = 0, std::uint16_t si = 0, std::uint16_t ds = 0) {
        Registers c;
        c.AX = ax;
        c.DX = dx;
        c.SI = si;
        c.DS = ds;
        FarCall(entry, c);
        return c;
    };
    EXPECT_EQ(call(0x0000).AX, 0x0300);
    EXPECT_EQ(call(0x0800).AX, 128);
    const Registers bad = call(0x0900, 129);
    EXPECT_EQ(bad.AX, 0);
    EXPECT_EQ(bad.BL(), 0xA0);
    const Registers got = call(0x0900, 64);
    ASSERT_EQ(got.AX, 1);
    EXPECT_EQ(XmsKilobytesInUse(), 64u);

    // Conventional bytes out to the block and back to another place.
    const std::uint16_t seg = ProgramSegment() + 0x100;
    for (std::uint16_t i = 0; i < 4; ++i) WriteMemory({i, seg}, static_cast<std::uint8_t>(0x10 + i));
    // Builds the 16-byte move record at DS:0: length, source handle and offset, target handle and
    // offset. The fields are copied to fixed places because the 4-byte offset at 6 is unaligned,
    // and a plain struct would be padded there.
    const auto move = [&](std::uint32_t len, std::uint16_t sh, std::uint32_t so, std::uint16_t dh, std::uint32_t dof) {
        const std::uint16_t rec = ProgramSegment() + 0x200;
        std::uint8_t b[16] = {};
        std::memcpy(b, &len, 4);
        std::memcpy(b + 4, &sh, 2);
        std::memcpy(b + 6, &so, 4);
        std::memcpy(b + 10, &dh, 2);
        std::memcpy(b + 12, &dof, 4);
        for (std::uint16_t i = 0; i < 16; ++i) WriteMemory({i, rec}, b[i]);
        return call(0x0B00, 0, 0, rec);
    };
    // Handle 0 means conventional memory, and its offset is then a far pointer with the segment in
    // the high word. The way back adds 8, so the copy does not land on the four original bytes.
    EXPECT_EQ(move(4, 0, std::uint32_t{seg} << 16, got.DX, 1000).AX, 1);
    EXPECT_EQ(move(4, got.DX, 1000, 0, (std::uint32_t{seg} << 16) | 8).AX, 1);
    for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(ReadMemory({static_cast<std::uint16_t>(8 + i), seg}), 0x10 + i);
    EXPECT_EQ(move(3, 0, 0, got.DX, 0).BL(), 0xA7);              // odd length
    // The move would start at 65534 and end at 65538, two bytes beyond the 65536 of the block.
    EXPECT_EQ(move(4, 0, 0, got.DX, 64 * 1024 - 2).BL(), 0xA6);  // past the block's end
    EXPECT_EQ(move(4, 99, 0, 0, 0).BL(), 0xA3);                  // no such source
    EXPECT_EQ(call(0x0A00, got.DX).AX, 1);
    EXPECT_EQ(call(0x0A00, got.DX).BL(), 0xA2);
    EXPECT_EQ(XmsKilobytesInUse(), 0u);
}

TEST_F(MemoryTest, CreateUniqueMakesNewNamesFromDosThreeOn) {
    testsupport::TempDir dir("uniq");
    Start({{"ZORBEX_DRIVE_D", dir.str()}});
    std::string p1, p2;
    std::uint16_t h1 = 0, h2 = 0;
    ASSERT_EQ(DosCreateUnique("D:\\", p1, h1), 0);
    // The directory may also be a bare drive without a backslash.
    ASSERT_EQ(DosCreateUnique("D:", p2, h2), 0);
    EXPECT_NE(p1, p2);
    EXPECT_EQ(p1.substr(0, 3), "D:\\");
    // Three characters of drive and root plus eight of name, with no extension.
    EXPECT_EQ(p1.size(), 11u);  // eight characters of name
    EXPECT_TRUE(std::filesystem::exists(dir / p1.substr(3)));
    DosClose(h1);
    DosClose(h2);
    EXPECT_EQ(DosCreateUnique("D:\\NONE\\", p2, h2), DosErrPathNotFound);
    Start({{"ZORBEX_DRIVE_D", dir.str()}, {"ZORBEX_DOS_VERSION", "2.11"}});
    EXPECT_EQ(DosCreateUnique("D:\\", p1, h1), DosErrInvalidFunction);
}

TEST_F(MemoryTest, HandlesOnListedDrivesAreRemote) {
    testsupport::TempDir dir("remote");
    testsupport::WriteFile(dir / "F", "");
    // D and E lead to one directory, so the answer must come from the drive letter in the path.
    // The list takes the letter in lower case too.
    Start({{"ZORBEX_DRIVE_D", dir.str()}, {"ZORBEX_DRIVE_E", dir.str() + "/"}, {"ZORBEX_REMOTE_DRIVES", "d"}});
    // The same file through two drives: only the listed one is remote.
    for (const auto& [path, expected] : {std::pair{"D:\\F", true}, std::pair{"E:\\F", false}}) {
        std::uint16_t h = 0, copy = 0;
        // Starts as the wrong answer, so a call that leaves it unset fails the test.
        bool remote = !expected;
        ASSERT_EQ(DosOpen(path, OpenRead, h), 0);
        EXPECT_EQ(DosHandleIsRemote(h, remote), 0);
        EXPECT_EQ(remote, expected) << path;
        ASSERT_EQ(DosDuplicateHandle(h, copy), 0);
        EXPECT_EQ(DosHandleIsRemote(copy, remote), 0);
        EXPECT_EQ(remote, expected) << path;
        DosClose(copy);
        DosClose(h);
    }
    Start({{"ZORBEX_DRIVE_D", dir.str()}});
    std::uint16_t h = 0;
    bool remote = true;
    ASSERT_EQ(DosOpen("D:\\F", OpenRead, h), 0);
    EXPECT_EQ(DosHandleIsRemote(h, remote), 0);
    EXPECT_FALSE(remote);
    DosClose(h);
    EXPECT_EQ(DosHandleIsRemote(99, remote), DosErrBadHandle);
}

TEST_F(MemoryTest, ExecKindsOfEndAndTheChildsMemory) {
    testsupport::TempDir dir("exec");
    Start({{"ZORBEX_DRIVE_D", dir.str()}, {"SHELL", "/bin/sh"}});
    // Error is what DosExec itself returns. Code describes the child's end, with the kind in the
    // high byte: an interrupt gives ChildEndCtrlC there and 0 below, while SIGTERM gives 128 + 15
    // = 143 as a plain exit code.
    struct Case {
        std::string Tail;
        std::uint16_t Error, Code;
    } cases[] = {
        {"/C exit 0", 0, 0},
        {"/E:1024 /C exit 5", 0, 5},
        {"/c kill -INT $$", 0, ChildEndCtrlC << 8},
        {"/C kill -TERM $$", 0, 128 + 15},
        {"/C kill -STOP $$; exit 4", 0, 4},  // a stopped child is let go on
    };
    for (const auto& c : cases) {
        // No case expects FFFFh, so a code that was never written is noticed.
        std::uint16_t code = 0xFFFF;
        EXPECT_EQ(DosExec("C:\\bin\\sh", c.Tail, 0, code), c.Error) << c.Tail;
        EXPECT_EQ(code, c.Code) << c.Tail;
    }
    std::uint16_t code = 0;
    EXPECT_EQ(DosExec("D:\\NONE", "", 0, code), DosErrFileNotFound);
    // Without memory for the child DOS refuses to load it.
    std::uint16_t seg = 0, largest = 0;
    // Takes the largest free block whole, so that the same command that ran above now fails for
    // want of memory alone.
    ASSERT_EQ(DosAllocate(DosLargestFree(), seg, largest), 0);
    EXPECT_EQ(DosExec("C:\\bin\\sh", "/C exit 0", 0, code), DosErrNoMemory);
    DosFreeMemory(seg);
}

// What a socket holds now, read without waiting.
std::string Drain(int fd) {
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// A child's handles 0-2: a file where a handle is redirected, else the
// console's CON, else the null device; never the door's own standard
// descriptors (in a remote run the caller's line) nor a line's descriptor.
TEST_F(MemoryTest, AChildsStandardHandlesAreConOrAFileNeverTheDoorsOwn) {
    testsupport::TempDir dir("execcon");
    Start({{"ZORBEX_DRIVE_D", dir.str()}, {"SHELL", "/bin/sh"}});
    int con[2], own[2], line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, con), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, own), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    std::string error;
    auto setting = ParseComSetting("fd:" + std::to_string(line[0]), error);
    ASSERT_TRUE(setting) << error;
    auto comLine = OpenHostLine(
        *setting, [](std::string_view) {}, error);
    ASSERT_TRUE(comLine) << error;

    // While the child runs, the door's own standard descriptors stand for
    // the caller's line.
    auto run = [&own](const std::string& tail) {
        const int savedOut = ::dup(1), savedErr = ::dup(2);
        ::dup2(own[0], 1);
        ::dup2(own[0], 2);
        std::uint16_t code = 0xFFFF;
        const std::uint16_t result = DosExec("C:\\bin\\sh", tail, 0, code);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedOut);
        ::close(savedErr);
        EXPECT_EQ(result, 0) << tail;
        EXPECT_EQ(code, 0) << tail;
    };
    tm.console().Con = {{con[0], con[0], con[0]}, false};
    run("/C echo out; echo err >&2");
    EXPECT_EQ(Drain(con[1]), "out\nerr\n");

    // A copy of CON is CON; a handle redirected to a file is the file.
    std::uint16_t file = 0;
    ASSERT_EQ(DosCreate("D:\\OUT.TXT", file), 0);
    ASSERT_EQ(DosForceDuplicate(1, 2), 0);
    ASSERT_EQ(DosForceDuplicate(file, 1), 0);
    run("/C echo to-file; echo to-con >&2");
    EXPECT_EQ(testsupport::ReadFile(dir.path() / "OUT.TXT"), "to-file\n");
    EXPECT_EQ(Drain(con[1]), "to-con\n");
    DosClose(1);
    DosClose(2);
    DosClose(file);

    // Nothing but the standard handles goes across (ls itself reads the
    // folder on 3): not the line's descriptor, nor those the door was left
    // by whoever started it (this test's own). The line is refused as a
    // console.
    tm.console().Con = {{line[0], line[0], line[0]}, false};
    run("/C ls /proc/self/fd >" + (dir.path() / "FDS.TXT").string() + "; echo where");
    std::string fds = testsupport::ReadFile(dir.path() / "FDS.TXT");
    EXPECT_EQ(fds, "0\n1\n2\n3\n");
    EXPECT_EQ(Drain(line[1]), "");

    // No console at all: the null device.
    tm.console().Con = {};
    run("/C echo nowhere");
    EXPECT_EQ(Drain(con[1]), "");
    EXPECT_EQ(Drain(own[1]), "") << "a child wrote on the door's own standard handles";

    comLine.reset();
    for (int fd : {con[0], con[1], own[0], own[1], line[1]}) ::close(fd);
}

}  // namespace
}  // namespace pc
