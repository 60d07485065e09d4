// A centring run's steps for any caller: the null value's check, the plan
// (window and column terms) and its size check, and the output rows of one
// image. The programs and the Python module call these in their own order:
// each program prints between them (programs/imcentax.cpp, centax.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "centring/axis_window.h"
#include "centring/sampling.h"
#include "core/image_rows.h"
#include "core/vector_level.h"

namespace centring {

// The null value must be a sample of `bits` bits: 0 to 2^bits - 1, else
// "bad null value.".
void check_null(long long null, int bits);

// "memory allocation error." for a window whose output image could never be
// held (more samples than an image may have, or than the machine's memory).
void check_centred_size(const AxisWindow& window);

// Output rows first to last - 1 of `input` centred on `window`, row i at
// out + i * out_stride, with the rule `rule`.
void centre_rows(SamplingRule rule, const core::ImageView& input, int null, const AxisWindow& window,
                 const ColumnTerms& terms, std::int64_t first, std::int64_t last, std::uint16_t* out,
                 std::ptrdiff_t out_stride, core::VectorLevel level = core::best_vector_level());

}  // namespace centring
