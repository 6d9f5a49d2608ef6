// Key input: the caller's cursor sequences and the ESC wait, the local
// extended keys, which side wins, NUL keys, port read errors and the
// type-ahead discard.
#include <gtest/gtest.h>

#include <vector>

#include "comm/port.h"
#include "door/input/keys.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"
#include "support/pipe_console.h"

namespace {

using namespace door;

// The caller on a 16450: each byte is handed over as it arrives, with no
// FIFO time-out between, so polls and ticks can be counted.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartDoor();
        caller.Open({.Uart = pc::UartKind::Uart16450});
        DoorConfig.CarrierCheck = false;
    }
    void TearDown() override { caller.Close(); }

    pc::TestMachine machine;
    doortest::CallerLine caller{machine};
};

TEST_F(KeysTest, CallerSequencesBecomeTheLocalCursorKeys) {
    // Also behind a 16550A's FIFO, which hands a short burst over at once.
    for (auto uart : {pc::UartKind::Uart16450, pc::UartKind::Uart16550A}) {
        SCOPED_TRACE(static_cast<int>(uart));
        caller.Close();
        testsupport::StartDoor();
        caller.Open({.Uart = uart});
        DoorConfig.CarrierCheck = false;
        struct Case {
            std::string Sent;
            std::vector<int> Keys;
        };
        for (const Case& c : std::vector<Case>{
                 {"\x1b[A", {200}},
                 {"\x1b[a", {200}},
                 {"\x1b[B", {208}},
                 {"\x1b[C", {205}},
                 {"\x1b[D", {203}},
                 {"\x1b[H", {199}},
                 {"\x1b[k", {207}},
                 {"\x1b[Z", {'Z'}},               // not a cursor letter: ESC and "[" are lost
                 {"\x1bxy", {'x', 'y'}},          // ESC then not "[": the ESC is dropped
                 {"\xc8", {200}},                 // a byte 200 is Up too
                 {std::string("\0q", 2), {'q'}},  // a NUL is not a key
                 {"\x1b", {27}},                  // ESC alone
             }) {
            caller.Type(c.Sent);
            std::vector<int> got;
            for (std::size_t i = 0; i < c.Keys.size(); ++i) {
                got.push_back(DoorReadKey());
                EXPECT_TRUE(DoorConfig.LastKeyRemote);
            }
            EXPECT_EQ(got, c.Keys) << testing::PrintToString(c.Sent);
            caller.Settle();
            EXPECT_EQ(caller.Unread(), 0u);
        }
    }
}

TEST_F(KeysTest, TheEscWaitIsACountOfPolls) {
    // Every key poll is one look at the line. The pass of WaitForKey that
    // reads the ESC looks a few times of its own (its key poll, the read,
    // the time-slice release, the watch's tick reads) before the wait's
    // first poll; an ESC alone then costs exactly the 2000 polls more.
    constexpr std::uint32_t passLooks = 6;
    caller.Type("\x1b");
    caller.Settle();
    const std::uint64_t before = caller.Peer().Looks();
    EXPECT_EQ(DoorReadKey(), 27);
    EXPECT_EQ(caller.Peer().Looks() - before, passLooks + 2000u);

    struct Case {
        std::uint32_t PollsBefore;  // empty polls of the wait before "[" shows
        std::vector<int> Keys;
    };
    for (const Case& c : std::vector<Case>{
             {0, {208}},
             {1990, {208}},
             {1999, {208}},           // the edge: the last poll of the count sees it
             {2000, {27, '[', 'B'}},  // one poll later the ESC stands alone, the rest comes raw
             {2010, {27, '[', 'B'}},
         }) {
        SCOPED_TRACE(c.PollsBefore);
        caller.Type("\x1b");
        caller.Settle();
        // The ESC is already in the ring: the "[" is next in line from the
        // first look of the pass that reads it.
        caller.Peer().PutBytesAfterLooks("[B", passLooks + c.PollsBefore);
        std::vector<int> got;
        for (std::size_t i = 0; i < c.Keys.size(); ++i) got.push_back(DoorReadKey());
        EXPECT_EQ(got, c.Keys);
        caller.Settle();
        EXPECT_EQ(caller.Unread(), 0u);
    }
}

TEST_F(KeysTest, LocalExtendedKeysBecomeOneCode) {
    DoorConfig.LocalMode = true;
    DoorConfig.SysopKeysOff = true;  // the mapping itself, hot keys or not
    struct Case {
        std::uint8_t Scan;
        int Code;
    };
    for (const Case& c :
         {Case{0x0F, 0x8F}, Case{0x10, 0x90}, Case{0x19, 0x99}, Case{0x1A, 0x1A}, Case{0x1E, 0x9E}, Case{0x26, 0xA6},
          Case{0x27, 0x27}, Case{0x2C, 0xAC}, Case{0x32, 0xB2}, Case{0x3B, 187},  Case{0x44, 196},  Case{0x45, 0x45},
          Case{0x47, 199},  Case{0x48, 200},  Case{0x49, 201},  Case{0x4B, 203},  Case{0x4C, 0x4C}, Case{0x4D, 205},
          Case{0x4E, 0x4E}, Case{0x4F, 207},  Case{0x50, 208},  Case{0x53, 211},  Case{0x7F, 0xFF}, Case{0x80, 0x86},
          Case{0x8C, 0x92}, Case{0x8D, 0x8D}, Case{0x0E, 14}}) {
        machine.TypeKey({0, c.Scan});
        EXPECT_EQ(DoorReadKey(), c.Code) << std::hex << int(c.Scan);
        EXPECT_FALSE(DoorConfig.LastKeyRemote);
    }
    // A local ESC is never the start of a sequence.
    machine.Type("\x1b[A");
    EXPECT_EQ(DoorReadKey(), 27);
}

TEST_F(KeysTest, ALocalKeyThatMapsToZeroIsNoKey) {
    machine.TypeKey({0, 0});
    machine.Type("a");
    EXPECT_EQ(DoorReadKey(), 'a');

    // The dropped local key leaves no trace: the caller's ESC that follows is
    // still the caller's, so its sequence is decoded.
    machine.TypeKey({0, 0});
    caller.Type("\x1b[A");
    EXPECT_EQ(DoorReadKey(), 200);
    EXPECT_TRUE(DoorConfig.LastKeyRemote);
    EXPECT_EQ(caller.Unread(), 0u);
}

TEST_F(KeysTest, TheLocalKeyWinsAndTheOtherWaits) {
    caller.Type("r");
    caller.Settle();
    machine.Type("l");
    EXPECT_EQ(DoorReadKey(), 'l');
    EXPECT_FALSE(DoorConfig.LastKeyRemote);
    EXPECT_EQ(DoorReadKey(), 'r');
    EXPECT_TRUE(DoorConfig.LastKeyRemote);
}

TEST_F(KeysTest, InALocalRunThePortIsNotRead) {
    DoorConfig.LocalMode = true;
    caller.Type("r");
    caller.Settle();
    machine.Type("l");
    EXPECT_EQ(DoorReadKey(), 'l');
    caller.Settle();
    EXPECT_EQ(caller.Unread(), 1u);
    EXPECT_FALSE(DoorKeyPressed());
}

TEST_F(KeysTest, AFailedPortReadFlushesTheRingAndStillGivesTheByte) {
    caller.Peer().PutByte('x', 0x04);  // a parity error
    caller.Type("yz");
    caller.Settle();
    ASSERT_EQ(caller.Unread(), 3u);
    EXPECT_EQ(DoorReadKey(), 'x');
    EXPECT_EQ(caller.Unread(), 0u);
    EXPECT_FALSE(DoorKeyPressed());
}

TEST_F(KeysTest, LocalTypeAheadIsDiscardedWhenAKeyIsRead) {
    DoorConfig.LocalMode = true;
    auto& keys = machine.machine().Keys;
    keys.Push({'a', 0});
    keys.Push({'b', 0});
    keys.Push({'c', 0});
    EXPECT_EQ(DoorReadKey(), 'a');
    EXPECT_FALSE(keys.Waiting());
}

TEST_F(KeysTest, DoorKeyPressedSeesEitherSide) {
    EXPECT_FALSE(DoorKeyPressed());
    caller.Type("r");
    caller.Settle();
    EXPECT_TRUE(DoorKeyPressed());
    comm::DiscardInput(DoorPort);
    EXPECT_FALSE(DoorKeyPressed());
    machine.machine().Keys.Push({'l', 0});
    EXPECT_TRUE(DoorKeyPressed());
}

}  // namespace

namespace {

// A key in hand is returned without waiting out a tick: keys typed or
// received one after another cost no time, only a wait that finds none does.
TEST_F(KeysTest, KeysInHandDoNotWaitATick) {
    machine.Type("ab");
    caller.Type("cd");
    const std::uint64_t start = machine.clock().MonotonicMs();
    std::string got;
    for (int i = 0; i < 4; ++i) got.push_back(static_cast<char>(WaitForKey()));
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(machine.clock().MonotonicMs(), start);
    caller.Type("e", start + 3 * 55);  // three empty passes first: three released ticks
    EXPECT_EQ(WaitForKey(), 'e');
    EXPECT_EQ(machine.clock().MonotonicMs(), start + 3 * 55);
}

}  // namespace

namespace {

// Keys typed ahead wait on the host side, one handed to the BIOS at a time:
// the purge throws those away too.
TEST(PurgeTest, KeysTypedAheadOnTheHostSideAreThrownAway) {
    testsupport::PipeKeysMachine pm;
    testsupport::StartDoor();
    pm.Type("abc");
    EXPECT_EQ(WaitForKey(), 'a');
    DoorPurgeInput();
    pm.Type("x");
    EXPECT_EQ(WaitForKey(), 'x');
}

}  // namespace
