// A door port for the watch and the hot keys under the test clock: what the
// door sends is kept with the clock's millisecond at which each byte left,
// and actions (a caller's byte, a local key, the carrier dropping) are run at
// given moments of the clock, checked at every poll of the port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "comm/last_port_error.h"
#include "door/run/door_config.h"
#include "door/run/door_port.h"
#include "door/run/time_watch.h"
#include "gate/program.h"
#include "pc/machine.h"
#include "pc/runtime.h"

namespace testwatch {

class ClockedPort final : public door::DoorPortOps {
public:
    explicit ClockedPort(pc::TestClock& clock) : clock_(clock) {}

    // At the clock's millisecond `atMs`, or at the first poll after it.
    void At(std::uint64_t atMs, std::function<void()> action) { events_.push_back({atMs, std::move(action)}); }
    void Send(std::string_view bytes) {
        for (char c : bytes) In.push_back(static_cast<std::uint8_t>(c));
    }

    void Reset() {
        Out.clear();
        OutMs.clear();
        In.clear();
        Carrier = true;
        events_.clear();
    }

    bool CarrierPresent() override {
        RunDue();
        return Carrier;
    }
    bool TransmitReady() override { return true; }
    void PutByte(std::uint8_t b) override {
        Out.push_back(static_cast<char>(b));
        OutMs.push_back(clock_.MonotonicMs());
    }
    bool ByteWaiting() override {
        RunDue();
        return !In.empty();
    }
    std::uint8_t ReadByte() override {
        comm::LastPortError = 0;
        if (In.empty()) return 0;
        std::uint8_t b = In.front();
        In.pop_front();
        return b;
    }
    void DiscardInput() override { In.clear(); }
    void DiscardOutput() override {}

    // The millisecond at which the n-th (0-based) occurrence of text began to
    // leave, or -1 when there is no such occurrence.
    long long SentAt(std::string_view text, int n = 0) const {
        std::size_t at = 0;
        for (int i = 0;; ++i, ++at) {
            at = Out.find(text, at);
            if (at == std::string::npos) return -1;
            if (i == n) return static_cast<long long>(OutMs[at]);
        }
    }
    int Count(std::string_view text) const {
        int n = 0;
        for (std::size_t at = Out.find(text); at != std::string::npos; at = Out.find(text, at + 1)) ++n;
        return n;
    }

    std::string Out;
    std::vector<std::uint64_t> OutMs;
    std::deque<std::uint8_t> In;
    bool Carrier = true;

private:
    struct Event {
        std::uint64_t AtMs;
        std::function<void()> Action;
    };
    void RunDue() {
        while (!events_.empty() && clock_.MonotonicMs() >= events_.front().AtMs) {
            auto action = std::move(events_.front().Action);
            events_.pop_front();
            action();
        }
    }
    pc::TestClock& clock_;
    std::deque<Event> events_;
};

// A remote run that has read its drop file (60 minutes left), started
// afresh, the clock on a Monday at 10:00:00 with the port above, emptied.
// Hang-ups are counted.
class RemoteRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.clock().Set(1996, 11, 18, 10, 0, 0);
        gate::StartUp();
        door::DoorConfig.LocalMode = false;
        door::DoorConfig.CarrierCheck = true;
        door::DoorConfig.DropFileRead = true;
        door::DoorConfig.BbsConfigRead = true;
        door::DoorConfig.AnsiOn = true;
        door::StartTimeBase(60);
        port.Reset();
        machine.console().Messages.clear();
        door::DoorPort = &port;
        hangUps = 0;
        door::DoorHangUpHook = [] { ++hangUps; };
    }
    void TearDown() override {
        door::DoorPort = nullptr;
        door::DoorHangUpHook = nullptr;
    }
    std::uint64_t NowMs() { return machine.clock().MonotonicMs(); }

    static inline int hangUps = 0;
    pc::TestMachine machine;
    ClockedPort port{machine.clock()};
};

}  // namespace testwatch
