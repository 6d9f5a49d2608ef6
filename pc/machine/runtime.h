// How a program ends, as on DOS: an exit code, an optional run-time error
// address, and a chain of exit procedures.
//
// A module that wants to run at the end remembers the current `ExitProc`,
// installs its own and, when called, puts the remembered one back; the chain
// thus runs last-installed first. `Halt` and `RunError` unwind to
// `RunProgram`, which runs the chain. Tests call `RunProgram` too and read the
// exit code it returns, so an end never ends the test process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>

namespace pc {

using ExitProcedure = void (*)();

struct ErrorAddress {
    std::uint16_t Segment = 0;
    std::uint16_t Offset = 0;
};

// The current head of the exit chain; empty when no procedure is installed.
extern ExitProcedure ExitProc;
// The exit code (16-bit; the low 8 bits reach the caller of the program).
extern std::uint16_t ExitCode;
// Set while a run-time error is being reported; cleared by a trap that
// handles it.
extern std::optional<ErrorAddress> ErrorAddr;

// Thrown by Halt and RunError; only RunProgram catches it.
struct ProgramEnd {};

[[noreturn]] void Halt(std::uint16_t code);

// A run-time error: `code` becomes the exit code and the address names the
// place in the program (a number derived from the source file, and the line).
[[noreturn]] void RunError(std::uint16_t code, std::source_location where = std::source_location::current());

// The address RunError gives for a place in the program.
ErrorAddress AddressOf(const std::source_location& where);

// Runs the program body, then the exit chain; an exit procedure may end the
// program again, and the chain goes on from the next procedure. A run-time
// error left unhandled is reported as "Runtime error N at SSSS:OOOO." on the
// local console. Returns the low 8 bits of the exit code.
int RunProgram(const std::function<void()>& body);

// True between the start of RunProgram's chain and its end.
bool ExitChainRunning();

// Resets the chain and codes (program start).
void InitRuntime();

}  // namespace pc
