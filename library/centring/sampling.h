// The two sampling rules of axis centring and the row loop that applies them.
//
// Nearest: the sample whose centre is nearest (halves round upward), or the
// null value outside the image. Bilinear: the four neighbours, each the null
// value when it lies outside the image, blended with weights fx and fy and
// rounded with halves upward. A caller names the rule as a template argument
// (resample_row<Rule>) or as a value (resample_row(rule, ...)).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "centring/axis_window.h"
#include "centring/interior_run.h"
#include "core/image_rows.h"
#include "core/vector_level.h"

namespace centring {

// Nearest rule. floor(x + 0.5) lies in 0 to width - 1 exactly when x + 0.5
// lies in [0, width), and there truncation is floor. Comparing as reals also
// keeps a position far outside away from any integer conversion.
inline bool nearest_inside(const core::ImageView& rows, double x, double y) {
    double column = x + 0.5;
    double row = y + 0.5;
    return column >= 0 && column < rows.width && row >= 0 && row < rows.height;
}

inline std::uint16_t sample_nearest_inside(const core::ImageView& rows, double x, double y) {
    return rows.row(static_cast<int>(y + 0.5))[static_cast<int>(x + 0.5)];
}

inline std::uint16_t sample_nearest(const core::ImageView& rows, int null, double x, double y) {
    if (!nearest_inside(rows, x, y)) return static_cast<std::uint16_t>(null);
    return sample_nearest_inside(rows, x, y);
}

// Bilinear rule.
inline std::uint16_t blend(double s00, double s10, double s01, double s11, double fx, double fy) {
    double r = s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy;
    return static_cast<std::uint16_t>(static_cast<int>(r + 0.5));
}

inline bool all_neighbours_inside(const core::ImageView& rows, double x, double y) {
    return x >= 0 && x < rows.width - 1 && y >= 0 && y < rows.height - 1;
}

// Where all four neighbours lie inside the image: floor is truncation there.
inline std::uint16_t sample_bilinear_inside(const core::ImageView& rows, double x, double y) {
    int ix = static_cast<int>(x);
    int iy = static_cast<int>(y);
    const std::uint16_t* upper = rows.row(iy) + ix;
    const std::uint16_t* lower = upper + rows.stride;
    return blend(upper[0], upper[1], lower[0], lower[1], x - ix, y - iy);
}

// Where some neighbour may lie outside the image.
inline std::uint16_t sample_bilinear_border(const core::ImageView& rows, int null, double x, double y) {
    // All four neighbours lie outside (floor(x) <= -2 or >= width, ...), or
    // the position is not a number.
    if (!(x >= -1 && x < rows.width && y >= -1 && y < rows.height)) return static_cast<std::uint16_t>(null);
    double left = std::floor(x);
    double top = std::floor(y);
    int ix = static_cast<int>(left);
    int iy = static_cast<int>(top);
    auto at = [&](int column, int row) -> double {
        if (column < 0 || column >= rows.width || row < 0 || row >= rows.height) return null;
        return rows.row(row)[column];
    };
    return blend(at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1), x - left, y - top);
}

inline std::uint16_t sample_bilinear(const core::ImageView& rows, int null, double x, double y) {
    if (all_neighbours_inside(rows, x, y)) return sample_bilinear_inside(rows, x, y);
    return sample_bilinear_border(rows, null, x, y);
}

enum class SamplingRule { nearest, bilinear };

// A rule's parts for the row loop: the test that a position needs no border
// handling, the sample anywhere, and the run of positions that need none
// (interior_run.h).
template <SamplingRule Rule>
struct Sampler;

template <>
struct Sampler<SamplingRule::nearest> {
    static bool inside(const core::ImageView& rows, double x, double y) { return nearest_inside(rows, x, y); }
    static std::uint16_t at(const core::ImageView& rows, int null, double x, double y) {
        return sample_nearest(rows, null, x, y);
    }
    static void run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                    double row_y, int first, int last, std::uint16_t* out, core::VectorLevel level) {
        sample_nearest_run(rows, column_x, column_y, row_x, row_y, first, last, out, level);
    }
};

template <>
struct Sampler<SamplingRule::bilinear> {
    static bool inside(const core::ImageView& rows, double x, double y) {
        return all_neighbours_inside(rows, x, y);
    }
    static std::uint16_t at(const core::ImageView& rows, int null, double x, double y) {
        return sample_bilinear_border(rows, null, x, y);
    }
    static void run(const core::ImageView& rows, const double* column_x, const double* column_y, double row_x,
                    double row_y, int first, int last, std::uint16_t* out, core::VectorLevel level) {
        sample_bilinear_run(rows, column_x, column_y, row_x, row_y, first, last, out, level);
    }
};

// The part of every source position that depends on the output column only:
// j * c + x0 and j * (-cs) + y0 for j = -half to half. Adding the row's
// i * cs and i * c gives exactly the position of axis_source_position.
struct ColumnTerms {
    std::vector<double> x;
    std::vector<double> y;
};

inline ColumnTerms column_terms(const AxisWindow& window) {
    ColumnTerms terms;
    terms.x.resize(static_cast<std::size_t>(window.out_width));
    terms.y.resize(static_cast<std::size_t>(window.out_width));
    for (std::int64_t m = 0; m < window.out_width; ++m) {
        const double j = static_cast<double>(m - window.half);  // exact: far below 2^53
        terms.x[m] = j * window.c + window.x0;
        terms.y[m] = j * (-window.cs) + window.y0;
    }
    return terms;
}

// Output row i, out_width samples, with the sampling rule `Rule`. The caller
// holds the row in an image, so an int counts its samples.
//
// Along a row x and y change monotonically (the column terms are monotonic
// and rounding keeps order), so the columns that need no border handling form
// one run: it is found from both ends and sampled without the tests.
template <SamplingRule Rule>
void resample_row(const core::ImageView& input, int null, const AxisWindow& window, const ColumnTerms& terms,
                  std::int64_t i, std::uint16_t* out, core::VectorLevel level = core::best_vector_level()) {
    using Sampling = Sampler<Rule>;
    double row_x = static_cast<double>(i) * window.cs;  // exact conversion: i is far below 2^53
    double row_y = static_cast<double>(i) * window.c;
    const double* column_x = terms.x.data();
    const double* column_y = terms.y.data();
    int end = static_cast<int>(window.out_width);
    int first = 0;
    while (first < end && !Sampling::inside(input, column_x[first] + row_x, column_y[first] + row_y)) ++first;
    int last = end;
    while (last > first && !Sampling::inside(input, column_x[last - 1] + row_x, column_y[last - 1] + row_y))
        --last;
    for (int m = 0; m < first; ++m) out[m] = Sampling::at(input, null, column_x[m] + row_x, column_y[m] + row_y);
    Sampling::run(input, column_x, column_y, row_x, row_y, first, last, out, level);
    for (int m = last; m < end; ++m) out[m] = Sampling::at(input, null, column_x[m] + row_x, column_y[m] + row_y);
}

// resample_row with the rule given as a value.
inline void resample_row(SamplingRule rule, const core::ImageView& input, int null, const AxisWindow& window,
                         const ColumnTerms& terms, std::int64_t i, std::uint16_t* out,
                         core::VectorLevel level = core::best_vector_level()) {
    if (rule == SamplingRule::bilinear)
        resample_row<SamplingRule::bilinear>(input, null, window, terms, i, out, level);
    else
        resample_row<SamplingRule::nearest>(input, null, window, terms, i, out, level);
}

}  // namespace centring
