/*
 * Offers the serial port operations that do not depend on the driver and passes the rest through
 * one table of routines, PortDriver. InitPortLayer has to run before a driver fills its slots: it
 * puts stubs everywhere, empties the port table and hooks the program's exit so that open ports
 * get closed. Results travel in LastPortError; the write routines clear it first and stop at the
 * first non-zero code a driver leaves there. Ports with rings are written by copying into memory
 * and kicking the transmitter, the others byte by byte through the driver.
 */
#include "comm/port.h"

#include <algorithm>
#include <cstring>

#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace comm {

PortDriverTable PortDriver{};
std::array<PortRef, PortTableSize> PortTable{};

namespace {

pc::ExitProcedure savedExitProc = nullptr;

void NoRoutine() { LastPortError = PortCode::NoRoutine; }

// The former exit procedure goes back before the ports are closed, so this one is no longer
// installed while the close routines run.
void PortLayerExit() {
    pc::ExitProc = savedExitProc;
    ClosePortsAtExit();
}

}  // namespace

// ReportPortError compares against this address and skips the call, so it also marks a port
// without a hook of its own.
void DefaultErrorHook(void*, std::uint16_t&) {}
bool DefaultAbortCheck() { return false; }

// A call through a slot that no driver filled ends in a NoRoutine code instead of a jump through a
// null pointer. Reference arguments are left as the caller set them.
PortDriverTable StubDriver() {
    // Each stub only says that the slot holds no routine; the questions
    // answer false or 0 as well.
    return PortDriverTable{
        .OpenPort = [](PortRef&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t,
                       std::uint16_t, std::uint16_t) { NoRoutine(); },
        .OpenPortAsIs = [](PortRef&, std::uint8_t, std::uint16_t, std::uint16_t) { NoRoutine(); },
        .ClosePort = [](PortRef&) { NoRoutine(); },
        .SetLineParams = [](PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) { NoRoutine(); },
        .ReadLineParams = [](PortRef, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                             bool) { NoRoutine(); },
        .SetControlLines = [](PortRef, bool, bool) { NoRoutine(); },
        .ReadControlLines = [](PortRef, bool&, bool&) { NoRoutine(); },
        .ReadByte = [](PortRef, std::uint8_t&) { NoRoutine(); },
        .PeekByte = [](PortRef, std::uint8_t&, std::uint16_t) { NoRoutine(); },
        .WriteByte = [](PortRef, std::uint8_t) { NoRoutine(); },
        .KickTransmitter = [](PortRef) { NoRoutine(); },
        .ByteWaiting =
            [](PortRef) {
                NoRoutine();
                return false;
            },
        .CanWrite =
            [](PortRef) {
                NoRoutine();
                return false;
            },
        .SendBreakSignal = [](PortRef) { NoRoutine(); },
        .HookPort = [](PortRef, bool) { NoRoutine(); },
        .UnhookPort = [](PortRef, bool) { NoRoutine(); },
        .SaveUartState = [](PortRef, UartState&) { NoRoutine(); },
        .RestoreUartState = [](PortRef, UartState&) { NoRoutine(); },
        // Never a stub: every driver fills it with the shared routine, and a
        // report before any driver started must not crash.
        .ReportError = ReportPortError,
        .ReadLineStatus = [](PortRef) -> std::uint8_t {
            NoRoutine();
            return 0;
        },
        .ReadModemStatus = [](PortRef) -> std::uint8_t {
            NoRoutine();
            return 0;
        },
        .SetHardwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint8_t) { NoRoutine(); },
        .HardwareFlowStatus = [](PortRef) -> std::uint8_t {
            NoRoutine();
            return 0;
        },
        .SetSoftwareFlow = [](PortRef, bool, std::uint16_t, std::uint16_t, std::uint8_t) { NoRoutine(); },
        .SoftwareFlowStatus = [](PortRef) -> std::uint8_t {
            NoRoutine();
            return 0;
        },
        .SoftwareFlowControl = [](PortRef, std::uint8_t, std::uint8_t, bool) { NoRoutine(); },
        .BufferCounts = [](PortRef, std::uint16_t&, std::uint16_t&, std::uint16_t&, std::uint16_t&) { NoRoutine(); },
        .DiscardBuffers = [](PortRef, bool, bool) { NoRoutine(); },
        .SetPortAddress = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { NoRoutine(); },
        .WriteByteAlt = [](PortRef, std::uint8_t) { NoRoutine(); },
    };
}

// The code is stored before the hook runs, so the hook already finds it in LastPortError. Without
// a port, storing it is all that happens.
void ReportPortError(PortRef p, std::uint16_t code) {
    LastPortError = code;
    if (p == nullptr) return;
    if (p->ErrorHook != nullptr && p->ErrorHook != DefaultErrorHook) {
        std::uint16_t copy = code;  // what the hook does to it stays with the hook
        p->ErrorHook(p->HookData, copy);
    }
    // Taken from LastPortError rather than from code, because the hook may have changed it. During
    // a transfer the ten-thousands are dropped: 12926 becomes 2926.
    if (p->TransferRunning) LastPortError = static_cast<std::uint16_t>(LastPortError % 10000);
}

// The buffer pointers and sizes must be set before this call, since the ring pointers are derived
// from them. Read and write pointers start equal with a count of 0, which is an empty ring; each
// end pointer lies one past the last byte.
void SetPortDefaults(SerialPort& p) {
    p.OptionBits = PortOption::Defaults;
    p.RxCount = p.TxCount = p.RxLost = 0;
    p.XoffMark = p.XonMark = p.HoldMark = p.ReleaseMark = 0;
    p.RxWrite = p.RxRead = p.RxBuf;
    p.RxEnd = p.RxBuf ? p.RxBuf + p.RxSize : nullptr;
    p.TxWrite = p.TxRead = p.TxBuf;
    p.TxEnd = p.TxBuf ? p.TxBuf + p.TxSize : nullptr;
    p.XonXoffMode = 0;
    p.XoffReceived = p.XoffSent = false;
    p.XonChar = 0x11;
    p.XoffChar = 0x13;
    p.BreakSeen = false;
    p.TxHold = 0;
    p.TxLineLevels = p.TxLineMask = p.RxLineLevels = p.RxLineMask = 0;
    p.RemoteHeld = false;
    p.TransferRunning = false;
    p.ErrorHook = DefaultErrorHook;
    p.HookData = nullptr;
    p.AbortCheck = DefaultAbortCheck;
}

void IdlePoll() { pc::M().TimeSlice(); }

// The timer is asked first, so a wait that is both over and aborted counts as timed out. Only the
// bare code is stored; the caller has to report it.
bool TimedOutOrAborted(PortRef p, TickTimer t) {
    if (TimerDone(t)) {
        LastPortError = PortCode::TimedOut;
        return true;
    }
    if (p != nullptr && p->AbortCheck != nullptr && p->AbortCheck()) {
        LastPortError = PortCode::Aborted;
        return true;
    }
    return false;
}

void WriteString(PortRef p, const pc::PString& s) {
    LastPortError = 0;
    // Without WritePartial the string goes out whole or not at all: 80 characters with room for 79
    // send nothing.
    if (!HasPortOptions(p, PortOption::WritePartial) && OutputRoom(p) < s.size()) {
        ReportError(p, PortCode::Class1 + PortCode::NoRoom);
        return;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        PortDriver.WriteByte(p, s.byte(i));
        if (LastPortError != 0) return;
    }
}

// Unlike an empty string in WriteString, a length of 0 is an error here. After a failure, written
// tells how many bytes were accepted.
void WriteBlock(PortRef p, const std::uint8_t* buf, std::uint16_t len, std::uint16_t& written) {
    LastPortError = 0;
    written = 0;
    if (len == 0) {
        ReportError(p, PortCode::Class1 + PortCode::BadArgument);
        return;
    }
    const bool partial = HasPortOptions(p, PortOption::WritePartial);
    if (!p->HasRings) {
        if (!partial && OutputRoom(p) < len) {
            ReportError(p, PortCode::Class1 + PortCode::NoRoom);
            return;
        }
        std::uint16_t sent = 0;
        while (sent < len) {
            PortDriver.WriteByte(p, buf[sent]);
            if (LastPortError != 0) break;
            ++sent;
        }
        written = sent;
        return;
    }
    std::uint16_t freeRoom = OutputRoom(p);
    if (!partial && freeRoom < len) {
        ReportError(p, PortCode::Class1 + PortCode::NoRoom);
        return;
    }
    // With WritePartial the block is cut to the room there is, possibly to 0. No code is reported
    // for that, so the caller must compare written with the length.
    len = std::min(len, freeRoom);
    {
        // Interrupts stay off through copy, pointer, count and kick, so that no handler sees a
        // half-updated ring.
        pc::InterruptsOff off;
        if (len > 0) {
            // Equal pointers mean an empty ring here, as a full one leaves len at 0. Example: in a
            // ring of 100 with TxRead at 40 and TxWrite at 90, a block of 30 puts 10 bytes at the
            // end and 20 at the start, and TxWrite becomes 20.
            if (p->TxWrite >= p->TxRead) {
                // Room runs to the end of the ring, then from its start.
                std::size_t first = std::min<std::size_t>(len, static_cast<std::size_t>(p->TxEnd - p->TxWrite));
                std::memcpy(p->TxWrite, buf, first);
                if (first < len) {
                    std::memcpy(p->TxBuf, buf + first, len - first);
                    p->TxWrite = p->TxBuf + (len - first);
                } else {
                    p->TxWrite += first;
                }
            } else {
                // The free room is a single piece between TxWrite and TxRead, and len was limited
                // to it, so nothing wraps.
                std::memcpy(p->TxWrite, buf, len);
                p->TxWrite += len;
            }
            p->TxCount = static_cast<std::uint16_t>(p->TxCount + len);
            // A block that ends exactly at the end of the ring leaves the pointer one past the
            // buffer, where the next byte must not go.
            if (p->TxWrite == p->TxEnd) p->TxWrite = p->TxBuf;
        }
        PortDriver.KickTransmitter(p);
    }
    written = len;
}

void DiscardInput(PortRef p) { PortDriver.DiscardBuffers(p, true, false); }
void DiscardOutput(PortRef p) { PortDriver.DiscardBuffers(p, false, true); }

std::uint16_t InputQueued(PortRef p) {
    // The counts start at 0 because a stub does not touch them; without a driver the answer is
    // then 0.
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    PortDriver.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
    return rxUsed;
}

std::uint16_t OutputQueued(PortRef p) {
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    PortDriver.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
    return txUsed;
}

std::uint16_t OutputRoom(PortRef p) {
    std::uint16_t rxFree = 0, txFree = 0, rxUsed = 0, txUsed = 0;
    PortDriver.BufferCounts(p, rxFree, txFree, rxUsed, txUsed);
    return txFree;
}

// Ports without rings return at once with success, whatever their driver still holds. The timeout
// covers the whole drain and is not restarted as bytes leave.
void DrainOutput(PortRef p, std::uint16_t timeout) {
    LastPortError = 0;
    if (!p->HasRings) return;
    TickTimer t;
    StartTimer(t, timeout);
    // A poll that saw the ring shrink goes straight on; one that saw nothing
    // move gives the time slice back.
    std::uint16_t last = p->TxCount;
    while (LastPortError == 0 && p->TxCount != 0 && !TimedOutOrAborted(p, t)) {
        if (p->TxCount == last) IdlePoll();
        last = p->TxCount;
    }
    // TimedOutOrAborted left a bare code, which is reported here with its class added. Any other
    // code stays as it is.
    std::uint16_t code = LastPortError % 10000;
    if (code == PortCode::TimedOut || code == PortCode::Aborted) ReportError(p, PortCode::Class1 + code);
}

void HardwareFlowOn(PortRef p, std::uint16_t holdMark, std::uint16_t releaseMark, std::uint8_t options) {
    PortDriver.SetHardwareFlow(p, true, holdMark, releaseMark, options);
}

// The driver sets both lines at once, so the other one is repeated from McrCopy: bit 0 is DTR, bit
// 1 is RTS. A stale copy would change that line too.
void SetDtr(PortRef p, bool on) { PortDriver.SetControlLines(p, on, (p->McrCopy & 0x02) != 0); }
void SetRts(PortRef p, bool on) { PortDriver.SetControlLines(p, (p->McrCopy & 0x01) != 0, on); }

// Returns the full status but leaves only the keep bits in MsrCopy: a status of B1h with keep F0h
// returns B1h and stores B0h.
std::uint8_t TakeModemStatus(PortRef p, std::uint8_t keep) {
    std::uint8_t status;
    {
        pc::InterruptsOff off;
        p->MsrCopy = PortDriver.ReadModemStatus(p);
        status = p->MsrCopy;
    }
    pc::InterruptsOff off;
    // Masks MsrCopy itself, not status, so a value stored by a handler between the two blocks is
    // not overwritten with the older one.
    p->MsrCopy = static_cast<std::uint8_t>(p->MsrCopy & keep);
    return status;
}

bool TransmitterEmpty(PortRef p) {
    p->LsrCopy = PortDriver.ReadLineStatus(p);
    // Bit 6 is set only when both the holding and the shift register are empty, so the last byte
    // has left the UART.
    return (p->LsrCopy & 0x40) != 0;
}

void SetAbortCheck(PortRef p, AbortCheckFunc f) { p->AbortCheck = f; }

void SetPortOptions(PortRef p, std::uint16_t bits) {
    // SecondPic is filtered out here and in ClearPortOptions, so callers can test that bit but not
    // change it.
    p->OptionBits = static_cast<std::uint16_t>(p->OptionBits | (bits & ~PortOption::SecondPic));
}

void ClearPortOptions(PortRef p, std::uint16_t bits) {
    p->OptionBits = static_cast<std::uint16_t>(p->OptionBits & ~(bits & ~PortOption::SecondPic));
}

// True only when all the bits asked for are set, not just one of them.
bool HasPortOptions(PortRef p, std::uint16_t bits) { return (p->OptionBits & bits) == bits; }

bool IsPs2Machine() {
    if (pc::ReadMemory({0xFFFE, 0xF000}) > 0xFC) return false;
    pc::Registers regs;
    regs.AX = 0xC000;
    // ES and BX are cleared so that a BIOS which ignores the call, and leaves them at 0, is
    // recognised even without the carry flag.
    regs.ES = 0;
    regs.BX = 0;
    pc::Intr(0x15, regs);
    if ((regs.ES == 0 && regs.BX == 0) || regs.Carry) return false;
    // The call returns a table at ES:BX with the model byte at offset 2 and the submodel at 3.
    const std::uint8_t model = pc::ReadMemory({static_cast<std::uint16_t>(regs.BX + 2), regs.ES});
    const std::uint8_t subModel = pc::ReadMemory({static_cast<std::uint16_t>(regs.BX + 3), regs.ES});
    if (subModel & 0x80) return false;
    if (model < 0xFC) return true;
    // Model FCh is shared by several machines, so the submodel decides: 4 gives true, 2 gives
    // false.
    return model == 0xFC && subModel > 3;
}

// Must run only once: a second call would save PortLayerExit as its own predecessor.
void InitPortLayer() {
    PortDriver = StubDriver();
    PortTable.fill(nullptr);
    savedExitProc = pc::ExitProc;
    pc::ExitProc = PortLayerExit;
}

void ClosePortsAtExit() {
    for (int entry = 1; entry <= PortTableSize; ++entry) {
        PortRef& slot = PortTableEntry(entry);
        // The port's own CloseProc is used, not PortDriver.ClosePort, because the table may
        // meanwhile hold another driver's routines.
        if (slot != nullptr && slot->CloseProc != nullptr) slot->CloseProc(slot);
    }
}

}  // namespace comm
