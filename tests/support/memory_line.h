// A line made of memory, for testing the wrappers around a backend: the
// caller's bytes are queued by the test and handed out at most ReadLimit at a
// time; what the line takes is kept, at most SendLimit bytes a call.
#pragma once

#include <algorithm>
#include <deque>
#include <vector>

#include "pc/line.h"

namespace testsupport {

struct MemoryLineState {
    std::deque<std::uint8_t> FromCaller;
    std::vector<std::uint8_t> ToCaller;
    std::size_t ReadLimit = static_cast<std::size_t>(-1);
    std::size_t SendLimit = static_cast<std::size_t>(-1);
    bool Carrier = true;
    int Breaks = 0;
    int Fd = -1;  // what WaitFd() gives
    pc::LineSettings Settings;
};

class MemoryLine final : public pc::LineBackend {
public:
    explicit MemoryLine(MemoryLineState& s) : s_(s) {}
    std::size_t Receive(std::span<std::uint8_t> into) override {
        std::size_t n = std::min({into.size(), s_.FromCaller.size(), s_.ReadLimit});
        for (std::size_t i = 0; i < n; ++i) {
            into[i] = s_.FromCaller.front();
            s_.FromCaller.pop_front();
        }
        return n;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        std::size_t n = std::min(bytes.size(), s_.SendLimit);
        s_.ToCaller.insert(s_.ToCaller.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    bool Carrier() override { return s_.Carrier; }
    bool ClearToSend() override { return s_.SendLimit > 0; }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    bool TakeBreak() override { return s_.Breaks > 0 && s_.Breaks-- > 0; }
    void Configure(const pc::LineSettings& settings) override { s_.Settings = settings; }
    int WaitFd() const override { return s_.Fd; }
    std::string Describe() const override { return "memory"; }

private:
    MemoryLineState& s_;
};

inline std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace testsupport
