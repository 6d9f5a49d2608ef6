// A door port for tests: bytes the caller "sends" wait in a queue, each after
// a number of ByteWaiting polls; what the door sends is collected, the purges
// are noted in order, and the carrier can drop after a number of bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "comm/last_port_error.h"
#include "door/run/door_port.h"

namespace testport {

class FakePort final : public door::DoorPortOps {
public:
    struct Incoming {
        std::uint8_t Byte;
        int PollsBefore;  // ByteWaiting answers false this many times first
        bool ReadFails;
    };

    void Send(std::string_view bytes, int pollsBefore = 0) {
        for (char c : bytes) {
            In.push_back({static_cast<std::uint8_t>(c), pollsBefore, false});
            pollsBefore = 0;
        }
    }

    bool CarrierPresent() override { return Carrier; }
    bool TransmitReady() override { return true; }
    void PutByte(std::uint8_t b) override {
        Out.push_back(static_cast<char>(b));
        if (static_cast<long>(Out.size()) == DropCarrierAfterBytes) Carrier = false;
    }
    bool ByteWaiting() override {
        ++Polls;
        if (In.empty()) return false;
        if (In.front().PollsBefore > 0) {
            --In.front().PollsBefore;
            return false;
        }
        return true;
    }
    std::uint8_t ReadByte() override {
        comm::LastPortError = 0;
        if (In.empty()) return 0;
        Incoming next = In.front();
        In.pop_front();
        if (next.ReadFails) comm::LastPortError = 2;  // any failure code
        return next.Byte;
    }
    void DiscardInput() override {
        In.clear();
        ++InputDiscards;
        Purged.emplace_back("input");
    }
    void DiscardOutput() override { Purged.emplace_back("output"); }

    std::deque<Incoming> In;
    std::string Out;
    bool Carrier = true;
    long DropCarrierAfterBytes = -1;
    std::vector<std::string> Purged;
    long Polls = 0;
    int InputDiscards = 0;
};

}  // namespace testport
