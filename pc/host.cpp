/*
 * Builds the Machine for a host process from a console, its arguments and its environment.
 */
#include "pc/host.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/console_forms.h"
#include "pc/pstring.h"

namespace pc {

std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv, char** envp) {
    std::unique_ptr<ConsoleHost> console;
    if (isatty(STDOUT_FILENO)) console = MakeTerminalConsole();
    if (!console) console = MakeHeadlessConsole();
    auto m = std::make_unique<Machine>(std::make_unique<HostClock>(), std::move(console));
    for (int i = 1; i < argc; ++i) m->Args.emplace_back(argv[i]);
    for (char** e = envp; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = entry.substr(0, eq);
        // Readers such as ReadComConfig look names up in upper case, so zorbex_com1 is stored as
        // ZORBEX_COM1; when two names differ in case alone, the later entry replaces the earlier.
        for (auto& c : name) c = AsciiUpCase(c);
        m->Env[name] = entry.substr(eq + 1);
    }
    return m;
}

}  // namespace pc
