// korvanex-door --hash-password: the line that keeps the gate's password in
// KORVANEX.CFG as a hash. The password is read from the sysop's terminal
// twice with the echo off (or once from standard input when that is not a
// terminal), turned into the bytes the gate compares, and hashed with a fresh
// salt in the host's preferred method; standard output gets the hash line
// and nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The bytes the gate compares for a password typed on the host. Text that
// is valid UTF-8 with characters above 7Fh is turned into code page 437, as
// the door turns a caller's typing; any other text is taken byte for byte.
// None (and why) for a password the gate's field cannot take: empty, longer
// than 255, a control character, a character without a code page 437 form,
// or one whose byte the field reads as a cursor key.
std::optional<std::string> GatePasswordBytes(std::string_view typed, std::string& why);

// The whole command; returns the exit code.
int HashPasswordCommand();

inline constexpr int ExitHashFailed = 1;

}  // namespace launcher
