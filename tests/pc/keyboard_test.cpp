// The BIOS keyboard buffer: 15 keys fit, extended keys read as 0 and then
// the scan code, the type-ahead discard; and the test form's script, which
// hands keys over one at a time with the shift state they were typed with.
#include <gtest/gtest.h>

#include "pc/console/keyboard.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

TEST(KeyboardTest, HoldsFifteenKeysAndLosesTheSixteenth) {
    pc::Keyboard kb;
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kb.Push({static_cast<std::uint8_t>('a' + i), 0})) << i;
    EXPECT_FALSE(kb.Push({'z', 0}));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(kb.ReadByte(), 'a' + i);
    EXPECT_FALSE(kb.ByteWaiting());
    EXPECT_EQ(kb.ReadByte(), 0);
    // The ring goes on working after wrapping round.
    EXPECT_TRUE(kb.Push({'q', 0x10}));
    EXPECT_EQ(kb.Take().Scan, 0x10);
}

TEST(KeyboardTest, ExtendedKeyReadsAsZeroThenScanCode) {
    pc::Keyboard kb;
    kb.Push({0, 0x3B});  // F1
    kb.Push({'x', 0x2D});
    EXPECT_EQ(kb.ReadByte(), 0);
    EXPECT_TRUE(kb.ByteWaiting());
    EXPECT_EQ(kb.ReadByte(), 0x3B);
    EXPECT_EQ(kb.ReadByte(), 'x');
}

TEST(KeyboardTest, DiscardEmptiesTheTypeAhead) {
    pc::Keyboard kb;
    kb.Push({'a', 0});
    kb.Push({0, 0x48});
    kb.ReadByte();
    kb.DiscardTypeAhead();
    EXPECT_FALSE(kb.ByteWaiting());
    EXPECT_EQ(kb.Head(), kb.Tail());
    EXPECT_TRUE(kb.Push({'b', 0}));
    EXPECT_EQ(kb.ReadByte(), 'b');
}

TEST(TestConsoleTest, ScriptedKeysArriveOneAtATimeWithTheirShiftState) {
    pc::TestMachine tm;
    auto& kb = tm.machine().Keys;
    kb.SetShiftFlags(0x20);                    // Num Lock: not a modifier, kept
    tm.TypeKey({0, 0x48}, pc::LeftShiftFlag);  // Shift-Up
    tm.Type("a");                              // no flags given: the shift state stays as it is
    tm.TypeKey({0, 0x48}, 0);                  // plain Up: Shift released

    tm.machine().PollKeyboard();
    tm.machine().PollKeyboard();  // the buffer is not empty: nothing more comes
    EXPECT_EQ(kb.ShiftFlags(), 0x20 | pc::LeftShiftFlag);
    EXPECT_EQ(kb.Take().Scan, 0x48);
    EXPECT_FALSE(kb.Waiting());

    tm.machine().PollKeyboard();
    EXPECT_EQ(kb.Take().Ascii, 'a');
    EXPECT_EQ(kb.ShiftFlags(), 0x20 | pc::LeftShiftFlag);

    tm.machine().PollKeyboard();
    EXPECT_EQ(kb.Take().Scan, 0x48);
    EXPECT_EQ(kb.ShiftFlags(), 0x20);
}

}  // namespace
