// A transfer port over an open port of the port layer: every call goes to the
// selected driver's slots and the port layer's operations, errors through the
// driver's ReportError (so the port's error hook sees them), the
// transfer-running flag and the abort check are the port's own. A plain
// abort function (no captures) is installed on the port itself, so the port
// layer's other waits end on it too.
#pragma once

#include "comm/port.h"
#include "transfer/transfer_port.h"

namespace transfer {

class SerialLink final : public TransferPort {
public:
    explicit SerialLink(comm::PortRef port) : port_(port) {}
    comm::PortRef Port() const { return port_; }

    void WriteByte(std::uint8_t b) override;
    void WriteBlock(std::span<const std::uint8_t> bytes) override;
    bool ByteWaiting() override;
    std::uint8_t ReadByte() override;
    std::uint32_t OutputRoom() override;
    std::uint32_t OutputQueued() override;
    bool OutputGone() override;
    void DiscardOutput() override;
    void DiscardInput() override;
    void SendBreakSignal() override;
    std::uint32_t LineSpeed() override;
    bool CarrierPresent() override;
    bool HasRings() override;
    std::uint32_t TxSize() override;
    void GiveTimeSlice(bool wantInput) override;
    void SetTransferRunning(bool on) override;
    bool TransferRunning() override;
    void ReportError(std::uint16_t code) override;
    void SetAbortCheck(std::function<bool()> check) override;
    bool AbortRequested() override;

private:
    comm::PortRef port_;
};

}  // namespace transfer
