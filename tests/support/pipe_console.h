// A machine whose console reads its keys from a pipe the test writes into,
// through the same host key input the terminal and headless forms use (so
// keys wait on the host side as they do there); the clock is the test clock.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "pc/host/console_io.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_clock.h"

namespace testsupport {

class PipeConsole final : public pc::ConsoleHost {
public:
    PipeConsole(int fd, bool ctrlCBreaks) : keys_(fd, ctrlCBreaks) {}
    void PollKeys(pc::Keyboard& kb) override { keys_.Poll(kb); }
    int InputFd() const override { return keys_.Fd(); }
    void ReadInput() override { keys_.Read(); }
    bool InputQueued() const override { return keys_.Queued(); }
    void DiscardInput() override { keys_.Discard(); }

private:
    pc::HostKeyInput keys_;
};

class PipeKeysMachine {
public:
    explicit PipeKeysMachine(bool ctrlCBreaks = false) {
        if (::pipe2(fds_, O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2";
        machine_ = std::make_unique<pc::Machine>(std::make_unique<pc::TestClock>(),
                                                 std::make_unique<PipeConsole>(fds_[0], ctrlCBreaks));
        previous_ = pc::HasMachine() ? &pc::M() : nullptr;
        pc::InstallMachine(machine_.get());
        pc::ClearBreak();
    }
    ~PipeKeysMachine() {
        pc::InstallMachine(previous_);
        pc::ClearBreak();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // The bytes a terminal would send.
    void Type(std::string_view bytes) {
        EXPECT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    pc::Machine& machine() { return *machine_; }

private:
    int fds_[2] = {-1, -1};
    std::unique_ptr<pc::Machine> machine_;
    pc::Machine* previous_ = nullptr;
};

}  // namespace testsupport
