// A spy in front of interrupt 14h for the FOSSIL driver's tests: it keeps
// every call with the registers it was made with and passes it on to the
// machine's FOSSIL model, unless told to answer in its place as a FOSSIL
// that misbehaves (none there, no signature, deaf to the line settings, a
// failed read, a refused byte, a status or information block of the test's
// choosing).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/hw/cpu.h"
#include "pc/hw/hardware.h"
#include "pc/machine/machine.h"

namespace testfossil {

struct InfoValues {
    std::uint16_t InSize = 4096, InFree = 4096, OutSize = 4096, OutFree = 4096;
    std::uint8_t LineByte = 0xE3;  // 9600 8N1
    std::uint16_t Bytes = 19;      // how much of the block it gives
};

class FossilSpy {
public:
    bool Absent = false;                   // nobody answers: the registers stay
    bool AnswersWithoutSignature = false;  // 04h answers, but not with 1954h
    bool DeafToLineSettings = false;       // 00h leaves AX as it was
    bool ReadFails = false;                // 02h answers AH with bits 0..2 set
    bool RefuseNoWait = false;             // 0Bh takes nothing
    std::optional<std::uint16_t> Status;   // the answer of 03h
    std::optional<InfoValues> Info;        // the block of 1Bh
    std::vector<pc::Registers> Calls;

    FossilSpy() = default;
    FossilSpy(const FossilSpy&) = delete;
    FossilSpy& operator=(const FossilSpy&) = delete;
    ~FossilSpy() {
        if (pc::HasMachine()) pc::Hw().InterruptSpy = nullptr;
    }

    void Install() {
        pc::Hw().InterruptSpy = [this](std::uint8_t vector, pc::Registers& r) { return vector == 0x14 && Serve(r); };
    }

    // The functions called, in order.
    std::vector<std::uint8_t> Functions() const {
        std::vector<std::uint8_t> f;
        for (const auto& r : Calls) f.push_back(r.AH());
        return f;
    }

private:
    // True when the spy answered in the model's place.
    bool Serve(pc::Registers& r) {
        Calls.push_back(r);
        if (Absent) return true;
        switch (r.AH()) {
            case 0x00: return DeafToLineSettings;
            case 0x02:
                if (!ReadFails) return false;
                r.AX = 0x8700;
                return true;
            case 0x03:
                if (!Status) return false;
                r.AX = *Status;
                return true;
            case 0x04:
                if (!AnswersWithoutSignature) return false;
                r.AX = 0;
                return true;
            case 0x0B:
                if (!RefuseNoWait) return false;
                r.AX = 0;
                return true;
            case 0x1B: {
                if (!Info) return false;
                std::uint8_t block[19] = {19, 0, 5, 1};
                auto put = [&](int at, std::uint16_t v) {
                    block[at] = static_cast<std::uint8_t>(v);
                    block[at + 1] = static_cast<std::uint8_t>(v >> 8);
                };
                put(0x08, Info->InSize);
                put(0x0A, Info->InFree);
                put(0x0C, Info->OutSize);
                put(0x0E, Info->OutFree);
                block[0x10] = 80;
                block[0x11] = 25;
                block[0x12] = Info->LineByte;
                const std::uint16_t n = std::min<std::uint16_t>(r.CX, Info->Bytes);
                for (std::uint16_t i = 0; i < n; ++i)
                    pc::WriteMemory({static_cast<std::uint16_t>(r.DI + i), r.ES}, block[i]);
                r.AX = n;
                return true;
            }
            default: return false;
        }
    }
};

}  // namespace testfossil
