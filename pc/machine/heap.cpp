/*
 * Hands out zeroed calloc blocks and keeps a running byte total, which stays right only if callers
 * release with the size they asked for. A refused or failed request goes to the HeapError hook,
 * whose answer picks the outcome.
 */
#include "pc/machine/heap.h"

#include <algorithm>
#include <cstdlib>

#include "pc/machine/runtime.h"

namespace pc {

namespace {
constexpr std::uint16_t HeapOverflow = 203;

std::size_t inUse = 0;
std::optional<int> failAfter;
std::optional<std::size_t> limit;

bool Refused(std::size_t size) {
    // After HeapFailAfter(2), two blocks bring this to 0 and later requests are refused.
    if (failAfter && *failAfter <= 0) return true;
    return limit && inUse + size > *limit;
}
}  // namespace

HeapFailureHook HeapError = nullptr;

void* HeapAllocate(std::size_t size) {
    // Nothing to supply: always there (a block of its own, so that it can be
    // given back like any other).
    if (size == 0) return std::calloc(1, 1);
    for (;;) {
        if (!Refused(size)) {
            if (void* block = std::calloc(size, 1)) {
                inUse += size;
                if (failAfter) --*failAfter;
                return block;
            }
        }
        // Retry matches neither test below, so the loop checks the limits and calloc afresh.
        HeapFailureAnswer answer = HeapError ? HeapError(size) : HeapFailureAnswer::RunError;
        if (answer == HeapFailureAnswer::ReturnNil) return nullptr;
        if (answer == HeapFailureAnswer::RunError) RunError(HeapOverflow);
    }
}

void HeapRelease(void* block, std::size_t size) {
    if (block == nullptr) return;
    std::free(block);
    // Clamped so the unsigned total cannot wrap: 10 in use less 16 gives 0.
    inUse -= std::min(inUse, size);
}

std::size_t HeapInUse() { return inUse; }

void HeapFailAfter(std::optional<int> successes) { failAfter = successes; }
void HeapLimit(std::optional<std::size_t> bytes) { limit = bytes; }

void InitHeap() {
    HeapError = nullptr;
    failAfter.reset();
    limit.reset();
}

}  // namespace pc
