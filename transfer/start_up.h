// The transfer's part of the program's start-up list: the protocol
// framework's day of 1970 and the file send, which sets the door's Alt-Z send
// hook. gate::StartUp runs it after the serial layer, before the shell and
// the door framework (whose start-up leaves that hook alone).
#pragma once

namespace transfer {

void StartUp();

}  // namespace transfer
