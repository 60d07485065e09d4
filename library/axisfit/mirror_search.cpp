// The search accumulates each grid point's sum pixel by pixel in row order,
// the plain loop's order. The speed comes from two things that leave that
// order alone:
// - Along a row the mirrored coordinates only grow or only shrink (x * c + p
//   and x * t - q, correctly rounded, are monotonic in x), so the columns
//   whose mirror falls inside the region form one run, found by bisection
//   with the very same expressions. The pixel loop then converts coordinates
//   that are known to be in range and tests nothing but missing values; a
//   mirror that is not a number or lies far outside never reaches an integer
//   conversion.
// - Several axis positions of one slope share each pass over a row, so that
//   their independent addition chains overlap instead of each waiting on its
//   own previous sum. On a vector level (AVX2; the AVX-512 level takes it
//   too) four positions share one vector; every lane still does the scalar
//   operations one by one, so the results are the same. Positions half a pixel apart mirror a pixel onto
//   neighbouring 180-degree values, which are loaded as they lie (a quarter
//   pixel apart, loaded and rearranged); other grids gather them.
// Counts are 64-bit: a whole 65535 x 65535 region has more pairs than an int
// holds.
#include "axisfit/mirror_search.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace axisfit {

namespace {

// A mirrored coordinate v names the pixel trunc(v); it lies in first..last
// exactly when lower <= v < upper (a NaN fails both).
struct CoordinateRange {
    double lower;
    double upper;
};

inline CoordinateRange coordinate_range(int first, int last) {
    // Truncation toward zero maps all of (-1, 1) to 0.
    double lower = first > 0 ? static_cast<double>(first) : std::nextafter(-1.0, 0.0);
    return {lower, static_cast<double>(last) + 1.0};
}

// What one slope shares among all positions and rows: x * c and x * t for
// every column of the region, and the region's limits.
struct SlopePass {
    const double* column_c;  // x * c, column x1 first
    const double* column_t;  // x * t
    bool rising_x;           // x * c grows with x (c > 0)
    bool rising_y;           // x * t grows with x (t > 0)
    CoordinateRange x_range;
    CoordinateRange y_range;
    int columns;
    const double* values180;  // the 180-degree map, row y1 first
    std::ptrdiff_t count;     // values in it
    std::ptrdiff_t origin;    // y1 * columns + x1: index of (y1, x1) counted from (0, 0)
};

// First k in [0, n) for which `holds` is false, where `holds` is true on a
// prefix of [0, n).
template <class Test>
int prefix_end(int n, Test holds) {
    int low = 0;
    int high = n;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (holds(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

struct Span {
    int begin;
    int end;
};

// The columns of a row (offsets from x1) whose mirror lies inside the region.
inline Span mirror_span(const SlopePass& pass, double p, double q) {
    const double* column_c = pass.column_c;
    const double* column_t = pass.column_t;
    const CoordinateRange& xr = pass.x_range;
    const CoordinateRange& yr = pass.y_range;
    auto x_not_below = [&](int k) { return column_c[k] + p >= xr.lower; };
    auto x_below_end = [&](int k) { return column_c[k] + p < xr.upper; };
    auto y_not_below = [&](int k) { return column_t[k] - q >= yr.lower; };
    auto y_below_end = [&](int k) { return column_t[k] - q < yr.upper; };
    int n = pass.columns;
    int begin = 0;
    int end = n;
    // A test that holds on a suffix limits the beginning, one that holds on a
    // prefix the end. A coordinate that is not a number fails every test,
    // which either way leaves the run empty.
    if (pass.rising_x) {
        begin = std::max(begin, prefix_end(n, [&](int k) { return !x_not_below(k); }));
        end = std::min(end, prefix_end(n, x_below_end));
    } else {
        end = std::min(end, prefix_end(n, x_not_below));
        begin = std::max(begin, prefix_end(n, [&](int k) { return !x_below_end(k); }));
    }
    if (pass.rising_y) {
        begin = std::max(begin, prefix_end(n, [&](int k) { return !y_not_below(k); }));
        end = std::min(end, prefix_end(n, y_below_end));
    } else {
        end = std::min(end, prefix_end(n, y_not_below));
        begin = std::max(begin, prefix_end(n, [&](int k) { return !y_below_end(k); }));
    }
    return {begin, std::max(begin, end)};
}

struct Accumulator {
    double sum = 0;          // sum of squared differences
    std::int64_t count = 0;  // compared pixel pairs
};

// Column k of the run, whose mirror is known to lie inside the region, with
// 0-degree value `value0` (not missing).
inline void compare_pixel(const SlopePass& pass, int k, double value0, double p, double q, Accumulator& into) {
    int xs = static_cast<int>(pass.column_c[k] + p);
    int ys = static_cast<int>(pass.column_t[k] - q);
    double value180 = pass.values180[static_cast<std::ptrdiff_t>(ys) * pass.columns + xs - pass.origin];
    double d = value0 - value180;
    double square = d * d;
    bool found = value180 != no_value;
    // Adding +0 leaves a sum of squares unchanged to the bit, and keeps the
    // loop free of a branch that the data would decide.
    into.sum += found ? square : 0.0;
    into.count += found;
}

inline void compare_run(const SlopePass& pass, const double* row0, int begin, int end, double p, double q,
                        Accumulator& into) {
    for (int k = begin; k < end; ++k) {
        double value0 = row0[k];
        if (value0 == no_value) continue;
        compare_pixel(pass, k, value0, p, q, into);
    }
}

#if defined(CORE_VECTOR_LEVELS)
// compare_pixel for four lanes per vector, 4 * Vectors lanes in all. Every
// lane does exactly the scalar operations (no fused or reordered arithmetic),
// so the sums agree to the bit. The four 180-degree values of a vector are
// one load when they lie side by side, one load and a permutation when they
// lie within four neighbours, and a gather otherwise.
template <int Vectors>
__attribute__((target("avx2"))) void compare_shared_run_avx2(const SlopePass& pass, const double* row0, int begin,
                                                             int end, const double* p, const double* q,
                                                             Accumulator* lane) {
    __m256d pv[Vectors], qv[Vectors], sum[Vectors];
    __m256i count[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        const Accumulator* a = lane + 4 * v;
        pv[v] = _mm256_loadu_pd(p + 4 * v);
        qv[v] = _mm256_loadu_pd(q + 4 * v);
        sum[v] = _mm256_setr_pd(a[0].sum, a[1].sum, a[2].sum, a[3].sum);
        count[v] = _mm256_setr_epi64x(a[0].count, a[1].count, a[2].count, a[3].count);
    }
    // Indices into the region's values, which begin at (y1, x1): in a shared
    // run every lane's mirror lies inside the region, so each index lies in
    // 0 to count - 1, and count fits an int (search_axis).
    const __m128i x1 = _mm_set1_epi32(static_cast<int>(pass.origin % pass.columns));
    const __m128i y1 = _mm_set1_epi32(static_cast<int>(pass.origin / pass.columns));
    const __m128i columns = _mm_set1_epi32(pass.columns);
    const __m256d absent = _mm256_set1_pd(no_value);
    const __m128i three = _mm_set1_epi32(3);
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    const __m256i pairs = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
    const std::int64_t last_four = pass.count - 3;  // the last index from which four values can be loaded
    for (int k = begin; k < end; ++k) {
        double value0 = row0[k];
        if (value0 == no_value) continue;
        const __m256d column_c = _mm256_broadcast_sd(pass.column_c + k);
        const __m256d column_t = _mm256_broadcast_sd(pass.column_t + k);
        const __m256d v0 = _mm256_set1_pd(value0);
        for (int v = 0; v < Vectors; ++v) {
            __m128i xs = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_add_pd(column_c, pv[v])), x1);
            __m128i ys = _mm_sub_epi32(_mm256_cvttpd_epi32(_mm256_sub_pd(column_t, qv[v])), y1);
            __m128i index = _mm_add_epi32(_mm_mullo_epi32(ys, columns), xs);
            int first = _mm_cvtsi128_si32(index);
            __m128i offset = _mm_sub_epi32(index, _mm_set1_epi32(first));
            __m256d value180;
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(offset, steps))) == 0xF) {
                value180 = _mm256_loadu_pd(pass.values180 + first);
            } else if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_min_epu32(offset, three), offset))) ==
                           0xF &&
                       first < last_four) {
                // Doubles 2k and 2k + 1 of a vector are its floats 4k .. 4k + 3: lane l takes
                // floats 2 offset_l and 2 offset_l + 1.
                __m256i twice = _mm256_slli_epi32(_mm256_cvtepu32_epi64(offset), 1);
                __m256i floats = _mm256_add_epi32(_mm256_or_si256(twice, _mm256_slli_epi64(twice, 32)), pairs);
                value180 = _mm256_castps_pd(
                    _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(pass.values180 + first)), floats));
            } else {
                value180 = _mm256_i32gather_pd(pass.values180, index, 8);
            }
            __m256d found = _mm256_cmp_pd(value180, absent, _CMP_NEQ_UQ);
            __m256d d = _mm256_sub_pd(v0, value180);
            sum[v] = _mm256_add_pd(sum[v], _mm256_and_pd(_mm256_mul_pd(d, d), found));
            count[v] = _mm256_sub_epi64(count[v], _mm256_castpd_si256(found));
        }
    }
    for (int v = 0; v < Vectors; ++v) {
        alignas(32) double sums[4];
        alignas(32) std::int64_t counts[4];
        _mm256_store_pd(sums, sum[v]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), count[v]);
        for (int l = 0; l < 4; ++l) lane[4 * v + l] = {sums[l], counts[l]};
    }
}
#endif

// The columns begin..end, whose mirrors lie inside the region for every lane.
template <int Lanes, bool Vector>
void compare_shared_run(const SlopePass& pass, const double* row0, int begin, int end, const double* p,
                        const double* q, Accumulator* lane) {
#if defined(CORE_VECTOR_LEVELS)
    if constexpr (Vector && Lanes % 4 == 0) {
        compare_shared_run_avx2<Lanes / 4>(pass, row0, begin, end, p, q, lane);
        return;
    }
#endif
    for (int k = begin; k < end; ++k) {
        double value0 = row0[k];
        if (value0 == no_value) continue;
        for (int l = 0; l < Lanes; ++l) compare_pixel(pass, k, value0, p[l], q[l], lane[l]);
    }
}

// Accumulates the positions B[0..Lanes-1] over the whole region.
template <int Lanes, bool Vector>
void accumulate_positions(const ProjectionMap& at0, const SlopePass& pass, const SlopeTerms& slope,
                          const double* B, Accumulator* into) {
    double a[Lanes];
    double w[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        a[l] = 2 * B[l] / slope.m + 0.5;
        w[l] = B[l] * slope.t - 0.5;
    }
    Accumulator lane[Lanes];
    const Region& region = at0.region;
    for (int y = region.y1; y <= region.y2; ++y) {
        const double* row0 = at0.row(y);
        double p[Lanes];
        double q[Lanes];
        Span span[Lanes];
        int joint_begin = 0;
        int joint_end = pass.columns;
        for (int l = 0; l < Lanes; ++l) {
            p[l] = y * slope.t + a[l];
            q[l] = y * slope.c + w[l];
            span[l] = mirror_span(pass, p[l], q[l]);
            joint_begin = std::max(joint_begin, span[l].begin);
            joint_end = std::min(joint_end, span[l].end);
        }
        if (joint_begin >= joint_end) {
            for (int l = 0; l < Lanes; ++l)
                compare_run(pass, row0, span[l].begin, span[l].end, p[l], q[l], lane[l]);
            continue;
        }
        // Each lane takes its own columns before the shared run, then the
        // shared run together, then its own columns after it: row order for
        // every lane.
        for (int l = 0; l < Lanes; ++l) compare_run(pass, row0, span[l].begin, joint_begin, p[l], q[l], lane[l]);
        compare_shared_run<Lanes, Vector>(pass, row0, joint_begin, joint_end, p, q, lane);
        for (int l = 0; l < Lanes; ++l) compare_run(pass, row0, joint_end, span[l].end, p[l], q[l], lane[l]);
    }
    for (int l = 0; l < Lanes; ++l) into[l] = lane[l];
}

// Axis positions that share one pass over the region.
constexpr int search_lanes = 12;

template <bool Vector>
void accumulate_block(const ProjectionMap& at0, const SlopePass& pass, const SlopeTerms& slope, int lanes,
                      const double* B, Accumulator* result) {
    if (lanes == 12)
        accumulate_positions<12, Vector>(at0, pass, slope, B, result);
    else if (lanes == 8)
        accumulate_positions<8, Vector>(at0, pass, slope, B, result);
    else if (lanes == 4)
        accumulate_positions<4, Vector>(at0, pass, slope, B, result);
    else if (lanes == 2)
        accumulate_positions<2, Vector>(at0, pass, slope, B, result);
    else
        accumulate_positions<1, Vector>(at0, pass, slope, B, result);
}

// Positions taken in one pass when `remaining` are left: 12, 8, 4, 2 or 1.
// With vectors a pass is never narrower than one vector of four.
inline int pass_width(int remaining, bool vector) {
    if (remaining >= 12) return 12;
    if (vector) return remaining > 8 ? 12 : remaining > 4 ? 8 : 4;
    if (remaining >= 8) return 8;
    if (remaining >= 4) return 4;
    return remaining >= 2 ? 2 : 1;
}

}  // namespace

void search_axis_points(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid,
                        int slope_index, int first, int last, SearchReport report, void* context,
                        core::VectorLevel level) {
    const Region& region = at0.region;
    int columns = region.columns();
    std::vector<double> column_c(static_cast<std::size_t>(columns));
    std::vector<double> column_t(static_cast<std::size_t>(columns));
    SlopePass pass{};
    pass.column_c = column_c.data();
    pass.column_t = column_t.data();
    pass.x_range = coordinate_range(region.x1, region.x2);
    pass.y_range = coordinate_range(region.y1, region.y2);
    pass.columns = columns;
    pass.values180 = at180.values.get();
    pass.count = static_cast<std::ptrdiff_t>(region.rows()) * columns;
    pass.origin = static_cast<std::ptrdiff_t>(region.y1) * columns + region.x1;
    // The vector level indexes the 180-degree values with ints: a region of
    // more than 2^31 - 1 values (16 GiB a map) takes the plain path.
    bool vector = level != core::VectorLevel::portable && pass.count <= INT32_MAX;

    double S = grid_slope(grid, slope_index);
    SlopeTerms slope = slope_terms(S);
    for (int k = 0; k < columns; ++k) {
        int x = region.x1 + k;
        column_c[k] = x * slope.c;
        column_t[k] = x * slope.t;
    }
    pass.rising_x = slope.c > 0;
    pass.rising_y = slope.t > 0;
    for (int j = first; j < last;) {
        int remaining = last - j;
        // Positions per pass: 12, 8, 4, 2 or 1. With vectors the last few
        // positions fill whole vectors instead: the spare lanes repeat the
        // last position and are not reported (every lane's sums are its
        // own, so they change nothing).
        int block = pass_width(remaining, vector);
        int lanes = std::min(remaining, block);
        double B[search_lanes];
        for (int l = 0; l < block; ++l) B[l] = grid_position(grid, j + std::min(l, lanes - 1));
        Accumulator result[search_lanes];
        if (vector)
            accumulate_block<true>(at0, pass, slope, block, B, result);
        else
            accumulate_block<false>(at0, pass, slope, block, B, result);
        for (int l = 0; l < lanes; ++l)
            if (result[l].count > 0)
                report(context, {B[l], S, std::sqrt(result[l].sum / static_cast<double>(result[l].count)),
                                 slope_index, j + l});
        j += lanes;
    }
}

void search_axis(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid, SearchReport report,
                 void* context, core::VectorLevel level) {
    for (int i = 0; i < grid.nS; ++i) search_axis_points(at0, at180, grid, i, 0, grid.nB, report, context, level);
}

}  // namespace axisfit
