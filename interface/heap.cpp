// Process-heap allocation for the shipped library.
#include "heap.h"

#include <cstdlib>

namespace lzhf {

void* HeapAllocate(std::size_t bytes) { return std::malloc(bytes); }

void* HeapReallocate(void* block, std::size_t bytes) { return std::realloc(block, bytes); }

void HeapFree(void* block) { std::free(block); }

}  // namespace lzhf
