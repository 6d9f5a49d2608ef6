// The port layer: one way to use a serial port whichever driver moves the
// bytes.
//
// - SerialPort: one open port (line settings, the two rings with their counts,
//   copies of the UART's registers, flow state, options, hooks), on the heap.
// - PortTable: 36 entries that know every open port (entries 1..8 for UART
//   ports, whose interrupt entry has the same number; 9..36 for the others).
// - PortDriver: 30 procedure slots that the selected driver fills; an empty
//   slot is a stub that answers 8905 (and false or 0 where it answers).
// - The driver-independent operations over the slots: string and block
//   writes, draining, queue questions, DTR/RTS helpers, modem status,
//   carrier, option bits, the abort check, and the PS/2 test.
// - The program-end clean-up that closes every port still open through its
//   own CloseProc.
//
// Nothing here stops the program: failures are codes in LastPortError,
// reported through the driver's ReportError slot.
#pragma once

#include <array>
#include <cstdint>

#include "comm/last_port_error.h"
#include "comm/timers.h"
#include "pc/pstring.h"

namespace comm {

// Codes of the port layer and its drivers (10000 is often added: the class).
namespace PortCode {
inline constexpr std::uint16_t Ok = 0;
inline constexpr std::uint16_t NoMemory = 8;
inline constexpr std::uint16_t NoFreeEntry = 2900;
inline constexpr std::uint16_t Overrun = 2901;
inline constexpr std::uint16_t ParityError = 2902;
inline constexpr std::uint16_t FramingError = 2903;
inline constexpr std::uint16_t NoRoom = 2921;  // UART ReadByte: also bytes lost since the last read
inline constexpr std::uint16_t NothingToRead = 2922;
inline constexpr std::uint16_t TimedOut = 2923;
inline constexpr std::uint16_t StringCut = 2924;
inline constexpr std::uint16_t StringTooLong = 2925;
inline constexpr std::uint16_t Aborted = 2926;
inline constexpr std::uint16_t NoFossil = 2950;
inline constexpr std::uint16_t FossilLineRefused = 8900;
inline constexpr std::uint16_t BadSizeOrMark = 8901;
inline constexpr std::uint16_t BadSpeed = 8903;
inline constexpr std::uint16_t BadArgument = 8904;
inline constexpr std::uint16_t NoRoutine = 8905;
inline constexpr std::uint16_t NoUart = 8906;
inline constexpr std::uint16_t BadParity = 8907;
inline constexpr std::uint16_t NeedsRings = 8910;
inline constexpr std::uint16_t FossilUnsupported = 8911;
inline constexpr std::uint16_t Class1 = 10000;
}  // namespace PortCode

// OptionBits of a port.
namespace PortOption {
inline constexpr std::uint16_t ReturnPartial = 0x0001;  // string reads may return what is there
inline constexpr std::uint16_t KeepTerminator = 0x0002;
inline constexpr std::uint16_t WritePartial = 0x0004;  // writes may send part of a string or block
inline constexpr std::uint16_t IgnoreCase = 0x0008;
inline constexpr std::uint16_t RestoreOnClose = 0x0010;  // closing puts back SavedUart
inline constexpr std::uint16_t DropOnClose = 0x0020;     // closing drops DTR, RTS and OUT2
inline constexpr std::uint16_t RaiseOnOpen = 0x0040;     // the UART OpenPort raises DTR and RTS
inline constexpr std::uint16_t SecondPic = 0x1000;       // UART: IRQ on the second controller (driver's own)
inline constexpr std::uint16_t FossilSendWait = 0x2000;
inline constexpr std::uint16_t FossilExactRoom = 0x4000;
inline constexpr std::uint16_t FossilCountsOne = 0x8000;
inline constexpr std::uint16_t Defaults = 0x0077;
}  // namespace PortOption

struct SerialPort;
// A port reference ("var P" where a slot may empty or fill it).
using PortRef = SerialPort*;

using ClosePortProc = void (*)(PortRef& p);
// Gets the port's HookData and a copy of the code being reported.
using ErrorHookProc = void (*)(void* hookData, std::uint16_t& code);
using AbortCheckFunc = bool (*)();

// The UART state kept at open and around a DOS shell: byte 1 interrupt
// enable, 2 modem control, 3 line control, 4/5 divisor low/high, 6 interrupt
// identification (16550A only), 8..11 the vector's far address (offset low,
// offset high, segment low, segment high); 0 and 7 unused.
using UartState = std::array<std::uint8_t, 12>;

void DefaultErrorHook(void* hookData, std::uint16_t& code);
bool DefaultAbortCheck();

// One open port. Fields in the system's order; the opening driver sets every
// one of them.
struct SerialPort {
    std::uint16_t UartBase;
    std::uint16_t OptionBits;
    std::uint16_t RxSize;
    std::uint16_t RxCount;
    std::uint16_t TxSize;
    std::uint16_t TxCount;
    std::uint16_t RxLost;  // dropped on a full receive ring since the last read
    std::uint16_t XoffMark;
    std::uint16_t XonMark;
    std::uint16_t HoldMark;
    std::uint16_t ReleaseMark;
    std::int32_t LineSpeed;
    std::uint8_t* RxBuf;  // storage; RxWrite where the next byte goes, RxRead the next to hand out
    std::uint8_t* RxWrite;
    std::uint8_t* RxRead;
    std::uint8_t* RxEnd;  // one past the end
    std::uint8_t* TxBuf;
    std::uint8_t* TxWrite;
    std::uint8_t* TxRead;
    std::uint8_t* TxEnd;
    std::uint8_t ComIndex;  // 0 = COM1
    std::uint8_t IntVector;
    std::uint8_t IrqLine;
    std::uint8_t TableIndex;     // 1..36
    std::uint8_t HandlerNumber;  // 1..8 (UART)
    std::uint8_t MsrCopy;        // modem status with the kept change bits; bit 7 carrier
    std::uint8_t McrCopy;        // bit 0 DTR, bit 1 RTS, bit 3 OUT2
    std::uint8_t LsrCopy;        // error and break bits accumulated until read
    std::uint8_t LcrCopy;
    std::uint8_t XonXoffMode;  // bit 0 send XOFF/XON for our ring, bit 1 obey the remote's
    bool XoffReceived;
    bool XoffSent;
    std::uint8_t XonChar;
    std::uint8_t XoffChar;
    bool BreakSeen;
    bool TxIdle;  // the transmitter stopped and needs a start
    bool TxQueued;
    bool ThreIntOn;
    bool HasRings;
    bool IsType8250B;
    std::uint8_t Parity;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t DataBits;
    std::uint8_t StopBits;
    std::uint8_t TxHold;  // 0 not held, 1 by CTS/DSR, 2 by XOFF
    std::uint8_t TxLineLevels;
    std::uint8_t TxLineMask;  // modem-status bits watched before sending (CTS 10h, DSR 20h)
    std::uint8_t RxLineLevels;
    std::uint8_t RxLineMask;  // modem-control bits used for receive flow (DTR 1, RTS 2)
    bool RemoteHeld;
    bool TransferRunning;  // ReportError then stores codes modulo 10000
    ClosePortProc CloseProc;
    ErrorHookProc ErrorHook;
    void* HookData;
    AbortCheckFunc AbortCheck;
    UartState SavedUart;
};

// The 30 slots, in the system's order.
struct PortDriverTable {
    void (*OpenPort)(PortRef& p, std::uint8_t comIndex, std::int32_t lineSpeed, std::uint8_t parity,
                     std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize,
                     std::uint16_t options);
    void (*OpenPortAsIs)(PortRef& p, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize);
    void (*ClosePort)(PortRef& p);
    void (*SetLineParams)(PortRef p, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
                          std::uint8_t stopBits);
    void (*ReadLineParams)(PortRef p, std::int32_t& lineSpeed, std::uint8_t& parity, std::uint8_t& dataBits,
                           std::uint8_t& stopBits, bool fromDevice);
    void (*SetControlLines)(PortRef p, bool dtr, bool rts);
    void (*ReadControlLines)(PortRef p, bool& dtr, bool& rts);
    void (*ReadByte)(PortRef p, std::uint8_t& ch);
    void (*PeekByte)(PortRef p, std::uint8_t& ch, std::uint16_t n);  // n = 1: the next byte
    void (*WriteByte)(PortRef p, std::uint8_t ch);
    void (*KickTransmitter)(PortRef p);
    bool (*ByteWaiting)(PortRef p);
    bool (*CanWrite)(PortRef p);
    void (*SendBreakSignal)(PortRef p);
    void (*HookPort)(PortRef p, bool setVector);
    void (*UnhookPort)(PortRef p, bool restoreVector);
    void (*SaveUartState)(PortRef p, UartState& state);
    void (*RestoreUartState)(PortRef p, UartState& state);
    void (*ReportError)(PortRef p, std::uint16_t code);
    std::uint8_t (*ReadLineStatus)(PortRef p);
    std::uint8_t (*ReadModemStatus)(PortRef p);
    void (*SetHardwareFlow)(PortRef p, bool enable, std::uint16_t holdMark, std::uint16_t releaseMark,
                            std::uint8_t options);
    std::uint8_t (*HardwareFlowStatus)(PortRef p);  // 0 off, 1 on, 2 we are held, 3 we hold, 4 both
    void (*SetSoftwareFlow)(PortRef p, bool enable, std::uint16_t xoffMark, std::uint16_t xonMark,
                            std::uint8_t options);
    std::uint8_t (*SoftwareFlowStatus)(PortRef p);
    void (*SoftwareFlowControl)(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool resume);
    void (*BufferCounts)(PortRef p, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                         std::uint16_t& txUsed);
    void (*DiscardBuffers)(PortRef p, bool receive, bool transmit);
    void (*SetPortAddress)(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);
    void (*WriteByteAlt)(PortRef p, std::uint8_t ch);  // filled by each driver's start-up, never called
};

extern PortDriverTable PortDriver;

namespace uart {
std::uint8_t ReadModemStatus(PortRef p);  // the UART driver's slot (comm/uart.h)
}
// The table with every slot at its stub (ReportError at the shared routine).
PortDriverTable StubDriver();

inline constexpr int PortTableSize = 36;
// Entries 1..36 live at [entry - 1].
extern std::array<PortRef, PortTableSize> PortTable;
inline PortRef& PortTableEntry(int entry) { return PortTable[static_cast<std::size_t>(entry - 1)]; }

// The routine both drivers put into the ReportError slot: LastPortError :=
// code; a hook other than the default gets HookData and a copy of the code;
// then, while TransferRunning, LastPortError := LastPortError mod 10000.
void ReportPortError(PortRef p, std::uint16_t code);
// Calls the slot.
inline void ReportError(PortRef p, std::uint16_t code) { PortDriver.ReportError(p, code); }

// The fields a driver's open shares with the other driver: flow control off,
// XON 11h / XOFF 13h, rings and counts empty, OptionBits 0077h, the default
// hooks, TransferRunning false. The driver sets the rest.
void SetPortDefaults(SerialPort& p);

// The driver-independent operations.
bool TimedOutOrAborted(PortRef p, TickTimer t);  // 2923 time-out, 2926 aborted
void WriteString(PortRef p, const pc::PString& s);
// Copies into the transmit ring with at most two moves (ports with rings).
void WriteBlock(PortRef p, const std::uint8_t* buf, std::uint16_t len, std::uint16_t& written);
void DiscardInput(PortRef p);
void DiscardOutput(PortRef p);
std::uint16_t InputQueued(PortRef p);
std::uint16_t OutputQueued(PortRef p);
std::uint16_t OutputRoom(PortRef p);
void DrainOutput(PortRef p, std::uint16_t timeout);
void HardwareFlowOn(PortRef p, std::uint16_t holdMark, std::uint16_t releaseMark, std::uint8_t options);
void SetDtr(PortRef p, bool on);
void SetRts(PortRef p, bool on);
// MsrCopy as the driver reports it; afterwards only the Keep bits stay.
std::uint8_t TakeModemStatus(PortRef p, std::uint8_t keep);
// Bit 7 of TakeModemStatus(p, FFh). The UART driver's slot answers MsrCopy
// itself, as its interrupt handler keeps it: taking it would store the byte
// back as it is and keep all of its bits, so there the look is a read of that
// one byte (it is asked before every byte the door writes).
inline bool CarrierPresent(PortRef p) {
    if (PortDriver.ReadModemStatus == uart::ReadModemStatus) return (p->MsrCopy & 0x80) != 0;
    return (TakeModemStatus(p, 0xFF) & 0x80) != 0;
}
bool TransmitterEmpty(PortRef p);
void SetAbortCheck(PortRef p, AbortCheckFunc f);
void SetPortOptions(PortRef p, std::uint16_t bits);  // 1000h is never changed here
void ClearPortOptions(PortRef p, std::uint16_t bits);
bool HasPortOptions(PortRef p, std::uint16_t bits);
bool IsPs2Machine();

// A poll that found nothing to do gives the time slice back through the
// machine, so a waiting door costs no processor time; the bound stays the
// caller's tick timer.
void IdlePoll();

// Start-up: every slot at its stub, the table emptied, the clean-up chained
// into the program's exit procedures. Runs before the drivers' start-ups.
void InitPortLayer();
// The program-end clean-up (also what the exit chain calls): every port still
// in the table is closed through its CloseProc, entries 1..36 in order.
void ClosePortsAtExit();

}  // namespace comm
