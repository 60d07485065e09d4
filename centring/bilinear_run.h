// The interior run of a bilinear row: the columns whose four neighbours all
// lie inside the image. This is where nearly all of a centring run's
// arithmetic is, so where the processor has AVX2 four columns are taken at a
// time: the same operations on the same values in the same order as the
// one-column rule, hence the same samples, bit for bit.
#pragma once

#include <cstdint>

#include "imagefile/image_rows.h"

namespace centring {

// out[m] for m = first to last - 1, at positions (column_x[m] + row_x,
// column_y[m] + row_y), every one with all four neighbours inside `rows`.
void sample_bilinear_run(const imagefile::ImageRows& rows, const double* column_x, const double* column_y,
                         double row_x, double row_y, int first, int last, std::uint16_t* out);

}  // namespace centring
