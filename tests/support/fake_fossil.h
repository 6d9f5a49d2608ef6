// A FOSSIL for the driver's register-level tests: it serves interrupt 14h
// from settings the test changes, keeps every call with the registers it was
// made with, and takes the bytes sent. Unlike the machine's FOSSIL model it
// can also misbehave on purpose (no signature, deaf to line settings, a read
// that fails, a short information block).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/cpu.h"
#include "pc/line.h"

namespace pc {
extern std::function<void(std::uint8_t, Registers&)> LocalIntrHook;
}

namespace testfossil {

struct FakeFossil {
    bool Present = true;
    bool AnswersWithoutSignature = false;  // answers 04h, but not with 1954h
    bool DeafToLineSettings = false;       // leaves AX of 00h as it was
    bool RefuseNoWait = false;             // 0Bh takes nothing
    bool ReadFails = false;                // 02h answers AH with bits 0..2 set
    std::uint8_t StatusAh = 0x60;          // room to send, transmitter empty
    std::uint8_t StatusAl = 0x80;          // carrier
    std::deque<std::uint8_t> Input;
    std::string Sent;
    bool Dtr = true;
    struct {
        std::uint16_t InSize = 1024, InFree = 1024, OutSize = 1024, OutFree = 1023;
        std::uint8_t LineByte = 0xE3;  // 9600 8N1
    } Info;
    std::uint16_t InfoBytes = 19;  // how much of the block it gives
    std::vector<pc::Registers> Calls;
    // When set, the bytes go to and come from this line, and DTR is its DTR.
    pc::LineBackend* Line = nullptr;

    FakeFossil() = default;
    FakeFossil(const FakeFossil&) = delete;
    FakeFossil& operator=(const FakeFossil&) = delete;
    ~FakeFossil() { pc::LocalIntrHook = nullptr; }

    void Install() {
        pc::LocalIntrHook = [this](std::uint8_t vector, pc::Registers& r) {
            if (vector == 0x14) Serve(r);
        };
    }

    void Transmit(std::uint8_t b) {
        Sent.push_back(static_cast<char>(b));
        if (Line != nullptr) Line->Send({&b, 1});
    }

    std::uint16_t Status() {
        const std::uint8_t ah = static_cast<std::uint8_t>(StatusAh | (Input.empty() ? 0 : 0x01));
        std::uint8_t al = StatusAl;
        if (Line != nullptr) al = static_cast<std::uint8_t>((al & 0x7F) | (Line->Carrier() ? 0x80 : 0));
        return static_cast<std::uint16_t>(ah << 8 | al);
    }

    void Serve(pc::Registers& r) {
        Calls.push_back(r);
        if (Line != nullptr) {
            std::uint8_t in[64];
            const std::size_t n = Line->Receive(in);
            Input.insert(Input.end(), in, in + n);
        }
        if (!Present) {
            if (AnswersWithoutSignature && r.AH() == 0x04) r.AX = 0x0000;
            return;
        }
        switch (r.AH()) {
        case 0x00:
            if (!DeafToLineSettings) r.AX = Status();
            break;
        case 0x01:
            Transmit(r.AL());
            r.AX = Status();
            break;
        case 0x02:
            if (ReadFails || Input.empty()) {
                r.AX = 0x8700;
            } else {
                r.AX = Input.front();
                Input.pop_front();
            }
            break;
        case 0x03: r.AX = Status(); break;
        case 0x04:
            r.AX = 0x1954;
            r.BX = 0x051B;
            break;
        case 0x06:
            Dtr = r.AL() == 1;
            if (Line != nullptr) Line->SetDtr(Dtr);
            break;
        case 0x09: Info.OutFree = Info.OutSize; break;
        case 0x0A: Input.clear(); break;
        case 0x0B:
            if (RefuseNoWait) {
                r.AX = 0;
            } else {
                Transmit(r.AL());
                r.AX = 1;
            }
            break;
        case 0x0C: r.AX = Input.empty() ? 0xFFFF : Input.front(); break;
        case 0x1B: {
            std::uint8_t block[19] = {19, 0, 5, 0, 0, 0, 0, 0};
            auto put = [&](int at, std::uint16_t v) {
                block[at] = static_cast<std::uint8_t>(v);
                block[at + 1] = static_cast<std::uint8_t>(v >> 8);
            };
            put(0x08, Info.InSize);
            put(0x0A, Info.InFree);
            put(0x0C, Info.OutSize);
            put(0x0E, Info.OutFree);
            block[0x10] = 80;
            block[0x11] = 25;
            block[0x12] = Info.LineByte;
            const std::uint16_t n = std::min<std::uint16_t>(r.CX, InfoBytes);
            for (std::uint16_t i = 0; i < n; ++i)
                pc::WriteMemory({static_cast<std::uint16_t>(r.DI + i), r.ES}, block[i]);
            r.AX = n;
            break;
        }
        default: break;
        }
    }
};

}  // namespace testfossil
