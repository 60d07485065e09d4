// The normalisation rows on AVX2: four pixels a step, each with the
// operations of the one-pixel rule in its order.
#include "core/vector_level.h"
#include "normalise/pixel_rows.h"

#if defined(CORE_VECTOR_LEVELS)
namespace normalise::rows {

constexpr MapValue projection = MapValue::projection;

// Projection values of the first `count` pixels of a row that holds their
// ratios (no_value for a pixel without one), the range widened by them.
void take_logs(unsigned char* row, std::size_t count, Range& range) {
    for (std::size_t x = 0; x < count; ++x) {
        double value = slot_value<projection>(row + x * slot_size<projection>);
        if (value == no_value) continue;
        value = pixel_value<projection>(value);
        widen_range(range, value);
        store_slot<projection>(row + x * slot_size<projection>, 0, 0, value);
    }
}

// Four pixels per step, up to the last whole step; returns how many pixels
// were taken. The ratio of a pixel without a value is computed and dropped.
//
// projmap stores the ratios; the logarithms and the range are left to
// take_logs, outside vector code, where a call does not spill the vectors.
//
// transmap needs only the range here, and 1 / ratio is decreasing: division
// is correctly rounded, so the order of the ratios carries over to their
// transmittances, and the smallest and largest transmittance are 1 over the
// largest and smallest ratio, to the bit. One division a pixel instead of
// two. An invalid pixel counts as +infinity for the smallest ratio and
// -infinity for the largest, which changes neither (ratios of valid pixels
// are finite); min_pd and max_pd are exactly the comparisons of take_value
// for values that are never NaN.
template <MapValue Value>
__attribute__((target("avx2"))) std::size_t take_row_avx2(const unsigned char* d, const unsigned char* i,
                                                          const unsigned char* t, std::size_t width,
                                                          unsigned char* row, Range& range) {
    const __m256d none = _mm256_set1_pd(no_value);
    __m256d low = none;
    __m256d high = _mm256_set1_pd(-no_value);
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i dark = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 2 * x)));
        __m128i incident = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(i + 2 * x)));
        __m128i sample = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + 2 * x)));
        __m128i valid = _mm_and_si128(_mm_cmpgt_epi32(incident, dark), _mm_cmpgt_epi32(sample, dark));
        __m256d ratio = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(incident, dark)),
                                      _mm256_cvtepi32_pd(_mm_sub_epi32(sample, dark)));
        __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(valid));
        if constexpr (Value == MapValue::projection) {
            _mm256_storeu_pd(reinterpret_cast<double*>(row + x * slot_size<Value>),
                             _mm256_blendv_pd(none, ratio, mask));
        } else {
            low = _mm256_min_pd(_mm256_blendv_pd(none, ratio, mask), low);
            high = _mm256_max_pd(_mm256_blendv_pd(_mm256_set1_pd(-no_value), ratio, mask), high);
            // Slots: i - d (0 without a value) in the low word, t - d in the high.
            __m128i above_dark = _mm_and_si128(_mm_sub_epi32(incident, dark), valid);
            __m128i slots = _mm_or_si128(above_dark, _mm_slli_epi32(_mm_sub_epi32(sample, dark), 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * slot_size<Value>), slots);
        }
    }
    if constexpr (Value == MapValue::transmittance) {
        alignas(32) double lows[4];
        alignas(32) double highs[4];
        _mm256_store_pd(lows, low);
        _mm256_store_pd(highs, high);
        double smallest = no_value;
        double largest = -no_value;
        for (int lane = 0; lane < 4; ++lane) {
            if (lows[lane] < smallest) smallest = lows[lane];
            if (highs[lane] > largest) largest = highs[lane];
        }
        if (largest != -no_value) {  // some pixel had a value
            double value_min = pixel_value<Value>(largest);
            double value_max = pixel_value<Value>(smallest);
            if (value_min < range.min) range.min = value_min;
            if (value_max > range.max) range.max = value_max;
        }
    }
    return x;
}

// Four 64-bit lane masks as four 32-bit ones.
__attribute__((target("avx2"))) inline __m128i lanes32(__m256d mask) {
    __m256i m = _mm256_castpd_si256(mask);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm256_castsi256_si128(m)),
                                           _mm_castsi128_ps(_mm256_extracti128_si256(m, 1)), 0x88));
}

// quantise() on four values at once: every branch is computed and the
// right one selected per lane. Truncations of lanes that are not selected
// may be out of range; their results are dropped.
template <MapValue Value>
__attribute__((target("avx2"))) void quantise_row_avx2(unsigned char* row, std::size_t width,
                                                       const Quantisation& q) {
    const __m256d v0 = _mm256_set1_pd(q.v0);
    const __m256d dv = _mm256_set1_pd(q.dv);
    const __m256d vmax = _mm256_set1_pd(q.vmax);
    const __m256d top = _mm256_set1_pd(q.maxval + 1.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d none = _mm256_set1_pd(no_value);
    const __m128i maxval = _mm_set1_epi32(static_cast<int>(q.maxval));
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        __m256d value;
        if constexpr (Value == MapValue::projection) {
            value = _mm256_loadu_pd(reinterpret_cast<const double*>(row + x * slot_size<Value>));
        } else {
            // slot_value: the division again, no_value where i - d is 0.
            __m128i slots = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * slot_size<Value>));
            __m128i above_dark = _mm_and_si128(slots, _mm_set1_epi32(0xFFFF));
            __m256d ratio =
                _mm256_div_pd(_mm256_cvtepi32_pd(above_dark), _mm256_cvtepi32_pd(_mm_srli_epi32(slots, 16)));
            __m256d missing =
                _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(above_dark, _mm_setzero_si128())));
            value = _mm256_blendv_pd(_mm256_div_pd(_mm256_set1_pd(1), ratio), none, missing);
        }
        __m256d level = _mm256_add_pd(_mm256_div_pd(_mm256_sub_pd(value, v0), dv), _mm256_set1_pd(0.5));
        __m128i zero_lane =
            lanes32(_mm256_or_pd(_mm256_cmp_pd(value, none, _CMP_EQ_OQ), _mm256_cmp_pd(value, v0, _CMP_LT_OQ)));
        __m128i saturated = lanes32(_mm256_cmp_pd(value, vmax, _CMP_GT_OQ));
        __m128i within =
            lanes32(_mm256_and_pd(_mm256_cmp_pd(level, top, _CMP_LT_OQ), _mm256_cmp_pd(level, zero, _CMP_GE_OQ)));
        __m128i above = lanes32(_mm256_cmp_pd(level, top, _CMP_GE_OQ));
        __m128i sample = _mm_and_si128(within, _mm256_cvttpd_epi32(level));
        sample = _mm_or_si128(sample, _mm_and_si128(above, maxval));
        sample = _mm_blendv_epi8(sample, maxval, saturated);
        sample = _mm_andnot_si128(zero_lane, sample);
        core::store_low_words(reinterpret_cast<std::uint16_t*>(row + x * sizeof(std::uint16_t)), sample);
    }
    quantise_pixels<Value>(row, x, width, q);
}

template std::size_t take_row_avx2<MapValue::transmittance>(const unsigned char*, const unsigned char*,
                                                            const unsigned char*, std::size_t, unsigned char*,
                                                            Range&);
template std::size_t take_row_avx2<MapValue::projection>(const unsigned char*, const unsigned char*,
                                                         const unsigned char*, std::size_t, unsigned char*,
                                                         Range&);
template void quantise_row_avx2<MapValue::transmittance>(unsigned char*, std::size_t, const Quantisation&);
template void quantise_row_avx2<MapValue::projection>(unsigned char*, std::size_t, const Quantisation&);

}  // namespace normalise::rows
#endif
