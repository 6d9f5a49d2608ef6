// PString: the length-prefixed string every text of the door is kept in.
//
// One length byte and at most Max bytes of code page 437. Operations never
// fail on length: whatever would pass Max is cut off, as the door's texts and
// record fields expect. Indexing is 0-based (the classic 1-based positions of
// the descriptions are written as i - 1 where they are used).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pc {

// The upper-case mapping of every text here: a-z only; code page 437's
// accented letters stay as they are.
constexpr char AsciiUpCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

template <std::size_t Max>
class ShortString {
    static_assert(Max >= 1 && Max <= 255, "a length byte holds 0..255");

public:
    static constexpr std::size_t MaxLength = Max;

    constexpr ShortString() = default;
    constexpr ShortString(std::string_view text) { assign(text); }                    // NOLINT: implicit by design
    constexpr ShortString(const char* text) : ShortString(std::string_view(text)) {}  // NOLINT
    template <std::size_t M>
    constexpr ShortString(const ShortString<M>& other) {
        assign(other.view());
    }                                                                              // NOLINT
    ShortString(const std::string& text) : ShortString(std::string_view(text)) {}  // NOLINT

    constexpr std::size_t size() const { return len_; }
    constexpr std::size_t length() const { return len_; }
    constexpr bool empty() const { return len_ == 0; }
    constexpr bool full() const { return len_ == Max; }

    constexpr char* data() { return data_.data(); }
    constexpr const char* data() const { return data_.data(); }
    constexpr std::string_view view() const { return {data_.data(), len_}; }
    constexpr operator std::string_view() const { return view(); }  // NOLINT
    std::string str() const { return std::string(view()); }

    constexpr char& operator[](std::size_t i) { return data_[i]; }
    constexpr char operator[](std::size_t i) const { return data_[i]; }
    constexpr unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(data_[i]); }
    constexpr char back() const { return data_[len_ - 1]; }

    constexpr char* begin() { return data_.data(); }
    constexpr char* end() { return data_.data() + len_; }
    constexpr const char* begin() const { return data_.data(); }
    constexpr const char* end() const { return data_.data() + len_; }

    constexpr void clear() { len_ = 0; }

    // Sets the length, cut at Max; new bytes are the fill byte.
    constexpr void resize(std::size_t n, char fill = ' ') {
        n = std::min(n, Max);
        for (std::size_t i = len_; i < n; ++i) data_[i] = fill;
        len_ = static_cast<std::uint8_t>(n);
    }

    constexpr ShortString& assign(std::string_view text) {
        len_ = 0;
        return append(text);
    }

    constexpr ShortString& append(std::string_view text) {
        std::size_t n = std::min(text.size(), Max - len_);
        for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = text[i];
        len_ = static_cast<std::uint8_t>(len_ + n);
        return *this;
    }

    constexpr ShortString& append(std::size_t count, char c) {
        std::size_t n = std::min(count, Max - len_);
        for (std::size_t i = 0; i < n; ++i) data_[len_ + i] = c;
        len_ = static_cast<std::uint8_t>(len_ + n);
        return *this;
    }

    constexpr void push_back(char c) {
        if (len_ < Max) data_[len_++] = c;
    }

    constexpr ShortString& operator+=(std::string_view text) { return append(text); }
    constexpr ShortString& operator+=(char c) {
        push_back(c);
        return *this;
    }

    // Removes up to count bytes starting at pos (0-based); out of range is a no-op.
    constexpr ShortString& erase(std::size_t pos, std::size_t count = 255) {
        if (pos >= len_) return *this;
        count = std::min(count, len_ - pos);
        for (std::size_t i = pos; i + count < len_; ++i) data_[i] = data_[i + count];
        len_ = static_cast<std::uint8_t>(len_ - count);
        return *this;
    }

    // Inserts text before pos (0-based, clamped to the length); the tail is cut at Max.
    constexpr ShortString& insert(std::size_t pos, std::string_view text) {
        pos = std::min<std::size_t>(pos, len_);
        ShortString tail(view().substr(pos));
        len_ = static_cast<std::uint8_t>(pos);
        append(text);
        append(tail.view());
        return *this;
    }

    constexpr ShortString substr(std::size_t pos, std::size_t count = 255) const {
        if (pos >= len_) return {};
        return ShortString(view().substr(pos, count));
    }

    constexpr std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    constexpr std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }
    constexpr bool contains(char c) const { return view().find(c) != std::string_view::npos; }

    // Record fields: one length byte, then Max bytes. A stored length above Max
    // is cut to Max. Store writes the length byte and the bytes in use only, so
    // the bytes past the length in the record stay as they were.
    void LoadField(const std::uint8_t* field) {
        len_ = static_cast<std::uint8_t>(std::min<std::size_t>(field[0], Max));
        std::memcpy(data_.data(), field + 1, len_);
    }
    void StoreField(std::uint8_t* field) const {
        field[0] = len_;
        std::memcpy(field + 1, data_.data(), len_);
    }

    friend constexpr bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
    friend constexpr bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
    friend constexpr bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }

private:
    std::uint8_t len_ = 0;
    std::array<char, Max> data_{};
};

using PString = ShortString<255>;

template <std::size_t A>
constexpr PString operator+(const ShortString<A>& a, std::string_view b) {
    PString r(a);
    r.append(b);
    return r;
}
template <std::size_t A>
constexpr PString operator+(const ShortString<A>& a, char b) {
    PString r(a);
    r.push_back(b);
    return r;
}
template <std::size_t A, std::size_t B>
constexpr PString operator+(const ShortString<A>& a, const ShortString<B>& b) {
    PString r(a);
    r.append(b.view());
    return r;
}
template <std::size_t B>
constexpr PString operator+(std::string_view a, const ShortString<B>& b) {
    PString r(a);
    r.append(b.view());
    return r;
}
template <std::size_t B>
constexpr PString operator+(const char* a, const ShortString<B>& b) {
    return std::string_view(a) + b;
}

}  // namespace pc
