// The bilinear interior run on AVX-512: sixteen columns a step.
#include <cstddef>
#include <cstring>

#include "centring/interior_levels.h"
#include "core/vector_level.h"

#if defined(CORE_VECTOR_LEVELS)
namespace centring::interior {

// Eight 16-bit samples from `at` as 32-bit integers.
__attribute__((target("avx512f,avx512vl"))) inline __m256i eight_samples(const std::uint16_t* at) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// Eight samples, lane k from `a` + k where `from_a` has bit k, else from `b` + k.
__attribute__((target("avx512f,avx512vl,avx512bw"))) inline __m256i eight_samples(const std::uint16_t* a,
                                                                                  const std::uint16_t* b,
                                                                                  __mmask8 from_a) {
    return _mm256_cvtepu16_epi32(_mm_mask_blend_epi16(from_a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(a))));
}

// Eight columns' source positions: their samples' columns and rows, the
// blend's weights, and whether the columns lie on consecutive samples
// (lane k at the first lane's column plus k) of the first lane's row.
struct EightPositions {
    __m512d fx, fy;
    __m256i ix, iy;
    __mmask8 consecutive, on_first_row;
};

__attribute__((target("avx512f,avx512vl,avx512bw"))) inline EightPositions eight_positions(const double* column_x,
                                                                                           const double* column_y,
                                                                                           __m512d add_x,
                                                                                           __m512d add_y) {
    constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    EightPositions p;
    __m512d x = _mm512_add_pd(_mm512_loadu_pd(column_x), add_x);
    __m512d y = _mm512_add_pd(_mm512_loadu_pd(column_y), add_y);
    p.ix = _mm512_cvttpd_epi32(x);  // inside, truncation is floor
    p.iy = _mm512_cvttpd_epi32(y);
    p.fx = _mm512_sub_pd(x, _mm512_roundscale_pd(x, toward_zero));
    p.fy = _mm512_sub_pd(y, _mm512_roundscale_pd(y, toward_zero));
    __m256i first_ix = _mm256_broadcastd_epi32(_mm256_castsi256_si128(p.ix));
    __m256i first_iy = _mm256_broadcastd_epi32(_mm256_castsi256_si128(p.iy));
    p.consecutive = _mm256_cmpeq_epi32_mask(p.ix, _mm256_add_epi32(first_ix, steps));
    p.on_first_row = _mm256_cmpeq_epi32_mask(p.iy, first_iy);
    return p;
}

// The four neighbours of eight columns, as 32-bit integers.
struct EightNeighbours {
    __m256i s00, s10, s01, s11;
};

// The blend of eight columns, stored as levels' low 16 bits (as by the plain
// rule's conversion to uint16_t).
__attribute__((target("avx512f,avx512vl,avx512bw"))) inline void blend_eight(const EightNeighbours& n,
                                                                             const EightPositions& p,
                                                                             std::uint16_t* out) {
    const __m512d half = _mm512_set1_pd(0.5);
    __m512d along = _mm512_cvtepi32_pd(_mm256_sub_epi32(n.s10, n.s00));
    __m512d down = _mm512_cvtepi32_pd(_mm256_sub_epi32(n.s01, n.s00));
    __m512d cross =
        _mm512_cvtepi32_pd(_mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(n.s11, n.s01), n.s10), n.s00));
    __m512d r = _mm512_add_pd(_mm512_cvtepi32_pd(n.s00), _mm512_mul_pd(along, p.fx));
    r = _mm512_add_pd(r, _mm512_mul_pd(down, p.fy));
    r = _mm512_add_pd(r, _mm512_mul_pd(_mm512_mul_pd(cross, p.fx), p.fy));
    __m256i level = _mm512_cvttpd_epi32(_mm512_add_pd(r, half));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtepi32_epi16(level));
}

// The neighbours of eight columns that lie on one stretch of one row.
__attribute__((target("avx512f,avx512vl,avx512bw"))) inline EightNeighbours stretch_neighbours(
    const core::ImageView& rows, const EightPositions& p) {
    const std::ptrdiff_t below = rows.stride;
    const std::uint16_t* a = rows.row(_mm256_cvtsi256_si32(p.iy)) + _mm256_cvtsi256_si32(p.ix);
    prefetch_below(a + below, rows.stride, rows_ahead);  // the upper row there is this lower one a row later
    return {eight_samples(a), eight_samples(a + 1), eight_samples(a + below), eight_samples(a + below + 1)};
}

// Eight columns wherever their samples lie: on one stretch of one row, on
// two rows (where the axis crosses a row of samples among them, every
// 1 / step columns; both are loaded, each column taking its own), or
// anywhere (gathered).
__attribute__((target("avx512f,avx512vl,avx512bw"))) inline void sample_eight(const core::ImageView& rows,
                                                                              const EightPositions& p,
                                                                              std::uint16_t* out) {
    if ((p.consecutive & p.on_first_row) == 0xFF) {
        blend_eight(stretch_neighbours(rows, p), p, out);
        return;
    }
    const std::ptrdiff_t below = rows.stride;
    const __m256i last_lane = _mm256_set1_epi32(7);
    __mmask8 on_last_row = _mm256_cmpeq_epi32_mask(p.iy, _mm256_permutevar8x32_epi32(p.iy, last_lane));
    if (p.consecutive == 0xFF && (p.on_first_row | on_last_row) == 0xFF) {
        const std::uint16_t* a = rows.row(_mm256_cvtsi256_si32(p.iy)) + _mm256_cvtsi256_si32(p.ix);
        const std::uint16_t* b = rows.row(_mm256_extract_epi32(p.iy, 7)) + _mm256_cvtsi256_si32(p.ix);
        blend_eight({eight_samples(a, b, p.on_first_row), eight_samples(a + 1, b + 1, p.on_first_row),
                     eight_samples(a + below, b + below, p.on_first_row),
                     eight_samples(a + below + 1, b + below + 1, p.on_first_row)},
                    p, out);
        return;
    }
    const __m512i width = _mm512_set1_epi64(rows.stride);
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    __m512i offset = _mm512_add_epi64(_mm512_mul_epu32(_mm512_cvtepi32_epi64(p.iy), width),
                                      _mm512_cvtepi32_epi64(p.ix));  // in samples
    __m256i upper = _mm512_i64gather_epi32(offset, reinterpret_cast<const int*>(rows.samples), 2);
    __m256i lower = _mm512_i64gather_epi32(offset, reinterpret_cast<const int*>(rows.samples + below), 2);
    blend_eight({_mm256_and_si256(upper, low_half), _mm256_srli_epi32(upper, 16),
                 _mm256_and_si256(lower, low_half), _mm256_srli_epi32(lower, 16)},
                p, out);
}

// bilinear_run_avx2 sixteen columns per step, on 512-bit vectors of doubles:
// the same samples, the same operations in the same order. A step is two
// groups of eight columns side by side, and the positions are computed a
// step ahead: while a step's blend waits for its samples, the next step's
// positions and addresses are ready, and the processor overlaps the two.
__attribute__((target("avx512f,avx512vl,avx512bw"))) void bilinear_run_avx512(const core::ImageView& rows,
                                                                              const double* column_x,
                                                                              const double* column_y, double row_x,
                                                                              double row_y, int first, int last,
                                                                              std::uint16_t* out) {
    const __m512d add_x = _mm512_set1_pd(row_x);
    const __m512d add_y = _mm512_set1_pd(row_y);
    int m = first;
    if (m + 16 <= last) {
        EightPositions p = eight_positions(column_x + m, column_y + m, add_x, add_y);
        EightPositions q = eight_positions(column_x + m + 8, column_y + m + 8, add_x, add_y);
        for (;; m += 16) {
            const bool more = m + 32 <= last;
            const EightPositions this_p = p;
            const EightPositions this_q = q;
            const bool one_stretch = (p.consecutive & p.on_first_row & q.consecutive & q.on_first_row) == 0xFF;
            EightNeighbours a{}, b{};
            if (one_stretch) {
                a = stretch_neighbours(rows, p);
                b = stretch_neighbours(rows, q);
            }
            if (more) {
                p = eight_positions(column_x + m + 16, column_y + m + 16, add_x, add_y);
                q = eight_positions(column_x + m + 24, column_y + m + 24, add_x, add_y);
            }
            if (one_stretch) {
                blend_eight(a, this_p, out + m);
                blend_eight(b, this_q, out + m + 8);
            } else {
                sample_eight(rows, this_p, out + m);
                sample_eight(rows, this_q, out + m + 8);
            }
            if (!more) break;
        }
        m += 16;
    }
    if (m + 8 <= last) {
        sample_eight(rows, eight_positions(column_x + m, column_y + m, add_x, add_y), out + m);
        m += 8;
    }
    bilinear_run_avx2(rows, column_x, column_y, row_x, row_y, m, last, out);
}

}  // namespace centring::interior
#endif
