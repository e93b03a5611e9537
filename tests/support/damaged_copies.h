// Damaged copies of real multi-member archives, one kind of damage each
// (header bytes overwritten, a header zeroed, junk between members, data
// cut short or changed, the file truncated, two archives concatenated),
// with what a reader that goes on past damage must make of them: which
// members are intact and where their headers now stand, which are damaged
// or lost, the byte ranges that hold no intact member, and the exit status.
// scripts/recovery makes them into tests/data/damaged (see its README.md);
// this reads them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "manifest.h"

namespace damaged_copies {

enum class State {
    Intact,  // its header and data unchanged, perhaps shifted
    Header,  // its header changed, zeroed or cut
    Data,    // its header whole, its data changed or cut
    Lost,    // the file ends before it
};

struct Member {
    std::string name;    // the stored path, "/" between folders
    std::string sha256;  // of the unpacked bytes; "-" for a folder
    uint64_t size = 0;   // unpacked
    State state = State::Intact;
    std::optional<uint64_t> offset;  // where its header starts in the copy, unless lost
    uint64_t span = 0;               // its header and data, in the sound archive
    std::string source;              // the sound archive, relative to tests/data
    uint64_t sourceOffset = 0;       // where its header starts there
};

// A byte range that holds no intact member.
struct Region {
    uint64_t offset, size;
    uint64_t end() const { return offset + size; }
};

struct Copy {
    std::string file;  // relative to tests/data/damaged
    std::string kind;  // "header-zeroed", "data-cut", ...
    std::string note;  // where the damage is
    int exitStatus = 0;
    std::vector<Region> regions;
    std::vector<Member> members;  // in file order: the first archive's, then a second one's
    testing_support::Bytes bytes;
};

inline State StateNamed(const std::string& name) {
    if (name == "intact") return State::Intact;
    if (name == "header") return State::Header;
    if (name == "data") return State::Data;
    return State::Lost;
}

// "offset+size,offset+size" or "-".
inline std::vector<Region> RegionsFrom(const std::string& text) {
    std::vector<Region> regions;
    if (text == "-") return regions;
    for (size_t at = 0; at < text.size();) {
        size_t plus = text.find('+', at), comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        regions.push_back({std::stoull(text.substr(at, plus - at)), std::stoull(text.substr(plus + 1, comma - plus))});
        at = comma + 1;
    }
    return regions;
}

inline testing_support::Bytes FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every copy; `data` is the folder of test data.
inline std::vector<Copy> Read(const std::string& data) {
    std::vector<Copy> copies;
    for (const manifest::Archive& archive : manifest::Read(data + "/damaged")) {
        const manifest::Member& first = archive.members.at(0);
        Copy copy{archive.name,
                  first["kind"],
                  first["note"],
                  std::stoi(first["exit"]),
                  RegionsFrom(first["regions"]),
                  {},
                  FileBytes(data + "/damaged/" + archive.name)};
        for (const manifest::Member& row : archive.members) {
            Member m;
            m.name = row["stored_name"];
            m.sha256 = row["sha256"];
            m.size = std::stoull(row["unpacked_size"]);
            m.state = StateNamed(row["state"]);
            if (row["header_offset"] != "-") m.offset = std::stoull(row["header_offset"]);
            m.span = std::stoull(row["span"]);
            m.source = row["source"];
            m.sourceOffset = std::stoull(row["source_header_offset"]);
            copy.members.push_back(m);
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace damaged_copies
