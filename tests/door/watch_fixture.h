// The watch and the hot keys under the test clock, with the caller on the
// real port: what the door sends is read with the clock's millisecond at
// which each byte left, the caller's bytes and the carrier change at given
// moments, and local actions (a sysop's key) run at the first time-slice
// release at or after their moment. Hang-ups are counted as the caller sees
// them: DTR dropped by the door (the caller's modem keeps the carrier, so a
// test may go on after one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/time_watch.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"
#include "pc/testing/test_machine.h"
#include "start_door.h"
#include "support/caller_line.h"

namespace testwatch {

class WatchedCaller final : public doortest::CallerLine, private pc::Waitable {
public:
    explicit WatchedCaller(pc::TestMachine& tm) : CallerLine(tm), tm_(tm) { tm.machine().AddWaitable(this); }
    ~WatchedCaller() override { tm_.machine().RemoveWaitable(this); }

    // A local action at the clock's millisecond atMs, or at the first
    // release after it.
    void At(std::uint64_t atMs, std::function<void()> action) { events_.push_back({atMs, std::move(action)}); }
    // The caller's bytes, on the line at once.
    void Send(std::string_view bytes) { Type(bytes); }

    // What the caller received since the last Reset.
    std::string Out() { return Received(); }
    void Reset() {
        Forget();
        events_.clear();
    }

    // The millisecond at which the n-th (0-based) occurrence of text began to
    // leave, or -1 when there is no such occurrence.
    long long SentAt(std::string_view text, int n = 0) {
        const std::string out = Out();
        std::size_t at = 0;
        for (int i = 0;; ++i, ++at) {
            at = out.find(text, at);
            if (at == std::string::npos) return -1;
            if (i == n) return static_cast<long long>(Peer().Sent()[at].AtMs);
        }
    }
    int Count(std::string_view text) {
        const std::string out = Out();
        int n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    }
    // The times DTR was dropped.
    int HangUps() {
        int n = 0;
        for (const auto& c : Peer().DtrChanges()) n += c.On ? 0 : 1;
        return n;
    }

private:
    struct Event {
        std::uint64_t AtMs;
        std::function<void()> Action;
    };
    int WaitFd() const override { return -1; }
    void OnReadable() override {}
    void OnSlice() override {
        while (!events_.empty() && tm_.clock().MonotonicMs() >= events_.front().AtMs) {
            auto action = std::move(events_.front().Action);
            events_.pop_front();
            action();
        }
    }

    pc::TestMachine& tm_;
    std::deque<Event> events_;
};

// A remote run that has read its drop file (60 minutes left), started
// afresh, the clock on a Monday at 10:00:00, the caller on COM1 with
// nothing received yet. SetUp may run again inside a test for a new case.
class RemoteRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        port.Close();
        machine.clock().Set(1996, 11, 18, 10, 0, 0);
        testsupport::StartDoor();
        port.Open();
        port.Peer().HangUpOnDtrDrop = false;
        door::DoorConfig.CarrierCheck = true;
        door::DoorConfig.DropFileRead = true;
        door::DoorConfig.BbsConfigRead = true;
        door::DoorConfig.AnsiOn = true;
        door::StartTimeBase(60);
        port.Reset();
        machine.console().Messages.clear();
    }
    void TearDown() override { port.Close(); }
    std::uint64_t NowMs() { return machine.clock().MonotonicMs(); }
    // A test program on the caller's port, which stays open for the next.
    int Run(const std::function<void()>& body) {
        const int code = pc::RunProgram(body);
        port.Reopen();
        return code;
    }
    int HangUps() { return port.HangUps(); }

    pc::TestMachine machine;
    WatchedCaller port{machine};
};

}  // namespace testwatch
