// What the encoder's parts share: the input buffer with its history, the
// match finders' tables, the block of items being gathered and the packed
// output waiting to leave.
//
// Places are absolute 32-bit numbers: buffer index i is place base + i.
// The tables hold places, so sliding the buffer moves base and leaves the
// tables alone; a place more than maxDistance back is out of reach,
// whatever it was.  A new member moves base a window past the last one, so
// that nothing of it is in reach, and nothing needs clearing.  Before the
// places would pass 2^31 the tables are rebased once (Rebase).
#pragma once

#include <cstdint>
#include <cstring>

#include "block_writer.h"
#include "encoder.h"

namespace lzhf {

enum class Strategy : uint8_t { kFast, kGreedy, kLazy, kOptimal };

// A level of effort: its parser and how hard that parser looks.
struct LevelParameters {
    Strategy strategy;
    uint16_t depth;       // candidates tried per place
    uint16_t nice;        // a match this long ends the search
    uint16_t lazyBelow;   // lazy: a match shorter than this is checked against the next place's
    uint16_t goodLength;  // lazy: against a match this long, the next place is searched less hard
    uint16_t insertUpTo;  // greedy: the places inside a match this long or shorter are hashed
    uint8_t passes;       // optimal: cost passes per block
};

inline constexpr uint32_t kHashBits = 16;
inline constexpr uint32_t kHash3Bits = 15;
// Bytes past a place that its parse may look at: a match at the next place.
inline constexpr uint32_t kLookahead = kMaxMatch + 8;
// The input the optimal parser takes as one block at most.
inline constexpr uint32_t kOptimalBlockInput = 1u << 17;
// Matches of one optimal block at most; a block ends early when they run out.
inline constexpr uint32_t kMatchCacheEntries = 4 * kOptimalBlockInput;
// Bytes that may be read past the data's end (match comparisons read 8 at a time).
inline constexpr uint32_t kBufferPadding = 16;
// A member's end adds items to its last block: EndWithAMatch up to two (a
// match that gives way to two literals and the last match), then
// WriteItems a literal for each byte a match gives back.  The item arrays
// have room for them past a block's most.
inline constexpr uint32_t kMostGivenBack = 4;
inline constexpr uint32_t kItemsTheEndAdds = 2 + kMostGivenBack;
// A 3-byte match farther than this costs more than its literals.
inline constexpr uint32_t kFarthestShortMatch = 4096;

struct EncoderState {
    EncodeMethod method;
    BlockFormat format;
    LevelParameters level;
    EncodedOutput output;
    void* user;

    uint32_t windowMask;   // window size - 1
    uint32_t maxDistance;  // a window less one: every decoder reaches that far
    uint32_t base;         // the place of buffer[0]
    uint32_t pos;          // the next byte to parse
    uint32_t end;          // the bytes held
    uint32_t bufferSize;
    uint8_t* buffer;  // bufferSize + kBufferPadding bytes

    uint32_t* head;   // 1 << kHashBits places: the latest place of each hash
    uint32_t* prev;   // hash chains: window entries; binary trees: 2 per window entry
    uint32_t* head3;  // hash chains: 1 << kHash3Bits places, the latest of each 3-byte hash
    uint32_t tableEntries;

    uint32_t* items;  // the block being gathered
    uint32_t itemCount;
    uint32_t itemCapacity;
    // Greedy and lazy: its frequencies, tallied as items come (CountItems').
    BlockCodes gathered;
    ItemCosts costs;  // greedy and lazy: of the last block's codes, for choosing between matches

    uint8_t* out;  // packed bytes not yet handed out
    uint32_t outSize;
    BitWriter bits;

    // The optimal parser's scratch (null at other levels).
    uint32_t* matches;      // kMatchCacheEntries items: each place's matches, shortest first
    uint16_t* matchCounts;  // per place of the block
    uint32_t* cost;         // per place: bits to the block's end
    uint32_t* choice;       // per place: the item that starts the cheapest way on
    uint32_t* partItems;    // one block's items parsed again

    uint64_t bytesIn;
    uint64_t bytesOut;
    uint16_t crc;
    bool failed;
};

inline uint32_t Load32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t Hash3(const uint8_t* p, uint32_t bits = kHashBits) {
    return ((Load32(p) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - bits);
}

inline uint32_t Hash4(const uint8_t* p) { return (Load32(p) * 0x1E35A7BDu) >> (32 - kHashBits); }

// How many of the bytes at a and b agree, up to limit; 8 at a time, so up
// to 7 bytes past limit are read (the buffer's padding covers them).
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
    uint32_t n = from;
    while (n < limit) {
        uint64_t x, y;
        __builtin_memcpy(&x, a + n, 8);
        __builtin_memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            n += static_cast<uint32_t>(__builtin_ctzll(diff)) / 8;  // little-endian: the first byte is the lowest
            return n < limit ? n : limit;
        }
        n += 8;
    }
    return limit;
}

// A match is worth taking from 3 bytes, or from 4 when it lies far back.
inline bool MatchPays(uint32_t length, uint32_t distance) {
    return length > kMinMatch || (length == kMinMatch && distance <= kFarthestShortMatch);
}

// Costs before the first block has codes.
void SetDefaultCosts(EncoderState& s);

// Packed output: hands out what is waiting (false once the output failed).
bool HandOut(EncoderState& s);
// Writes `count` items as blocks of at most kMaxBlockItems, the output
// handed out first where a block might not fit; `last`: the member's last.
void WriteItems(EncoderState& s, uint32_t* items, uint32_t count, bool last = false);
// The member's last items (which end at s.end), ended with a match where
// its last bytes allow; answers their count.
uint32_t EndWithAMatch(const EncoderState& s, uint32_t* items, uint32_t count);

// Writes the block being gathered, under codes from its tallies.
void WriteGathered(EncoderState& s);

// Ends the block being gathered; its codes price the next block's choices.
// The last one's items may change as it ends the member (WriteItems).
inline void EndBlock(EncoderState& s, bool last = false) {
    if (s.itemCount == 0) return;
    if (last) {
        WriteItems(s, s.items, s.itemCount, true);
    } else {
        WriteGathered(s);
        if (s.level.strategy == Strategy::kLazy) CostsOf(s.format, s.gathered, s.costs);
    }
    s.itemCount = 0;
    std::memset(s.gathered.symbolFrequency, 0, sizeof s.gathered.symbolFrequency);
    std::memset(s.gathered.positionFrequency, 0, sizeof s.gathered.positionFrequency);
}

// A full block is written when the next item comes, so that the member's
// last block is always written as the last.
inline void AddLiteral(EncoderState& s, uint8_t byte) {
    if (s.itemCount == kMaxBlockItems) EndBlock(s);
    s.items[s.itemCount++] = byte;
    ++s.gathered.symbolFrequency[byte];
}

inline void AddMatch(EncoderState& s, uint32_t length, uint32_t distance) {
    if (s.itemCount == kMaxBlockItems) EndBlock(s);
    s.items[s.itemCount++] = MatchItem(length, distance);
    ++s.gathered.symbolFrequency[LengthSymbol(length)];
    ++s.gathered.positionFrequency[DistanceClass(distance - 1)];
}

// Parse the bytes from s.pos, starting items before `limit` (the last
// match may run past it, up to s.end), and gather or write their blocks.
void ParseFast(EncoderState& s, uint32_t limit);
void ParseGreedy(EncoderState& s, uint32_t limit);
void ParseLazy(EncoderState& s, uint32_t limit);
// One block of at most `length` bytes from s.pos, written; `last` when it
// ends the member.
void ParseOptimalBlock(EncoderState& s, uint32_t length, bool last);

}  // namespace lzhf
