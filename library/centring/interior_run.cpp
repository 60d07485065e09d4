/*
 * Sends an output row's interior run to a vector level. When CORE_VECTOR_LEVELS is defined, the
 * nearest rule uses its AVX2 run, and the bilinear rule uses AVX-512 or AVX2 as asked. Otherwise,
 * and at the portable level, the plain loops are used.
 */
#include "centring/interior_run.h"

#include "centring/interior_levels.h"
#include "core/vector_level.h"

namespace centring {

using namespace interior;

void sample_nearest_run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                        double row_y, int first, int last, std::uint16_t* out,
                        [[maybe_unused]] core::VectorLevel level) {
#if defined(CORE_VECTOR_LEVELS)
    // Every non-portable level, AVX-512 included, takes the nearest rule's AVX2 run.
    if (level != core::VectorLevel::portable) {
        nearest_run_avx2(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
#endif
    nearest_run_plain(rows, column_x, column_y, row_x, row_y, first, last, out);
}

void sample_bilinear_run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                         double row_y, int first, int last, std::uint16_t* out,
                         [[maybe_unused]] core::VectorLevel level) {
#if defined(CORE_VECTOR_LEVELS)
    if (level == core::VectorLevel::avx512) {
        bilinear_run_avx512(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
    if (level == core::VectorLevel::avx2) {
        bilinear_run_avx2(rows, column_x, column_y, row_x, row_y, first, last, out);
        return;
    }
#endif
    // This is reached without vector levels, and at any level other than avx512 or avx2.
    bilinear_run_plain(rows, column_x, column_y, row_x, row_y, first, last, out);
}

}  // namespace centring
