// The UTF-8 caller's filters: an ANSI screen of box drawing and text out as
// UTF-8, and a caller's UTF-8 (accents, box drawing, ASCII) in as code page
// 437, in reads of the given size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pc/host/utf8_line.h"

namespace {

std::vector<std::uint8_t> AnsiScreen(std::size_t size) {
    std::string s;
    while (s.size() < size)
        s += "\x1b[1;33m\xc9\xcd\xcd\xcd\xbb\x1b[0m Welcome \x81"
             "ber-caller! \xb0\xb1\xb2\xdb files are open\r\n";
    s.resize(size);
    return {s.begin(), s.end()};
}

void BM_Cp437ToUtf8(benchmark::State& state) {
    auto in = AnsiScreen(64 * 1024);
    std::vector<std::uint8_t> out;
    out.reserve(3 * in.size());
    for (auto _ : state) {
        out.clear();
        pc::Cp437ToTerminalUtf8(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Cp437ToUtf8);

void BM_Utf8ToCp437(benchmark::State& state) {
    std::string text;
    while (text.size() < 64 * 1024) text += "caf\u00e9 \u2554\u2550\u2557 secret password \u00fc\u00df\r";
    std::vector<std::uint8_t> in(text.begin(), text.end());
    const auto readSize = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> out;
    out.reserve(in.size());
    pc::Utf8ToCp437 decoder;
    for (auto _ : state) {
        out.clear();
        for (std::size_t at = 0; at < in.size(); at += readSize)
            decoder.Feed(std::span(in).subspan(at, std::min(readSize, in.size() - at)), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Utf8ToCp437)->Arg(1)->Arg(256);

}  // namespace
