// Binary trees, the match finder of the optimal levels: per hash of three
// bytes, a tree of the earlier places in reach, ordered by the bytes that
// follow them.  Each new place becomes its tree's root: the walk from the
// old root down splits the tree into the places that sort before the new
// one (its left subtree) and after it (its right), and meets on its way
// the places that share the longest prefixes with it, so that it reports
// every length of match there is, each at the nearest place found.
// prev holds each place's two subtrees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder_state.h"

namespace lzhf {

// A place's two entries: left, then right.
inline uint32_t* TreeNode(EncoderState& s, uint32_t place) { return s.prev + size_t{2} * (place & s.windowMask); }

// Adds place `index` and writes its matches of at most maxLength bytes
// (at least 3) to `found`, shorter first and each longer than the one
// before, as items; answers how many.  The walk stops after `depth` places
// or at a match of `nice` bytes, which takes that place's subtrees over.
inline uint32_t TreeInsertAndFind(EncoderState& s, uint32_t index, uint32_t maxLength, uint32_t depth, uint32_t nice,
                                  uint32_t* found) {
    const uint8_t* const in = s.buffer + index;
    const uint32_t place = s.base + index;
    uint32_t& root = s.head[Hash3(in)];
    uint32_t candidate = root;
    root = place;
    uint32_t* before = TreeNode(s, place);     // where the next smaller place goes
    uint32_t* after = TreeNode(s, place) + 1;  // and the next larger one
    if (nice > maxLength) nice = maxLength;
    uint32_t count = 0;
    uint32_t best = kMinMatch - 1;
    uint32_t beforeLength = 0;  // bytes every place on the smaller side shares with this one
    uint32_t afterLength = 0;
    for (;;) {
        if (place - candidate > s.maxDistance || depth-- == 0) {
            *before = 0;  // place 0 is never in reach
            *after = 0;
            return count;
        }
        const uint8_t* const m = s.buffer + (candidate - s.base);
        uint32_t length = beforeLength < afterLength ? beforeLength : afterLength;
        if (m[length] == in[length]) {
            length = MatchLength(m, in, length + 1, maxLength);
            if (length > best) {
                best = length;
                found[count++] = MatchItem(length, place - candidate);
            }
            if (length >= nice) {
                const uint32_t* const node = TreeNode(s, candidate);
                *before = node[0];
                *after = node[1];
                return count;
            }
        }
        if (m[length] < in[length]) {
            *before = candidate;
            before = TreeNode(s, candidate) + 1;
            candidate = *before;
            beforeLength = length;
        } else {
            *after = candidate;
            after = TreeNode(s, candidate);
            candidate = *after;
            afterLength = length;
        }
    }
}

}  // namespace lzhf
