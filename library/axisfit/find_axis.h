// The axis of a scan whose axis is not known even roughly, found coarse to
// fine: the mirror search (mirror_search.h) over grids chosen here, pass by
// pass. tomoprep-find-axis prints its answer; the Python module's find_axis
// returns it.
//
// The coarse pass takes B from a quarter to three quarters of the width W in
// steps of b = W / 128 whole columns (at least 1), and S in steps of
// s = 2b / H (H the height: a tilt that far off moves the axis by b over half
// the height) up to max_step either way. Outside the middle half the two
// projections overlap over less than half the image, and near the edges only
// over open beam, which matches itself about any axis and gives small
// differences there. Each finer pass covers one step of the pass before on
// either side of its best line, with a quarter of its steps, S kept within
// max_step; the pass whose positions are a quarter pixel apart is the last.
// A large max_step invites the trouble of the edges: a steeply tilted mirror
// overlaps the image less.
//
// Every grid is the one its printed text names (grid_text): its positions,
// slopes and steps rounded to ten significant digits ("%.10g"), its counts
// whole numbers, and each finer pass centred on the best line as printed
// (B and S to six decimals, fit_line). So the -v lines of tomoprep-find-axis
// say exactly which grids were searched, and axisfit run over one of them
// prints the same table.
//
// The best line of a pass is the one of least RMS as printed ("%18.16lf"),
// the first of equals in axisfit's order (slope by slope, position by
// position): the line that sorting axisfit's table by its third column
// (sort -s -t TAB -k3,3g) puts first. Grid points where no pixel pair is
// compared have no line and are never chosen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"

namespace axisfit {

// The largest |S| looked at unless the caller says otherwise: a tilt of about
// 3 degrees, more than a detector is usually off.
inline constexpr double default_max_step = 0.05;

// Whether `text` is a max_step as a command line gives it: decimal digits with
// at most one point among them and a digit last ("0.05", ".1", "3"; not
// "1.", "-1" or "1e-3").
bool is_max_step_text(std::string_view text);

// The grid of the coarse pass over a width x height image.
AxisGrid coarse_grid(int width, int height, double max_step);

// Whether a finer pass follows the pass over `grid`: while its positions lie
// more than a quarter pixel apart.
bool needs_finer_pass(const AxisGrid& grid);

// The grid of the pass after the one over `grid`, whose best line was `best`.
AxisGrid finer_grid(const AxisGrid& grid, const AxisFit& best, double max_step);

// Whether `fit` is a better line than `than`: a smaller RMS as printed, or
// the same printed RMS at an earlier grid point (i, then j). The order does
// not depend on the order in which lines are found, so a grid shared among
// threads gives the best line of one thread.
bool better_fit(const AxisFit& fit, const AxisFit& than);

// A SearchReport (mirror_search.h) that keeps the better line (better_fit)
// in the std::optional<AxisFit> at `context`.
void keep_better_fit(void* context, const AxisFit& fit);

// The best line of `grid`, searched on this thread; none when no grid point
// compares a pixel pair.
std::optional<AxisFit> best_fit(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid);

// The grid as the -v lines and the message of an empty pass name it:
// "B = 64 + 2 * k (k < 64), S = -0.03125 + 0.03125 * k (k < 3)".
std::string grid_text(const AxisGrid& grid);

// A line as axisfit prints it, without the newline: B, S and the RMS,
// tab-separated ("%lf\t%lf\t%18.16lf").
std::string fit_line(const AxisFit& fit);

// One pass: its grid and its best line.
struct AxisPass {
    AxisGrid grid;
    AxisFit best;
};

// How a pass's grid is searched: `search` returns its best line (better_fit)
// or none; best_fit on the calling thread when `search` is null. Whatever
// calls it may throw; the search stops with it.
struct PassSearch {
    std::optional<AxisFit> (*search)(void* context, const ProjectionMap& at0, const ProjectionMap& at180,
                                     const AxisGrid& grid) = nullptr;
    void* context = nullptr;  // handed back to `search`
};

// Where each pass goes once searched (the -v lines); nowhere when `report`
// is null.
struct PassReport {
    void (*report)(void* context, const AxisPass& pass) = nullptr;
    void* context = nullptr;  // handed back to `report`
};

// The axis of the two projections, maps of the whole image
// (load_projections with no area): the best line of the last pass. Fails
// "bad max-step (a number, 0 or more)." for a max_step that is negative or not
// finite, and "no axis of the grid ... meets the image." (with the grid's
// text) when a pass has no line.
AxisFit find_axis(const ProjectionMap& at0, const ProjectionMap& at180, double max_step, PassSearch search = {},
                  PassReport report = {});

}  // namespace axisfit
