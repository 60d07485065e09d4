// Window geometry of axis centring: the worked cases, clipping at either
// column edge, and the source positions along and across the axis.
// Build and run: cmake --build --preset release && ctest --preset release -R '^centring_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "centring/axis_window.h"
#include "centring/centring.h"
#include "centring/sampling.h"
#include "support/failures.h"
#include "support/vector_levels.h"

using centring::AxisWindow;
using centring::plan_axis_window;

struct WindowCase {
    const char* name;
    int width, height;
    double base, step;
    int out_width, out_height;
    double x0, y0;
};

void PrintTo(const WindowCase& c, std::ostream* out) {
    *out << c.width << " x " << c.height << ", base " << c.base << ", step " << c.step;
}

class Geometry : public testing::TestWithParam<WindowCase> {};

TEST_P(Geometry, PlansTheWindow) {
    const WindowCase& c = GetParam();
    AxisWindow window = plan_axis_window(c.base, c.step, c.width, c.height);
    EXPECT_EQ(window.out_width, c.out_width);
    EXPECT_EQ(window.out_height, c.out_height);
    EXPECT_EQ(window.out_width, 2 * window.half + 1);
    EXPECT_EQ(window.out_height, window.length + 1);
    EXPECT_DOUBLE_EQ(window.x0, c.x0);
    EXPECT_DOUBLE_EQ(window.y0, c.y0);
    EXPECT_DOUBLE_EQ(window.c, 1 / std::sqrt(1 + c.step * c.step));
    EXPECT_DOUBLE_EQ(window.cs, window.c * c.step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Geometry,
    testing::Values(WindowCase{"tilted_5x3", 5, 3, 1, 0.5, 3, 3, 1, 0},
                    WindowCase{"start_clipped_at_column_0", 10, 5, -1, 1, 5, 5, 0, 1},
                    WindowCase{"wider_and_taller_than_input", 100, 1000, 2, 0.05, 103, 1001, 2, 0},
                    WindowCase{"negative_step_start_clipped_at_last_column", 10, 8, 20, -2, 3, 4, 9, 5.5},
                    WindowCase{"axis_on_column_0", 7, 4, 0, 0, 1, 4, 0, 0},
                    WindowCase{"axis_on_last_column", 7, 4, 6, 0, 1, 4, 6, 0},
                    WindowCase{"integer_base", 9, 6, 3, 0, 7, 6, 3, 0},
                    WindowCase{"half_sample_base", 10, 4, 4.5, 0, 9, 4, 4.5, 0},
                    WindowCase{"single_row", 10, 1, 4, 3, 3, 1, 4, 0}),
    [](const testing::TestParamInfo<WindowCase>& test_info) { return test_info.param.name; });

// Axes that miss the image, some only by a hair: the extreme columns A and B
// on one side of the image, however small their product.
TEST(Geometry, RefusesAnAxisBesideTheImage) {
    struct {
        const char* name;
        double base, step;
        int width, height;
    } cases[] = {
        {"left_of_column_0", -1, 0, 10, 10},
        {"right_of_last_column", 9.5, 0, 10, 10},
        {"tilted_past_last_column", 10, 0.5, 10, 10},
        {"tiny_and_right_of_a_one_column_image", 1e-208, 1e-308, 1, 1},
        {"tiny_and_left_of_column_0", -1e-300, 0, 5, 5},
        {"tiny_step_and_left_of_a_one_column_image", -1e-208, -1e-308, 1, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing_support::failure_of([&] { plan_axis_window(c.base, c.step, c.width, c.height); }).line(),
                  "bad rotation axis.\n")
            << c.name;
}

TEST(SourcePosition, RunsAlongTheAxisAndAcrossIt) {
    AxisWindow window = plan_axis_window(1, 0.5, 5, 3);
    // Output row 0 and row 2 of the 5 x 3 example.
    struct {
        int i, j;
        double x, y;
    } expected[] = {{0, -1, 0.10557, 0.44721}, {0, 0, 1, 0},
                    {0, 1, 1.89443, -0.44721}, {2, -1, 1, 2.23607},
                    {2, 0, 1.89443, 1.78885},  {2, 1, 2.78885, 1.34164}};
    for (const auto& e : expected) {
        centring::SourcePosition p = centring::axis_source_position(window, e.i, e.j);
        EXPECT_NEAR(p.x, e.x, 1e-5) << "row " << e.i << " column " << e.j;
        EXPECT_NEAR(p.y, e.y, 1e-5) << "row " << e.i << " column " << e.j;
    }
}

TEST(SourcePosition, ColumnTermsGiveExactlyTheSamePositions) {
    AxisWindow window = plan_axis_window(123.456, -0.0123, 300, 200);
    centring::ColumnTerms terms = centring::column_terms(window);
    for (std::int64_t i = 0; i <= window.length; i += 7) {
        for (std::int64_t j = -window.half; j <= window.half; ++j) {
            centring::SourcePosition p = centring::axis_source_position(window, i, j);
            ASSERT_EQ(p.x, terms.x[j + window.half] + static_cast<double>(i) * window.cs);
            ASSERT_EQ(p.y, terms.y[j + window.half] + static_cast<double>(i) * window.c);
        }
    }
}

TEST(Sampling, NearestRoundsHalvesUpward) {
    core::ImageRows rows;
    core::allocate_image(rows, 12, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 12; ++x) rows.row(y)[x] = static_cast<std::uint16_t>(100 * y + x);
    EXPECT_EQ(centring::sample_nearest(rows, 7, 10.5, 0), 11);
    EXPECT_EQ(centring::sample_nearest(rows, 7, -0.5, 0), 0);
    EXPECT_EQ(centring::sample_nearest(rows, 7, -0.51, 0), 7);
    EXPECT_EQ(centring::sample_nearest(rows, 7, 3, 1.49), 103);
    EXPECT_EQ(centring::sample_nearest(rows, 7, 3, 1.5), 7);
    EXPECT_EQ(centring::sample_nearest(rows, 7, 1e300, 0), 7);
    EXPECT_EQ(centring::sample_nearest(rows, 7, NAN, 0), 7);
}

TEST(Sampling, BilinearBlendsNullAcrossTheBorder) {
    core::ImageRows rows;
    core::allocate_image(rows, 3, 3);
    for (int k = 0; k < 9; ++k) rows.samples[k] = 1000;
    EXPECT_EQ(centring::sample_bilinear(rows, 0, 1.25, 1.75), 1000);
    EXPECT_EQ(centring::sample_bilinear(rows, 0, 2.5, 1), 500);    // half outside on the right
    EXPECT_EQ(centring::sample_bilinear(rows, 0, -0.25, 0), 750);  // a quarter outside on the left
    EXPECT_EQ(centring::sample_bilinear(rows, 0, 1, -0.75), 250);
    EXPECT_EQ(centring::sample_bilinear(rows, 0, 2.5, 2.5), 250);  // corner: one neighbour inside
    EXPECT_EQ(centring::sample_bilinear(rows, 0, -1, 1), 0);
    EXPECT_EQ(centring::sample_bilinear(rows, 0, 3, 1), 0);
    EXPECT_EQ(centring::sample_bilinear(rows, 65535, 1e300, -1e300), 65535);
    EXPECT_EQ(centring::sample_bilinear(rows, 9, NAN, 1), 9);
}

// Pseudo-random samples over the whole 16-bit range; every `extreme`-th is 0
// or 65535.
static void fill_with_noise(core::ImageRows& rows, std::uint32_t seed, int extreme) {
    std::uint32_t state = seed;
    for (int k = 0; k < rows.width * rows.height; ++k) {
        state = state * 1664525u + 1013904223u;
        rows.samples[k] = static_cast<std::uint16_t>(k % extreme == 0 ? 65535 * (state >> 31) : state >> 16);
    }
}

// The row loop (interior run found from both ends, four or eight columns at
// a time where the processor allows) gives exactly the point rules at every
// position: samples over the whole 16-bit range, axes steep and shallow,
// windows that clip and windows that stay inside.
TEST(Sampling, RowsAgreeWithThePointRules) {
    core::ImageRows rows;
    core::allocate_image(rows, 97, 61);
    fill_with_noise(rows, 12345, 11);
    const double axes[][2] = {{48.3, 0.0}, {48.5, 0.01}, {30.25, -0.2}, {70.9, 0.37}, {2.2, 0.05}, {96.0, -1.0}};
    for (const auto& axis : axes) {
        AxisWindow window = plan_axis_window(axis[0], axis[1], rows.width, rows.height);
        centring::ColumnTerms terms = centring::column_terms(window);
        std::vector<std::uint16_t> nearest(window.out_width);
        std::vector<std::uint16_t> bilinear(window.out_width);
        for (std::int64_t i = 0; i <= window.length; ++i) {
            centring::resample_row<centring::SamplingRule::nearest>(rows, 321, window, terms, i, nearest.data());
            centring::resample_row<centring::SamplingRule::bilinear>(rows, 321, window, terms, i, bilinear.data());
            for (std::int64_t j = -window.half; j <= window.half; ++j) {
                centring::SourcePosition p = centring::axis_source_position(window, i, j);
                ASSERT_EQ(nearest[j + window.half], centring::sample_nearest(rows, 321, p.x, p.y))
                    << "base " << axis[0] << " step " << axis[1] << " row " << i << " column " << j;
                ASSERT_EQ(bilinear[j + window.half], centring::sample_bilinear(rows, 321, p.x, p.y))
                    << "base " << axis[0] << " step " << axis[1] << " row " << i << " column " << j;
            }
        }
    }
}

// Every vector level of the interior runs (as far as the processor has it;
// the portable level too) gives the one-pixel rule's sample, for runs of 0 to
// 40 columns starting anywhere in the first eight: steps of sixteen, eight or
// four columns, their remainders, one or two input rows under a step, and
// axes so steep that every step's samples are scattered. Columns outside the
// run stay untouched.
class InteriorRunPaths : public testing_support::VectorLevelTest {};

template <centring::SamplingRule Rule>
void run_agrees_with_the_one_pixel_rule(core::VectorLevel level) {
    using Sampling = centring::Sampler<Rule>;
    core::ImageRows rows;
    core::allocate_image(rows, 97, 61);
    fill_with_noise(rows, 54321, 7);
    const double axes[][2] = {{48.3, 0.0}, {48.5, 0.02}, {30.25, -0.13}, {70.9, 0.37}, {40.0, -1.5}};
    constexpr std::uint16_t untouched = 4321;
    for (const auto& axis : axes) {
        AxisWindow window = plan_axis_window(axis[0], axis[1], rows.width, rows.height);
        centring::ColumnTerms terms = centring::column_terms(window);
        std::vector<std::uint16_t> out(window.out_width);
        for (int i = 0; i <= window.length; i += 3) {
            double row_x = i * window.cs;
            double row_y = i * window.c;
            std::vector<int> inside;
            for (int m = 0; m < window.out_width; ++m)
                if (Sampling::inside(rows, terms.x[m] + row_x, terms.y[m] + row_y)) inside.push_back(m);
            if (inside.empty()) continue;
            int begin = inside.front();
            int end = inside.back() + 1;
            ASSERT_EQ(static_cast<int>(inside.size()), end - begin) << "the interior is one run";
            for (int first = begin; first < begin + 8 && first <= end; ++first) {
                for (int count = 0; count <= 40 && first + count <= end; ++count) {
                    std::fill(out.begin(), out.end(), untouched);
                    Sampling::run(rows, terms.x.data(), terms.y.data(), row_x, row_y, first, first + count,
                                  out.data(), level);
                    for (int m = 0; m < window.out_width; ++m) {
                        std::uint16_t expected =
                            m >= first && m < first + count
                                ? Sampling::at(rows, 0, terms.x[m] + row_x, terms.y[m] + row_y)
                                : untouched;
                        ASSERT_EQ(out[m], expected)
                            << "base " << axis[0] << " step " << axis[1] << " row " << i << " columns " << first
                            << " to " << first + count << ", column " << m;
                    }
                }
            }
        }
    }
}

TEST_P(InteriorRunPaths, BilinearRunAgreesWithTheOnePixelRule) {
    run_agrees_with_the_one_pixel_rule<centring::SamplingRule::bilinear>(GetParam());
}

TEST_P(InteriorRunPaths, NearestRunAgreesWithTheOnePixelRule) {
    run_agrees_with_the_one_pixel_rule<centring::SamplingRule::nearest>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sampling, InteriorRunPaths, testing_support::all_vector_levels(),
                         testing_support::vector_level_param_name);

// Float images by the same geometry: the nearest rule picks the samples the
// 16-bit rule picks; the bilinear blend is the 16-bit one unrounded where all
// four neighbours lie inside; the null value exactly where no neighbour with
// a weight lies inside; a constant image stays constant wherever a source
// pixel falls, its edge included.
TEST(FloatImages, FollowTheSampleRulesGeometry) {
    const int width = 23;
    const int height = 17;
    core::ImageRows samples;
    core::allocate_image(samples, width, height);
    std::vector<double> reals(static_cast<std::size_t>(width) * height);
    std::vector<float> constant(reals.size(), 0.75f);
    for (std::size_t k = 0; k < reals.size(); ++k) {
        samples.samples[k] = static_cast<std::uint16_t>(1000 + (k * 7919) % 50000);
        reals[k] = samples.samples[k];
    }
    for (double step : {0.0, 0.3, -0.7}) {
        const AxisWindow window = plan_axis_window(9.4, step, width, height);
        const centring::ColumnTerms terms = centring::column_terms(window);
        const auto out_size = static_cast<std::size_t>(window.out_width * window.out_height);
        const auto stride = static_cast<std::ptrdiff_t>(window.out_width);
        for (auto rule : {centring::SamplingRule::nearest, centring::SamplingRule::bilinear}) {
            std::vector<std::uint16_t> low(out_size), high(out_size);
            std::vector<double> real(out_size);
            std::vector<float> flat(out_size);
            centring::centre_rows(rule, samples, 0, window, terms, 0, window.out_height, low.data(), stride);
            centring::centre_rows(rule, samples, 65535, window, terms, 0, window.out_height, high.data(), stride);
            centring::centre_real_rows(rule, reals.data(), width, height, std::nan(""), window, terms, 0,
                                       window.out_height, real.data(), stride);
            centring::centre_real_rows(rule, constant.data(), width, height, -1.0f, window, terms, 0,
                                       window.out_height, flat.data(), stride);
            for (std::size_t k = 0; k < out_size; ++k) {
                const bool outside = low[k] == 0 && high[k] == 65535;
                EXPECT_EQ(std::isnan(real[k]), outside) << k;
                EXPECT_EQ(flat[k] == -1.0f, outside) << k;
                if (!outside) {
                    EXPECT_NEAR(flat[k], 0.75f, 1e-6f) << k;
                }
                if (low[k] != high[k]) continue;  // the null value takes part in the 16-bit sample
                if (rule == centring::SamplingRule::nearest) {
                    EXPECT_EQ(real[k], low[k]) << k;
                } else {
                    EXPECT_EQ(std::floor(real[k] + 0.5), low[k]) << k;
                }
            }
        }
    }
}
