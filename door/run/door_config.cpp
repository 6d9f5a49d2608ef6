/*
 * Defines the run's one settings record and resets it by whole-record assignment.
 */
#include "door/run/door_config.h"

namespace door {

DoorConfigRec DoorConfig;

void InitDoorConfig() { DoorConfig = DoorConfigRec{}; }

}  // namespace door
