// A centring run's steps for any caller: the null value's check, the plan
// (window and column terms) and its size check, and the output rows of one
// image. The programs and the Python module call these in their own order:
// each program prints between them (programs/imcentax.cpp, centax.cpp).
// Beside the 16-bit samples of the programs: 8-bit images, by the 16-bit rule,
// and float images (data already normalised), by the same geometry.
// The part's entry point: the rule (`SamplingRule`) and the column terms
// (`ColumnTerms`, `column_terms`) come with it from sampling.h, which callers
// outside the part do not include.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// What one worker keeps to centre 8-bit images: the image it is on, widened
// to 16 bits, and an output row before it is narrowed again.
struct NarrowScratch {
    core::ImageRows image;
    const std::uint8_t* source = nullptr;  // the 8-bit image `image` holds
    std::vector<std::uint16_t> row;
};

// centre_rows of an 8-bit image (width x height samples, row after row): the
// 16-bit rule's samples, which never exceed the largest of the inputs and the
// null value (0 to 255), so they narrow back without loss.
void centre_narrow_rows(SamplingRule rule, const std::uint8_t* samples, int width, int height, int null,
                        const AxisWindow& window, const ColumnTerms& terms, std::int64_t first, std::int64_t last,
                        std::uint8_t* out, std::ptrdiff_t out_stride, NarrowScratch& scratch);

// centre_rows of a float32 or float64 image (width x height samples, row
// after row), for data that is no longer samples (transmittances, projection
// values, averaged images): the same window and source positions. Nearest:
// the nearest sample, or `null`. Bilinear: the four neighbours blended with
// the rule's weights in double, unrounded; where some neighbours lie outside
// the image, the blend of those inside, over the sum of their weights; `null`
// where no neighbour inside has a weight (no source pixel falls there).
template <class Real>
void centre_real_rows(SamplingRule rule, const Real* samples, int width, int height, Real null,
                      const AxisWindow& window, const ColumnTerms& terms, std::int64_t first, std::int64_t last,
                      Real* out, std::ptrdiff_t out_stride);

}  // namespace centring
