// The reflection in the axis column = B + S * row: of a point, and of a
// whole image read bilinearly.
#pragma once

namespace axisfit {

// The reflection in an axis of slope S: the mirror of (x, y) in the axis
// through column B of row 0 is x' = c * x + t * y + 2 * B / m,
// y' = t * x - c * y - t * B.
struct SlopeTerms {
    double S;  // the slope
    double m;  // S * S + 1
    double c;  // (S * S - 1) / m
    double t;  // 2 * S / m
};

inline SlopeTerms slope_terms(double S) {
    double m = S * S + 1;
    double c = (S * S - 1) / m;
    double t = 2 * S / m;
    return {S, m, c, t};
}

// The mirror (mx, my) of point (x, y) in the axis of `slope` through column
// B of row 0.
inline void mirror_point(const SlopeTerms& slope, double B, double x, double y, double& mx, double& my) {
    mx = slope.c * x + slope.t * y + 2 * B / slope.m;
    my = slope.t * x - slope.c * y - slope.t * B;
}

// `image` (row-major, width x height) mirrored about the axis column =
// B + S * row into `out` (the same shape): each pixel is the image read
// bilinearly at its mirror point, NaN where that point lies off the image
// (outside 0 .. width - 1, 0 .. height - 1). A value without a number
// spreads to the pixels that read it.
void mirror_image(const double* image, int width, int height, double B, double S, double* out);

}  // namespace axisfit
