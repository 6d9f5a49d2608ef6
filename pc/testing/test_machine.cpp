/*
 * Type queues characters, and PollKeys feeds the queue to the keyboard. The constructor installs
 * its machine as the current one. The destructor reinstalls the earlier one, so nested instances
 * must end in reverse order.
 */
#include "pc/testing/test_machine.h"

namespace pc {

void TestConsole::PollKeys(Keyboard& kb) {
    if (!kb.ByteWaiting() && !Script.empty()) {
        const ScriptKey k = Script.front();
        Script.pop_front();
        kb.Push(k.Key);
        if (k.Flags) {
            constexpr std::uint8_t modifiers = RightShiftFlag | LeftShiftFlag | CtrlFlag | AltFlag;
            // Replaces only the four modifier bits; the other shift flags stay.
            kb.SetShiftFlags(static_cast<std::uint8_t>((kb.ShiftFlags() & ~modifiers) | (*k.Flags & modifiers)));
        }
    }
}

TestMachine::TestMachine() {
    auto clock = std::make_unique<TestClock>();
    auto console = std::make_unique<TestConsole>();
    // Taken before the moves below, which pass ownership on and leave the local pointers null.
    clock_ = clock.get();
    console_ = console.get();
    machine_ = std::make_unique<Machine>(std::move(clock), std::move(console));
    previous_ = HasMachine() ? &M() : nullptr;
    InstallMachine(machine_.get());
    ClearBreak();
}

TestMachine::~TestMachine() { InstallMachine(previous_); }

void TestMachine::Type(std::string_view text) {
    for (char c : text) console_->Script.push_back({{static_cast<std::uint8_t>(c), 0}, std::nullopt});
}

std::string TestMachine::Row(int row) const {
    std::string s;
    for (int col = 1; col <= ScreenColumns; ++col) s.push_back(static_cast<char>(machine_->Screen.At(col, row).Ch));
    return s;
}

}  // namespace pc
