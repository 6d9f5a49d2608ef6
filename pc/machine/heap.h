// The DOS program's heap: blocks taken and given back with their size.
//
// When the heap cannot supply a block it asks the heap-failure hook what to do,
// as the run-time library does: without a hook the program stops with run-time
// error 203 (heap overflow); a hook may answer "give back an empty reference"
// or "try again". A request of 0 bytes always succeeds.
//
// Tests make the heap fail on demand: after a number of successful blocks, or
// beyond a number of bytes in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pc {

enum class HeapFailureAnswer { RunError, ReturnNil, Retry };
using HeapFailureHook = HeapFailureAnswer (*)(std::size_t size);

extern HeapFailureHook HeapError;  // nullptr: run-time error 203

// A block of size bytes, zero-filled, or nullptr when the hook says so.
void* HeapAllocate(std::size_t size);
// Gives back a block from HeapAllocate (nullptr is ignored).
void HeapRelease(void* block, std::size_t size);

// Bytes in blocks not yet given back.
std::size_t HeapInUse();

// Test hooks: the next `successes` requests succeed and every one after fails
// (nullopt: no such limit); requests that would bring the bytes in use above
// `bytes` fail (nullopt: no limit).
void HeapFailAfter(std::optional<int> successes);
void HeapLimit(std::optional<std::size_t> bytes);

// No hook, no test limits; the count of bytes in use is left alone (blocks
// still held by the host stay valid).
void InitHeap();

}  // namespace pc
