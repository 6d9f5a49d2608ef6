// The stand-in machine's part of the program's one start-up list: the
// run-time library's exit chain and codes, the DOS file handles, the file
// variables' open mode and last failure, the heap, the DOS memory and the
// memory managers. comm::StartUp runs it first, at the head of
// gate::StartUp; the tests of this layer start through it.
#pragma once

namespace pc {

void StartUp();

}  // namespace pc
