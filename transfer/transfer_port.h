// The port as a file transfer sees it: put and take bytes, the room and the
// backlog of the output buffer, the two discards, a break, the line speed,
// the transfer-running flag and the abort check. The door's open port stands
// behind it in a run; tests put a scripted receiver or a host descriptor
// there.
//
// ReportError stores a code in LastPortError the way the port layer does:
// while a transfer runs, modulo 10000.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace transfer {

class TransferPort {
public:
    virtual ~TransferPort() = default;

    // One byte out, unescaped; LastPortError says whether it went.
    virtual void WriteByte(std::uint8_t b) = 0;
    // Bytes out in one piece; the caller made sure of the room.
    virtual void WriteBlock(std::span<const std::uint8_t> bytes) = 0;
    virtual bool ByteWaiting() = 0;
    // One received byte; 0 when none was waiting.
    virtual std::uint8_t ReadByte() = 0;
    // Free bytes, and bytes still waiting, in the output buffer.
    virtual std::uint32_t OutputRoom() = 0;
    virtual std::uint32_t OutputQueued() = 0;
    // Everything written has left: the buffer, and the transmitter behind it.
    virtual bool OutputGone() { return OutputQueued() == 0; }
    virtual void DiscardOutput() = 0;
    virtual void DiscardInput() = 0;
    virtual void SendBreakSignal() = 0;
    // Bits per second.
    virtual std::uint32_t LineSpeed() = 0;
    // The caller is still there (carrier detected).
    virtual bool CarrierPresent() { return true; }
    // The port keeps its own rings (an interrupt-driven driver), and the size
    // of its transmit ring.
    virtual bool HasRings() { return false; }
    virtual std::uint32_t TxSize() { return 0; }
    // The sender has nothing to do until the line moves (room, a reply, the
    // drain): the rest of the time slice goes to the machine, which presents
    // the console and sleeps until the line or a key has news. wantInput:
    // a reply is awaited. A test port without a machine behind it need not.
    virtual void GiveTimeSlice(bool wantInput) { (void)wantInput; }

    // Set while a transfer runs: codes are then stored modulo 10000.
    virtual void SetTransferRunning(bool on) { transferRunning_ = on; }
    virtual bool TransferRunning() { return transferRunning_; }
    // Stores code in LastPortError (modulo 10000 while a transfer runs).
    virtual void ReportError(std::uint16_t code);
    // Asked by every step of a transfer (and by the port's other waits):
    // true when the local user wants to stop. Empty: never.
    virtual void SetAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
    virtual bool AbortRequested() { return abortCheck_ && abortCheck_(); }
    bool HasAbortCheck() const { return static_cast<bool>(abortCheck_); }

protected:
    bool transferRunning_ = false;
    std::function<bool()> abortCheck_;
};

inline void ReportError(TransferPort& port, std::uint16_t code) { port.ReportError(code); }
// Bytes out one at a time, unescaped, stopping at the first port error.
void WriteString(TransferPort& port, std::string_view bytes);
// Waits up to ticks for the output buffer to empty.
void DrainOutput(TransferPort& port, std::int32_t ticks);
inline void SetAbortCheck(TransferPort& port, std::function<bool()> check) { port.SetAbortCheck(std::move(check)); }

}  // namespace transfer
