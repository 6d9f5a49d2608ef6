/*
 * Plays the far end of a serial line from what a test has scripted on a shared peer. The test
 * queues input bytes and breaks with their due times, and signal changes in a second, time-ordered
 * list. A thin line object on the UART side reads both against the machine's clock and writes back
 * what was sent, so the peer holds all the state. Nothing runs in the background: a due change
 * takes effect when the line is next asked or another change is scheduled.
 */
#include "pc/testing/scripted_line.h"

#include <algorithm>

#include "pc/machine/machine.h"

namespace pc {

// Without a machine the time is 0, so a peer can be filled beforehand and only entries for time 0
// are due.
std::uint64_t ScriptedPeer::Now() { return HasMachine() ? M().Time().MonotonicMs() : 0; }

void ScriptedPeer::Put(Input in) {
    // The caller's bytes arrive in the order they were put.
    if (!input_.empty()) in.AtMs = std::max(in.AtMs, input_.back().AtMs);
    // An earlier time is raised to the last entry's: bytes put for 500 and then 200 both come due
    // at 500. Entries already taken stay in the queue and still count here.
    input_.push_back(in);
}

void ScriptedPeer::PutBytes(std::string_view bytes, std::uint64_t atMs) {
    for (char c : bytes) Put({atMs, static_cast<std::uint8_t>(c), 0, false});
}

void ScriptedPeer::PutByte(std::uint8_t byte, std::uint8_t lineErrors, std::uint64_t atMs) {
    Put({atMs, byte, static_cast<std::uint8_t>(lineErrors & 0x0E), false});
}

void ScriptedPeer::PutBytesAfterLooks(std::string_view bytes, std::uint32_t looks) {
    for (char c : bytes) {
        // Only the first byte carries the count, as it blocks those behind it. With looks = 2, two
        // Receive calls stop at it and the third delivers it.
        Put({0, static_cast<std::uint8_t>(c), 0, false, looks});
        looks = 0;
    }
}

void ScriptedPeer::PutBreak(std::uint64_t atMs) { Put({atMs, 0, 0, true}); }

void ScriptedPeer::Schedule(Signal what, bool on, std::uint64_t atMs) {
    Change c{atMs, what, on};
    // Inserting after equal times lets the later call win when two changes to one signal share a
    // time.
    auto at = std::upper_bound(changes_.begin(), changes_.end(), c,
                               [](const Change& a, const Change& b) { return a.AtMs < b.AtMs; });
    changes_.insert(at, c);
    // The peer's own getters do not apply changes, so one already due must be applied here to be
    // visible at once.
    if (HasMachine()) ApplyDue();
}

void ScriptedPeer::SetCarrier(bool on, std::uint64_t atMs) { Schedule(Signal::Carrier, on, atMs); }
void ScriptedPeer::HoldCts(bool held, std::uint64_t atMs) { Schedule(Signal::CtsHeld, held, atMs); }
void ScriptedPeer::SetDsr(bool on, std::uint64_t atMs) { Schedule(Signal::Dsr, on, atMs); }
void ScriptedPeer::SetRing(bool on, std::uint64_t atMs) { Schedule(Signal::Ring, on, atMs); }

void ScriptedPeer::ApplyDue() {
    if (changes_.empty()) return;
    const std::uint64_t now = Now();
    std::size_t n = 0;
    for (; n < changes_.size() && changes_[n].AtMs <= now; ++n) {
        const Change& c = changes_[n];
        switch (c.What) {
            case Signal::Carrier: carrier_ = c.On; break;
            case Signal::CtsHeld: ctsHeld_ = c.On; break;
            case Signal::Dsr: dsr_ = c.On; break;
            case Signal::Ring: ring_ = c.On; break;
        }
    }
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::string ScriptedPeer::SentText() const {
    std::string s;
    for (const auto& b : sent_) s.push_back(static_cast<char>(b.Byte));
    return s;
}

class ScriptedLine final : public LineBackend {
public:
    explicit ScriptedLine(std::shared_ptr<ScriptedPeer> peer) : p_(std::move(peer)) {}

    std::size_t Receive(std::span<std::uint8_t> into) override {
        p_->ApplyDue();
        p_->lastErrors_ = 0;
        ++p_->looks_;
        // With RTS low the call still counts as a look, but LooksBefore is not used up.
        if (!p_->rts_ || p_->next_ >= p_->input_.size())
            return 0;  // held back, the bytes wait in the connection; or none
        const std::uint64_t now = ScriptedPeer::Now();
        std::size_t n = 0;
        while (n < into.size() && p_->next_ < p_->input_.size()) {
            auto& in = p_->input_[p_->next_];
            if (in.AtMs > now || in.Break) break;  // a break is taken by TakeBreak
            if (in.LooksBefore > 0) {
                --in.LooksBefore;
                break;
            }
            into[n++] = in.Byte;
            ++p_->next_;
            // A byte with errors ends the batch, so TakeLineErrors, called before the next Receive
            // clears it, refers to the last byte returned.
            if (in.Errors) {
                p_->lastErrors_ = in.Errors;
                break;
            }
        }
        return n;
    }
    std::uint8_t TakeLineErrors() override {
        const std::uint8_t e = p_->lastErrors_;
        p_->lastErrors_ = 0;
        return e;
    }
    bool TakeBreak() override {
        if (!p_->rts_ || p_->next_ >= p_->input_.size()) return false;
        const auto& in = p_->input_[p_->next_];
        if (!in.Break || in.AtMs > ScriptedPeer::Now()) return false;
        ++p_->next_;
        return true;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        std::size_t n = bytes.size();
        // With room for 3, sending 5 bytes takes 3 and leaves 0, and ClearToSend then reads low.
        if (p_->room_) {
            n = std::min(n, *p_->room_);
            *p_->room_ -= n;
        }
        const std::uint64_t now = ScriptedPeer::Now();
        for (std::size_t i = 0; i < n; ++i) {
            p_->sent_.push_back({now, bytes[i]});
            if (p_->DropCarrierAfterSent && p_->sent_.size() == *p_->DropCarrierAfterSent) p_->carrier_ = false;
        }
        return n;
    }
    bool Carrier() override {
        p_->ApplyDue();
        return p_->carrier_;
    }
    bool ClearToSend() override {
        p_->ApplyDue();
        return !p_->ctsHeld_ && (!p_->room_ || *p_->room_ > 0);
    }
    bool DataSetReady() override {
        p_->ApplyDue();
        return p_->dsr_;
    }
    bool RingIndicator() override {
        p_->ApplyDue();
        return p_->ring_;
    }
    void SetDtr(bool on) override {
        // Only a fall of DTR hangs up; raising it again does not bring the carrier back.
        if (p_->dtr_ && !on && p_->HangUpOnDtrDrop) p_->carrier_ = false;
        if (p_->dtr_ != on) p_->dtrChanges_.push_back({ScriptedPeer::Now(), on});
        p_->dtr_ = on;
    }
    void SetRts(bool on) override { p_->rts_ = on; }
    void SendBreak() override { p_->breaks_.push_back(ScriptedPeer::Now()); }
    void Configure(const LineSettings& s) override { p_->settings_ = s; }
    std::string Describe() const override { return "scripted peer"; }

private:
    std::shared_ptr<ScriptedPeer> p_;
};

std::unique_ptr<LineBackend> MakeScriptedLine(std::shared_ptr<ScriptedPeer> peer) {
    return std::make_unique<ScriptedLine>(std::move(peer));
}

std::shared_ptr<ScriptedPeer> AttachScriptedPeer(int comIndex, ComAttachment how) {
    auto peer = std::make_shared<ScriptedPeer>();
    peer->settings_.BitsPerSecond = how.BitsPerSecond;  // as the UART is found
    AttachComLine(comIndex, MakeScriptedLine(peer), how);
    return peer;
}

}  // namespace pc
