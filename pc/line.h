// The line side of a COM port: what stands behind the UART or the FOSSIL
// model, seen as bytes and modem signals. Host forms: a network connection,
// an inherited descriptor, standard input/output, a pseudo-terminal, a serial
// device, each optionally behind the telnet filter and pacing; the test form
// is a scripted peer. None of the calls block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace pc {

// Line settings as the UART's divisor and line control give them.
struct LineSettings {
    std::uint32_t BitsPerSecond = 0;  // 0 = not set yet
    std::uint8_t DataBits = 8;
    std::uint8_t Parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 1;
};

class LineBackend {
public:
    virtual ~LineBackend() = default;

    // Bytes the caller sent, at most into.size(); 0 when none is there (or
    // while RTS is down: the caller's bytes then wait in the connection).
    virtual std::size_t Receive(std::span<std::uint8_t> into) = 0;
    // Bytes towards the caller; returns how many were taken (fewer while the
    // connection cannot take more, which shows as CTS low).
    virtual std::size_t Send(std::span<const std::uint8_t> bytes) = 0;

    // Modem signals as the UART's modem status register shows them.
    virtual bool Carrier() = 0;                        // DCD
    virtual bool ClearToSend() = 0;                    // CTS
    virtual bool DataSetReady() { return Carrier(); }  // DSR
    virtual bool RingIndicator() { return false; }     // RI

    // Modem control as the UART drives it. DTR dropped hangs the line up
    // (a network caller is disconnected); RTS dropped stops reading.
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;

    // Line errors of the last byte Receive handed out, as the line status
    // shows them (overrun 02h, parity 04h, framing 08h), taken once. A line
    // that has such a byte ends a Receive with it, so the errors belong to it.
    virtual std::uint8_t TakeLineErrors() { return 0; }
    // A break from the caller (telnet BRK, a device break), taken once. A
    // line ends a Receive before a break, so the break follows those bytes.
    virtual bool TakeBreak() { return false; }
    // The UART sends a break.
    virtual void SendBreak() {}

    // The UART's divisor or line control changed: a device takes the speed;
    // others may pace by it when configured to.
    virtual void Configure(const LineSettings&) {}

    // A host descriptor the time-slice release waits on (readable when the
    // caller sent something or hung up), or -1.
    virtual int WaitFd() const { return -1; }
    // True when bytes are waiting to go out and the release should also wake
    // when the descriptor can take them.
    virtual bool WantsWrite() const { return false; }
    // The descriptor to wait on for that: the same as WaitFd() but where the
    // caller's side has two (standard input and output).
    virtual int WriteFd() const { return WaitFd(); }
    // Waits at most maxMs until the connection can take bytes (the port goes
    // away with output left). The host forms wait on their descriptor; the
    // others, and a line that cannot tell, return at once.
    virtual void AwaitSendRoom(int /*maxMs*/) {}
    // Input the line took from its descriptor and still holds (bytes after
    // a break, a break): a Receive brings it even while the descriptor is
    // not readable.
    virtual bool HoldsInput() const { return false; }

    // Bytes the line took and still holds on their way to the caller (an
    // encoder's output the connection has not taken yet).
    virtual std::size_t Holding() const { return 0; }

    // A short description for messages ("tcp 127.0.0.1:2323", "pty /dev/pts/4").
    virtual std::string Describe() const = 0;
};

// The base of a line in front of another (a filter): every call goes to the
// inner line, so a filter overrides only what it changes. A method added to
// LineBackend is forwarded here too.
class ForwardingLine : public LineBackend {
public:
    explicit ForwardingLine(std::unique_ptr<LineBackend> inner) : inner_(std::move(inner)) {}

    std::size_t Receive(std::span<std::uint8_t> into) override { return inner_->Receive(into); }
    std::size_t Send(std::span<const std::uint8_t> bytes) override { return inner_->Send(bytes); }
    bool Carrier() override { return inner_->Carrier(); }
    bool ClearToSend() override { return inner_->ClearToSend(); }
    bool DataSetReady() override { return inner_->DataSetReady(); }
    bool RingIndicator() override { return inner_->RingIndicator(); }
    void SetDtr(bool on) override { inner_->SetDtr(on); }
    void SetRts(bool on) override { inner_->SetRts(on); }
    std::uint8_t TakeLineErrors() override { return inner_->TakeLineErrors(); }
    bool TakeBreak() override { return inner_->TakeBreak(); }
    void SendBreak() override { inner_->SendBreak(); }
    void Configure(const LineSettings& s) override { inner_->Configure(s); }
    int WaitFd() const override { return inner_->WaitFd(); }
    bool WantsWrite() const override { return inner_->WantsWrite(); }
    int WriteFd() const override { return inner_->WriteFd(); }
    void AwaitSendRoom(int maxMs) override { inner_->AwaitSendRoom(maxMs); }
    bool HoldsInput() const override { return inner_->HoldsInput(); }
    std::size_t Holding() const override { return inner_->Holding(); }
    std::string Describe() const override { return inner_->Describe(); }

protected:
    std::unique_ptr<LineBackend> inner_;
};

// What sits at a COM port's address: the chip, and whether a FOSSIL driver
// serves the port through interrupt 14h.
enum class UartKind : std::uint8_t { Uart8250B, Uart16450, Uart16550, Uart16550A };
struct ComAttachment {
    UartKind Uart = UartKind::Uart16550A;
    bool Fossil = false;
    // The speed the UART is found at (its divisor), as the BBS left it; for a
    // device, its speed. The line hears of settings only when the program
    // changes them (Configure).
    std::uint32_t BitsPerSecond = 38400;
    // Bytes move at the pace of the UART's divisor and line control (10 bit
    // times for 8N1), both ways; otherwise out as fast as the connection
    // takes them, and in (from a host connection) no faster than the chip
    // could receive them at its speed. The UART side paces, so a line need
    // not.
    bool Paced = false;
    // The port's I/O base and IRQ; 0 takes the standard ones of the COM
    // number (3F8h/4, 2F8h/3, 3E8h/4, 2E8h/3, 4220h/3, 4228h/3, 5220h/3,
    // 5228h/3). A base whose eight addresses overlap another chip's is
    // refused: nothing is attached.
    std::uint16_t Base = 0;
    std::uint8_t Irq = 0;
};

// Puts a line behind COM port comIndex + 1 (0..7) of the installed machine:
// a UART model of the given kind appears at the port's standard address
// (and the FOSSIL model answers for the port when asked). A port with
// nothing attached has no UART: its registers read FFh.
void AttachComLine(int comIndex, std::unique_ptr<LineBackend> line, ComAttachment how);
// Takes the line away again: the port's address reads FFh.
void DetachComLine(int comIndex);

}  // namespace pc
