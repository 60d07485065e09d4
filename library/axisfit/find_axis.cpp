#include "axisfit/find_axis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "axisfit/messages.h"
#include "axisfit/reflection.h"
#include "core/failure.h"

namespace axisfit {

namespace {

constexpr double missing = std::numeric_limits<double>::quiet_NaN();

// The Gaussians of the smooth and the fine fit, in pixels (find_axis.h): on
// small images no wider than a twentieth and a fortieth of the smaller side
// (of the width, when compared row by row), and 0.7 at least, so that the
// edges they reach over leave pixels to compare.
double fit_sigma(double largest, int width, int height, bool upright, double part) {
    double side = upright ? width : std::min(width, height);
    return std::clamp(side / part, 0.7, largest);
}

// A map as the finder works on it: row-major doubles, NaN where a pixel has
// no value, coordinates counted from the region's corner.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<double> v;
    double at(int y, int x) const {
        return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

Plane plane_of(const ProjectionMap& map) {
    Plane plane;
    plane.width = map.region.columns();
    plane.height = map.region.rows();
    plane.v.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height));
    const double* values = map.values.get();
    for (std::size_t k = 0; k < plane.v.size(); ++k) {
        double value = values[k];
        plane.v[k] = std::isfinite(value) ? value : missing;
    }
    return plane;
}

double median_of(std::vector<double>& values) {
    if (values.empty()) return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The specimen threshold (find_axis.h).
double specimen_threshold(const Plane& at0, const Plane& at180) {
    const std::size_t wanted = 400000;
    std::vector<double> steps;
    std::vector<double> values;
    int row_stride =
        std::max(1, static_cast<int>(static_cast<double>(at0.width) * at0.height / static_cast<double>(wanted)));
    for (const Plane* plane : {&at0, &at180})
        for (int y = 0; y < plane->height; y += row_stride)
            for (int x = 0; x < plane->width; ++x) {
                double value = plane->at(y, x);
                if (std::isnan(value)) continue;
                values.push_back(value);
                if (x + 1 < plane->width && !std::isnan(plane->at(y, x + 1)))
                    steps.push_back(std::fabs(plane->at(y, x + 1) - value));
            }
    if (values.empty()) return -INFINITY;
    double noise = 1.4826 * median_of(steps) / std::sqrt(2.0);
    auto high = values.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(values.size() - 1) * 0.99);
    std::nth_element(values.begin(), high, values.end());
    double threshold = std::max(5 * noise, 0.05 * *high);
    std::size_t above = 0;
    for (double value : values) above += value > threshold;
    if (static_cast<double>(above) < 0.01 * static_cast<double>(values.size())) return -INFINITY;
    return threshold;
}

// A band of rows averaged into mean rows (NaN where a column has no value in
// any of its rows).
struct MeanRow {
    double y;                 // mean of its rows
    std::vector<double> at0;  // the 0-degree mean row
    std::vector<double> at180;
};

struct Band {
    double y;  // mean of its mean rows' y
    std::vector<MeanRow> rows;
};

std::vector<double> mean_row(const Plane& plane, int first, int end) {
    std::vector<double> row(static_cast<std::size_t>(plane.width), missing);
    for (int x = 0; x < plane.width; ++x) {
        double sum = 0;
        int count = 0;
        for (int y = first; y < end; ++y) {
            double value = plane.at(y, x);
            if (std::isnan(value)) continue;
            sum += value;
            ++count;
        }
        if (count > 0) row[static_cast<std::size_t>(x)] = sum / count;
    }
    return row;
}

std::vector<Band> bands_of(const Plane& at0, const Plane& at180) {
    const int h = at0.height;
    const int band_count = std::min(8, h);
    std::vector<Band> bands;
    for (int k = 0; k < band_count; ++k) {
        int first = static_cast<int>(static_cast<long long>(k) * h / band_count);
        int end = static_cast<int>(static_cast<long long>(k + 1) * h / band_count);
        int mean_rows = std::min(4, end - first);
        Band band{0, {}};
        for (int r = 0; r < mean_rows; ++r) {
            int a = first + (end - first) * r / mean_rows;
            int b = first + (end - first) * (r + 1) / mean_rows;
            band.rows.push_back({(a + b - 1) / 2.0, mean_row(at0, a, b), mean_row(at180, a, b)});
            band.y += (a + b - 1) / 2.0;
        }
        band.y /= mean_rows;
        bands.push_back(std::move(band));
    }
    return bands;
}

// One band's sums for one axis column.
struct Sums {
    double difference = 0;  // sum of squared differences
    double value = 0;       // sum of squared values, both sides
    double pairs = 0;       // pairs compared
};

// The band's sums for the axis columns first + j, j < count (upright mirror
// within each mean row; every `stride`-th column).
std::vector<Sums> band_profile(const Band& band, int width, int first, int count, int stride, double threshold) {
    std::vector<Sums> profile(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        int twice = 2 * (first + j);  // x + mirror = 2c
        int low = std::max(0, twice - (width - 1));
        int high = std::min(width - 1, twice);
        Sums sums;
        for (const MeanRow& row : band.rows) {
            const double* a = row.at0.data();
            const double* b = row.at180.data();
            for (int x = low; x <= high; x += stride) {
                double p = a[x];
                double q = b[twice - x];
                if (!(p > threshold || q > threshold)) continue;  // NaN fails too
                double d = p - q;
                sums.difference += d * d;
                sums.value += p * p + q * q;
                sums.pairs += 1;
            }
        }
        profile[static_cast<std::size_t>(j)] = sums;
    }
    return profile;
}

struct Line {
    double c;  // axis column in the middle row
    double S;
    double score;
};

// Cubic convolution (Keys, a = -1/2): weights and their derivatives for the
// four samples about a point a fraction t past the second.
inline void keys(double t, double w[4], double d[4]) {
    double t2 = t * t;
    double t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1;
    w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
    d[0] = -1.5 * t2 + 2 * t - 0.5;
    d[1] = 4.5 * t2 - 5 * t;
    d[2] = -4.5 * t2 + 4 * t + 0.5;
    d[3] = 1.5 * t2 - t;
}

// The value at (x, y) and its gradient; false where a sample it needs has no
// value. Samples beyond the edges repeat the edge. `upright` reads along
// the row y only.
bool interpolate(const Plane& plane, double x, double y, bool upright, double& value, double& gx, double& gy) {
    int x0 = static_cast<int>(std::floor(x));
    double wx[4], dx[4];
    keys(x - x0, wx, dx);
    int columns[4];
    for (int k = 0; k < 4; ++k) columns[k] = std::clamp(x0 - 1 + k, 0, plane.width - 1);
    if (upright) {
        int row = static_cast<int>(y);
        value = gx = gy = 0;
        for (int k = 0; k < 4; ++k) {
            double s = plane.at(row, columns[k]);
            value += wx[k] * s;
            gx += dx[k] * s;
        }
        return !std::isnan(value);
    }
    int y0 = static_cast<int>(std::floor(y));
    double wy[4], dy[4];
    keys(y - y0, wy, dy);
    value = gx = gy = 0;
    for (int r = 0; r < 4; ++r) {
        int row = std::clamp(y0 - 1 + r, 0, plane.height - 1);
        double along = 0, slope = 0;
        for (int k = 0; k < 4; ++k) {
            double s = plane.at(row, columns[k]);
            along += wx[k] * s;
            slope += dx[k] * s;
        }
        value += wy[r] * along;
        gx += wy[r] * slope;
        gy += dy[r] * along;
    }
    return !std::isnan(value);
}

// The sums of one evaluation of the mirror comparison at (B, S): the squared
// residuals and the normal equations of the Gauss-Newton step.
struct Normal {
    double n = 0;
    double rr = 0;
    double aa = 0, ab = 0, bb = 0;  // J^T J (B, S)
    double ar = 0, br = 0;          // J^T r
};

// The pairs compared are those of `chosen` (one flag per 0-degree pixel) when
// it is given and not empty; otherwise those with a value above the
// threshold, which then go into `chosen`: a fit keeps the pairs of its
// start, so that pairs near the threshold coming and going with noise do
// not pull it.
// Pixels within `margin` of an edge, on either side of a pair, are left out:
// a smoothing reaches over the edge there, differently for a pixel and its
// mirror.
Normal compare(const Plane& at0, const Plane& at180, double B, double S, bool upright, double threshold,
               int row_stride, int margin, std::vector<unsigned char>& chosen) {
    const bool choose = chosen.empty();
    if (choose) chosen.assign(at0.v.size(), 0);
    Normal sums;
    const SlopeTerms slope = slope_terms(S);
    const double m = slope.m;
    const double c = slope.c;
    const double t = slope.t;
    const int row_margin = upright ? 0 : margin;
    // Mirror points whose cubic reads no sample beyond the edges, and whose
    // samples the smoothing did not reach over them for.
    const double xmin = std::max(1, margin);
    const double xmax = std::min(at0.width - 3, at0.width - 1 - margin);
    const double ymin = upright ? 0 : std::max(1, margin);
    const double ymax = upright ? at0.height - 1 : std::min(at0.height - 3, at0.height - 1 - margin);
    for (int y = row_margin + row_stride / 2; y < at0.height - row_margin; y += row_stride) {
        for (int x = margin; x < at0.width - margin; ++x) {
            double a = at0.at(y, x);
            if (std::isnan(a)) continue;
            double mx, my, xB, yB, xS, yS;
            if (upright) {
                mx = 2 * (B + S * y) - x;
                my = y;
                xB = 2;
                yB = 0;
                xS = 2.0 * y;
                yS = 0;
            } else {
                mirror_point(slope, B, x, y, mx, my);
                xB = 2 / m;
                yB = -t;
                xS = x * 4 * S / (m * m) - y * 2 * c / m - 4 * B * S / (m * m);
                yS = -2 * c * (x - B) / m - 4 * S * y / (m * m);
            }
            if (!(mx >= xmin && mx <= xmax && my >= ymin && my <= ymax)) continue;
            double b, gx, gy;
            if (!interpolate(at180, mx, my, upright, b, gx, gy)) continue;
            std::size_t index =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(at0.width) + static_cast<std::size_t>(x);
            if (choose) chosen[index] = a > threshold || b > threshold;
            if (!chosen[index]) continue;
            double r = b - a;
            double jB = gx * xB + gy * yB;
            double jS = gx * xS + gy * yS;
            sums.n += 1;
            sums.rr += r * r;
            sums.aa += jB * jB;
            sums.ab += jB * jS;
            sums.bb += jS * jS;
            sums.ar += jB * r;
            sums.br += jS * r;
        }
    }
    return sums;
}

struct Fit {
    double B;
    double S;
    Normal at;  // the sums at (B, S)
};

// Levenberg-Marquardt steps from (B, S) on the comparison of the two planes.
// S stays within max_step: a step that would leave it ends at the bound, with
// B fitted for that S.
Fit refine(const Plane& at0, const Plane& at180, double B, double S, bool upright, double threshold,
           int row_stride, int margin, double max_step) {
    std::vector<unsigned char> chosen;
    Normal now = compare(at0, at180, B, S, upright, threshold, row_stride, margin, chosen);
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 40 && now.n > 2; ++iteration) {
        double a = now.aa * (1 + lambda);
        double d = now.bb * (1 + lambda);
        double b = now.ab;
        double det = a * d - b * b;
        if (!(det > 0)) break;
        double dB = -(d * now.ar - b * now.br) / det;
        double dS = -(a * now.br - b * now.ar) / det;
        if (std::fabs(S + dS) > max_step) {
            dS = std::clamp(S + dS, -max_step, max_step) - S;
            dB = -(now.ar + b * dS) / a;
        }
        Normal next = compare(at0, at180, B + dB, S + dS, upright, threshold, row_stride, margin, chosen);
        if (next.n > 2 && next.rr / next.n <= now.rr / now.n) {
            B += dB;
            S += dS;
            now = next;
            lambda = std::max(lambda / 10, 1e-9);
            if (std::fabs(dB) + std::fabs(dS) * at0.height < 1e-5) break;
        } else {
            lambda *= 10;
            if (lambda > 1e8) break;
        }
    }
    return {B, S, now};
}

// A plane smoothed by a Gaussian of `sigma` pixels (along the rows only when
// `upright`); a sample without a value stays without one. Both maps smoothed
// alike stay a mirror pair.
// How far a Gaussian of `sigma` pixels reaches: three sigma.
int smoothing_reach(double sigma) { return static_cast<int>(std::ceil(3 * sigma)); }

Plane smoothed(const Plane& plane, bool upright, double sigma) {
    const int radius = smoothing_reach(sigma);
    std::vector<double> kernel(static_cast<std::size_t>(2 * radius + 1));
    for (int k = -radius; k <= radius; ++k)
        kernel[static_cast<std::size_t>(k + radius)] = std::exp(-0.5 * k * k / (sigma * sigma));
    double total = 0;
    for (double weight : kernel) total += weight;
    const std::size_t width = static_cast<std::size_t>(plane.width);
    // One pixel with the weights of the samples that it has: at the edges and
    // next to samples without a value.
    auto pixel = [&](const Plane& in, int y, int x, bool along_rows) {
        double sum = 0, weight = 0;
        for (int k = -radius; k <= radius; ++k) {
            int xx = along_rows ? x + k : x;
            int yy = along_rows ? y : y + k;
            if (xx < 0 || xx >= in.width || yy < 0 || yy >= in.height) continue;
            double value = in.at(yy, xx);
            if (std::isnan(value)) continue;
            sum += kernel[static_cast<std::size_t>(k + radius)] * value;
            weight += kernel[static_cast<std::size_t>(k + radius)];
        }
        return sum / weight;
    };
    Plane rows = plane;
    for (int y = 0; y < plane.height; ++y) {
        const double* in = plane.v.data() + static_cast<std::size_t>(y) * width;
        double* out = rows.v.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < plane.width; ++x) {
            if (std::isnan(in[x])) continue;
            if (x < radius || x >= plane.width - radius) {
                out[x] = pixel(plane, y, x, true);
                continue;
            }
            double sum = 0;
            for (int k = 0; k <= 2 * radius; ++k) sum += kernel[static_cast<std::size_t>(k)] * in[x - radius + k];
            out[x] = std::isnan(sum) ? pixel(plane, y, x, true) : sum / total;
        }
    }
    if (upright) return rows;
    Plane both = rows;
    std::vector<double> sum(width);
    for (int y = 0; y < plane.height; ++y) {
        double* out = both.v.data() + static_cast<std::size_t>(y) * width;
        const double* in = rows.v.data() + static_cast<std::size_t>(y) * width;
        bool inside = y >= radius && y < plane.height - radius;
        if (inside) {
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int k = 0; k <= 2 * radius; ++k) {
                const double* tap = rows.v.data() + static_cast<std::size_t>(y - radius + k) * width;
                double weight = kernel[static_cast<std::size_t>(k)];
                for (std::size_t x = 0; x < width; ++x) sum[x] += weight * tap[x];
            }
        }
        for (int x = 0; x < plane.width; ++x) {
            if (std::isnan(in[x])) continue;
            double value = inside ? sum[static_cast<std::size_t>(x)] : missing;
            out[x] = std::isnan(value) ? pixel(rows, y, x, false) : value / total;
        }
    }
    return both;
}

// A plane of the means of `size` x `size` blocks (rows only when `upright`),
// for the smooth fit: pixel (x, y) of it is the mean about
// (size x + (size - 1) / 2, size y + (size - 1) / 2).
Plane binned(const Plane& plane, int size, bool upright) {
    const int rows = upright ? 1 : size;
    Plane out;
    out.width = plane.width / size;
    out.height = plane.height / rows;
    out.v.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            double sum = 0;
            int count = 0;
            for (int dy = 0; dy < rows; ++dy)
                for (int dx = 0; dx < size; ++dx) {
                    double value = plane.at(y * rows + dy, x * size + dx);
                    if (std::isnan(value)) continue;
                    sum += value;
                    ++count;
                }
            out.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                  static_cast<std::size_t>(x)] = count > 0 ? sum / count : missing;
        }
    return out;
}

// Every `stride`-th plane row, so that a comparison looks at about `pixels`.
int row_stride_for(const Plane& plane, double pixels) {
    return std::max(1, static_cast<int>(std::ceil(static_cast<double>(plane.width) * plane.height / pixels)));
}

template <class Value>
std::string printed(const char* format, Value value) {
    int length = std::snprintf(nullptr, 0, format, value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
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

AxisFound find_axis(const ProjectionMap& map0, const ProjectionMap& map180, double max_step, const RunParts& run) {
    auto run_parts = [&run](std::size_t units, const std::function<void(std::size_t unit)>& work) {
        if (run)
            run(units, work);
        else
            for (std::size_t unit = 0; unit < units; ++unit) work(unit);
    };
    if (!(max_step >= 0) || !std::isfinite(max_step)) core::fatal(message::bad_max_step);
    // Fewer than eight rows are compared row by row, and the axis upright.
    if (map0.region.rows() < 8) max_step = 0;
    const Plane at0 = plane_of(map0);
    const Plane at180 = plane_of(map180);
    const int w = at0.width;
    const int h = at0.height;
    const double threshold = specimen_threshold(at0, at180);

    // 1. Coarse: each band's sums over the axis columns that any line of the
    // grid reaches in it.
    const std::vector<Band> bands = bands_of(at0, at180);
    const double middle = (h - 1) / 2.0;
    double spread = 0;
    for (const Band& band : bands) spread = std::max(spread, std::fabs(band.y - middle));
    const int half_slopes = max_step > 0 ? std::max(2, static_cast<int>(std::ceil(max_step * spread))) : 0;
    const double dS = half_slopes > 0 ? max_step / half_slopes : 0;
    const double low = std::ceil(search_low * (w - 1));
    const double high = std::floor(search_high * (w - 1));
    const int first = std::max(0, static_cast<int>(std::floor(low - max_step * spread)) - 1);
    const int last = std::min(w - 1, static_cast<int>(std::ceil(high + max_step * spread)) + 1);
    const int stride = std::max(1, w / 1024);
    std::vector<std::vector<Sums>> profiles(bands.size());
    run_parts(bands.size(), [&](std::size_t k) {
        profiles[k] = band_profile(bands[k], w, first, last - first + 1, stride, threshold);
    });

    double total_pairs = 0;  // what the upright line through the middle compares at most, roughly
    for (const std::vector<Sums>& profile : profiles)
        for (const Sums& sums : profile) total_pairs = std::max(total_pairs, sums.pairs);

    const double step = 0.5;
    const int positions = static_cast<int>((high - low) / step) + 1;
    std::vector<Line> best_per_position(static_cast<std::size_t>(std::max(positions, 0)), {0, 0, INFINITY});
    for (int i = -half_slopes; i <= half_slopes; ++i) {
        const double S = i * dS;
        for (int j = 0; j < positions; ++j) {
            const double c = low + j * step;
            Sums sum;
            for (std::size_t k = 0; k < bands.size(); ++k) {
                double at = c + S * (bands[k].y - middle) - first;
                int left = static_cast<int>(std::floor(at));
                if (left < 0 || left + 1 >= static_cast<int>(profiles[k].size())) continue;
                double f = at - left;
                const Sums& p = profiles[k][static_cast<std::size_t>(left)];
                const Sums& q = profiles[k][static_cast<std::size_t>(left + 1)];
                sum.difference += (1 - f) * p.difference + f * q.difference;
                sum.value += (1 - f) * p.value + f * q.value;
                sum.pairs += (1 - f) * p.pairs + f * q.pairs;
            }
            if (!(sum.value > 0) || sum.pairs < 0.02 * total_pairs) continue;
            double score = sum.difference / sum.value;
            Line& kept = best_per_position[static_cast<std::size_t>(j)];
            if (score < kept.score) kept = {c, S, score};
        }
    }
    int best = -1;
    for (int j = 0; j < positions; ++j)
        if (std::isfinite(best_per_position[static_cast<std::size_t>(j)].score) &&
            (best < 0 || best_per_position[static_cast<std::size_t>(j)].score <
                             best_per_position[static_cast<std::size_t>(best)].score))
            best = j;
    if (best < 0) core::fatal(message::no_axis_compares_specimen);
    const Line coarse = best_per_position[static_cast<std::size_t>(best)];

    AxisFound found;
    found.threshold = threshold;
    found.score = coarse.score;
    found.at_edge = best == 0 || best == positions - 1;
    const double separation = std::max(4.0, w / 40.0);
    for (int j = 0; j < positions; ++j) {
        const Line& line = best_per_position[static_cast<std::size_t>(j)];
        if (!std::isfinite(line.score) || std::fabs(line.c - coarse.c) < separation) continue;
        bool lower_left = j == 0 || !(best_per_position[static_cast<std::size_t>(j - 1)].score < line.score);
        bool lower_right =
            j == positions - 1 || !(best_per_position[static_cast<std::size_t>(j + 1)].score < line.score);
        if (!lower_left || !lower_right) continue;
        if (!found.has_second || line.score < found.second_score) {
            found.has_second = true;
            found.second_score = line.score;
            found.second_B = line.c - line.S * middle;
            found.second_S = line.S;
        }
    }
    // Equal scores are alike too, 0 and 0 included (a featureless pair).
    found.alike = found.has_second && found.second_score <= alike_ratio * found.score;
    found.poor = found.score > poor_score;

    // 2. and 3. The smooth fit, then the fine one.
    const bool upright = h < 8;  // as max_step above
    double B = coarse.c - coarse.S * middle;
    double S = coarse.S;
    // Blocks of 2 x 2 smoothed by a Gaussian of one block on images 1024
    // and more wide: about the Gaussian of two pixels, at a quarter of the
    // cost. Block (0, 0) lies about pixel (shift, shift).
    const int size = w >= 1024 && !upright ? 2 : 1;
    const double sigma = fit_sigma(2, w, h, upright, 20) / size;
    const double shift = (size - 1) / 2.0;
    const double fine_sigma = fit_sigma(1.5, w, h, upright, 40);
    // The maps of both fits: smooth0, smooth180, fine0, fine180.
    Plane planes[4];
    run_parts(4, [&](std::size_t k) {
        const Plane& plane = k % 2 == 0 ? at0 : at180;
        if (k >= 2)
            planes[k] = smoothed(plane, upright, fine_sigma);
        else
            planes[k] = smoothed(size > 1 ? binned(plane, size, upright) : plane, upright, sigma);
    });
    {
        Plane smooth0 = std::move(planes[0]);
        Plane smooth180 = std::move(planes[1]);
        // x = B + S y in pixels is (x - shift) / size = (B - shift + S shift) / size + S (y - shift) / size.
        Fit fit = refine(smooth0, smooth180, (B - shift + S * shift) / size, S, upright, threshold,
                         row_stride_for(smooth0, 2e5), smoothing_reach(sigma), max_step);
        B = fit.B * size + shift - fit.S * shift;
        S = fit.S;
    }
    const Plane& fine0 = planes[2];
    const Plane& fine180 = planes[3];
    Fit fit = refine(fine0, fine180, B, S, upright, threshold, row_stride_for(at0, 6e5),
                     smoothing_reach(fine_sigma), max_step);
    const Normal& at = fit.at;
    found.B = fit.B + map0.region.x1 - fit.S * map0.region.y1;
    found.S = fit.S;
    found.pairs = static_cast<long long>(at.n);
    found.rms = at.n > 0 ? std::sqrt(at.rr / at.n) : 0;
    double det = at.aa * at.bb - at.ab * at.ab;
    double variance = at.n > 2 ? at.rr / (at.n - 2) : 0;
    found.B_error = found.S_error = INFINITY;  // nothing compared: nothing known
    // The fit takes its pixels as independent; after the smoothing they are
    // not, and on exact mirror pairs its standard errors came out about half
    // the errors seen (find_axis.h).
    constexpr double correlation_scale = 2;
    if (det > 0) {
        found.B_error = correlation_scale * std::sqrt(variance * at.bb / det);
        found.S_error = correlation_scale * std::sqrt(variance * at.aa / det);
    }
    return found;
}

std::string fit_line(const AxisFound& axis) {
    return printed("%lf", axis.B) + "\t" + printed("%lf", axis.S) + "\t" + printed("%18.16lf", axis.rms);
}

std::string detail_lines(const AxisFound& axis) {
    std::string text = "uncertainty: B +- " + printed("%.4f", axis.B_error) + ", S +- " +
                       printed("%.6f", axis.S_error) + " (" + printed("%lld", axis.pairs) + " pixel pairs)\n";
    text += "specimen threshold: " + printed("%.6g", axis.threshold) + "\n";
    text += "coarse score: " + printed("%.6g", axis.score) + "\n";
    if (axis.has_second)
        text += "second axis: " + printed("%.2f", axis.second_B) + "\t" + printed("%.6f", axis.second_S) +
                ", coarse score " + printed("%.6g", axis.second_score) + "\n";
    else
        text += "second axis: none\n";
    return text;
}

std::string warning_lines(const AxisFound& axis) {
    std::string text;
    if (axis.alike)
        text += "another axis fits nearly as well: B = " + printed("%.2f", axis.second_B) +
                ", S = " + printed("%.6f", axis.second_S) + " (coarse score " +
                printed("%.4g", axis.second_score) + " against " + printed("%.4g", axis.score) + ") (warning).\n";
    if (axis.poor)
        text += "no axis mirrors the specimen well (coarse score " + printed("%.4g", axis.score) +
                "): the axis may lie outside the searched range, or the projections are not half a turn apart "
                "(warning).\n";
    if (!std::isfinite(axis.B_error))
        text += "the fit compared no pixel pairs; the axis is the coarse line's, to a pixel at best (warning).\n";
    if (axis.at_edge)
        text +=
            "the axis lies at the end of the searched range, 0.1 to 0.9 of the width; the true axis may lie "
            "outside it (warning).\n";
    return text;
}

}  // namespace axisfit
