// The interior run on AVX2: four columns a step (eight for the nearest rule).
#include <cstddef>
#include <cstring>

#include "centring/interior_levels.h"
#include "core/vector_level.h"

#if defined(CORE_VECTOR_LEVELS)
namespace centring::interior {

// sample_nearest_inside's index of four positions terms[0 .. 4) + add:
// (int)(position + 0.5); inside the image, truncation is floor.
__attribute__((target("avx2"))) inline __m128i nearest_index(const double* terms, __m256d add, __m256d half) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(terms), add), half));
}

// The nearest samples of four positions (ix, iy) into out[0 .. 4).
__attribute__((target("avx2"))) inline void nearest_four(const core::ImageView& rows, __m128i ix, __m128i iy,
                                                         std::uint16_t* out) {
    if (one_stretch(ix, iy)) {
        const std::uint16_t* at = first_lane(rows, ix, iy);
        prefetch_below(at, rows.stride, rows_ahead);
        std::memcpy(out, at, 4 * sizeof(std::uint16_t));
        return;
    }
    alignas(16) int columns[4];
    alignas(16) int lines[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(columns), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(lines), iy);
    for (int k = 0; k < 4; ++k) out[k] = rows.row(lines[k])[columns[k]];
}

// Eight columns per step, which mostly fall on one stretch: one test, one copy.
__attribute__((target("avx2"))) void nearest_run_avx2(const core::ImageView& rows, const double* column_x,
                                                      const double* column_y, double row_x, double row_y,
                                                      int first, int last, std::uint16_t* out) {
    const __m256d add_x = _mm256_set1_pd(row_x);
    const __m256d add_y = _mm256_set1_pd(row_y);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int m = first;
    for (; m + 8 <= last; m += 8) {
        __m128i ix_low = nearest_index(column_x + m, add_x, half);
        __m128i iy_low = nearest_index(column_y + m, add_y, half);
        __m128i ix_high = nearest_index(column_x + m + 4, add_x, half);
        __m128i iy_high = nearest_index(column_y + m + 4, add_y, half);
        __m256i ix = _mm256_set_m128i(ix_high, ix_low);
        __m256i iy = _mm256_set_m128i(iy_high, iy_low);
        __m256i along = _mm256_add_epi32(_mm256_broadcastd_epi32(ix_low), steps);
        __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(ix, along),
                                        _mm256_cmpeq_epi32(iy, _mm256_broadcastd_epi32(iy_low)));
        if (_mm256_movemask_epi8(same) == -1) {
            const std::uint16_t* at = first_lane(rows, ix_low, iy_low);
            prefetch_below(at, rows.stride, rows_ahead);
            std::memcpy(out + m, at, 8 * sizeof(std::uint16_t));
        } else {
            nearest_four(rows, ix_low, iy_low, out + m);
            nearest_four(rows, ix_high, iy_high, out + m + 4);
        }
    }
    if (m + 4 <= last) {
        nearest_four(rows, nearest_index(column_x + m, add_x, half), nearest_index(column_y + m, add_y, half),
                     out + m);
        m += 4;
    }
    nearest_run_plain(rows, column_x, column_y, row_x, row_y, m, last, out);
}

struct FourPositions {
    __m256d fx, fy;
    __m128i ix, iy;
};

__attribute__((target("avx2"))) inline FourPositions four_positions(const double* column_x, const double* column_y,
                                                                    __m256d add_x, __m256d add_y) {
    constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    __m256d x = _mm256_add_pd(_mm256_loadu_pd(column_x), add_x);
    __m256d y = _mm256_add_pd(_mm256_loadu_pd(column_y), add_y);
    return {_mm256_sub_pd(x, _mm256_round_pd(x, toward_zero)), _mm256_sub_pd(y, _mm256_round_pd(y, toward_zero)),
            _mm256_cvttpd_epi32(x), _mm256_cvttpd_epi32(y)};  // inside, truncation is floor
}

// s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy
__attribute__((target("avx2"))) inline void blend_four(__m128i s00, __m128i s10, __m128i s01, __m128i s11,
                                                       const FourPositions& p, std::uint16_t* out) {
    __m256d along = _mm256_cvtepi32_pd(_mm_sub_epi32(s10, s00));
    __m256d down = _mm256_cvtepi32_pd(_mm_sub_epi32(s01, s00));
    __m256d cross = _mm256_cvtepi32_pd(_mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(s11, s01), s10), s00));
    __m256d r = _mm256_add_pd(_mm256_cvtepi32_pd(s00), _mm256_mul_pd(along, p.fx));
    r = _mm256_add_pd(r, _mm256_mul_pd(down, p.fy));
    r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(cross, p.fx), p.fy));
    __m128i level = _mm256_cvttpd_epi32(_mm256_add_pd(r, _mm256_set1_pd(0.5)));
    core::store_low_words(out, level);
}

// Four samples from `at` as 32-bit integers.
__attribute__((target("avx2"))) inline __m128i four_samples(const std::uint16_t* at) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
}

// Four columns per step, their positions computed a step ahead (see
// bilinear_run_avx512). Off a single stretch, a 32-bit gather at a
// neighbour's offset fetches it together with its right-hand neighbour (the
// low half first: x86 is little-endian). The blend is blend()'s expression,
// term by term; its sums and differences of samples are whole numbers well
// inside the range of exact doubles, so they are taken on the integers and
// converted once, which gives the very same doubles.
__attribute__((target("avx2"))) void bilinear_run_avx2(const core::ImageView& rows, const double* column_x,
                                                       const double* column_y, double row_x, double row_y,
                                                       int first, int last, std::uint16_t* out) {
    const std::ptrdiff_t below = rows.stride;
    const __m256d add_x = _mm256_set1_pd(row_x);
    const __m256d add_y = _mm256_set1_pd(row_y);
    int m = first;
    if (m + 4 <= last) {
        FourPositions p = four_positions(column_x + m, column_y + m, add_x, add_y);
        for (;; m += 4) {
            const bool more = m + 8 <= last;
            const FourPositions this_p = p;
            const bool stretch = one_stretch(p.ix, p.iy);
            __m128i s00{}, s10{}, s01{}, s11{};
            if (stretch) {
                const std::uint16_t* upper = first_lane(rows, p.ix, p.iy);
                const std::uint16_t* lower = upper + below;
                // The upper row there is this lower one a row later.
                prefetch_below(lower, rows.stride, rows_ahead);
                s00 = four_samples(upper);
                s10 = four_samples(upper + 1);
                s01 = four_samples(lower);
                s11 = four_samples(lower + 1);
            }
            if (more) p = four_positions(column_x + m + 4, column_y + m + 4, add_x, add_y);
            if (!stretch) {
                const __m256i width = _mm256_set1_epi64x(rows.stride);
                const __m128i low_half = _mm_set1_epi32(0xFFFF);
                __m256i offset = _mm256_add_epi64(_mm256_mul_epu32(_mm256_cvtepi32_epi64(this_p.iy), width),
                                                  _mm256_cvtepi32_epi64(this_p.ix));  // in samples
                __m128i upper = _mm256_i64gather_epi32(reinterpret_cast<const int*>(rows.samples), offset, 2);
                __m128i lower =
                    _mm256_i64gather_epi32(reinterpret_cast<const int*>(rows.samples + below), offset, 2);
                s00 = _mm_and_si128(upper, low_half);
                s10 = _mm_srli_epi32(upper, 16);
                s01 = _mm_and_si128(lower, low_half);
                s11 = _mm_srli_epi32(lower, 16);
            }
            blend_four(s00, s10, s01, s11, this_p, out + m);
            if (!more) break;
        }
        m += 4;
    }
    bilinear_run_plain(rows, column_x, column_y, row_x, row_y, m, last, out);
}

}  // namespace centring::interior
#endif
