// The shell's part of the program's start-up list: its state and the door's
// shell key hook. gate::StartUp runs it after the transfer, before the door
// framework (whose start-up leaves that hook alone).
#pragma once

namespace shell {

void StartUp();

}  // namespace shell
