/*
 * Resetting assigns a fresh record, so the defaults live only in the header.
 */
#include "door/records/door_config.h"

namespace door {

DoorConfigRec DoorConfig;

void InitDoorConfig() { DoorConfig = DoorConfigRec{}; }

}  // namespace door
