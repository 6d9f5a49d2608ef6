// The serial layer's part of the program's one start-up list, after the
// stand-in machine's (pc::StartUp, which it runs first): the shared
// utilities, the last port error, the port layer and its driver table (the
// FOSSIL driver, then the UART driver, the default) and the timers.
// gate::StartUp runs it first; the tests of this layer start through it.
#pragma once

namespace comm {

void StartUp();

}  // namespace comm
