#include "centring/interior_run.h"

#include <cstddef>
#include <cstring>

#include "centring/sampling.h"
#include "imagefile/vector_path.h"

namespace centring {

namespace {

void nearest_run_plain(const imagefile::ImageView& rows, const double* column_x, const double* column_y,
                       double row_x, double row_y, int first, int last, std::uint16_t* out) {
    for (int m = first; m < last; ++m)
        out[m] = sample_nearest_inside(rows, column_x[m] + row_x, column_y[m] + row_y);
}

void bilinear_run_plain(const imagefile::ImageView& rows, const double* column_x, const double* column_y,
                        double row_x, double row_y, int first, int last, std::uint16_t* out) {
    for (int m = first; m < last; ++m)
        out[m] = sample_bilinear_inside(rows, column_x[m] + row_x, column_y[m] + row_y);
}

#if defined(IMAGEFILE_VECTOR_PATH)
// True when the four positions (ix, iy) are consecutive samples of one row:
// iy the same in every lane, ix the first lane's plus 0, 1, 2, 3.
__attribute__((target("avx2"))) inline bool one_stretch(__m128i ix, __m128i iy) {
    __m128i along = _mm_add_epi32(_mm_shuffle_epi32(ix, 0), _mm_setr_epi32(0, 1, 2, 3));
    __m128i same = _mm_and_si128(_mm_cmpeq_epi32(ix, along), _mm_cmpeq_epi32(iy, _mm_shuffle_epi32(iy, 0)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// An output row reads the input along a slanted band, a few dozen samples
// from each of many rows, and the next output row reads the samples just
// below: the input is used once, but not in the order of its addresses, and
// the processor's own prefetching does not follow. Asking for the samples
// that the output row `ahead` rows on will need keeps them in cache by then.
constexpr int rows_ahead = 2;

__attribute__((target("avx2"))) inline void prefetch_below(const std::uint16_t* at, std::ptrdiff_t stride,
                                                           int rows) {
    _mm_prefetch(reinterpret_cast<const char*>(at + rows * stride), _MM_HINT_T0);
}

// Sample (ix, iy) of the first lane.
inline const std::uint16_t* first_lane(const imagefile::ImageView& rows, __m128i ix, __m128i iy) {
    return rows.row(_mm_cvtsi128_si32(iy)) + _mm_cvtsi128_si32(ix);
}

// sample_nearest_inside's index of four positions terms[0 .. 4) + add:
// (int)(position + 0.5); inside the image, truncation is floor.
__attribute__((target("avx2"))) inline __m128i nearest_index(const double* terms, __m256d add, __m256d half) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(terms), add), half));
}

// The nearest samples of four positions (ix, iy) into out[0 .. 4).
__attribute__((target("avx2"))) inline void nearest_four(const imagefile::ImageView& rows, __m128i ix, __m128i iy,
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
__attribute__((target("avx2"))) void nearest_run_avx2(const imagefile::ImageView& rows, const double* column_x,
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
    imagefile::store_low_words(out, level);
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
__attribute__((target("avx2"))) void bilinear_run_avx2(const imagefile::ImageView& rows, const double* column_x,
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
    const imagefile::ImageView& rows, const EightPositions& p) {
    const std::ptrdiff_t below = rows.stride;
    const std::uint16_t* a = rows.row(_mm256_cvtsi256_si32(p.iy)) + _mm256_cvtsi256_si32(p.ix);
    prefetch_below(a + below, rows.stride, rows_ahead);  // the upper row there is this lower one a row later
    return {eight_samples(a), eight_samples(a + 1), eight_samples(a + below), eight_samples(a + below + 1)};
}

// Eight columns wherever their samples lie: on one stretch of one row, on
// two rows (where the axis crosses a row of samples among them, every
// 1 / step columns; both are loaded, each column taking its own), or
// anywhere (gathered).
__attribute__((target("avx512f,avx512vl,avx512bw"))) inline void sample_eight(const imagefile::ImageView& rows,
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
__attribute__((target("avx512f,avx512vl,avx512bw"))) void bilinear_run_avx512(const imagefile::ImageView& rows,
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
#endif

}  // namespace

void sample_nearest_run(const imagefile::ImageView& rows, const double* column_x, const double* column_y,
                        double row_x, double row_y, int first, int last, std::uint16_t* out,
                        [[maybe_unused]] imagefile::VectorPath path) {
#if defined(IMAGEFILE_VECTOR_PATH)
    if (path != imagefile::VectorPath::portable) {
        nearest_run_avx2(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
#endif
    nearest_run_plain(rows, column_x, column_y, row_x, row_y, first, last, out);
}

void sample_bilinear_run(const imagefile::ImageView& rows, const double* column_x, const double* column_y,
                         double row_x, double row_y, int first, int last, std::uint16_t* out,
                         [[maybe_unused]] imagefile::VectorPath path) {
#if defined(IMAGEFILE_VECTOR_PATH)
    if (path == imagefile::VectorPath::avx512) {
        bilinear_run_avx512(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
    if (path == imagefile::VectorPath::avx2) {
        bilinear_run_avx2(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
#endif
    bilinear_run_plain(rows, column_x, column_y, row_x, row_y, first, last, out);
}

}  // namespace centring
