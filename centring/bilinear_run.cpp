/*
 * Fills the interior run of a bilinear row, the columns whose four neighbours all lie inside the
 * image. On each call sample_bilinear_run takes the four-column AVX2 loop when the build has the
 * vector path and the processor has AVX2, and the one-column loop otherwise. The AVX2 loop hands
 * its last one to three columns to the one-column loop. Both loops form each position as the
 * column term plus the row term, the same sum resample_row uses.
 */
#include "centring/bilinear_run.h"

#include <cstddef>

#include "centring/sampling.h"
#include "imagefile/vector_path.h"

namespace centring {

namespace {

void sample_run_plain(const imagefile::ImageRows& rows, const double* column_x, const double* column_y,
                      double row_x, double row_y, int first, int last, std::uint16_t* out) {
    // The caller guarantees that every position in first to last - 1 has all four neighbours
    // inside, so no border test is made here.
    for (int m = first; m < last; ++m) out[m] = sample_bilinear_inside(rows, column_x[m] + row_x, column_y[m] + row_y);
}

#if defined(IMAGEFILE_VECTOR_PATH)
// Four columns per step. A 32-bit gather at a neighbour's offset fetches it
// together with its right-hand neighbour (the low half first: x86 is
// little-endian); the blend is blend()'s expression, term by term.
__attribute__((target("avx2"))) void sample_run_avx2(const imagefile::ImageRows& rows, const double* column_x,
                                                      const double* column_y, double row_x, double row_y,
                                                      int first, int last, std::uint16_t* out) {
    // Samples are read as 32-bit words at sample offsets (gather scale 2). Because x < width - 1
    // inside the run, the word at column ix ends at column ix + 1, still within the row.
    const int* upper_row = reinterpret_cast<const int*>(rows.samples.get());
    // This pointer starts one image row later, so the same offset fetches the two samples directly
    // below.
    const int* lower_row = reinterpret_cast<const int*>(rows.samples.get() + rows.width);
    const __m256d add_x = _mm256_set1_pd(row_x);
    const __m256d add_y = _mm256_set1_pd(row_y);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i width = _mm256_set1_epi64x(rows.width);
    const __m128i low_half = _mm_set1_epi32(0xFFFF);
    int m = first;
    for (; m + 4 <= last; m += 4) {
        __m256d x = _mm256_add_pd(_mm256_loadu_pd(column_x + m), add_x);
        __m256d y = _mm256_add_pd(_mm256_loadu_pd(column_y + m), add_y);
        __m128i ix = _mm256_cvttpd_epi32(x);  // inside, truncation is floor
        __m128i iy = _mm256_cvttpd_epi32(y);
        __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(ix));
        __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(iy));
        // Offset = iy * width + ix. For example, with width 100 and position (3.25, 2.5), ix = 3
        // and iy = 2, so the offset is 203: the upper word holds samples 203 and 204, and the
        // lower word holds 303 and 304.
        __m256i offset = _mm256_add_epi64(_mm256_mul_epu32(_mm256_cvtepi32_epi64(iy), width),
                                          _mm256_cvtepi32_epi64(ix));  // in samples
        __m128i upper = _mm256_i64gather_epi32(upper_row, offset, 2);
        __m128i lower = _mm256_i64gather_epi32(lower_row, offset, 2);
        // The low half is the left neighbour and the high half is the right one.
        __m256d s00 = _mm256_cvtepi32_pd(_mm_and_si128(upper, low_half));
        __m256d s10 = _mm256_cvtepi32_pd(_mm_srli_epi32(upper, 16));
        __m256d s01 = _mm256_cvtepi32_pd(_mm_and_si128(lower, low_half));
        __m256d s11 = _mm256_cvtepi32_pd(_mm_srli_epi32(lower, 16));
        // s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy
        __m256d r = _mm256_add_pd(s00, _mm256_mul_pd(_mm256_sub_pd(s10, s00), fx));
        r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_sub_pd(s01, s00), fy));
        __m256d cross = _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(s11, s01), s10), s00);
        r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(cross, fx), fy));
        // Adding 0.5 before truncating rounds halves upward, as blend does: r = 12.5 gives 13.
        __m128i level = _mm256_cvttpd_epi32(_mm256_add_pd(r, half));
        imagefile::store_low_words(out + m, level);
    }
    // With first = 0 and last = 10, the vector loop covers columns 0 to 7 and this call covers 8
    // and 9.
    sample_run_plain(rows, column_x, column_y, row_x, row_y, m, last, out);
}

#endif

}  // namespace

void sample_bilinear_run(const imagefile::ImageRows& rows, const double* column_x, const double* column_y,
                         double row_x, double row_y, int first, int last, std::uint16_t* out) {
#if defined(IMAGEFILE_VECTOR_PATH)
    // The check is made at run time, so a processor without AVX2 takes the one-column loop.
    if (imagefile::avx2_available()) {
        sample_run_avx2(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
#endif
    sample_run_plain(rows, column_x, column_y, row_x, row_y, first, last, out);
}

}  // namespace centring
