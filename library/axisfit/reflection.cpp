/*
 * Fills each output pixel with the input read bilinearly at that pixel's mirror point in the axis
 * column = B + S * row, using slope_terms and mirror_point from the header; a mirror point off the
 * image gives NaN.
 */
#include "axisfit/reflection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace axisfit {

void mirror_image(const double* image, int width, int height, double B, double S, double* out) {
    const SlopeTerms slope = slope_terms(S);
    const std::size_t stride = static_cast<std::size_t>(width);
    auto at = [&](int y, int x) {
        return image[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double mx, my;
            mirror_point(slope, B, x, y, mx, my);
            double& value = out[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
            // The test is negated so that a NaN mx or my, for which every comparison is false,
            // also yields NaN.
            if (!(mx >= 0 && mx <= width - 1 && my >= 0 && my <= height - 1)) {
                value = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            // The last column and row are read as the right and lower
            // neighbours of the one before, with a weight of 1.
            const int x0 = std::min(static_cast<int>(std::floor(mx)), std::max(width - 2, 0));
            const int y0 = std::min(static_cast<int>(std::floor(my)), std::max(height - 2, 0));
            const int x1 = std::min(x0 + 1, width - 1);
            const int y1 = std::min(y0 + 1, height - 1);
            // With width 5 and mx = 4.0, x0 is clamped to 3 and fx is 1, so column 4 gets weight
            // 1; with width 1, x0 = x1 = 0 and fx is 0.
            const double fx = mx - x0;
            const double fy = my - y0;
            value = (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x1)) +
                    fy * ((1 - fx) * at(y1, x0) + fx * at(y1, x1));
        }
}

}  // namespace axisfit
