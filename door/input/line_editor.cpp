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

// The cursor keys share the codes from 128 up with typed characters, so the ones listed here
// cannot be entered as text; other high codes count as characters.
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

// Holds the optional mask. Text goes through Echo, while filler and cursor moves go through Repeat
// unmasked.
class Field {
public:
    Field(std::optional<char> mask) : mask_(mask) {}

    // The text as the field shows it.
    PString Echo(std::string_view s) const {
        if (!mask_) return PString(s);
        PString r;
        // One mask character for each real one, so the column counts hold for masked fields too.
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

// One edit in progress: the working text, the cursor's place in it, and the
// field it is drawn in. Each step writes what the key changes on both sides.
class LineEdit {
public:
    LineEdit(std::uint8_t maxLen, char fillChar, std::optional<char> maskChar)
        : field_(maskChar), fillChar_(fillChar), maxLen_(maxLen) {}

    // The field drawn with the start value in it, the cursor after it.
    void Open(const PString& text) {
        if (text.empty()) {
            Field::Repeat(Fill(), maxLen_);
            Field::Repeat(CursorLeft, maxLen_);
            return;
        }
        w_ = text;
        field_.Write(text);
        Field::Repeat(Fill(), maxLen_ - text.size());
        Field::Repeat(CursorLeft, maxLen_ - text.size());
        pos_ = text.size();
    }

    // Enter: the working text becomes the line; the rest of the field is blanked.
    void Accept(PString& text) {
        text = w_;
        field_.Write(w_.view().substr(pos_));
        DoorWritePlain(PString().append(maxLen_ - w_.size(), ' '));
    }

    // ESC: the start value drawn back over the field, which it keeps.
    void Abandon(const PString& text) {
        DoorConfig.InputAborted = true;
        Field::Repeat(CursorLeft, pos_);
        field_.Write(text);
        DoorWritePlain(PString().append(maxLen_ - text.size(), ' '));
    }

    // Overtype; at the end of a full field the last character is replaced
    // and the cursor stays at the end.
    void Type(char c) {
        if (maxLen_ == 0) return;
        if (w_.size() < maxLen_) {
            if (pos_ == w_.size()) {
                w_.push_back(c);
            } else {
                w_[pos_] = c;
            }
            ++pos_;
        } else if (pos_ < maxLen_) {
            w_[pos_] = c;
            ++pos_;
        } else {
            DoorWritePlain(PString(CursorLeft));
            w_[w_.size() - 1] = c;
        }
        field_.Write(std::string_view(&c, 1));
    }

    void Backspace() {
        if (pos_ == 0) return;
        if (pos_ == w_.size()) {
            w_.erase(w_.size() - 1, 1);
            DoorWritePlain(PString(CursorLeft) + Fill() + CursorLeft);
            --pos_;
            return;
        }
        w_.erase(pos_ - 1, 1);
        --pos_;
        Field::Repeat(CursorLeft, pos_ + 1);
        field_.Write(w_);
        Field::Repeat(Fill(), maxLen_ - w_.size());
        Field::Repeat(CursorLeft, maxLen_ - pos_);
    }

    void Left() {
        if (pos_ == 0) return;
        --pos_;
        DoorWritePlain(PString(CursorLeft));
    }

    void Right() {
        if (pos_ >= w_.size()) return;
        ++pos_;
        field_.Write(w_.view().substr(pos_ - 1, 1));
    }

    void Delete() {
        if (w_.empty()) return;
        if (pos_ == 0) {
            w_.erase(0, 1);
            DoorWritePlain(field_.Echo(w_) + Fill());
            Field::Repeat(CursorLeft, w_.size() + 1);
            return;
        }
        w_.erase(pos_, 1);  // nothing when the cursor is at the end
        DoorWritePlain(PString(CursorLeft));
        DoorWritePlain(field_.Echo(w_.view().substr(pos_ - 1)) + Fill());
        Field::Repeat(CursorLeft, w_.size() - pos_ + 1);
    }

    void Home() {
        if (pos_ == 0) return;
        Field::Repeat(CursorLeft, pos_);
        pos_ = 0;
    }

    void End() {
        if (pos_ >= w_.size()) return;
        field_.Write(w_.view().substr(pos_));
        pos_ = w_.size();
    }

    // A key that edits: Backspace (or Rubout), the cursor keys, Del; Up, Down
    // and the other control codes do nothing.
    void Edit(std::uint8_t key) {
        switch (key) {
            case 8:  // Backspace
            case Rubout: Backspace(); break;
            case KeyLeft: Left(); break;
            case KeyRight: Right(); break;
            case KeyDel: Delete(); break;
            case KeyHome: Home(); break;
            case KeyEnd: End(); break;
            default: break;
        }
    }

private:
    std::string_view Fill() const { return {&fillChar_, 1}; }

    const Field field_;
    const char fillChar_;
    const std::uint8_t maxLen_;
    PString w_;
    std::size_t pos_ = 0;
};

}  // namespace

void DoorInputLine(PString& text, std::uint8_t maxLen, bool clearFirst, bool upCaseInput, char fillChar,
                   std::optional<char> maskChar) {
    DoorConfig.InputAborted = false;
    if (clearFirst) text.clear();
    if (text.size() > maxLen) text.resize(maxLen);

    LineEdit edit(maxLen, fillChar, maskChar);
    edit.Open(text);
    for (;;) {
        const std::uint8_t key = DoorReadKey();
        if (key == 13 || key == 27) {
            if (key == 27) {
                edit.Abandon(text);
            } else {
                edit.Accept(text);
            }
            DoorNewLine();
            return;
        }
        if (IsCharacterKey(key)) {
            const char c = static_cast<char>(key);
            edit.Type(upCaseInput ? pc::AsciiUpCase(c) : c);
        } else {
            edit.Edit(key);
        }
    }
}

}  // namespace door
