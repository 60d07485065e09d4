#include "centring/interior_run.h"

#include "centring/interior_paths.h"
#include "imagefile/vector_path.h"

namespace centring {

using namespace interior;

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
