// The door framework's start-up: its layers from the bottom (records, output,
// run, input), each setting the hooks through which a layer below calls up
// to it. The key input's part sets the display file's More key.
//
// The program's one start-up list (gate::StartUp) runs door::StartUp after
// the serial layer, the transfer and the shell; the door's tests run it after
// comm::StartUp.
#pragma once

namespace door {

// The key input's own part: the status bar, the sysop's keys, the keys.
void StartUpInput();

// Every door layer's part, in order.
void StartUp();

}  // namespace door
