// Geometry of axis centring: the output window about a (possibly tilted)
// rotation axis x = base + step * y, and the map from an output pixel to its
// source position in the input image.
//
// Output row i runs along the axis from its first point inside the image, one
// sample length per row; output column half + j lies j sample lengths to the
// right of the axis, at right angles to it. The map is a pure rotation.
#pragma once

namespace centring {

struct AxisWindow {
    int half = 0;        // output columns either side of the axis
    int length = 0;      // whole samples of the axis inside the image
    int out_width = 0;   // 2 * half + 1
    int out_height = 0;  // length + 1
    double x0 = 0;       // input position of the centre sample of output row 0
    double y0 = 0;
    double c = 0;   // 1 / sqrt(1 + step^2): one output row moves (cs, c)
    double cs = 0;  // c * step: one output column moves (c, -cs)
};

// Plans the window for a width x height input. Ends the run with
// "bad rotation axis." when the axis misses the image (or base or step is not
// a finite number), and with "too large output image." when the window has
// more than `max_size` columns or rows.
AxisWindow plan_axis_window(double base, double step, int width, int height, int max_size);

struct SourcePosition {
    double x;
    double y;
};

// Input position of output row i (0 to length), column half + j (-half to half).
inline SourcePosition axis_source_position(const AxisWindow& window, int i, int j) {
    return {j * window.c + window.x0 + i * window.cs, j * (-window.cs) + window.y0 + i * window.c};
}

}  // namespace centring
