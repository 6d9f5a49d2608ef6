// The test machine: a machine made of the test forms (the test clock, scripted
// keys, kept messages), installed for its lifetime. Only tests, benchmarks
// and fuzz targets link it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/testing/test_clock.h"

namespace pc {

// One scripted key; with Flags, the shift state it is typed with (the
// keyboard's modifier bits are set to them when the key arrives).
struct ScriptKey {
    BiosKey Key;
    std::optional<std::uint8_t> Flags;
};

// The console form of the test machine: keys come from a script, one at a
// time whenever the BIOS buffer is empty, as a person types; local messages
// are kept.
class TestConsole final : public ConsoleHost {
public:
    std::deque<ScriptKey> Script;
    std::vector<std::string> Messages;
    int Bells = 0;
    // The sysop is at the PC: a child may run, with Con as its CON (none:
    // the null device).
    bool SysopThere = true;
    ChildConsole Con;

    void PollKeys(Keyboard& kb) override;
    void LocalMessage(std::string_view line) override { Messages.emplace_back(line); }
    bool HasChildConsole() const override { return SysopThere; }
    ChildConsole GiveTerminal() override { return SysopThere ? Con : ChildConsole{}; }
    void Bell() override { ++Bells; }
};

// A machine made of the test forms, installed for its lifetime.
class TestMachine {
public:
    TestMachine();
    ~TestMachine();
    Machine& machine() { return *machine_; }
    TestClock& clock() { return *clock_; }
    TestConsole& console() { return *console_; }

    // Queues keys: plain characters, and extended keys as {0, scan}.
    void Type(std::string_view text);
    void TypeKey(BiosKey key) { console_->Script.push_back({key, std::nullopt}); }
    // A key typed with Shift, Ctrl or Alt held (flags of the BIOS flags byte),
    // e.g. TypeKey({0, 0x48}, pc::LeftShiftFlag) for Shift-Up.
    void TypeKey(BiosKey key, std::uint8_t shiftFlags) { console_->Script.push_back({key, shiftFlags}); }

    // The characters of one screen row, trailing blanks kept.
    std::string Row(int row) const;

private:
    TestClock* clock_;
    TestConsole* console_;
    std::unique_ptr<Machine> machine_;
    Machine* previous_;
};

}  // namespace pc
