// Geometry of axis centring: the output window about a (possibly tilted)
// rotation axis x = base + step * y, and the map from an output pixel to its
// source position in the input image.
//
// Output row i runs along the axis from its first point inside the image, one
// sample length per row; output column half + j lies j sample lengths to the
// right of the axis, at right angles to it. The map is a pure rotation.
#pragma once

#include <cstdint>

namespace centring {

// Sizes are 64-bit: the window of a large TIFF image, about a steep axis,
// may have more columns or rows than an int can count.
struct AxisWindow {
    std::int64_t half = 0;        // output columns either side of the axis
    std::int64_t length = 0;      // whole samples of the axis inside the image
    std::int64_t out_width = 0;   // 2 * half + 1
    std::int64_t out_height = 0;  // length + 1
    double x0 = 0;                // input position of the centre sample of output row 0
    double y0 = 0;
    double c = 0;   // 1 / sqrt(1 + step^2): one output row moves (cs, c)
    double cs = 0;  // c * step: one output column moves (c, -cs)
};

// Plans the window for a width x height input. Fails with
// "bad rotation axis." when the axis misses the image (or base or step is not
// a finite number). The window is at most one sample wider or taller than the
// diagonal of the input.
AxisWindow plan_axis_window(double base, double step, int width, int height);

struct SourcePosition {
    double x;
    double y;
};

// Input position of output row i (0 to length), column half + j (-half to half).
inline SourcePosition axis_source_position(const AxisWindow& window, std::int64_t i, std::int64_t j) {
    // i and j are far below 2^53, so their conversions to double are exact.
    const double row = static_cast<double>(i);
    const double column = static_cast<double>(j);
    return {column * window.c + window.x0 + row * window.cs, column * (-window.cs) + window.y0 + row * window.c};
}

}  // namespace centring
