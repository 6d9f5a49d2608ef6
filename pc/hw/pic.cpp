#include "pc/hw/pic.h"

#include <bit>

namespace pc {

namespace {
// Priority order is the bit order: the lowest set bit is the highest priority.
int Highest(std::uint8_t bits) { return bits ? std::countr_zero(bits) : -1; }
}  // namespace

std::uint8_t Pic8259::Read(std::uint16_t offset) const {
    if (offset & 1) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint16_t offset, std::uint8_t value) {
    WriteRegister(offset, value);
    Update();
}

void Pic8259::WriteRegister(std::uint16_t offset, std::uint8_t value) {
    if ((offset & 1) == 0) {
        if (value & 0x10) {  // ICW1: start of an initialisation
            initStep_ = 2;
            expectIcw4_ = value & 0x01;
            single_ = value & 0x02;
            imr_ = 0;
            isr_ = 0;
            // The input levels are kept, so a line still high must fall and rise again before it
            // requests anew.
            irr_ = 0;
            readIsr_ = false;
            autoEoi_ = false;
            return;
        }
        if (value & 0x08) {  // OCW3
            // Only a value with bit 1 set changes the choice: 0Ah selects the request register,
            // 0Bh the in-service one, 08h neither.
            if ((value & 0x02) != 0) readIsr_ = value & 0x01;
            return;
        }
        // OCW2: the command is in bits 7..5.
        switch (value >> 5) {
            case 0b001:  // non-specific EOI
            case 0b101:  // rotate on non-specific EOI (rotation not modelled)
                NonSpecificEoi();
                break;
            case 0b011:  // specific EOI
            case 0b111:  // rotate on specific EOI
                EndOfInterrupt(value & 7);
                break;
            default:  // priority rotation commands: fixed priority is kept
                break;
        }
        return;
    }
    switch (initStep_) {
        case 2:
            vectorBase_ = value & 0xF8;
            // An ICW1 of 11h leads through steps 2, 3 and 4 back to 0; 13h skips step 3.
            initStep_ = single_ ? (expectIcw4_ ? 4 : 0) : 3;
            return;
        case 3: initStep_ = expectIcw4_ ? 4 : 0; return;
        case 4:
            autoEoi_ = value & 0x02;
            initStep_ = 0;
            return;
        default: imr_ = value;
    }
}

void Pic8259::Acknowledge(int line) {
    const auto bit = static_cast<std::uint8_t>(1u << line);
    irr_ &= static_cast<std::uint8_t>(~bit);
    if (!autoEoi_) isr_ |= bit;
    Update();
}

void Pic8259::EndOfInterrupt(int line) {
    isr_ &= static_cast<std::uint8_t>(~(1u << line));
    Update();
}

void Pic8259::NonSpecificEoi() {
    const int serving = Highest(isr_);
    if (serving >= 0) EndOfInterrupt(serving);
}

PicPair::Ack PicPair::Acknowledge() {
    const int line = Master.Deliverable();
    if (line < 0) return {static_cast<std::uint8_t>(Master.VectorBase() + 7), -1};
    Master.Acknowledge(line);
    if (line != 2) return {static_cast<std::uint8_t>(Master.VectorBase() + line), line};
    const int slaveLine = Slave.Deliverable();
    if (slaveLine < 0) {
        UpdateCascade();
        return {static_cast<std::uint8_t>(Slave.VectorBase() + 7), -1};
    }
    Slave.Acknowledge(slaveLine);
    UpdateCascade();
    return {static_cast<std::uint8_t>(Slave.VectorBase() + slaveLine), 8 + slaveLine};
}

void PicPair::EndOfInterrupt(int irq) {
    if (irq < 0) return;
    if (irq >= 8) {
        Slave.EndOfInterrupt(irq - 8);
        UpdateCascade();
        Master.EndOfInterrupt(2);
    } else {
        Master.EndOfInterrupt(irq);
    }
}

}  // namespace pc
