// The output layer's part of the start-up list: the inline codes' cursor
// shape, the output channel with its emulator and status lines, the display
// file's More key (left empty: door::StartUpInput sets it).
#pragma once

namespace door {

void StartUpOutput();

}  // namespace door
