// The door's port as the framework's modules use it: the carrier test, the
// transmitter test, put/read one byte and the two discards. In a local run
// there is no port: nothing is sent and the carrier test is never made. The
// serial layer plugs its open port in here; tests plug in a fake.
#pragma once

#include <cstdint>

namespace door {

class DoorPortOps {
public:
    virtual ~DoorPortOps() = default;
    virtual bool CarrierPresent() = 0;
    virtual bool TransmitReady() = 0;
    virtual void PutByte(std::uint8_t b) = 0;
    virtual bool ByteWaiting() = 0;
    // One received byte; LastPortError tells whether the read failed.
    virtual std::uint8_t ReadByte() = 0;
    virtual void DiscardInput() = 0;
    virtual void DiscardOutput() = 0;
};

// The open port of the run, or nullptr (local run, or before DoorOpen).
extern DoorPortOps* DoorPort;

// Hangs up the caller's line: the modem record's hang-up (DTR down for 8
// ticks, then up again). The remote run's port opening sets it together with
// DoorPort; EndCall calls it in a remote run. Empty: there is nothing to drop.
using HangUpHookFn = void (*)();
extern HangUpHookFn DoorHangUpHook;

// No port and no hang-up hook (program start).
void InitDoorPort();

}  // namespace door
