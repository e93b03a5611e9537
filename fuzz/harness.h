// The fuzz harness: any bytes driven through the filter's entry table the
// way a host drives it, with every promise of the host protocol checked.
// The libFuzzer target and the replay of kept inputs share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Opens the bytes as a plain archive and as a self-extracting program,
// lists them (straight, and with stops resumed on the same or on a fresh
// instance), and extracts every listed member with cancels, failing sinks
// and short reads chosen from a hash of the bytes.  Answers the first broken
// promise, or an empty text when every check held.
std::string ExerciseArchive(const uint8_t* data, std::size_t size);

// The heap the harness links in place of the process heap: the request
// after `grantFirst` more requests is refused, once.
void RefuseHeapRequest(uint32_t grantFirst);
void StopRefusingHeap();

}  // namespace fuzzing
