#include "pc/host/telnet.h"

#include <gtest/gtest.h>

#include "support/memory_line.h"

namespace {

using testsupport::Bytes;
using testsupport::MemoryLine;
using testsupport::MemoryLineState;

const std::string Offer("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00", 15);

std::string Str(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

struct DecodeCase {
    const char* Name;
    std::string FromCaller;
    std::string Data;
    std::string Replies;
};

std::vector<DecodeCase> DecodeCases() {
    using namespace std::string_literals;
    return {
        {"IAC IAC is FFh",
         "A\xff\xff"
         "B\xff\xff\xff\xff",
         "A\xff"
         "B\xff\xff",
         ""},
        {"CR NUL and CR LF are CR", "a\r\0b\r\nc\rd\r\r\n"s, "a\rb\rc\rd\r\r", ""},
        {"a command between CR and LF", "x\r\xff\xf1\ny", "x\ry", ""},
        {"commands dropped",
         "a\xff\xf1"
         "b\xff\xf2"
         "c\xff\xf9"
         "d\xff\xf6"
         "e\xff\x41"
         "f",
         "abcdef", ""},
        {"subnegotiation dropped",
         "a\xff\xfa\x18\x00xterm\xff\xf0"s
         "b",
         "ab", ""},
        {"IAC IAC and IAC SB inside a subnegotiation", "\xff\xfa\x1f\xff\xff\x00\xff\xfa\x50\xff\xf0Z"s, "Z", ""},
        {"BRK", "x\xff\xf3y\xff\xf3\xff\xf3z", "x<BRK>y<BRK><BRK>z", ""},
        {"the caller agrees to the offer", "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00"s, "", ""},
        {"agreed twice is not answered", "\xff\xfd\x01\xff\xfd\x01\xff\xfb\x03\xff\xfb\x03", "", ""},
        {"options the door does not take are refused", "\xff\xfd\x18\xff\xfb\x1f\xff\xfb\x01", "",
         "\xff\xfc\x18\xff\xfe\x1f\xff\xfe\x01"},
        {"a refusal of the offer is not answered", "\xff\xfe\x01\xff\xfc\x00"s, "", ""},
        {"on, then turned off: answered once",
         "\xff\xfd\x01\xff\xfe\x01\xff\xfe\x01\xff\xfb\x03\xff\xfc\x03\xff\xfc\x03", "", "\xff\xfc\x01\xff\xfe\x03"},
        {"off, then asked again: agreed once", "\xff\xfe\x03\xff\xfd\x03\xff\xfd\x03", "", "\xff\xfb\x03"},
        {"a refused request repeated: refused once", "\xff\xfd\x63\xff\xfd\x63\xff\xfb\x63\xff\xfb\x63", "",
         "\xff\xfc\x63\xff\xfe\x63"},
        {"withdrawn, then asked again: refused again", "\xff\xfd\x63\xff\xfe\x63\xff\xfd\x63", "",
         "\xff\xfc\x63\xff\xfc\x63"},
    };
}

// Fed through the line wrapper as the inner line hands the bytes out: all at
// once, and in reads of every size from 1 byte up.
TEST(Telnet, DecodesWhateverTheSplit) {
    for (const auto& c : DecodeCases()) {
        for (std::size_t readLimit :
             {std::size_t{100000}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
            SCOPED_TRACE(std::string(c.Name) + ", reads of " + std::to_string(readLimit));
            MemoryLineState s;
            auto line = pc::MakeTelnetLine(std::make_unique<MemoryLine>(s));
            EXPECT_EQ(Str(s.ToCaller), Offer);
            s.ToCaller.clear();
            s.FromCaller.assign(c.FromCaller.begin(), c.FromCaller.end());
            s.ReadLimit = readLimit;
            // A break is taken where it comes, after the bytes before it.
            std::string data;
            std::uint8_t buf[64];
            for (int i = 0; i < 1000; ++i) {
                std::size_t n = line->Receive(buf);
                data.append(buf, buf + n);
                bool broke = false;
                while (line->TakeBreak()) {
                    data += "<BRK>";
                    broke = true;
                }
                if (n == 0 && !broke && s.FromCaller.empty()) break;
            }
            EXPECT_EQ(data, c.Data);
            EXPECT_EQ(Str(s.ToCaller), c.Replies);
        }
    }
}

// A Receive takes from the connection no more than it was asked for (the
// rest waits there), and nothing while RTS is down.
TEST(Telnet, ReceiveTakesNoMoreThanAsked) {
    MemoryLineState s;
    auto line = pc::MakeTelnetLine(std::make_unique<MemoryLine>(s));
    const std::string in = "abcdefgh";
    s.FromCaller.assign(in.begin(), in.end());
    std::uint8_t buf[3];
    std::string got;
    EXPECT_EQ(line->Receive(buf), 3u);
    EXPECT_EQ(s.FromCaller.size(), 5u);
    got.append(buf, buf + 3);
    line->SetRts(false);
    EXPECT_EQ(line->Receive(buf), 0u);
    line->SetRts(true);
    while (std::size_t n = line->Receive(buf)) got.append(buf, buf + n);
    EXPECT_EQ(got, in);
}

TEST(Telnet, WhatIsOwedToACallerWhoDoesNotReadIsCapped) {
    // Each DO 99 after a DONT 99 is a new request, refused anew; the caller
    // reads nothing. The filter stops reading once its answers fill the cap,
    // and reads on once the connection takes them.
    MemoryLineState s;
    s.SendLimit = 0;
    auto line = pc::MakeTelnetLine(std::make_unique<MemoryLine>(s));
    for (int i = 0; i < 100000; ++i)
        for (std::uint8_t b : {0xff, 0xfd, 0x63, 0xff, 0xfe, 0x63}) s.FromCaller.push_back(b);
    s.FromCaller.push_back('k');
    const std::size_t sent = s.FromCaller.size();
    std::uint8_t buf[256];
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(line->Receive(buf), 0u);
    EXPECT_GT(s.FromCaller.size(), sent - 20000) << "read on past the cap";
    EXPECT_LT(line->Holding(), 8192u);
    s.SendLimit = static_cast<std::size_t>(-1);
    std::string got;
    for (int i = 0; i < 100000 && got.empty(); ++i)
        if (std::size_t n = line->Receive(buf)) got.append(buf, buf + n);
    EXPECT_EQ(got, "k");
    EXPECT_TRUE(s.FromCaller.empty());
}

// Two ends that follow the same rules settle in one exchange, whatever
// they offer: nothing keeps bouncing.
TEST(Telnet, NegotiationSettlesBetweenTwoDoors) {
    pc::TelnetDecoder a, b;
    std::vector<std::uint8_t> toB = a.Offer(), toA = b.Offer();
    int rounds = 0;
    for (; rounds < 10 && (!toA.empty() || !toB.empty()); ++rounds) {
        std::vector<std::uint8_t> data, nextToA, nextToB;
        for (auto x : toB) b.Feed(x, data, nextToA);
        for (auto x : toA) a.Feed(x, data, nextToB);
        EXPECT_TRUE(data.empty());
        toA = std::move(nextToA);
        toB = std::move(nextToB);
    }
    EXPECT_LE(rounds, 2);
    // Each offered ECHO and the other refused it; SGA and BINARY are on both ways.
    for (auto* d : {&a, &b}) {
        EXPECT_FALSE(d->Local(pc::telnet::OptEcho));
        EXPECT_TRUE(d->Local(pc::telnet::OptSga) && d->Remote(pc::telnet::OptSga));
        EXPECT_TRUE(d->Local(pc::telnet::OptBinary) && d->Remote(pc::telnet::OptBinary));
    }
}

TEST(Telnet, EncodesTowardsTheCaller) {
    const std::string text =
        "A\xff"
        "B\r\nC\rD\r";
    pc::TelnetEncoder nvt, binary;
    std::vector<std::uint8_t> outNvt, outBinary;
    for (char ch : text) {
        nvt.Encode(static_cast<std::uint8_t>(ch), false, outNvt);
        binary.Encode(static_cast<std::uint8_t>(ch), true, outBinary);
    }
    nvt.Encode('x', false, outNvt);
    EXPECT_EQ(Str(outNvt), std::string("A\xff\xff"
                                       "B\r\nC\r\0D\r\0x",
                                       13));
    EXPECT_EQ(Str(outBinary),
              "A\xff\xff"
              "B\r\nC\rD\r");
}

// The caller agreed to binary: every byte value goes out, FFh doubled, and
// a connection that takes a few bytes at a time loses none and shows CTS low
// while the filter holds a full buffer.
TEST(Telnet, SendIsByteExactThroughASlowConnection) {
    MemoryLineState s;
    auto line = pc::MakeTelnetLine(std::make_unique<MemoryLine>(s));
    s.FromCaller.assign({0xff, 0xfd, 0x00});  // DO BINARY
    std::uint8_t buf[8];
    line->Receive(buf);
    s.ToCaller.clear();

    std::vector<std::uint8_t> all;
    for (int round = 0; round < 40; ++round)
        for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
    s.SendLimit = 0;
    std::size_t taken = line->Send(all);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, all.size());
    EXPECT_FALSE(line->ClearToSend());
    EXPECT_TRUE(line->WantsWrite());
    s.SendLimit = 7;
    for (int i = 0; i < 100000 && taken < all.size(); ++i) taken += line->Send(std::span(all).subspan(taken));
    ASSERT_EQ(taken, all.size());
    while (line->WantsWrite()) line->Send({});
    std::vector<std::uint8_t> expected;
    for (auto b : all) {
        expected.push_back(b);
        if (b == 0xff) expected.push_back(0xff);
    }
    EXPECT_EQ(s.ToCaller, expected);
    EXPECT_TRUE(line->ClearToSend());
}

TEST(Telnet, BreaksFromTheInnerLineAndTowardsTheCaller) {
    MemoryLineState s;
    auto line = pc::MakeTelnetLine(std::make_unique<MemoryLine>(s));
    s.ToCaller.clear();
    s.Breaks = 1;
    EXPECT_TRUE(line->TakeBreak());
    EXPECT_FALSE(line->TakeBreak());
    line->SendBreak();
    EXPECT_EQ(Str(s.ToCaller), "\xff\xf3");
}

}  // namespace
