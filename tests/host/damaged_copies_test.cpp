// The damaged copies hold what their manifest says, checked against the
// sound archives they were made from: recovery tests take the offsets,
// states and regions on trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "damaged_copies.h"

namespace {

using damaged_copies::State;
using testing_support::Bytes;

// Clamps to the end of `b`: from 10 bytes, offset 8 and size 5 give 2 bytes, and offset 10 gives
// none. The early return also keeps the unsigned subtraction from wrapping.
Bytes Slice(const Bytes& b, uint64_t offset, uint64_t size) {
    if (offset >= b.size()) return {};
    const auto from = b.begin() + static_cast<ptrdiff_t>(offset);
    return Bytes(from, from + static_cast<ptrdiff_t>(std::min<uint64_t>(size, b.size() - offset)));
}

TEST(DamagedCopies, HoldWhatTheirManifestSays) {
    const std::vector<damaged_copies::Copy> copies = damaged_copies::Read(LZHF_TEST_DATA);
    std::map<std::string, Bytes> sources;
    std::set<std::string> kinds;
    for (const damaged_copies::Copy& copy : copies) {
        SCOPED_TRACE(copy.file + ": " + copy.note);
        kinds.insert(copy.kind);
        ASSERT_FALSE(copy.bytes.empty());
        // One damaged region is enough for status 1; a copy without any must state 0.
        EXPECT_EQ(copy.exitStatus, copy.regions.empty() ? 0 : 1);

        // Intact members and regions tile the file, but for the end mark
        // that closes it.
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        for (const damaged_copies::Region& r : copy.regions) pieces.emplace_back(r.offset, r.end());
        for (const damaged_copies::Member& m : copy.members) {
            SCOPED_TRACE(m.name);
            EXPECT_EQ(m.offset.has_value(), m.state != State::Lost);
            if (!m.offset) continue;
            // Each source archive is read once and kept for the copies that share it; a new map
            // entry starts empty.
            Bytes& source = sources[m.source];
            if (source.empty()) source = damaged_copies::FileBytes(std::string(LZHF_TEST_DATA) + "/" + m.source);
            const Bytes sound = Slice(source, m.sourceOffset, m.span);
            // A short slice means the manifest's span runs past the source, and comparing it would
            // prove nothing.
            ASSERT_EQ(sound.size(), m.span);
            if (m.state == State::Intact) {
                EXPECT_EQ(Slice(copy.bytes, *m.offset, m.span), sound);
                pieces.emplace_back(*m.offset, *m.offset + m.span);
            } else {
                // A damaged member adds no piece of its own, so a region has to cover its bytes
                // for the tiling below to hold.
                EXPECT_NE(Slice(copy.bytes, *m.offset, m.span), sound);
            }
        }
        std::sort(pieces.begin(), pieces.end());
        uint64_t at = 0;
        // Each piece must start where the one before ended: (0, 40) and (40, 90) move `at` to 90,
        // while a gap or an overlap breaks the equality. The file may then be 90 bytes long, or 91
        // with a final zero.
        for (const auto& [start, end] : pieces) {
            EXPECT_EQ(start, at);
            at = end;
        }
        if (at + 1 == copy.bytes.size()) {
            EXPECT_EQ(copy.bytes.back(), 0);
        } else {
            EXPECT_EQ(at, copy.bytes.size());
        }
    }
    // Compared as whole sets, so a kind that disappears from the manifest fails as surely as a new
    // one not listed here.
    EXPECT_EQ(kinds, (std::set<std::string>{"header-overwritten", "header-zeroed", "junk-inserted", "data-cut",
                                            "data-flipped", "truncated-in-data", "truncated-in-header",
                                            "concat-with-end-mark", "concat-without-end-mark"}));
}

}  // namespace
