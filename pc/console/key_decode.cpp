#include "pc/console/key_decode.h"

#include <array>
#include <string_view>

#include "pc/cp437.h"

namespace pc {

namespace {

constexpr std::uint8_t Esc = 0x1B;

// Modifier bits as xterm numbers them (its parameter is 1 + these bits).
constexpr unsigned ModShift = 1, ModAlt = 2, ModCtrl = 4, ModMeta = 8;

std::uint8_t FlagsOf(unsigned mods) {
    std::uint8_t f = 0;
    if (mods & ModShift) f |= LeftShiftFlag;
    if (mods & (ModAlt | ModMeta)) f |= AltFlag;
    if (mods & ModCtrl) f |= CtrlFlag;
    return f;
}

// Scan codes of the US keyboard's character keys, by unshifted and shifted
// character; 0 where a character has no key of its own.
constexpr std::uint8_t ScanOfChar(char32_t c) {
    constexpr std::string_view rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
    constexpr std::string_view shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
    constexpr std::uint8_t first[] = {0x02, 0x10, 0x1E, 0x2C};
    if (c == ' ') return 0x39;
    if (c == '\\' || c == '|') return 0x2B;
    for (int r = 0; r < 4; ++r) {
        if (auto i = rows[r].find(static_cast<char>(c)); c < 0x80 && i != std::string_view::npos)
            return static_cast<std::uint8_t>(first[r] + i);
        if (auto i = shifted[r].find(static_cast<char>(c)); c < 0x80 && i != std::string_view::npos)
            return static_cast<std::uint8_t>(first[r] + i);
    }
    return 0;
}

bool IsLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t Lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The keys that have their own scan codes when pressed with Shift, Ctrl or
// Alt; 0 where the PC's standard keyboard read gives nothing.
enum class Named : std::uint8_t {
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Home,
    Up,
    PgUp,
    Left,
    Right,
    End,
    Down,
    PgDn,
    Ins,
    Del,
    None
};

struct NamedScans {
    std::uint8_t Plain, Shift, Ctrl, Alt;
};

constexpr std::array<NamedScans, 22> NamedTable = {{
    {0x3B, 0x54, 0x5E, 0x68},
    {0x3C, 0x55, 0x5F, 0x69},
    {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C},
    {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E},
    {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},
    {0x85, 0x87, 0x89, 0x8B},
    {0x86, 0x88, 0x8A, 0x8C},
    // Shift with a cursor or editing key keeps the key's scan code: the
    // program asks the shift state (the sysop's Shift-arrow keys).
    {0x47, 0x47, 0x77, 0},
    {0x48, 0x48, 0, 0},
    {0x49, 0x49, 0x84, 0},
    {0x4B, 0x4B, 0x73, 0},
    {0x4D, 0x4D, 0x74, 0},
    {0x4F, 0x4F, 0x75, 0},
    {0x50, 0x50, 0, 0},
    {0x51, 0x51, 0x76, 0},
    {0x52, 0x52, 0, 0},
    {0x53, 0x53, 0, 0},
}};

// The key of "CSI n ~" (VT220 and rxvt numbering).
Named TildeKey(unsigned n) {
    switch (n) {
        case 1:
        case 7: return Named::Home;
        case 2: return Named::Ins;
        case 3: return Named::Del;
        case 4:
        case 8: return Named::End;
        case 5: return Named::PgUp;
        case 6: return Named::PgDn;
        case 11: return Named::F1;
        case 12: return Named::F2;
        case 13: return Named::F3;
        case 14: return Named::F4;
        case 15: return Named::F5;
        case 17: return Named::F6;
        case 18: return Named::F7;
        case 19: return Named::F8;
        case 20: return Named::F9;
        case 21: return Named::F10;
        case 23: return Named::F11;
        case 24: return Named::F12;
        default: return Named::None;
    }
}

// The key of a final letter of CSI or SS3.
Named LetterKey(std::uint8_t f) {
    switch (f) {
        case 'A': return Named::Up;
        case 'B': return Named::Down;
        case 'C': return Named::Right;
        case 'D': return Named::Left;
        case 'H': return Named::Home;
        case 'F': return Named::End;
        case 'P': return Named::F1;
        case 'Q': return Named::F2;
        case 'R': return Named::F3;
        case 'S': return Named::F4;
        default: return Named::None;
    }
}

struct Params {
    unsigned Value[4] = {0, 0, 0, 0};  // 0 where a parameter is missing
    int Count = 0;
    bool Private = false;  // a "<=>?" lead: a report, not a key
};

Params ParseParams(const std::uint8_t* p, std::size_t n) {
    Params out;
    bool inSub = false;  // after ':' the rest of a parameter is ignored
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = p[i];
        if (b >= '<' && b <= '?') {
            out.Private = true;
        } else if (b == ';') {
            if (out.Count < 4) ++out.Count;
            inSub = false;
            any = true;
        } else if (b == ':') {
            inSub = true;
        } else if (b >= '0' && b <= '9' && !inSub && out.Count < 4) {
            unsigned& v = out.Value[out.Count];
            if (v < 100000) v = v * 10 + (b - '0');
            any = true;
        }
    }
    if (any && out.Count < 4) ++out.Count;
    return out;
}

}  // namespace

void KeyDecoder::Emit(std::uint8_t ascii, std::uint8_t scan, std::uint8_t flags) {
    Keys.push_back(HostKey{BiosKey{ascii, scan}, flags});
}

void KeyDecoder::EmitChar(char32_t c, unsigned mods) {
    if (mods & (ModAlt | ModMeta)) {
        std::uint8_t f = FlagsOf(mods) | (c >= 'A' && c <= 'Z' ? LeftShiftFlag : 0);
        if (IsLetter(c)) return Emit(0, ScanOfChar(Lower(c)), f);
        if (c >= '1' && c <= '9') return Emit(0, static_cast<std::uint8_t>(0x78 + (c - '1')), f);
        if (c == '0') return Emit(0, 0x81, f);
        if (c == '-') return Emit(0, 0x82, f);
        if (c == '=') return Emit(0, 0x83, f);
        if (c == 0x7F || c == 0x08) return Emit(0, 0x0E, f);
        mods &= ~(ModAlt | ModMeta);  // no Alt form on a PC: the key itself
    }
    if ((mods & ModCtrl) && IsLetter(c)) {
        return Emit(static_cast<std::uint8_t>(Lower(c) & 0x1F), ScanOfChar(Lower(c)), FlagsOf(mods));
    }
    std::uint8_t f = FlagsOf(mods);
    switch (c) {
        case 0x00: return;  // Ctrl-Space: the PC has no such key
        case 0x08:
        case 0x7F: return Emit(0x08, 0x0E, f);  // Backspace sends either
        case 0x09: return Emit(0x09, 0x0F, f);
        case 0x0A: return Emit(0x0A, 0x1C, f);  // Ctrl-Enter
        case 0x0D: return Emit(0x0D, 0x1C, f);
        case Esc: return Emit(Esc, 0x01, f);
        case 0x1C: return Emit(0x1C, 0x2B, f);
        case 0x1D: return Emit(0x1D, 0x1B, f);
        case 0x1E: return Emit(0x1E, 0x07, f);
        case 0x1F: return Emit(0x1F, 0x0C, f);
        default: break;
    }
    if (c < 0x20) return Emit(static_cast<std::uint8_t>(c), ScanOfChar(c + 0x60), f);  // Ctrl-letter
    if (c < 0x80) return Emit(static_cast<std::uint8_t>(c), ScanOfChar(c), f);
    // Other characters come in as Alt-keypad entry does: the byte, scan 0.
    if (auto b = UnicodeToCp437(c)) Emit(*b, 0, f);
}

void KeyDecoder::EmitRaw() {
    // Bytes that form no UTF-8 character: take each as a CP437 byte, so a
    // pipe of CP437 text still arrives.
    for (std::size_t i = 0; i < utf8Len_; ++i) Emit(utf8_[i], 0);
    utf8Len_ = 0;
    state_ = State::Ground;
}

void KeyDecoder::Feed(std::uint8_t b) {
    switch (state_) {
        case State::Ground: return Ground(b);
        case State::Esc: return AfterEsc(b);
        case State::Csi:
        case State::Ss3: return InSequence(b);
        case State::CsiBracket:
            // Linux console: ESC [ [ A .. E are F1 .. F5.
            state_ = State::Ground;
            if (b >= 'A' && b <= 'E') Emit(0, static_cast<std::uint8_t>(0x3B + (b - 'A')));
            return;
        case State::Utf8: return InUtf8(b);
    }
}

void KeyDecoder::Ground(std::uint8_t b) {
    if (b == Esc) {
        state_ = State::Esc;
    } else if (b < 0x80) {
        EmitChar(b, 0);
    } else if (b >= 0xC2 && b <= 0xF4) {
        utf8_[0] = b;
        utf8Len_ = 1;
        utf8Need_ = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        state_ = State::Utf8;
    } else {
        Emit(b, 0);
    }
}

void KeyDecoder::InUtf8(std::uint8_t b) {
    if ((b & 0xC0) != 0x80) {
        EmitRaw();
        return Ground(b);
    }
    utf8_[utf8Len_++] = b;
    if (utf8Len_ < utf8Need_) return;
    char32_t c = utf8Need_ == 2 ? (utf8_[0] & 0x1F) : utf8Need_ == 3 ? (utf8_[0] & 0x0F) : (utf8_[0] & 0x07);
    for (std::size_t i = 1; i < utf8Len_; ++i) c = (c << 6) | (utf8_[i] & 0x3F);
    bool overlong = (utf8Need_ == 3 && c < 0x800) || (utf8Need_ == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return EmitRaw();
    utf8Len_ = 0;
    state_ = State::Ground;
    EmitChar(c, 0);
}

void KeyDecoder::AfterEsc(std::uint8_t b) {
    paramLen_ = 0;
    overlong_ = false;
    if (b == '[') {
        state_ = State::Csi;
    } else if (b == 'O') {
        state_ = State::Ss3;
    } else if (b == Esc) {
        // ESC ESC: the first is the Esc key, the second may start a sequence.
        Emit(Esc, 0x01);
    } else if (IsLetter(b) || (b >= '0' && b <= '9') || b == '-' || b == '=' || b == 0x7F || b == 0x08) {
        state_ = State::Ground;
        EmitChar(b, ModAlt);
    } else {
        // No Alt form: the Esc key, then the byte on its own.
        state_ = State::Ground;
        Emit(Esc, 0x01);
        Ground(b);
    }
}

void KeyDecoder::InSequence(std::uint8_t b) {
    if (state_ == State::Csi && paramLen_ == 0 && !overlong_ && b == '[') {
        state_ = State::CsiBracket;
        return;
    }
    if (b == Esc) {  // a broken sequence; a new one starts
        state_ = State::Esc;
        return;
    }
    if (b < 0x20 || b >= 0x7F) {  // not part of any key's sequence: drop what was held
        state_ = State::Ground;
        return Ground(b);
    }
    bool final = (b >= 0x40 && b <= 0x7E) || (state_ == State::Csi && b == '$');
    if (!final) {
        if (paramLen_ < MaxParams) {
            params_[paramLen_++] = b;
        } else {
            overlong_ = true;
        }
        return;
    }
    FinishSequence(b);
}

void KeyDecoder::FinishSequence(std::uint8_t f) {
    bool ss3 = state_ == State::Ss3;
    state_ = State::Ground;
    if (overlong_) return;
    Params p = ParseParams(params_, paramLen_);
    if (p.Private) return;
    unsigned mods = 0;
    auto modsFrom = [](unsigned param) { return param > 1 ? (param - 1) & 0x0F : 0u; };

    Named key = Named::None;
    if (ss3) {
        // SS3: application-mode cursor keys, F1-F4, the keypad; a digit
        // parameter some terminals send is the modifier.
        if (p.Count > 0) mods = modsFrom(p.Value[p.Count - 1]);
        if (f >= 'a' && f <= 'd') {
            key = LetterKey(static_cast<std::uint8_t>(f - 32));
            mods |= ModCtrl;  // rxvt: Ctrl with a cursor key
        } else if (f == 'M') {
            return EmitChar('\r', mods);
        } else if (f >= 'j' && f <= 'y') {
            return EmitChar("*+,-./0123456789"[f - 'j'], mods);
        } else if (f == 'X') {
            return EmitChar('=', mods);
        } else {
            key = LetterKey(f);
        }
    } else {
        switch (f) {
            case '~':
            case '$':
            case '^':
            case '@':
                if (p.Value[0] == 27 && p.Count >= 3) {  // xterm's other-keys form: 27;mods;char
                    return EmitChar(p.Value[2], modsFrom(p.Value[1]));
                }
                key = TildeKey(p.Value[0]);
                mods = modsFrom(p.Value[1]);
                if (f == '$') mods |= ModShift;  // rxvt
                if (f == '^') mods |= ModCtrl;
                if (f == '@') mods |= ModCtrl | ModShift;
                break;
            case 'u':  // the "char;mods u" form
                if (p.Count >= 1) return EmitChar(p.Value[0], modsFrom(p.Value[1]));
                return;
            case 'Z': return Emit(0, 0x0F, LeftShiftFlag);  // Shift-Tab
            case 'a':
            case 'b':
            case 'c':
            case 'd':
                key = LetterKey(static_cast<std::uint8_t>(f - 32));
                mods = ModShift;  // rxvt: Shift with a cursor key
                break;
            default:
                // "CSI 12;40R" is a cursor position report, not F3: the
                // function keys carry 1 (or nothing) as their first value.
                if (f >= 'P' && f <= 'S' && p.Value[0] > 1) return;
                key = LetterKey(f);
                mods = modsFrom(p.Value[1]);
                break;
        }
    }
    if (key == Named::None) return;
    const NamedScans& s = NamedTable[static_cast<std::size_t>(key)];
    std::uint8_t scan = (mods & (ModAlt | ModMeta)) ? s.Alt
                        : (mods & ModCtrl)          ? s.Ctrl
                        : (mods & ModShift)         ? s.Shift
                                                    : s.Plain;
    if (scan != 0) Emit(0, scan, FlagsOf(mods));
}

void KeyDecoder::Timeout() {
    switch (state_) {
        case State::Ground: return;
        case State::Esc: Emit(Esc, 0x01); break;
        case State::Csi:
            // ESC [ alone: Esc, then "[", as typed.
            if (paramLen_ == 0 && !overlong_) {
                Emit(Esc, 0x01);
                EmitChar('[', 0);
            }
            break;
        case State::Ss3:
            // ESC O alone is Alt-Shift-O.
            if (paramLen_ == 0 && !overlong_) EmitChar('O', ModAlt);
            break;
        case State::CsiBracket: break;
        case State::Utf8: EmitRaw(); return;
    }
    state_ = State::Ground;
}

bool HandOverKey(std::deque<HostKey>& queue, Keyboard& kb) {
    if (queue.empty() || kb.ByteWaiting()) return false;
    const HostKey k = queue.front();
    queue.pop_front();
    kb.Push(k.Key);
    // Only the modifier bits come from the host; the lock bits stay.
    constexpr std::uint8_t modifiers = RightShiftFlag | LeftShiftFlag | CtrlFlag | AltFlag;
    kb.SetShiftFlags(static_cast<std::uint8_t>((kb.ShiftFlags() & ~modifiers) | (k.Flags & modifiers)));
    return true;
}

}  // namespace pc
