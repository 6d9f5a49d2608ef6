#include "door/input/line_editor.h"

#include "door/input/keys.h"
#include "door/output/channel.h"
#include "door/records/door_config.h"

namespace door {

namespace {

constexpr std::string_view CursorLeft = "\x1b[1D";

// 7Fh is what many terminals send for Backspace; no password a caller can
// type holds it.
constexpr std::uint8_t Rubout = 0x7f;

bool IsCharacterKey(std::uint8_t k) {
    if (k < 32 || k == Rubout) return false;
    switch (k) {
        case KeyHome:
        case KeyUp:
        case KeyLeft:
        case KeyRight:
        case KeyEnd:
        case KeyDown:
        case KeyDel: return false;
        default: return true;
    }
}

class Field {
public:
    Field(std::optional<char> mask) : mask_(mask) {}

    // The text as the field shows it.
    PString Echo(std::string_view s) const {
        if (!mask_) return PString(s);
        PString r;
        r.append(s.size(), *mask_);
        return r;
    }
    void Write(std::string_view s) const { DoorWritePlain(Echo(s)); }
    // "X n times": n writes of X.
    static void Repeat(std::string_view what, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) DoorWritePlain(PString(what));
    }

private:
    std::optional<char> mask_;
};

}  // namespace

void DoorInputLine(PString& text, std::uint8_t maxLen, bool clearFirst, bool upCaseInput, char fillChar,
                   std::optional<char> maskChar) {
    const Field field(maskChar);
    const std::string_view fill(&fillChar, 1);
    DoorConfig.InputAborted = false;
    if (clearFirst) text.clear();
    if (text.size() > maxLen) text.resize(maxLen);

    PString w;
    std::size_t pos = 0;
    if (text.empty()) {
        Field::Repeat(fill, maxLen);
        Field::Repeat(CursorLeft, maxLen);
    } else {
        w = text;
        field.Write(text);
        Field::Repeat(fill, maxLen - text.size());
        Field::Repeat(CursorLeft, maxLen - text.size());
        pos = text.size();
    }

    for (;;) {
        std::uint8_t key = DoorReadKey();
        if (key == 13 || key == 27) {
            if (key == 27) {
                DoorConfig.InputAborted = true;
                Field::Repeat(CursorLeft, pos);
                field.Write(text);
                DoorWritePlain(PString().append(maxLen - text.size(), ' '));
            } else {
                text = w;
                field.Write(w.view().substr(pos));
                DoorWritePlain(PString().append(maxLen - w.size(), ' '));
            }
            DoorNewLine();
            return;
        }
        if (IsCharacterKey(key)) {
            if (maxLen == 0) continue;
            char c = static_cast<char>(key);
            if (upCaseInput) c = pc::AsciiUpCase(c);
            if (w.size() < maxLen) {
                if (pos == w.size()) {
                    w.push_back(c);
                } else {
                    w[pos] = c;
                }
                ++pos;
                field.Write(std::string_view(&c, 1));
            } else if (pos < maxLen) {
                w[pos] = c;
                ++pos;
                field.Write(std::string_view(&c, 1));
            } else {
                // At the end of a full field the last character is replaced
                // and the cursor stays at the end.
                DoorWritePlain(PString(CursorLeft));
                w[w.size() - 1] = c;
                field.Write(std::string_view(&c, 1));
            }
            continue;
        }
        switch (key) {
            case 8:  // Backspace
            case Rubout:
                if (pos == 0) break;
                if (pos == w.size()) {
                    w.erase(w.size() - 1, 1);
                    DoorWritePlain(PString(CursorLeft) + fill + CursorLeft);
                    --pos;
                } else {
                    w.erase(pos - 1, 1);
                    --pos;
                    Field::Repeat(CursorLeft, pos + 1);
                    field.Write(w);
                    Field::Repeat(fill, maxLen - w.size());
                    Field::Repeat(CursorLeft, maxLen - pos);
                }
                break;
            case KeyLeft:
                if (pos == 0) break;
                --pos;
                DoorWritePlain(PString(CursorLeft));
                break;
            case KeyRight:
                if (pos >= w.size()) break;
                ++pos;
                field.Write(w.view().substr(pos - 1, 1));
                break;
            case KeyDel:
                if (w.empty()) break;
                if (pos == 0) {
                    w.erase(0, 1);
                    DoorWritePlain(field.Echo(w) + fill);
                    Field::Repeat(CursorLeft, w.size() + 1);
                } else {
                    w.erase(pos, 1);  // nothing when the cursor is at the end
                    DoorWritePlain(PString(CursorLeft));
                    DoorWritePlain(field.Echo(w.view().substr(pos - 1)) + fill);
                    Field::Repeat(CursorLeft, w.size() - pos + 1);
                }
                break;
            case KeyHome:
                if (pos == 0) break;
                Field::Repeat(CursorLeft, pos);
                pos = 0;
                break;
            case KeyEnd:
                if (pos >= w.size()) break;
                field.Write(w.view().substr(pos));
                pos = w.size();
                break;
            default:  // Up, Down and the other control codes
                break;
        }
    }
}

}  // namespace door
