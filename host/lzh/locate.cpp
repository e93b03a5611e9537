/*
 * Works out where the filter library may lie from the environment and from the path that /proc
 * gives for the running executable, and answers candidates without testing that they exist.
 */
#include "locate.h"

#include <unistd.h>

#include <cstdlib>

namespace lzh {

namespace {

// The directory holding the running executable, with a trailing '/';
// empty when it cannot be told.
std::string ExecutableDirectory() {
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path silently, so an answer that fills the whole buffer may be
    // incomplete and counts as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

std::vector<std::string> FilterLibraryCandidates() {
    if (const char* chosen = std::getenv("LZH_FILTER_LIBRARY"); chosen != nullptr && *chosen != '\0') return {chosen};
    std::vector<std::string> candidates;
    const std::string here = ExecutableDirectory();
    if (!here.empty()) {
        candidates.push_back(here + LZH_INSTALLED_LIBRARY_DIR "/" LZH_FILTER_SONAME);
        candidates.push_back(here + LZH_BUILD_LIBRARY_DIR "/" LZH_FILTER_SONAME);
    }
    candidates.push_back(LZH_FILTER_SONAME);
    return candidates;
}

}  // namespace lzh
