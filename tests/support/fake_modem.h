// A small Hayes modem on the line side of a COM port, for the modem-control
// tests: in command mode it echoes (E1), answers in words or numbers (V1/V0)
// and takes AT lines ending in CR; D and A connect with a scripted answer, H
// hangs up, O goes back on line, the escape +++ between two guard times of
// silence returns to command mode. Dropping DTR hangs up. Every byte the
// door sent and every change of DTR is kept with the test clock's time.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pc/line.h"
#include "pc/machine/machine.h"

namespace testmodem {

struct SentByte {
    std::uint8_t Byte;
    std::uint64_t AtMs;  // the clock's monotonic milliseconds when it reached the modem
};

struct DtrChange {
    bool On;
    std::uint64_t AtMs;
    std::int32_t AtTick;
};

// What the modem and the test share; the backend itself belongs to the line.
struct ModemScript {
    bool Echo = true;
    bool Verbose = true;
    bool Online = false;  // carrier up, bytes pass through
    // The answer to D and A: a text (verbose) and the number (V0).
    std::string ConnectText = "CONNECT 2400";
    int ConnectNumber = 10;
    // When set, D answers this instead of connecting (e.g. "BUSY", 7).
    std::optional<std::pair<std::string, int>> DialFails;
    std::uint64_t GuardMs = 1000;     // S12 = 50
    std::uint64_t AnswerDelayMs = 0;  // how long each answer takes to come

    std::vector<SentByte> Sent;         // every byte from the door, in order
    std::vector<std::string> Commands;  // the AT lines taken, without CR
    std::vector<DtrChange> Dtr;
    std::string Data;                 // bytes passed through while on line
    std::deque<std::uint8_t> ToDoor;  // what the modem will hand the door

    void Say(std::string_view bytes) { ToDoor.insert(ToDoor.end(), bytes.begin(), bytes.end()); }
    std::string SentText() const {
        std::string s;
        for (const auto& b : Sent) s.push_back(static_cast<char>(b.Byte));
        return s;
    }
};

class FakeModem final : public pc::LineBackend {
public:
    explicit FakeModem(ModemScript& script) : s_(script), onHook_(!script.Online) {}

    std::size_t Receive(std::span<std::uint8_t> into) override {
        CheckEscape();
        if (Now() < holdUntil_) return 0;
        std::size_t n = 0;
        while (n < into.size() && !s_.ToDoor.empty()) {
            into[n++] = s_.ToDoor.front();
            s_.ToDoor.pop_front();
        }
        return n;
    }

    std::size_t Send(std::span<const std::uint8_t> bytes) override {
        for (std::uint8_t b : bytes) Take(b);
        return bytes.size();
    }

    bool Carrier() override { return !onHook_; }
    bool ClearToSend() override { return true; }
    void SetDtr(bool on) override {
        if (!s_.Dtr.empty() && s_.Dtr.back().On == on) return;
        s_.Dtr.push_back({on, Now(), pc::M().Time().BiosTicks()});
        if (!on) HangUpLine();
    }
    void SetRts(bool) override {}
    std::string Describe() const override { return "fake modem"; }

private:
    static std::uint64_t Now() { return pc::M().Time().MonotonicMs(); }

    void Answer(const std::string& text, int number) {
        holdUntil_ = Now() + s_.AnswerDelayMs;
        if (s_.Verbose)
            s_.Say("\r\n" + text + "\r\n");
        else
            s_.Say(std::to_string(number) + "\r");
    }

    void HangUpLine() {
        s_.Online = false;
        onHook_ = true;
        pluses_ = 0;
    }

    void Take(std::uint8_t b) {
        const std::uint64_t now = Now();
        s_.Sent.push_back({b, now});
        if (s_.Online) {
            // +++ after a quiet guard time; a byte too soon after the last
            // one is data.
            if (b == '+' && (pluses_ > 0 || now - lastByteMs_ >= s_.GuardMs) && pluses_ < 3) {
                ++pluses_;
            } else {
                pluses_ = 0;
            }
            s_.Data.push_back(static_cast<char>(b));
            lastByteMs_ = now;
            return;
        }
        lastByteMs_ = now;
        if (s_.Echo) s_.ToDoor.push_back(b);
        if (b == '\r') {
            Execute(line_);
            line_.clear();
        } else if (b == 8 && !line_.empty()) {
            line_.pop_back();
        } else if (line_.size() < 80) {
            line_.push_back(static_cast<char>(b));
        }
    }

    // Three pluses and a guard time of silence since: command mode.
    void CheckEscape() {
        if (!s_.Online || pluses_ != 3 || Now() - lastByteMs_ < s_.GuardMs) return;
        pluses_ = 0;
        s_.Online = false;
        onHook_ = false;  // the call stays up while in command mode
        s_.Data.resize(s_.Data.size() - 3);
        Answer("OK", 0);
    }

    void Execute(std::string line) {
        // Leading noise (an echo's CR LF, say) before AT is ignored.
        std::size_t at = 0;
        while (at < line.size() && static_cast<unsigned char>(line[at]) < ' ') ++at;
        line.erase(0, at);
        if (line.empty()) return;
        s_.Commands.push_back(line);
        if (line.size() < 2 || std::toupper(line[0]) != 'A' || std::toupper(line[1]) != 'T') {
            Answer("ERROR", 4);
            return;
        }
        for (std::size_t i = 2; i < line.size();) {
            const char c = static_cast<char>(std::toupper(line[i++]));
            int arg = 0;
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
                arg = std::min(arg * 10 + (line[i++] - '0'), 1000000);
            switch (c) {
                case 'E': s_.Echo = arg != 0; break;
                case 'V': s_.Verbose = arg != 0; break;
                case 'Z': s_.Echo = s_.Verbose = true; break;
                case 'H': HangUpLine(); break;
                case 'O':
                    if (onHook_) return Answer("NO CARRIER", 3);
                    s_.Online = true;
                    return Answer(s_.ConnectText, s_.ConnectNumber);
                case 'D':
                    if (s_.DialFails) return Answer(s_.DialFails->first, s_.DialFails->second);
                    [[fallthrough]];
                case 'A':
                    s_.Online = true;
                    onHook_ = false;
                    return Answer(s_.ConnectText, s_.ConnectNumber);
                default: return Answer("ERROR", 4);
            }
        }
        Answer("OK", 0);
    }

    ModemScript& s_;
    std::string line_;
    std::uint64_t lastByteMs_ = 0;
    int pluses_ = 0;
    std::uint64_t holdUntil_ = 0;
    bool onHook_;
};

}  // namespace testmodem
