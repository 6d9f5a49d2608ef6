#include "shell/start_up.h"

#include "shell/shell.h"

namespace shell {

void StartUp() { InitShell(); }

}  // namespace shell
