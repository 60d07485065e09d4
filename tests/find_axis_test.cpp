// examples/find-axis, run as a user runs it (from the source tree, and the
// copy the build writes as build/bin/tomoprep-find-axis): on sample scans with
// the axis left of, at and right of the middle, upright and tilted both ways,
// the line it prints lies within about half a pixel of the true axis in every
// row; and what it refuses.
// Build and run: cmake --build --preset release && ctest --preset release -R FindAxis
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

const std::string source_copy = TOMOPREP_SOURCE_DIR "/examples/find-axis";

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
        RunResult result = run_program(source_copy, args, "", dir.path);
        ASSERT_EQ(result.status, 0) << result;
        EXPECT_EQ(result.err, "");
        EXPECT_LE(largest_distance(result, c.scan), 0.5) << result;
    }
}

TEST(FindAxis, SixImagesAndTheBuiltCopyGiveTheSameLine) {
    Scan scan{200, 100, 90.7, 0.015};
    ScratchDir dir;
    make_scan(dir, scan);
    RunResult four = run_program(source_copy, four_images, "", dir.path);
    RunResult six = run_program("tomoprep-find-axis",
                                {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "scan/dark.img",
                                 "scan/flat.img", "scan/proj_0001.img"},
                                "", dir.path);
    EXPECT_EQ(six, four);
    EXPECT_LE(largest_distance(six, scan), 0.5) << six;
}

TEST(FindAxis, VerboseShowsEveryPassOnStandardError) {
    ScratchDir dir;
    make_scan(dir, {256, 128, 131.3, 0.02});
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), four_images.begin(), four_images.end());
    RunResult quiet = run_program(source_copy, four_images, "", dir.path);
    RunResult verbose = run_program(source_copy, args, "", dir.path);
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
        {"a missing image, in axisfit's words",
         {"scan/dark.img", "scan/flat.img", "scan/proj_0000.img", "scan/proj_0009.img"},
         {1, "", "scan/proj_0009.img : file not found.\n"}},
        {"a flat image of another size",
         {"scan/dark.img", "small/flat.img", "scan/proj_0000.img", "scan/proj_0001.img"},
         {1, "", "small/flat.img : image size not match.\n"}},
    };
    ScratchDir dir;
    make_scan(dir, {64, 16, 32.2, 0});
    ASSERT_EQ(run_program("tomoprep-make-sample-scan", {"small", "32", "16", "2"}, "", dir.path).status, 0);
    for (const Case& c : cases) EXPECT_EQ(run_program(source_copy, c.args, "", dir.path), c.expected) << c.what;
}
