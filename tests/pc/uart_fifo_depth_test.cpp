// Each chip's FIFO depth as a driver meets it through the registers: what a
// burst of writes leaves for the line, and how many of the caller's bytes the
// chip takes while the program reads none.
#include <gtest/gtest.h>

#include <string>

#include "pc/hw/hardware.h"
#include "pc/hw/io_bus.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

using pc::UartKind;
constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t RBR = Com1, THR = Com1, FCR = Com1 + 2, LSR = Com1 + 5;

// With the FIFO switched on a 16550A holds 16 bytes each way; every other
// chip, and a 16550A with its FIFO off, holds one (the 16550's FIFO shows but
// does not work). A received byte that finds no room waits in the caller's
// connection.
TEST(UartFifoDepth, EachChipHoldsItsDepthEachWay) {
    struct Case {
        UartKind Kind;
        std::uint8_t Fcr;
        std::size_t Depth;
    };
    for (const Case c :
         {Case{UartKind::Uart8250B, 0x01, 1}, Case{UartKind::Uart16450, 0x01, 1}, Case{UartKind::Uart16550, 0x01, 1},
          Case{UartKind::Uart16550A, 0x00, 1}, Case{UartKind::Uart16550A, 0x01, 16}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.Kind) << " fcr " << int(c.Fcr));
        pc::TestMachine tm;
        const auto advance = [&tm](int ms) {
            for (int i = 0; i < ms; ++i) {
                tm.clock().AdvanceMs(1);
                pc::In(LSR);
            }
        };
        // 2400 bits per second: 4.17 ms a byte, so a burst of writes outruns the line.
        auto peer = pc::AttachScriptedPeer(0, {.Uart = c.Kind, .BitsPerSecond = 2400, .Paced = true});
        pc::Out(FCR, c.Fcr);

        const std::string burst = "ABCDEFGHIJKLMNOPQRSTUVWX";
        for (char ch : burst) pc::Out(THR, static_cast<std::uint8_t>(ch));
        advance(200);
        // The shift register's byte, then what the FIFO kept (a write to a
        // full one is dropped) or the holding register's last write (it is
        // overwritten).
        const std::string kept = c.Depth == 1 ? burst.substr(burst.size() - 1) : burst.substr(1, c.Depth);
        EXPECT_EQ(peer->SentText(), burst.substr(0, 1) + kept);

        const std::string sent = "abcdefghijklmnopqrstuvwx";
        peer->PutBytes(sent, tm.clock().MonotonicMs());
        advance(200);
        EXPECT_EQ(peer->Waiting(), sent.size() - c.Depth);
        std::string got;
        while (pc::In(LSR) & 0x01) {
            EXPECT_EQ(pc::In(LSR) & 0x02, 0) << "no overrun";
            got.push_back(static_cast<char>(pc::In(RBR)));
            advance(10);
        }
        EXPECT_EQ(got, sent);
        pc::DetachComLine(0);
    }
}

}  // namespace
