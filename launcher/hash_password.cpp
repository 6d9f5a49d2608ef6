/*
 * Turns a password typed by the sysop into one hash line for the gate's configuration.
 * HashPasswordCommand reads the text, hands it to GatePasswordBytes for conversion and checks, and
 * hashes the bytes that come back, so the hash stands for what the gate compares and not for what
 * the terminal sent. Each plain copy it holds is wiped as soon as the next step no longer needs
 * it. Refusals and hints go to standard error.
 */
#include "launcher/hash_password.h"

#include <iostream>

#include "launcher/drop_file.h"
#include "pc/cp437.h"
#include "pc/host/password_hash.h"

namespace launcher {

namespace {

// What the gate's field takes at most.
constexpr std::size_t MaxPassword = 255;
// The field is this wide unless the file's second line says otherwise.
constexpr std::size_t DefaultFieldWidth = 20;
// Room for 255 characters of three UTF-8 bytes each.
constexpr std::size_t MaxTypedBytes = 3 * MaxPassword;

// Bytes the line editor reads as Home, Up, Left, Right, End, Down and Del.
constexpr std::string_view CursorKeyBytes = "\xC7\xC8\xCB\xCD\xCF\xD0\xD3";

// Standard error keeps a redirected hash file free of messages.
int Fail(std::string_view message) {
    std::cerr << "korvanex-door: " << message << "\n";
    return ExitHashFailed;
}

}  // namespace

std::optional<std::string> GatePasswordBytes(std::string_view typed, std::string& why) {
    bool high = false;
    for (char c : typed) high |= static_cast<unsigned char>(c) >= 0x80;
    std::string bytes;
    // Plain ASCII and text that is not valid UTF-8 both end in the byte-for-byte branch. A typed
    // "é" (C3h A9h) decodes to one code point and becomes the single byte 82h.
    if (auto points = high ? DecodeUtf8(typed) : std::nullopt) {
        for (char32_t c : *points) {
            auto b = c < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c)) : pc::UnicodeToCp437(c);
            if (!b) {
                why = "the password holds a character that code page 437 has not, so no caller can type it";
                pc::WipeSecret(bytes);
                return std::nullopt;
            }
            bytes.push_back(static_cast<char>(*b));
        }
    } else {
        bytes.assign(typed);
    }
    // An empty why means "accepted" below, so text left by the caller must go first.
    why.clear();
    if (bytes.empty()) {
        // Length is judged after conversion: 255 accented letters pass although they were typed as
        // 510 bytes.
        why = "the password is empty";
    } else if (bytes.size() > MaxPassword) {
        why = "the password is longer than the 255 characters the gate's field holds";
    } else {
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F) {
                why = "the password holds a control character, which the gate's field does not take";
            } else if (CursorKeyBytes.find(c) != std::string_view::npos) {
                why = "the password holds a box-drawing character that the gate's field takes for a cursor key";
            }
        }
    }
    if (!why.empty()) {
        pc::WipeSecret(bytes);
        return std::nullopt;
    }
    return bytes;
}

int HashPasswordCommand() {
    const bool terminal = pc::StandardInputIsTerminal();
    bool tooLong = false;
    // The limit here is 765 bytes, a coarse one; GatePasswordBytes applies the exact 255.
    std::optional<std::string> typed = pc::ReadSecretLine("Password: ", MaxTypedBytes, tooLong);
    if (tooLong) return Fail("the password is longer than the 255 characters the gate's field holds");
    if (!typed) return Fail("no password was given on standard input");
    if (terminal) {
        std::optional<std::string> again = pc::ReadSecretLine("The same password again: ", MaxTypedBytes, tooLong);
        // A second reading that gives nothing counts as a difference.
        const bool same = again && pc::ConstantTimeEqual(*typed, *again);
        if (again) pc::WipeSecret(*again);
        if (!same) {
            pc::WipeSecret(*typed);
            return Fail("the two passwords differ; nothing was written");
        }
    }
    std::string why;
    std::optional<std::string> bytes = GatePasswordBytes(*typed, why);
    pc::WipeSecret(*typed);
    if (!bytes) return Fail(why);
    // Taken before the bytes are wiped: 20 bytes need no hint, 21 do.
    const bool wide = bytes->size() > DefaultFieldWidth;
    std::optional<std::string> hash = pc::MakePasswordHash(*bytes, why);
    pc::WipeSecret(*bytes);
    if (!hash) return Fail(why);
    std::cout << *hash << "\n" << std::flush;
    // The flush above makes a failed write, such as a full disk, show in the stream state here.
    if (!std::cout) return Fail("the hash line could not be written");
    if (wide)
        std::cerr << "korvanex-door: the gate's field is 20 characters wide with a hash: give KORVANEX.CFG a second\n"
                     "  line \"width N\" with N at least the password's length\n";
    return 0;
}

}  // namespace launcher
