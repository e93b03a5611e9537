// The encoder's driver: input into the buffer, the level's parser over it
// as the buffer fills, the buffer slid along with a window of history, and
// the packed blocks handed out.
#include "encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../format/crc16.h"
#include "encoder_state.h"

namespace lzhf {

namespace {

constexpr BlockFormat kFormats[] = {
    /* -lh0- */ {0, 0, 0},
    /* -lh5- */ {13, 14, 4},
    /* -lh6- */ {15, 16, 5},
    /* -lh7- */ {16, 17, 5},
};

constexpr const char* kMethodIds[] = {"-lh0-", "-lh5-", "-lh6-", "-lh7-"};

// The levels: strategy, depth, nice, lazyBelow, goodLength, insertUpTo, passes.
constexpr LevelParameters kLevels[] = {
    /* 1 */ {Strategy::kFast, 1, 0, 0, 0, 8, 0},
    /* 2 */ {Strategy::kGreedy, 4, 32, 0, 0, 16, 0},
    /* 3 */ {Strategy::kGreedy, 12, 64, 0, 0, 32, 0},
    /* 4 */ {Strategy::kLazy, 8, 48, 24, 24, 0, 0},
    /* 5 */ {Strategy::kLazy, 16, 64, 32, 8, 0, 0},
    /* 6 */ {Strategy::kLazy, 64, 192, 128, 96, 0, 0},
    /* 7 */ {Strategy::kOptimal, 16, 96, 0, 0, 0, 1},
    /* 8 */ {Strategy::kOptimal, 32, 160, 0, 0, 0, 2},
    /* 9 */ {Strategy::kOptimal, 64, 256, 0, 0, 0, 4},
};

// Places are rebased before they pass this (see encoder_state.h).
constexpr uint32_t kRebaseAbove = 1u << 31;

template <typename T>
T* Allocate(size_t count) {
    return static_cast<T*>(std::calloc(count, sizeof(T)));
}

void Release(EncoderState* s) {
    std::free(s->buffer);
    std::free(s->head);
    std::free(s->head3);
    std::free(s->prev);
    std::free(s->items);
    std::free(s->out);
    std::free(s->matches);
    std::free(s->matchCounts);
    std::free(s->cost);
    std::free(s->choice);
    std::free(s->partItems);
    delete s;
}

bool AllocateTables(EncoderState& s) {
    const uint32_t window = s.windowMask + 1;
    const bool optimal = s.level.strategy == Strategy::kOptimal;
    s.bufferSize = window + 2 * (kOptimalBlockInput + kLookahead);
    s.buffer = Allocate<uint8_t>(s.bufferSize + kBufferPadding);
    s.head = Allocate<uint32_t>(size_t{1} << kHashBits);
    s.tableEntries = optimal ? 2 * window : window;
    s.prev = Allocate<uint32_t>(s.tableEntries);
    if (!optimal) s.head3 = Allocate<uint32_t>(size_t{1} << kHash3Bits);
    s.itemCapacity = (optimal ? kOptimalBlockInput : kMaxBlockItems) + kItemsTheEndAdds;
    s.items = Allocate<uint32_t>(s.itemCapacity);
    s.outSize = BlockBytesAtMost(kMaxBlockItems);
    s.out = Allocate<uint8_t>(s.outSize);
    bool ok = s.buffer && s.head && s.prev && s.items && s.out && (optimal || s.head3);
    if (optimal) {
        s.matches = Allocate<uint32_t>(kMatchCacheEntries);
        s.matchCounts = Allocate<uint16_t>(kOptimalBlockInput);
        s.cost = Allocate<uint32_t>(kOptimalBlockInput + 1);
        s.choice = Allocate<uint32_t>(kOptimalBlockInput + 1);
        s.partItems = Allocate<uint32_t>(s.itemCapacity);
        ok = ok && s.matches && s.matchCounts && s.cost && s.choice && s.partItems;
    }
    return ok;
}

void Rebase(EncoderState& s) {
    const uint32_t delta = s.base - (s.windowMask + 1);
    auto rebase = [delta](uint32_t* table, size_t entries) {
        for (size_t i = 0; i < entries; ++i) table[i] = table[i] > delta ? table[i] - delta : 0;
    };
    rebase(s.head, size_t{1} << kHashBits);
    rebase(s.prev, s.tableEntries);
    if (s.head3 != nullptr) rebase(s.head3, size_t{1} << kHash3Bits);
    s.base -= delta;
}

// Keeps a window of history before pos and makes room after it.
void Slide(EncoderState& s) {
    const uint32_t keep = std::min(s.pos, s.windowMask + 1);
    const uint32_t shift = s.pos - keep;
    std::memmove(s.buffer, s.buffer + shift, s.end - shift);
    s.base += shift;
    s.pos = keep;
    s.end -= shift;
    if (s.base > kRebaseAbove) Rebase(s);
}

// Parses what the buffer holds: all of it at the end of the member, else
// what has its lookahead.
void Compress(EncoderState& s, bool final) {
    if (s.level.strategy == Strategy::kOptimal) {
        while (s.pos < s.end) {
            const uint32_t available = s.end - s.pos;
            if (!final && available < kOptimalBlockInput + kLookahead) break;
            ParseOptimalBlock(s, std::min(available, kOptimalBlockInput), final && available <= kOptimalBlockInput);
        }
        return;
    }
    const uint32_t limit = final ? s.end : (s.end > kLookahead ? s.end - kLookahead : 0);
    if (s.pos >= limit) return;
    if (s.level.strategy == Strategy::kFast) {
        ParseFast(s, limit);
    } else if (s.level.strategy == Strategy::kGreedy) {
        ParseGreedy(s, limit);
    } else {
        ParseLazy(s, limit);
    }
}

// The longest match, at the nearest distance, for the last bytes before
// `end`, at most `most` long; 0 when none of kMinMatch bytes is in reach.
uint32_t MatchEndingAt(const EncoderState& s, uint32_t end, uint32_t most, uint32_t* distance) {
    const uint8_t* const b = s.buffer;
    const uint32_t farthest = std::min(s.maxDistance, end - std::min(end, kMinMatch));
    const uint8_t* const last = b + end - 1;
    const uint8_t* const low = last - farthest;
    // The earlier places of the last byte, nearest first: the only ones a
    // match can end at.
    size_t span = farthest;
    uint32_t best = 0;
    while (best < most && span > 0) {
        const auto* at = static_cast<const uint8_t*>(memrchr(low, *last, span));
        if (at == nullptr) break;
        const auto d = static_cast<uint32_t>(last - at);
        uint32_t n = 1;
        while (n < most && n + d < end && b[end - 1 - n] == b[end - 1 - n - d]) ++n;
        if (n > best && n >= kMinMatch) {
            best = n;
            *distance = d;
        }
        span = static_cast<size_t>(at - low);
    }
    return best;
}

}  // namespace

// Data that ends in a literal often ends too near the end for the readers
// that look ahead (see LastItemClearOfEnd), and its last item then costs a
// block of its own; a match of far distance ends with enough extra bits.
// Where the member's last bytes were seen within the window, the items
// that cover them give way to a match; answers the new count.
uint32_t EndWithAMatch(const EncoderState& s, uint32_t* items, uint32_t count) {
    if (count == 0 || IsMatch(items[count - 1])) return count;
    uint32_t covered = 0;  // bytes of the items from `first` on
    uint32_t first = count;
    while (first > 0 && covered < kMaxMatch) {
        --first;
        covered += IsMatch(items[first]) ? ItemLength(items[first]) : 1;
    }
    uint32_t distance = 0;
    const uint32_t length = MatchEndingAt(s, s.end, std::min(covered, kMaxMatch), &distance);
    if (length == 0) return count;
    // Drop items from the end until they covered `length` bytes; what the
    // last one dropped covered before those is given back.
    uint32_t dropped = 0;
    while (dropped < length) {
        const uint32_t item = items[--count];
        dropped += IsMatch(item) ? ItemLength(item) : 1;
        if (dropped <= length) continue;
        const uint32_t back = dropped - length;
        if (back >= kMinMatch) {
            items[count++] = MatchItem(back, ItemDistanceCode(item) + 1);
        } else {
            const uint32_t at = s.end - dropped;
            for (uint32_t k = 0; k < back; ++k) items[count++] = s.buffer[at + k];
        }
    }
    items[count++] = MatchItem(length, distance);
    return count;
}

const char* EncodeMethodId(EncodeMethod method) { return kMethodIds[static_cast<int>(method)]; }

bool HandOut(EncoderState& s) {
    const auto count = static_cast<size_t>(s.bits.next() - s.out);
    if (count > 0) {
        if (!s.failed && !s.output(s.user, s.out, count)) s.failed = true;
        s.bytesOut += count;
        s.bits.Rewind(s.out);
    }
    return !s.failed;
}

namespace {

// The output handed out first where a block of `items` might not fit.
void MakeRoomFor(EncoderState& s, uint32_t items) {
    if (s.outSize - static_cast<uint32_t>(s.bits.next() - s.out) < BlockBytesAtMost(items)) HandOut(s);
}

// The member's last block, when it would not end the data readably,
// splits in two: a short block of its last items that does, after one of
// the others.  Where no tail of up to kLongestEnd items does, the last
// match gives its last byte back as a literal (a few times at most) and
// the same is tried again.  Answers how many items go first: all of them
// (`count`, which a byte given back makes one more) when the block does as
// it is, or nothing helps; `codes` are then the whole block's.
constexpr uint32_t kLongestEnd = 16;
uint32_t ItemsBeforeTheEnd(const EncoderState& s, uint32_t* items, uint32_t& count, BlockCodes& codes) {
    const uint32_t phase = s.bits.phase();
    for (uint32_t given = 0;; ++given) {
        BuildBlockCodes(s.format, items, count, codes);
        if (EndsReadably(s.format, items, count, phase, codes)) return count;
        for (uint32_t end = 2; end <= kLongestEnd && end < count; ++end) {
            const uint32_t before = count - end;
            const auto phaseAfter = static_cast<uint32_t>((phase + BlockBits(s.format, items, before)) % 8);
            BlockCodes last;
            BuildBlockCodes(s.format, items + before, end, last);
            if (EndsReadably(s.format, items + before, end, phaseAfter, last)) return before;
        }
        const uint32_t item = items[count - 1];
        if (given == kMostGivenBack || count == kMaxBlockItems || !IsMatch(item) || ItemLength(item) == kMinMatch)
            return count;
        items[count - 1] = MatchItem(ItemLength(item) - 1, ItemDistanceCode(item) + 1);
        items[count++] = s.buffer[s.end - 1];
    }
}

}  // namespace

void WriteItems(EncoderState& s, uint32_t* items, uint32_t count, bool last) {
    if (last) count = EndWithAMatch(s, items, count);
    BlockCodes codes;
    while (count > 0) {
        // Blocks of even size when there must be several.
        const uint32_t blocks = (count + kMaxBlockItems - 1) / kMaxBlockItems;
        uint32_t n = (count + blocks - 1) / blocks;
        const bool ending = last && n == count;
        if (ending) n = ItemsBeforeTheEnd(s, items, count, codes);
        if (!ending || n < count) BuildBlockCodes(s.format, items, n, codes);
        MakeRoomFor(s, n);
        WriteBlock(s.bits, s.format, items, n, codes);
        items += n;
        count -= n;
    }
}

void WriteGathered(EncoderState& s) {
    BuildCountedCodes(s.format, s.gathered);
    MakeRoomFor(s, s.itemCount);
    WriteBlock(s.bits, s.format, s.items, s.itemCount, s.gathered);
}

std::unique_ptr<Encoder> Encoder::Create(EncodeMethod method, int level, EncodedOutput output, void* user) {
    auto* s = new (std::nothrow) EncoderState{};
    if (s == nullptr) return nullptr;
    s->method = method;
    s->format = kFormats[static_cast<int>(method)];
    s->level = kLevels[std::clamp(level, 1, 9) - 1];
    s->output = output;
    s->user = user;
    if (method != EncodeMethod::kLh0) {
        s->windowMask = (1u << s->format.windowBits) - 1;
        s->maxDistance = s->windowMask;
        if (!AllocateTables(*s)) {
            Release(s);
            return nullptr;
        }
        s->base = s->windowMask + 1;  // place 0, where the tables start, is out of reach
        SetDefaultCosts(*s);
        s->bits.Rewind(s->out);
    }
    std::unique_ptr<Encoder> encoder(new (std::nothrow) Encoder(s));
    if (!encoder) Release(s);
    return encoder;
}

Encoder::~Encoder() { Release(state_); }

bool Encoder::Write(const uint8_t* bytes, size_t count) {
    EncoderState& s = *state_;
    s.bytesIn += count;
    s.crc = format::UpdateCrc16Span(s.crc, bytes, count);
    if (s.method == EncodeMethod::kLh0) {
        if (count > 0 && !s.failed && !s.output(s.user, bytes, count)) s.failed = true;
        s.bytesOut += count;
        return !s.failed;
    }
    while (count > 0) {
        if (s.end == s.bufferSize) {
            Compress(s, false);
            Slide(s);
        }
        const size_t n = std::min<size_t>(count, s.bufferSize - s.end);
        std::memcpy(s.buffer + s.end, bytes, n);
        s.end += static_cast<uint32_t>(n);
        bytes += n;
        count -= n;
    }
    return !s.failed;
}

bool Encoder::Finish() {
    EncoderState& s = *state_;
    if (s.method == EncodeMethod::kLh0) return !s.failed;
    Compress(s, true);
    EndBlock(s, true);
    HandOut(s);
    s.bits.Pad();
    return HandOut(s);
}

void Encoder::Reset() {
    EncoderState& s = *state_;
    if (s.method != EncodeMethod::kLh0) {
        s.base += s.end + s.windowMask + 1;
        s.pos = 0;
        s.end = 0;
        if (s.base > kRebaseAbove) Rebase(s);
        s.itemCount = 0;
        std::memset(s.gathered.symbolFrequency, 0, sizeof s.gathered.symbolFrequency);
        std::memset(s.gathered.positionFrequency, 0, sizeof s.gathered.positionFrequency);
        s.bits = BitWriter(s.out);
        SetDefaultCosts(s);
    }
    s.bytesIn = 0;
    s.bytesOut = 0;
    s.crc = 0;
    s.failed = false;
}

uint64_t Encoder::bytesIn() const { return state_->bytesIn; }
uint64_t Encoder::bytesOut() const { return state_->bytesOut; }
uint16_t Encoder::crc() const { return state_->crc; }

}  // namespace lzhf
