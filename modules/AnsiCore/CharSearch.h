#pragma once

#include <QtGlobal>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace AnsiCore {

/// Index of the first `wanted` in text[from, size), or -1. Inline and vectorised where SSE2 is
/// available, as the parser looks for every escape character with it.
inline qsizetype findChar16(const char16_t *text, qsizetype from, qsizetype size, char16_t wanted)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(short(wanted));
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 8));
        const int mask = _mm_movemask_epi8(
            _mm_packs_epi16(_mm_cmpeq_epi16(a, needle), _mm_cmpeq_epi16(b, needle)));
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < size; ++i) {
        if (text[i] == wanted)
            return i;
    }
    return -1;
}

/// Index of the first `first` or `second` in text[from, size), or -1.
inline qsizetype findEitherChar16(const char16_t *text, qsizetype from, qsizetype size,
                                  char16_t first, char16_t second)
{
    qsizetype i = from;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(short(first));
    const __m128i b = _mm_set1_epi16(short(second));
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i + 8));
        const __m128i lowHit = _mm_or_si128(_mm_cmpeq_epi16(low, a), _mm_cmpeq_epi16(low, b));
        const __m128i highHit = _mm_or_si128(_mm_cmpeq_epi16(high, a), _mm_cmpeq_epi16(high, b));
        const int mask = _mm_movemask_epi8(_mm_packs_epi16(lowHit, highHit));
        if (mask != 0)
            return i + __builtin_ctz(unsigned(mask));
    }
#endif
    for (; i < size; ++i) {
        if (text[i] == first || text[i] == second)
            return i;
    }
    return -1;
}

} // namespace AnsiCore
