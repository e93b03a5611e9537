// CRC-16 over large spans by carry-less multiplication, where the
// processor has it: 16 bytes per multiplication, or 32 where it multiplies
// two pairs of words at once (VPCLMULQDQ).
#include "crc16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lzhf::format {

#if defined(__x86_64__)

namespace {

// The CRC is the reflected CRC-32 whose polynomial is this one times x^16:
// its register's upper half stays zero.  Folding keeps a 16-byte block
// congruent, modulo that polynomial, to everything read so far, so the
// CRC of the block followed by the rest equals the CRC of the whole; the
// last block goes through the tables.
constexpr uint64_t kFoldPolynomial = 0x180050000ull;  // x^32 + x^31 + x^18 + x^16

// x^n modulo the folding polynomial, as a reflected 64-bit word (the
// coefficient of x^d at bit 63 - d).  A carry-less product of two
// reflected words comes out one degree low, hence the n - 1 at the users.
constexpr uint64_t ReflectedPowerMod(uint32_t n) {
    uint64_t r = 1;
    for (uint32_t i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= kFoldPolynomial;
    }
    uint64_t word = 0;
    for (uint32_t d = 0; d < 32; ++d)
        if (((r >> d) & 1) != 0) word |= uint64_t{1} << (63 - d);
    return word;
}

// Folding moves a block forward by 128 bits (one block), by 512 (four
// blocks, for four folds in flight) or by 1024 (eight, in four pairs); a
// block's low half holds its high-degree coefficients.
constexpr uint64_t kFoldLow = ReflectedPowerMod(128 + 64 - 1);
constexpr uint64_t kFoldHigh = ReflectedPowerMod(128 - 1);
constexpr uint64_t kFold4Low = ReflectedPowerMod(512 + 64 - 1);
constexpr uint64_t kFold4High = ReflectedPowerMod(512 - 1);
constexpr uint64_t kFold8Low = ReflectedPowerMod(1024 + 64 - 1);
constexpr uint64_t kFold8High = ReflectedPowerMod(1024 - 1);

[[gnu::target("pclmul,sse2")]] __m128i Load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// block * x^distance + next, modulo the polynomial.
[[gnu::target("pclmul,sse2")]] __m128i Fold(__m128i block, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The last 16-byte blocks fold into the one kept, and it and the bytes
// after them go through the tables.
[[gnu::target("pclmul,sse2")]] uint16_t FinishFolding(__m128i block, const uint8_t* bytes, uint64_t count) {
    const __m128i by1 = _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
    while (count >= 16) {
        block = Fold(block, by1, Load(bytes));
        bytes += 16;
        count -= 16;
    }
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), block);
    return UpdateCrc16(UpdateCrc16(0, folded, 16), bytes, count);
}

[[gnu::target("vpclmulqdq,avx2,pclmul")]] __m256i LoadPair(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

// Fold, for two blocks side by side.
[[gnu::target("vpclmulqdq,avx2,pclmul")]] __m256i FoldPair(__m256i pair, __m256i constants, __m256i next) {
    const __m256i low = _mm256_clmulepi64_epi128(pair, constants, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(pair, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

}  // namespace

bool HasFoldingCrc16() { return __builtin_cpu_supports("pclmul"); }

bool HasPairFoldingCrc16() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
}

[[gnu::target("pclmul,sse2")]] uint16_t UpdateCrc16Folding(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    const __m128i by1 = _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
    const __m128i by4 = _mm_set_epi64x(static_cast<long long>(kFold4High), static_cast<long long>(kFold4Low));
    __m128i b0 = _mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(crc));
    __m128i b1 = Load(bytes + 16);
    __m128i b2 = Load(bytes + 32);
    __m128i b3 = Load(bytes + 48);
    bytes += 64;
    count -= 64;
    while (count >= 64) {
        b0 = Fold(b0, by4, Load(bytes));
        b1 = Fold(b1, by4, Load(bytes + 16));
        b2 = Fold(b2, by4, Load(bytes + 32));
        b3 = Fold(b3, by4, Load(bytes + 48));
        bytes += 64;
        count -= 64;
    }
    return FinishFolding(Fold(Fold(Fold(b0, by1, b1), by1, b2), by1, b3), bytes, count);
}


[[gnu::target("vpclmulqdq,avx2,pclmul")]] uint16_t UpdateCrc16PairFolding(uint16_t crc, const uint8_t* bytes,
                                                                          uint64_t count) {
    const auto by8Low = static_cast<long long>(kFold8Low);
    const auto by8High = static_cast<long long>(kFold8High);
    const __m256i by8 = _mm256_set_epi64x(by8High, by8Low, by8High, by8Low);
    __m256i p0 = _mm256_xor_si256(LoadPair(bytes), _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
    __m256i p1 = LoadPair(bytes + 32);
    __m256i p2 = LoadPair(bytes + 64);
    __m256i p3 = LoadPair(bytes + 96);
    bytes += 128;
    count -= 128;
    while (count >= 128) {
        p0 = FoldPair(p0, by8, LoadPair(bytes));
        p1 = FoldPair(p1, by8, LoadPair(bytes + 32));
        p2 = FoldPair(p2, by8, LoadPair(bytes + 64));
        p3 = FoldPair(p3, by8, LoadPair(bytes + 96));
        bytes += 128;
        count -= 128;
    }
    // The eight blocks in flight, in the order of the data.
    const __m128i by1 = _mm_set_epi64x(static_cast<long long>(kFoldHigh), static_cast<long long>(kFoldLow));
    __m128i block = _mm256_castsi256_si128(p0);
    block = Fold(block, by1, _mm256_extracti128_si256(p0, 1));
    block = Fold(block, by1, _mm256_castsi256_si128(p1));
    block = Fold(block, by1, _mm256_extracti128_si256(p1, 1));
    block = Fold(block, by1, _mm256_castsi256_si128(p2));
    block = Fold(block, by1, _mm256_extracti128_si256(p2, 1));
    block = Fold(block, by1, _mm256_castsi256_si128(p3));
    block = Fold(block, by1, _mm256_extracti128_si256(p3, 1));
    return FinishFolding(block, bytes, count);
}

uint16_t UpdateCrc16Span(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    if (count >= 128 && HasPairFoldingCrc16()) return UpdateCrc16PairFolding(crc, bytes, count);
    if (count >= 64 && HasFoldingCrc16()) return UpdateCrc16Folding(crc, bytes, count);
    return UpdateCrc16(crc, bytes, count);
}

#else

uint16_t UpdateCrc16Span(uint16_t crc, const uint8_t* bytes, uint64_t count) { return UpdateCrc16(crc, bytes, count); }

#endif

}  // namespace lzhf::format
