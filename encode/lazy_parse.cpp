// The greedy and lazy levels over hash chains.  Greedy takes the longest
// match found at each place.  Lazy first looks at the next place: when a
// longer match starts there, the byte here goes out as a literal and the
// longer match is taken instead (and so on while that pays).
#include <algorithm>

#include "hash_chains.h"

namespace lzhf {

namespace {

uint32_t MaxLengthAt(const EncoderState& s, uint32_t index) { return std::min(kMaxMatch, s.end - index); }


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

// After this many places without a match in a row, the fast level looks
// at every other place, then every third, and so on: data that does not
// pack (noise, packed files inside the member) goes by quickly, and the
// first match starts the counting again.
constexpr uint32_t kMissesBeforeSkipping = 64;

// With the larger windows the fast level's table is a quarter of the
// others': with the window it stays in the cache, which is worth more than
// the matches its collisions lose.  With -lh5-'s window of 8 KiB the whole
// table finds so many more matches that it is faster as well as smaller.
constexpr uint32_t kSmallWindowMask = (1u << 13) - 1;
uint32_t FastHashShift(const EncoderState& s) { return s.windowMask <= kSmallWindowMask ? 0 : 2; }

void ParseFast(EncoderState& s, uint32_t limit) {
    const uint32_t shift = FastHashShift(s);
    const auto FastHash = [shift](const uint8_t* p) { return Hash4(p) >> shift; };
    const uint32_t insertUpTo = s.level.insertUpTo;
    const uint8_t* const buffer = s.buffer;
    uint32_t* const head = s.head;
    const uint32_t base = s.base;
    const uint32_t reach = s.maxDistance;
    const uint32_t hashable = s.end >= 4 ? s.end - 3 : 0;
    uint32_t* const items = s.items;
    uint32_t* const symbolCount = s.gathered.symbolFrequency;
    uint32_t* const positionCount = s.gathered.positionFrequency;
    uint32_t count = s.itemCount;
    uint32_t misses = 0;
    uint32_t i = s.pos;
    // AddLiteral and AddMatch, with the count kept here.
    auto room = [&] {
        if (count == kMaxBlockItems) {
            s.itemCount = count;
            EndBlock(s);
            count = 0;
        }
    };
    auto literal = [&](uint8_t byte) {
        room();
        items[count++] = byte;
        ++symbolCount[byte];
    };
    auto match = [&](uint32_t length, uint32_t distance) {
        room();
        items[count++] = MatchItem(length, distance);
        ++symbolCount[LengthSymbol(length)];
        ++positionCount[DistanceClass(distance - 1)];
    };
    while (i < limit) {
        const uint8_t* const in = buffer + i;
        const uint32_t place = base + i;
        uint32_t candidate = place;
        if (i < hashable) {
            uint32_t& slot = head[FastHash(in)];
            candidate = slot;
            slot = place;
        }
        if (i >= hashable || place - candidate > reach || Load32(buffer + (candidate - base)) != Load32(in)) {
            const uint32_t step = 1 + misses++ / kMissesBeforeSkipping;
            for (const uint32_t stop = std::min(i + step, limit); i < stop; ++i) literal(buffer[i]);
            continue;
        }
        misses = 0;
        const uint32_t length = MatchLength(buffer + (candidate - base), in, 4, MaxLengthAt(s, i));
        match(length, place - candidate);
        if (length <= insertUpTo) {
            const uint32_t to = std::min(i + length, hashable);
            for (uint32_t k = i + 1; k < to; ++k) head[FastHash(buffer + k)] = base + k;
        }
        i += length;
    }
    s.itemCount = count;
    s.pos = i;
}

void ParseGreedy(EncoderState& s, uint32_t limit) {
    const LevelParameters& level = s.level;
    uint32_t i = s.pos;
    while (i < limit) {
        uint32_t distance = 0;
        const uint32_t length = FindAt(s, i, level.depth, distance);
        if (!MatchPays(length, distance)) {
            AddLiteral(s, s.buffer[i++]);
            continue;
        }
        AddMatch(s, length, distance);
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
            AddLiteral(s, s.buffer[i++]);
            continue;
        }
        // Place i + 1 is hashed once looked at; `inserted` says how far.
        uint32_t inserted = i + 1;
        while (length < level.lazyBelow && i + 1 < limit) {
            uint32_t nextDistance = 0;
            // A good match here is searched less hard for a better one.
            const uint32_t depth = length >= level.goodLength ? level.depth / 4 + 1 : level.depth;
            const uint32_t next = FindAt(s, i + 1, depth, nextDistance);
            inserted = i + 2;  // (or no place from i + 1 on has three bytes)
            if (next < kMinMatch || !LaterMatchPays(s, i, length, distance, next, nextDistance)) break;
            AddLiteral(s, s.buffer[i++]);
            length = next;
            distance = nextDistance;
        }
        AddMatch(s, length, distance);
        InsertRange(s, inserted, i + length);
        i += length;
    }
    s.pos = i;
}

}  // namespace lzhf
