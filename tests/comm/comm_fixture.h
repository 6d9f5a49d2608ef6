// The serial tests' fixture: the program's start-up on the test machine, and
// the scripted caller behind a COM port's UART model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port.h"
#include "comm/start_up.h"
#include "comm/uart.h"
#include "pc/hw/cpu.h"
#include "pc/hw/io_bus.h"
#include "pc/line.h"
#include "pc/machine/heap.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace commtest {

using Peer = pc::ScriptedPeer;

class CommTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartProgram();
        heapAtStart = pc::HeapInUse();
    }
    // The start-up list as far as the tests need it: the serial layer's part
    // (with the machine's) here; the fixtures of layers above run it whole.
    virtual void StartProgram() { comm::StartUp(); }
    void TearDown() override {
        for (int e = 1; e <= comm::PortTableSize; ++e) {
            comm::PortRef& slot = comm::PortTableEntry(e);
            if (slot != nullptr && slot->CloseProc != nullptr) slot->CloseProc(slot);
        }
    }

    // A caller behind COM comIndex + 1; the line is found as the BBS left
    // it (DTR and RTS up, carrier present).
    Peer& Attach(int comIndex = 0, pc::UartKind kind = pc::UartKind::Uart16550A, std::uint8_t irq = 0) {
        pc::ComAttachment how;
        how.Uart = kind;
        how.Irq = irq;
        peers.push_back(pc::AttachScriptedPeer(comIndex, how));
        return *peers.back();
    }

    // The door's way: rings of 5000, FIFO on at trigger 8, DTR/RTS up.
    comm::PortRef OpenAsDoor(std::uint8_t comIndex = 0, std::uint16_t rx = 5000, std::uint16_t tx = 5000) {
        const std::uint16_t base = comm::PortAddresses[comIndex].Base;
        if (comm::UartType(base, true) == comm::Uart16550A && !comm::FifoIsOn(base)) comm::SetFifo(base, true, 8);
        comm::PortRef p = nullptr;
        comm::PortDriver.OpenPortAsIs(p, comIndex, rx, tx);
        EXPECT_EQ(comm::LastPortError, 0);
        return p;
    }

    // Lets the machine move bytes for a number of moments, a millisecond of
    // the test clock apart (the receive FIFO's character time-out needs the
    // clock to move).
    void Settle(int moments = 200) {
        for (int i = 0; i < moments; ++i) {
            tm.clock().AdvanceMs(1);
            pc::In(0x80);
        }
    }

    std::string ReadAll(comm::PortRef p) {
        std::string got;
        Settle();
        while (comm::PortDriver.ByteWaiting(p)) {
            std::uint8_t ch = 0;
            comm::PortDriver.ReadByte(p, ch);
            got.push_back(static_cast<char>(ch));
            Settle(4);
        }
        return got;
    }

    pc::TestMachine tm;
    std::vector<std::shared_ptr<pc::ScriptedPeer>> peers;
    std::size_t heapAtStart = 0;
};

}  // namespace commtest
