#include "comm/fossil.h"

#include <array>

#include "comm/utils.h"

namespace comm {

FossilDriverState Fossil;

namespace {

// FOSSIL functions (AH).
constexpr std::uint8_t FnSetLine = 0x00;
constexpr std::uint8_t FnTransmitWait = 0x01;
constexpr std::uint8_t FnReceiveWait = 0x02;
constexpr std::uint8_t FnStatus = 0x03;
constexpr std::uint8_t FnInitialise = 0x04;
constexpr std::uint8_t FnDtr = 0x06;
constexpr std::uint8_t FnPurgeOutput = 0x09;
constexpr std::uint8_t FnPurgeInput = 0x0A;
constexpr std::uint8_t FnTransmitNoWait = 0x0B;
// Line status bit 7 of a FOSSIL's answer: the call timed out.
constexpr std::uint8_t TimedOutBit = 0x80;
constexpr std::uint8_t FnPeek = 0x0C;
constexpr std::uint8_t FnFlowControl = 0x0F;
constexpr std::uint8_t FnInfo = 0x1B;

// FossilOpenPortAsIs searches upward from here, so a FOSSIL port never takes entries 1 to 8.
constexpr int FirstFossilEntry = 9;

// Where the driver's information buffer lives in the machine's memory: the
// FOSSIL writes the block there through ES:DI.
constexpr pc::FarPtr InfoBuffer{0x0000, 0x9F00};

// Line speed codes of the line byte (bits 7..5), by code.
constexpr std::array<std::int32_t, 8> SpeedOfCode{19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The code of a speed in tens of bits per second; -1 when the FOSSIL has none.
int CodeOfSpeed(std::int32_t speed) {
    // Speeds are compared after dropping the last digit, so 9600 to 9609 all give code 7. A speed
    // of 0 to 9 becomes 0, which matches no entry and ends as -1.
    if (speed < 0) return -1;
    for (std::size_t code = 0; code < SpeedOfCode.size(); ++code)
        if (SpeedOfCode[code] / 10 == speed / 10) return static_cast<int>(code);
    return -1;
}

// Moves a code into the class 1 range. BadArgument occurs in both forms: plain from SetLineParams
// and SetHardwareFlow, class 1 from PeekByte, so a caller comparing codes must use the matching
// form.
constexpr std::uint16_t Class1(std::uint16_t code) { return static_cast<std::uint16_t>(PortCode::Class1 + code); }

// One call through the shared register block.
void Call(std::uint8_t function, PortRef p) {
    // Only AH and DX are set here. A function that takes more, such as AL for DTR or ES:DI and CX
    // for the information block, needs those registers loaded before Call.
    Fossil.Regs.SetAH(function);
    Fossil.Regs.DX = p->ComIndex;
    pc::Intr(0x14, Fossil.Regs);
}

// Keeps AH as line status and AL as modem status, through the masks.
void KeepStatus(PortRef p) {
    // Valid only straight after a call that returns the status pair in AX. After a call that
    // returns a character in AL, only LsrCopy may be updated, as ReadByte and PeekByte do.
    p->LsrCopy = static_cast<std::uint8_t>(Fossil.Regs.AH() & Fossil.LineStatusMask);
    p->MsrCopy = static_cast<std::uint8_t>(Fossil.Regs.AL() & Fossil.ModemStatusMask);
}

// Leaves the unmasked answer in Fossil.Regs as well. ByteWaiting and CanWrite test AH there, so
// LineStatusMask changes what is recorded in LsrCopy but not what they answer.
void StatusCall(PortRef p) {
    Call(FnStatus, p);
    KeepStatus(p);
}

// The part of the information block used here; ReadInfo picks these fields out by their byte
// offsets.
struct InfoBlock {
    std::uint16_t InSize, InFree, OutSize, OutFree;
    std::uint8_t LineByte;
};

// Function 1Bh into the driver's buffer, filled with FFh first so that a
// FOSSIL giving a shorter block leaves the rest at FFh.
InfoBlock ReadInfo(PortRef p) {
    // With a short block the missing fields come out as FFFFh or FFh. Then size minus free is 0,
    // which BufferCounts reports as nothing used, and a line byte of FFh gives speed code 7, 9600.
    std::array<std::uint8_t, FossilInfoSize> block{};
    for (std::uint16_t i = 0; i < FossilInfoSize; ++i)
        pc::WriteMemory({static_cast<std::uint16_t>(InfoBuffer.Offset + i), InfoBuffer.Segment}, 0xFF);
    // ES:DI and CX must be loaded again for each request, since the register block is shared and a
    // call may have changed it.
    Fossil.Regs.ES = InfoBuffer.Segment;
    Fossil.Regs.DI = InfoBuffer.Offset;
    Fossil.Regs.CX = FossilInfoSize;
    Call(FnInfo, p);
    for (std::uint16_t i = 0; i < FossilInfoSize; ++i)
        block[i] = pc::ReadMemory({static_cast<std::uint16_t>(InfoBuffer.Offset + i), InfoBuffer.Segment});
    // Words are stored low byte first: bytes 00h 10h at an offset give 1000h, or 4096.
    auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(block[at] | block[at + 1] << 8); };
    return {word(0x08), word(0x0A), word(0x0C), word(0x0E), block[0x12]};
}

// Packs the settings into one line byte and records them in the port only once the FOSSIL has
// answered, so a rejected or unanswered request leaves the record as it was. A lineSpeed of 0
// means keep the recorded speed.
void SetLineParams(PortRef p, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
    LastPortError = 0;
    int code;
    if (lineSpeed == 0) {
        code = CodeOfSpeed(p->LineSpeed);
        // A recorded speed that has no code, such as 57600, is sent as code 0, which is 19200; the
        // record keeps its own figure because lineSpeed is 0. A speed asked for explicitly is
        // refused instead.
        if (code < 0) code = 0;
    } else {
        code = CodeOfSpeed(lineSpeed);
        if (code < 0) {
            ReportError(p, PortCode::BadSpeed);
            return;
        }
    }
    // Even parity is 2 for callers but 3 in the line byte; 0 and 1 are the same in both.
    std::uint8_t parityCode;
    switch (parity) {
        case 0: parityCode = 0; break;
        case 1: parityCode = 1; break;
        case 2: parityCode = 3; break;
        default: ReportError(p, PortCode::BadParity); return;
    }
    // Out of range they would spill into the neighbouring fields of the byte.
    if (dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
        ReportError(p, PortCode::BadArgument);
        return;
    }
    // Speed goes in bits 7..5, parity in 4..3, stop bits in bit 2 and data bits in 1..0. For 9600
    // 8N1 that is 7 << 5 | 0 | 0 | 3 = E3h.
    const auto lineByte = static_cast<std::uint8_t>(code << 5 | parityCode << 3 | (stopBits - 1) << 2 | (dataBits - 5));
    Fossil.Regs.SetAH(FnSetLine);
    Fossil.Regs.SetAL(lineByte);
    Fossil.Regs.DX = p->ComIndex & 7;
    // An answering FOSSIL replaces AX with the line and modem status. AX coming back exactly as
    // sent, 00h in AH and the line byte in AL, is therefore taken as no answer.
    const std::uint16_t before = Fossil.Regs.AX;
    pc::Intr(0x14, Fossil.Regs);
    if (Fossil.Regs.AX == before) {  // nobody answered
        ReportError(p, PortCode::FossilLineRefused);
        return;
    }
    if (lineSpeed != 0) p->LineSpeed = lineSpeed;
    p->Parity = parity;
    p->DataBits = dataBits;
    p->StopBits = stopBits;
}

// Answers from the port record, or with fromDriver set from the FOSSIL's information block. The
// second way does not update the record itself; FossilOpenPortAsIs gets that by passing the
// record's own fields as the results.
void ReadLineParams(PortRef p, std::int32_t& lineSpeed, std::uint8_t& parity, std::uint8_t& dataBits,
                    std::uint8_t& stopBits, bool fromDriver) {
    LastPortError = 0;
    if (!fromDriver) {
        lineSpeed = p->LineSpeed;
        parity = p->Parity;
        dataBits = p->DataBits;
        stopBits = p->StopBits;
        return;
    }
    const InfoBlock info = ReadInfo(p);
    // Three bits give 0 to 7, so the index always falls inside the eight-entry table.
    lineSpeed = SpeedOfCode[info.LineByte >> 5];
    // The block tells only the speed; the door's lines are 8N1.
    parity = 0;
    dataBits = 8;
    stopBits = 1;
}

// Only DTR reaches the line. Both states go into McrCopy, DTR in bit 0 and RTS in bit 1, and its
// other bits are kept.
void SetControlLines(PortRef p, bool dtr, bool rts) {
    LastPortError = 0;
    Fossil.Regs.SetAL(dtr ? 1 : 0);
    Call(FnDtr, p);
    // The FOSSIL has no call for RTS; it is only recorded.
    p->McrCopy = static_cast<std::uint8_t>((p->McrCopy & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

// The lines can't be read back, so this reports an error and still sets both results to true. It
// does not consult McrCopy, even though SetControlLines records the last request there.
void ReadControlLines(PortRef p, bool& dtr, bool& rts) {
    ReportError(p, Class1(PortCode::FossilUnsupported));
    dtr = true;
    rts = true;
}

// Bit 0 of the line status means a received byte is waiting. The call also refreshes LsrCopy and
// MsrCopy.
bool ByteWaiting(PortRef p) {
    LastPortError = 0;
    StatusCall(p);
    return (Fossil.Regs.AH() & 0x01) != 0;
}

// Function 02h waits for a byte, so the status is asked first and an empty buffer returns
// NothingToRead at once, with ch untouched. On a timeout ch is FFh, which is also a valid data
// byte, so callers have to look at LastPortError.
void ReadByte(PortRef p, std::uint8_t& ch) {
    LastPortError = 0;
    if (!ByteWaiting(p)) {
        ReportError(p, Class1(PortCode::NothingToRead));
        return;
    }
    Call(FnReceiveWait, p);
    if ((Fossil.Regs.AH() & 0x07) == 0x07) {
        ch = 0xFF;
        ReportError(p, Class1(PortCode::TimedOut));
        return;
    }
    ch = Fossil.Regs.AL();
    // AL holds the character this time, so there is no modem status to keep and MsrCopy stays as
    // it was.
    p->LsrCopy = static_cast<std::uint8_t>(Fossil.Regs.AH() & Fossil.LineStatusMask);
}

// Shows the next byte without taking it from the buffer. With nothing waiting ch is untouched;
// with n other than 1 it is set to FFh and the FOSSIL is not called.
void PeekByte(PortRef p, std::uint8_t& ch, std::uint16_t n) {
    LastPortError = 0;
    if (n != 1) {  // the FOSSIL shows only the next byte
        ch = 0xFF;
        ReportError(p, Class1(PortCode::BadArgument));
        return;
    }
    Call(FnPeek, p);
    if (Fossil.Regs.AH() == 0xFF) {
        ReportError(p, Class1(PortCode::NothingToRead));
        return;
    }
    ch = Fossil.Regs.AL();
    p->LsrCopy = static_cast<std::uint8_t>(Fossil.Regs.AH() & Fossil.LineStatusMask);
}

// Bit 5 of the line status means there is room for at least one more byte to send.
bool CanWrite(PortRef p) {
    LastPortError = 0;
    StatusCall(p);
    return (Fossil.Regs.AH() & 0x20) != 0;
}

void SendBreakSignal(PortRef p) { ReportError(p, Class1(PortCode::FossilUnsupported)); }

// These four have nothing to do, because the FOSSIL owns the UART and its interrupt. They still
// need to exist so that UseFossilDriver can replace another driver's routines, which would touch
// the hardware. SaveUartState leaves the caller's state block unwritten.
void HookPort(PortRef, bool) {}
void UnhookPort(PortRef, bool) {}
void SaveUartState(PortRef, UartState&) {}
void RestoreUartState(PortRef, UartState&) {}

std::uint8_t ReadLineStatus(PortRef p) {
    LastPortError = 0;
    StatusCall(p);
    return p->LsrCopy;
}

std::uint8_t ReadModemStatus(PortRef p) {
    LastPortError = 0;
    StatusCall(p);
    return p->MsrCopy;
}

// The XON/XOFF bits of function 0Fh for a software flow mode: obeying the
// remote is 01h, sending for our buffer is 08h.
std::uint8_t XonXoffBits(std::uint8_t mode) {
    // The two bits trade places and meaning: mode 1 gives 08h, mode 2 gives 01h and mode 3 gives
    // 09h.
    return static_cast<std::uint8_t>(((mode & 0x02) ? 0x01 : 0) | ((mode & 0x01) ? 0x08 : 0));
}

// One AL value sets all flow control at once. Each caller has to include the bits of the other
// kind, or changing software flow would switch hardware flow off and the reverse.
void FlowCall(PortRef p, std::uint8_t al) {
    Fossil.Regs.SetAL(al);
    Call(FnFlowControl, p);
}

// The marks are the FOSSIL's own business.
void SetHardwareFlow(PortRef p, bool enable, std::uint16_t, std::uint16_t, std::uint8_t options) {
    LastPortError = 0;
    if (enable) {
        // The FOSSIL offers RTS and CTS only together.
        if ((options & 0x0A) != 0x0A) {
            ReportError(p, PortCode::BadArgument);
            return;
        }
        // Bit 02h is RTS/CTS; the software bits are rebuilt from the recorded mode. With
        // XonXoffMode 3 the value sent is 02h | 09h = 0Bh.
        FlowCall(p, static_cast<std::uint8_t>(0x02 | XonXoffBits(p->XonXoffMode)));
        // With no UART driver behind the port, RxLineMask serves as the record that hardware flow
        // is on: SetSoftwareFlow and HardwareFlowStatus both test it for 1.
        p->RxLineMask = 1;
    } else {
        FlowCall(p, XonXoffBits(p->XonXoffMode));
        p->RxLineMask = 0;
    }
}

std::uint8_t HardwareFlowStatus(PortRef p) {
    LastPortError = 0;
    return p->RxLineMask == 1 ? 1 : 0;
}

void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t, std::uint16_t, std::uint8_t options) {
    LastPortError = 0;
    // Carries the current hardware setting over, as SetHardwareFlow does for the software bits.
    const std::uint8_t keepHardware = p->RxLineMask == 1 ? 0x02 : 0;
    if (enable) {
        FlowCall(p, static_cast<std::uint8_t>(XonXoffBits(options) | keepHardware));
        // The mode is kept in the caller's form, not the FOSSIL's, since XonXoffBits translates it
        // again on the next hardware change. Enabling with options 0 stores 0, so
        // SoftwareFlowStatus then answers off.
        p->XonXoffMode = options;
    } else {
        FlowCall(p, keepHardware);
        p->XonXoffMode = 0;
    }
}

std::uint8_t SoftwareFlowStatus(PortRef p) {
    LastPortError = 0;
    return p->XonXoffMode != 0 ? 1 : 0;
}

void SoftwareFlowControl(PortRef p, std::uint8_t, std::uint8_t, bool) {
    ReportError(p, Class1(PortCode::FossilUnsupported));
}

// Works out all four counts from one information block, so they belong to the same moment. The
// transmit figures depend on two port options: FossilExactRoom gives the real free count, and
// FossilCountsOne allows for a FOSSIL that shows one byte used when its buffer is empty.
void BufferCounts(PortRef p, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed) {
    LastPortError = 0;
    const InfoBlock info = ReadInfo(p);
    const bool countsOne = HasPortOptions(p, PortOption::FossilCountsOne);
    rxFree = info.InFree;
    rxUsed = static_cast<std::uint16_t>(info.InSize - info.InFree);
    if (HasPortOptions(p, PortOption::FossilExactRoom)) {
        txFree = info.OutFree;
        // With OutSize 4096 and OutFree 4095 the buffer is taken as empty and 4096 is returned.
        if (countsOne && info.OutFree == static_cast<std::uint16_t>(info.OutSize - 1)) txFree = info.OutSize;
    } else {
        // Only "plenty" (over 90 % free) or "none".
        txFree = 0;
        // Whole-number division means 91 % is needed: of 4096 bytes, 3727 free gives 90 and so 0,
        // while 3728 gives 91 and so 65535. The test for size 0 prevents a division by zero.
        if (info.OutSize != 0 && static_cast<std::uint32_t>(info.OutFree) * 100 / info.OutSize > 90) txFree = 65535;
    }
    txUsed = static_cast<std::uint16_t>(info.OutSize - info.OutFree);
    // The counterpart of the correction to txFree, applied whether or not exact room is asked for.
    // A single byte really queued also reads as 0 under this option.
    if (countsOne && txUsed == 1) txUsed = 0;
}

void DiscardBuffers(PortRef p, bool receive, bool transmit) {
    LastPortError = 0;
    if (receive) Call(FnPurgeInput, p);
    if (transmit) Call(FnPurgeOutput, p);
}

void SetPortAddress(std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {
    // There is no port argument to report against, so the code is stored directly.
    LastPortError = Class1(PortCode::FossilUnsupported);
}

}  // namespace

// Initialises the FOSSIL on this port and builds a record for it without changing the line
// settings. p is nulled first and set only after the record is in the table, so any failure leaves
// it null with the reason in LastPortError. The two buffer sizes are ignored.
void FossilOpenPortAsIs(PortRef& p, std::uint8_t comIndex, std::uint16_t, std::uint16_t) {
    LastPortError = 0;
    p = nullptr;
    Fossil.Regs.SetAH(FnInitialise);
    Fossil.Regs.BX = 0;
    Fossil.Regs.DX = comIndex;
    pc::Intr(0x14, Fossil.Regs);
    if (Fossil.Regs.AX != FossilSignature) {
        LastPortError = PortCode::NoFossil;
        return;
    }
    SerialPort* record = nullptr;
    if (!AllocateOrNil(record, sizeof(SerialPort))) {
        LastPortError = PortCode::NoMemory;
        return;
    }
    // Takes the lowest free entry. With none free the record just allocated is given back before
    // returning.
    int entry = FirstFossilEntry;
    while (entry <= PortTableSize && PortTableEntry(entry) != nullptr) ++entry;
    if (entry > PortTableSize) {
        ReleaseAndClear(record, sizeof(SerialPort));
        LastPortError = PortCode::NoFreeEntry;
        return;
    }
    SerialPort& port = *record;
    port.UartBase = 0;
    port.RxSize = port.TxSize = 0xFFFF;  // no rings
    port.RxBuf = port.TxBuf = nullptr;
    SetPortDefaults(port);
    // These defaults last only for a port opened as is; FossilOpenPort replaces them with its own
    // options.
    port.OptionBits = PortOption::Defaults | PortOption::FossilSendWait | PortOption::FossilCountsOne;
    // ComIndex must be in place before ReadLineParams below, because Call takes the port number
    // from the record.
    port.ComIndex = comIndex;
    port.TableIndex = static_cast<std::uint8_t>(entry);
    port.McrCopy = port.LsrCopy = 0;
    port.HasRings = false;
    port.TxQueued = false;
    port.TxIdle = true;
    port.CloseProc = FossilClosePort;
    PortTableEntry(entry) = record;
    p = record;
    // The record's fields are passed by reference, so this fills them with the FOSSIL's current
    // speed and 8N1.
    ReadLineParams(p, port.LineSpeed, port.Parity, port.DataBits, port.StopBits, true);
}

// Opens as is, then applies the line settings. If they are refused, the record is removed from the
// table and freed, and p no longer refers to a port.
void FossilOpenPort(PortRef& p, std::uint8_t comIndex, std::int32_t lineSpeed, std::uint8_t parity,
                    std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                    std::uint16_t options) {
    LastPortError = 0;
    FossilOpenPortAsIs(p, comIndex, rxSize, txSize);
    if (LastPortError != 0) return;
    SetLineParams(p, lineSpeed, parity, dataBits, stopBits);
    if (LastPortError != 0) {
        // The code stays; nothing of the port is left behind.
        PortTableEntry(p->TableIndex) = nullptr;
        ReleaseAndClear(p, sizeof(SerialPort));
        return;
    }
    // Of the options set by the as-is open only SecondPic can survive. FossilSendWait and
    // FossilCountsOne therefore hold only if the caller passes them in options.
    p->OptionBits = static_cast<std::uint16_t>(options | (p->OptionBits & PortOption::SecondPic));
}

// Takes the record out of the table and frees it. Closing a null port does nothing and counts as
// success.
void FossilClosePort(PortRef& p) {
    LastPortError = 0;
    if (p == nullptr) return;
    // No FOSSIL call: the FOSSIL stays initialised and DTR as it is, so the
    // caller is still there when the BBS takes the line back.
    SerialPort* record = p;
    // The entry is cleared only if it still points to this record, so a stale index cannot drop
    // another port. The local copy of the pointer is needed because clearing the entry also clears
    // p when p is that entry.
    const int entry = record->TableIndex;
    if (entry >= 1 && entry <= PortTableSize && PortTableEntry(entry) == record) PortTableEntry(entry) = nullptr;
    // p may be the table entry itself (the program-end clean-up passes it).
    p = nullptr;
    ReleaseAndClear(record, sizeof(SerialPort));
}

void FossilWriteByte(PortRef p, std::uint8_t ch) {
    LastPortError = 0;
    Fossil.Regs.SetAL(ch);
    const bool wait = HasPortOptions(p, PortOption::FossilSendWait);
    Call(wait ? FnTransmitWait : FnTransmitNoWait, p);
    // Without wait the FOSSIL answers 0 when it did not take the byte; with
    // wait, the time-out bit says it gave up. Either is the write's failure.
    if ((!wait && Fossil.Regs.AX == 0) || (wait && (Fossil.Regs.AH() & TimedOutBit) != 0)) {
        ReportError(p, Class1(PortCode::NoRoom));
        return;
    }
    KeepStatus(p);
}

// Can be called again to switch back from another driver. It changes only the routine table and
// leaves open ports, the masks and the register block alone.
void UseFossilDriver() {
    PortDriver.OpenPort = FossilOpenPort;
    PortDriver.OpenPortAsIs = FossilOpenPortAsIs;
    PortDriver.ClosePort = FossilClosePort;
    PortDriver.SetLineParams = SetLineParams;
    PortDriver.ReadLineParams = ReadLineParams;
    PortDriver.SetControlLines = SetControlLines;
    PortDriver.ReadControlLines = ReadControlLines;
    PortDriver.ReadByte = ReadByte;
    PortDriver.PeekByte = PeekByte;
    PortDriver.WriteByte = FossilWriteByte;
    // KickTransmitter stays: only ports with rings use it.
    PortDriver.ByteWaiting = ByteWaiting;
    PortDriver.CanWrite = CanWrite;
    PortDriver.SendBreakSignal = SendBreakSignal;
    PortDriver.HookPort = HookPort;
    PortDriver.UnhookPort = UnhookPort;
    PortDriver.SaveUartState = SaveUartState;
    PortDriver.RestoreUartState = RestoreUartState;
    PortDriver.ReportError = ReportPortError;
    PortDriver.ReadLineStatus = ReadLineStatus;
    PortDriver.ReadModemStatus = ReadModemStatus;
    PortDriver.SetHardwareFlow = SetHardwareFlow;
    PortDriver.HardwareFlowStatus = HardwareFlowStatus;
    PortDriver.SetSoftwareFlow = SetSoftwareFlow;
    PortDriver.SoftwareFlowStatus = SoftwareFlowStatus;
    PortDriver.SoftwareFlowControl = SoftwareFlowControl;
    PortDriver.BufferCounts = BufferCounts;
    PortDriver.DiscardBuffers = DiscardBuffers;
    PortDriver.SetPortAddress = SetPortAddress;
}

// WriteByteAlt is set here and not in UseFossilDriver, so selecting the driver again later leaves
// that slot as it is.
void InitFossilDriver() {
    Fossil = FossilDriverState{};
    UseFossilDriver();
    PortDriver.WriteByteAlt = FossilWriteByte;
}

}  // namespace comm
