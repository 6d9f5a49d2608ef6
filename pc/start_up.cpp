/*
 * Brings up this layer by running its initialisers in a fixed order, runtime first, memory
 * managers last.
 */
#include "pc/start_up.h"

#include "pc/dos.h"
#include "pc/dos_memory.h"
#include "pc/files.h"
#include "pc/heap.h"
#include "pc/memory_managers.h"
#include "pc/runtime.h"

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
