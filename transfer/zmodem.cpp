#include "transfer/zmodem.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/utils.h"
#include "transfer/checks.h"

namespace transfer {

namespace {

constexpr std::uint8_t Can = 0x18;
constexpr std::uint8_t Backspace = 0x08;
// A CRC-32 register run over a frame and then over its inverted check, low byte first, ends at
// this value when nothing was damaged, so ReadBinaryHeader compares with it instead of assembling
// the received check.
constexpr std::uint32_t Crc32Residue = 0xDEBB20E3;

TransferPort& PortOf(ZmodemSender& z) { return *z.Proto->Port; }

// One register serves both checks and Crc32On picks the width, so the flag has to be settled
// before StartCheck and stay put until the check is closed.
void AddToCheck(ZmodemSender& z, std::uint8_t b) {
    std::uint32_t& reg = z.Proto->CheckRegister;
    if (z.Crc32On) {
        reg = comm::Crc32Table[(reg ^ b) & 0xFF] ^ (reg >> 8);
    } else {
        reg = comm::UpdateCrc16(b, static_cast<std::uint16_t>(reg));
    }
}

void StartCheck(ZmodemSender& z) { z.Proto->CheckRegister = z.Crc32On ? 0xFFFFFFFF : 0; }

// The escaped form of one byte after the byte `last` went out: 1 or 2 bytes.
int EscapeInto(bool escapeControls, std::uint8_t last, std::uint8_t ch, std::uint8_t* out) {
    bool escape = false;
    if (escapeControls && (ch & 0x60) == 0) {
        escape = true;
    } else if ((ch & 0x11) == 0) {
        escape = false;  // no byte with both bits clear needs it
    } else {
        switch (ch) {
            case 0x10:
            case 0x11:
            case 0x13:
            case 0x18:
            case 0x90:
            case 0x91:
            case 0x93: escape = true; break;
            default:
                // "@" CR, in either parity, is a modem's command end.
                escape = (ch & 0x7F) == 0x0D && (last & 0x7F) == 0x40;
        }
    }
    if (!escape) {
        out[0] = ch;
        return 1;
    }
    out[0] = ZDLE;
    // The XOR moves a control byte out of the control range: 11h goes out as ZDLE 51h, and CR
    // after @ as ZDLE 4Dh. ReadEscaped undoes it with the same XOR.
    out[1] = static_cast<std::uint8_t>(ch ^ 0x40);
    return 2;
}

// What EscapeInto makes of each byte, looked up once per byte of a block:
// the one or two bytes on the line (two bytes are copied either way, and
// only `length` of them kept), or, for the bytes whose form depends on the
// byte before (CR in either parity), that EscapeInto is to be asked.
struct WireForm {
    std::uint8_t bytes[2];
    std::uint8_t length;
    bool afterLast;
};
// Besides the forms, the values of a byte's low seven bits that any byte
// that does not stand for itself has: without the control escapes they are
// few (ZDLE, DLE, XON, XOFF and CR), and a word of eight bytes is compared
// against all of them at once, so a run of bytes that need nothing passes
// eight at a time.
struct WireForms {
    std::array<WireForm, 256> Forms{};
    static constexpr int MostSuspects = 6;
    std::uint8_t Suspects[MostSuspects]{};
    int SuspectCount = -1;  // -1: too many for the word test
};

WireForms MakeWireForms(bool escapeControls) {
    WireForms t{};
    bool suspect[128]{};
    for (unsigned ch = 0; ch < 256; ++ch) {
        WireForm& f = t.Forms[ch];
        f.length = static_cast<std::uint8_t>(EscapeInto(escapeControls, 0, static_cast<std::uint8_t>(ch), f.bytes));
        for (unsigned last = 0; last < 256; ++last) {
            std::uint8_t out[2]{};
            const int n =
                EscapeInto(escapeControls, static_cast<std::uint8_t>(last), static_cast<std::uint8_t>(ch), out);
            f.afterLast = f.afterLast || n != f.length;
        }
        if (f.afterLast || f.length != 1 || f.bytes[0] != ch) suspect[ch & 0x7F] = true;
    }
    int count = 0;
    for (unsigned low = 0; low < 128; ++low) {
        if (!suspect[low]) continue;
        if (count == WireForms::MostSuspects) return t;  // too many: no word test
        t.Suspects[count++] = static_cast<std::uint8_t>(low);
    }
    t.SuspectCount = count;
    return t;
}

// Whether any of the eight bytes of word may need more than itself: one of
// them has the low seven bits of a suspect. With those bits alone every
// byte is below 80h, so a byte that matches (XOR 0) is the only way the
// subtraction can set a byte's top bit.
bool AnySuspect(const WireForms& t, std::uint64_t word) {
    constexpr std::uint64_t Ones = 0x0101010101010101, Tops = 0x8080808080808080;
    const std::uint64_t low = word & ~Tops;
    std::uint64_t hits = 0;
    for (int i = 0; i < t.SuspectCount; ++i) hits |= (low ^ (Ones * t.Suspects[i])) - Ones;
    return (hits & Tops) != 0;
}

// Made at the first send that needs them, not by the compiler: asking
// EscapeInto for every pair of bytes is more than some compilers will work out
// at compile time, and a door that sends nothing should not pay for them at
// start-up.
const WireForms& Forms(bool escapeControls) {
    static const WireForms plain = MakeWireForms(false);
    static const WireForms controls = MakeWireForms(true);
    return escapeControls ? controls : plain;
}

// The escaped form of a block after the byte `last` went out; its length.
// out has room for twice the block.
std::size_t EscapeBlock(bool escapeControls, std::uint8_t last, std::span<const std::uint8_t> in, std::uint8_t* out) {
    const WireForms& table = Forms(escapeControls);
    const WireForm* forms = table.Forms.data();
    std::size_t n = 0;
    auto put = [&](std::uint8_t ch) {
        const WireForm& f = forms[ch];
        if (f.afterLast) [[unlikely]] {
            n += static_cast<std::size_t>(EscapeInto(escapeControls, n > 0 ? out[n - 1] : last, ch, out + n));
            return;
        }
        std::memcpy(out + n, f.bytes, 2);
        n += f.length;
    };
    std::size_t i = 0;
    if (table.SuspectCount >= 0) {
        for (; i + 8 <= in.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, in.data() + i, 8);
            if (!AnySuspect(table, word)) {
                std::memcpy(out + n, &word, 8);
                n += 8;
                continue;
            }
            for (std::size_t k = i; k < i + 8; ++k) put(in[k]);
        }
    }
    for (; i < in.size(); ++i) put(in[i]);
    return n;
}

// High digit first and not escaped, as hex digits cannot be mistaken for control bytes. The byte
// is not added to the check; PutHexHeader does that itself.
void PutHexByte(ZmodemSender& z, std::uint8_t b) {
    static constexpr char digits[] = "0123456789abcdef";
    TransferPort& port = PortOf(z);
    port.WriteByte(static_cast<std::uint8_t>(digits[b >> 4]));
    port.WriteByte(static_cast<std::uint8_t>(digits[b & 0x0F]));
}

// The check of a binary header or subpacket, through the escaper.
void PutCheck(ZmodemSender& z) {
    std::uint32_t reg = z.Proto->CheckRegister;
    if (z.Crc32On) {
        // CRC-32 goes out inverted with its low byte first. CRC-16 below is first run over two
        // zero bytes and goes high byte first, which brings the other end's register to 0, the
        // test the header readers here make too.
        reg = ~reg;
        for (int i = 0; i < 4; ++i) PutEscaped(z, static_cast<std::uint8_t>(reg >> (8 * i)));
    } else {
        AddToCheck(z, 0);
        AddToCheck(z, 0);
        reg = z.Proto->CheckRegister;
        PutEscaped(z, static_cast<std::uint8_t>(reg >> 8));
        PutEscaped(z, static_cast<std::uint8_t>(reg));
    }
}

// Plain reader: one byte with XON/XOFF skipped, low 7 bits; false when none
// is left. Five CANs in a row cancel.
bool ReadPlain(ZmodemSender& z, std::uint8_t& out) {
    TransferPort& port = PortOf(z);
    while (port.ByteWaiting()) {
        std::uint8_t b = port.ReadByte();
        if ((b & 0x7F) == XON || (b & 0x7F) == XOFF) continue;
        out = b & 0x7F;
        if (b == Can) {
            // The cancel is signalled through LastPortError while the byte is still handed back
            // with true, so the caller has to look at both.
            if (++z.CancelRun >= 5) ReportError(port, ErrCancelled);
        } else {
            z.CancelRun = 0;
        }
        return true;
    }
    return false;
}

std::uint8_t HexDigit(ZmodemSender& z, std::uint8_t b) {
    if (b == Can) {
        if (++z.CancelRun >= 5) ReportError(PortOf(z), ErrCancelled);
    } else {
        z.CancelRun = 0;
    }
    static constexpr std::string_view digits = "0123456789abcdef";
    std::size_t at = digits.find(static_cast<char>(b));
    // A byte that is not a lowercase hex digit counts as 0, which leaves it to the header's check
    // to refuse the damage.
    return at == std::string_view::npos ? 0 : static_cast<std::uint8_t>(at);
}

void HeaderFailed(ZmodemSender& z) {
    ReportError(PortOf(z), ErrBadHeaderReported);
    ++z.Proto->ErrorCount;
    z.HeaderPhase = 0;
}

// Keeps the byte at position pos of a header: the type, then ZP0..ZP3 (the
// check bytes after them are only added to the check).
void TakeHeaderByte(ZmodemSender& z, std::uint8_t pos, std::uint8_t b) {
    if (pos == 0) {
        z.InFrameType = b;
    } else if (pos <= 4) {
        z.InHeader[pos - 1] = b;
    }
}

void ReadHexHeader(ZmodemSender& z) {
    TransferPort& port = PortOf(z);
    if (!port.ByteWaiting()) return;
    // A header byte is two digits that may arrive in different calls. HexAccum holds the first,
    // shifted up, until the second is there: 0 then 9 gives 09h.
    if (!z.HexNibblePending) {
        z.HexAccum = static_cast<std::uint8_t>(HexDigit(z, port.ReadByte()) << 4);
        if (!port.ByteWaiting()) {
            z.HexNibblePending = true;
            return;
        }
    }
    z.HexNibblePending = false;
    std::uint8_t value = static_cast<std::uint8_t>(z.HexAccum + HexDigit(z, port.ReadByte()));
    if (comm::LastPortError == ErrCancelled) return;
    // The hex form carries CRC-16 whatever was agreed for data, so the flag is switched off as the
    // type byte arrives.
    if (z.HexPos == 0) {
        z.Crc32On = false;
        z.Proto->CheckRegister = 0;
    }
    AddToCheck(z, value);
    TakeHeaderByte(z, z.HexPos, value);
    // Position 0 is the type, 1 to 4 are the header bytes, 5 and 6 the check. As the check runs
    // through the register too, an intact header leaves 0 there.
    if (z.HexPos == 6) {
        if ((z.Proto->CheckRegister & 0xFFFF) == 0) {
            z.HeaderPhase = 6;
        } else {
            HeaderFailed(z);
        }
    }
    ++z.HexPos;
}

// Escaped reader: true with a byte; false while the byte after a ZDLE is
// still missing, for a skipped byte, or on a cancel.
bool ReadEscaped(ZmodemSender& z, std::uint8_t& out) {
    TransferPort& port = PortOf(z);
    z.SkipByte = false;
    if (!z.ZdleSeen) {
        std::uint8_t b = port.ReadByte();
        if (b == XON || b == XOFF || b == (0x80 | XON) || b == (0x80 | XOFF)) {
            z.SkipByte = true;
            return false;
        }
        if (b != ZDLE) {
            z.CancelRun = 0;
            out = b;
            return true;
        }
        // ZDLE and CAN are the same byte, so each one read here counts towards a cancel until an
        // ordinary byte clears the run.
        if (++z.CancelRun > 5) {
            ReportError(port, ErrCancelled);
            return false;
        }
    }
    if (!port.ByteWaiting()) {
        z.ZdleSeen = true;
        return false;
    }
    z.ZdleSeen = false;
    std::uint8_t b = port.ReadByte();
    switch (b) {
        case Can:
            if (++z.CancelRun == 5) ReportError(port, ErrCancelled);
            out = Can;
            return comm::LastPortError != ErrCancelled;
        // These end a subpacket rather than stand for data; the caller learns it from
        // LastPortError, as the byte itself is returned like data.
        case ZCRCE: comm::LastPortError = EndCrcE; break;
        case ZCRCG: comm::LastPortError = EndCrcG; break;
        case ZCRCQ: comm::LastPortError = EndCrcQ; break;
        case ZCRCW: comm::LastPortError = EndCrcW; break;
        case 'l': b = 0x7F; break;
        case 'm': b = 0xFF; break;
        default: b ^= 0x40; break;
    }
    z.CancelRun = 0;
    out = b;
    return true;
}

void ReadBinaryHeader(ZmodemSender& z, bool crc32) {
    if (!PortOf(z).ByteWaiting()) return;
    std::uint8_t b = 0;
    if (!ReadEscaped(z, b)) return;
    // The letter before the header chose the check, so flag and register are set up with the first
    // byte. The check then ends at position 6 for CRC-16 and at 8 for CRC-32.
    if (z.BinPos == 0) {
        z.Crc32On = crc32;
        StartCheck(z);
    }
    AddToCheck(z, b);
    TakeHeaderByte(z, z.BinPos, b);
    if (!crc32 && z.BinPos == 6) {
        if ((z.Proto->CheckRegister & 0xFFFF) == 0)
            z.HeaderPhase = 6;
        else
            HeaderFailed(z);
    } else if (crc32 && z.BinPos == 8) {
        if (z.Proto->CheckRegister == Crc32Residue)
            z.HeaderPhase = 6;
        else
            HeaderFailed(z);
    }
    ++z.BinPos;
}

// Also clears up after a failed CreateZmodem, when one or both buffers are not there yet.
// DestroyTransfer closes a source still open, and the record goes last because the others hang on
// it.
void ReleaseParts(ZmodemSender*& z) {
    comm::ReleaseAndClear(z->RawBlock, RawBlockSize);
    comm::ReleaseAndClear(z->EncodedBlock, EncodedBlockSize);
    DestroyTransfer(z->Proto);
    comm::ReleaseAndClear(z, sizeof(ZmodemSender));
}

}  // namespace

void CreateZmodem(ZmodemSender*& z, TransferPort* port) {
    comm::LastPortError = 0;
    z = nullptr;
    TransferState* p = nullptr;
    CreateTransfer(p, port, 0);
    if (p == nullptr) return;
    ZmodemSender* s = nullptr;
    if (!comm::AllocateOrNil(s, sizeof(ZmodemSender))) {
        DestroyTransfer(p);
        ReportError(*port, ErrNoMemory);
        return;
    }
    s->Proto = p;
    if (port->HasRings() && port->TxSize() < SmallestTxRing) {
        ReleaseParts(s);
        comm::LastPortError = ErrTxRingTooSmall;
        return;
    }
    if (!comm::AllocateOrNil(s->RawBlock, RawBlockSize) || !comm::AllocateOrNil(s->EncodedBlock, EncodedBlockSize)) {
        ReleaseParts(s);
        ReportError(*port, ErrNoMemory);
        return;
    }
    // Replaces the general defaults CreateTransfer left. Overhead and turnaround feed
    // EstimateSendSeconds, and the overhead also enters BytesDelivered.
    p->BlockSize = LargestBlock;
    p->ReplyWaitTicks = 1092;
    p->FrameOverhead = 20;
    p->TurnaroundMs = 0;
    p->NextOffset = 0;
    p->FileDate = 0;
    p->SourceOpen = false;
    z = s;
}

void DestroyZmodem(ZmodemSender*& z) {
    if (z == nullptr) return;
    ReleaseParts(z);
}

std::int32_t HeaderPosition(const ZmodemSender& z) {
    // Low byte first: 00h 10h 00h 00h is 4096. A set top bit comes out negative, which
    // RequestedPosition turns into 0.
    std::uint32_t v = z.InHeader[0] | (z.InHeader[1] << 8) | (z.InHeader[2] << 16) |
                      (static_cast<std::uint32_t>(z.InHeader[3]) << 24);
    return static_cast<std::int32_t>(v);
}

void PutEscaped(ZmodemSender& z, std::uint8_t ch) {
    std::uint8_t out[2];
    int n = EscapeInto(z.EscapeControls, z.LastFrameSent, ch, out);
    TransferPort& port = PortOf(z);
    for (int i = 0; i < n; ++i) port.WriteByte(out[i]);
    z.LastFrameSent = out[n - 1];
}

void PutHexHeader(ZmodemSender& z, std::uint8_t type) {
    // Data may be under CRC-32, so the flag is saved for the caller; CheckRegister is not, and
    // ends up holding this header's check.
    bool saved = z.Crc32On;
    z.Crc32On = false;
    z.Proto->CheckRegister = 0;
    TransferPort& port = PortOf(z);
    // The literal is split because B is a hex digit and would otherwise become part of the \x18
    // escape. A ZRQINIT with zero position goes out as this prefix, fourteen zeros, CR, LF with
    // its high bit set, and XON.
    WriteString(port,
                "**\x18"
                "B");
    PutHexByte(z, type);
    AddToCheck(z, type);
    for (std::uint8_t b : z.OutHeader) {
        PutHexByte(z, b);
        AddToCheck(z, b);
    }
    AddToCheck(z, 0);
    AddToCheck(z, 0);
    std::uint16_t crc = static_cast<std::uint16_t>(z.Proto->CheckRegister);
    PutHexByte(z, static_cast<std::uint8_t>(crc >> 8));
    PutHexByte(z, static_cast<std::uint8_t>(crc));
    port.WriteByte(0x0D);
    port.WriteByte(0x8A);
    if (type != ZFIN && type != ZACK) port.WriteByte(XON);
    z.Crc32On = saved;
}

void PutBinaryHeader(ZmodemSender& z, std::uint8_t type) {
    // The width follows what the receiver's ZRINIT offered, and the letter C or A tells it which
    // check ends the header. The letter itself is sent before StartCheck and stays out of the
    // check.
    z.Crc32On = z.PeerCrc32;
    TransferPort& port = PortOf(z);
    port.WriteByte(ZPAD);
    port.WriteByte(ZDLE);
    PutEscaped(z, z.Crc32On ? 'C' : 'A');
    StartCheck(z);
    PutEscaped(z, type);
    AddToCheck(z, type);
    for (std::uint8_t b : z.OutHeader) {
        PutEscaped(z, b);
        AddToCheck(z, b);
    }
    PutCheck(z);
}

void BuildSubpacket(ZmodemSender& z, std::span<const std::uint8_t> buf) {
    z.Crc32On = z.PeerCrc32;
    StartCheck(z);
    buf = buf.first(std::min<std::size_t>(buf.size(), RawBlockSize));
    std::uint32_t& reg = z.Proto->CheckRegister;
    if (z.Crc32On)
        reg = AddToCrc32(reg, buf);
    else
        reg = AddToCrc16(static_cast<std::uint16_t>(reg), buf);
    z.EncodedLen = static_cast<std::uint16_t>(EscapeBlock(z.EscapeControls, z.LastFrameSent, buf, z.EncodedBlock));
}

void PutSubpacket(ZmodemSender& z) {
    TransferPort& port = PortOf(z);
    // An empty final block is possible when the file ends exactly where the last read ended; then
    // just the terminator and the check go out.
    if (z.EncodedLen > 0) {
        port.WriteBlock(std::span<const std::uint8_t>(z.EncodedBlock, z.EncodedLen));
        z.LastFrameSent = z.EncodedBlock[z.EncodedLen - 1];
    }
    // The terminator counts in the check but goes out unescaped behind its ZDLE.
    AddToCheck(z, z.Terminator);
    port.WriteByte(ZDLE);
    port.WriteByte(z.Terminator);
    PutCheck(z);
    if (z.Terminator == ZCRCW) port.WriteByte(XON);
    TransferState& p = *z.Proto;
    // Progress is counted in file bytes, not in escaped ones, as the block enters the output
    // buffer; BytesDelivered allows for what still waits there.
    p.NextOffset += z.RawLen;
    p.BytesSent += z.RawLen;
    p.BytesLeft -= z.RawLen;
    p.ProgressDue = true;
}

void PollHeader(ZmodemSender& z) {
    comm::LastPortError = MarkNoHeaderYet;
    TransferPort& port = PortOf(z);
    while (port.ByteWaiting()) {
        std::uint8_t b = 0;
        if (z.HeaderPhase <= 2) {
            if (!ReadPlain(z, b)) break;
            if (comm::LastPortError == ErrCancelled) return;
        }
        comm::LastPortError = MarkNoHeaderYet;
        switch (z.HeaderPhase) {
            case 0:
                if (b == ZPAD) z.HeaderPhase = 1;
                break;
            case 1:
                if (b == ZDLE)
                    z.HeaderPhase = 2;
                else if (b != ZPAD)
                    z.HeaderPhase = 0;
                break;
            case 2:
                if (b == 'A' || b == 'C') {
                    z.HeaderPhase = b == 'A' ? 3 : 4;
                    z.BinPos = 0;
                    z.ZdleSeen = false;
                } else if (b == 'B') {
                    z.HeaderPhase = 5;
                    z.HexPos = 0;
                    z.HexNibblePending = false;
                } else {
                    z.HeaderPhase = 0;
                }
                // The first header byte is tried at once.
                if (z.HeaderPhase == 3 || z.HeaderPhase == 4)
                    ReadBinaryHeader(z, z.HeaderPhase == 4);
                else if (z.HeaderPhase == 5)
                    ReadHexHeader(z);
                break;
            case 3:
            case 4: ReadBinaryHeader(z, z.HeaderPhase == 4); break;
            case 5: ReadHexHeader(z); break;
            default: break;
        }
        if (z.HeaderPhase == 6) {
            comm::LastPortError = MarkHeaderReceived;
            return;
        }
        if (comm::LastPortError != 0 && comm::LastPortError != MarkNoHeaderYet) return;
    }
    // The port's own checks call an empty input a success: here it is no
    // header yet, so that a step does not wait a slice with room to send
    // (the line end and XON behind a reply are read after the header).
    if (comm::LastPortError == 0) comm::LastPortError = MarkNoHeaderYet;
}

void TakeZrinit(ZmodemSender& z) {
    z.PeerWindow = static_cast<std::uint16_t>(z.InHeader[1] * 256 + z.InHeader[0]);
    z.PeerCrc32 = (z.InHeader[3] & CANFC32) != 0;
    z.EscapeControls = (z.InHeader[3] & ESCCTL) != 0;
}

void PutAttention(ZmodemSender& z) {
    TransferPort& port = PortOf(z);
    for (std::uint8_t b : z.AttentionText) {
        if (b == 0) break;
        if (b == 0xDD) {
            port.SendBreakSignal();
        } else if (b == 0xDE) {
            comm::WaitTicks(18);
        } else {
            comm::LastPortError = 0;
            port.WriteByte(b);
            if (comm::LastPortError != 0) return;
        }
    }
}

void StopTransfer(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    TransferPort& port = PortOf(z);
    std::int32_t queued = static_cast<std::int32_t>(port.OutputQueued());
    // Takes back what the discard below throws away: 3000 bytes queued with 1024-byte blocks and
    // 20 overhead lower BytesSent by 2960. The queue was counted before DiscardOutput, while the
    // number was still known.
    if (queued > p.BlockSize && p.BlockSize > 0) p.BytesSent -= queued - (queued / p.BlockSize) * p.FrameOverhead;
    port.DiscardOutput();
    // Eight CANs are more than the five in a row that cancel; the backspaces rub them out if a
    // command line gets them.
    std::string cancel(8, static_cast<char>(Can));
    cancel.append(10, static_cast<char>(Backspace));
    WriteString(port, cancel);
    DrainOutput(port, 1);
    // Tells OnFailed not to discard the output, which may still hold the cancel string.
    z.CancelSent = true;
    comm::LastPortError = ErrCancelled;
}

void SendCancel(ZmodemSender& z) {
    StopTransfer(z);
    ReportError(PortOf(z), ErrCancelled);
}

bool PollAbort(ZmodemSender& z) {
    TransferPort& port = PortOf(z);
    if (!port.AbortRequested()) return false;
    SendCancel(z);
    return true;
}

// ---------------------------------------------------------------------------
// The state machine.

namespace {

// ZsEofDrain is left out: a reply arriving while the buffer empties stays in the port until
// ZsEofReply.
bool WaitsForHeader(std::uint8_t state) {
    switch (state) {
        case ZsHello:
        case ZsFileReply:
        case ZsSendBlock:
        case ZsAwaitAck:
        case ZsEofReply:
        case ZsFinReply: return true;
        default: return false;
    }
}

int StepResult(std::uint8_t state) {
    switch (state) {
        case ZsDone: return 2;
        case ZsHello:
        case ZsFileReply:
        case ZsLoadBlock:
        case ZsSendBlock:
        case ZsAwaitAck:
        case ZsEofDrain:
        case ZsEofReply:
        case ZsFinReply: return 1;
        default: return 0;
    }
}

void SetOutPosition(ZmodemSender& z, std::int32_t pos) {
    std::uint32_t v = static_cast<std::uint32_t>(pos);
    for (int i = 0; i < 4; ++i) z.OutHeader[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The position a receiver asks for, held to the file: a position past its end
// or beyond 2 GiB would take the 32-bit offsets past their range.
std::int32_t RequestedPosition(const ZmodemSender& z) {
    std::int32_t pos = HeaderPosition(z);
    return std::clamp(pos, 0, std::max(z.Proto->FileSize, 0));
}

bool HeaderArrived() { return comm::LastPortError == MarkHeaderReceived; }
bool BadOrTimeout() { return comm::LastPortError == ErrBadHeader || comm::LastPortError == ErrTimeout; }

// A receiver that keeps asking for data without ever taking new data: the
// cancel sequence, and the send is over.
bool RepositionsExhausted(ZmodemSender& z, std::int32_t pos) {
    if (pos > z.ResendFrom) z.RepositionRun = 0;  // it took the data up to there
    if (++z.RepositionRun <= RepositionLimit) return false;
    StopTransfer(z);
    comm::LastPortError = ErrCancelled;
    z.SendState = ZsFailed;
    return true;
}

void MarkSent(ZmodemSender& z, std::int32_t offset) {
    z.SendLog[z.SendLogNext] = {offset, comm::TickCounter()};
    z.SendLogNext = (z.SendLogNext + 1) % ZmodemSender::SendMarks;
    z.SendLogCount = std::min(z.SendLogCount + 1, ZmodemSender::SendMarks);
}

// Ticks since the data at offset last went out (the oldest mark kept, when
// it is older than all of them).
std::int32_t TicksSinceSent(const ZmodemSender& z, std::int32_t offset) {
    const std::int32_t now = comm::TickCounter();
    std::int32_t tick = now;
    for (std::size_t i = 0; i < z.SendLogCount; ++i) {
        const ZmodemSender::SendMark& m =
            z.SendLog[(z.SendLogNext + ZmodemSender::SendMarks - 1 - i) % ZmodemSender::SendMarks];
        tick = m.Tick;
        if (m.Offset <= offset) break;
    }
    return std::max(now - tick, 0);
}

// A ZRPOS for the offset the data is already being resent from, while the
// receiver may still be reading what was under way before the new start.
bool StaleRepeat(const ZmodemSender& z, std::int32_t pos) {
    return pos == z.ResendFrom && !comm::TimerDone(z.RepeatGuard);
}

void Reposition(ZmodemSender& z, std::int32_t pos) {
    TransferState& p = *z.Proto;
    if (pos != z.ResendFrom || comm::TimerDone(z.RepeatGuard)) {
        // What was under way reaches the receiver ahead of the new start
        // for about as long as this request took to come back.
        const std::int32_t back = TicksSinceSent(z, pos);
        comm::StartTimer(z.RepeatGuard, back + back / 4 + 1);
    }
    z.ResendFrom = pos;
    p.NextOffset = pos;
    p.BytesSent = pos;
    p.BytesLeft = p.FileSize - pos;
    if (p.BlockSize > SmallestHalving) p.BlockSize = static_cast<std::uint16_t>(p.BlockSize / 2);
    z.Recovering = true;
    z.CleanBlocks = 0;
    PortOf(z).DiscardOutput();
    // What the receiver sent before this request (more of the same, about
    // the data now thrown away) answers nothing any more.
    PortOf(z).DiscardInput();
    z.HeaderPhase = 0;
}

// The name the receiver gets: the stand-in DOS takes "/" as a separator too,
// so the sysop's host folders never reach the caller.
pc::PString HeaderName(const TransferState& p) {
    if (p.Options & OptionFullPath) return p.SourceName;
    std::size_t cut = p.SourceName.view().find_last_of("\\/:");
    return cut == std::string_view::npos ? pc::PString(p.SourceName) : pc::PString(p.SourceName.substr(cut + 1));
}

void BuildFileInformation(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    std::memset(z.RawBlock, 0, RawBlockSize);
    pc::PString name = HeaderName(p);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c == '\\') c = '/';
    }
    std::string info(name.view());
    info.push_back('\0');
    info += std::to_string(p.FileSize);
    if (p.FileDate != 0) {
        info.push_back(' ');
        info += Octal12(static_cast<std::uint32_t>(UnixSeconds(p.FileDate))).view();
        info.push_back('\0');
    }
    z.RawLen = static_cast<std::uint16_t>(std::min<std::size_t>(info.size(), RawBlockSize));
    std::memcpy(z.RawBlock, info.data(), z.RawLen);
    p.BytesLeft = p.FileSize;
    p.BytesSent = 0;
    p.ProgressDue = true;
}

void SendFileHeader(ZmodemSender& z) {
    PutBinaryHeader(z, ZFILE);
    // ZCRCW because the receiver has to answer before data may follow; set before PutSubpacket,
    // which puts it in the check.
    z.Terminator = ZCRCW;
    BuildSubpacket(z, std::span<const std::uint8_t>(z.RawBlock, z.RawLen));
    PutSubpacket(z);
}

void OnBegin(ZmodemSender& z) {
    z.CancelRun = 0;
    z.AttentionText.fill(0);
    // PutAttention is borrowed to type the command that starts a receiver; the four bytes include
    // the ending zero. The text is cleared again afterwards.
    std::memcpy(z.AttentionText.data(), "rz\r", 4);
    PutAttention(z);
    z.AttentionText.fill(0);
    z.OutHeader = {0, 0, 0, 0};
    PutHexHeader(z, ZRQINIT);
    z.Proto->RetryCount = 0;
    comm::StartTimer(z.ReplyClock, z.Proto->ReplyWaitTicks);
    z.HeaderPhase = 0;
    z.SendState = ZsHello;
}

void OnHello(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (HeaderArrived()) {
        switch (z.InFrameType) {
            case ZRINIT:
                TakeZrinit(z);
                z.SendState = ZsNextFile;
                break;
            case ZCHALLENGE:
                // The challenge is answered by sending its number back; the state stays, as a
                // ZRINIT has yet to come.
                z.OutHeader = z.InHeader;
                PutHexHeader(z, ZACK);
                break;
            case ZRQINIT: break;  // the echo of our own
            default: PutHexHeader(z, ZNAK); break;
        }
    } else if (BadOrTimeout()) {
        ++p.RetryCount;
        ++p.ErrorCount;
        if (p.RetryCount > p.ReplyRetries) {
            ReportError(*p.Port, ErrNoReceiver);
            z.SendState = ZsFailed;
        } else {
            z.OutHeader = {0, 0, 0, 0};
            PutHexHeader(z, ZRQINIT);
            comm::StartTimer(z.ReplyClock, p.ReplyWaitTicks);
        }
    }
}

void OnNextFile(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (!p.NextFileHook || !p.NextFileHook(p, p.SourceName)) {
        z.SendState = ZsFin;
        return;
    }
    z.FileBegun = true;
    // Opened by the name the mask matched: on the host, letter case tells
    // files apart, so upper-casing it could open another file.
    if (p.FileLogHook) p.FileLogHook(p, LogFileStarted);
    z.ResendFrom = -1;
    z.RepositionRun = 0;
    z.SendLogCount = 0;
    if (p.OpenSourceHook) p.OpenSourceHook(p);
    if (comm::LastPortError != 0) {
        StopTransfer(z);
        z.SendState = ZsFailed;
        return;
    }
    comm::StartTimer(p.FileClock, 0);
    z.ClockArmed = true;
    z.OutHeader = {0, 0, z.FileOptionsByte, 0};
    BuildFileInformation(z);
    p.ProgressDue = true;
    z.SendState = ZsFileHeader;
}

void OnFileHeader(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    SendFileHeader(z);
    // PutSubpacket has counted the file information as sent data, so the figures are cleared.
    // NextOffset moved too and is set by the ZRPOS that follows.
    p.BytesSent = 0;
    p.BytesLeft = 0;
    p.RetryCount = 0;
    comm::StartTimer(z.ReplyClock, p.ReplyWaitTicks);
    z.HeaderPhase = 0;
    z.SendState = ZsFileReply;
}

void OnFileReply(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (HeaderArrived()) {
        switch (z.InFrameType) {
            case ZCRC: {
                std::uint32_t crc = FileChecksum32(p, p.SourceName, 0);
                if (comm::LastPortError != 0) {
                    z.SendState = ZsFailed;
                    break;
                }
                SetOutPosition(z, static_cast<std::int32_t>(crc));
                PutHexHeader(z, ZCRC);
                break;
            }
            case ZSKIP:
                // The code is there just for the progress hook to see; it is cleared before the
                // log and the next file.
                comm::LastPortError = ErrSkipped;
                CallProgress(p, false, false);
                comm::LastPortError = 0;
                CloseSource(p);
                if (p.FileLogHook) p.FileLogHook(p, LogFileSkipped);
                z.SendState = ZsNextFile;
                break;
            case ZRPOS: {
                std::int32_t pos = RequestedPosition(z);
                // A resume: asked for 50000 in a 200000-byte file, sending starts there with
                // 150000 left, and ResumeOffset keeps the starting point.
                p.NextOffset = p.BytesSent = p.ResumeOffset = pos;
                p.BytesLeft = p.FileSize - pos;
                z.SendState = ZsDataHeader;
                break;
            }
            default: break;  // ZRINIT: the receiver repeats itself
        }
    } else if (BadOrTimeout()) {
        ++p.RetryCount;
        ++p.ErrorCount;
        if (p.RetryCount > p.ReplyRetries) {
            ReportError(*p.Port, ErrTimeout);
            z.SendState = ZsFailed;
        } else {
            z.OutHeader = {0, 0, z.FileOptionsByte, 0};
            BuildFileInformation(z);
            SendFileHeader(z);
            p.BytesSent = 0;
            p.BytesLeft = 0;
            comm::StartTimer(z.ReplyClock, p.ReplyWaitTicks);
        }
    }
}

void OnDataHeader(ZmodemSender& z) {
    z.WindowBytes = 0;
    z.Proto->RetryCount = 0;
    SetOutPosition(z, z.Proto->NextOffset);
    MarkSent(z, z.Proto->NextOffset);
    PutBinaryHeader(z, ZDATA);
    z.SendState = ZsLoadBlock;
}

void OnLoadBlock(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (z.Recovering && ++z.CleanBlocks > 4) {
        z.Recovering = false;
        p.BlockSize = LargestBlock;
    }
    z.RawLen = p.BlockSize;
    z.FinalBlock = p.ReadSourceHook(p, std::span<std::uint8_t>(z.RawBlock, RawBlockSize), z.RawLen);
    if (comm::LastPortError != 0) {
        std::uint16_t code = comm::LastPortError;
        StopTransfer(z);
        comm::LastPortError = code;
        z.SendState = ZsFailed;
        return;
    }
    if (z.PeerWindow != 0) z.WindowBytes += z.RawLen;
    if (z.FinalBlock)
        z.Terminator = ZCRCE;
    else if (z.PeerWindow != 0 && z.WindowBytes >= z.PeerWindow)
        z.Terminator = ZCRCW;
    else
        z.Terminator = ZCRCG;
    BuildSubpacket(z, std::span<const std::uint8_t>(z.RawBlock, z.RawLen));
    comm::StartTimer(z.ReplyClock, p.AckWaitTicks);
    p.RetryCount = 0;
    z.SendState = ZsSendBlock;
}

void OnSendBlock(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    TransferPort& port = *p.Port;
    std::uint16_t code = comm::LastPortError;
    if (code == MarkNoHeaderYet) {
        if (port.OutputRoom() > static_cast<std::uint32_t>(z.EncodedLen) + 30) {
            MarkSent(z, p.NextOffset);
            PutSubpacket(z);
            if (z.FinalBlock) {
                p.RetryCount = 0;
                z.SendState = ZsEof;
            } else if (z.Terminator == ZCRCW) {
                comm::StartTimer(z.ReplyClock, p.AckWaitTicks);
                z.SendState = ZsAwaitAck;
            } else {
                z.SendState = ZsLoadBlock;
            }
            p.ProgressDue = true;
        }
    } else if (code == MarkHeaderReceived) {
        switch (z.InFrameType) {
            case ZCAN:
            case ZABORT:
                ReportError(port, ErrCancelled);
                z.SendState = ZsFailed;
                break;
            case ZRPOS: {
                const std::int32_t pos = RequestedPosition(z);
                // The same request again, for the offset the data is being
                // resent from: the receiver saw more of what was under way
                // before it (a network line buffers much). Starting over
                // once more would only fill the line with copies.
                if (StaleRepeat(z, pos)) break;
                ++p.ErrorCount;
                if (RepositionsExhausted(z, pos)) break;
                Reposition(z, pos);
                z.SendState = ZsDataHeader;
                break;
            }
            case ZACK:
            case ZSKIP:
            case ZRINIT: break;
            default:
                PutBinaryHeader(z, ZNAK);
                BuildSubpacket(z, std::span<const std::uint8_t>(z.RawBlock, z.RawLen));
                break;
        }
    } else if (code == ErrBadHeader) {
        PutBinaryHeader(z, ZNAK);
        BuildSubpacket(z, std::span<const std::uint8_t>(z.RawBlock, z.RawLen));
    } else if (code == ErrTimeout) {
        ReportError(port, ErrNoRoom);
        z.SendState = ZsFailed;
    }
}

void OnAwaitAck(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (HeaderArrived()) {
        switch (z.InFrameType) {
            case ZCAN:
            case ZABORT:
                ReportError(*p.Port, ErrCancelled);
                z.SendState = ZsFailed;
                break;
            case ZACK:
                z.AckFailures = 0;
                z.RepositionRun = 0;
                z.SendState = ZsDataHeader;
                break;
            case ZRPOS: {
                z.AckFailures = 0;
                const std::int32_t pos = RequestedPosition(z);
                ++p.ErrorCount;
                if (RepositionsExhausted(z, pos)) break;
                Reposition(z, pos);
                z.SendState = ZsDataHeader;
                break;
            }
            default: PutBinaryHeader(z, ZNAK); break;
        }
    } else if (BadOrTimeout()) {
        ++p.ErrorCount;
        // A receiver that never acknowledges would otherwise be waited for
        // without end.
        if (++z.AckFailures > RetryLimit) {
            comm::LastPortError = ErrTimeout;
            z.SendState = ZsFailed;
        } else {
            z.SendState = ZsDataHeader;
        }
    }
}

void OnEof(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    SetOutPosition(z, p.NextOffset);
    PutBinaryHeader(z, ZEOF);
    comm::StartTimer(z.ReplyClock, p.AckWaitTicks);
    comm::StartTimer(p.ProgressClock, 18);
    z.SendState = ZsEofDrain;
}

void OnEofDrain(ZmodemSender& z) {
    // The receiver's wait counts from when the data has left, not from when
    // it was handed on.
    if (z.Proto->Port->OutputGone()) {
        z.HeaderPhase = 0;
        comm::StartTimer(z.ReplyClock, z.FinWaitTicks);
        z.SendState = ZsEofReply;
    } else if (comm::TimerDone(z.ReplyClock)) {
        comm::LastPortError = ErrTimeout;
        z.SendState = ZsFailed;
    }
}

void OnEofReply(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (HeaderArrived()) {
        switch (z.InFrameType) {
            case ZCAN:
            case ZABORT:
                ReportError(*p.Port, ErrCancelled);
                z.SendState = ZsFailed;
                break;
            case ZRPOS: {
                const std::int32_t pos = RequestedPosition(z);
                if (RepositionsExhausted(z, pos)) break;
                Reposition(z, pos);
                z.SendState = ZsDataHeader;
                break;
            }
            case ZACK: break;
            case ZSKIP:
            case ZRINIT:
                CloseSource(p);
                comm::LastPortError = 0;
                if (p.FileLogHook) p.FileLogHook(p, LogFileSent);
                z.SendState = ZsNextFile;
                break;
            default: PutBinaryHeader(z, ZNAK); break;
        }
    } else if (BadOrTimeout()) {
        ++p.RetryCount;
        ++p.ErrorCount;
        z.SendState = p.RetryCount > RetryLimit ? ZsFailed : ZsEof;
    }
}

void OnFin(ZmodemSender& z) {
    SetOutPosition(z, z.Proto->NextOffset);
    PutHexHeader(z, ZFIN);
    comm::StartTimer(z.ReplyClock, z.FinWaitTicks);
    z.Proto->RetryCount = 0;
    z.HeaderPhase = 0;
    z.SendState = ZsFinReply;
}

// The receiver's last header ends with its line end (CR LF, maybe an XON),
// which comes in after the header at the line's speed: it is taken here (a
// tick at most), so that it does not arrive after the clean-up's discard and
// reach the door as the caller's keys (an Enter at the password field).
void TakeHeaderTail(TransferPort& port) {
    comm::TickTimer limit;
    comm::StartTimer(limit, 1);
    for (int polls = 0; polls < 100000 && !comm::TimerDone(limit); ++polls) {
        if (!port.ByteWaiting()) {
            port.GiveTimeSlice(true);
            continue;
        }
        if ((port.ReadByte() & 0x7F) == '\n') break;
    }
    if (port.ByteWaiting()) {
        // An XON right behind the line end is the header's too; anything
        // else is left for the clean-up.
        (void)port.ReadByte();
    }
    comm::LastPortError = 0;
}

void OnFinReply(ZmodemSender& z) {
    if (HeaderArrived()) {
        // A ZRINIT here answers a ZEOF sent twice (its reply was late): the
        // receiver's ZFIN is still to come.
        if (z.InFrameType == ZRINIT) return;
        if (z.InFrameType == ZFIN) {
            z.Proto->Port->WriteByte('O');
            z.Proto->Port->WriteByte('O');
            TakeHeaderTail(*z.Proto->Port);
        }
        comm::LastPortError = 0;
        z.SendState = ZsCleanUp;
    } else if (BadOrTimeout()) {
        comm::LastPortError = 0;
        z.SendState = ZsCleanUp;
    }
}

void OnFailed(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    if (z.FileBegun) {
        CloseSource(p);
        if (p.FileLogHook) p.FileLogHook(p, LogFileFailed);
    }
    if (!z.CancelSent) p.Port->DiscardOutput();
    z.SendState = ZsCleanUp;
}

void OnCleanUp(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    p.Port->DiscardInput();
    ProgressFinish(p);
    p.Port->SetTransferRunning(false);
    // OnFinReply has cleared the code that a mask without a match left, so an empty batch is
    // reported here.
    if (comm::LastPortError == 0 && !z.FileBegun) comm::LastPortError = ErrNoMoreFiles;
    z.ClockArmed = false;
    z.SendState = ZsDone;
}

}  // namespace

void BeginZmodemSend(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    p.SearchRestart = true;
    p.Port->SetTransferRunning(true);
    z.HeaderPhase = 0;
    ClearProgress(p);
    ProgressBegin(p);
    comm::StartTimer(p.ProgressClock, p.ProgressPeriod);
    p.ProgressDue = false;
    z.ClockArmed = false;
    z.SendState = ZsBegin;
    z.FileBegun = false;
    z.HeldError = 0;
    z.AckFailures = 0;
    z.CancelSent = false;
    z.ResendFrom = -1;
    z.RepositionRun = 0;
    z.SendLogCount = 0;
    comm::LastPortError = 0;
}

int StepZmodemSend(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    comm::LastPortError = z.HeldError;
    if (comm::LastPortError != ErrCancelled && PollAbort(z)) {
        comm::LastPortError = ErrCancelled;
        z.SendState = ZsFailed;
    }
    if (p.ProgressDue || comm::TimerDone(p.ProgressClock)) {
        if (z.ClockArmed) p.FileTicks = comm::TicksElapsed(p.FileClock);
        CallProgress(p, false, false);
        comm::StartTimer(p.ProgressClock, z.SendState == ZsEofDrain ? 18 : p.ProgressPeriod);
        p.ProgressDue = false;
    }
    if (WaitsForHeader(z.SendState)) {
        if (p.Port->ByteWaiting()) {
            PollHeader(z);
            if (comm::LastPortError == ErrCancelled) {
                z.SendState = ZsFailed;
            } else if (comm::LastPortError != MarkHeaderReceived && comm::TimerDone(z.ReplyClock)) {
                // Bytes all the while, but never the reply: a receiver that
                // talks without end is given up on as one that is silent
                // would be, with the cancel sequence.
                StopTransfer(z);
                comm::LastPortError = ErrTimeout;
                z.SendState = ZsFailed;
            }
        } else {
            comm::LastPortError = comm::TimerDone(z.ReplyClock) ? ErrTimeout : MarkNoHeaderYet;
        }
    }
    switch (z.SendState) {
        case ZsBegin: OnBegin(z); break;
        case ZsHello: OnHello(z); break;
        case ZsNextFile: OnNextFile(z); break;
        case ZsFileHeader: OnFileHeader(z); break;
        case ZsFileReply: OnFileReply(z); break;
        case ZsDataHeader: OnDataHeader(z); break;
        case ZsLoadBlock: OnLoadBlock(z); break;
        case ZsSendBlock: OnSendBlock(z); break;
        case ZsAwaitAck: OnAwaitAck(z); break;
        case ZsEof: OnEof(z); break;
        case ZsEofDrain: OnEofDrain(z); break;
        case ZsEofReply: OnEofReply(z); break;
        case ZsFin: OnFin(z); break;
        case ZsFinReply: OnFinReply(z); break;
        case ZsFailed: OnFailed(z); break;
        case ZsCleanUp: OnCleanUp(z); break;
        default: break;
    }
    int result = StepResult(z.SendState);
    if (comm::LastPortError == MarkHeaderReceived || comm::LastPortError == MarkNoHeaderYet) comm::LastPortError = 0;
    if (z.HeaderPhase == 6) z.HeaderPhase = 0;
    z.HeldError = comm::LastPortError;
    return result;
}

void RunZmodemSend(ZmodemSender& z) {
    TransferState& p = *z.Proto;
    BeginZmodemSend(z);
    if (comm::LastPortError != 0) return;
    z.SendState = ZsBegin;
    int r = 0;
    do {
        if (p.IdleHook) p.IdleHook(p);
        const std::uint8_t before = z.SendState;
        r = StepZmodemSend(z);
        // A step that waited and found nothing (no room, no reply, output
        // still draining) gives the time slice away, so the sysop's screen
        // is drawn and the processor is not held while the line moves.
        if (r == 1 && z.SendState == before) p.Port->GiveTimeSlice(WaitsForHeader(z.SendState));
    } while (r != 2);
    ProgressFinish(p);
    p.Port->SetTransferRunning(false);
}

}  // namespace transfer
