// The telnet filter: a line that speaks telnet, as a LineBackend in front of
// any other. On connect it offers WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO
// SUPPRESS-GO-AHEAD and BINARY both ways; it answers the caller's
// negotiation without ever looping, takes every command and subnegotiation
// out of the caller's stream wherever the reads split it, turns IAC IAC
// into FFh, CR NUL and CR LF into CR, and BRK into a break; towards the
// caller it doubles FFh.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pc/line.h"

namespace pc {

namespace telnet {
constexpr std::uint8_t Se = 240, Nop = 241, DataMark = 242, Brk = 243, Sb = 250, Will = 251, Wont = 252, Do = 253,
                       Dont = 254, Iac = 255;
constexpr std::uint8_t OptBinary = 0, OptEcho = 1, OptSga = 3;
}  // namespace telnet

// The caller-to-door decoder; one byte at a time, resumable after any byte.
// A request the door refuses is answered once, not again while the caller
// repeats it (only after the caller withdrew it), so a caller who repeats a
// request without end gets one answer.
class TelnetDecoder {
public:
    TelnetDecoder();

    // The door's own offer, sent once on connect (each marked as asked, so
    // the caller's agreement is not answered again).
    std::vector<std::uint8_t> Offer();

    // Data bytes go to `data`, answers to the caller's negotiation to
    // `replies`.
    void Feed(std::uint8_t b, std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& replies);
    // Breaks seen and not yet taken.
    int Breaks = 0;

    // Whether an option is on, on the door's side (WILL) or the caller's (DO).
    bool Local(std::uint8_t opt) const { return local_[opt].On; }
    bool Remote(std::uint8_t opt) const { return remote_[opt].On; }

private:
    enum class State : std::uint8_t { Data, Cr, Iac, Verb, Sub, SubIac };
    struct Side {
        bool On = false;
        bool Asked = false;    // we sent a request and wait for its answer
        bool Refused = false;  // a request for it was refused, and not withdrawn since
    };
    void Negotiate(std::uint8_t verb, std::uint8_t opt, std::vector<std::uint8_t>& replies);

    State state_ = State::Data;
    State beforeIac_ = State::Data;  // Data or Cr: a command between CR and LF keeps the CR's pairing
    std::uint8_t verb_ = 0;
    std::array<Side, 256> local_{};
    std::array<Side, 256> remote_{};
};

// The door-to-caller encoder: FFh doubled; a CR not followed by LF becomes
// CR NUL while the caller has not agreed to binary from the door.
class TelnetEncoder {
public:
    void Encode(std::uint8_t b, bool binary, std::vector<std::uint8_t>& out);

private:
    bool afterCr_ = false;
};

// Wraps a line: telnet on top of it. What it owes the caller (data and
// answers) is held up to a fixed amount; past it the caller is not read
// until the connection has taken some, as with flow control.
std::unique_ptr<LineBackend> MakeTelnetLine(std::unique_ptr<LineBackend> inner);

}  // namespace pc
