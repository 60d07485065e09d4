// The interior run's vector levels (interior_run.h), each in a file of its own: the
// plain loops (here, as every level finishes its row with them), the AVX2
// level (interior_run_avx2.cpp) and the AVX-512 level (interior_run_avx512.cpp),
// and the pieces of the AVX2 level that the AVX-512 level shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "centring/sampling.h"
#include "core/image_rows.h"
#include "core/vector_level.h"

namespace centring::interior {

inline void nearest_run_plain(const core::ImageView& rows, const double* column_x, const double* column_y,
                              double row_x, double row_y, int first, int last, std::uint16_t* out) {
    for (int m = first; m < last; ++m)
        out[m] = sample_nearest_inside(rows, column_x[m] + row_x, column_y[m] + row_y);
}

inline void bilinear_run_plain(const core::ImageView& rows, const double* column_x, const double* column_y,
                               double row_x, double row_y, int first, int last, std::uint16_t* out) {
    for (int m = first; m < last; ++m)
        out[m] = sample_bilinear_inside(rows, column_x[m] + row_x, column_y[m] + row_y);
}

#if defined(CORE_VECTOR_LEVELS)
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
inline const std::uint16_t* first_lane(const core::ImageView& rows, __m128i ix, __m128i iy) {
    return rows.row(_mm_cvtsi128_si32(iy)) + _mm_cvtsi128_si32(ix);
}

void nearest_run_avx2(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                      double row_y, int first, int last, std::uint16_t* out);
void bilinear_run_avx2(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                       double row_y, int first, int last, std::uint16_t* out);
void bilinear_run_avx512(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                         double row_y, int first, int last, std::uint16_t* out);
#endif

}  // namespace centring::interior
