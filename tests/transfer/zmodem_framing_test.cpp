// The ZMODEM wire layer: exact bytes of hex headers, the escaping rules,
// binary headers and subpackets checked by an independent decoder, the
// header reader fed in pieces (split headers, extra pads, wrong checks,
// cancels), the capabilities from ZRINIT, the start string and the cancel
// sequence, and the creation rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/utils.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "start_transfer.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_peer.h"

namespace transfer {
namespace {

using zpeer::Frame;

class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::StartTransfer();
        CreateZmodem(z, &port);
        ASSERT_NE(z, nullptr);
        port.SetTransferRunning(true);
    }
    void TearDown() override { DestroyZmodem(z); }

    // Only the bytes since the last Mark; before the first one, everything written since the port
    // was made.
    std::string Sent() const { return port.Wire().substr(mark); }
    void Mark() { mark = port.Wire().size(); }

    // Feeds bytes one PollHeader call at a time (a header in pieces), as the
    // engine would over many steps; the code of the last call.
    std::uint16_t FeedInPieces(std::string_view bytes, std::size_t piece) {
        std::uint16_t code = 0;
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            port.Send(bytes.substr(i, piece));
            PollHeader(*z);
            code = comm::LastPortError;
            // Any other code settles the header. The bytes not yet fed are still queued, as they
            // would be on a real line, and the caller has to discard them before its next case.
            if (code != MarkNoHeaderYet) {
                if (i + piece < bytes.size()) port.Send(bytes.substr(i + piece));
                break;
            }
        }
        return code;
    }

    pc::TestMachine tm;
    zpeer::Peer port{zpeer::With(&zpeer::Script::answer, false)};
    ZmodemSender* z = nullptr;
    std::size_t mark = 0;
};

TEST_F(FramingTest, HexHeadersHaveTheirExactBytes) {
    z->OutHeader = {0, 0, 0, 0};
    PutHexHeader(*z, ZRQINIT);
    // Two pads, ZDLE and B, then 14 hex digits: two for the type, eight for the header bytes and
    // four for the CRC, which is 0 for all-zero input. CR, LF with its high bit set and XON bring
    // it to 21 bytes. The literal is split because B and the zeros would otherwise be read as part
    // of the \x18 escape.
    EXPECT_EQ(Sent(), std::string("**\x18"
                                  "B00000000000000\r\x8a\x11"));
    EXPECT_EQ(Sent().size(), 21u);
    struct Case {
        std::uint8_t type;
        std::array<std::uint8_t, 4> header;
        bool xon;
    };
    const Case cases[] = {
        {ZFIN, {0, 0, 0, 0}, false},
        {ZACK, {0x12, 0x34, 0xAB, 0xCD}, false},
        {ZRPOS, {0x00, 0x04, 0, 0}, true},
        {ZCRC, {0xFF, 0xFE, 0x18, 0x11}, true},
    };
    for (const Case& c : cases) {
        Mark();
        z->OutHeader = c.header;
        PutHexHeader(*z, c.type);
        std::string expected = zpeer::HexHeader(c.type, c.header);
        // The helper's header ends in XON, which must not follow ZFIN or ZACK, so it is cut from
        // the expected bytes.
        if (!c.xon) expected.pop_back();
        EXPECT_EQ(Sent(), expected) << int(c.type);
    }
    EXPECT_TRUE(z->Crc32On);  // the header's CRC-16 does not change the frame's kind
}

TEST_F(FramingTest, PutEscapedFollowsTheFiveRules) {
    struct Case {
        bool escapeControls;
        std::uint8_t before;  // the byte that went out last
        std::uint8_t ch;
        std::string out;
    };
    // An escaped byte goes out as ZDLE and the byte XOR 0x40, so 0x0D becomes 18 4D. DLE, XON,
    // XOFF and ZDLE are escaped whatever came before; CR only after "@", with or without the high
    // bit. EscapeControls extends this to the other control bytes, while 0x20 and 0x7F stay plain.
    const Case cases[] = {
        {false, 'A', 0x00, std::string(1, '\0')},
        {false, 'A', 0x0D, "\x0d"},
        {false, 0x40, 0x0D, "\x18\x4d"},
        {false, 0xC0, 0x0D, "\x18\x4d"},
        {false, 0x40, 0x8D, "\x18\xcd"},
        {false, 'A', 0x7F, "\x7f"},
        {false, 'A', 0xFF, "\xff"},
        {false, 'A', 0x10, "\x18\x50"},
        {false, 'A', 0x11, "\x18\x51"},
        {false, 'A', 0x13, "\x18\x53"},
        {false, 'A', 0x18, "\x18\x58"},
        {false, 'A', 0x90, "\x18\xd0"},
        {false, 'A', 0x91, "\x18\xd1"},
        {false, 'A', 0x93, "\x18\xd3"},
        {false, 'A', 0x01, "\x01"},
        {false, 'A', 0x1B, "\x1b"},
        {true, 'A', 0x01, "\x18\x41"},
        {true, 'A', 0x8D, "\x18\xcd"},
        {true, 'A', 0x20, " "},
        {true, 'A', 0x7F, "\x7f"},
    };
    for (const Case& c : cases) {
        Mark();
        z->EscapeControls = c.escapeControls;
        // The CR rule looks at this field, so setting it stands for having sent that byte.
        z->LastFrameSent = c.before;
        PutEscaped(*z, c.ch);
        EXPECT_EQ(Sent(), c.out) << std::hex << int(c.ch) << " after " << int(c.before);
        // It must hold the byte as it went out: after an escaped CR that is 0x4D and not 0x0D.
        EXPECT_EQ(z->LastFrameSent, static_cast<std::uint8_t>(c.out.back()));
    }
}

// A subpacket is escaped a block at a time: it must come out as the bytes
// escaped one by one would, for every byte after every byte (the CR rule
// looks at the byte before, which may be the end of an escape or, for the
// first byte, what went out before the subpacket), in both settings.
TEST_F(FramingTest, SubpacketsEscapeAsByteByByte) {
    auto expectSame = [&](std::span<const std::uint8_t> raw, std::uint8_t before) {
        z->LastFrameSent = before;
        Mark();
        for (std::uint8_t b : raw) PutEscaped(*z, b);
        const std::string oneByOne = Sent();
        z->LastFrameSent = before;
        BuildSubpacket(*z, raw);
        return std::string(reinterpret_cast<const char*>(z->EncodedBlock), z->EncodedLen) == oneByOne;
    };
    for (bool escapeControls : {false, true}) {
        z->EscapeControls = escapeControls;
        // Every pair of bytes, 512 pairs to a block.
        std::vector<std::uint8_t> raw;
        int blocks = 0, wrong = 0;
        for (unsigned pair = 0; pair < 65536; ++pair) {
            raw.push_back(static_cast<std::uint8_t>(pair >> 8));
            raw.push_back(static_cast<std::uint8_t>(pair));
            if (raw.size() == RawBlockSize) {
                wrong += !expectSame(raw, static_cast<std::uint8_t>(blocks++));
                raw.clear();
            }
        }
        EXPECT_EQ(wrong, 0) << "controls " << escapeControls;
        // An "@" CR at every place in a block that is otherwise plain (the
        // block is looked at eight bytes at a time, and the CR may be the
        // first of the eight after the "@").
        for (std::size_t at = 0; at + 1 < 40; ++at) {
            std::vector<std::uint8_t> block(40, 'x');
            block[at] = '@';
            block[at + 1] = 0x0D;
            EXPECT_TRUE(expectSame(block, 'x')) << "at " << at << " controls " << escapeControls;
        }
        // Every first byte after every byte sent before the subpacket.
        for (unsigned before = 0; before < 256; ++before) {
            for (unsigned first = 0; first < 256; ++first) {
                const std::uint8_t block[2] = {static_cast<std::uint8_t>(first), 0x0D};
                EXPECT_TRUE(expectSame(block, static_cast<std::uint8_t>(before)))
                    << std::hex << first << " after " << before << " controls " << escapeControls;
            }
        }
    }
}

TEST_F(FramingTest, BinaryHeadersAndSubpacketsDecodeWithTheirChecks) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // In the run of all values CR follows 0x0C and needs no escape; these four bytes add the case
    // where it does.
    all += "@\r@\r";
    for (bool crc32 : {true, false}) {
        for (std::uint8_t end : {ZCRCG, ZCRCE, ZCRCW}) {
            Mark();
            std::size_t framesBefore = port.Frames().size();
            // Chooses the CRC of the header and of the subpackets after it.
            z->PeerCrc32 = crc32;
            z->OutHeader = {0x18, 0x11, 0x0D, 0x91};  // position bytes that need escaping
            PutBinaryHeader(*z, ZDATA);
            std::vector<std::uint8_t> raw(all.begin(), all.end());
            std::int32_t sentBefore = z->Proto->BytesSent;
            // BuildSubpacket works from RawLen and Terminator, so both are set first; PutSubpacket
            // then sends what was built.
            z->RawLen = static_cast<std::uint16_t>(raw.size());
            z->Terminator = end;
            BuildSubpacket(*z, raw);
            PutSubpacket(*z);
            // Counts the 260 file bytes, not the longer escaped form that went over the line.
            EXPECT_EQ(z->Proto->BytesSent, sentBefore + static_cast<std::int32_t>(raw.size()));
            port.ByteWaiting();  // let the decoder see it
            ASSERT_EQ(port.Frames().size(), framesBefore + 2);
            const Frame& h = port.Frames()[framesBefore];
            const Frame& d = port.Frames()[framesBefore + 1];
            EXPECT_EQ(h.kind, crc32 ? Frame::Binary32 : Frame::Binary16);
            EXPECT_TRUE(h.checkOk);
            EXPECT_EQ(h.type, ZDATA);
            EXPECT_EQ(h.header, (std::array<std::uint8_t, 4>{0x18, 0x11, 0x0D, 0x91}));
            EXPECT_TRUE(d.checkOk) << crc32 << " " << end;
            EXPECT_EQ(d.end, end);
            EXPECT_EQ(d.data, all);
            // Nothing after a binary header or a subpacket but after ZCRCW its XON.
            EXPECT_EQ(Sent().back() == 0x11, end == ZCRCW);
            // The CR after "@" went out escaped inside the data.
            EXPECT_NE(Sent().find("@\x18\x4d@\x18\x4d"), std::string::npos);
            if (end == ZCRCG) {  // the frame goes on: close it for the next case
                z->RawLen = 0;
                z->Terminator = ZCRCE;
                BuildSubpacket(*z, {});
                PutSubpacket(*z);
                port.ByteWaiting();
            }
        }
    }
    // An empty subpacket: only its end and check.
    Mark();
    z->PeerCrc32 = true;
    z->RawLen = 0;
    z->Terminator = ZCRCE;
    BuildSubpacket(*z, {});
    EXPECT_EQ(z->EncodedLen, 0);
    PutSubpacket(*z);
    // ZDLE followed by the ZCRCE byte, with no data in front of it.
    EXPECT_EQ(Sent().substr(0, 2), "\x18h");
}

TEST_F(FramingTest, TheHeaderReaderTakesHeadersInAnyPieces) {
    const std::string hex = zpeer::HexHeader(ZRPOS, {0x00, 0x08, 0x01, 0x00});
    const std::string bin32 = zpeer::BinaryHeader32(ZRPOS, {0x11, 0x18, 0x13, 0x00});
    const std::string bin16 = zpeer::BinaryHeader16(ZACK, {0x01, 0x02, 0x03, 0x04});
    struct Case {
        std::string name;
        std::string bytes;
        std::size_t piece;
        std::uint16_t code;
        std::uint8_t type;
        std::array<std::uint8_t, 4> header;
    };
    // CAN and ZDLE are the same byte. Five in a row cancel, while after four the header's "*"
    // breaks the run and the header still counts. The bytes 11 18 13 in the binary row travel as
    // ZDLE pairs, so feeding one byte at a time splits each pair between two calls.
    const Case cases[] = {
        {"hex whole", hex, 100, MarkHeaderReceived, ZRPOS, {0x00, 0x08, 0x01, 0x00}},
        {"hex one digit a step", hex, 1, MarkHeaderReceived, ZRPOS, {0x00, 0x08, 0x01, 0x00}},
        {"noise, XON and extra pads first",
         std::string("xyz\x11\x13*") + hex,
         3,
         MarkHeaderReceived,
         ZRPOS,
         {0x00, 0x08, 0x01, 0x00}},
        {"binary CRC-32, ZDLE pairs split", bin32, 1, MarkHeaderReceived, ZRPOS, {0x11, 0x18, 0x13, 0x00}},
        {"binary CRC-16 after one pad", bin16, 2, MarkHeaderReceived, ZACK, {0x01, 0x02, 0x03, 0x04}},
        {"upper-case hex fails the check", zpeer::HexHeader(ZRPOS, {0xAB, 0, 0, 0}, true), 100, ErrBadHeader, 0, {}},
        {"damaged binary check", bin16.substr(0, bin16.size() - 1) + "\x7e", 100, ErrBadHeader, 0, {}},
        {"five CANs", "\x18\x18\x18\x18\x18", 1, ErrCancelled, 0, {}},
        {"four CANs then a header",
         std::string("\x18\x18\x18\x18") + hex,
         100,
         MarkHeaderReceived,
         ZRPOS,
         {0x00, 0x08, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        // The reader keeps its phase and its run of CANs between calls, which is what lets it take
        // a header in pieces. They are reset so that a failed or cancelled case does not leak into
        // the next.
        z->HeaderPhase = 0;
        z->CancelRun = 0;
        // A value none of the headers carries, so a type the reader failed to store shows up.
        z->InFrameType = 0xEE;
        std::uint16_t errorsBefore = z->Proto->ErrorCount;
        std::uint16_t code = FeedInPieces(c.bytes, c.piece);
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == MarkHeaderReceived) {
            EXPECT_EQ(z->InFrameType, c.type) << c.name;
            EXPECT_EQ(z->InHeader, c.header) << c.name;
            EXPECT_EQ(z->HeaderPhase, 6) << c.name;
        }
        // Only a failed check counts as an error; a cancel leaves the counter alone.
        EXPECT_EQ(z->Proto->ErrorCount, errorsBefore + (c.code == ErrBadHeader ? 1 : 0)) << c.name;
        // Drops what the reader did not need, such as the line end after a hex header's last
        // digit.
        port.DiscardInput();
    }
}

TEST_F(FramingTest, ZrinitGivesWindowCheckAndEscaping) {
    struct Case {
        std::array<std::uint8_t, 4> header;
        std::uint16_t window;
        bool crc32, escape;
    };
    // The window is the first two bytes, low byte first: 00 10 is 0x1000, or 4096. In the last
    // byte 0x20 stands for CRC-32 and 0x40 for escaped controls, so 0x23 sets the first and 0x43
    // the second.
    const Case cases[] = {
        {{0x00, 0x10, 0, 0x23}, 4096, true, false},
        {{0x00, 0x00, 0, 0x43}, 0, false, true},
        {{0x34, 0x12, 0, 0x00}, 0x1234, false, false},
    };
    for (const Case& c : cases) {
        z->InHeader = c.header;
        TakeZrinit(*z);
        EXPECT_EQ(z->PeerWindow, c.window);
        EXPECT_EQ(z->PeerCrc32, c.crc32);
        EXPECT_EQ(z->EscapeControls, c.escape);
    }
}

TEST_F(FramingTest, AttentionSendsItsTextWithBreaksAndPauses) {
    // In a ZMODEM attention string 0xDD asks for a break and 0xDE for a pause of a second; neither
    // byte goes out itself. The literal is split because the letters a and b are hex digits and
    // would join the escapes.
    const char text[] =
        "rz\r\xdd"
        "a\xde"
        "b";
    // sizeof takes in the closing zero, which marks the end of the text.
    std::memcpy(z->AttentionText.data(), text, sizeof text);
    std::int32_t before = comm::TickCounter();
    PutAttention(*z);
    EXPECT_EQ(Sent(), "rz\rab");
    EXPECT_EQ(port.Breaks, 1);
    // A second is about 18 timer ticks.
    EXPECT_GE(comm::TickCounter() - before, 18);
}

TEST_F(FramingTest, TheCancelEmptiesTheOutputFirst) {
    // Keeps everything written in the queue, so the cancel finds three unsent subpackets to throw
    // away.
    port.HoldOutput = true;
    z->RawLen = 1024;
    std::vector<std::uint8_t> block(1024, 'x');
    // Stands for three blocks already gone; the three built below raise it to 6144.
    z->Proto->BytesSent = 3072;
    for (int i = 0; i < 3; ++i) {
        z->Terminator = ZCRCG;
        BuildSubpacket(*z, block);
        PutSubpacket(*z);
    }
    std::uint32_t queued = port.OutputQueued();
    ASSERT_GT(queued, 3072u);
    SendCancel(*z);
    port.HoldOutput = false;
    port.Release(1000);
    EXPECT_EQ(comm::LastPortError, ErrCancelled);
    EXPECT_EQ(port.Discards.size(), 1u);
    // Nothing was marked, so this is the whole wire: none of the held subpackets got out, only
    // eight CANs and ten backspaces.
    EXPECT_EQ(Sent(), std::string(8, '\x18') + std::string(10, '\x08'));
    // What never left is not counted as sent.
    std::int32_t q = static_cast<std::int32_t>(queued);
    // The queue also holds framing, taken as 20 bytes a block. If 3090 bytes were queued, that is
    // 3 blocks, 3030 file bytes are taken back and 3114 remain.
    EXPECT_EQ(z->Proto->BytesSent, 6144 - (q - (q / 1024) * 20));
}

TEST_F(FramingTest, AbortCheckCancels) {
    EXPECT_FALSE(PollAbort(*z));
    int asked = 0;
    // True at the second question only, so the first poll shows that a check which says no lets
    // the send go on.
    SetAbortCheck(port, [&] { return ++asked == 2; });
    EXPECT_FALSE(PollAbort(*z));
    EXPECT_TRUE(PollAbort(*z));
    EXPECT_EQ(comm::LastPortError, ErrCancelled);
    EXPECT_EQ(Sent(), std::string(8, '\x18') + std::string(10, '\x08'));
}

TEST(ZmodemCreation, NeedsRoomForASubpacketInTheTransmitRingAndMemory) {
    pc::TestMachine tm;
    testsupport::StartTransfer();
    std::size_t before = pc::HeapInUse();
    struct Case {
        bool rings;
        std::uint32_t txSize;
        int heapSuccesses;  // -1: no limit
        std::uint16_t code;
    };
    const Case cases[] = {
        {true, 2077, -1, ErrTxRingTooSmall}, {true, 2078, -1, 0},        {false, 0, -1, 0},
        {false, 0, 0, ErrNoMemory},          {false, 0, 2, ErrNoMemory}, {false, 0, 3, ErrNoMemory},
        {false, 0, 4, ErrNoMemory},
    };
    for (const Case& c : cases) {
        zpeer::Peer port;
        port.Rings = c.rings;
        port.RingSize = c.txSize;
        if (c.heapSuccesses >= 0) pc::HeapFailAfter(c.heapSuccesses);
        ZmodemSender* z = nullptr;
        CreateZmodem(z, &port);
        pc::HeapFailAfter(std::nullopt);
        EXPECT_EQ(comm::LastPortError, c.code) << c.txSize << " " << c.heapSuccesses;
        EXPECT_EQ(z == nullptr, c.code != 0);
        if (z != nullptr) {
            EXPECT_EQ(z->Proto->BlockSize, 1024);
            EXPECT_EQ(z->Proto->ReplyWaitTicks, 1092);
            EXPECT_EQ(z->Proto->FrameOverhead, 20);
            EXPECT_EQ(z->FileOptionsByte, 5);
            EXPECT_EQ(z->FinWaitTicks, 364);
            EXPECT_TRUE(z->PeerCrc32);
        }
        DestroyZmodem(z);
        EXPECT_EQ(pc::HeapInUse(), before) << c.txSize << " " << c.heapSuccesses;
    }
}

}  // namespace
}  // namespace transfer
