// A caller whose terminal is UTF-8 rather than code page 437: a byte filter
// for each direction, and a line decorator that puts them in front of a
// connection (the `utf8` option of a COM endpoint).
//
// Out: every code page 437 byte becomes its glyph in UTF-8 (box drawing,
// blocks, accents, and the pictures of 01h-1Fh and 7Fh), except the bytes a
// terminal must see as controls: NUL, BEL, BS, TAB, LF, FF, CR and ESC (so
// ANSI sequences, which are ASCII, pass as they are).
// A clear screen (ESC[2J) is followed by a cursor home (ESC[H): the
// terminals UTF-8 callers have (xterm and its kind, the Linux console) clear
// without moving the cursor, where ANSI.SYS and a BBS terminal also home it,
// and the door draws its first screen relying on that.
// In: UTF-8 back to code page 437. ASCII passes as it is; a character with a
// code page 437 glyph becomes that byte; a character without one is dropped,
// and so is a glyph whose byte is a control (01h-1Fh, 7Fh: a pasted heart
// must not arrive as Ctrl-C). A sequence split across reads is held until it
// is whole; a malformed one is dropped whole, never passed on in part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/line.h"

namespace pc {

// Appends the caller-side form of the code page 437 bytes to out.
void Cp437ToTerminalUtf8(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

// UTF-8 from the caller to code page 437, one read at a time.
class Utf8ToCp437 {
public:
    // Appends the code page 437 form of the bytes to out; an incomplete
    // sequence at the end waits for the next call.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // Drops a sequence still incomplete (the filter is switched off or reset).
    void Reset() { have_ = need_ = 0; }
    bool Pending() const { return have_ != 0; }

private:
    void Finish(std::vector<std::uint8_t>& out);

    std::array<std::uint8_t, 4> seq_{};
    std::size_t have_ = 0;  // bytes of the sequence held so far
    std::size_t need_ = 0;  // its whole length
};

// The decorator: the inner line's bytes pass through the two filters. While
// transparent (a file transfer), bytes pass unchanged both ways.
class Utf8Line final : public ForwardingLine {
public:
    explicit Utf8Line(std::unique_ptr<LineBackend> inner) : ForwardingLine(std::move(inner)) {}

    void SetTransparent(bool on);
    bool Transparent() const { return transparent_; }

    std::size_t Receive(std::span<std::uint8_t> into) override;
    std::size_t Send(std::span<const std::uint8_t> bytes) override;
    bool ClearToSend() override;
    bool WantsWrite() const override { return !outgoing_.empty() || inner_->WantsWrite(); }
    std::size_t Holding() const override { return outgoing_.size() + inner_->Holding(); }
    std::string Describe() const override { return inner_->Describe() + ", utf8"; }

    // Encoded bytes held for the inner line at most; past this Send takes
    // nothing more until the line has taken some (CTS low meanwhile).
    static constexpr std::size_t OutgoingLimit = 4096;

private:
    void Flush();
    // The caller-side form of bytes into outgoing_, ESC[H after each ESC[2J.
    void EncodeWithHome(std::span<const std::uint8_t> bytes);

    std::size_t clearSeen_ = 0;  // bytes of ESC[2J matched so far, across writes
    bool transparent_ = false;
    Utf8ToCp437 decoder_;
    std::vector<std::uint8_t> outgoing_;         // encoded, not yet taken by the inner line
    std::vector<std::uint8_t> rawIn_, decoded_;  // Receive's buffers, kept between calls
};

class Machine;

// A file transfer on COM port comIndex + 1 starts (on) or ends (off): a UTF-8
// filter behind that port lets the bytes through unchanged meanwhile, after
// handing on what was written before. False when the port has no such filter
// (its bytes go raw anyway).
bool SetComLineTransparent(Machine& machine, int comIndex, bool on);

}  // namespace pc
