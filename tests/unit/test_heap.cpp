// A heap for white-box tests that can refuse the N-th request from now on.
#include "test_heap.h"

#include <cstdlib>

#include "heap.h"

namespace lzhf {

namespace {
int requestsUntilRefusal = -1;  // -1: never refuse
// Counts refused requests as well as served ones; frees do not count.
int requestsMade = 0;
int blocksHeld = 0;

bool Refuse() {
    ++requestsMade;
    if (requestsUntilRefusal < 0) return false;
    // With 2, the next two requests see 2 and 1 and pass, the third sees 0 and is refused, and the
    // decrement leaves -1, so later ones are served.
    return requestsUntilRefusal-- == 0;
}
}  // namespace

void* HeapAllocate(std::size_t bytes) {
    if (Refuse()) return nullptr;
    void* block = std::malloc(bytes);
    if (block != nullptr) ++blocksHeld;
    return block;
}

void* HeapReallocate(void* block, std::size_t bytes) {
    // As when realloc fails, the old block stays valid and counted.
    if (Refuse()) return nullptr;
    void* grown = std::realloc(block, bytes);
    // Only a null block adds one; resizing keeps the count.
    if (grown != nullptr && block == nullptr) ++blocksHeld;
    return grown;
}

void HeapFree(void* block) {
    if (block != nullptr) --blocksHeld;
    std::free(block);
}

}  // namespace lzhf

namespace testheap {

void RefuseRequest(int n) {
    lzhf::requestsUntilRefusal = n;
    lzhf::requestsMade = 0;
}
// Leaves the request count running, unlike RefuseRequest.
void RefuseNothing() { lzhf::requestsUntilRefusal = -1; }
int RequestsMade() { return lzhf::requestsMade; }
int BlocksHeld() { return lzhf::blocksHeld; }

}  // namespace testheap
