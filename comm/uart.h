// The UART driver: talks to the 8250/16450/16550 chips at the COM addresses
// directly, each on an IRQ of the two interrupt controllers, with a receive
// and a transmit ring per port filled and emptied by its interrupt handler.
//
// - UseUartDriver fills slots 1..29 of PortDriver with the routines below.
// - The address table (base, IRQ, vector per COM number) with the PS/2 choice
//   for COM3/COM4 (Ps2AddressMode) and SetPortAddress.
// - Chip routines on a base address: UartType, FifoIsOn, SetFifo, and the
//   save/restore of the 12-byte UART state.
// - Eight interrupt entries, registered in the vector table; entry k serves
//   the port in port-table entry k.
// - The byte path: the handler, the rings, the break, hardware (DTR/RTS
//   against CTS/DSR) and software (XON/XOFF) flow.
//
// Registers are reached only through pc::In/pc::Out; the interrupt flag,
// vectors and handlers through pc/hw/cpu.h. Waits for a chip that never becomes
// ready are bounded by a few ticks.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "comm/port.h"
#include "pc/hw/cpu.h"

namespace comm {

// Register offsets from UartBase.
namespace UartReg {
inline constexpr std::uint16_t Data = 0;       // receive buffer / transmit holding; divisor low with DLAB
inline constexpr std::uint16_t IntEnable = 1;  // divisor high with DLAB
inline constexpr std::uint16_t IntId = 2;      // read; FIFO control on write
inline constexpr std::uint16_t FifoControl = 2;
inline constexpr std::uint16_t LineControl = 3;
inline constexpr std::uint16_t ModemControl = 4;
inline constexpr std::uint16_t LineStatus = 5;
inline constexpr std::uint16_t ModemStatus = 6;
inline constexpr std::uint16_t Scratch = 7;
}  // namespace UartReg

// UartType codes.
inline constexpr std::uint8_t NoUartType = 0;
inline constexpr std::uint8_t Uart8250B = 1;
inline constexpr std::uint8_t Uart16450 = 2;  // "8250A/16450"
inline constexpr std::uint8_t Uart16550 = 3;
inline constexpr std::uint8_t Uart16550A = 4;
// The names, 11 characters at most.
extern const std::array<std::string_view, 5> UartTypeNames;
extern const std::array<std::string_view, 5> ParityNames;

struct PortAddress {
    std::uint16_t Base;
    std::uint8_t Irq;
    std::uint8_t Vector;
};
// One entry per ComIndex 0..7.
extern std::array<PortAddress, 8> PortAddresses;
// 0 PS/2 values for COM3/COM4, 1 standard ones, 2 by IsPs2Machine (start
// value), 3 leave the table alone.
extern std::uint8_t Ps2AddressMode;

std::uint8_t UartType(std::uint16_t base, bool check);
bool FifoIsOn(std::uint16_t base);
void SetFifo(std::uint16_t base, bool enable, std::uint8_t trigger);
void SaveUartRegisters(std::uint16_t base, UartState& state);
void RestoreUartRegisters(std::uint16_t base, const UartState& state);

// The interrupt entry k (1..8) as registered in the vector table.
pc::FarPtr UartEntryAddress(int k);
// Whether interrupt entry k (1..8) is taken.
bool UartEntryInUse(int k);

void UseUartDriver();
// Start-up: the address table and settings at their start values, the eight
// entries registered and free, the driver selected, slot 30 its WriteByte,
// the driver's exit procedure chained.
void InitUartDriver();

// The driver's routines, as they sit in the slots.
namespace uart {
void OpenPort(PortRef& p, std::uint8_t comIndex, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
              std::uint8_t stopBits, std::uint16_t rxSize, std::uint16_t txSize, std::uint16_t options);
void OpenPortAsIs(PortRef& p, std::uint8_t comIndex, std::uint16_t rxSize, std::uint16_t txSize);
void ClosePort(PortRef& p);
void SetLineParams(PortRef p, std::int32_t lineSpeed, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
void ReadLineParams(PortRef p, std::int32_t& lineSpeed, std::uint8_t& parity, std::uint8_t& dataBits,
                    std::uint8_t& stopBits, bool fromDevice);
void SetControlLines(PortRef p, bool dtr, bool rts);
void ReadControlLines(PortRef p, bool& dtr, bool& rts);
void HookPort(PortRef p, bool setVector);
void UnhookPort(PortRef p, bool restoreVector);
void SaveUartState(PortRef p, UartState& state);
void RestoreUartState(PortRef p, UartState& state);
std::uint8_t ReadLineStatus(PortRef p);
std::uint8_t ReadModemStatus(PortRef p);
void SetPortAddress(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);

// The byte path.
void ReadByte(PortRef p, std::uint8_t& ch);
void PeekByte(PortRef p, std::uint8_t& ch, std::uint16_t n);
void WriteByte(PortRef p, std::uint8_t ch);
void KickTransmitter(PortRef p);
bool ByteWaiting(PortRef p);
bool CanWrite(PortRef p);
void SendBreakSignal(PortRef p);
void SetHardwareFlow(PortRef p, bool enable, std::uint16_t holdMark, std::uint16_t releaseMark, std::uint8_t options);
std::uint8_t HardwareFlowStatus(PortRef p);
void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t xoffMark, std::uint16_t xonMark, std::uint8_t options);
std::uint8_t SoftwareFlowStatus(PortRef p);
void SoftwareFlowControl(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool resume);
void BufferCounts(PortRef p, std::uint16_t& rxFree, std::uint16_t& txFree, std::uint16_t& rxUsed,
                  std::uint16_t& txUsed);
void DiscardBuffers(PortRef p, bool receive, bool transmit);

// The common body of the interrupt entries, for the port in table entry k.
void ServiceInterrupt(int k);
}  // namespace uart

}  // namespace comm
