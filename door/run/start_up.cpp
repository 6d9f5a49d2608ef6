/*
 * InitTimeWatch starts its timer from DoorConfig, so that must be set first.
 */
#include "door/run/start_up.h"

#include "door/run/door_open.h"
#include "door/run/exit_handler.h"
#include "door/run/time_watch.h"

namespace door {

void StartUpRun() {
    InitTimeWatch();
    InitDoorOpen();
    InitExitHandler();
}

}  // namespace door
