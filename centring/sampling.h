// The two sampling rules of axis centring and the row loop that applies them.
//
// Nearest: the sample whose centre is nearest (halves round upward), or the
// null value outside the image. Bilinear: the four neighbours, each the null
// value when it lies outside the image, blended with weights fx and fy and
// rounded with halves upward.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "centring/axis_window.h"
#include "imagefile/image_rows.h"

namespace centring {

inline std::uint16_t sample_nearest(const imagefile::ImageRows& rows, int null, double x, double y) {
    // floor(x + 0.5) lies in 0 to width - 1 exactly when x + 0.5 lies in
    // [0, width), and there truncation is floor. Comparing as reals also keeps
    // a position far outside away from any integer conversion.
    double column = x + 0.5;
    double row = y + 0.5;
    if (!(column >= 0 && column < rows.width && row >= 0 && row < rows.height))
        return static_cast<std::uint16_t>(null);
    return rows.row(static_cast<int>(row))[static_cast<int>(column)];
}

inline std::uint16_t blend(double s00, double s10, double s01, double s11, double fx, double fy) {
    double r = s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy;
    return static_cast<std::uint16_t>(static_cast<int>(r + 0.5));
}

// Bilinear rule where some neighbour may lie outside the image.
inline std::uint16_t sample_bilinear_border(const imagefile::ImageRows& rows, int null, double x,
                                            double y) {
    double left = std::floor(x);
    double top = std::floor(y);
    if (!(left > -2 && left < rows.width && top > -2 && top < rows.height))
        return static_cast<std::uint16_t>(null);  // all four neighbours outside (or not a number)
    int ix = static_cast<int>(left);
    int iy = static_cast<int>(top);
    auto at = [&](int column, int row) -> double {
        if (column < 0 || column >= rows.width || row < 0 || row >= rows.height) return null;
        return rows.row(row)[column];
    };
    return blend(at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1), x - left, y - top);
}

inline std::uint16_t sample_bilinear(const imagefile::ImageRows& rows, int null, double x, double y) {
    if (x >= 0 && x < rows.width - 1 && y >= 0 && y < rows.height - 1) {
        int ix = static_cast<int>(x);  // all four neighbours inside: floor is truncation
        int iy = static_cast<int>(y);
        const std::uint16_t* upper = rows.row(iy) + ix;
        const std::uint16_t* lower = upper + rows.width;
        return blend(upper[0], upper[1], lower[0], lower[1], x - ix, y - iy);
    }
    return sample_bilinear_border(rows, null, x, y);
}

// The part of every source position that depends on the output column only:
// j * c + x0 and j * (-cs) + y0 for j = -half to half. Adding the row's
// i * cs and i * c gives exactly the position of axis_source_position.
struct ColumnTerms {
    std::vector<double> x;
    std::vector<double> y;
};

inline ColumnTerms column_terms(const AxisWindow& window) {
    ColumnTerms terms;
    terms.x.resize(window.out_width);
    terms.y.resize(window.out_width);
    for (int m = 0; m < window.out_width; ++m) {
        int j = m - window.half;
        terms.x[m] = j * window.c + window.x0;
        terms.y[m] = j * (-window.cs) + window.y0;
    }
    return terms;
}

inline bool all_neighbours_inside(const imagefile::ImageRows& rows, double x, double y) {
    return x >= 0 && x < rows.width - 1 && y >= 0 && y < rows.height - 1;
}

// Bilinear rule where all four neighbours are known to lie inside the image:
// floor is truncation there.
inline std::uint16_t sample_bilinear_inside(const imagefile::ImageRows& rows, double x, double y) {
    int ix = static_cast<int>(x);
    int iy = static_cast<int>(y);
    const std::uint16_t* upper = rows.row(iy) + ix;
    const std::uint16_t* lower = upper + rows.width;
    return blend(upper[0], upper[1], lower[0], lower[1], x - ix, y - iy);
}

enum class SamplingRule { nearest, bilinear };

// Output row i, out_width samples, with the sampling rule `Rule`.
template <SamplingRule Rule>
void resample_row(const imagefile::ImageRows& input, int null, const AxisWindow& window,
                  const ColumnTerms& terms, int i, std::uint16_t* out) {
    double row_x = i * window.cs;
    double row_y = i * window.c;
    const double* column_x = terms.x.data();
    const double* column_y = terms.y.data();
    int end = window.out_width;
    if constexpr (Rule == SamplingRule::bilinear) {
        // Along a row x and y change monotonically (the column terms are
        // monotonic and rounding keeps order), so the columns whose four
        // neighbours all lie inside form one run: find it from both ends and
        // sample it without the border tests.
        int first = 0;
        while (first < end && !all_neighbours_inside(input, column_x[first] + row_x, column_y[first] + row_y))
            ++first;
        int last = end;
        while (last > first && !all_neighbours_inside(input, column_x[last - 1] + row_x, column_y[last - 1] + row_y))
            --last;
        for (int m = 0; m < first; ++m)
            out[m] = sample_bilinear_border(input, null, column_x[m] + row_x, column_y[m] + row_y);
        for (int m = first; m < last; ++m)
            out[m] = sample_bilinear_inside(input, column_x[m] + row_x, column_y[m] + row_y);
        for (int m = last; m < end; ++m)
            out[m] = sample_bilinear_border(input, null, column_x[m] + row_x, column_y[m] + row_y);
    } else {
        for (int m = 0; m < end; ++m) out[m] = sample_nearest(input, null, column_x[m] + row_x, column_y[m] + row_y);
    }
}

// The rule of this program, chosen when it is built.
#if defined(CENTRING_BILINEAR)
inline constexpr SamplingRule sample_rule = SamplingRule::bilinear;
#else
inline constexpr SamplingRule sample_rule = SamplingRule::nearest;
#endif

}  // namespace centring
