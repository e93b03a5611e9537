// The LZH encoder: a member's bytes in, the packed data of -lh5-, -lh6- or
// -lh7- out (or the bytes as they are, for -lh0-), with the CRC-16 the
// header states.  Input comes in pieces of any size; packed bytes leave
// through the caller's output routine as they are made.  Memory is fixed
// when the encoder is made and does not grow with the member: any size
// goes, 64-bit counts throughout.
//
// Levels of effort 1 to 9: 1-3 take the match found at each place (1 the
// one latest place with the same four bytes, 2-3 the longest of several:
// greedy), 4-6 look one byte ahead before taking it (lazy), 7-9 choose
// every block's matches by their cost in bits under the block's own codes
// (optimal parsing, iterated) and end blocks where the statistics change.
// kDefaultLevel is the everyday choice.
//
// The encoder never throws.  Whether packing paid is the caller's to judge
// from bytesOut(): a member that did not shrink is better stored as -lh0-.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lzhf {

enum class EncodeMethod : uint8_t { kLh0, kLh5, kLh6, kLh7 };

inline constexpr int kFastLevel = 1;
inline constexpr int kDefaultLevel = 5;
inline constexpr int kBestLevel = 9;

// The five-character identifier of a method as headers store it.
const char* EncodeMethodId(EncodeMethod method);

// Takes `count` packed bytes; answers false when they could not be taken
// (a failed write), which fails the encoder.
using EncodedOutput = bool (*)(void* user, const uint8_t* bytes, size_t count);

struct EncoderState;

class Encoder {
public:
    // An encoder for `method` at `level` (clipped to 1..9), or null when its
    // memory cannot be had.
    static std::unique_ptr<Encoder> Create(EncodeMethod method, int level, EncodedOutput output, void* user);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Feeds the member's next bytes.  False once the output has failed.
    bool Write(const uint8_t* bytes, size_t count);
    // Packs what is left and hands out the last bytes.  False when the
    // output failed at any point.  No Write may follow.
    bool Finish();
    // Starts a new member with the same method, level and output, keeping
    // the memory (cheap: nothing is cleared).
    void Reset();

    uint64_t bytesIn() const;
    uint64_t bytesOut() const;
    uint16_t crc() const;  // of the bytes fed so far

private:
    explicit Encoder(EncoderState* state) : state_(state) {}
    EncoderState* state_;
};

}  // namespace lzhf
