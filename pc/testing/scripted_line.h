// The test form of a line: a scripted peer behind a COM port, driven by the
// test clock so that a whole run is deterministic.
//
// The test keeps the peer's back door (a shared ScriptedPeer) and attaches
// the line: bytes the caller sends are put at given test-clock times
// (MonotonicMs), with line errors or as a break; what the UART sent is kept
// with the time it left; the carrier, CTS, DSR and RI are set (at once or at
// a given time); DTR, RTS, the line settings and the breaks sent are read.
// Dropping DTR hangs up (the carrier drops) unless told otherwise, as a
// modem set to hang up on DTR does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace pc {

class ScriptedPeer {
public:
    struct SentByte {
        std::uint64_t AtMs;
        std::uint8_t Byte;
    };

    // The caller's side.
    void PutBytes(std::string_view bytes, std::uint64_t atMs = 0);
    // One byte with line errors (overrun 02h, parity 04h, framing 08h).
    void PutByte(std::uint8_t byte, std::uint8_t lineErrors = 0, std::uint64_t atMs = 0);
    void PutBreak(std::uint64_t atMs = 0);
    // Bytes that the line holds back for its first `looks` looks (Receive
    // calls) once they are next in line: a poll-counted wait sees them late.
    void PutBytesAfterLooks(std::string_view bytes, std::uint32_t looks);
    void SetCarrier(bool on, std::uint64_t atMs = 0);
    void DropCarrier(std::uint64_t atMs = 0) { SetCarrier(false, atMs); }
    void RaiseCarrier(std::uint64_t atMs = 0) { SetCarrier(true, atMs); }
    // CTS held low (the caller does not let us send); Send still takes bytes.
    void HoldCts(bool held, std::uint64_t atMs = 0);
    void SetDsr(bool on, std::uint64_t atMs = 0);
    void SetRing(bool on, std::uint64_t atMs = 0);
    // The connection takes at most this many more bytes (nullopt: any);
    // while it takes none, CTS reads low as for a full network connection.
    void LimitRoom(std::optional<std::size_t> bytes) { room_ = bytes; }
    bool HangUpOnDtrDrop = true;
    // The carrier drops once the caller has received this many bytes in all.
    std::optional<std::size_t> DropCarrierAfterSent;

    // What the UART did.
    const std::vector<SentByte>& Sent() const { return sent_; }
    std::string SentText() const;
    void ClearSent() { sent_.clear(); }
    bool Carrier() const { return carrier_; }
    bool Dtr() const { return dtr_; }
    // Each change of DTR the UART made, with the time it happened.
    struct DtrChange {
        std::uint64_t AtMs;
        bool On;
    };
    const std::vector<DtrChange>& DtrChanges() const { return dtrChanges_; }
    bool Rts() const { return rts_; }
    const std::vector<std::uint64_t>& BreaksSent() const { return breaks_; }
    // The line settings the program last set (at first: as attached).
    const LineSettings& Settings() const { return settings_; }
    // Caller bytes (and breaks) not yet taken by the UART.
    std::size_t Waiting() const { return input_.size() - next_; }
    // How often the UART side looked for the caller's bytes.
    std::uint64_t Looks() const { return looks_; }

private:
    friend class ScriptedLine;
    friend std::shared_ptr<ScriptedPeer> AttachScriptedPeer(int, ComAttachment);
    struct Input {
        std::uint64_t AtMs;
        std::uint8_t Byte;
        std::uint8_t Errors;
        bool Break;
        std::uint32_t LooksBefore = 0;
    };
    enum class Signal : std::uint8_t { Carrier, CtsHeld, Dsr, Ring };
    struct Change {
        std::uint64_t AtMs;
        Signal What;
        bool On;
    };
    void Put(Input in);
    void Schedule(Signal what, bool on, std::uint64_t atMs);
    void ApplyDue();
    static std::uint64_t Now();

    std::vector<Input> input_;
    std::size_t next_ = 0;
    std::vector<Change> changes_;  // in time order
    std::vector<SentByte> sent_;
    std::vector<std::uint64_t> breaks_;
    std::vector<DtrChange> dtrChanges_;
    std::optional<std::size_t> room_;
    LineSettings settings_{};
    bool carrier_ = true, ctsHeld_ = false, dsr_ = true, ring_ = false;
    bool dtr_ = true, rts_ = true;
    std::uint8_t lastErrors_ = 0;
    std::uint64_t looks_ = 0;
};

// A line over the peer, for AttachComLine.
std::unique_ptr<LineBackend> MakeScriptedLine(std::shared_ptr<ScriptedPeer> peer);

// Attaches a fresh peer behind COM port comIndex + 1 of the installed
// machine and returns its back door.
std::shared_ptr<ScriptedPeer> AttachScriptedPeer(int comIndex, ComAttachment how = {});

}  // namespace pc
