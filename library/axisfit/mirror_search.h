// The mirror search: for every candidate axis column = B + S * row of a grid,
// the 180-degree projection mirrored about the axis is compared pixel by pixel
// with the 0-degree projection, and the root-mean-square difference reported.
//
// Each grid point's sum is accumulated pixel by pixel in row order, so every
// result is bit for bit that of the plain loop, on every vector level
// (mirror_search.cpp says how the loop is made fast without changing it).
#pragma once

#include <type_traits>

#include "axisfit/projection.h"
#include "axisfit/reflection.h"
#include "core/vector_level.h"

namespace axisfit {

struct AxisGrid {
    double B0 = 0;  // first axis position: the axis column in row 0
    double dB = 0;  // step between positions
    int nB = 0;     // number of positions
    double S0 = 0;  // first slope: change of the axis column per row
    double dS = 0;  // step between slopes
    int nS = 0;     // number of slopes
};

// Position j and slope i of the grid, as the search computes them: the B and
// S that it reports for that grid point.
inline double grid_position(const AxisGrid& grid, int j) { return j * grid.dB + grid.B0; }
inline double grid_slope(const AxisGrid& grid, int i) { return i * grid.dS + grid.S0; }

// One grid point's result.
struct AxisFit {
    double B;    // axis position
    double S;    // slope
    double rms;  // root-mean-square difference of the compared pixel pairs
    int i;       // the slope's index in the grid: S is grid_slope(grid, i)
    int j;       // the position's index: B is grid_position(grid, j)
};

using SearchReport = void (*)(void* context, const AxisFit& fit);

// Calls report(context, fit) for every grid point with at least one compared
// pixel pair: slopes in the outer order, positions in the inner. Both maps
// cover the same region. Every level gives the same results.
void search_axis(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid, SearchReport report,
                 void* context, core::VectorLevel level = core::best_vector_level());

// The grid points of slope i, positions first to last - 1 only, reported
// as search_axis reports them: a caller can share a grid among threads, and
// stop between such parts.
void search_axis_points(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid, int i,
                        int first, int last, SearchReport report, void* context,
                        core::VectorLevel level = core::best_vector_level());

// The same with any callable report(B, S, rms).
template <class Report>
void search_axis(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid, Report&& report,
                 core::VectorLevel level = core::best_vector_level()) {
    using Callable = std::remove_reference_t<Report>;
    search_axis(
        at0, at180, grid,
        [](void* context, const AxisFit& fit) { (*static_cast<Callable*>(context))(fit.B, fit.S, fit.rms); },
        const_cast<void*>(static_cast<const void*>(&report)), level);
}

}  // namespace axisfit
