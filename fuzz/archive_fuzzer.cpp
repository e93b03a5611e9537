// libFuzzer target: any bytes as a plain archive and as a self-extracting
// program, listed and every member extracted.  Aborts on a broken promise
// (see exercise_archive.h); the sanitizers catch the rest.
#include <cstdio>
#include <cstdlib>

#include "exercise_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    for (uint16_t type : {uint16_t{LZHF_FILETYPE_PLAIN}, uint16_t{LZHF_FILETYPE_SELF_EXTRACTING}}) {
        exercise::Outcome outcome = exercise::ExerciseArchive(bytes, type);
        if (!outcome.violations.empty()) {
            std::fprintf(stderr, "%s\n", outcome.violations.front().c_str());
            std::abort();
        }
    }
    return 0;
}
