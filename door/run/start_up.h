// The door run's part of the start-up list: the time watch, the door's
// opening and its exit handler. Hooks this layer sets in the output layer
// are set here, after door::StartUpOutput has emptied them.
#pragma once

namespace door {

void StartUpRun();

}  // namespace door
