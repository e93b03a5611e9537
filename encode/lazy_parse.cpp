// The greedy and lazy levels over hash chains.  Greedy takes the longest
// match found at each place.  Lazy first looks at the next place: when a
// longer match starts there, the byte here goes out as a literal and the
// longer match is taken instead (and so on while that pays).
#include <algorithm>

#include "hash_chains.h"

namespace lzhf {

namespace {

uint32_t MaxLengthAt(const EncoderState& s, uint32_t index) { return std::min(kMaxMatch, s.end - index); }

void AddLiteral(EncoderState& s, uint32_t index) { AddItem(s, s.buffer[index]); }

// Hashes place i and answers the longest match there (0 near the data's
// end, where three bytes are not left).
uint32_t FindAt(EncoderState& s, uint32_t i, uint32_t depth, uint32_t& distance) {
    const uint32_t maxLength = MaxLengthAt(s, i);
    return maxLength < kMinMatch ? 0 : ChainInsertAndFind(s, i, maxLength, depth, s.level.nice, distance);
}

// Hashes the places [from, to) that have three bytes.
void InsertRange(EncoderState& s, uint32_t from, uint32_t to) {
    to = std::min(to, s.end >= kMinMatch ? s.end - kMinMatch + 1 : 0);
    for (uint32_t i = from; i < to; ++i) ChainInsert(s, i);
}

// Whether a short match costs less than its bytes as literals.
bool ShortMatchPays(const EncoderState& s, uint32_t index, uint32_t length, uint32_t distance) {
    if (length == 0) return false;
    if (length > 4) return true;
    uint32_t literals = 0;
    for (uint32_t k = 0; k < length; ++k) literals += s.costs.literal[s.buffer[index + k]];
    return MatchCost(s.costs, length, distance) < literals;
}

// Whether a literal and then the match at the next place (length `next`)
// cost less than the match here, each side's bytes left over priced at
// kLeftoverBits a byte.
constexpr uint32_t kLeftoverBits = 5;
bool LaterMatchPays(const EncoderState& s, uint32_t index, uint32_t length, uint32_t distance, uint32_t next,
                    uint32_t nextDistance) {
    const uint32_t here = MatchCost(s.costs, length, distance);
    const uint32_t later = s.costs.literal[s.buffer[index]] + MatchCost(s.costs, next, nextDistance);
    if (next + 1 >= length) return later < here + kLeftoverBits * (next + 1 - length);
    return later + kLeftoverBits * (length - next - 1) < here;
}

}  // namespace

void SetDefaultCosts(EncoderState& s) {
    for (uint32_t& c : s.costs.literal) c = 8;
    for (uint32_t& c : s.costs.length) c = 6;
    for (uint32_t j = 0; j < kMaxPositionAlphabet; ++j) s.costs.distanceClass[j] = 3 + ExtraBits(j);
}

void ParseFast(EncoderState& s, uint32_t limit) {
    const uint32_t insertUpTo = s.level.insertUpTo;
    uint8_t* const buffer = s.buffer;
    uint32_t* const head = s.head;
    const uint32_t base = s.base;
    const uint32_t reach = s.maxDistance;
    uint32_t i = s.pos;
    const uint32_t hashable = s.end >= 4 ? s.end - 3 : 0;
    while (i < limit) {
        if (i >= hashable) {
            AddLiteral(s, i++);
            continue;
        }
        const uint8_t* const in = buffer + i;
        const uint32_t place = base + i;
        uint32_t& slot = head[Hash4(in)];
        const uint32_t candidate = slot;
        slot = place;
        if (place - candidate > reach || Load32(buffer + (candidate - base)) != Load32(in)) {
            AddLiteral(s, i++);
            continue;
        }
        const uint8_t* const m = buffer + (candidate - base);
        const uint32_t length = MatchLength(m, in, 4, MaxLengthAt(s, i));
        AddItem(s, MatchItem(length, place - candidate));
        if (length <= insertUpTo) {
            const uint32_t to = std::min(i + length, hashable);
            for (uint32_t k = i + 1; k < to; ++k) head[Hash4(buffer + k)] = base + k;
        }
        i += length;
    }
    s.pos = i;
}

void ParseGreedy(EncoderState& s, uint32_t limit) {
    const LevelParameters& level = s.level;
    uint32_t i = s.pos;
    while (i < limit) {
        uint32_t distance = 0;
        const uint32_t length = FindAt(s, i, level.depth, distance);
        if (!MatchPays(length, distance)) {
            AddLiteral(s, i++);
            continue;
        }
        AddItem(s, MatchItem(length, distance));
        if (length <= level.insertUpTo) InsertRange(s, i + 1, i + length);
        i += length;
    }
    s.pos = i;
}

void ParseLazy(EncoderState& s, uint32_t limit) {
    const LevelParameters& level = s.level;
    uint32_t i = s.pos;
    while (i < limit) {
        uint32_t distance = 0;
        uint32_t length = FindAt(s, i, level.depth, distance);
        if (!ShortMatchPays(s, i, length, distance)) {
            AddLiteral(s, i++);
            continue;
        }
        // Place i + 1 is hashed once looked at; `inserted` says how far.
        uint32_t inserted = i + 1;
        while (length < level.lazyBelow && i + 1 < limit) {
            uint32_t nextDistance = 0;
            // A good match here is searched less hard for a better one.
            const uint32_t depth = length >= level.nice / 2 ? level.depth / 4 + 1 : level.depth;
            const uint32_t next = FindAt(s, i + 1, depth, nextDistance);
            inserted = i + 2;  // (or no place from i + 1 on has three bytes)
            if (next < kMinMatch || !LaterMatchPays(s, i, length, distance, next, nextDistance)) break;
            AddLiteral(s, i++);
            length = next;
            distance = nextDistance;
        }
        AddItem(s, MatchItem(length, distance));
        InsertRange(s, inserted, i + length);
        i += length;
    }
    s.pos = i;
}

}  // namespace lzhf
