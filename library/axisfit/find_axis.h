// The axis of a scan whose axis is not known even roughly: the line
// column = B + S * row about which the 180-degree projection, mirrored, best
// matches the 0-degree one. Three stages:
//
// 1. Coarse. The rows fall into up to eight bands; each band is averaged
//    into up to four mean rows. For every band and every axis column c, whole
//    pixels apart, the band's mean rows are compared with the 180-degree ones
//    mirrored about c. Only specimen pixels count: a pair is compared when
//    either of its two values lies above the specimen threshold (below), so
//    open beam mirrored onto open beam never makes a line look good. A line
//    through the bands, B + S * row with the middle row's column from 0.1 to
//    0.9 of the width and S from -max_step to max_step in steps that move the
//    outermost band by at most one column, is scored by the sum over the
//    bands of the squared differences over the sum of the squared values
//    (each band's sums read off at the line's column in that band). The slope
//    grid never has fewer than five slopes, whatever the image's shape.
// 2. Smooth fit. From the best coarse line, Levenberg-Marquardt steps on both
//    maps smoothed alike by a Gaussian of two pixels (on 2 x 2 blocks from
//    1024 columns up) bring B and S within a fraction of a pixel. Smoothing
//    both maps alike leaves a mirror pair a mirror pair.
// 3. Fine fit. The same on the maps smoothed by a Gaussian of 1.5 pixels:
//    each 0-degree pixel is compared with the 180-degree map at the exact
//    mirror point, read with cubic convolution (Keys, a = -1/2) in both
//    directions, so B and S come out in hundredths of a pixel. (Less
//    smoothing lets the interpolation favour whole-pixel positions by up to
//    a fifth of a pixel on wide images.) Each fit keeps the pixel pairs it
//    starts with and leaves out pixels that the smoothing reaches over an
//    edge, on either side of a pair; its steps keep |S| <= max_step.
//    Images of fewer than eight rows are compared row by row with the axis
//    upright (S = 0): a tilt moves a mirror point off such an image.
//
// The standard errors of B and S come from the residuals of the fine fit and
// its curvature at the minimum, doubled for the pixels' correlation after the
// smoothing: on 40 exact mirror pairs of the benchmark the error at the worst
// row was within B_error + S_error (H - 1) in half of them, within twice that
// in nine of ten, and 2.5 times at most. Where little specimen lies in the
// overlap they grow, and the answer is as loose as they say.
//
// The specimen threshold is the larger of five times the noise (the spread of
// the differences of neighbouring pixels) and a twentieth of the
// 99th-percentile value; when fewer than one pixel in a hundred lies above
// it, every pixel counts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "axisfit/projection.h"

namespace axisfit {

// The largest |S| looked at unless the caller says otherwise: a tilt of about
// 3 degrees, more than a detector is usually off.
inline constexpr double default_max_step = 0.05;

// Where the axis is looked for, as fractions of the width: the middle row's
// axis column from `search_low` to `search_high`. Inside `trusted_low` to
// `trusted_high` the axis is found whenever the specimen is in view.
inline constexpr double search_low = 0.1;
inline constexpr double search_high = 0.9;
inline constexpr double trusted_low = 0.15;
inline constexpr double trusted_high = 0.85;

// Whether `text` is a max_step as a command line gives it: decimal digits with
// at most one point among them and a digit last ("0.05", ".1", "3"; not
// "1.", "-1" or "1e-3").
bool is_max_step_text(std::string_view text);

// A second coarse line counts as nearly alike when its score is below this
// many times the best one's.
inline constexpr double alike_ratio = 1.5;

// A best coarse score above this says that no line mirrors the specimen onto
// itself well: squared differences a quarter of the squared values (a
// pair of unrelated values scores about 1).
inline constexpr double poor_score = 0.25;

struct AxisFound {
    double B = 0;         // axis column in row 0
    double S = 0;         // change of the axis column per row
    double rms = 0;       // RMS difference of the compared pixel pairs at B, S (projection values)
    double B_error = 0;   // standard error of B (see above)
    double S_error = 0;   // standard error of S
    long long pairs = 0;  // pixel pairs compared at B, S

    double score = 0;         // the coarse score of the best line (squared differences over squared values)
    bool has_second = false;  // whether a second, separated line was scored
    double second_B = 0;      // the best coarse line at least `separation` columns away from the best
    double second_S = 0;
    double second_score = 0;
    bool alike = false;    // the second line scored nearly alike (alike_ratio)
    bool at_edge = false;  // the best line lies at the end of the searched range
    bool poor = false;     // the best line's score is above poor_score
    double threshold = 0;  // the specimen threshold used
};

// How a caller runs the finder's independent parts: run(units, work) calls
// work(unit) once for every unit from 0 to units - 1, in any order and on
// any threads, and returns when all are done (it may stop at a failure of
// one, and throw it). It is called twice: for the coarse search's bands (one
// unit a band), then for the smoothing of both maps for both fits (four
// units). The fits themselves run on the calling thread. However the parts
// are run, the axis is the same to the last bit. Empty: one after another.
using RunParts = std::function<void(std::size_t units, const std::function<void(std::size_t unit)>& work)>;

// The axis of the two projections, maps of the whole image
// (load_projections with no area). Fails "bad max-step (a number, 0 or
// more)." for a max_step that is negative or not finite, and "no axis
// compares the specimen." when no line of the coarse grid compares a pixel
// pair.
AxisFound find_axis(const ProjectionMap& at0, const ProjectionMap& at180, double max_step,
                    const RunParts& run = {});

// The line the program prints, without the newline: B, S and the RMS,
// tab-separated ("%lf\t%lf\t%18.16lf").
std::string fit_line(const AxisFound& axis);

// The lines of -v, each ending in a newline: the uncertainty, the threshold
// and the second line.
std::string detail_lines(const AxisFound& axis);

// The warning lines (each with its newline) when the second line scored
// nearly alike, no line fits well (poor_score), the fit compared no pixel
// pairs (an image too small for it), or the axis lies at the end of the
// searched range; empty otherwise.
std::string warning_lines(const AxisFound& axis);

}  // namespace axisfit
