#include "pc/host/host.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "pc/host/console_forms.h"
#include "pc/host/host_clock.h"
#include "pc/host/host_lines.h"
#include "pc/pstring.h"

namespace pc {

namespace {

// The first stop signal ends the program through its exit procedures (at the
// machine's next poll); a second one ends the process as the signal would.
// A SIGHUP while the caller is on standard input/output or an inherited
// terminal is that caller hanging up: a carrier loss, not a stop.
void OnStopSignal(int sig) {
    if (sig == SIGHUP && NoteHangupSignal()) return;
    if (RequestBreak()) return;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv, char** envp) {
    // Before the console: the terminal form puts in handlers of its own that
    // also give the terminal back, and puts these back when it ends.
    InstallStopSignals();
    std::map<std::string, std::string> env;
    for (char** e = envp; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = entry.substr(0, eq);
        for (auto& c : name) c = AsciiUpCase(c);
        env[name] = entry.substr(eq + 1);
    }
    // A refused setting is said plainly on standard error before the
    // console takes the terminal. The connections are opened later, only
    // the one of the port the door uses (Machine::ConnectComPort).
    auto lines = MakeHostComLineSource(env, [](std::string_view line) {
        std::string text(line);
        text.push_back('\n');
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    });
    std::unique_ptr<ConsoleHost> console;
    // ZORBEX_CONSOLE=pty[:LINKPATH] puts the local screen on a pseudo-terminal
    // for a sysop to attach to, even when the door has a terminal.
    if (auto form = env.find("ZORBEX_CONSOLE"); form != env.end() && !form->second.empty()) {
        std::string_view f(form->second);
        if (f == "pty" || f.substr(0, 4) == "pty:") {
            console = MakePtyConsole(std::string(f.size() > 4 ? f.substr(4) : std::string_view()));
        } else {
            std::fprintf(stderr, "ZORBEX_CONSOLE: \"%s\" is not pty or pty:LINKPATH\n", form->second.c_str());
        }
    }
    if (!console && isatty(STDOUT_FILENO)) console = MakeTerminalConsole();
    if (!console) console = MakeHeadlessConsole();
    auto m = std::make_unique<Machine>(std::make_unique<HostClock>(), std::move(console));
    for (int i = 1; i < argc; ++i) m->Args.emplace_back(argv[i]);
    m->Env = std::move(env);
    m->SetComLineSource(std::move(lines));
    return m;
}

}  // namespace pc
