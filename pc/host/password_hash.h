// A password kept at rest as a one-way hash, the way the host keeps its
// users' passwords: checking an attempt against a hash string, telling
// whether the host can check a hash string at all, and making a fresh one
// with a new salt in the host's preferred method. Also the reading of a
// secret from the sysop's terminal with the echo off.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// Whether a and b hold the same bytes; how long it takes depends on their
// lengths only, never on where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

enum class PasswordHashState {
    Usable,
    UnknownMethod,   // the host has no such method ("$zz$...")
    DisabledMethod,  // the host knows the method but will not use it
    Broken,          // a known method, but no password can ever give this string
};

// Whether attempts can be checked against hash: the host accepts its method,
// and hashing reproduces everything of it but the hash proper.
PasswordHashState CheckPasswordHash(std::string_view hash);

// Hashes attempt with the method and salt of hash and compares the result
// with hash in constant time. False for a hash that is not usable.
bool PasswordMatchesHash(std::string_view attempt, std::string_view hash);

// The hash string of password with a fresh salt in the host's preferred
// method; none (and why) when the host cannot make one.
std::optional<std::string> MakePasswordHash(std::string_view password, std::string& why);

// Standard input is a terminal.
bool StandardInputIsTerminal();

// One line from standard input without its line end; none at the end of the
// input with nothing read. On a terminal the prompt goes to standard error
// and the echo is off while the line is typed (and put back when a signal
// ends the program meanwhile). A line longer than maxLength bytes is
// refused whole (none, tooLong set) rather than cut.
std::optional<std::string> ReadSecretLine(std::string_view prompt, std::size_t maxLength, bool& tooLong);

// Overwrites the bytes of s in a way the compiler keeps, then empties it.
void WipeSecret(std::string& s);

}  // namespace pc
