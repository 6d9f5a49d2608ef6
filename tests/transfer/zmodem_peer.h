// A scripted ZMODEM receiver behind a test port: it decodes what the sender
// puts on the line (hex and binary headers, data subpackets with their
// checks, computed here bit by bit and not with the sender's tables), keeps
// the frames for the test to look at, rebuilds the file it is sent, and
// answers as the script says. The port models an output buffer of a given
// size whose bytes reach the receiver when the test lets them (all at once
// by default), and notes every discard.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "transfer/transfer_port.h"
#include "transfer/zmodem.h"

namespace zpeer {

// The bits are taken most significant first from a start value of 0, with no final step. The
// single byte 0x01 becomes 0x0100, is shifted up to 0x8000 and on the eighth turn folds to 0x1021.
// An empty input gives 0.
inline std::uint16_t Crc16(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (unsigned char c : bytes) {
        crc ^= static_cast<std::uint16_t>(c << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// This one runs least significant bit first, starts from all ones and is complemented at the end,
// so an empty input gives 0.
inline std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The header is 21 bytes long: two stars, 0x18 and 'B', then 14 digits at offsets 4 to 17 for the
// type, the four header bytes and the check, then CR, 0x8A and 0x11. The check goes high byte
// first, in the last four digits.
inline std::string HexHeader(std::uint8_t type, std::array<std::uint8_t, 4> h, bool upperCase = false) {
    std::string body{static_cast<char>(type), static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                     static_cast<char>(h[3])};
    std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<char>(crc >> 8));
    body.push_back(static_cast<char>(crc & 0xFF));
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    // The literal is split because B is itself a hex digit and would be read as part of the \x
    // escape. The binary headers split theirs for the same reason.
    std::string out =
        "**\x18"
        "B";
    for (unsigned char c : body) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out + "\r\x8a\x11";
}

// Low byte first: 2048 is 0x800 and gives {0, 8, 0, 0}. Frame::Position is the inverse.
inline std::array<std::uint8_t, 4> Pos(std::uint32_t p) {
    return {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p >> 16),
            static_cast<std::uint8_t>(p >> 24)};
}

// Every byte that a ZMODEM sender may not send bare, escaped.
inline std::string Escape(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        // The escape byte 0x18 belongs to the set itself, or a data byte of that value would be
        // taken for the start of an escape. 0x11 goes out as 0x18 0x51, and Unescape undoes it
        // with the same XOR.
        if (c == 0x18 || c == 0x10 || c == 0x11 || c == 0x13 || c == 0x90 || c == 0x91 || c == 0x93 || c == 0x0D ||
            c == 0x8D) {
            out.push_back(0x18);
            out.push_back(static_cast<char>(c ^ 0x40));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

inline std::string BinaryHeader32(std::uint8_t type, std::array<std::uint8_t, 4> h) {
    std::string body{static_cast<char>(type), static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                     static_cast<char>(h[3])};
    // The 32-bit check goes low byte first, the 16-bit one in BinaryHeader16 high byte first.
    // Either is computed over the bare bytes and then escaped with them, so a header's length on
    // the line depends on its contents.
    std::uint32_t crc = Crc32(body);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>(crc >> (8 * i)));
    return std::string(
               "*\x18"
               "C") +
           Escape(body);
}

inline std::string BinaryHeader16(std::uint8_t type, std::array<std::uint8_t, 4> h) {
    std::string body{static_cast<char>(type), static_cast<char>(h[0]), static_cast<char>(h[1]), static_cast<char>(h[2]),
                     static_cast<char>(h[3])};
    std::uint16_t crc = Crc16(body);
    body.push_back(static_cast<char>(crc >> 8));
    body.push_back(static_cast<char>(crc & 0xFF));
    return std::string(
               "*\x18"
               "A") +
           Escape(body);
}

// For a Data frame, ReadSubpacket sets type to ZFILE or ZDATA and header to the offset where the
// data starts. A Raw frame keeps type 0, so kind has to be looked at before type.
struct Frame {
    enum Kind { Hex, Binary16, Binary32, Data, Raw } kind = Raw;
    std::uint8_t type = 0;
    std::array<std::uint8_t, 4> header{};
    std::string data;      // a subpacket's data, or the raw bytes
    std::uint8_t end = 0;  // subpacket end letter
    bool checkOk = true;
    std::size_t at = 0;  // offset of the frame in everything delivered
    std::uint32_t Position() const {
        // The top byte is widened to unsigned before its shift, since a value of 0x80 or more
        // would not fit an int there. {0, 16, 0, 0} gives 4096.
        return header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    }
};

struct Script {
    bool answer = true;        // answer ZRQINIT at all
    std::uint16_t window = 0;  // buffer size in ZRINIT
    std::uint8_t flags = transfer::CANFC32;
    std::int32_t resumeAt = 0;  // ZRPOS offset in answer to ZFILE
    bool skip = false;          // ZSKIP in answer to ZFILE
    // Data subpackets (counted from 1 over the transfer) answered with ZRPOS
    // to their own start, as if they came damaged.
    std::set<int> rejectSubpackets;
    // How many copies of that ZRPOS go back together (a receiver that sees
    // more of the damaged stream before the sender starts again).
    int rejectCopies = 1;
    // Called for every decoded frame first; bytes it returns are the answer
    // and the default answer is not given.
    std::function<std::optional<std::string>(const Frame&)> answerOverride;
};

// A script with one setting changed.
template <class M, class V>
Script With(M Script::*member, V value) {
    Script s;
    s.*member = value;
    return s;
}

class Peer final : public transfer::TransferPort {
public:
    explicit Peer(Script s = {}) : script(std::move(s)) {}

    // --- the port
    void WriteByte(std::uint8_t b) override {
        pending.push_back(static_cast<char>(b));
        Deliver();
    }
    void WriteBlock(std::span<const std::uint8_t> bytes) override {
        pending.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        Deliver();
    }
    bool ByteWaiting() override {
        Deliver();
        Decode();
        return !in.empty();
    }
    // A byte read is a success to the port layer, as the door's driver says.
    std::uint8_t ReadByte() override {
        comm::LastPortError = 0;
        if (in.empty()) return 0;
        std::uint8_t b = in.front();
        in.pop_front();
        return b;
    }
    std::uint32_t OutputRoom() override {
        return pending.size() >= OutputCapacity ? 0 : OutputCapacity - static_cast<std::uint32_t>(pending.size());
    }
    std::uint32_t OutputQueued() override {
        if (ForceQueued) return *ForceQueued;
        Deliver();
        return static_cast<std::uint32_t>(pending.size());
    }
    void DiscardOutput() override {
        Discards.push_back(wire.size());
        pending.clear();
    }
    void DiscardInput() override { in.clear(); }
    void SendBreakSignal() override { ++Breaks; }
    std::uint32_t LineSpeed() override { return Speed; }
    // The release of a waiting sender: the test machine's clock moves on.
    void GiveTimeSlice(bool) override {
        ++Slices;
        if (pc::HasMachine()) pc::M().TimeSlice();
    }
    bool HasRings() override { return Rings; }
    std::uint32_t TxSize() override { return RingSize; }

    // --- the test's side
    // Bytes towards the sender, ahead of anything the receiver answers.
    void Send(std::string_view bytes) { in.insert(in.end(), bytes.begin(), bytes.end()); }
    // Lets the output through: all of it when unlimited, else up to n bytes
    // per call of Deliver.
    void Release(std::size_t n) {
        // Asking for more than is held releases all of it. The released bytes are decoded at the
        // next ByteWaiting, not here.
        std::size_t k = std::min(n, pending.size());
        wire.append(pending, 0, k);
        pending.erase(0, k);
    }

    std::uint32_t OutputCapacity = 1u << 20;
    std::optional<std::uint32_t> ForceQueued;  // what OutputQueued says, when set
    bool HoldOutput = false;                   // bytes stay in the buffer until Release
    std::uint32_t Speed = 38400;
    bool Rings = false;
    std::uint32_t RingSize = 0;
    int Breaks = 0;
    int Slices = 0;                     // times the sender gave its time slice away
    std::vector<std::size_t> Discards;  // offsets in Wire() where the buffer was emptied

    const std::string& Wire() const { return wire; }
    const std::vector<Frame>& Frames() const { return frames; }
    std::vector<Frame> FramesOf(Frame::Kind k) const {
        std::vector<Frame> out;
        for (const Frame& f : frames)
            if (f.kind == k) out.push_back(f);
        return out;
    }
    // The file as the receiver rebuilt it from good subpackets.
    std::map<std::string, std::string> Files;
    // Filled by the default answer to the file information. When answerOverride answers that
    // frame, neither FileOrder nor Files gets an entry.
    std::vector<std::string> FileOrder;
    int DataSubpackets = 0;
    Script script;

private:
    void Deliver() {
        if (HoldOutput) return;
        wire += pending;
        pending.clear();
    }

    void Answer(const std::string& bytes) { in.insert(in.end(), bytes.begin(), bytes.end()); }

    // Reads one escaped byte at pos; -1 when incomplete; 256 + letter for a
    // subpacket end.
    int Unescape(std::size_t& pos) const {
        // pos moves only when a whole byte or escape pair is there. 0x18 0x69 gives 256 + 'i' =
        // 361, above any data byte, so an end letter cannot be mistaken for data.
        if (pos >= wire.size()) return -1;
        unsigned char c = static_cast<unsigned char>(wire[pos]);
        if (c != 0x18) {
            ++pos;
            return c;
        }
        if (pos + 1 >= wire.size()) return -1;
        unsigned char d = static_cast<unsigned char>(wire[pos + 1]);
        pos += 2;
        if (d >= 'h' && d <= 'k') return 256 + d;
        if (d == 'l') return 0x7F;
        if (d == 'm') return 0xFF;
        return d ^ 0x40;
    }

    // Decodes every whole frame delivered since the last call.
    void Decode() {
        while (parsed < wire.size()) {
            // The readers change parsed and the data state only once a frame is complete. A frame
            // that is cut off is therefore read again from its first byte when more has arrived.
            std::size_t start = parsed;
            std::optional<Frame> f = inData ? ReadSubpacket() : ReadOutside();
            if (!f) {
                parsed = start;
                return;
            }
            f->at = start;
            frames.push_back(*f);
            React(frames.back());
        }
    }

    std::optional<Frame> ReadOutside() {
        std::size_t p = parsed;
        // Text up to the next star becomes one Raw frame, such as the start string before the
        // first header. Text that arrives in parts between polls becomes several.
        if (wire[p] != '*') {
            Frame raw;
            while (p < wire.size() && wire[p] != '*') raw.data.push_back(wire[p++]);
            parsed = p;
            return raw;
        }
        std::size_t q = p;
        while (q < wire.size() && wire[q] == '*') ++q;
        // The byte after the stars and the one behind it decide what this is, so the decoder waits
        // until both are there.
        if (q + 1 >= wire.size()) return std::nullopt;
        if (wire[q] != 0x18) {
            Frame raw;
            raw.data.assign(wire, p, q - p);
            parsed = q;
            return raw;
        }
        char kind = wire[q + 1];
        p = q + 2;
        Frame f;
        if (kind == 'B') {
            // The digits, CR and 0x8A are required, the 0x11 after them is optional. If it has not
            // arrived yet the header is taken without it, and the byte comes out later as a Raw
            // frame.
            if (p + 14 + 2 > wire.size()) return std::nullopt;
            std::string body;
            for (int i = 0; i < 7; ++i) {
                auto digit = [](char c) {
                    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
                };
                body.push_back(static_cast<char>(digit(wire[p + 2 * i]) * 16 + digit(wire[p + 2 * i + 1])));
            }
            p += 14;
            f.kind = Frame::Hex;
            f.checkOk = wire[p] == '\r' && static_cast<unsigned char>(wire[p + 1]) == 0x8A &&
                        Crc16(body.substr(0, 5)) ==
                            ((static_cast<unsigned char>(body[5]) << 8) | static_cast<unsigned char>(body[6]));
            p += 2;
            if (p < wire.size() && wire[p] == 0x11) ++p;
            f.type = static_cast<std::uint8_t>(body[0]);
            for (int i = 0; i < 4; ++i) f.header[i] = static_cast<std::uint8_t>(body[1 + i]);
        } else if (kind == 'A' || kind == 'C') {
            bool c32 = kind == 'C';
            std::string body;
            for (int i = 0; i < (c32 ? 9 : 7); ++i) {
                int b = Unescape(p);
                if (b < 0) return std::nullopt;
                body.push_back(static_cast<char>(b));
            }
            f.kind = c32 ? Frame::Binary32 : Frame::Binary16;
            if (c32) {
                std::uint32_t got = 0;
                for (int i = 0; i < 4; ++i)
                    got |= static_cast<std::uint32_t>(static_cast<unsigned char>(body[5 + i])) << (8 * i);
                f.checkOk = Crc32(body.substr(0, 5)) == got;
            } else {
                f.checkOk = Crc16(body.substr(0, 5)) ==
                            ((static_cast<unsigned char>(body[5]) << 8) | static_cast<unsigned char>(body[6]));
            }
            f.type = static_cast<std::uint8_t>(body[0]);
            for (int i = 0; i < 4; ++i) f.header[i] = static_cast<std::uint8_t>(body[1 + i]);
            // With a failed check data mode stays off, and what follows is read as bytes outside a
            // frame. The subpackets use the same width of check as their header, so that is
            // remembered with the position.
            if (f.checkOk && (f.type == transfer::ZFILE || f.type == transfer::ZDATA)) {
                inData = true;
                dataCrc32 = c32;
                dataPos = f.type == transfer::ZDATA ? f.Position() : 0;
                inFileInfo = f.type == transfer::ZFILE;
            }
        } else {
            Frame raw;
            raw.data.assign(wire, parsed, p - parsed);
            parsed = p;
            return raw;
        }
        parsed = p;
        return f;
    }

    std::optional<Frame> ReadSubpacket() {
        std::size_t p = parsed;
        Frame f;
        f.kind = Frame::Data;
        for (;;) {
            int b = Unescape(p);
            if (b < 0) return std::nullopt;
            if (b >= 256) {
                f.end = static_cast<std::uint8_t>(b - 256);
                break;
            }
            f.data.push_back(static_cast<char>(b));
        }
        std::string check;
        for (int i = 0; i < (dataCrc32 ? 4 : 2); ++i) {
            int b = Unescape(p);
            if (b < 0 || b >= 256) return std::nullopt;
            check.push_back(static_cast<char>(b));
        }
        // The check covers the unescaped data and the end letter, without the 0x18 in front of the
        // letter.
        std::string covered = f.data + static_cast<char>(f.end);
        if (dataCrc32) {
            std::uint32_t got = 0;
            for (int i = 0; i < 4; ++i)
                got |= static_cast<std::uint32_t>(static_cast<unsigned char>(check[i])) << (8 * i);
            f.checkOk = Crc32(covered) == got;
        } else {
            f.checkOk =
                Crc16(covered) == ((static_cast<unsigned char>(check[0]) << 8) | static_cast<unsigned char>(check[1]));
        }
        if (f.end == transfer::ZCRCW) {
            // The frame is held back until one more byte has come, so that a 0x11 after ZCRCW is
            // taken with it and not left over as a Raw frame.
            if (p >= wire.size()) return std::nullopt;
            if (wire[p] == 0x11) ++p;
        }
        f.type = inFileInfo ? transfer::ZFILE : transfer::ZDATA;
        f.header = Pos(inFileInfo ? 0 : dataPos);
        // After ZCRCE or ZCRCW a new header has to come, while the other end letters let another
        // subpacket follow directly. A failed check leaves data mode as well.
        if (f.end == transfer::ZCRCE || f.end == transfer::ZCRCW || !f.checkOk) inData = false;
        parsed = p;
        return f;
    }

    void React(const Frame& f) {
        if (script.answerOverride) {
            if (std::optional<std::string> a = script.answerOverride(f)) {
                Answer(*a);
                if (f.kind == Frame::Data && f.type == transfer::ZDATA) {
                    ++DataSubpackets;
                    dataPos += static_cast<std::uint32_t>(f.data.size());
                }
                return;
            }
        }
        using namespace transfer;
        if (f.kind == Frame::Hex && f.type == ZRQINIT && script.answer) {
            Answer(HexHeader(ZRINIT, {static_cast<std::uint8_t>(script.window),
                                      static_cast<std::uint8_t>(script.window >> 8), 0, script.flags}));
        } else if (f.kind == Frame::Data && f.type == ZFILE) {
            current = std::string(f.data.c_str());
            FileOrder.push_back(current);
            Files[current].clear();
            if (script.skip) {
                Answer(HexHeader(ZSKIP, {0, 0, 0, 0}));
            } else {
                Files[current] = std::string(static_cast<std::size_t>(script.resumeAt), '?');
                Answer(HexHeader(ZRPOS, Pos(static_cast<std::uint32_t>(script.resumeAt))));
            }
        } else if (f.kind == Frame::Data && f.type == ZDATA) {
            int n = ++DataSubpackets;
            if (!current.empty() && (!f.checkOk || script.rejectSubpackets.count(n))) {
                inData = false;
                for (int i = 0; i < script.rejectCopies; ++i) Answer(HexHeader(ZRPOS, Pos(dataPos)));
                return;
            }
            if (current.empty()) return;  // data outside a file: decoded only
            std::string& file = Files[current];
            if (file.size() < dataPos + f.data.size()) file.resize(dataPos + f.data.size());
            file.replace(dataPos, f.data.size(), f.data);
            dataPos += static_cast<std::uint32_t>(f.data.size());
            if (f.end == ZCRCW) Answer(HexHeader(ZACK, Pos(dataPos)));
        } else if ((f.kind == Frame::Binary32 || f.kind == Frame::Binary16) && f.type == ZEOF) {
            Answer(HexHeader(ZRINIT, {static_cast<std::uint8_t>(script.window),
                                      static_cast<std::uint8_t>(script.window >> 8), 0, script.flags}));
        } else if (f.kind == Frame::Hex && f.type == ZFIN) {
            Answer(HexHeader(ZFIN, {0, 0, 0, 0}));
        }
    }

    std::string pending;  // in the output buffer
    std::string wire;     // delivered to the receiver
    std::deque<std::uint8_t> in;
    std::vector<Frame> frames;
    // Offset in wire of the first byte not yet decoded. Decoded bytes are kept, which keeps
    // Frame::at and Discards valid as offsets.
    std::size_t parsed = 0;
    bool inData = false;
    bool dataCrc32 = true;
    bool inFileInfo = false;
    std::uint32_t dataPos = 0;
    std::string current;
};

}  // namespace zpeer
