#include "pc/hw/fossil_model.h"

#include "pc/hw/com_port.h"
#include "pc/hw/hardware.h"

namespace pc {

using namespace uart;

namespace {
constexpr std::uint8_t Xon = 0x11, Xoff = 0x13;
// Line speed codes of function 00h (bits 7..5 of AL).
constexpr std::uint32_t SpeedOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
// A wait of function 01h or 02h gives up after this long without progress.
constexpr std::uint64_t WaitLimitMs = 30000;
constexpr char IdentText[] = "Stand-in FOSSIL, revision 5";
}  // namespace

void FossilModel::Serve(Hardware& hw, int index) {
    for (std::size_t i = 0; i < sizeof IdentText; ++i)
        hw.WriteMemory({static_cast<std::uint16_t>(Ident.Offset + i), Ident.Segment},
                       static_cast<std::uint8_t>(IdentText[i]));
    Port& p = ports_[index];
    p = Port{};
    p.Served = true;
    p.In.Data.assign(InputSize, 0);
    p.Out.Data.assign(OutputSize, 0);
}

void FossilModel::Service(int index, ComPort& com) {
    Port& p = ports_[index];
    UartModel& u = com.Uart();
    if (u.Read(Lcr) & LcrDlab) return;  // the divisor is being set
    // A resident driver takes each byte as its interrupt comes; here the
    // UART is refilled from the line and drained until the line has no more
    // for now or the buffer is full.
    std::uint8_t lsr = u.Read(Lsr);
    while ((lsr & LsrDataReady) && !p.In.Full()) {
        if (lsr & LsrOverrun) p.Overrun = true;
        const std::uint8_t b = u.Read(Rbr);
        lsr = u.Read(Lsr);
        if (!(lsr & LsrDataReady)) {
            com.Pump(false);
            lsr = u.Read(Lsr);
        }
        if (p.ObeyXon && (b == Xoff || b == Xon)) {
            p.XoffReceived = b == Xoff;
            continue;
        }
        p.In.Push(b);
        // Hold the caller off when the input buffer is three quarters full.
        if (p.In.Count >= InputSize * 3 / 4) {
            if (p.CtsRts && !p.RtsHeld) {
                u.Write(Mcr, static_cast<std::uint8_t>(u.ModemControl() & ~McrRts));
                p.RtsHeld = true;
            }
            if (p.SendXon && !p.XoffSent) {
                p.XoffSent = true;
                p.FlowChar = Xoff;
            }
        }
    }
    if (!(lsr & LsrThrEmpty)) return;
    std::size_t room = u.Caps().FifoDepth > 1 && (u.Read(Iir) & 0xC0) == 0xC0 ? u.Caps().FifoDepth : 1;
    if (p.FlowChar >= 0) {
        u.Write(Thr, static_cast<std::uint8_t>(p.FlowChar));
        p.FlowChar = -1;
        --room;
    }
    const bool held = (p.CtsRts && !(u.Read(Msr) & 0x10)) || (p.ObeyXon && p.XoffReceived);
    while (!held && room > 0 && p.Out.Count > 0) {
        u.Write(Thr, p.Out.Pop());
        --room;
    }
}

bool FossilModel::OutputDue(int index, const ComPort& com) const {
    const Port& p = ports_[index];
    // The service leaves the chip alone while its divisor is being set.
    if (com.Uart().LineControl() & LcrDlab) return false;
    if (p.FlowChar >= 0) return true;
    const bool held = (p.CtsRts && !(com.Uart().ModemStatusBits() & 0x10)) || (p.ObeyXon && p.XoffReceived);
    return !held && p.Out.Count > 0;
}

void FossilModel::FinishOutput(int index, ComPort& com) {
    if (!Serves(index)) return;
    Port& p = ports_[index];
    // Each round empties the chip, so it takes at least one byte unless
    // flow control holds sending: then the caller takes no more.
    for (std::size_t round = 0; round <= OutputSize && (p.Out.Count > 0 || p.FlowChar >= 0); ++round) {
        const std::size_t before = p.Out.Count;
        const int flowChar = p.FlowChar;
        com.EmptyTransmitter();
        com.Flush();
        Service(index, com);
        if (p.Out.Count == before && p.FlowChar == flowChar) break;
    }
    com.EmptyTransmitter();
}

void FossilModel::LetCallerGo(ComPort& com, Port& p) {
    // A hold whose kind of flow control is off would never be released.
    if (!p.CtsRts && p.RtsHeld) {
        com.Uart().Write(Mcr, static_cast<std::uint8_t>(com.Uart().ModemControl() | McrRts));
        p.RtsHeld = false;
    }
    if (!p.SendXon && p.XoffSent) {
        p.XoffSent = false;
        p.FlowChar = Xon;
    }
}

void FossilModel::ReleaseFlow(ComPort& com, Port& p) {
    if (p.In.Count > InputSize / 2) return;
    if (p.RtsHeld) {
        com.Uart().Write(Mcr, static_cast<std::uint8_t>(com.Uart().ModemControl() | McrRts));
        p.RtsHeld = false;
    }
    if (p.XoffSent) {
        p.XoffSent = false;
        p.FlowChar = Xon;
    }
}

std::uint16_t FossilModel::Status(ComPort& com, Port& p) {
    UartModel& u = com.Uart();
    std::uint8_t ah = 0;
    if (p.In.Count > 0) ah |= 0x01;
    if (p.Overrun) ah |= 0x02;
    p.Overrun = false;
    if (!p.Out.Full()) ah |= 0x20;
    if (p.Out.Count == 0 && (u.Read(Lsr) & LsrTxEmpty)) ah |= 0x40;
    // AL: the modem status lines, with bit 3 always set.
    const auto al = static_cast<std::uint8_t>((u.Read(Msr) & 0xF0) | 0x08);
    return static_cast<std::uint16_t>(ah << 8 | al);
}

void FossilModel::SetLine(ComPort& com, std::uint8_t params) {
    UartModel& u = com.Uart();
    const std::uint32_t divisor = 115200 / SpeedOfCode[params >> 5];
    std::uint8_t lcr = params & 0x07;  // data bits and stop bits are laid out as in the line control register
    switch ((params >> 3) & 3) {
        case 1:
            lcr |= 0x08;  // odd
            break;
        case 3:
            lcr |= 0x18;  // even
            break;
        default:  // none
            break;
    }
    u.Write(Lcr, LcrDlab);
    u.Write(Dll, static_cast<std::uint8_t>(divisor));
    u.Write(Dlm, static_cast<std::uint8_t>(divisor >> 8));
    u.Write(Lcr, lcr);
}

std::uint8_t FossilModel::LineByte(ComPort& com) {
    const LineSettings s = com.Uart().Settings();
    // The code of the fastest listed speed not above the line's (38400 above it, 300 below).
    int code = 2;
    std::uint32_t best = 0;
    for (int c = 0; c < 8; ++c)
        if (SpeedOfCode[c] <= s.BitsPerSecond && SpeedOfCode[c] > best) {
            best = SpeedOfCode[c];
            code = c;
        }
    std::uint8_t parity = 0;
    if (s.Parity == 1) parity = 1;
    if (s.Parity == 2) parity = 3;
    return static_cast<std::uint8_t>(code << 5 | parity << 3 | (s.StopBits == 2 ? 4 : 0) | (s.DataBits - 5));
}

void FossilModel::Info(Hardware& hw, ComPort& com, Port& p, Registers& regs) {
    auto word = [](std::uint16_t v) {
        return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    };
    std::array<std::uint8_t, 19> block{};
    block[0] = 19;  // size of the block
    block[1] = 0;
    block[2] = 5;  // the revision of the FOSSIL interface it answers to
    block[3] = 1;  // driver revision
    block[4] = static_cast<std::uint8_t>(Ident.Offset);
    block[5] = static_cast<std::uint8_t>(Ident.Offset >> 8);
    block[6] = static_cast<std::uint8_t>(Ident.Segment);
    block[7] = static_cast<std::uint8_t>(Ident.Segment >> 8);
    const std::uint16_t fields[4] = {
        static_cast<std::uint16_t>(InputSize), static_cast<std::uint16_t>(InputSize - p.In.Count),
        static_cast<std::uint16_t>(OutputSize), static_cast<std::uint16_t>(OutputSize - p.Out.Count)};
    for (int i = 0; i < 4; ++i) {
        const auto w = word(fields[i]);
        block[8 + 2 * i] = w[0];
        block[9 + 2 * i] = w[1];
    }
    block[16] = 80;  // screen width and height
    block[17] = 25;
    block[18] = LineByte(com);
    const std::uint16_t n = regs.CX < block.size() ? regs.CX : static_cast<std::uint16_t>(block.size());
    for (std::uint16_t i = 0; i < n; ++i) hw.WriteMemory({static_cast<std::uint16_t>(regs.DI + i), regs.ES}, block[i]);
    regs.AX = n;
}

bool FossilModel::Call(Hardware& hw, Registers& regs) {
    const int index = regs.DX;
    if (!Serves(index)) return false;
    ComPort& com = *hw.Com(index);
    Port& p = ports_[index];
    UartModel& u = com.Uart();
    // A call is one of the machine's moments: the lines move (and the
    // buffers with them) as at a port access.
    auto refresh = [&] { hw.Moment(); };
    // Waits as the driver would, letting the machine run, until ready() or
    // the limit passes.
    auto waitFor = [&](auto ready) {
        const std::uint64_t start = hw.Time().MonotonicMs();
        while (!ready()) {
            if (hw.Time().MonotonicMs() - start >= WaitLimitMs) return false;
            hw.TimeSlice();
            refresh();
        }
        return true;
    };
    refresh();
    switch (regs.AH()) {
        case 0x00:
            SetLine(com, regs.AL());
            regs.AX = Status(com, p);
            break;
        case 0x01: {
            // A byte that could not be placed within the limit is reported
            // with the time-out bit (AH bit 7), not as sent.
            const bool placed = waitFor([&] { return !p.Out.Full(); });
            if (placed) p.Out.Push(regs.AL());
            refresh();
            regs.AX = static_cast<std::uint16_t>(Status(com, p) | (placed ? 0 : 0x8000));
            break;
        }
        case 0x02:
            if (waitFor([&] { return p.In.Count > 0; })) {
                regs.AX = p.In.Pop();
                ReleaseFlow(com, p);
                refresh();
            } else {
                regs.AX = 0xFFFF;  // nothing came
            }
            break;
        case 0x03: regs.AX = Status(com, p); break;
        case 0x04:
            regs.AX = 0x1954;
            regs.BX = 0x051B;  // revision 5, functions up to 1Bh
            u.Write(Mcr, static_cast<std::uint8_t>(u.ModemControl() | McrDtr));
            if (u.Caps().FifoDepth > 1) u.Write(Fcr, 0x81);  // the FIFO on, trigger 8; nothing cleared
            break;
        case 0x05:
            p.CtsRts = p.ObeyXon = p.SendXon = false;
            p.XoffReceived = false;
            LetCallerGo(com, p);
            break;
        case 0x06:
            u.Write(Mcr,
                    static_cast<std::uint8_t>(regs.AL() & 1 ? u.ModemControl() | McrDtr : u.ModemControl() & ~McrDtr));
            break;
        case 0x09: p.Out.Clear(); break;
        case 0x0A:
            p.In.Clear();
            ReleaseFlow(com, p);
            break;
        case 0x0B:
            if (p.Out.Full()) {
                regs.AX = 0;
            } else {
                p.Out.Push(regs.AL());
                regs.AX = 1;
                refresh();
            }
            break;
        case 0x0C: regs.AX = p.In.Count > 0 ? p.In.Front() : 0xFFFF; break;
        case 0x0F:
            p.ObeyXon = regs.AL() & 0x01;
            p.CtsRts = regs.AL() & 0x02;
            p.SendXon = regs.AL() & 0x08;
            if (!p.ObeyXon) p.XoffReceived = false;
            LetCallerGo(com, p);
            break;
        case 0x1B: Info(hw, com, p, regs); break;
        default:  // not offered: the registers stay
            break;
    }
    return true;
}

}  // namespace pc
