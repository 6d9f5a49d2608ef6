// Nothing is lost between the UART and the line, whatever the program does
// between reads: FIFO switched on and off, RTS dropped and raised, reads and
// writes at random moments, time passing. A fixed-seed random program runs
// against each chip, paced and unpaced; every byte must arrive exactly once,
// in order, both ways.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

constexpr std::uint16_t Base = 0x3F8, RBR = Base, THR = Base, FCR = Base + 2, MCR = Base + 4, LSR = Base + 5;

struct Case {
    pc::UartKind Kind;
    bool Paced;
};

class NoLoss : public ::testing::TestWithParam<Case> {};

TEST_P(NoLoss, EveryByteArrivesOnceAndInOrderBothWays) {
    pc::TestMachine tm;
    auto peer =
        pc::AttachScriptedPeer(0, {.Uart = GetParam().Kind, .BitsPerSecond = 115200, .Paced = GetParam().Paced});
    std::mt19937 rng(20261224);
    std::string toProgram, toCaller, received;
    for (int i = 0; i < 3000; ++i) toProgram.push_back(static_cast<char>(rng()));
    for (std::size_t i = 0; i < toProgram.size(); i += 100)
        peer->PutBytes(std::string_view(toProgram).substr(i, 100), i / 10);
    std::size_t written = 0;
    std::uint8_t mcr = 0x03;
    for (int step = 0; step < 40000 && (received.size() < toProgram.size() || peer->Sent().size() < written); ++step) {
        switch (rng() % 10) {
            case 0:
                pc::Out(FCR, (rng() % 2) ? 0xC1 : 0x00);  // FIFO on or off, nothing cleared
                break;
            case 1:
                mcr ^= 0x02;  // RTS
                pc::Out(MCR, mcr);
                break;
            case 2: tm.clock().AdvanceMs(rng() % 3); break;
            case 3:
                if (written < 2000 && (pc::In(LSR) & 0x20)) {
                    pc::Out(THR, static_cast<std::uint8_t>(written * 7));
                    toCaller.push_back(static_cast<char>(written * 7));
                    ++written;
                }
                break;
            default:
                if (pc::In(LSR) & 0x01) received.push_back(static_cast<char>(pc::In(RBR)));
                break;
        }
        if (step % 500 == 0 && !(mcr & 0x02)) {
            mcr |= 0x02;
            pc::Out(MCR, mcr);
        }
    }
    EXPECT_EQ(received.size(), toProgram.size());
    EXPECT_TRUE(received == toProgram) << "the program's bytes differ";
    EXPECT_EQ(peer->SentText(), toCaller);
    EXPECT_GT(written, 100u);
}

INSTANTIATE_TEST_SUITE_P(Chips, NoLoss,
                         ::testing::Values(Case{pc::UartKind::Uart8250B, false}, Case{pc::UartKind::Uart16450, false},
                                           Case{pc::UartKind::Uart16550, false}, Case{pc::UartKind::Uart16550A, false},
                                           Case{pc::UartKind::Uart16450, true}, Case{pc::UartKind::Uart16550A, true}));

}  // namespace
