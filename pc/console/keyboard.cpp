#include "pc/console/keyboard.h"

namespace pc {

bool Keyboard::Push(BiosKey key) {
    int next = (tail_ + 1) % BufferSize;
    if (next == head_) return false;
    buf_[tail_] = key;
    tail_ = next;
    return true;
}

BiosKey Keyboard::Take() {
    if (!Waiting()) return {};
    BiosKey k = buf_[head_];
    head_ = (head_ + 1) % BufferSize;
    ++taken_;
    return k;
}

std::uint8_t Keyboard::ReadByte() {
    if (pendingScan_ != 0) {
        std::uint8_t s = pendingScan_;
        pendingScan_ = 0;
        return s;
    }
    if (!Waiting()) return 0;
    BiosKey k = Take();
    if (k.Ascii == 0) pendingScan_ = k.Scan;
    // A scan code of 0 after an ASCII 0 cannot be told from "nothing": the
    // caller sees 0 twice, which the key tables treat as no key.
    return k.Ascii;
}

}  // namespace pc
