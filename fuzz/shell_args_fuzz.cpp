// Fuzz target: arbitrary command lines through the redirection parser and
// arbitrary names through the path check. The parser only ever cuts the
// arguments and finds names without the separators; the path check gives a
// full path on the drive it names or one of its errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/dos/dos_memory.h"
#include "pc/machine/machine.h"
#include "pc/testing/test_machine.h"
#include "shell/shell.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

bool HasAny(const std::string& s, const char* chars) { return s.find_first_of(chars) != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<pc::TestMachine> machine;
    if (!machine) {
        machine = std::make_unique<pc::TestMachine>();
        pc::InitDosMemory();
        shell::InitShell();
    }
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string args = text;
    shell::Redirections r;
    if (shell::ParseRedirections(args, r)) {
        Check(text.compare(0, args.size(), args) == 0);
        Check(!HasAny(args, "<>"));
        for (const std::string* name : {&r.Input, &r.Output, &r.Error}) {
            const std::string n = !name->empty() && name->front() == '>' ? name->substr(1) : *name;
            Check(!HasAny(n, ";,=+/\"[]|<> \t"));
        }
    }

    std::string path = text.substr(0, 200);
    const int result = shell::CheckPath(path);
    Check(result >= -6);
    if (result >= 0) Check(path.size() >= 3 && path[1] == ':' && path[2] == '\\');
    return 0;
}
