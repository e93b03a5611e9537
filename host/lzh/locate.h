// Finding liblzhfilter.so for the tool, in the build tree and installed.
#pragma once

#include <string>
#include <vector>

namespace lzh {

// Where the library is tried, in order: $LZH_FILTER_LIBRARY alone when it
// is set; else beside the executable where an installation puts it, where
// the build tree puts it, and last the soname through the loader's search.
std::vector<std::string> FilterLibraryCandidates();

}  // namespace lzh
