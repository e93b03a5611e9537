// The filter's one door to the process heap.  Contents are never cleared.
// The shipped library uses heap.cpp; white-box tests link a heap of their own
// that can refuse chosen requests.
#pragma once

#include <cstddef>

namespace lzhf {

void* HeapAllocate(std::size_t bytes);
void* HeapReallocate(void* block, std::size_t bytes);
void HeapFree(void* block);

}  // namespace lzhf
