// Fuzz target: arbitrary bytes from the modem as its answer to a command.
// The read always ends (by the time-out at the latest), takes no more than
// the modem sent, keeps at most 30 characters of a text answer and ends with
// one of the modem layer's codes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/port.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/scripted_line.h"
#include "pc/testing/test_machine.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::TestMachine tm;
    gate::StartUp();
    auto peer = pc::AttachScriptedPeer(0, pc::ComAttachment{pc::UartKind::Uart16550A, true});
    comm::UseFossilDriver();
    comm::PortRef p = nullptr;
    comm::PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
    Check(p != nullptr);
    comm::ModemState* m = nullptr;
    comm::CreateModem(m, p);
    Check(m != nullptr);
    m->EcMarker = "ARQ";
    peer->PutBytes(std::string_view(reinterpret_cast<const char*>(data), size));

    comm::ReadResponse(*m, 3);
    Check(m->LastResponse.size() <= 30);
    Check(m->ConnectSpeed >= 0);
    switch (comm::LastPortError) {
        case 0:
        case 9941:
        case 9942:
        case 9940:
        case 19940:
        case 19943:
        case 19944:
        case 19945:
        case 19947:
        case 19950:
        case 12923: break;
        default: Check(false);
    }
    comm::ReleaseModem(m);
    comm::PortDriver.ClosePort(p);
    return 0;
}
