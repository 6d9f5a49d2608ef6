#include "pc/machine/runtime.h"

#include <cstdio>
#include <string_view>

#include "pc/machine/machine.h"

namespace pc {

ExitProcedure ExitProc = nullptr;
std::uint16_t ExitCode = 0;
std::optional<ErrorAddress> ErrorAddr;

namespace {
bool chainRunning = false;
}

void InitRuntime() {
    ExitProc = nullptr;
    ExitCode = 0;
    ErrorAddr.reset();
    chainRunning = false;
}

bool ExitChainRunning() { return chainRunning; }

void Halt(std::uint16_t code) {
    // An orderly end, also from inside the chain while an error is reported:
    // no error address is left behind.
    ExitCode = code;
    ErrorAddr.reset();
    throw ProgramEnd{};
}

ErrorAddress AddressOf(const std::source_location& where) {
    // The segment stands for the module: a small hash of the source file's
    // name (without its folders), so it stays the same between builds.
    std::string_view file = where.file_name();
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::uint16_t seg = 0;
    for (unsigned char c : file) seg = static_cast<std::uint16_t>(seg * 31 + c);
    return {seg, static_cast<std::uint16_t>(where.line())};
}

void RunError(std::uint16_t code, std::source_location where) {
    ExitCode = code;
    ErrorAddr = AddressOf(where);
    throw ProgramEnd{};
}

int RunProgram(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProgramEnd&) {}
    chainRunning = true;
    while (ExitProc != nullptr) {
        ExitProcedure next = ExitProc;
        ExitProc = nullptr;
        try {
            next();
        } catch (const ProgramEnd&) {
            // An end from inside an exit procedure: the chain goes on.
        }
    }
    chainRunning = false;
    if (ErrorAddr) {
        char line[64];
        std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.", static_cast<unsigned>(ExitCode),
                      ErrorAddr->Segment, ErrorAddr->Offset);
        if (HasMachine()) {
            // As the run-time library prints it: on the local screen, and in
            // the log of a run without a terminal.
            M().Screen.WriteLine(line);
            M().LocalMessage(line);
        }
    }
    return ExitCode & 0xFF;
}

}  // namespace pc
