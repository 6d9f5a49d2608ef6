// Fuzz target: receiver streams through the ZMODEM header reader.
//
// The first byte chooses the form. Raw: the rest is the stream, fed whole and
// again in pieces cut at fuzzer-chosen places; traps when the two feeds give
// different results (the reader must not depend on how bytes arrive), when
// PollHeader leaves a code it does not document, when it reads past a header
// without reporting it, or when the stream is not consumed. Built: the rest is
// a list of headers (kind, type, four bytes, a byte of noise before it) that
// are encoded correctly; traps unless every one of them is reported, in
// order, with its type and bytes. Engine: the rest is everything a receiver
// answers, a few bytes after each step, to a whole send of a small file;
// traps unless the send ends, within a bound of steps, with a code of its
// failure table and the port's transfer flag cleared.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "comm/utils.h"
#include "gate/program.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "transfer/zmodem.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

class QueuePort final : public transfer::TransferPort {
public:
    void WriteByte(std::uint8_t) override {}
    void WriteBlock(std::span<const std::uint8_t>) override {}
    bool ByteWaiting() override { return !In.empty(); }
    std::uint8_t ReadByte() override {
        Check(!In.empty());  // the reader never reads without a byte waiting
        std::uint8_t b = In.front();
        In.pop_front();
        return b;
    }
    std::uint32_t OutputRoom() override { return 65535; }
    std::uint32_t OutputQueued() override { return 0; }
    void DiscardOutput() override {}
    void DiscardInput() override { In.clear(); }
    void SendBreakSignal() override {}
    std::uint32_t LineSpeed() override { return 38400; }
    std::deque<std::uint8_t> In;
};

struct Event {
    std::uint16_t code;
    std::uint8_t type;
    std::array<std::uint8_t, 4> header;
    bool operator==(const Event&) const = default;
};

// Polls after every piece as the engine does; a completed header is taken
// (phase back to 0), a cancel ends the stream.
std::vector<Event> Feed(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> cuts) {
    QueuePort port;
    port.SetTransferRunning(true);
    transfer::ZmodemSender* z = nullptr;
    transfer::CreateZmodem(z, &port);
    Check(z != nullptr);
    std::vector<Event> events;
    std::size_t at = 0, cut = 0;
    bool cancelled = false;
    while (at < stream.size() && !cancelled) {
        std::size_t piece = cuts.empty() ? stream.size() : 1 + cuts[cut++ % cuts.size()] % 16;
        for (std::size_t i = 0; i < piece && at < stream.size(); ++i) port.In.push_back(stream[at++]);
        while (port.ByteWaiting()) {
            std::size_t before = port.In.size();
            transfer::PollHeader(*z);
            std::uint16_t code = comm::LastPortError;
            Check(code == transfer::MarkHeaderReceived || code == transfer::MarkNoHeaderYet ||
                  code == transfer::ErrBadHeader || code == transfer::ErrCancelled ||
                  (code >= transfer::EndCrcE && code <= transfer::EndCrcG));
            if (code == transfer::MarkHeaderReceived) {
                Check(z->HeaderPhase == 6);
                events.push_back({code, z->InFrameType, z->InHeader});
                z->HeaderPhase = 0;
            } else if (code == transfer::ErrBadHeader) {
                events.push_back({code, 0, {}});
            } else if (code == transfer::ErrCancelled) {
                events.push_back({code, 0, {}});
                cancelled = true;
                break;
            } else if (code == transfer::MarkNoHeaderYet) {
                Check(port.In.empty());  // nothing yet means every byte was taken
            }
            Check(port.In.size() < before || code != transfer::MarkNoHeaderYet);
        }
    }
    transfer::DestroyZmodem(z);
    return events;
}

std::uint16_t Crc16(const std::string& s) {
    std::uint16_t crc = 0;
    for (unsigned char c : s) {
        crc ^= static_cast<std::uint16_t>(c << 8);
        for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::uint32_t Crc32(const std::string& s) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : s) {
        crc ^= c;
        for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

std::string Escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == 0x18 || c == 0x11 || c == 0x13 || c == 0x91 || c == 0x93) {
            out.push_back(0x18);
            out.push_back(static_cast<char>(c ^ 0x40));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Encode(std::uint8_t kind, const std::string& body) {
    static constexpr char digits[] = "0123456789abcdef";
    switch (kind % 3) {
        case 0: {
            std::uint16_t crc = Crc16(body);
            std::string b = body + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
            std::string out =
                "**\x18"
                "B";
            for (unsigned char c : b) {
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 15]);
            }
            return out + "\r\x8a\x11";
        }
        case 1: {
            std::uint16_t crc = Crc16(body);
            return std::string(
                       "*\x18"
                       "A") +
                   Escaped(body + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF));
        }
        default: {
            std::uint32_t crc = Crc32(body);
            std::string b = body;
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(crc >> (8 * i)));
            return std::string(
                       "*\x18"
                       "C") +
                   Escaped(b);
        }
    }
}

}  // namespace

// The file the engine sends: 3000 bytes in a folder of this process.
const std::string& SourceFile() {
    static const std::string path = [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kvx-zfuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream out(dir / "SEND.BIN", std::ios::binary);
        for (int i = 0; i < 3000; ++i) out.put(static_cast<char>(i * 7));
        return (dir / "SEND.BIN").string();
    }();
    return path;
}

void RunEngine(pc::TestMachine& machine, std::span<const std::uint8_t> answers) {
    QueuePort port;
    transfer::ZmodemSender* z = nullptr;
    transfer::CreateZmodem(z, &port);
    Check(z != nullptr);
    transfer::SetSendMask(*z->Proto, SourceFile());
    transfer::BeginZmodemSend(*z);
    std::size_t at = 0;
    long steps = 0;
    while (transfer::StepZmodemSend(*z) != 2) {
        for (int i = 0; i < 3 && at < answers.size(); ++i) port.In.push_back(answers[at++]);
        // Time runs fast once the answers are used up, so every wait ends.
        machine.clock().AdvanceTicks(at < answers.size() ? 1 : 200);
        Check(++steps < 2000000);
    }
    const std::uint16_t code = comm::LastPortError;
    Check(code == 0 || code == transfer::ErrNoMoreFiles || code == transfer::ErrCancelled ||
          code == transfer::ErrNoReceiver || code == transfer::ErrTimeout || code == transfer::ErrBadHeader ||
          code == transfer::ErrNoRoom || code < 100 || code > 10000);
    Check(!port.TransferRunning());
    Check(!z->Proto->SourceOpen);
    transfer::DestroyZmodem(z);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    pc::TestMachine machine;
    gate::StartUp();
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    if (data[0] % 3 == 2) {
        RunEngine(machine, rest);
        return 0;
    }
    if ((data[0] & 1) == 0) {
        // Raw: the cut sizes come from the stream's own bytes, reversed.
        std::vector<std::uint8_t> cuts(rest.rbegin(), rest.rend());
        if (cuts.empty()) cuts.push_back(0);
        Check(Feed(rest, {}) == Feed(rest, cuts));
        return 0;
    }
    std::string stream;
    std::vector<Event> expected;
    for (std::size_t i = 0; i + 7 <= rest.size(); i += 7) {
        // Noise without a pad or a CAN, which would start or cancel something.
        std::uint8_t noise = rest[i + 6];
        if (noise != '*' && (noise & 0x7F) != 0x18) stream.push_back(static_cast<char>(noise));
        std::string body(reinterpret_cast<const char*>(&rest[i + 1]), 5);
        stream += Encode(rest[i], body);
        expected.push_back(
            {transfer::MarkHeaderReceived, rest[i + 1], {rest[i + 2], rest[i + 3], rest[i + 4], rest[i + 5]}});
    }
    std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    std::vector<std::uint8_t> cuts(rest.begin(), rest.end());
    Check(Feed(bytes, {}) == expected);
    if (!cuts.empty()) Check(Feed(bytes, cuts) == expected);
    return 0;
}
