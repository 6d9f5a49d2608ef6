// The PC's two 8259 interrupt controllers, wired as on an AT: the master at
// 20h/21h takes IRQ 0-7, the slave at A0h/A1h takes IRQ 8-15 and reaches the
// master on IRQ 2.
//
// Requests are edge-triggered: a rising input latches its request bit, which
// waits (masked or behind a request in service) until it is acknowledged; an
// input that falls before then takes its request back. Priority is fixed,
// IRQ 0 highest, fully nested: a request is passed on only when no request
// of the same or higher priority is in service, so one raised while its
// handler runs waits for the end-of-interrupt.
#pragma once

#include <bit>
#include <cstdint>

namespace pc {

class Pic8259 {
public:
    explicit Pic8259(std::uint8_t vectorBase, std::uint8_t mask) : vectorBase_(vectorBase), imr_(mask) {}

    // Port offset 0 (20h/A0h) and 1 (21h/A1h).
    std::uint8_t Read(std::uint16_t offset) const;
    void Write(std::uint16_t offset, std::uint8_t value);

    // The level of input line (0-7). Inline with Update: a serial chip's
    // interrupt output changes a few times for every byte it sends.
    void SetInput(int line, bool level) {
        const auto bit = static_cast<std::uint8_t>(1u << line);
        if (level) {
            if (!(inputs_ & bit)) irr_ |= bit;
            inputs_ |= bit;
        } else {
            irr_ &= static_cast<std::uint8_t>(~bit);
            inputs_ &= static_cast<std::uint8_t>(~bit);
        }
        Update();
    }
    // The line that would be passed on now, or -1. Worked out again at
    // every change of the registers or inputs, so the machine's check at
    // each of its moments is one load.
    int Deliverable() const { return deliverable_; }
    // Acknowledges line: its request goes in service (unless auto-EOI).
    void Acknowledge(int line);
    void EndOfInterrupt(int line);  // specific
    std::uint8_t VectorBase() const { return vectorBase_; }
    std::uint8_t Mask() const { return imr_; }
    std::uint8_t Requests() const { return irr_; }
    std::uint8_t InService() const { return isr_; }

private:
    void NonSpecificEoi();
    void WriteRegister(std::uint16_t offset, std::uint8_t value);
    void Update() {
        const int request = irr_ & ~imr_ ? std::countr_zero(static_cast<unsigned>(irr_ & ~imr_)) : -1;
        const int serving = isr_ ? std::countr_zero(static_cast<unsigned>(isr_)) : -1;
        deliverable_ = request >= 0 && (serving < 0 || serving > request) ? request : -1;
    }

    std::uint8_t vectorBase_;
    std::uint8_t imr_;         // mask register (a set bit holds the line off)
    std::uint8_t irr_ = 0;     // latched requests not yet acknowledged
    std::uint8_t isr_ = 0;     // acknowledged, waiting for their end-of-interrupt
    std::uint8_t inputs_ = 0;  // input levels as last set (for edge detection)
    bool readIsr_ = false;     // OCW3 chose the in-service register for reads of offset 0
    bool autoEoi_ = false;     // ICW4 bit 1
    int initStep_ = 0;         // 0 ready; 2, 3, 4: the ICW expected next at offset 1
    bool expectIcw4_ = false;  // ICW1 bit 0
    bool single_ = false;      // ICW1 bit 1 (no ICW3)
    int deliverable_ = -1;     // as Update last worked it out
};

// The master and slave as one unit; IRQ numbers 0-15.
class PicPair {
public:
    Pic8259 Master{0x08, 0xB8};  // the firmware leaves timer, keyboard, cascade and floppy open
    Pic8259 Slave{0x70, 0xFF};

    void SetIrq(int irq, bool level) {
        if (irq < 8) {
            Master.SetInput(irq, level);
        } else {
            Slave.SetInput(irq - 8, level);
            UpdateCascade();
        }
    }
    // True when the controllers ask the processor for an interrupt.
    bool Pending() const { return Master.Deliverable() >= 0; }
    // The processor's acknowledge: the vector, and the IRQ it belongs to.
    struct Ack {
        std::uint8_t Vector;
        int Irq;  // -1 for a spurious request (nothing put in service)
    };
    Ack Acknowledge();
    // The end-of-interrupt the firmware's default handler gives an IRQ.
    void EndOfInterrupt(int irq);
    // After any change of the slave: its output is the master's line 2.
    void UpdateCascade() { Master.SetInput(2, Slave.Deliverable() >= 0); }
};

}  // namespace pc
