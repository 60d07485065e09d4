// The interior run of an output row: the columns whose source positions need
// no border handling. This is where nearly all of a centring run's work is.
//
// Along a row about a nearly vertical axis, neighbouring output columns take
// neighbouring samples of one input row, and the source row changes only
// every few dozen columns. Where the processor has AVX2 four columns (eight
// for the nearest rule; sixteen for the bilinear rule with AVX-512) are
// taken per step: their positions are computed exactly as by the one-column rule,
// and when they fall on consecutive samples of one input row those samples
// are loaded as they lie; otherwise each is fetched on its own. The same
// samples, blended (bilinear) by the same operations in the same order as
// the one-column rule, so the same output, bit for bit.
#pragma once

#include <cstdint>

#include "core/image_rows.h"
#include "core/vector_level.h"

namespace centring {

// out[m] for m = first to last - 1, at positions (column_x[m] + row_x,
// column_y[m] + row_y), every one inside `rows` for the rule: its nearest
// sample (sample_nearest_inside), or all four neighbours (sample_bilinear_inside).
// Every level gives the same output; the nearest rule's AVX-512 level is its
// AVX2 one.
void sample_nearest_run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                        double row_y, int first, int last, std::uint16_t* out, core::VectorLevel level);
void sample_bilinear_run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                         double row_y, int first, int last, std::uint16_t* out, core::VectorLevel level);

}  // namespace centring
