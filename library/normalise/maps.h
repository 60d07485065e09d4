// The normalisation maps' steps for any caller: the range check, the
// quantisation plan with the programs' checks in their order, the range
// line, and maps and samples of whole images and value arrays for callers
// that hold them in memory (the Python module). transmap and projmap stream
// their files through the row functions of pixel_values.h instead, and
// print the range line between check_range and plan_quantisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/image_rows.h"
#include "normalise/pixel_values.h"

namespace normalise {

// "no meaningful intensity data." unless the range holds two different
// values (no pixel with a value, or all of them equal, fails).
void check_range(const Range& range);

// The range line of the programs, "%lf\t%lf" of min and max (no newline).
std::string range_text(const Range& range);

// The bits per sample of a map's samples: 1 to 16, else "bad bits per
// sample (BPS).".
unsigned map_bits(long bits);

// A given scale: sample s stands for v0 + s * dv.
struct Scale {
    double v0 = 0;
    double dv = 0;
};

// The quantisation to `bits` bits per sample of a map whose range has
// passed check_range: "bad bits per sample (BPS)." unless bits is 1 to 16,
// then, with a given scale, "bad value step." unless dv > 0. Without one the
// range fills the samples.
Quantisation plan_quantisation(const Range& range, long bits, const std::optional<Scale>& scale);

// The range of `count` values, no_value left out.
Range value_range(const double* values, std::size_t count);

// quantise() of `count` values into `out` (uint8_t for up to 8 bits).
template <class Sample>
void quantise_values(const double* values, std::size_t count, const Quantisation& q, Sample* out);

// The values of rows first to last - 1 of `image` against `dark` and
// `flat` (levels as doubles, image.width per row, row 0 first): map_value
// of every pixel into out + y * out_stride (double or float). Returns
// whether any pixel had a value.
template <MapValue Value, class Out>
bool map_rows(const double* dark, const double* flat, const core::ImageView& image, int first, int last, Out* out,
              std::ptrdiff_t out_stride);

}  // namespace normalise
