#include "pc/host/utf8_line.h"

#include <algorithm>

#include "pc/cp437.h"
#include "pc/hw/hardware.h"
#include "pc/machine/machine.h"

namespace pc {

namespace {

// The control bytes a terminal must see as they are.
constexpr bool IsTerminalControl(std::uint8_t b) {
    return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B;
}

struct Encoded {
    std::array<std::uint8_t, 3> Bytes{};
    std::uint8_t Size = 0;
};

std::array<Encoded, 256> MakeEncodeTable() {
    std::array<Encoded, 256> t{};
    for (int b = 0; b < 256; ++b) {
        auto byte = static_cast<std::uint8_t>(b);
        std::string s;
        if ((b < 0x80 && b >= 0x20 && b != 0x7F) || IsTerminalControl(byte)) {
            s.push_back(static_cast<char>(b));
        } else {
            AppendUtf8(s, Cp437ToUnicode(byte));  // every glyph is in the first plane: at most 3 bytes
        }
        t[b].Size = static_cast<std::uint8_t>(s.size());
        std::copy(s.begin(), s.end(), t[b].Bytes.begin());
    }
    return t;
}

}  // namespace

void Cp437ToTerminalUtf8(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    static const std::array<Encoded, 256> table = MakeEncodeTable();
    for (std::uint8_t b : bytes) {
        const Encoded& e = table[b];
        out.insert(out.end(), e.Bytes.begin(), e.Bytes.begin() + e.Size);
    }
}

void Utf8ToCp437::Finish(std::vector<std::uint8_t>& out) {
    char32_t c = seq_[0] & (need_ == 2 ? 0x1F : need_ == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < need_; ++i) c = (c << 6) | (seq_[i] & 0x3F);
    Reset();
    // Overlong forms and the rest were refused on the way in (Feed).
    auto b = UnicodeToCp437(c);
    if (b && *b >= 0x20 && *b != 0x7F) out.push_back(*b);
}

void Utf8ToCp437::Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    for (std::uint8_t b : bytes) {
        if (have_ > 0) {
            if ((b & 0xC0) == 0x80) {
                seq_[have_++] = b;
                // Overlong forms, surrogates and values past 10FFFFh show in
                // the second byte: drop the sequence there.
                if (have_ == 2) {
                    bool bad = (seq_[0] == 0xE0 && b < 0xA0) || (seq_[0] == 0xED && b >= 0xA0) ||
                               (seq_[0] == 0xF0 && b < 0x90) || (seq_[0] == 0xF4 && b >= 0x90);
                    if (bad) {
                        Reset();
                        continue;
                    }
                }
                if (have_ == need_) Finish(out);
                continue;
            }
            Reset();  // cut short: the new byte starts afresh
        }
        if (b < 0x80) {
            out.push_back(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            need_ = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 4;
        } else {
            continue;  // a stray continuation byte, C0h, C1h, F5h-FFh
        }
        if (b >= 0x80) {
            seq_[0] = b;
            have_ = 1;
        }
    }
}

void Utf8Line::SetTransparent(bool on) {
    if (on == transparent_) return;
    // What was already filtered goes out (or is handed on) in its own form
    // first; a half sequence from the caller is dropped.
    Flush();
    decoder_.Reset();
    transparent_ = on;
}

void Utf8Line::Flush() {
    while (!outgoing_.empty()) {
        std::size_t n = inner_->Send(outgoing_);
        if (n == 0) return;
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

std::size_t Utf8Line::Send(std::span<const std::uint8_t> bytes) {
    Flush();
    if (transparent_) {
        if (!outgoing_.empty()) return 0;  // earlier text first
        return inner_->Send(bytes);
    }
    std::size_t taken = 0;
    while (taken < bytes.size() && outgoing_.size() < OutgoingLimit) {
        std::size_t chunk = std::min<std::size_t>(bytes.size() - taken, (OutgoingLimit - outgoing_.size()) / 3 + 1);
        EncodeWithHome(bytes.subspan(taken, chunk));
        taken += chunk;
    }
    Flush();
    return taken;
}

void Utf8Line::EncodeWithHome(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t Clear[] = {0x1B, '[', '2', 'J'};
    static constexpr std::uint8_t Home[] = {0x1B, '[', 'H'};
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[i];
        clearSeen_ = b == Clear[clearSeen_] ? clearSeen_ + 1 : b == Clear[0] ? 1 : 0;
        if (clearSeen_ < sizeof Clear) continue;
        clearSeen_ = 0;
        Cp437ToTerminalUtf8(bytes.subspan(from, i + 1 - from), outgoing_);
        outgoing_.insert(outgoing_.end(), std::begin(Home), std::end(Home));
        from = i + 1;
    }
    Cp437ToTerminalUtf8(bytes.subspan(from), outgoing_);
}

bool Utf8Line::ClearToSend() {
    Flush();
    return outgoing_.size() < OutgoingLimit && inner_->ClearToSend();
}

std::size_t Utf8Line::Receive(std::span<std::uint8_t> into) {
    Flush();
    if (transparent_) return inner_->Receive(into);
    // One read of the inner line per call, so a break or a byte with a line
    // error still ends the read where the line ended it; a byte never grows
    // going in, so the decoded bytes fit.
    std::vector<std::uint8_t>& raw = rawIn_;
    raw.resize(into.size());
    std::size_t n = inner_->Receive(raw);
    decoded_.clear();
    decoder_.Feed(std::span<const std::uint8_t>(raw.data(), n), decoded_);
    std::copy(decoded_.begin(), decoded_.end(), into.begin());
    return decoded_.size();
}

bool SetComLineTransparent(Machine& machine, int comIndex, bool on) {
    if (comIndex < 0 || comIndex > 7) return false;
    ComPort* port = machine.Hw().Com(comIndex);
    if (port == nullptr) return false;
    auto* filter = dynamic_cast<Utf8Line*>(&port->Line());
    if (filter == nullptr) return false;
    port->Flush();  // what the program wrote before goes out in its own form
    filter->SetTransparent(on);
    return true;
}

}  // namespace pc
