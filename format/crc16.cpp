// CRC-16 over large spans by carry-less multiplication, where the
// processor has it.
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

// Folding moves a block forward by 128 bits (one block) or by 512 (four
// blocks, for four folds in flight); a block's low half holds its
// high-degree coefficients.
constexpr uint64_t kFoldLow = ReflectedPowerMod(128 + 64 - 1);
constexpr uint64_t kFoldHigh = ReflectedPowerMod(128 - 1);
constexpr uint64_t kFold4Low = ReflectedPowerMod(512 + 64 - 1);
constexpr uint64_t kFold4High = ReflectedPowerMod(512 - 1);

[[gnu::target("pclmul,sse2")]] __m128i Load(const uint8_t* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// block * x^distance + next, modulo the polynomial.
[[gnu::target("pclmul,sse2")]] __m128i Fold(__m128i block, __m128i constants, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// count is at least 64.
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
    __m128i block = Fold(Fold(Fold(b0, by1, b1), by1, b2), by1, b3);
    while (count >= 16) {
        block = Fold(block, by1, Load(bytes));
        bytes += 16;
        count -= 16;
    }
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), block);
    return UpdateCrc16(UpdateCrc16(0, folded, 16), bytes, count);
}

}  // namespace

uint16_t UpdateCrc16Span(uint16_t crc, const uint8_t* bytes, uint64_t count) {
    if (count >= 64 && __builtin_cpu_supports("pclmul")) return UpdateCrc16Folding(crc, bytes, count);
    return UpdateCrc16(crc, bytes, count);
}

#else

uint16_t UpdateCrc16Span(uint16_t crc, const uint8_t* bytes, uint64_t count) { return UpdateCrc16(crc, bytes, count); }

#endif

}  // namespace lzhf::format
