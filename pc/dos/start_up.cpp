/*
 * Runs this layer's initialisers in one fixed order; InitDosMemory must come before
 * InitMemoryManagers, which needs it done.
 */
#include "pc/dos/start_up.h"

#include "pc/dos/dos.h"
#include "pc/dos/dos_memory.h"
#include "pc/dos/files.h"
#include "pc/dos/memory_managers.h"
#include "pc/machine/heap.h"
#include "pc/machine/runtime.h"

namespace pc {

void StartUp() {
    InitRuntime();
    InitDos();
    InitFiles();
    InitHeap();
    InitDosMemory();
    InitMemoryManagers();
}

}  // namespace pc
