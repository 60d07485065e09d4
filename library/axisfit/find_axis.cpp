#include "axisfit/find_axis.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "axisfit/messages.h"
#include "core/failure.h"

namespace axisfit {

namespace {

constexpr const char* value_format = "%.10g";     // positions, slopes and steps of a grid's text
constexpr const char* count_format = "%d";        // its counts
constexpr const char* line_value_format = "%lf";  // B and S of a line
constexpr const char* rms_format = "%18.16lf";    // the RMS of a line

template <class Value>
std::string printed(const char* format, Value value) {
    int length = std::snprintf(nullptr, 0, format, value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
}

// A value as the text that names it reads back.
double read_back(const char* format, double value) { return std::strtod(printed(format, value).c_str(), nullptr); }

// A position, slope or step of a grid: rounded to ten significant digits.
double grid_value(double value) { return read_back(value_format, value); }

// A count of a grid: the whole part of `value`, a count beyond the int range
// either way taken as INT_MAX or -INT_MAX.
int grid_count(double value) {
    if (value >= INT_MAX) return INT_MAX;
    if (value > -INT_MAX) return static_cast<int>(value);
    return -INT_MAX;
}

// B or S of a line as printed: to six decimals.
double printed_line_value(double value) { return read_back(line_value_format, value); }

[[noreturn]] void no_axis_meets_image(const AxisGrid& grid) {
    const core::Message& message = message::no_axis_meets_image;
    std::string text = message.text;
    text.replace(text.find("%s"), 2, grid_text(grid));
    core::fatal({text.c_str(), message.kind});
}

}  // namespace

bool is_max_step_text(std::string_view text) {
    std::size_t points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    return !text.empty() && points <= 1 && text.back() != '.';
}

// A max_step that is a whole number of slope steps may come out a hair below
// it in double arithmetic (0.15 / 0.025 is 5.999...); the 1e-9 keeps its
// last slope.
AxisGrid coarse_grid(int width, int height, double max_step) {
    double w = width;
    double h = height;
    double b = std::trunc(w / 128);
    if (b < 1) b = 1;
    double s = 2 * b / h;
    double n = std::trunc(max_step / s + 1e-9);
    double lo = std::trunc(w / 4);
    double hi = w - 1 - lo;
    AxisGrid coarse;
    coarse.B0 = grid_count(lo);
    coarse.dB = grid_count(b);
    coarse.nB = grid_count(std::trunc((hi - lo) / b) + 1);
    coarse.S0 = grid_value(-n * s);
    coarse.dS = grid_value(s);
    coarse.nS = grid_count(2 * n + 1);
    return coarse;
}

bool needs_finer_pass(const AxisGrid& grid) { return grid.dB > 0.25; }

// The pass before is read from its grid: its steps, and its best line as
// printed.
AxisGrid finer_grid(const AxisGrid& grid, const AxisFit& best, double max_step) {
    double b = grid.dB;
    double s = grid.dS;
    double B = printed_line_value(best.B);
    double S = printed_line_value(best.S);
    double fine = b / 4;
    if (fine < 0.25) fine = 0.25;
    double n = std::trunc(b / fine + 0.5);
    double low = S - s;
    if (low < -max_step) low = -max_step;
    double high = S + s;
    if (high > max_step) high = max_step;
    AxisGrid finer;
    finer.B0 = grid_value(B - n * fine);
    finer.dB = grid_value(fine);
    finer.nB = grid_count(2 * n + 1);
    finer.S0 = grid_value(low);
    finer.dS = grid_value(s / 4);
    finer.nS = grid_count(std::trunc((high - low) / (s / 4) + 1e-9) + 1);  // the 1e-9 as in coarse_grid
    return finer;
}

bool better_fit(const AxisFit& fit, const AxisFit& than) {
    // Rounding keeps order: two printed values that differ are ordered as the
    // RMS values are, and two that do not are a tie.
    if (printed(rms_format, fit.rms) != printed(rms_format, than.rms)) return fit.rms < than.rms;
    return fit.i != than.i ? fit.i < than.i : fit.j < than.j;
}

void keep_better_fit(void* context, const AxisFit& fit) {
    auto& kept = *static_cast<std::optional<AxisFit>*>(context);
    if (!kept || better_fit(fit, *kept)) kept = fit;
}

std::optional<AxisFit> best_fit(const ProjectionMap& at0, const ProjectionMap& at180, const AxisGrid& grid) {
    std::optional<AxisFit> best;
    search_axis(at0, at180, grid, keep_better_fit, &best);
    return best;
}

std::string grid_text(const AxisGrid& grid) {
    return "B = " + printed(value_format, grid.B0) + " + " + printed(value_format, grid.dB) + " * k (k < " +
           printed(count_format, grid.nB) + "), S = " + printed(value_format, grid.S0) + " + " +
           printed(value_format, grid.dS) + " * k (k < " + printed(count_format, grid.nS) + ")";
}

std::string fit_line(const AxisFit& fit) {
    return printed(line_value_format, fit.B) + "\t" + printed(line_value_format, fit.S) + "\t" +
           printed(rms_format, fit.rms);
}

AxisFit find_axis(const ProjectionMap& at0, const ProjectionMap& at180, double max_step, PassSearch search,
                  PassReport report) {
    if (!(max_step >= 0) || !std::isfinite(max_step)) core::fatal(message::bad_max_step);
    AxisGrid grid = coarse_grid(at0.region.columns(), at0.region.rows(), max_step);
    for (;;) {
        std::optional<AxisFit> best = search.search != nullptr ? search.search(search.context, at0, at180, grid)
                                                               : best_fit(at0, at180, grid);
        if (!best) no_axis_meets_image(grid);
        if (report.report != nullptr) report.report(report.context, {grid, *best});
        if (!needs_finer_pass(grid)) return *best;
        grid = finer_grid(grid, *best, max_step);
    }
}

}  // namespace axisfit
