// Bytes from a host terminal (or a pipe) turned into the keys a PC keyboard
// gives: an ASCII code with its scan code, or 0 with the scan code of an
// extended key, and the shift flags held with it.
//
// Understood: plain characters (UTF-8 turned into code page 437), the control
// keys, the cursor and editing keys and F1-F12 in the common terminal
// encodings (CSI and SS3 forms, with xterm modifier parameters, the rxvt and
// Linux console forms), Shift-Tab, and Alt with a letter, a digit, minus,
// equals or Backspace sent as ESC followed by the key. A combination the
// PC's standard keyboard read does not deliver (Alt with a cursor key, say)
// gives no key. The decoder keeps its state between bytes, so a sequence may
// arrive in pieces; a lone ESC is told from the start of a sequence by time,
// which the caller measures and reports with Timeout().
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "pc/console/keyboard.h"

namespace pc {

// A decoded key and the shift flags (bits of the BIOS flags byte) it was
// typed with.
struct HostKey {
    BiosKey Key;
    std::uint8_t Flags = 0;
    friend bool operator==(const HostKey& a, const HostKey& b) {
        return a.Key.Ascii == b.Key.Ascii && a.Key.Scan == b.Key.Scan && a.Flags == b.Flags;
    }
};

class KeyDecoder {
public:
    void Feed(std::uint8_t b);
    void Feed(std::span<const std::uint8_t> bytes) {
        for (auto b : bytes) Feed(b);
    }
    // No further byte came in time, or the input ended: an unfinished
    // sequence is settled (a lone ESC becomes the Esc key).
    void Timeout();
    // An unfinished sequence is held.
    bool Holding() const { return state_ != State::Ground; }

    // Decoded keys, oldest first; the console form takes them from the front.
    std::deque<HostKey> Keys;

private:
    enum class State : std::uint8_t { Ground, Esc, Csi, Ss3, CsiBracket, Utf8 };

    void Ground(std::uint8_t b);
    void AfterEsc(std::uint8_t b);
    void InSequence(std::uint8_t b);
    void InUtf8(std::uint8_t b);
    void FinishSequence(std::uint8_t final);
    void Emit(std::uint8_t ascii, std::uint8_t scan, std::uint8_t flags = 0);
    void EmitChar(char32_t c, unsigned mods);
    void EmitRaw();  // held UTF-8 bytes that were no character, as CP437 bytes

    State state_ = State::Ground;
    // Parameter bytes of a CSI or SS3 sequence; a longer one is swallowed to
    // its final byte and ignored.
    static constexpr std::size_t MaxParams = 24;
    std::uint8_t params_[MaxParams] = {};
    std::size_t paramLen_ = 0;
    bool overlong_ = false;
    // A UTF-8 character being gathered.
    std::uint8_t utf8_[4] = {};
    std::size_t utf8Len_ = 0;
    std::size_t utf8Need_ = 0;
};

// The BIOS keyboard takes one host key at a time, and only when it is empty:
// the door empties the type-ahead after every key it reads, so keys that
// arrive together (a pasted line, keys piped in) must wait on the host side
// or all but the first would be lost. The key's shift flags become the
// keyboard's shift state. True when a key was handed over.
bool HandOverKey(std::deque<HostKey>& queue, Keyboard& kb);

}  // namespace pc
