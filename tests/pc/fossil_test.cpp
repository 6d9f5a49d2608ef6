// The FOSSIL model through interrupt 14h, as the FOSSIL driver calls it,
// with a scripted peer on the line.
#include <gtest/gtest.h>

#include <string>

#include "pc/hw/cpu.h"
#include "pc/hw/fossil_model.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

class Fossil : public ::testing::Test {
protected:
    void SetUp() override {
        peer = pc::AttachScriptedPeer(0, {.Fossil = true});
        plain = pc::AttachScriptedPeer(1, {});
    }
    pc::Registers Call(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t port = 0) {
        pc::Registers r;
        r.AX = static_cast<std::uint16_t>(ah << 8 | al);
        r.DX = port;
        pc::Intr(0x14, r);
        return r;
    }
    pc::TestMachine tm;
    std::shared_ptr<pc::ScriptedPeer> peer, plain;
};

TEST_F(Fossil, APortItDoesNotServeGetsNoAnswer) {
    for (std::uint8_t ah : {0x00, 0x01, 0x02, 0x03, 0x04, 0x0B, 0x0C, 0x1B}) {
        for (std::uint16_t port : {1, 7, 200}) {
            pc::Registers r;
            r.AX = static_cast<std::uint16_t>(ah << 8 | 0x41);
            r.BX = 0x1234;
            r.DX = port;
            pc::Intr(0x14, r);
            EXPECT_EQ(r.AX, ah << 8 | 0x41) << int(ah) << " port " << port;
            EXPECT_EQ(r.BX, 0x1234);
        }
    }
    EXPECT_TRUE(plain->SentText().empty());
}

TEST_F(Fossil, InitialiseAnswersTheSignatureAndRaisesDtr) {
    Call(0x06, 0);
    EXPECT_FALSE(peer->Dtr());
    peer->HangUpOnDtrDrop = false;
    const pc::Registers r = Call(0x04);
    EXPECT_EQ(r.AX, 0x1954);
    EXPECT_EQ(r.BL(), 0x1B);
    EXPECT_TRUE(peer->Dtr());
}

TEST_F(Fossil, LineSettingsAndTheInformationBlock) {
    pc::Registers r = Call(0x00, 0x3A);  // 38400, even parity, 1 stop bit, 7 data bits
    EXPECT_EQ(peer->Settings().BitsPerSecond, 38400u);
    EXPECT_EQ(peer->Settings().Parity, 2);
    EXPECT_EQ(peer->Settings().DataBits, 7);
    EXPECT_EQ(r.AL() & 0x88, 0x88);  // carrier and the always-set bit
    Call(0x0B, 'x');
    peer->LimitRoom(0);  // keep bytes in the output buffer
    for (char c : std::string("0123456789")) Call(0x0B, static_cast<std::uint8_t>(c));

    const pc::FarPtr buffer{0x0200, 0x3000};
    for (int i = 0; i < 21; ++i) pc::WriteMemory({static_cast<std::uint16_t>(buffer.Offset + i), buffer.Segment}, 0xFF);
    r = {};
    r.AX = 0x1B00;
    r.CX = 21;
    r.ES = buffer.Segment;
    r.DI = buffer.Offset;
    pc::Intr(0x14, r);
    EXPECT_EQ(r.AX, 19);
    auto byte = [&](int at) {
        return pc::ReadMemory({static_cast<std::uint16_t>(buffer.Offset + at), buffer.Segment});
    };
    auto word = [&](int at) { return byte(at) | byte(at + 1) << 8; };
    EXPECT_EQ(word(0), 19);
    EXPECT_EQ(byte(2), 5);
    EXPECT_EQ(word(8), static_cast<int>(pc::FossilModel::InputSize));
    EXPECT_EQ(word(10), static_cast<int>(pc::FossilModel::InputSize));
    EXPECT_EQ(word(12), static_cast<int>(pc::FossilModel::OutputSize));
    EXPECT_LT(word(14), static_cast<int>(pc::FossilModel::OutputSize));  // bytes wait to go out
    EXPECT_EQ(byte(18), 0x3A);
    EXPECT_EQ(byte(19), 0xFF);  // past the block: untouched
    EXPECT_EQ(byte(20), 0xFF);
    const pc::FarPtr ident{static_cast<std::uint16_t>(word(4)), static_cast<std::uint16_t>(word(6))};
    EXPECT_NE(pc::ReadMemory(ident), 0) << "the driver's name";
}

TEST_F(Fossil, SendingWithAndWithoutWait) {
    Call(0x01, 'A');
    Call(0x0B, 'B');
    EXPECT_EQ(peer->SentText(), "AB");
    peer->LimitRoom(0);
    // The connection takes nothing: the buffer fills and a send without wait
    // is refused, one with wait gives up after its limit without losing what
    // was taken.
    int accepted = 0;
    while (Call(0x0B, 'c').AX == 1) ++accepted;
    EXPECT_GE(accepted, static_cast<int>(pc::FossilModel::OutputSize));
    EXPECT_EQ(Call(0x03).AH() & 0x20, 0) << "no room";
    // With wait, the limit passes: the time-out bit, and the byte not taken.
    EXPECT_EQ(Call(0x01, 'X').AH() & 0x80, 0x80);
    Call(0x09);  // purge the output buffer
    EXPECT_EQ(Call(0x03).AH() & 0x20, 0x20);
    peer->LimitRoom(std::nullopt);
    Call(0x01, 'D');
    EXPECT_EQ(peer->SentText().back(), 'D');
    EXPECT_EQ(peer->SentText().find('X'), std::string::npos);
    EXPECT_EQ(Call(0x03).AH() & 0x40, 0x40) << "all sent";
}

TEST_F(Fossil, WhatItTookStillReachesTheCallerWhenTheRunEnds) {
    // A resident driver goes on sending after the program has ended; here
    // the machine ends with it, so what the buffer and the chip hold must
    // reach the line then, whatever the line's pace.
    peer = pc::AttachScriptedPeer(0, {.Fossil = true, .BitsPerSecond = 2400, .Paced = true});
    Call(0x04);
    const std::string text = "the door's last screen, written just before it ends";
    for (char c : text) ASSERT_EQ(Call(0x0B, static_cast<std::uint8_t>(c)).AX, 1);
    ASSERT_LT(peer->SentText().size(), text.size());
    pc::DetachComLine(0);
    EXPECT_EQ(peer->SentText(), text);
}

TEST_F(Fossil, ReceivingPeekingAndPurging) {
    EXPECT_EQ(Call(0x0C).AX, 0xFFFF);
    EXPECT_EQ(Call(0x03).AH() & 0x01, 0);
    peer->PutBytes("hey", tm.clock().MonotonicMs() + 120);
    pc::Registers r = Call(0x02);  // waits, letting the machine run
    EXPECT_EQ(r.AX, 'h');
    EXPECT_GE(tm.clock().MonotonicMs(), 120u);
    EXPECT_EQ(Call(0x03).AH() & 0x01, 0x01);
    EXPECT_EQ(Call(0x0C).AX, 'e');
    EXPECT_EQ(Call(0x02).AX, 'e');
    Call(0x0A);
    EXPECT_EQ(Call(0x0C).AX, 0xFFFF);
}

TEST_F(Fossil, StatusFollowsTheCarrier) {
    EXPECT_EQ(Call(0x03).AL() & 0x80, 0x80);
    peer->DropCarrier();
    EXPECT_EQ(Call(0x03).AL() & 0x88, 0x08);
}

TEST_F(Fossil, CtsRtsFlowHoldsBothSides) {
    Call(0x0F, 0x02);
    peer->HoldCts(true);
    Call(0x0B, 'w');
    tm.machine().TimeSlice();
    EXPECT_TRUE(peer->SentText().empty()) << "CTS low holds sending";
    peer->HoldCts(false);
    tm.machine().TimeSlice();
    EXPECT_EQ(peer->SentText(), "w");

    peer->PutBytes(std::string(pc::FossilModel::InputSize, 'i'));
    for (int i = 0; i < 5 && peer->Rts(); ++i) tm.machine().TimeSlice();
    EXPECT_FALSE(peer->Rts()) << "the input buffer filled";
    EXPECT_GT(peer->Waiting(), 0u);
    for (std::size_t i = 0; i < pc::FossilModel::InputSize / 2; ++i) Call(0x02);
    EXPECT_TRUE(peer->Rts());
    Call(0x0F, 0x00);
}

TEST_F(Fossil, FlowSwitchedOffWhileTheCallerIsHeldLetsItGo) {
    // Held by our XOFF and by RTS, then flow control off (0Fh) or the
    // driver deinitialised (05h): the caller gets its XON and RTS again.
    for (const std::uint8_t off : {0x0F, 0x05}) {
        SetUp();
        Call(0x0F, 0x0A);
        peer->PutBytes(std::string(pc::FossilModel::InputSize, 'i'));
        for (int i = 0; i < 5 && peer->Rts(); ++i) tm.machine().TimeSlice();
        tm.machine().TimeSlice();
        ASSERT_FALSE(peer->Rts());
        ASSERT_EQ(peer->SentText(), "\x13");
        Call(off, 0x00);
        tm.machine().TimeSlice();
        EXPECT_TRUE(peer->Rts()) << int{off};
        EXPECT_EQ(peer->SentText(), "\x13\x11") << int{off};
    }
}

TEST_F(Fossil, XonXoffFromTheCallerHoldsSending) {
    Call(0x0F, 0x01);
    peer->PutBytes("\x13");
    Call(0x03);
    Call(0x0B, 'p');
    tm.machine().TimeSlice();
    EXPECT_TRUE(peer->SentText().empty());
    peer->PutBytes("\x11");
    tm.machine().TimeSlice();
    EXPECT_EQ(peer->SentText(), "p");
    EXPECT_EQ(Call(0x0C).AX, 0xFFFF) << "neither flow byte is input";
}

}  // namespace
