#include "pc/start_up.h"

#include "pc/dos.h"
#include "pc/files.h"
#include "pc/heap.h"
#include "pc/runtime.h"

namespace pc {

void StartUp() {
    InitRuntime();
    InitDos();
    InitFiles();
    InitHeap();
}

}  // namespace pc
