#include "pc/host/telnet.h"

#include <algorithm>
#include <string>

namespace pc {

using namespace telnet;

namespace {

// Options the door takes on itself, and those it wants of the caller.
bool WeDo(std::uint8_t opt) { return opt == OptEcho || opt == OptSga || opt == OptBinary; }
bool WeWant(std::uint8_t opt) { return opt == OptSga || opt == OptBinary; }

void Put(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t opt) {
    out.push_back(Iac);
    out.push_back(verb);
    out.push_back(opt);
}

// Most bytes a read from the inner line brings per Receive; also how much
// the filter holds towards the caller before it shows CTS low.
constexpr std::size_t Chunk = 4096;
// Room for answers on top of a full Chunk of data: a caller who negotiates
// without reading is read no further once it is taken.
constexpr std::size_t ReplyRoom = 1024;
constexpr std::size_t LongestReply = 3;

}  // namespace

TelnetDecoder::TelnetDecoder() = default;

std::vector<std::uint8_t> TelnetDecoder::Offer() {
    std::vector<std::uint8_t> out;
    for (std::uint8_t opt : {OptEcho, OptSga, OptBinary}) {
        local_[opt].Asked = true;
        Put(out, Will, opt);
    }
    for (std::uint8_t opt : {OptSga, OptBinary}) {
        remote_[opt].Asked = true;
        Put(out, Do, opt);
    }
    return out;
}

// Each side of an option is either on or off; a request that would change
// it is agreed (or refused) once, and a request for the state it is already
// in, or the answer to our own request, gets no reply. That is what keeps
// two parties from answering each other for ever.
void TelnetDecoder::Negotiate(std::uint8_t verb, std::uint8_t opt, std::vector<std::uint8_t>& replies) {
    const bool ask = verb == Do || verb == Will;  // asks that the option be on
    const bool forUs = verb == Do || verb == Dont;
    Side& side = forUs ? local_[opt] : remote_[opt];
    const bool supported = forUs ? WeDo(opt) : WeWant(opt);
    const bool asked = side.Asked;
    side.Asked = false;
    if (ask) {
        if (side.On) return;
        if (!supported) {
            if (!asked && !side.Refused) Put(replies, forUs ? Wont : Dont, opt);
            side.Refused = true;
            return;
        }
        side.On = true;
        if (!asked) Put(replies, forUs ? Will : Do, opt);
    } else {
        side.Refused = false;  // withdrawn: a new request is answered again
        if (!side.On) return;
        side.On = false;
        if (!asked) Put(replies, forUs ? Wont : Dont, opt);
    }
}

void TelnetDecoder::Feed(std::uint8_t b, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& replies) {
    switch (state_) {
        case State::Cr:
        case State::Data:
            if (b == Iac) {
                beforeIac_ = state_;
                state_ = State::Iac;
                return;
            }
            if (state_ == State::Cr) {
                state_ = State::Data;
                if (b == 0 || b == '\n') return;  // CR NUL and CR LF are the caller's CR
            }
            {
                data.push_back(b);
                if (b == '\r') state_ = State::Cr;
            }
            return;
        case State::Iac:
            state_ = beforeIac_;
            if (b == Iac) {
                data.push_back(Iac);
                state_ = State::Data;
            } else if (b >= Will) {
                verb_ = b;
                state_ = State::Verb;
            } else if (b == Sb) {
                state_ = State::Sub;
            } else if (b == Brk) {
                ++Breaks;
            }
            // Every other command (NOP, DM, GA, AYT, ...) and any byte that is
            // not one is dropped.
            return;
        case State::Verb:
            state_ = beforeIac_;
            Negotiate(verb_, b, replies);
            return;
        case State::Sub:
            // Subnegotiations carry nothing the door uses: skipped unstored.
            if (b == Iac) state_ = State::SubIac;
            return;
        case State::SubIac:
            if (b == Se) {
                state_ = beforeIac_;
            } else {
                // IAC IAC is data inside the subnegotiation; anything else
                // after an IAC there is a fault of the caller's, and the
                // subnegotiation goes on being skipped.
                state_ = State::Sub;
            }
            return;
    }
}

void TelnetEncoder::Encode(std::uint8_t b, bool binary, std::vector<std::uint8_t>& out) {
    if (afterCr_ && b != '\n' && !binary) out.push_back(0);
    afterCr_ = b == '\r';
    out.push_back(b);
    if (b == Iac) out.push_back(Iac);
}

namespace {

class TelnetLine final : public ForwardingLine {
public:
    explicit TelnetLine(std::unique_ptr<LineBackend> inner) : ForwardingLine(std::move(inner)) {
        pending_ = decoder_.Offer();
        Flush();
    }

    // Stops at a break, so that it follows the bytes before it; while that
    // break is not taken, nothing more is handed out.
    std::size_t Receive(std::span<std::uint8_t> into) override {
        Flush();
        if (!rts_) return 0;
        std::size_t n = 0;
        while (n < into.size() && decoder_.Breaks == 0 && !Held()) {
            if (rawPos_ == rawLen_) {
                // No more than is asked for: the rest waits in the connection.
                rawPos_ = 0;
                rawLen_ = inner_->Receive(std::span(raw_).first(std::min(raw_.size(), into.size() - n)));
                if (rawLen_ == 0) break;
            }
            // One byte gives at most one data byte, so into never overflows.
            decoded_.clear();
            decoder_.Feed(raw_[rawPos_++], decoded_, pending_);
            if (!decoded_.empty()) into[n++] = decoded_.front();
        }
        Flush();
        return n;
    }

    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        Flush();
        std::size_t taken = 0;
        const bool binary = decoder_.Local(OptBinary);
        while (taken < bytes.size() && pending_.size() < Chunk) encoder_.Encode(bytes[taken++], binary, pending_);
        Flush();
        return taken;
    }

    bool ClearToSend() override {
        Flush();
        return pending_.size() < Chunk && inner_->ClearToSend();
    }
    void SetRts(bool on) override {
        rts_ = on;
        inner_->SetRts(on);
    }
    bool TakeBreak() override {
        if (decoder_.Breaks > 0) {
            --decoder_.Breaks;
            return true;
        }
        return inner_->TakeBreak();
    }
    void SendBreak() override {
        // A break towards a telnet caller is the BRK command (a break or two
        // more than the cap is no matter).
        pending_.push_back(Iac);
        pending_.push_back(Brk);
        Flush();
    }
    // Held full, the caller is not read: waking for its bytes would spin.
    int WaitFd() const override { return Held() ? -1 : inner_->WaitFd(); }
    bool HoldsInput() const override { return rawPos_ < rawLen_ || decoder_.Breaks > 0 || inner_->HoldsInput(); }
    bool WantsWrite() const override { return !pending_.empty() || inner_->WantsWrite(); }
    std::size_t Holding() const override { return pending_.size() + inner_->Holding(); }
    std::string Describe() const override { return inner_->Describe() + " (telnet)"; }

private:
    // So much is owed to the caller that one more answer might not fit.
    bool Held() const { return pending_.size() + LongestReply > Chunk + ReplyRoom; }

    void Flush() {
        if (pending_.empty()) return;
        std::size_t n = inner_->Send(pending_);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    TelnetDecoder decoder_;
    TelnetEncoder encoder_;
    std::vector<std::uint8_t> pending_;  // towards the caller, not yet taken
    std::vector<std::uint8_t> decoded_;
    // The caller's bytes read from the inner line and not decoded yet.
    std::array<std::uint8_t, Chunk> raw_{};
    std::size_t rawPos_ = 0, rawLen_ = 0;
    bool rts_ = true;
};

}  // namespace

std::unique_ptr<LineBackend> MakeTelnetLine(std::unique_ptr<LineBackend> inner) {
    return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace pc
