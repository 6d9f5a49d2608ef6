/*
 * Holds the global DoorConfig record and restores it to its defaults.
 */
#include "door/output/door_config.h"

namespace door {

DoorConfigRec DoorConfig;

void InitDoorConfig() { DoorConfig = DoorConfigRec{}; }

}  // namespace door
