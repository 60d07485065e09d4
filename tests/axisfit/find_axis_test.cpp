// tomoprep-find-axis, run as a user runs it: on sample scans with the axis
// left of, at and right of the middle, upright and tilted both ways, the line
// it prints lies within about half a pixel of the true axis in every row, and
// is the best line of axisfit's table over the last grid it names; what it
// refuses. Then the library's grids and best lines (axisfit/find_axis.h).
// Build and run: cmake --build --preset release && ctest --preset release -R '^find_axis_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "axisfit/find_axis.h"
#include "axisfit/projection.h"
#include "core/failure.h"
#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

struct Scan {
    int width, height;
    double base, step;
};

// Writes a two-projection sample scan (0 and 180 degrees) into dir/scan.
void make_scan(const ScratchDir& dir, const Scan& scan) {
    RunResult made = run_program("tomoprep-make-sample-scan",
                                 {"scan", std::to_string(scan.width), std::to_string(scan.height), "2",
                                  std::to_string(scan.base), std::to_string(scan.step), "7"},
                                 "", dir.path);
    ASSERT_EQ(made.status, 0) << made;
}

const std::vector<std::string> four_images = {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img",
                                              "scan/proj_0001.img"};

// The largest distance, over the rows, between the printed line and the true
// axis; a failure when the output is not one line "B\tS\tRMS".
double largest_distance(const RunResult& result, const Scan& scan) {
    double B = 0, S = 0, rms = 0;
    int end = 0;
    if (std::sscanf(result.out.c_str(), "%lf\t%lf\t%lf\n%n", &B, &S, &rms, &end) != 3 ||
        end != static_cast<int>(result.out.size())) {
        ADD_FAILURE() << "not one axisfit line: " << result;
        return INFINITY;
    }
    double largest = 0;
    for (int row : {0, scan.height / 2, scan.height - 1})
        largest = std::fmax(largest, std::fabs(B + S * row - (scan.base + scan.step * row)));
    return largest;
}

}  // namespace

TEST(FindAxis, FindsTheAxisWhereverItLiesInTheMiddleHalf) {
    struct Case {
        Scan scan;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {{256, 128, 131.3, 0.02}, {}},            // the tutorial's scan
        {{192, 96, 70.6, -0.04}, {}},             // left of the middle, tilted the other way
        {{256, 128, 180.2, -0.03}, {}},           // right of the middle
        {{160, 80, 105.2, 0}, {}},                // upright
        {{240, 64, 150.8, 0.1}, {"-s", "0.12"}},  // a tilt beyond the default bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scan.width) + " x " + std::to_string(c.scan.height) + ", axis " +
                     std::to_string(c.scan.base) + " + " + std::to_string(c.scan.step) + " * row");
        ScratchDir dir;
        make_scan(dir, c.scan);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), four_images.begin(), four_images.end());
        RunResult result = run_program("tomoprep-find-axis", args, "", dir.path);
        ASSERT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        EXPECT_LE(largest_distance(result, c.scan), 0.5) << result;
    }
}

TEST(FindAxis, SixImagesWithTheSameDarkAndFlatGiveTheLineOfFour) {
    Scan scan{200, 100, 90.7, 0.015};
    ScratchDir dir;
    make_scan(dir, scan);
    RunResult four = run_program("tomoprep-find-axis", four_images, "", dir.path);
    RunResult six = run_program("tomoprep-find-axis",
                                {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "scan/dark.img",
                                 "scan/flat.img", "scan/proj_0001.img"},
                                "", dir.path);
    EXPECT_EQ(six, four);
    EXPECT_LE(largest_distance(six, scan), 0.5) << six;
}

// The last -v line names the last grid; axisfit over it, its table sorted by
// the RMS column (sort -s -g: the first of equals), starts with the answer.
TEST(FindAxis, TheAnswerIsTheBestLineOfAxisfitOverTheLastGrid) {
    for (const Scan& scan : {Scan{256, 128, 131.3, 0.02}, Scan{192, 96, 70.6, -0.04}, Scan{97, 33, 50.2, 0.1}}) {
        SCOPED_TRACE(std::to_string(scan.width) + " x " + std::to_string(scan.height));
        ScratchDir dir;
        make_scan(dir, scan);
        std::vector<std::string> args = {"-v"};
        args.insert(args.end(), four_images.begin(), four_images.end());
        RunResult verbose = run_program("tomoprep-find-axis", args, "", dir.path);
        ASSERT_EQ(verbose.status, 0) << verbose;
        std::size_t last = verbose.err.rfind("\nB = ") + 1;
        char B0[32], dB[32], nB[32], S0[32], dS[32], nS[32];
        ASSERT_EQ(std::sscanf(verbose.err.c_str() + last,
                              "B = %31s + %31s * k (k < %31[^)]), S = %31s + %31s * k (k < %31[^)])", B0, dB, nB,
                              S0, dS, nS),
                  6)
            << verbose;
        RunResult table = run_program(
            "axisfit", {dir.file("scan/dark.img"), dir.file("scan/flat.img"), dir.file("scan/proj_0000.img"),
                        dir.file("scan/dark.img"), dir.file("scan/flat.img"), dir.file("scan/proj_0001.img"), B0,
                        dB, nB, S0, dS, nS});
        ASSERT_EQ(table.status, 0) << table;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < table.out.size();) {
            std::size_t end = table.out.find('\n', at) + 1;
            lines.push_back(table.out.substr(at, end - at));
            at = end;
        }
        auto rms = [](const std::string& line) { return std::stold(line.substr(line.rfind('\t') + 1)); };
        std::stable_sort(lines.begin(), lines.end(),
                         [&](const std::string& a, const std::string& b) { return rms(a) < rms(b); });
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), verbose.out);
    }
}

TEST(FindAxis, VerboseShowsEveryPassOnStandardError) {
    ScratchDir dir;
    make_scan(dir, {256, 128, 131.3, 0.02});
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), four_images.begin(), four_images.end());
    RunResult quiet = run_program("tomoprep-find-axis", four_images, "", dir.path);
    RunResult verbose = run_program("tomoprep-find-axis", args, "", dir.path);
    EXPECT_EQ(verbose.out, quiet.out);
    // B from 64 to 190 in steps of 2, then finer passes down to quarter pixels.
    EXPECT_EQ(verbose.err.rfind("B = 64 + 2 * k (k < 64), S = ", 0), 0u) << verbose;
    EXPECT_NE(verbose.err.find("\nB = 130.5 + 0.25 * k (k < 5), "), std::string::npos) << verbose;
    EXPECT_EQ(verbose.err.substr(verbose.err.size() - quiet.out.size()), quiet.out) << verbose;
}

TEST(FindAxis, RefusesWhatItCannotUse) {
    const std::string usage =
        "usage : tomoprep-find-axis {-s max-step} {-v} dark flat p000 p180 | D000 I000 E000 D180 I180 E180\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        RunResult expected;
    };
    const Case cases[] = {
        {"five images", {"a", "b", "c", "d", "e"}, {1, "", usage}},
        {"no images", {}, {1, "", usage}},
        {"an unknown option", {"-x", "a", "b", "c", "d"}, {1, "", usage}},
        {"-s without its value", {"-s"}, {1, "", usage}},
        {"an image named like an option",
         {"scan/dark.img", "scan/flat.img", "-", "scan/proj_0001.img"},
         {1, "", usage}},
        {"a max-step that is no number", {"-s", "x"}, {1, "", "bad max-step (a number, 0 or more).\n"}},
        {"a negative max-step", {"-s", "-1"}, {1, "", "bad max-step (a number, 0 or more).\n"}},
        {"a max-step that ends in a point", {"-s", "1.", "-x"}, {1, "", "bad max-step (a number, 0 or more).\n"}},
        {"an unknown option before a bad max-step", {"-x", "-s", "1."}, {1, "", usage}},
        {"an option after the images",
         {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "-v"},
         {1, "", usage}},
        {"a missing image, in axisfit's words",
         {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "scan/proj_0009.img"},
         {1, "", "scan/proj_0009.img : file not found.\n"}},
        {"a flat image of another size",
         {"scan/dark.img", "small/flat.img", "scan/proj_0000.img", "scan/proj_0001.img"},
         {1, "", "small/flat.img : image size not match.\n"}},
        {"a projection without a value, in axisfit's words",
         {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "empty/white.img", "scan/flat.img",
          "scan/proj_0001.img"},
         {1, "", "projection from 180 degree : no normal data.\n"}},
        {"values in the first column only: no axis of the middle half mirrors one onto another",
         {"-v", "empty/dark.img", "empty/flat.img", "empty/edge.img", "empty/edge.img"},
         {1, "", "no axis of the grid B = 5 + 1 * k (k < 10), S = -0 + 0.2 * k (k < 1) meets the image.\n"}},
    };
    ScratchDir dir;
    make_scan(dir, {64, 16, 32.2, 0});
    ASSERT_EQ(run_program("tomoprep-make-sample-scan", {"small", "32", "16", "2"}, "", dir.path).status, 0);
    std::filesystem::create_directory(dir.file("empty"));
    write_file(dir.file("empty/white.img"), hipic_bytes(make_image(64, 16, [](int, int) { return 65535; })));
    write_file(dir.file("empty/dark.img"), hipic_bytes(make_image(20, 10, [](int, int) { return 100; })));
    write_file(dir.file("empty/flat.img"), hipic_bytes(make_image(20, 10, [](int, int) { return 2000; })));
    write_file(dir.file("empty/edge.img"),
               hipic_bytes(make_image(20, 10, [](int x, int) { return x == 0 ? 900 : 0; })));
    for (const Case& c : cases)
        EXPECT_EQ(run_program("tomoprep-find-axis", c.args, "", dir.path), c.expected) << c.what;
}

TEST(FindAxis, AnAnswerThatCannotBeWrittenIsAFailure) {
    ScratchDir dir;
    make_scan(dir, {64, 16, 32.2, 0});
    for (StandardOutput output : {StandardOutput::full_device, StandardOutput::closed_pipe}) {
        RunResult result = run_program_with_output(output, "tomoprep-find-axis", four_images, "", dir.path);
        EXPECT_EQ(result.status, 1) << result;
        EXPECT_EQ(result.err, "output not written.\n") << result;
    }
}

// ------------------------------ the library's grids and best lines

namespace {

struct GridCase {
    const char* what;
    axisfit::AxisGrid actual;
    axisfit::AxisGrid expected;
};

void expect_grids(const GridCase& c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual.B0, c.expected.B0);
    EXPECT_EQ(c.actual.dB, c.expected.dB);
    EXPECT_EQ(c.actual.nB, c.expected.nB);
    EXPECT_EQ(c.actual.S0, c.expected.S0);
    EXPECT_EQ(c.actual.dS, c.expected.dS);
    EXPECT_EQ(c.actual.nS, c.expected.nS);
}

axisfit::AxisFit fit(double B, double S, double rms, int i = 0, int j = 0) { return {B, S, rms, i, j}; }

}  // namespace

TEST(FindAxisGrids, CoarseAndFinerPassesAsTheirTextNamesThem) {
    const axisfit::AxisGrid tutorial_coarse = {64, 2, 64, -0.03125, 0.03125, 3};
    const axisfit::AxisGrid tutorial_second = {128, 0.5, 9, 0, 0.0078125, 7};
    const GridCase cases[] = {
        {"the tutorial's scan: b = 2, s = 4 / 128", axisfit::coarse_grid(256, 128, 0.05), tutorial_coarse},
        {"its second pass about 130 + 0.03125 * row",
         axisfit::finer_grid(tutorial_coarse, fit(130, 0.03125, 0.08), 0.05), tutorial_second},
        // The best slope 0.0234375 is printed 0.023438: the third pass is
        // centred there, one step of 0.0078125 below it.
        {"its third pass, about the printed line",
         axisfit::finer_grid(tutorial_second, fit(131, 0.0234375, 0.05), 0.05),
         {130.5, 0.25, 5, 0.0156255, 0.001953125, 9}},
        {"0.15 / 0.025 is 5.999... in doubles: the sixth slope either way is kept",
         axisfit::coarse_grid(160, 80, 0.15),
         {40, 1, 80, -0.15, 0.025, 13}},
        {"2 / 96 is named by ten digits",
         axisfit::coarse_grid(192, 96, 0.05),
         {48, 1, 96, -0.04166666667, 0.02083333333, 5}},
        {"max-step 0: one slope, named -0", axisfit::coarse_grid(256, 128, 0), {64, 2, 64, -0.0, 0.03125, 1}},
        {"one pixel", axisfit::coarse_grid(1, 1, 0.05), {0, 1, 1, -0.0, 2, 1}},
        {"b = 31", axisfit::coarse_grid(4000, 6, 0.05), {1000, 31, 65, -0.0, 10.33333333, 1}},
        {"positions never step by less than a quarter pixel",
         axisfit::finer_grid({2054, 7.75, 9, -0.05, 2.583333333, 1}, fit(2092.75, -0.05, 0.9), 0.05),
         {2085, 1.9375, 9, -0.05, 0.6458333333, 1}},
        {"the last pass",
         axisfit::finer_grid({2090.8125, 0.484375, 9, -0.05, 0.1614583333, 1}, fit(2092.75, -0.05, 0.9), 0.05),
         {2092.25, 0.25, 5, -0.05, 0.04036458333, 3}},
    };
    for (const GridCase& c : cases) expect_grids(c);
    EXPECT_TRUE(std::signbit(axisfit::coarse_grid(256, 128, 0).S0));
    EXPECT_TRUE(axisfit::needs_finer_pass(tutorial_second));
    EXPECT_FALSE(axisfit::needs_finer_pass({130.5, 0.25, 5, 0.0156255, 0.001953125, 9}));
}

TEST(FindAxisGrids, TextsAreTheGridsAndLinesAsPrinted) {
    EXPECT_EQ(axisfit::grid_text({130.5, 0.25, 5, 0.0156255, 0.001953125, 9}),
              "B = 130.5 + 0.25 * k (k < 5), S = 0.0156255 + 0.001953125 * k (k < 9)");
    EXPECT_EQ(axisfit::grid_text(axisfit::coarse_grid(256, 128, 0)),
              "B = 64 + 2 * k (k < 64), S = -0 + 0.03125 * k (k < 1)");
    EXPECT_EQ(axisfit::fit_line(fit(131.25, 0.021485, 0.0503489746075400)),
              "131.250000\t0.021485\t0.0503489746075400");
    EXPECT_EQ(axisfit::fit_line(fit(-0.25, -1, 12.5)), "-0.250000\t-1.000000\t12.5000000000000000");
}

TEST(FindAxisGrids, MaxStepTextsAreDigitsWithOnePointAtMost) {
    for (const char* text : {"0.05", ".1", "3", "000.050", "0", "12.5"})
        EXPECT_TRUE(axisfit::is_max_step_text(text)) << text;
    for (const char* text : {"", ".", "1.", "-1", "+1", "1e-3", " 1", "1 ", "1.2.3", "0x1", "inf", "1,5"})
        EXPECT_FALSE(axisfit::is_max_step_text(text)) << text;
}

TEST(FindAxisGrids, TheBestLineIsTheLeastPrintedRmsAndTheFirstOfEquals) {
    struct Case {
        const char* what;
        axisfit::AxisFit fit;
        axisfit::AxisFit than;
        bool better;
    };
    const Case cases[] = {
        {"smaller", fit(1, 0, 0.25, 3, 3), fit(2, 0, 0.5, 0, 0), true},
        {"larger", fit(1, 0, 0.5, 0, 0), fit(2, 0, 0.25, 3, 3), false},
        {"equal in print, later slope", fit(1, 0, 0.05000000000000001, 0, 0), fit(2, 0, 0.05, 1, 0), true},
        {"equal in print, smaller but later", fit(1, 0, 0.05, 1, 0), fit(2, 0, 0.05000000000000001, 0, 5), false},
        {"equal, later position", fit(1, 0, 0.05, 2, 7), fit(2, 0, 0.05, 2, 6), false},
        {"equal, earlier position", fit(1, 0, 0.05, 2, 5), fit(2, 0, 0.05, 2, 6), true},
        {"apart in the last printed digit", fit(1, 0, 0.0500000000000001, 0, 0),
         fit(2, 0, 0.0500000000000002, 1, 0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(axisfit::better_fit(c.fit, c.than), c.better) << c.what;
}

TEST(FindAxisGrids, AnyOrderOfSearchGivesTheSameAxis) {
    ScratchDir dir;
    make_scan(dir, {256, 128, 180.2, -0.03});  // three passes: positions 2, 0.5, 0.25 apart
    std::string paths[6] = {dir.file("scan/dark.img"), dir.file("scan/flat.img"), dir.file("scan/proj_0000.img"),
                            dir.file("scan/dark.img"), dir.file("scan/flat.img"), dir.file("scan/proj_0001.img")};
    const char* names[6];
    for (int k = 0; k < 6; ++k) names[k] = paths[k].c_str();
    axisfit::Projections maps = axisfit::load_projections(names, {});

    // Slopes last to first, positions one at a time from the right.
    axisfit::PassSearch backwards;
    backwards.search = [](void*, const axisfit::ProjectionMap& at0, const axisfit::ProjectionMap& at180,
                          const axisfit::AxisGrid& grid) {
        std::optional<axisfit::AxisFit> best;
        for (int i = grid.nS - 1; i >= 0; --i)
            for (int j = grid.nB - 1; j >= 0; --j)
                axisfit::search_axis_points(at0, at180, grid, i, j, j + 1, axisfit::keep_better_fit, &best);
        return best;
    };
    std::vector<std::string> passes;
    axisfit::PassReport report{[](void* context, const axisfit::AxisPass& pass) {
                                   static_cast<std::vector<std::string>*>(context)->push_back(
                                       axisfit::grid_text(pass.grid) + ": " + axisfit::fit_line(pass.best));
                               },
                               &passes};
    axisfit::AxisFit forward = axisfit::find_axis(maps.at0, maps.at180, 0.05, {}, report);
    axisfit::AxisFit backward = axisfit::find_axis(maps.at0, maps.at180, 0.05, backwards);
    EXPECT_EQ(axisfit::fit_line(backward), axisfit::fit_line(forward));
    EXPECT_EQ(backward.i, forward.i);
    EXPECT_EQ(backward.j, forward.j);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes.back().substr(passes.back().find(": ") + 2), axisfit::fit_line(forward));

    for (double max_step : {-0.01, std::nan(""), HUGE_VAL}) {
        try {
            axisfit::find_axis(maps.at0, maps.at180, max_step);
            ADD_FAILURE() << "max_step " << max_step << " taken";
        } catch (const core::Failure& failure) {
            EXPECT_EQ(failure.line(), "bad max-step (a number, 0 or more).\n");
        }
    }
}
