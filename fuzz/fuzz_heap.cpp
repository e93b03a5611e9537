// The filter's heap under the harness: the process heap, except for one
// request the harness asks to refuse, so that opens and table growth meet
// a heap that says no.
#include <cstdlib>

#include "harness.h"
#include "heap.h"

namespace {

// Requests still granted before the refused one; negative: refuse none.
long grantsBeforeRefusal = -1;

bool RefuseThisRequest() {
    if (grantsBeforeRefusal < 0) return false;
    return grantsBeforeRefusal-- == 0;
}

}  // namespace

namespace fuzzing {

void RefuseHeapRequest(uint32_t grantFirst) { grantsBeforeRefusal = grantFirst; }

void StopRefusingHeap() { grantsBeforeRefusal = -1; }

}  // namespace fuzzing

namespace lzhf {

void* HeapAllocate(std::size_t bytes) { return RefuseThisRequest() ? nullptr : std::malloc(bytes); }

void* HeapReallocate(void* block, std::size_t bytes) {
    return RefuseThisRequest() ? nullptr : std::realloc(block, bytes);
}

void HeapFree(void* block) { std::free(block); }

}  // namespace lzhf
