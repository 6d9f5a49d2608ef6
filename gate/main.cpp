/*
 * Installs the host machine before the gate runs, and uninstalls it after its shutdown.
 */
#include "gate/program.h"
#include "pc/host/host.h"

int main(int argc, char** argv, char** envp) {
    auto machine = pc::MakeHostMachine(argc, argv, envp);
    pc::InstallMachine(machine.get());
    int code = gate::RunGate();
    machine->Shutdown();
    pc::InstallMachine(nullptr);
    return code;
}
