#include "pc/host/paced_line.h"

#include <algorithm>

namespace pc {

namespace {

// Credit is kept in bit-milliseconds: each millisecond adds the line's bits
// per second, each byte costs 10 bits of a second.
constexpr std::uint64_t ByteCost = 10 * 1000;

class PacedLine final : public LineBackend {
public:
    PacedLine(std::unique_ptr<LineBackend> inner, std::uint32_t bps, Clock& clock)
        : inner_(std::move(inner)), bps_(bps), clock_(clock), lastMs_(clock.MonotonicMs()) {
        // Two ticks' worth at most (and at least a FIFO's), so that a line
        // left quiet does not then burst faster than its speed, while a
        // program that moves bytes once a tick still gets the full speed.
        cap_ = std::max<std::uint64_t>(16 * ByteCost, std::uint64_t{bps} * 110);
        inCredit_ = outCredit_ = cap_;
    }

    std::size_t Receive(std::span<std::uint8_t> into) override {
        Accrue();
        std::size_t n = inner_->Receive(into.first(std::min<std::size_t>(into.size(), inCredit_ / ByteCost)));
        inCredit_ -= n * ByteCost;
        return n;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        Accrue();
        std::size_t n = inner_->Send(bytes.first(std::min<std::size_t>(bytes.size(), outCredit_ / ByteCost)));
        outCredit_ -= n * ByteCost;
        return n;
    }
    bool Carrier() override { return inner_->Carrier(); }
    bool ClearToSend() override {
        Accrue();
        return outCredit_ >= ByteCost && inner_->ClearToSend();
    }
    bool DataSetReady() override { return inner_->DataSetReady(); }
    bool RingIndicator() override { return inner_->RingIndicator(); }
    void SetDtr(bool on) override { inner_->SetDtr(on); }
    void SetRts(bool on) override { inner_->SetRts(on); }
    std::uint8_t TakeLineErrors() override { return inner_->TakeLineErrors(); }
    bool TakeBreak() override { return inner_->TakeBreak(); }
    void SendBreak() override { inner_->SendBreak(); }
    void Configure(const LineSettings& s) override { inner_->Configure(s); }
    // While the caller's next byte is not due the release need not wake for
    // it: waiting on a readable descriptor would only spin.
    int WaitFd() const override { return inCredit_ >= ByteCost ? inner_->WaitFd() : -1; }
    // Likewise a writable descriptor while the next byte may not go yet.
    int WriteFd() const override { return outCredit_ >= ByteCost ? inner_->WriteFd() : -1; }
    bool WantsWrite() const override { return inner_->WantsWrite(); }
    bool HoldsInput() const override { return inner_->HoldsInput(); }
    std::string Describe() const override { return inner_->Describe() + " at " + std::to_string(bps_) + " bps"; }

private:
    void Accrue() {
        const std::uint64_t now = clock_.MonotonicMs();
        const std::uint64_t gained = (now - lastMs_) * bps_;
        lastMs_ = now;
        inCredit_ = std::min(cap_, inCredit_ + gained);
        outCredit_ = std::min(cap_, outCredit_ + gained);
    }

    std::unique_ptr<LineBackend> inner_;
    std::uint32_t bps_;
    Clock& clock_;
    std::uint64_t lastMs_;
    std::uint64_t cap_ = 0;
    std::uint64_t inCredit_ = 0;
    std::uint64_t outCredit_ = 0;
};

}  // namespace

std::unique_ptr<LineBackend> MakePacedLine(std::unique_ptr<LineBackend> inner, std::uint32_t bitsPerSecond,
                                           Clock& clock) {
    return std::make_unique<PacedLine>(std::move(inner), bitsPerSecond, clock);
}

}  // namespace pc
