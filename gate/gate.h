// The password gate: shows its notice, slides the password prompt across the
// screen, reads the caller's attempt and ends with the code the BBS's batch
// logic acts on (0 accepted, 255 refused or any other end before a match).
#pragma once

namespace gate {

// Set the moment the attempt matches the password.
extern bool PasswordAccepted;

// The gate's main flow; it always ends the program (pc::Halt).
void GateMain();

void InitGate();

}  // namespace gate
