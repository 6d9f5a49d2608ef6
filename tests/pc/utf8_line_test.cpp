// The UTF-8 caller: code page 437 out as glyphs, UTF-8 in as code page 437,
// split sequences across reads, and the decorator in front of a line that
// takes few bytes at a time.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "pc/host/com_config.h"
#include "pc/host/host_lines.h"
#include "pc/host/utf8_line.h"
#include "pc/hw/hardware.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string Out(std::string_view cp437) {
    Bytes out;
    Bytes in = B(cp437);
    pc::Cp437ToTerminalUtf8(in, out);
    return std::string(out.begin(), out.end());
}

TEST(Utf8Out, GlyphsAndTheControlsATerminalNeeds) {
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"Plain text 123 ~", "Plain text 123 ~"},
        {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},                                          // box corners and line
        {"\xB0\xB1\xB2\xDB\xDC\xDF", "\u2591\u2592\u2593\u2588\u2584\u2580"},            // shades and blocks
        {"\x01\x02\x03\x0E\x10\x1A\x1F", "\u263A\u263B\u2665\u266B\u25BA\u2192\u25BC"},  // pictures of 01h-1Fh
        {"\x7F", "\u2302"},
        {"J\x81rgen \xE1 \x9B\xFF", "J\u00FCrgen \u00DF \u00A2\u00A0"},
        {std::string("\x00\x07\x08\x09\x0A\x0C\x0D\x1B", 8), std::string("\x00\x07\x08\x09\x0A\x0C\x0D\x1B", 8)},
        {"\x1B[1;31m\xC4\x1B[0m", "\x1B[1;31m\u2500\x1B[0m"},  // an ANSI sequence passes as it is
    };
    for (const auto& c : cases) EXPECT_EQ(Out(c.In), c.Out) << c.Out;
}

TEST(Utf8In, CharactersBackToCp437AcrossEverySplit) {
    struct Case {
        std::string In, Out;
    };
    const Case cases[] = {
        {"secret\r", "secret\r"},
        {"\x1B[A\x7F\x03\x08", "\x1B[A\x7F\x03\x08"},  // ASCII controls and keys pass
        {"caf\u00E9 \u00FC\u00DF", "caf\x82 \x81\xE1"},
        {"\u2554\u2550\u2557\u2588", "\xC9\xCD\xBB\xDB"},
        {"\u00A0", "\xFF"},
        {"a\u20ACb", "ab"},        // no code page 437 form: dropped
        {"a\U0001F600b", "ab"},    // outside the first plane
        {"a\u263A\u2665b", "ab"},  // glyphs of control bytes: not keys
        {"a\xC3"
         "Ab",
         "aAb"},  // cut short: the partial goes, the A stays
        {"a\x80\xBF"
         "b",
         "ab"},  // stray continuation bytes
        {"a\xC0\xAF"
         "b",
         "ab"},  // overlong slash
        {"a\xE0\x80\xAF"
         "b",
         "ab"},  // overlong, three bytes
        {"a\xED\xA0\x80"
         "b",
         "ab"},  // a surrogate
        {"a\xF4\x90\x80\x80"
         "b",
         "ab"},  // past 10FFFFh
        {"a\xFE\xFF"
         "b",
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        Bytes in = B(c.In);
        for (std::size_t split = 0; split <= in.size(); ++split) {
            pc::Utf8ToCp437 d;
            Bytes out;
            d.Feed(std::span(in).first(split), out);
            d.Feed(std::span(in).subspan(split), out);
            EXPECT_EQ(std::string(out.begin(), out.end()), c.Out) << "split at " << split;
            EXPECT_FALSE(d.Pending());
        }
        pc::Utf8ToCp437 d;
        Bytes out;
        for (std::uint8_t b : in) d.Feed(std::span(&b, 1), out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.Out) << "a byte at a time";
    }
}

// An inner line that takes at most SendRoom bytes per call and hands back
// its queue a few bytes per read.
class TrickleLine final : public pc::LineBackend {
public:
    std::size_t SendRoom = 1;
    std::size_t ReadChunk = 1;
    Bytes Sent;
    std::deque<std::uint8_t> ToReceive;

    std::size_t Receive(std::span<std::uint8_t> into) override {
        std::size_t n = std::min({into.size(), ReadChunk, ToReceive.size()});
        for (std::size_t i = 0; i < n; ++i) {
            into[i] = ToReceive.front();
            ToReceive.pop_front();
        }
        return n;
    }
    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        std::size_t n = std::min(bytes.size(), SendRoom);
        Sent.insert(Sent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    bool Carrier() override { return true; }
    bool ClearToSend() override { return SendRoom > 0; }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    std::string Describe() const override { return "trickle"; }
};

struct Rig {
    Rig() {
        auto t = std::make_unique<TrickleLine>();
        inner = t.get();
        line = std::make_unique<pc::Utf8Line>(std::move(t));
    }
    // Sends all of bytes as the UART would: again while some are not taken.
    void SendAll(std::string_view s) {
        Bytes b = B(s);
        std::size_t done = 0;
        for (int guard = 0; done < b.size() && guard < 10000; ++guard) done += line->Send(std::span(b).subspan(done));
        ASSERT_EQ(done, b.size());
    }
    void Drain() {
        Bytes none;
        for (int guard = 0; line->WantsWrite() && guard < 10000; ++guard) line->Send(none);
    }
    std::string ReceiveAll() {
        std::string got;
        std::uint8_t buf[3];
        for (int guard = 0; guard < 10000; ++guard) {
            std::size_t n = line->Receive(buf);
            if (n == 0 && inner->ToReceive.empty()) break;
            got.append(reinterpret_cast<char*>(buf), n);
        }
        return got;
    }
    void Caller(std::string_view s) { inner->ToReceive.insert(inner->ToReceive.end(), s.begin(), s.end()); }

    TrickleLine* inner;
    std::unique_ptr<pc::Utf8Line> line;
};

TEST(Utf8Line, BothDirectionsThroughALineThatTakesOneByteAtATime) {
    Rig r;
    r.SendAll(
        "\x1B[2J\xC9\xCD\xBB Gr\x81\xE1"
        "e");
    r.Drain();
    EXPECT_EQ(std::string(r.inner->Sent.begin(), r.inner->Sent.end()),
              "\x1B[2J\x1B[H\u2554\u2550\u2557 Gr\u00FC\u00DF"
              "e");
    r.Caller("caf\u00E9\u20AC\r");
    EXPECT_EQ(r.ReceiveAll(), "caf\x82\r");
}

// A clear screen homes the cursor as well, wherever the door's writes split
// the sequence; other erase sequences and a file transfer's bytes pass as
// they are.
TEST(Utf8Line, AClearScreenAlsoHomesTheCursor) {
    struct Case {
        std::vector<std::string> Writes;
        std::string Sent;
    };
    const Case cases[] = {
        {{"\x1B[2J\r\n"}, "\x1B[2J\x1B[H\r\n"},
        {{"ab\x1B[", "2", "J\x1B[2Jc"}, "ab\x1B[2J\x1B[H\x1B[2J\x1B[Hc"},
        {{"\x1B\x1B[2J"}, "\x1B\x1B[2J\x1B[H"},
        {{"\x1B[2K\x1B[22J\x1B[J\x1B[2j"}, "\x1B[2K\x1B[22J\x1B[J\x1B[2j"},
    };
    for (const auto& c : cases) {
        Rig r;
        for (const auto& w : c.Writes) r.SendAll(w);
        r.Drain();
        EXPECT_EQ(std::string(r.inner->Sent.begin(), r.inner->Sent.end()), c.Sent) << c.Sent;
    }
    Rig r;
    r.line->SetTransparent(true);
    r.SendAll("\x1B[2J");
    EXPECT_EQ(std::string(r.inner->Sent.begin(), r.inner->Sent.end()), "\x1B[2J");
}

TEST(Utf8Line, AFullLineHoldsTheSenderBackAndLosesNothing) {
    Rig r;
    r.inner->SendRoom = 0;
    std::string text(3 * pc::Utf8Line::OutgoingLimit, '\xDB');
    Bytes b = B(text);
    std::size_t taken = r.line->Send(b);
    EXPECT_LT(taken, b.size());
    EXPECT_GT(taken, 0u);
    EXPECT_FALSE(r.line->ClearToSend());
    EXPECT_EQ(r.line->Send(std::span(b).subspan(taken)), 0u);
    r.inner->SendRoom = 64;
    EXPECT_TRUE(r.line->ClearToSend() || r.line->WantsWrite());
    std::size_t done = taken;
    for (int guard = 0; done < b.size() && guard < 100000; ++guard) done += r.line->Send(std::span(b).subspan(done));
    r.Drain();
    std::string want;
    for (std::size_t i = 0; i < text.size(); ++i) want += "\u2588";
    EXPECT_EQ(std::string(r.inner->Sent.begin(), r.inner->Sent.end()), want);
}

TEST(Utf8Line, TransparentForAFileTransferAndInOrderAroundTheSwitch) {
    Rig r;
    r.inner->SendRoom = 0;
    Bytes prompt = B("\xC4");
    EXPECT_EQ(r.line->Send(prompt), 1u);  // held: the line takes nothing yet
    r.line->SetTransparent(true);
    const std::string binary("\x18\x42\xC4\x00\xFF\x11\x13\xC3", 8);  // ZMODEM bytes, high ones included
    Bytes bin = B(binary);
    EXPECT_EQ(r.line->Send(bin), 0u);  // the held text goes first
    r.inner->SendRoom = 2;
    r.SendAll(binary);
    EXPECT_EQ(std::string(r.inner->Sent.begin(), r.inner->Sent.end()), "\u2500" + binary);

    r.Caller(std::string("\xC3\x18\x00\x82", 4));
    EXPECT_EQ(r.ReceiveAll(), std::string("\xC3\x18\x00\x82", 4));

    // A sequence cut by the switch is dropped, not glued to raw bytes.
    r.line->SetTransparent(false);
    r.Caller("\xC3");
    EXPECT_EQ(r.ReceiveAll(), "");
    r.line->SetTransparent(true);
    r.Caller("\xA9");
    EXPECT_EQ(r.ReceiveAll(), "\xA9");
    r.line->SetTransparent(false);
    r.Caller("\u00E9");
    EXPECT_EQ(r.ReceiveAll(), "\x82");
}

}  // namespace

namespace {

TEST(Utf8Line, TheOptionSitsAboveTelnet) {
    std::string error;
    auto s = pc::ParseComSetting("fd:5,telnet,utf8", error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->Utf8);
    EXPECT_FALSE(pc::ParseComSetting("fd:5", error)->Utf8);
    EXPECT_FALSE(pc::ParseComSetting("stdio,utf8,utf8", error));
    EXPECT_EQ(error, "option 'utf8' is given twice");

    pc::TestMachine tm;
    auto peer = std::make_shared<pc::ScriptedPeer>();
    auto line = pc::WrapComLine(pc::MakeScriptedLine(peer), *s, tm.clock());
    EXPECT_NE(line->Describe().find("utf8"), std::string::npos);
    std::uint8_t none[1];
    line->Receive(std::span(none, 0));
    peer->ClearSent();  // the telnet offer
    // FFh (a no-break space) must go out as its glyph, not as an escaped
    // telnet IAC turned into two glyphs.
    const std::uint8_t out[] = {0xFF, 0xC9};
    std::size_t sent = 0;
    for (int guard = 0; sent < sizeof out && guard < 100; ++guard) sent += line->Send(std::span(out).subspan(sent));
    EXPECT_EQ(peer->SentText(), "\u00A0\u2554");
    // The caller's UTF-8 for y with diaeresis (C3h BFh) comes out as 98h.
    peer->PutBytes(
        "\xC3\xBF"
        "a");
    std::uint8_t in[8];
    std::string got;
    for (int guard = 0; guard < 100 && got.size() < 2; ++guard) {
        tm.machine().TimeSlice();
        std::size_t n = line->Receive(in);
        got.append(reinterpret_cast<char*>(in), n);
    }
    EXPECT_EQ(got,
              "\x98"
              "a");
}

}  // namespace

namespace {

TEST(Utf8Line, AFileTransferTurnsThePortsFilterTransparent) {
    pc::TestMachine tm;
    auto peer = std::make_shared<pc::ScriptedPeer>();
    auto filtered = std::make_unique<pc::Utf8Line>(pc::MakeScriptedLine(peer));
    pc::Utf8Line* filter = filtered.get();
    tm.machine().Hw().AttachCom(0, std::move(filtered), {});
    tm.machine().Hw().AttachCom(1, pc::MakeScriptedLine(std::make_shared<pc::ScriptedPeer>()), {});
    EXPECT_TRUE(pc::SetComLineTransparent(tm.machine(), 0, true));
    EXPECT_TRUE(filter->Transparent());
    EXPECT_TRUE(pc::SetComLineTransparent(tm.machine(), 0, false));
    EXPECT_FALSE(filter->Transparent());
    EXPECT_FALSE(pc::SetComLineTransparent(tm.machine(), 1, true));  // no filter: raw anyway
    EXPECT_FALSE(pc::SetComLineTransparent(tm.machine(), 2, true));  // nothing attached
}

}  // namespace
