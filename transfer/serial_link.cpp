/*
 * Passes each transfer call on to one open port of the port layer. The running flag and a plain
 * abort function are kept in that port, so its other users see them too; only an abort callable of
 * another kind stays in this object. Block writes give no result: a caller learns of a failure
 * from comm::LastPortError.
 */
#include "transfer/serial_link.h"

#include <algorithm>

#include "pc/host/utf8_line.h"
#include "pc/machine/machine.h"

namespace transfer {

void SerialLink::WriteByte(std::uint8_t b) { comm::PortDriver.WriteByte(port_, b); }

void SerialLink::WriteBlock(std::span<const std::uint8_t> bytes) {
    // The port layer takes at most a word's worth at a time.
    while (!bytes.empty()) {
        std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
        std::uint16_t written = 0;
        comm::WriteBlock(port_, bytes.data(), n, written);
        // A write may take part of the chunk, and the next round goes on from the first byte not
        // taken. An error or a write that takes nothing must end the loop, or it could spin
        // forever.
        if (comm::LastPortError != 0 || written == 0) return;
        bytes = bytes.subspan(written);
    }
}

bool SerialLink::ByteWaiting() { return comm::PortDriver.ByteWaiting(port_); }

std::uint8_t SerialLink::ReadByte() {
    std::uint8_t ch = 0;
    comm::PortDriver.ReadByte(port_, ch);
    return ch;
}

std::uint32_t SerialLink::OutputRoom() { return comm::OutputRoom(port_); }
std::uint32_t SerialLink::OutputQueued() { return comm::OutputQueued(port_); }
// An empty queue alone is not enough: the last byte may still be leaving the transmitter.
bool SerialLink::OutputGone() { return comm::OutputQueued(port_) == 0 && comm::TransmitterEmpty(port_); }
void SerialLink::DiscardOutput() { comm::DiscardOutput(port_); }
void SerialLink::DiscardInput() { comm::DiscardInput(port_); }
void SerialLink::SendBreakSignal() { comm::PortDriver.SendBreakSignal(port_); }
std::uint32_t SerialLink::LineSpeed() {
    return port_->LineSpeed > 0 ? static_cast<std::uint32_t>(port_->LineSpeed) : 0;
}
bool SerialLink::CarrierPresent() { return comm::CarrierPresent(port_); }
bool SerialLink::HasRings() { return port_->HasRings; }
std::uint32_t SerialLink::TxSize() { return port_->TxSize; }
void SerialLink::GiveTimeSlice(bool) { comm::IdlePoll(); }
void SerialLink::SetTransferRunning(bool on) {
    port_->TransferRunning = on;
    // A caller's UTF-8 filter behind the port lets the transfer's bytes
    // through unchanged while it runs.
    if (pc::HasMachine()) pc::SetComLineTransparent(pc::M(), port_->ComIndex, on);
}
bool SerialLink::TransferRunning() { return port_->TransferRunning; }
void SerialLink::ReportError(std::uint16_t code) { comm::ReportError(port_, code); }

void SerialLink::SetAbortCheck(std::function<bool()> check) {
    // target finds only a stored plain function pointer; a capturing lambda yields nullptr and is
    // kept in abortCheck_ instead.
    if (auto* plain = check.target<bool (*)()>()) {
        comm::SetAbortCheck(port_, *plain);
        abortCheck_ = nullptr;
        return;
    }
    abortCheck_ = std::move(check);
}

bool SerialLink::AbortRequested() {
    if (abortCheck_ && abortCheck_()) return true;
    return port_->AbortCheck != nullptr && port_->AbortCheck();
}

}  // namespace transfer
