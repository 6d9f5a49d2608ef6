// Fuzz target: arbitrary caller bytes through the telnet decoder, fed in one
// run and in pieces cut at fuzzer-chosen places (a fresh decoder can only
// resume from its own state, so the pieces go through one decoder and must
// give exactly what the whole did). Traps when the two feeds differ, when
// the decoder gives more data than it was fed, when a reply is not a
// complete negotiation (IAC WILL/WONT/DO/DONT option), when there is more
// than one reply per negotiation received, or when door bytes without CR,
// encoded and decoded again, do not come back unchanged.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pc/host/telnet.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Result {
    std::vector<std::uint8_t> Data, Replies;
    int Breaks = 0;
    bool operator==(const Result&) const = default;
};

Result Decode(std::span<const std::uint8_t> bytes, std::uint32_t seed, bool pieces) {
    pc::TelnetDecoder d;
    d.Offer();
    Result r;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t n = bytes.size() - pos;
        if (pieces) {
            seed = seed * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (seed >> 16) % 8);
        }
        for (std::size_t i = 0; i < n; ++i) d.Feed(bytes[pos + i], r.Data, r.Replies);
        pos += n;
    }
    r.Breaks = d.Breaks;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint32_t seed = data[0];
    std::span<const std::uint8_t> bytes(data + 1, size - 1);

    Result whole = Decode(bytes, seed, false);
    Check(Decode(bytes, seed, true) == whole);
    Check(whole.Data.size() <= bytes.size());
    Check(whole.Replies.size() % 3 == 0);
    std::size_t verbs = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == pc::telnet::Iac && bytes[i + 1] >= pc::telnet::Will) ++verbs;
    Check(whole.Replies.size() / 3 <= verbs);
    for (std::size_t i = 0; i < whole.Replies.size(); i += 3)
        Check(whole.Replies[i] == pc::telnet::Iac && whole.Replies[i + 1] >= pc::telnet::Will);

    std::vector<std::uint8_t> plain;
    for (auto b : bytes)
        if (b != '\r') plain.push_back(b);
    pc::TelnetEncoder e;
    std::vector<std::uint8_t> wire;
    for (auto b : plain) e.Encode(b, (seed & 1) != 0, wire);
    Result back = Decode(wire, seed, true);
    Check(back.Data == plain && back.Replies.empty() && back.Breaks == 0);
    return 0;
}
