// Replays kept inputs through the fuzz harness without libFuzzer: each file
// named, or each file in each directory named, in an exact-size heap copy so
// that an over-read under AddressSanitizer faults.  Exit 1 when any input
// breaks a promise or none was found.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::vector<std::filesystem::path> InputsNamed(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path named(argv[i]);
        if (!std::filesystem::is_directory(named)) {
            inputs.push_back(named);
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(named))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::filesystem::path> inputs = InputsNamed(argc, argv);
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...: no input found\n", argv[0]);
        return 1;
    }
    int broken = 0;
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<char> contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            ++broken;
            continue;
        }
        const std::size_t size = contents.size();
        auto copy = std::make_unique<uint8_t[]>(size);
        std::copy(contents.begin(), contents.end(), copy.get());
        const std::string finding = fuzzing::ExerciseArchive(copy.get(), size);
        if (!finding.empty()) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), finding.c_str());
            ++broken;
        }
    }
    std::printf("%zu inputs replayed, %d broke a promise\n", inputs.size(), broken);
    return broken == 0 ? 0 : 1;
}
