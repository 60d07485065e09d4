// tomoprep-find-axis, run as a user runs it: on sample scans with the axis
// left of, at and right of the middle, upright and tilted both ways, the line
// it prints lies within about half a pixel of the true axis in every row;
// what it says on standard error; what it refuses. Then the finder
// (axisfit/find_axis.h) on exact mirror pairs made here: spheres about a
// known tilted axis, photon noise, a beam that is not flat and a dark
// offset, over a table of image shapes, axes and tilts, integer and real.
// Build and run: cmake --build --preset release && ctest --preset release -R '^find_axis_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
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
        {"values in the first column only: no axis of the searched range mirrors one onto another",
         {"-v", "empty/dark.img", "empty/flat.img", "empty/edge.img", "empty/edge.img"},
         {1, "", "no axis compares the specimen.\n"}},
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

TEST(FindAxis, VerboseShowsTheUncertaintyAndTheSecondAxis) {
    ScratchDir dir;
    make_scan(dir, {256, 128, 131.3, 0.02});
    std::vector<std::string> args = {"-v"};
    args.insert(args.end(), four_images.begin(), four_images.end());
    RunResult quiet = run_program("tomoprep-find-axis", four_images, "", dir.path);
    RunResult verbose = run_program("tomoprep-find-axis", args, "", dir.path);
    EXPECT_EQ(verbose.out, quiet.out);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(verbose.err.rfind("uncertainty: B +- 0.0", 0), 0u) << verbose;
    EXPECT_NE(verbose.err.find("\nsecond axis: "), std::string::npos) << verbose;
}

// ------------------------------ the finder on exact mirror pairs

namespace {

// A scan whose 180-degree projection is the 0-degree one mirrored exactly
// about column = B + S * row: spheres placed in the frame of the axis (u
// across it, v along it), u turned to -u for 180 degrees.
struct MirrorCase {
    int width, height;
    double at;  // the axis in the middle row, as a fraction of the width
    double S;
    bool in_view;  // the specimen lies within both views; otherwise it reaches beyond the edges
    unsigned seed;
};

struct MirrorScan {
    double B;                                    // the true axis
    std::vector<double> dark, flat, at0, at180;  // intensities, width x height
};

struct Sphere {
    double u, v, r, mu;
};

// The projection value of the spheres at image point (x, y), mirrored (u to -u) or not.
void add_spheres(std::vector<double>& value, int width, int height, double B, double S,
                 const std::vector<Sphere>& spheres, double sign) {
    double norm = std::sqrt(1 + S * S);
    for (const Sphere& s : spheres) {
        // Image point of (u, v): (B, 0) + u (1, -S) / norm + v (S, 1) / norm.
        double cx = B + (sign * s.u + s.v * S) / norm;
        double cy = (s.v - sign * s.u * S) / norm;
        int x0 = std::max(0, static_cast<int>(std::floor(cx - s.r)));
        int x1 = std::min(width - 1, static_cast<int>(std::ceil(cx + s.r)));
        int y0 = std::max(0, static_cast<int>(std::floor(cy - s.r)));
        int y1 = std::min(height - 1, static_cast<int>(std::ceil(cy + s.r)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 < s.r * s.r)
                    value[static_cast<std::size_t>(y) * width + x] += 2 * s.mu * std::sqrt(s.r * s.r - d2);
            }
    }
}

MirrorScan make_mirror_scan(const MirrorCase& c) {
    std::mt19937 random(c.seed);
    auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const double middle = (c.height - 1) / 2.0;
    MirrorScan scan;
    scan.B = c.at * (c.width - 1) - c.S * middle;
    // The axis's nearest distance to an edge over the rows bounds a specimen in view.
    double left = std::min(scan.B, scan.B + c.S * (c.height - 1));
    double right = c.width - 1 - std::max(scan.B, scan.B + c.S * (c.height - 1));
    double reach = c.in_view ? 0.9 * std::min(left, right) : 1.2 * c.width;
    std::vector<Sphere> spheres;
    for (int k = 0; k < 14; ++k) {
        double r = uniform(0.08, 0.3) * (c.in_view ? reach : 0.3 * c.width);
        r = std::max(r, 2.0);
        double limit = std::max(0.0, reach - r);
        spheres.push_back({uniform(-limit, limit), uniform(-r, c.height - 1 + r), r, uniform(0.1, 0.4) / r});
    }
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
    std::vector<double> p0(n, 0.0), p180(n, 0.0);
    add_spheres(p0, c.width, c.height, scan.B, c.S, spheres, 1);
    add_spheres(p180, c.width, c.height, scan.B, c.S, spheres, -1);
    std::normal_distribution<double> noise(0, 1);
    scan.dark.resize(n);
    scan.flat.resize(n);
    scan.at0.resize(n);
    scan.at180.resize(n);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            std::size_t k = static_cast<std::size_t>(y) * c.width + x;
            double dark = 300 + 17 * (x % 5) + 9 * (y % 3);
            double beam = 20000 * (0.7 + 0.3 * std::sin(3.0 * x / c.width + 2.0 * y / c.height));
            auto counts = [&](double mean) { return dark + mean + std::sqrt(mean) * noise(random); };
            scan.dark[k] = dark;
            scan.flat[k] = counts(beam);
            scan.at0[k] = counts(beam * std::exp(-p0[k]));
            scan.at180[k] = counts(beam * std::exp(-p180[k]));
        }
    return scan;
}

std::vector<std::uint16_t> rounded(const std::vector<double>& values) {
    std::vector<std::uint16_t> samples;
    for (double value : values)
        samples.push_back(static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, 65535.0)));
    return samples;
}

// The finder on the scan, from integer samples or from the real values.
axisfit::AxisFound find_in(const MirrorScan& scan, int width, int height, bool integer, double max_step) {
    axisfit::Projections maps;
    if (integer) {
        const std::vector<std::uint16_t> images[4] = {rounded(scan.dark), rounded(scan.flat), rounded(scan.at0),
                                                      rounded(scan.at180)};
        core::ImageView views[6];
        const int order[6] = {0, 1, 2, 0, 1, 3};
        for (int k = 0; k < 6; ++k) views[k] = {images[order[k]].data(), width, height, width};
        maps = axisfit::project_all_images(views, {});
    } else {
        maps.at0 = axisfit::project_real_images(scan.dark.data(), scan.flat.data(), scan.at0.data(), width, height,
                                                axisfit::angle_labels[0]);
        maps.at180 = axisfit::project_real_images(scan.dark.data(), scan.flat.data(), scan.at180.data(), width,
                                                  height, axisfit::angle_labels[1]);
    }
    return axisfit::find_axis(maps.at0, maps.at180, max_step);
}

}  // namespace

TEST(FindAxisOnMirrorPairs, FindsAxisAndTiltToHundredthsOfAPixel) {
    // width, height, axis (fraction of the width in the middle row), tilt, in view, seed
    const MirrorCase cases[] = {
        {512, 128, 0.3, 0, true, 1},         {512, 128, 0.7, 0, true, 2},       {512, 128, 0.5, 0.012, true, 3},
        {512, 128, 0.4, -0.021, true, 4},    {512, 128, 0.2, 0.012, false, 5},  {512, 128, 0.8, -0.021, false, 6},
        {64, 64, 0.5, 0, true, 7},           {64, 32, 0.35, 0.05, true, 8},     {640, 2, 0.46, 0, false, 9},
        {640, 2, 0.6, 0.01, true, 10},       {2048, 256, 0.6, 0.021, true, 11}, {2048, 256, 0.3, -0.05, false, 12},
        {300, 1200, 0.5, -0.04, true, 13},   {128, 2048, 0.55, 0.02, true, 14}, {4096, 64, 0.85, -0.01, false, 15},
        {1024, 1024, 0.15, 0.03, false, 16}, {1024, 1024, 0.25, 0.0, true, 17}, {777, 333, 0.62, -0.017, true, 18},
    };
    for (const MirrorCase& c : cases) {
        const MirrorScan scan = make_mirror_scan(c);
        for (bool integer : {true, false}) {
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", axis " +
                         std::to_string(scan.B) + " + " + std::to_string(c.S) + " * row" +
                         (c.in_view ? ", in view" : ", cut off") + (integer ? ", integer" : ", real"));
            axisfit::AxisFound found = find_in(scan, c.width, c.height, integer, axisfit::default_max_step);
            double worst = 0;
            for (int row : {0, c.height - 1})
                worst = std::max(worst, std::fabs(found.B + found.S * row - (scan.B + c.S * row)));
            // Within 0.15 pixel, or within four standard errors where the
            // specimen in the overlap is too scarce for that (the finder says so).
            double error = found.B_error + found.S_error * (c.height - 1);
            EXPECT_LE(worst, std::max(0.15, 4 * error)) << found.B << " " << found.S << " +- " << error;
            if (c.height >= 64) {
                EXPECT_LE(std::fabs(found.S - c.S), std::max(0.0005, 4 * found.S_error)) << found.S;
            }
            EXPECT_FALSE(found.alike) << found.second_B;
        }
    }
}

// The same two spheres in both views: mirrored about the middle, or about
// either sphere, they match. The program answers, and says on standard error
// that another axis fits nearly as well.
TEST(FindAxis, ASecondAxisThatFitsAsWellIsNamedOnStandardError) {
    const int width = 256, height = 64;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 1);
    auto detected = [&](double mean) { return 100 + mean + std::sqrt(mean) * noise(random); };
    auto spheres = [](int x, int y) {
        double value = 0;
        for (double cx : {70.0, 186.0})
            value += 0.02 * std::sqrt(std::max(0.0, 25.0 * 25.0 - (x - cx) * (x - cx) - (y - 32.0) * (y - 32.0)));
        return value;
    };
    ScratchDir dir;
    write_file(dir.file("dark.img"), hipic_bytes(make_image(width, height, [](int, int) { return 100; })));
    write_file(dir.file("flat.img"),
               hipic_bytes(make_image(width, height, [&](int, int) { return std::lround(detected(10000)); })));
    for (const char* name : {"p0.img", "p180.img"})
        write_file(dir.file(name), hipic_bytes(make_image(width, height, [&](int x, int y) {
                       return std::lround(detected(10000 * std::exp(-spheres(x, y))));
                   })));
    RunResult result =
        run_program("tomoprep-find-axis", {"dark.img", "flat.img", "p0.img", "p180.img"}, "", dir.path);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.err.rfind("another axis fits nearly as well: B = ", 0), 0u) << result;
    EXPECT_NE(result.err.find(") (warning).\n"), std::string::npos) << result;
}
