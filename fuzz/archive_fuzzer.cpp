// libFuzzer target: any bytes through the harness; a broken promise aborts
// with its description, and the sanitizers catch the rest.
#include <cstdio>
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string finding = fuzzing::ExerciseArchive(data, size);
    if (!finding.empty()) {
        std::fprintf(stderr, "broken promise: %s\n", finding.c_str());
        std::abort();
    }
    return 0;
}
