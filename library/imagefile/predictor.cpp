/*
 * Undoes horizontal differencing in one row in place. When vector levels are compiled in and
 * chosen, an SSE2 prefix sum handles eight samples at a time. The scalar loop then finishes
 * whatever is left.
 */
#include "imagefile/predictor.h"

namespace imagefile::tiff {

void undo_differencing(std::uint16_t* row, std::uint32_t width, std::uint16_t mask,
                       [[maybe_unused]] core::VectorLevel vectors) {
    // row[0] has no left neighbour and stays as stored.
    std::uint32_t x = 1;
#if defined(CORE_VECTOR_LEVELS)
    if (vectors != core::VectorLevel::portable) {
        __m128i carry = _mm_set1_epi16(static_cast<short>(row[0]));  // the restored sample left of the eight
        const __m128i masks = _mm_set1_epi16(static_cast<short>(mask));
        for (; x + 8 <= width; x += 8) {
            __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            // Shifts by one, two and four lanes double the reach each time, so each lane then
            // holds its own sample plus every sample to its left among the eight.
            sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 2));
            sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 4));
            sums = _mm_add_epi16(sums, _mm_slli_si128(sums, 8));
            sums = _mm_and_si128(_mm_add_epi16(sums, carry), masks);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), sums);
            // Copies lane 7, the last restored sample, into every lane as the next group's carry.
            __m128i last = _mm_shufflehi_epi16(sums, 0xFF);
            carry = _mm_unpackhi_epi64(last, last);
        }
    }
#endif
    for (; x < width; ++x) row[x] = static_cast<std::uint16_t>((row[x - 1] + row[x]) & mask);
}

}  // namespace imagefile::tiff
