/*
 * Holds the shared records; a reset zeroes Raw along with the named fields, so they still agree.
 */
#include "door/records/record_layouts.h"

namespace door {

DoorUserRec DoorUser;
BbsConfigRec BbsConfig;
ConferenceRecord ConferenceRec;

void InitRecords() {
    DoorUser = DoorUserRec{};
    BbsConfig = BbsConfigRec{};
    ConferenceRec = ConferenceRecord{};
}

}  // namespace door
