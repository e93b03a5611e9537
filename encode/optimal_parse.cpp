// The optimal levels: per block, every place's matches from the binary
// trees, then the cheapest way through the block by its cost in bits.
// Costs come from codes: first those of a greedy parse of the block, then,
// pass by pass, those that the last cheapest way itself would be coded
// with.  The way is found backwards: cost[i] is the fewest bits from place
// i to the block's end, the least of a literal and of every match length
// the place offers (each length at the nearest distance that has it).
#include <algorithm>

#include "binary_trees.h"

namespace lzhf {

namespace {

// The matches of places [0, length) of the block at s.pos, into the cache;
// answers how many places that covers (fewer when the cache fills).
uint32_t FindMatches(EncoderState& s, uint32_t length) {
    const LevelParameters& level = s.level;
    uint32_t used = 0;
    uint32_t i = 0;
    while (i < length) {
        const uint32_t index = s.pos + i;
        const uint32_t maxLength = std::min(kMaxMatch, s.end - index);
        if (used + kMaxMatch > kMatchCacheEntries) break;
        if (maxLength < kMinMatch) {
            s.matchCounts[i++] = 0;
            continue;
        }
        uint32_t* const found = s.matches + used;
        uint32_t count = TreeInsertAndFind(s, index, maxLength, level.depth, level.nice, found);
        // Matches end with the block: those longer than what is left give
        // way to one of just that length.
        const uint32_t left = length - i;
        if (count > 0 && ItemLength(found[count - 1]) > left) {
            uint32_t k = 0;
            while (ItemLength(found[k]) <= left) ++k;
            if (left >= kMinMatch && (k == 0 || ItemLength(found[k - 1]) < left)) {
                found[k] = MatchItem(left, ItemDistanceCode(found[k]) + 1);
                ++k;
            }
            count = k;
        }
        s.matchCounts[i] = static_cast<uint16_t>(count);
        used += count;
        ++i;
        // Inside a match this long, every place would offer the same:
        // they only go into the trees, and the block's parse takes the
        // long match or literals there.
        const uint32_t longest = count > 0 ? ItemLength(found[count - 1]) : 0;
        if (longest >= level.nice) {
            const uint32_t skipEnd = i + longest - 1;
            uint32_t scratch[kMaxMatch];
            for (; i < skipEnd; ++i) {
                const uint32_t at = s.pos + i;
                const uint32_t reach = std::min(kMaxMatch, s.end - at);
                if (reach >= kMinMatch) TreeInsertAndFind(s, at, reach, level.depth, level.nice, scratch);
                s.matchCounts[i] = 0;
            }
        }
    }
    return i;
}

// A first parse to take costs from: the longest match wherever one pays.
uint32_t GreedyFromCache(const EncoderState& s, uint32_t length, uint32_t* items) {
    const uint32_t* match = s.matches;
    uint32_t count = 0;
    uint32_t i = 0;
    uint32_t skip = 0;  // places still inside the last match taken
    for (; i < length; ++i) {
        const uint32_t n = s.matchCounts[i];
        const uint32_t longest = n > 0 ? match[n - 1] : 0;
        match += n;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (n > 0 && MatchPays(ItemLength(longest), ItemDistanceCode(longest) + 1)) {
            items[count++] = longest;
            skip = ItemLength(longest) - 1;
        } else {
            items[count++] = s.buffer[s.pos + i];
        }
    }
    return count;
}

// The matches of places before `place`, as an index into the cache.
uint32_t MatchesBefore(const EncoderState& s, uint32_t place) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < place; ++i) n += s.matchCounts[i];
    return n;
}

// The cheapest way through places [from, to) of the block under `costs`,
// into `items`; answers how many.
uint32_t CheapestWay(EncoderState& s, uint32_t from, uint32_t to, const ItemCosts& costs, uint32_t* items) {
    uint32_t* const cost = s.cost;
    uint32_t* const choice = s.choice;
    const uint8_t* const bytes = s.buffer + s.pos;
    const uint32_t* match = s.matches + MatchesBefore(s, to);
    cost[to] = 0;
    for (uint32_t i = to; i-- > from;) {
        const uint32_t n = s.matchCounts[i];
        match -= n;
        uint32_t best = costs.literal[bytes[i]] + cost[i + 1];
        uint32_t bestItem = bytes[i];
        uint32_t l = kMinMatch;
        for (uint32_t k = 0; k < n && l <= to - i; ++k) {
            const uint32_t longest = std::min(ItemLength(match[k]), to - i);
            const uint32_t code = ItemDistanceCode(match[k]);
            const uint32_t distanceCost = costs.distanceClass[DistanceClass(code)];
            for (; l <= longest; ++l) {
                const uint32_t c = costs.length[l] + distanceCost + cost[i + l];
                if (c < best) {
                    best = c;
                    bestItem = l << 16 | code;
                }
            }
        }
        cost[i] = best;
        choice[i] = bestItem;
    }
    uint32_t count = 0;
    for (uint32_t i = from; i < to;) {
        const uint32_t item = choice[i];
        items[count++] = item;
        i += IsMatch(item) ? ItemLength(item) : 1;
    }
    return count;
}

// Blocks end where the statistics change: items [lo, hi), which cost
// `whole` bits as one block, are cut where two blocks cost least (the best
// of evenly spaced cuts, then of finer ones around it), when that saves,
// and so on within each part.  Cuts go to `cuts` in order.
constexpr uint32_t kFewestBlockItems = 1024;
constexpr uint32_t kMostCuts = 64;

struct Cuts {
    uint32_t at[kMostCuts + 1];  // and the end
    uint32_t count = 0;
};

void FindCuts(const BlockFormat& format, const uint32_t* items, uint32_t lo, uint32_t hi, uint64_t whole, Cuts& cuts) {
    if (hi - lo < 2 * kFewestBlockItems || cuts.count == kMostCuts) return;
    uint32_t left = lo + kFewestBlockItems;
    uint32_t right = hi - kFewestBlockItems;
    uint32_t step = std::max<uint32_t>((right - left) / 8, 1);
    uint64_t best = UINT64_MAX, bestLeft = 0, bestRight = 0;
    uint32_t at = left;
    for (;;) {
        for (uint32_t p = left; p <= right; p += step) {
            const uint64_t a = BlockBits(format, items + lo, p - lo);
            const uint64_t b = BlockBits(format, items + p, hi - p);
            if (a + b < best) {
                best = a + b;
                bestLeft = a;
                bestRight = b;
                at = p;
            }
        }
        if (step < 64) break;
        left = std::max(lo + kFewestBlockItems, at > step ? at - step : 0);
        right = std::min(hi - kFewestBlockItems, at + step);
        step /= 8;
    }
    if (best >= whole) return;
    FindCuts(format, items, lo, at, bestLeft, cuts);
    if (cuts.count < kMostCuts) cuts.at[cuts.count++] = at;
    FindCuts(format, items, at, hi, bestRight, cuts);
}

}  // namespace

void ParseOptimalBlock(EncoderState& s, uint32_t length, bool last) {
    const uint32_t asked = length;
    length = FindMatches(s, length);
    last = last && length == asked;
    uint32_t count = GreedyFromCache(s, length, s.items);
    ItemCosts costs;
    for (uint32_t pass = 0; pass < s.level.passes; ++pass) {
        CostsOf(s.format, s.items, count, costs);
        count = CheapestWay(s, 0, length, costs, s.items);
    }

    // Each block parsed once more under its own codes, kept if it is smaller.
    Cuts cuts;
    FindCuts(s.format, s.items, 0, count, BlockBits(s.format, s.items, count), cuts);
    cuts.at[cuts.count] = count;
    uint32_t from = 0;   // item
    uint32_t place = 0;  // of the block
    for (uint32_t c = 0; c <= cuts.count; ++c) {
        const uint32_t to = cuts.at[c];
        const bool lastPart = last && c == cuts.count;
        uint32_t end = place;
        for (uint32_t i = from; i < to; ++i) end += IsMatch(s.items[i]) ? ItemLength(s.items[i]) : 1;
        if (cuts.count > 0) {
            CostsOf(s.format, s.items + from, to - from, costs);
            const uint32_t n = CheapestWay(s, place, end, costs, s.partItems);
            if (BlockBits(s.format, s.partItems, n) < BlockBits(s.format, s.items + from, to - from)) {
                WriteItems(s, s.partItems, n, lastPart);
            } else {
                WriteItems(s, s.items + from, to - from, lastPart);
            }
        } else {
            WriteItems(s, s.items + from, to - from, lastPart);
        }
        from = to;
        place = end;
    }
    s.pos += length;
}

}  // namespace lzhf
