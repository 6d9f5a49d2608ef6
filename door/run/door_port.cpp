#include "door/run/door_port.h"

#include <algorithm>

#include "comm/fossil.h"
#include "comm/modem.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "door/output/format.h"
#include "door/records/door_config.h"
#include "door/run/door_open.h"
#include "door/run/records.h"
#include "pc/machine/machine.h"

namespace door {

namespace {

std::string PortName(int comIndex) {
    return "COM" + std::to_string(comIndex + 1) + " (ComPort " + std::to_string(comIndex + 1) + ")";
}

// The host has a connection behind the port the drop file names opened, and
// only that one; a setting for another port is noted, since the sysop
// probably meant it for this one.
pc::ComConnectResult ConnectDoorPort(int comIndex) {
    for (int other : pc::M().ConfiguredComPorts()) {
        if (other == comIndex) continue;
        pc::M().SysopNote("korvanex: ZORBEX_COM" + std::to_string(other + 1) + " is set, but the drop file uses " +
                          PortName(comIndex) + "; ZORBEX_COM" + std::to_string(other + 1) + " was not opened");
    }
    return pc::M().ConnectComPort(comIndex);
}

// What the sysop has to change when the port does not open, below the final
// screen beside the code the door reports.
void NoteOpenFailure(int comIndex, const pc::ComConnectResult& line, bool fossil, std::uint16_t code) {
    std::string why;
    switch (line.State) {
        case pc::ComConnect::NotConfigured:
            why = "the drop file uses " + PortName(comIndex) + "; " + line.Setting +
                  " is not set, so no port answers there (set it to the caller's connection, e.g. " + line.Setting +
                  "=fd:N,telnet or " + line.Setting + "=stdio)";
            break;
        case pc::ComConnect::Failed: why = PortName(comIndex) + ": " + line.Reason; break;
        case pc::ComConnect::Ready:
            if (fossil && code % 10000 == comm::PortCode::NoFossil) {
                why = "the drop file's CommDriver 3 asks for a FOSSIL driver on " + PortName(comIndex) +
                      "; add the fossil option to " + line.Setting;
            } else {
                return;
            }
            break;
    }
    pc::M().SysopNote("korvanex: " + why + "; code " + std::to_string(code & 0xFF) + " (" + std::to_string(code) + ")");
}

constexpr std::uint16_t RingSize = 5000;
constexpr std::uint16_t HoldMark = 4000;
constexpr std::uint16_t ReleaseMark = 500;
constexpr std::uint8_t RtsCtsFlow = 0x0A;
constexpr std::uint8_t FossilDriverByte = 3;
constexpr std::uint16_t DrainTicks = 10;

// The vector of an IRQ on the PC's two controllers.
std::uint8_t VectorOfIrq(std::uint8_t irq) {
    return static_cast<std::uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
}

// What the run has still to send: the ring (or the FOSSIL's buffer), the
// chip, and what the line side behind it holds. The chip's transmitter alone
// does not say it: while flow control holds the ring (a caller reading
// slowly) the chip is empty with the ring full.
std::uint32_t OutputLeft() {
    return static_cast<std::uint32_t>(comm::OutputQueued(DoorPort) + (comm::TransmitterEmpty(DoorPort) ? 0u : 1u) +
                                      pc::M().ComLineHolding(DoorPort->ComIndex));
}

// The run's last output gets its time to leave, however slow the line: ten
// ticks count from the last byte that left, not from the start, so a 300
// bit/s caller reads the whole verdict, while one who reads nothing holds
// the end for ten ticks. A caller who reads a byte now and then cannot stretch
// it either: in all it lasts at most twice what the line speed needs for
// what was waiting, plus the ten ticks.
void DrainAtEnd() {
    std::uint32_t left = OutputLeft();
    if (left == 0 || !comm::CarrierPresent(DoorPort)) return;
    const std::int64_t bitsPerSecond = DoorPort->LineSpeed > 0 ? DoorPort->LineSpeed : 38400;
    const auto lineTicks = static_cast<std::int32_t>(std::min<std::int64_t>(
        2 * static_cast<std::int64_t>(left) * 182 / bitsPerSecond, 1 << 20));  // 18.2 ticks a second, 10 bits a byte
    comm::TickTimer quiet, overall;
    comm::StartTimer(quiet, DrainTicks);
    comm::StartTimer(overall, DrainTicks + lineTicks);
    while (left > 0 && comm::CarrierPresent(DoorPort) && !comm::TimerDone(quiet) && !comm::TimerDone(overall)) {
        comm::IdlePoll();
        if (const std::uint32_t now = OutputLeft(); now < left) {
            left = now;
            comm::StartTimer(quiet, DrainTicks);
        }
    }
}

}  // namespace

void OpenDoorPort() {
    // 1. The driver the BBS names; the carrier is checked unless -C said not to.
    const bool fossil = DoorUser.CommDriver == FossilDriverByte;
    if (fossil) {
        comm::UseFossilDriver();
    } else {
        comm::UseUartDriver();
    }
    DoorConfig.CarrierCheck = !CarrierCheckForcedOff();

    // 2. The drop file counts ports from 1. A number outside 1..8 names no
    // port at all: it is reported as a bad argument (8904, code 200) rather
    // than used to index past the address table.
    if (DoorUser.ComPort < 1 || DoorUser.ComPort > 8) {
        pc::M().SysopNote("korvanex: the drop file's ComPort is " + std::to_string(DoorUser.ComPort) +
                          "; a remote run needs a port 1..8; code 200 (" + std::to_string(comm::PortCode::BadArgument) +
                          ")");
        PortErrorReport("Failed to open port...", static_cast<std::uint8_t>(comm::PortCode::BadArgument & 0xFF));
    }
    const auto comIndex = static_cast<std::uint8_t>(DoorUser.ComPort - 1);
    const pc::ComConnectResult line = ConnectDoorPort(comIndex);

    if (!fossil) {
        // 3. The BBS's own address and IRQ for the port, when it gives both.
        // One the driver refuses (an IRQ neither controller has) fails the
        // open: the standard address is not the port the BBS named.
        if (BbsConfig.PortIrq != 0 && BbsConfig.PortBase != 0) {
            comm::PortDriver.SetPortAddress(comIndex, BbsConfig.PortBase, BbsConfig.PortIrq,
                                            VectorOfIrq(BbsConfig.PortIrq));
            if (comm::LastPortError != 0) {
                pc::M().SysopNote("korvanex: the BBS configuration gives " + PortName(comIndex) + " IRQ " +
                                  std::to_string(BbsConfig.PortIrq) + ", which no interrupt controller has; code " +
                                  std::to_string(comm::LastPortError & 0xFF) + " (" +
                                  std::to_string(comm::LastPortError) + ")");
                PortErrorReport("Failed to open port...", static_cast<std::uint8_t>(comm::LastPortError & 0xFF));
            }
        }
        // 4. A 16550A's FIFO on, receive trigger 8.
        const std::uint16_t base = comm::PortAddresses[comIndex].Base;
        if (comm::UartType(base, true) != comm::NoUartType && !comm::FifoIsOn(base)) {
            comm::SetFifo(base, true, 8);
        }
    }

    // 5-6. The line settings the BBS left stay as they are.
    comm::PortDriver.OpenPortAsIs(DoorPort, comIndex, RingSize, RingSize);
    if (comm::LastPortError != 0) {
        NoteOpenFailure(comIndex, line, fossil, comm::LastPortError);
        PortErrorReport("Failed to open port...", static_cast<std::uint8_t>(comm::LastPortError & 0xFF));
    }
    // The open identifies the chip once more, and that test leaves a FIFO
    // that is on at trigger 14, whether the BBS left it on or step 4 did:
    // trigger 8 is set again either way, or a few keys would wait for the
    // FIFO's time-out.
    if (!fossil && comm::FifoIsOn(DoorPort->UartBase)) comm::SetFifo(DoorPort->UartBase, true, 8);

    // 7.
    if (DoorConfig.CarrierCheck && !comm::CarrierPresent(DoorPort)) PortErrorReport("No carrier...", 99);

    // 8-9.
    if (fossil) comm::SetPortOptions(DoorPort, comm::PortOption::FossilSendWait | comm::PortOption::FossilCountsOne);
    comm::SetDtr(DoorPort, true);
    comm::SetRts(DoorPort, true);
    comm::HardwareFlowOn(DoorPort, HoldMark, ReleaseMark, RtsCtsFlow);

    // 10. Only the hang-up uses it.
    comm::CreateModem(DoorModem, DoorPort);
    DoorHangUpHook = HangUpDoorLine;

    // 11. The line stays up when the door ends: the BBS takes the caller back.
    if (comm::HasPortOptions(DoorPort, comm::PortOption::DropOnClose))
        comm::ClearPortOptions(DoorPort, comm::PortOption::DropOnClose);
}

void CloseDoorPort() {
    if (DoorPort == nullptr) return;
    DrainAtEnd();
    comm::DiscardInput(DoorPort);
    // Closing through the port's own routine empties the reference.
    comm::PortRef port = DoorPort;
    port->CloseProc(port);
    DoorPort = nullptr;
    DoorConfig.CarrierCheck = false;
    DoorHangUpHook = nullptr;
    comm::ReleaseModem(DoorModem);
}

void HangUpDoorLine() {
    if (DoorPort == nullptr || DoorModem == nullptr) return;
    comm::HangUp(*DoorModem, 0, true);
}

}  // namespace door
