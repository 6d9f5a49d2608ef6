// The BIOS keyboard: a type-ahead buffer of 16 keys (each an ASCII code and
// a scan code) with head and tail, and the shift-flags byte.
//
// The host form fills it from the terminal, the test form from a script; the
// program reads it as the BIOS offers it. An extended key has ASCII code 0 and
// is read as two bytes: 0, then its scan code.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

namespace pc {

struct BiosKey {
    std::uint8_t Ascii = 0;
    std::uint8_t Scan = 0;
};

// Shift-flags bits (the byte at 0040:0017).
inline constexpr std::uint8_t RightShiftFlag = 0x01;
inline constexpr std::uint8_t LeftShiftFlag = 0x02;
inline constexpr std::uint8_t CtrlFlag = 0x04;
inline constexpr std::uint8_t AltFlag = 0x08;

class Keyboard {
public:
    static constexpr int BufferSize = 16;  // one slot stays free, as in the BIOS: 15 keys fit

    // Adds a key at the tail; false (key lost, as with a full BIOS buffer)
    // when the buffer is full.
    bool Push(BiosKey key);

    bool Waiting() const { return head_ != tail_; }
    // Takes the key at the head; {0,0} when empty.
    BiosKey Take();
    // Crt-style read: one byte; an extended key gives 0 and then its scan
    // code on the next call. 0 when nothing waits.
    std::uint8_t ReadByte();
    bool ByteWaiting() const { return pendingScan_ != 0 || Waiting(); }
    // Keys taken so far (Take, or the first byte of ReadByte): the machine
    // tells by it whether a pass of the program took input.
    std::uint32_t KeysTaken() const { return taken_; }

    // The type-ahead discard: head := tail.
    void DiscardTypeAhead() {
        head_ = tail_;
        pendingScan_ = 0;
    }
    int Head() const { return head_; }
    int Tail() const { return tail_; }

    std::uint8_t ShiftFlags() const { return shiftFlags_; }
    void SetShiftFlags(std::uint8_t f) { shiftFlags_ = f; }

private:
    std::array<BiosKey, BufferSize> buf_{};
    int head_ = 0;
    int tail_ = 0;
    std::uint8_t pendingScan_ = 0;
    std::uint8_t shiftFlags_ = 0;
    std::uint32_t taken_ = 0;
};

}  // namespace pc
