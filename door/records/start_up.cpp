/*
 * Resets the state the layers share; the three calls set separate globals, so none relies on
 * another.
 */
#include "door/records/start_up.h"

#include "door/records/door_config.h"
#include "door/records/door_port_state.h"
#include "door/records/record_layouts.h"

namespace door {

void StartUpRecords() {
    InitDoorConfig();
    InitRecords();
    InitDoorPort();
}

}  // namespace door
