/*
 * Brings the output layer to its start state through three resets in sequence.
 */
#include "door/output/start_up.h"

#include "door/output/channel.h"
#include "door/output/display_file.h"
#include "door/output/format.h"

namespace door {

void StartUpOutput() {
    InitFormat();
    InitOutput();
    InitDisplayFile();
}

}  // namespace door
