// The I/O bus, the interrupt controllers and the processor's side of
// interrupts, driven through ports, vectors and the flag as a driver does.
#include <gtest/gtest.h>

#include <vector>

#include "pc/hw/cpu.h"
#include "pc/hw/hardware.h"
#include "pc/hw/io_bus.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"

namespace {

// Test-only interrupt sources (the COM ports use sources 0-7).
constexpr int TestSource = 15;

std::vector<int>* calls = nullptr;
bool eoiInHandler = true;

void SetIrq(int irq, bool level) { pc::Hw().SetIrqSource(irq, TestSource, level); }

void HandlerIrq4() {
    calls->push_back(4);
    EXPECT_FALSE(pc::InterruptsEnabled());  // the processor cleared the flag on entry
    if (eoiInHandler) pc::Out(0x20, 0x20);
}
void HandlerIrq3() {
    calls->push_back(3);
    if (eoiInHandler) pc::Out(0x20, 0x20);
}
void HandlerIrq5() {
    calls->push_back(5);
    if (eoiInHandler) pc::Out(0x20, 0x20);
}
void HandlerIrq10() {
    calls->push_back(10);
    pc::Out(0xA0, 0x20);
    pc::Out(0x20, 0x20);
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        calls = &calls_;
        eoiInHandler = true;
    }
    void TearDown() override { calls = nullptr; }
    void Unmask(int irq) {
        if (irq < 8) {
            pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~(1 << irq)));
        } else {
            pc::Out(0xA1, static_cast<std::uint8_t>(pc::In(0xA1) & ~(1 << (irq - 8))));
            pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~0x04));
        }
    }
    pc::TestMachine tm;
    std::vector<int> calls_;
};

TEST_F(Interrupts, AnAddressNobodyAnswersReadsFFAndTakesWrites) {
    for (std::uint16_t port : {0x3F8, 0x3FD, 0x2F8, 0x100, 0xFFFF}) {
        pc::Out(port, 0x12);
        EXPECT_EQ(pc::In(port), 0xFF) << std::hex << port;
    }
}

TEST_F(Interrupts, VectorTableStartsAtFirmwareDefaultsAndIsPutBackExactly) {
    const pc::FarPtr original = pc::GetVector(0x0C);
    EXPECT_NE(original, pc::GetVector(0x0B));  // each vector has its own default
    const pc::FarPtr mine = pc::RegisterHandler(HandlerIrq4);
    EXPECT_EQ(pc::RegisterHandler(HandlerIrq4), mine);
    EXPECT_NE(pc::RegisterHandler(HandlerIrq3), mine);
    pc::SetVector(0x0C, mine);
    EXPECT_EQ(pc::GetVector(0x0C), mine);
    pc::SetVector(0x0C, original);
    EXPECT_EQ(pc::GetVector(0x0C), original);
}

TEST_F(Interrupts, FlagSavesNest) {
    ASSERT_TRUE(pc::InterruptsEnabled());
    const bool outer = pc::SaveFlagsDisable();
    const bool inner = pc::SaveFlagsDisable();
    EXPECT_TRUE(outer);
    EXPECT_FALSE(inner);
    pc::RestoreFlags(inner);
    EXPECT_FALSE(pc::InterruptsEnabled());
    pc::RestoreFlags(outer);
    EXPECT_TRUE(pc::InterruptsEnabled());
    {
        pc::InterruptsOff off;
        EXPECT_FALSE(pc::InterruptsEnabled());
    }
    EXPECT_TRUE(pc::InterruptsEnabled());
}

TEST_F(Interrupts, DeliveredAtTheNextMomentOnlyWhenUnmaskedAndTheFlagIsSet) {
    pc::SetVector(0x0C, pc::RegisterHandler(HandlerIrq4));
    SetIrq(4, true);  // masked by the firmware's mask
    pc::In(0x21);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(pc::In(0x20) & 0x10, 0x10);  // requested, waiting

    pc::DisableInterrupts();
    Unmask(4);
    pc::In(0x21);
    tm.machine().Time().BiosTicks();
    EXPECT_TRUE(calls_.empty()) << "the flag is clear";
    pc::EnableInterrupts();
    EXPECT_EQ(calls_, std::vector<int>{4});
    EXPECT_TRUE(pc::InterruptsEnabled());  // the return put the flag back
}

TEST_F(Interrupts, ARequestRaisedInServiceWaitsForTheEndOfInterrupt) {
    eoiInHandler = false;
    pc::SetVector(0x0C, pc::RegisterHandler(HandlerIrq4));
    pc::SetVector(0x0D, pc::RegisterHandler(HandlerIrq5));
    pc::SetVector(0x0B, pc::RegisterHandler(HandlerIrq3));
    Unmask(3);
    Unmask(4);
    Unmask(5);
    SetIrq(4, true);
    pc::In(0x21);
    ASSERT_EQ(calls_, std::vector<int>{4});
    // A new edge on the same line, and a lower-priority request.
    SetIrq(4, false);
    SetIrq(4, true);
    SetIrq(5, true);
    pc::In(0x21);
    EXPECT_EQ(calls_, std::vector<int>{4});
    pc::Out(0x20, 0x0B);  // read the in-service register
    EXPECT_EQ(pc::In(0x20), 0x10);
    pc::Out(0x20, 0x0A);
    // A higher-priority line still gets through.
    SetIrq(3, true);
    pc::In(0x21);
    EXPECT_EQ(calls_, (std::vector<int>{4, 3}));
    pc::Out(0x20, 0x63);  // its specific end-of-interrupt
    eoiInHandler = true;
    pc::Out(0x20, 0x20);  // the end of the first: IRQ 4 again comes first, then IRQ 5
    EXPECT_EQ(calls_, (std::vector<int>{4, 3, 4, 5}));
}

TEST_F(Interrupts, EdgeTriggeredALineHeldHighIsServedOnce) {
    pc::SetVector(0x0C, pc::RegisterHandler(HandlerIrq4));
    Unmask(4);
    SetIrq(4, true);
    for (int i = 0; i < 3; ++i) pc::In(0x21);
    EXPECT_EQ(calls_.size(), 1u);
    SetIrq(4, false);
    SetIrq(4, true);
    pc::In(0x21);
    EXPECT_EQ(calls_.size(), 2u);
    // A request that falls before it is served is taken back.
    pc::DisableInterrupts();
    SetIrq(4, false);
    SetIrq(4, true);
    SetIrq(4, false);
    pc::EnableInterrupts();
    pc::In(0x21);
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(Interrupts, SlaveLinesNeedBothMasksAndBothEndsOfInterrupt) {
    pc::SetVector(0x72, pc::RegisterHandler(HandlerIrq10));
    pc::Out(0xA1, static_cast<std::uint8_t>(pc::In(0xA1) & ~0x04));
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) | 0x04));  // cascade masked
    SetIrq(10, true);
    pc::In(0x21);
    EXPECT_TRUE(calls_.empty());
    pc::Out(0x21, static_cast<std::uint8_t>(pc::In(0x21) & ~0x04));
    EXPECT_EQ(calls_, std::vector<int>{10});
    pc::Out(0x20, 0x0B);
    pc::Out(0xA0, 0x0B);
    EXPECT_EQ(pc::In(0x20), 0);
    EXPECT_EQ(pc::In(0xA0), 0);
}

TEST_F(Interrupts, TheFirmwareDefaultAcknowledgesAndReturns) {
    // Vector 0Ch still at the firmware's default: the request is ended there,
    // so a handler put in afterwards gets the next one.
    Unmask(4);
    SetIrq(4, true);
    pc::In(0x21);
    pc::Out(0x20, 0x0B);
    EXPECT_EQ(pc::In(0x20), 0);
    pc::Out(0x20, 0x0A);
    pc::SetVector(0x0C, pc::RegisterHandler(HandlerIrq4));
    SetIrq(4, false);
    SetIrq(4, true);
    pc::In(0x21);
    EXPECT_EQ(calls_, std::vector<int>{4});
}

TEST_F(Interrupts, ReinitialisedControllerTakesItsNewVectorBase) {
    pc::SetVector(0x54, pc::RegisterHandler(HandlerIrq4));
    pc::Out(0x20, 0x11);         // ICW1: edge, cascade, ICW4 follows
    pc::Out(0x21, 0x50);         // ICW2: vector base
    pc::Out(0x21, 0x04);         // ICW3
    pc::Out(0x21, 0x01);         // ICW4: 8086 mode
    EXPECT_EQ(pc::In(0x21), 0);  // all lines open after initialisation
    SetIrq(4, true);
    pc::In(0x21);
    EXPECT_EQ(calls_, std::vector<int>{4});
}

TEST(Firmware, ModelByteAndConfigurationCall) {
    pc::TestMachine tm;
    EXPECT_EQ(pc::ReadMemory({0xFFFE, 0xF000}), 0xFC);
    pc::Registers r;
    r.AX = 0xC000;
    pc::Intr(0x15, r);
    ASSERT_FALSE(r.Carry);
    EXPECT_EQ(r.AH(), 0);
    const pc::FarPtr table{r.BX, r.ES};
    EXPECT_EQ(pc::ReadMemory(table), 8);
    EXPECT_EQ(pc::ReadMemory({static_cast<std::uint16_t>(table.Offset + 2), table.Segment}), 0xFC);
    EXPECT_EQ(pc::ReadMemory({static_cast<std::uint16_t>(table.Offset + 3), table.Segment}), 0x01);

    pc::ConfigureFirmware({.ModelByte = 0xFA, .SubModel = 0x00});
    EXPECT_EQ(pc::ReadMemory({0xFFFE, 0xF000}), 0xFA);
    r = {};
    r.AX = 0xC000;
    pc::Intr(0x15, r);
    EXPECT_EQ(pc::ReadMemory({static_cast<std::uint16_t>(r.BX + 2), r.ES}), 0xFA);

    pc::ConfigureFirmware({.HasConfigCall = false});
    r = {};
    r.AX = 0xC000;
    pc::Intr(0x15, r);
    EXPECT_TRUE(r.Carry);
    EXPECT_EQ(r.AH(), 0x86);
    EXPECT_EQ(r.BX, 0);
}

TEST(Firmware, MemoryKeepsProgramWritesButNotRom) {
    pc::TestMachine tm;
    pc::WriteMemory({0x0010, 0x2000}, 0xAB);
    EXPECT_EQ(pc::ReadMemory({0x0000, 0x2001}), 0xAB);  // the same linear address
    pc::WriteMemory({0xFFFE, 0xF000}, 0x00);
    EXPECT_EQ(pc::ReadMemory({0xFFFE, 0xF000}), 0xFC);
    EXPECT_EQ(pc::ReadMemory({0x1234, 0x3000}), 0);
}

TEST(SoftwareInterrupts, AVectorNobodyServesLeavesTheRegisters) {
    pc::TestMachine tm;
    pc::Registers r;
    r.AX = 0x0400;
    r.DX = 0;
    r.BX = 0x4F50;
    pc::Intr(0x14, r);  // no FOSSIL loaded
    EXPECT_EQ(r.AX, 0x0400);
    EXPECT_EQ(r.BX, 0x4F50);
}

}  // namespace
