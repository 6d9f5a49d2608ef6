// A caller on COM1 of the test machine, behind the real UART driver over the
// scripted peer: the port is opened as a remote run's start-up opens it
// (drop file ComPort 1, the UART driver unless told FOSSIL) and closed at the
// end. What the caller received, typing at test-clock times, the carrier and
// CTS are the peer's; the helpers here give the machine its moments so that
// bytes still in the rings reach the other side.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "comm/modem.h"
#include "comm/port.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "door/run/records.h"
#include "pc/hw/hardware.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace doortest {

// How the caller's port is found; the defaults are a 16550A at 38400.
struct CallerHow {
    pc::UartKind Uart = pc::UartKind::Uart16550A;
    bool Fossil = false;
    bool Paced = false;
    std::uint32_t BitsPerSecond = 38400;
};

class CallerLine {
public:
    using How = CallerHow;

    explicit CallerLine(pc::TestMachine& tm) : tm_(tm) {}
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;
    ~CallerLine() { Close(); }

    // Attaches the caller and opens the port as start-up does; the program's
    // start-up must have run. A failure to open is a test failure here (the
    // opening's own reports are tested apart).
    void Open(How how = {}) {
        peer_ = Attach(how);
        door::DoorConfig.LocalMode = false;
        door::OpenDoorPort();
        ASSERT_NE(door::DoorPort, nullptr);
        tableIndex_ = door::DoorPort->TableIndex;
    }
    // The caller attached, the drop file's fields set, the port not opened.
    static std::shared_ptr<pc::ScriptedPeer> Attach(How how = {}) {
        pc::ComAttachment at;
        at.Uart = how.Uart;
        at.Fossil = how.Fossil;
        at.Paced = how.Paced;
        at.BitsPerSecond = how.BitsPerSecond;
        door::DoorUser.ComPort = 1;
        door::DoorUser.CommDriver = how.Fossil ? 3 : 0;
        return pc::AttachScriptedPeer(0, at);
    }
    // The exit handler's port half, when the port is still open. A test
    // program that ended without the door's exit handler had the port closed
    // by the port layer's own clean-up: only the door's record is let go.
    void Close() {
        if (door::DoorPort == nullptr) return;
        if (!ClosedAtProgramEnd()) {
            door::CloseDoorPort();
            return;
        }
        LetGo();
    }
    // Several test programs in a row on one caller: the first one's end
    // closed the port (the port layer's clean-up); the next finds it open
    // again on the same line, the carrier check as it was.
    void Reopen() {
        if (door::DoorPort == nullptr || !ClosedAtProgramEnd()) return;
        LetGo();
        if (!peer_->Carrier()) return;  // nothing to open for
        const bool check = door::DoorConfig.CarrierCheck;
        door::OpenDoorPort();
        door::DoorConfig.CarrierCheck = check;
        tableIndex_ = door::DoorPort->TableIndex;
    }

    pc::ScriptedPeer& Peer() { return *peer_; }

    // Everything the caller received so far. Bytes still in the transmit
    // ring or the UART go out first; the test clock does not move.
    std::string Received() {
        Deliver();
        return peer_->SentText();
    }
    // Received(), then forgotten: the next call starts afresh.
    std::string Take() {
        std::string got = Received();
        peer_->ClearSent();
        return got;
    }
    void Forget() { peer_->ClearSent(); }

    // Gives the machine moments until the transmit ring and the UART are
    // empty or nothing moves any more (a held line): no clock time passes.
    void Deliver() {
        if (!Live()) return;
        std::size_t stillFor = 0;
        std::size_t sent = peer_->Sent().size();
        while (stillFor < 50 && !(door::DoorPort->TxCount == 0 && comm::TransmitterEmpty(door::DoorPort))) {
            pc::M().Hw().ForcedMoment();
            stillFor = peer_->Sent().size() == sent ? stillFor + 1 : 0;
            sent = peer_->Sent().size();
        }
    }

    // The caller types: the bytes are on the line from the test clock's
    // millisecond atMs on (at once by default).
    void Type(std::string_view bytes, std::uint64_t atMs = 0) { peer_->PutBytes(bytes, atMs); }
    // Typed bytes the door has not read yet: still on the line or in the
    // receive ring (after Settle, nothing stays in the UART).
    std::size_t Unread() {
        const std::size_t ring = Live() ? door::DoorPort->RxCount : 0;
        return peer_->Waiting() + ring;
    }
    // Lets typed bytes reach the receive ring: moments a millisecond of the
    // test clock apart (the receive FIFO hands a short burst over only after
    // four character times).
    void Settle(int ms = 5) {
        for (int i = 0; i < ms; ++i) {
            pc::M().Hw().ForcedMoment();
            clock().AdvanceMs(1);
        }
        pc::M().Hw().ForcedMoment();
    }

    // The modem signals change at atMs (at once by default); a change now is
    // seen by the driver at the machine's next moment, which is given here.
    void DropCarrier(std::uint64_t atMs = 0) {
        peer_->DropCarrier(atMs);
        pc::M().Hw().ForcedMoment();
    }
    void HoldCts(bool held, std::uint64_t atMs = 0) {
        peer_->HoldCts(held, atMs);
        pc::M().Hw().ForcedMoment();
    }

private:
    // (A port this helper did not open is taken as still open.)
    bool ClosedAtProgramEnd() const { return tableIndex_ != 0 && comm::PortTableEntry(tableIndex_) != door::DoorPort; }
    // The door's port is open (one that a test program's end closed is let
    // go here).
    bool Live() {
        if (door::DoorPort == nullptr) return false;
        if (!ClosedAtProgramEnd()) return true;
        LetGo();
        return false;
    }
    void LetGo() {
        door::DoorPort = nullptr;
        door::DoorHangUpHook = nullptr;
        comm::ReleaseModem(door::DoorModem);
    }
    pc::TestClock& clock() { return tm_.clock(); }

    pc::TestMachine& tm_;
    std::shared_ptr<pc::ScriptedPeer> peer_;
    std::uint8_t tableIndex_ = 0;
};

}  // namespace doortest
