// The FOSSIL model: interrupt 14h for the ports attached with a FOSSIL,
// functions 00h-06h, 09h-0Ch, 0Fh and 1Bh with their published registers
// and results. It drives the port's UART model as a resident driver would
// (from the machine's moments rather than an interrupt) and keeps its own
// input and output buffers. A port it does not serve gets no answer: the
// registers stay as they were, as on a PC without one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/hw/cpu.h"

namespace pc {

class ComPort;
class Hardware;

class FossilModel {
public:
    static constexpr std::size_t InputSize = 4096;
    static constexpr std::size_t OutputSize = 4096;
    // Where interrupt 14h points while a FOSSIL is loaded, and its name.
    static constexpr FarPtr Entry{0x0040, 0x0E00};
    static constexpr FarPtr Ident{0x0100, 0x0E00};

    // Serves the port from now on (and puts the driver's name into memory).
    void Serve(Hardware& hw, int index);
    void Release(int index) { ports_[index] = Port{}; }
    bool Serves(int index) const { return index >= 0 && index < 8 && ports_[index].Served; }
    // Moves bytes between the port's UART and the buffers.
    void Service(int index, ComPort& com);
    // Interrupt 14h; false when the port is not served (nothing changed).
    bool Call(Hardware& hw, Registers& regs);
    // Bytes wait in the output buffer that the next service may hand to
    // the chip (flow control does not hold them).
    bool OutputDue(int index, const ComPort& com) const;
    // The port goes away (the run ends): what the output buffer holds goes
    // to the line now, as a resident driver would go on sending it.
    void FinishOutput(int index, ComPort& com);

private:
    struct Ring {
        std::vector<std::uint8_t> Data;
        std::size_t Head = 0, Count = 0;
        bool Full() const { return Count == Data.size(); }
        void Push(std::uint8_t b) { Data[(Head + Count++) % Data.size()] = b; }
        std::uint8_t Front() const { return Data[Head]; }
        std::uint8_t Pop() {
            const std::uint8_t b = Data[Head];
            Head = (Head + 1) % Data.size();
            --Count;
            return b;
        }
        void Clear() { Head = Count = 0; }
    };
    struct Port {
        bool Served = false;
        Ring In, Out;
        bool CtsRts = false;   // 0Fh bit 1: hold sending while CTS is low; drop RTS when the input fills
        bool ObeyXon = false;  // 0Fh bit 0: the remote's XOFF/XON hold and release sending
        bool SendXon = false;  // 0Fh bit 3: XOFF/XON sent for the input buffer
        bool XoffReceived = false;
        bool XoffSent = false;
        bool RtsHeld = false;
        bool Overrun = false;  // reported once in the status
        int FlowChar = -1;     // XON/XOFF to send ahead of the output buffer
    };
    std::uint16_t Status(ComPort& com, Port& p);
    void ReleaseFlow(ComPort& com, Port& p);
    void LetCallerGo(ComPort& com, Port& p);
    void SetLine(ComPort& com, std::uint8_t params);
    std::uint8_t LineByte(ComPort& com);
    void Info(Hardware& hw, ComPort& com, Port& p, Registers& regs);

    std::array<Port, 8> ports_{};
};

}  // namespace pc
