// The door's shared records' part of the start-up list: the door run's
// switches and state, the drop file's and the BBS's records, the door's port
// and modem. door::StartUp runs it first of the door's layers.
#pragma once

namespace door {

void StartUpRecords();

}  // namespace door
