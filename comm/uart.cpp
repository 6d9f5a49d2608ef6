/*
 * Finds, opens, configures and closes a UART port and installs these routines in the driver table.
 * InitUartDriver has to run first: it registers the eight interrupt entries whose addresses
 * HookPort later writes into a vector. An open goes from the presence test through saving the
 * chip's registers and claiming a table entry and an interrupt entry to HookPort; a close goes
 * back through UnhookPort and GiveBack. PortAddresses supplies the base, IRQ and vector to an
 * open, so changes through SetPortAddress belong before it. McrCopy and LcrCopy in the port record
 * are the basis of later register writes and must follow the chip.
 */
#include "comm/uart.h"

#include "comm/uart_access.h"
#include "comm/utils.h"
#include "pc/hw/cpu.h"
#include "pc/machine/machine.h"
#include "pc/machine/runtime.h"

namespace comm {

const std::array<std::string_view, 5> UartTypeNames{"No UART", "8250B", "8250A/16450", "16550", "16550A"};
// The order is that of the Parity codes 0..4, the same order as ParityBits.
const std::array<std::string_view, 5> ParityNames{"None", "Odd", "Even", "Mark", "Space"};

namespace {

// Base, IRQ and vector of COM1 to COM8. The first controller's vectors are the IRQ plus 8, so IRQ
// 4 goes with 0Ch and IRQ 3 with 0Bh.
constexpr std::array<PortAddress, 8> StandardAddresses{{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};
// Index 0 is COM3 and index 1 is COM4; OpenPortAsIs copies them over the standard pair on a PS/2.
constexpr std::array<PortAddress, 2> Ps2Com34{{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};

constexpr int EntryCount = 8;
// Entry numbers run from 1 to 8 in HandlerNumber, so entry k lives at index k - 1 in both arrays.
std::array<bool, EntryCount> entryInUse{};
std::array<pc::FarPtr, EntryCount> entryAddress{};
pc::ExitProcedure savedExitProc = nullptr;

template <int K>
void Entry() {
    // The handler receives no argument that tells which port interrupted, so each instantiation
    // carries its own entry number.
    uart::ServiceInterrupt(K);
}
constexpr std::array<pc::InterruptHandler, EntryCount> Entries{Entry<1>, Entry<2>, Entry<3>, Entry<4>,
                                                               Entry<5>, Entry<6>, Entry<7>, Entry<8>};

// Only unlinks this driver from the exit chain; open ports are closed by the port layer's own exit
// procedure.
void UartExit() { pc::ExitProc = savedExitProc; }

// Line control bits for each Parity code: bit 3 turns parity on, bit 4 selects even, bit 5 makes
// the parity bit fixed. Even parity, code 2, gives 18h.
constexpr std::uint8_t ParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

pc::FarPtr FarFrom(const UartState& s) {
    // Bytes 8 to 11 hold the offset and the segment, low byte first: 34h, 12h in bytes 8 and 9
    // give offset 1234h.
    return {static_cast<std::uint16_t>(s[8] | s[9] << 8), static_cast<std::uint16_t>(s[10] | s[11] << 8)};
}

// The mask port and bit of an IRQ on its controller.
std::uint16_t MaskPortOf(std::uint8_t irq) { return irq >= 8 ? uart::SlavePicMask : uart::PicMask; }
// Each controller masks its own eight lines: IRQ 10 is bit 2 (04h) in the second controller's mask
// port.
std::uint8_t MaskBitOf(std::uint8_t irq) { return static_cast<std::uint8_t>(1u << (irq & 7)); }

// Gives back what an open took: the rings, the interrupt entry, the record,
// the table entry.
void GiveBack(PortRef& p) {
    // Also serves opens that failed half way, so each resource is checked or released by itself.
    if (p == nullptr) return;
    // The entry is emptied only if it still holds this record, so another port's entry cannot be
    // lost.
    if (p->TableIndex >= 1 && p->TableIndex <= PortTableSize && PortTableEntry(p->TableIndex) == p)
        PortTableEntry(p->TableIndex) = nullptr;
    if (p->HandlerNumber >= 1 && p->HandlerNumber <= EntryCount) entryInUse[p->HandlerNumber - 1] = false;
    // RxSize and TxSize must still be the sizes the rings were allocated with, since the release
    // is told the size from here.
    ReleaseAndClear(p->RxBuf, p->RxSize);
    ReleaseAndClear(p->TxBuf, p->TxSize);
    ReleaseAndClear(p, static_cast<std::uint16_t>(sizeof(SerialPort)));
}

// Both presence tests: reserved bits read as zero, and a zero written to the
// interrupt enable register reads back.
bool PassesPresenceTests(std::uint16_t base) {
    // A base with no chip that reads as FFh fails here at once, as FFh & F0h is not 0. The three
    // reads change no setting; only the test below writes, and it puts the old value back.
    if ((uart::InAt(base, UartReg::IntEnable) & 0xF0) != 0) return false;
    if ((uart::InAt(base, UartReg::IntId) & 0x30) != 0) return false;
    if ((uart::InAt(base, UartReg::ModemControl) & 0xE0) != 0) return false;
    const std::uint8_t old = uart::InAt(base, UartReg::IntEnable);
    uart::OutAt(base, UartReg::IntEnable, 0);
    const bool zero = uart::InAt(base, UartReg::IntEnable) == 0;
    uart::OutAt(base, UartReg::IntEnable, old);
    return zero;
}

void DropStatus(PortRef p) {
    // Each read clears one cause of interrupt on the chip: line errors, modem line changes, a
    // received byte, and an empty transmitter. The values are thrown away.
    uart::InReg(p, UartReg::LineStatus);
    uart::InReg(p, UartReg::ModemStatus);
    uart::InReg(p, UartReg::Data);
    uart::InReg(p, UartReg::IntId);
}

}  // namespace

std::array<PortAddress, 8> PortAddresses = StandardAddresses;
// Where an open takes COM3 and COM4 from: 0 the PS/2 pair, 1 the standard pair, 2 whichever
// IsPs2Machine selects, anything else the entries as they stand.
std::uint8_t Ps2AddressMode = 2;

// Tells the chips apart by what they remember: the 8250B has no scratch register, and the 16550
// family shows its FIFO state in the top two bits of the interrupt identification. With check
// false the caller must already know that a UART is there.
std::uint8_t UartType(std::uint16_t base, bool check) {
    if (check && !PassesPresenceTests(base)) return NoUartType;
    const std::uint8_t scratch = uart::InAt(base, UartReg::Scratch);
    uart::OutAt(base, UartReg::Scratch, 0xF0);
    if (uart::InAt(base, UartReg::Scratch) != 0xF0) return Uart8250B;
    uart::OutAt(base, UartReg::Scratch, scratch);
    const std::uint8_t before = uart::InAt(base, UartReg::IntId);
    uart::OutAt(base, UartReg::FifoControl, 0xC1);
    const std::uint8_t after = uart::InAt(base, UartReg::IntId);
    // The FIFOs were off before the probe, so they are cleared and switched off again. If they
    // were on they stay on, but with the probe's trigger level from C1h.
    if ((before & 0xC0) != 0xC0) {
        uart::OutAt(base, UartReg::FifoControl, 0x01);
        uart::OutAt(base, UartReg::FifoControl, 0x00);
    }
    switch (after & 0xC0) {
        case 0xC0: return Uart16550A;
        case 0x80: return Uart16550;
        default: return Uart16450;  // 01b does not occur on real parts: no usable FIFO
    }
}

bool FifoIsOn(std::uint16_t base) { return (uart::InAt(base, UartReg::IntId) & 0xC0) == 0xC0; }

// The trigger is rounded down to a level the chip has, 1, 4, 8 or 14 bytes: 8 gives 81h, 13 also
// gives 81h, and 14 gives C1h. With enable false the trigger is ignored.
void SetFifo(std::uint16_t base, bool enable, std::uint8_t trigger) {
    std::uint8_t value = 0x00;
    if (enable) value = trigger < 4 ? 0x01 : trigger < 8 ? 0x41 : trigger < 14 ? 0x81 : 0xC1;
    uart::OutAt(base, UartReg::FifoControl, 0x01);
    uart::OutAt(base, UartReg::FifoControl, value);
}

// Bytes 0 and 7 are not written. Byte 6 is written only for a 16550A, and bytes 8 to 11 only if
// the base is in PortAddresses.
void SaveUartRegisters(std::uint16_t base, UartState& state) {
    state[1] = uart::InAt(base, UartReg::IntEnable);
    state[2] = uart::InAt(base, UartReg::ModemControl);
    state[3] = uart::InAt(base, UartReg::LineControl);
    {
        // While bit 7 of line control is set, the data and interrupt enable addresses reach the
        // divisor instead. An interrupt handler running in between would take the divisor for a
        // received byte.
        pc::InterruptsOff off;
        uart::OutAt(base, UartReg::LineControl, static_cast<std::uint8_t>(state[3] | 0x80));
        state[4] = uart::InAt(base, UartReg::Data);
        state[5] = uart::InAt(base, UartReg::IntEnable);
        uart::OutAt(base, UartReg::LineControl, state[3]);
    }
    // The type probe leaves the FIFOs on or off as it found them, so the top two bits read here
    // show the state before the save.
    if (UartType(base, false) == Uart16550A) state[6] = uart::InAt(base, UartReg::IntId);
    for (std::size_t com = 0; com < PortAddresses.size(); ++com) {
        if (PortAddresses[com].Base != base) continue;
        const pc::FarPtr v = pc::GetVector(PortAddresses[com].Vector);
        state[8] = static_cast<std::uint8_t>(v.Offset);
        state[9] = static_cast<std::uint8_t>(v.Offset >> 8);
        state[10] = static_cast<std::uint8_t>(v.Segment);
        state[11] = static_cast<std::uint8_t>(v.Segment >> 8);
        break;
    }
}

void RestoreUartRegisters(std::uint16_t base, const UartState& state) {
    // This write needs the divisor latch closed. With it open the same address takes the divisor's
    // high byte, as state[5] does below.
    uart::OutAt(base, UartReg::IntEnable, state[1]);
    uart::OutAt(base, UartReg::ModemControl, state[2]);
    {
        pc::InterruptsOff off;
        uart::OutAt(base, UartReg::LineControl, static_cast<std::uint8_t>(state[3] | 0x80));
        uart::OutAt(base, UartReg::Data, state[4]);
        uart::OutAt(base, UartReg::IntEnable, state[5]);
        uart::OutAt(base, UartReg::LineControl, state[3]);
    }
    if (UartType(base, false) == Uart16550A) {
        // The saved byte tells only whether the FIFOs were on, since the trigger level cannot be
        // read back from the chip; they come back with a trigger of 8.
        if ((state[6] & 0xC0) == 0xC0) {
            SetFifo(base, true, 8);
        } else {
            SetFifo(base, false, 0);
        }
    }
    for (const PortAddress& a : PortAddresses)
        if (a.Base == base) pc::SetVector(a.Vector, FarFrom(state));
}

// Here and in UartEntryInUse, k must be 1 to 8; it is not checked.
pc::FarPtr UartEntryAddress(int k) { return entryAddress[static_cast<std::size_t>(k - 1)]; }
bool UartEntryInUse(int k) { return entryInUse[static_cast<std::size_t>(k - 1)]; }

namespace uart {

// Opens the port with the line settings the chip already has. The codes go straight into
// LastPortError without the 10000 class, because there is no port yet to report through. p stays
// null until the last step, so a failed open never hands out a half-built record.
void OpenPortAsIs(PortRef& p, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize) {
    LastPortError = 0;
    p = nullptr;
    if (!InRange(rxSize, 10, 0xFFF1) || !InRange(txSize, 10, 0xFFF1)) {
        LastPortError = PortCode::BadSizeOrMark;
        return;
    }
    if (comIndex >= PortAddresses.size()) {  // the address table has eight entries
        LastPortError = PortCode::BadArgument;
        return;
    }
    PortRef port = nullptr;
    if (!AllocateOrNil(port, static_cast<std::uint16_t>(sizeof(SerialPort)))) {
        LastPortError = PortCode::NoMemory;
        return;
    }
    port->RxSize = rxSize;
    port->TxSize = txSize;
    if (!AllocateOrNil(port->RxBuf, rxSize) || !AllocateOrNil(port->TxBuf, txSize)) {
        GiveBack(port);
        LastPortError = PortCode::NoMemory;
        return;
    }
    // Chosen anew at every open, so a change of Ps2AddressMode takes effect at the next one. It
    // must come before the base and vector are copied into the record.
    if (comIndex == 2 || comIndex == 3) {
        const std::size_t i = comIndex - 2u;
        switch (Ps2AddressMode) {
            case 0: PortAddresses[comIndex] = Ps2Com34[i]; break;
            case 1: PortAddresses[comIndex] = StandardAddresses[comIndex]; break;
            case 2: PortAddresses[comIndex] = IsPs2Machine() ? Ps2Com34[i] : StandardAddresses[comIndex]; break;
            default: break;
        }
    }
    port->UartBase = PortAddresses[comIndex].Base;
    port->IntVector = PortAddresses[comIndex].Vector;
    port->ComIndex = comIndex;
    if (!PassesPresenceTests(port->UartBase)) {
        GiveBack(port);
        LastPortError = PortCode::NoUart;
        return;
    }
    // Saved before this open changes the line, the interrupts or the vector, because ClosePort and
    // UnhookPort put back what is stored here.
    SaveUartRegisters(port->UartBase, port->SavedUart);
    int entry = 0;
    for (int e = 1; e <= PortTableSize && entry == 0; ++e)
        if (PortTableEntry(e) == nullptr) entry = e;
    int handler = 0;
    if (entry != 0)
        for (int k = 1; k <= EntryCount && handler == 0; ++k)
            if (!entryInUse[k - 1]) handler = k;
    // The handler search runs only if a table entry was found, so handler is 0 when either is used
    // up. At most eight UART ports can be open at once.
    if (handler == 0) {
        GiveBack(port);
        LastPortError = PortCode::NoFreeEntry;
        return;
    }
    entryInUse[handler - 1] = true;
    port->HandlerNumber = static_cast<std::uint8_t>(handler);
    port->TableIndex = static_cast<std::uint8_t>(entry);
    PortTableEntry(entry) = port;

    // Must come before HookPort, which adds the SecondPic bit to the OptionBits set here.
    SetPortDefaults(*port);
    port->TxIdle = true;
    port->TxQueued = true;
    port->ThreIntOn = false;
    port->HasRings = true;
    port->CloseProc = ClosePort;
    port->IsType8250B = UartType(port->UartBase, false) == Uart8250B;
    std::int32_t speed = 0;
    std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
    ReadLineParams(port, speed, parity, dataBits, stopBits, true);
    // ReadLineParams does not set this copy. Zero has bit 7 clear, so the first SetLineParams
    // closes the divisor latch when it writes the copy back.
    port->LcrCopy = 0;
    bool dtr = false, rts = false;
    // Fetches McrCopy from the chip; UnhookPort below starts from that copy, so DTR and RTS keep
    // their state through the open.
    ReadControlLines(port, dtr, rts);
    port->IrqLine = PortAddresses[comIndex].Irq;
    // Quiets the chip and masks its IRQ before the vector changes hands. IrqLine has to be set
    // first, as it selects the mask port and bit.
    UnhookPort(port, false);
    HookPort(port, true);
    p = port;
}

void OpenPort(PortRef& p, std::uint8_t comIndex, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
              std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize, std::uint16_t options) {
    // Opens as is and then applies the caller's line settings. If those are refused, the vector,
    // entries and memory are given back and p ends up null.
    OpenPortAsIs(p, comIndex, rxSize, txSize);
    if (LastPortError != 0) return;
    SetLineParams(p, lineSpeed, parity, dataBits, stopBits);
    if (LastPortError != 0) {
        // Kept aside so that the clean-up cannot change the code the caller sees.
        const std::uint16_t code = LastPortError;
        UnhookPort(p, true);
        GiveBack(p);
        LastPortError = code;
        return;
    }
    // The controller bit belongs to the driver, whatever the caller passes.
    p->OptionBits =
        static_cast<std::uint16_t>((options & ~PortOption::SecondPic) | (p->OptionBits & PortOption::SecondPic));
    // Without RaiseOnOpen both lines are dropped, not left alone, since SetControlLines writes the
    // whole register.
    const bool raise = (options & PortOption::RaiseOnOpen) != 0;
    SetControlLines(p, raise, raise);
}

// Connects the chip to its interrupt entry. Interrupts stay off throughout, because the chip's
// interrupts are enabled before the vector and the controller are ready.
void HookPort(PortRef p, bool setVector) {
    pc::InterruptsOff off;
    OutReg(p, UartReg::IntEnable, 0);
    OutReg(p, UartReg::IntEnable, IerNoTransmit);
    p->LsrCopy = InReg(p, UartReg::LineStatus);
    p->MsrCopy = InReg(p, UartReg::ModemStatus);
    // Reading the data and identification registers drops what was pending, so the first interrupt
    // is for something new.
    InReg(p, UartReg::Data);
    InReg(p, UartReg::IntId);
    p->IrqLine = PortAddresses[p->ComIndex].Irq;
    if (p->IrqLine >= 8) {
        p->OptionBits |= PortOption::SecondPic;
    } else {
        p->OptionBits = static_cast<std::uint16_t>(p->OptionBits & ~PortOption::SecondPic);
    }
    // The vector is set before the IRQ is unmasked; the other way round, an interrupt could reach
    // the previous owner's handler.
    if (setVector) pc::SetVector(p->IntVector, entryAddress[p->HandlerNumber - 1]);
    const std::uint16_t maskPort = MaskPortOf(p->IrqLine);
    pc::Out(maskPort, static_cast<std::uint8_t>(pc::In(maskPort) & ~MaskBitOf(p->IrqLine)));
    // The second controller reports through IRQ 2 of the first, so that line (04h) must be open as
    // well.
    if (p->IrqLine >= 8) pc::Out(PicMask, static_cast<std::uint8_t>(pc::In(PicMask) & ~0x04));
    // On a PC, OUT2 gates the chip's interrupt line; without it no interrupt reaches the
    // controller.
    p->McrCopy = static_cast<std::uint8_t>(InReg(p, UartReg::ModemControl) | McrOut2);
    OutReg(p, UartReg::ModemControl, p->McrCopy);
    // Transmit interrupts were left off above, so the next byte to send has to start the
    // transmitter.
    p->TxIdle = true;
    p->ThreIntOn = false;
}

// Undoes HookPort at the chip and the controller. The vector goes back to the saved one only on
// request, as ClosePort restores it by itself.
void UnhookPort(PortRef p, bool restoreVector) {
    pc::InterruptsOff off;
    p->McrCopy = static_cast<std::uint8_t>(p->McrCopy & ~McrOut2);
    OutReg(p, UartReg::ModemControl, p->McrCopy);
    OutReg(p, UartReg::IntEnable, 0);
    DropStatus(p);
    const std::uint16_t maskPort = MaskPortOf(p->IrqLine);
    pc::Out(maskPort, static_cast<std::uint8_t>(pc::In(maskPort) | MaskBitOf(p->IrqLine)));
    if (restoreVector) pc::SetVector(p->IntVector, FarFrom(p->SavedUart));
}

void ClosePort(PortRef& p) {
    LastPortError = 0;
    if (p == nullptr) return;
    UnhookPort(p, false);
    // RestoreUartRegisters also puts the vector back; the other branch does only that and leaves
    // speed and format as they are.
    if (p->OptionBits & PortOption::RestoreOnClose) {
        RestoreUartRegisters(p->UartBase, p->SavedUart);
    } else {
        pc::SetVector(p->IntVector, FarFrom(p->SavedUart));
        OutReg(p, UartReg::ModemControl, static_cast<std::uint8_t>(p->McrCopy & ~McrOut2));
    }
    // Comes after the restore on purpose: with both options set, as in the defaults, the lines end
    // up dropped whatever modem control value was saved.
    if (p->OptionBits & PortOption::DropOnClose) OutReg(p, UartReg::ModemControl, 0);
    DropStatus(p);
    // The reference may be the table entry itself (the program-end
    // clean-up): GiveBack empties both.
    PortRef port = p;
    // GiveBack empties the table entry first and then still reads the record. Given p itself while
    // p is that entry, it would go on through a null pointer.
    p = nullptr;
    GiveBack(port);
}

// A lineSpeed of 0 keeps the current speed and changes only the format. A speed outside 10 to
// 115200 is reported as 18903 before any register is written.
void SetLineParams(PortRef p, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
    LastPortError = 0;
    if (lineSpeed != 0) {
        if (lineSpeed < 10 || lineSpeed > 115200) {
            ReportError(p, PortCode::Class1 + PortCode::BadSpeed);
            return;
        }
        // Whole division: 9600 gives 12, while 50000 gives 2, which the chip runs as 57600.
        // LineSpeed keeps the requested number. The lower limit of 10 gives 11520, which fits in
        // 16 bits.
        const auto divisor = static_cast<std::uint16_t>(115200 / lineSpeed);
        pc::InterruptsOff off;
        OutReg(p, UartReg::LineControl, 0x80);
        OutReg(p, UartReg::Data, static_cast<std::uint8_t>(divisor));
        OutReg(p, UartReg::IntEnable, static_cast<std::uint8_t>(divisor >> 8));
        OutReg(p, UartReg::LineControl, p->LcrCopy);
        p->LineSpeed = lineSpeed;
    }
    // Values outside the tables keep within their bit fields.
    const std::uint8_t parityBits = parity < 5 ? ParityBits[parity] : 0;
    // Five to eight data bits become 0 to 3. Seven bits, even parity and one stop bit make 18h |
    // 02h | 00h = 1Ah.
    const std::uint8_t dataBitsValue = static_cast<std::uint8_t>((dataBits - 5) & 3);
    const std::uint8_t stopBitsValue = stopBits == 2 ? 0x04 : 0x00;
    p->LcrCopy = static_cast<std::uint8_t>(parityBits | dataBitsValue | stopBitsValue);
    OutReg(p, UartReg::LineControl, p->LcrCopy);
    p->Parity = parity;
    p->DataBits = dataBits;
    p->StopBits = stopBits;
    if (lineSpeed != 0) {
        // A byte caught during the change of speed may be garbage, so the status is fetched fresh
        // and the data dropped.
        p->LsrCopy = InReg(p, UartReg::LineStatus);
        p->MsrCopy = InReg(p, UartReg::ModemStatus);
        InReg(p, UartReg::Data);
        InReg(p, UartReg::IntId);
    }
}

// With fromDevice false the answer is what the record last held and the chip is not touched.
void ReadLineParams(PortRef p, std::int32_t& lineSpeed, std::uint8_t& parity, std::uint8_t& dataBits,
                    std::uint8_t& stopBits, bool fromDevice) {
    if (fromDevice) {
        std::uint8_t lcr = 0;
        std::uint16_t divisor = 0;
        {
            pc::InterruptsOff off;
            // The divisor latch must not be opened while a byte is leaving.
            WaitLineStatus(p->UartBase, LsrTransmitterEmpty, 30000);
            lcr = InReg(p, UartReg::LineControl);
            OutReg(p, UartReg::LineControl, static_cast<std::uint8_t>(lcr | 0x80));
            divisor = static_cast<std::uint16_t>(InReg(p, UartReg::Data) | InReg(p, UartReg::IntEnable) << 8);
            OutReg(p, UartReg::LineControl, lcr);
        }
        // A divisor of 0 is taken as 115200, which also avoids a division by zero.
        p->LineSpeed = divisor == 0 ? 115200 : 115200 / divisor;
        p->DataBits = static_cast<std::uint8_t>((lcr & 3) + 5);
        p->StopBits = (lcr & 0x04) ? 2 : 1;
        // The inverse of ParityBits: 1Ah shifted right by 3 is 3, so code 2, even. Values with the
        // parity enable bit clear count as none.
        switch ((lcr >> 3) & 7) {
            case 1: p->Parity = 1; break;
            case 3: p->Parity = 2; break;
            case 5: p->Parity = 3; break;
            case 7: p->Parity = 4; break;
            default: p->Parity = 0; break;
        }
    }
    lineSpeed = p->LineSpeed;
    parity = p->Parity;
    dataBits = p->DataBits;
    stopBits = p->StopBits;
}

void SetControlLines(PortRef p, bool dtr, bool rts) {
    // Built from nothing but the two arguments, so OUT2 has to be added each time or the port's
    // interrupts would stop.
    p->McrCopy = static_cast<std::uint8_t>(McrOut2 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
    OutReg(p, UartReg::ModemControl, p->McrCopy);
}

void ReadControlLines(PortRef p, bool& dtr, bool& rts) {
    p->McrCopy = InReg(p, UartReg::ModemControl);
    dtr = (p->McrCopy & 0x01) != 0;
    rts = (p->McrCopy & 0x02) != 0;
}

void SaveUartState(PortRef p, UartState& state) { SaveUartRegisters(p->UartBase, state); }

void RestoreUartState(PortRef p, UartState& state) {
    RestoreUartRegisters(p->UartBase, state);
    // The restore may have changed the line, so the copies are read again and pending causes
    // dropped.
    p->LsrCopy = InReg(p, UartReg::LineStatus);
    p->MsrCopy = InReg(p, UartReg::ModemStatus);
    InReg(p, UartReg::Data);
    InReg(p, UartReg::IntId);
}

std::uint8_t ReadLineStatus(PortRef p) {
    // The chip clears its error and break bits when read: those gathered
    // by the interrupt handler and not yet reported by a read stay.
    const std::uint8_t now = InReg(p, UartReg::LineStatus);
    p->LsrCopy = static_cast<std::uint8_t>((p->LsrCopy & (LsrOverrun | LsrParity | LsrFraming | LsrBreak)) | now);
    return p->LsrCopy;
}

// Answers from the copy because reading the chip would clear its change bits.
std::uint8_t ReadModemStatus(PortRef p) { return p->MsrCopy; }

void SetPortAddress(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
    LastPortError = 0;
    if (comIndex >= PortAddresses.size()) {
        LastPortError = PortCode::BadArgument + PortCode::Class1;
        return;
    }
    // Works on a copy, so a refused address leaves the table entry as it was. Zero for base, irq
    // or vector means not given.
    PortAddress a = PortAddresses[comIndex];
    if (base != 0) a.Base = base;
    if (irq != 0) {
        a.Irq = irq;
        // IRQ 3 gives vector 0Bh and IRQ 10 gives 72h.
        if (vector == 0) a.Vector = static_cast<std::uint8_t>(irq < 8 ? irq + 8 : irq + 0x68);
    }
    if (vector != 0) {
        a.Vector = vector;
        // The reverse: vector 0Bh gives IRQ 3 and 72h gives IRQ 10. A vector of 10h wraps in the
        // byte to A8h and is refused below.
        if (irq == 0) a.Irq = static_cast<std::uint8_t>(vector <= 0x0F ? vector - 8 : vector - 0x68);
    }
    // The values come from the BBS's data: an IRQ neither controller has
    // would unmask some other line at open and leave the port deaf.
    if (a.Irq > 15) {
        LastPortError = PortCode::BadArgument + PortCode::Class1;
        return;
    }
    PortAddresses[comIndex] = a;
    // Mode 3 keeps the next open from overwriting this entry with a standard or PS/2 address.
    if (comIndex == 2 || comIndex == 3) Ps2AddressMode = 3;
}

}  // namespace uart

void UseUartDriver() {
    // The table is replaced as a whole, so the one slot that must survive is carried over by hand.
    const auto alt = PortDriver.WriteByteAlt;
    PortDriver = PortDriverTable{
        .OpenPort = uart::OpenPort,
        .OpenPortAsIs = uart::OpenPortAsIs,
        .ClosePort = uart::ClosePort,
        .SetLineParams = uart::SetLineParams,
        .ReadLineParams = uart::ReadLineParams,
        .SetControlLines = uart::SetControlLines,
        .ReadControlLines = uart::ReadControlLines,
        .ReadByte = uart::ReadByte,
        .PeekByte = uart::PeekByte,
        .WriteByte = uart::WriteByte,
        .KickTransmitter = uart::KickTransmitter,
        .ByteWaiting = uart::ByteWaiting,
        .CanWrite = uart::CanWrite,
        .SendBreakSignal = uart::SendBreakSignal,
        .HookPort = uart::HookPort,
        .UnhookPort = uart::UnhookPort,
        .SaveUartState = uart::SaveUartState,
        .RestoreUartState = uart::RestoreUartState,
        .ReportError = ReportPortError,
        .ReadLineStatus = uart::ReadLineStatus,
        .ReadModemStatus = uart::ReadModemStatus,
        .SetHardwareFlow = uart::SetHardwareFlow,
        .HardwareFlowStatus = uart::HardwareFlowStatus,
        .SetSoftwareFlow = uart::SetSoftwareFlow,
        .SoftwareFlowStatus = uart::SoftwareFlowStatus,
        .SoftwareFlowControl = uart::SoftwareFlowControl,
        .BufferCounts = uart::BufferCounts,
        .DiscardBuffers = uart::DiscardBuffers,
        .SetPortAddress = uart::SetPortAddress,
        .WriteByteAlt = alt,  // slot 30 is the start-up's, not the selection's
    };
}

void InitUartDriver() {
    PortAddresses = StandardAddresses;
    Ps2AddressMode = 2;
    UseUartDriver();
    // The previous exit procedure must be saved before it is replaced, as UartExit hands the chain
    // back to it.
    savedExitProc = pc::ExitProc;
    pc::ExitProc = UartExit;
    entryInUse.fill(false);
    // HookPort takes the vector's new value from here, so no port can be opened before this has
    // run.
    for (std::size_t k = 0; k < EntryCount; ++k) entryAddress[k] = pc::RegisterHandler(Entries[k]);
    // Has to follow UseUartDriver, which carries over the value the slot had before.
    PortDriver.WriteByteAlt = uart::WriteByte;
}

}  // namespace comm
