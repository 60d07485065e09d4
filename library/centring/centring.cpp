/*
 * Runs a centring run's per-image steps: the null and window-size checks, then output rows by one
 * of three paths. 16-bit images go straight to resample_row. 8-bit images are first widened into a
 * per-worker NarrowScratch copy, resampled by the same 16-bit rule and narrowed back row by row.
 * Float and double images use their own nearest and bilinear samplers, with `null` wherever no
 * sample applies. Each row depends only on its index, so callers may split first .. last among
 * workers.
 */
#include "centring/centring.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "centring/messages.h"
#include "core/failure.h"
#include "core/messages.h"

namespace centring {

void check_null(long long null, int bits) {
    // For 8 bits, 1 << 8 is 256, so 0 to 255 pass.
    if (null < 0 || null >= (1LL << bits)) core::fatal(message::bad_null_value);
}

void check_centred_size(const AxisWindow& window) {
    // Both sizes are compared with INT_MAX before the casts to int, so the size test never sees a
    // wrapped value.
    if (window.out_width > INT_MAX || window.out_height > INT_MAX ||
        !core::image_size_allowed(static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        core::fatal(core::message::memory_allocation_error);
}

void centre_rows(SamplingRule rule, const core::ImageView& input, int null, const AxisWindow& window,
                 const ColumnTerms& terms, std::int64_t first, std::int64_t last, std::uint16_t* out,
                 std::ptrdiff_t out_stride, core::VectorLevel level) {
    for (std::int64_t i = first; i < last; ++i)
        resample_row(rule, input, null, window, terms, i, out + i * out_stride, level);
}

void centre_narrow_rows(SamplingRule rule, const std::uint8_t* samples, int width, int height, int null,
                        const AxisWindow& window, const ColumnTerms& terms, std::int64_t first, std::int64_t last,
                        std::uint8_t* out, std::ptrdiff_t out_stride, NarrowScratch& scratch) {
    // The widening is done once per source pointer: later row ranges of the same image reuse the
    // 16-bit copy and the row buffer.
    if (scratch.source != samples) {
        core::allocate_image(scratch.image, width, height);
        std::copy(samples, samples + static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                  scratch.image.samples.get());
        scratch.source = samples;
        scratch.row.resize(static_cast<std::size_t>(window.out_width));
    }
    for (std::int64_t i = first; i < last; ++i) {
        resample_row(rule, scratch.image, null, window, terms, i, scratch.row.data());
        std::transform(scratch.row.begin(), scratch.row.end(), out + i * out_stride,
                       [](std::uint16_t sample) { return static_cast<std::uint8_t>(sample); });
    }
}

namespace {

template <class Real>
Real real_nearest(const Real* samples, int width, int height, Real null, double x, double y) {
    // The view has no samples; it only gives nearest_inside the image bounds.
    const core::ImageView bounds{nullptr, width, height, width};
    if (!nearest_inside(bounds, x, y)) return null;
    // Adding 0.5 and truncating rounds to the nearest sample: x = 2.4 reads column 2, and x = 2.5
    // reads column 3.
    return samples[static_cast<std::ptrdiff_t>(static_cast<int>(y + 0.5)) * width + static_cast<int>(x + 0.5)];
}

template <class Real>
Real real_bilinear(const Real* samples, int width, int height, Real null, double x, double y) {
    // From -1 up to width, at least one neighbour column can be inside: x = -0.5 still has column
    // 0 on its right. The negated test also rejects NaN.
    if (!(x >= -1 && x < width && y >= -1 && y < height)) return null;  // no neighbour inside, or not a number
    const double left = std::floor(x);
    const double top = std::floor(y);
    const int ix = static_cast<int>(left);
    const int iy = static_cast<int>(top);
    const double fx = x - left;
    const double fy = y - top;
    auto at = [&](int column, int row) -> double {
        return samples[static_cast<std::ptrdiff_t>(row) * width + column];
    };
    if (ix >= 0 && ix + 1 < width && iy >= 0 && iy + 1 < height) {
        // The integer rule's blend, in its order, without the rounding.
        const double s00 = at(ix, iy);
        const double s10 = at(ix + 1, iy);
        const double s01 = at(ix, iy + 1);
        const double s11 = at(ix + 1, iy + 1);
        return static_cast<Real>(s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy);
    }
    // Near the border, only the neighbours inside the image count, and their weights are
    // renormalised. At x = -0.25 and a whole-number y, column -1 is skipped and column 0 alone has
    // weight 0.75, so the result is that sample itself.
    double sum = 0;
    double weights = 0;
    auto add = [&](int column, int row, double weight) {
        // A neighbour inside the image with zero weight is skipped as well, so that it cannot make
        // weights nonzero.
        if (column < 0 || column >= width || row < 0 || row >= height || weight == 0) return;
        sum += at(column, row) * weight;
        weights += weight;
    };
    add(ix, iy, (1 - fx) * (1 - fy));
    add(ix + 1, iy, fx * (1 - fy));
    add(ix, iy + 1, (1 - fx) * fy);
    add(ix + 1, iy + 1, fx * fy);
    // At x = -1 exactly, fx is 0, so column 0 has zero weight and the result is null.
    if (weights == 0) return null;
    return static_cast<Real>(sum / weights);
}

}  // namespace

template <class Real>
void centre_real_rows(SamplingRule rule, const Real* samples, int width, int height, Real null,
                      const AxisWindow& window, const ColumnTerms& terms, std::int64_t first, std::int64_t last,
                      Real* out, std::ptrdiff_t out_stride) {
    for (std::int64_t i = first; i < last; ++i) {
        // Each output row shifts every column's source position by (i * cs, i * c), which matches
        // the row step in AxisWindow.
        const double row_x = static_cast<double>(i) * window.cs;  // as resample_row: exact, i is far below 2^53
        const double row_y = static_cast<double>(i) * window.c;
        Real* row = out + i * out_stride;
        // There is one output column per column term, so the row's width is the size of terms.x.
        for (std::size_t m = 0; m < terms.x.size(); ++m) {
            const double x = terms.x[m] + row_x;
            const double y = terms.y[m] + row_y;
            row[m] = rule == SamplingRule::nearest ? real_nearest(samples, width, height, null, x, y)
                                                   : real_bilinear(samples, width, height, null, x, y);
        }
    }
}

// The template is defined in this file, so only these two instantiations exist for callers.
template void centre_real_rows<float>(SamplingRule, const float*, int, int, float, const AxisWindow&,
                                      const ColumnTerms&, std::int64_t, std::int64_t, float*, std::ptrdiff_t);
template void centre_real_rows<double>(SamplingRule, const double*, int, int, double, const AxisWindow&,
                                       const ColumnTerms&, std::int64_t, std::int64_t, double*, std::ptrdiff_t);

}  // namespace centring
