// Tests of axisfit: the command line, header and region checks, the loading
// of the projections, and the mirror search (run through the real program,
// and called directly against a plain pixel-by-pixel loop).
// Build and run: cmake --build --preset release && ctest --preset release -R '^axisfit_test\.'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"
#include "support/files.h"
#include "support/program.h"
#include "support/vector_levels.h"

using namespace testing_support;

namespace {

const std::string usage_text =
    "usage : axisfit D000 I000 E000 D180 I180 E180\n"
    "                 {y1 y2}|{x1 y1 x2 y2}\n"
    "                 B0 dB nB S0 dS nS\n";

const std::vector<std::string> image_names = {"d0.img", "i0.img", "e0.img", "d180.img", "i180.img", "e180.img"};

// Dark, incident and sample image of both angles, in command-line order.
struct Scan {
    std::vector<Image> images;  // D000 I000 E000 D180 I180 E180
};

// A scan whose 0-degree projection is log(19900 / (value0(x, y) - 100)) and
// likewise at 180 degrees: dark 100, incident 20000.
template <class Sample0, class Sample180>
Scan make_scan(int width, int height, Sample0 sample0, Sample180 sample180) {
    Image dark = make_image(width, height, [](int, int) { return 100; });
    Image incident = make_image(width, height, [](int, int) { return 20000; });
    return {{dark, incident, make_image(width, height, sample0), dark, incident,
             make_image(width, height, sample180)}};
}

void write_scan(const ScratchDir& dir, const Scan& scan) {
    for (std::size_t k = 0; k < image_names.size(); ++k)
        write_file(dir.file(image_names[k]), hipic_bytes(scan.images[k]));
}

// The six image names followed by `rest`.
std::vector<std::string> with_images(const std::vector<std::string>& rest) {
    std::vector<std::string> args = image_names;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

RunResult run_axisfit(const ScratchDir& dir, const std::vector<std::string>& rest) {
    return run_program("axisfit", with_images(rest), "", dir.path);
}

RunResult failure(const std::string& line) { return {1, "", line + "\n"}; }

std::string format_line(double B, double S, double rms) {
    char line[128];
    std::snprintf(line, sizeof line, "%lf\t%lf\t%18.16lf\n", B, S, rms);
    return line;
}

// A pleasant scan: every pixel valid, no symmetry.
Scan plain_scan(int width = 8, int height = 5) {
    return make_scan(
        width, height, [](int x, int y) { return 3000 + 37 * x + 11 * y; },
        [](int x, int y) { return 2500 + 29 * x + 13 * y * y; });
}

// One printed line of the search as the raw doubles, compared bit for bit
// (text with 16 decimals can hide a difference in the last bit).
struct GridResult {
    double B, S, rms;
    bool operator==(const GridResult& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};

void PrintTo(const GridResult& r, std::ostream* out) {
    char text[160];
    std::snprintf(text, sizeof text, "{B %a, S %a, rms %a}", r.B, r.S, r.rms);
    *out << text;
}

// The literal search, one pixel after another, written independently of the
// program's: a mirrored coordinate is truncated as a real and compared with
// the region as a real.
std::vector<GridResult> plain_results(const axisfit::ProjectionMap& at0, const axisfit::ProjectionMap& at180,
                                      const axisfit::AxisGrid& grid) {
    const axisfit::Region& r = at0.region;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<GridResult> out;
    for (int i = 0; i < grid.nS; ++i) {
        double S = i * grid.dS + grid.S0;
        double m = S * S + 1;
        double c = (S * S - 1) / m;
        double t = 2 * S / m;
        for (int j = 0; j < grid.nB; ++j) {
            double B = j * grid.dB + grid.B0;
            double a = 2 * B / m + 0.5;
            double w = B * t - 0.5;
            double sum = 0;
            long long count = 0;
            for (int y = r.y1; y <= r.y2; ++y) {
                double p = y * t + a;
                double q = y * c + w;
                for (int x = r.x1; x <= r.x2; ++x) {
                    if (at0.at(y, x) == inf) continue;
                    double xs = std::trunc(x * c + p);
                    if (!(xs >= r.x1 && xs <= r.x2)) continue;
                    double ys = std::trunc(x * t - q);
                    if (!(ys >= r.y1 && ys <= r.y2)) continue;
                    double v180 = at180.at(static_cast<int>(ys), static_cast<int>(xs));
                    if (v180 == inf) continue;
                    double d = at0.at(y, x) - v180;
                    sum = sum + d * d;
                    count = count + 1;
                }
            }
            if (count > 0) out.push_back({B, S, std::sqrt(sum / static_cast<double>(count))});
        }
    }
    return out;
}

// The program's output for the plain search.
std::string plain_search(const axisfit::ProjectionMap& at0, const axisfit::ProjectionMap& at180,
                         const axisfit::AxisGrid& grid) {
    std::string out;
    for (const GridResult& r : plain_results(at0, at180, grid)) out += format_line(r.B, r.S, r.rms);
    return out;
}

std::vector<GridResult> program_results(const axisfit::ProjectionMap& at0, const axisfit::ProjectionMap& at180,
                                        const axisfit::AxisGrid& grid, core::VectorLevel level) {
    std::vector<GridResult> out;
    axisfit::search_axis(
        at0, at180, grid,
        [&out](double B, double S, double rms) {
            out.push_back({B, S, rms});
        },
        level);
    return out;
}

// The projection of one angle of `scan` over `region`, as the program computes it.
axisfit::ProjectionMap projection_of(const Scan& scan, int angle, const axisfit::Region& region) {
    const Image& dark = scan.images[3 * angle];
    const Image& incident = scan.images[3 * angle + 1];
    const Image& sample = scan.images[3 * angle + 2];
    axisfit::ProjectionMap map;
    EXPECT_TRUE(axisfit::allocate_projection(map, region));
    for (int y = region.y1; y <= region.y2; ++y)
        for (int x = region.x1; x <= region.x2; ++x) {
            int d = dark.at(x, y), i = incident.at(x, y), e = sample.at(x, y);
            map.row(y)[x - region.x1] =
                d < i && d < e ? std::log(static_cast<double>(i - d) / (e - d)) : axisfit::no_value;
        }
    return map;
}

int count_lines(const std::string& text) {
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    return lines;
}

}  // namespace

TEST(AxisfitCommandLine, WrongArgumentCountsPrintTheUsage) {
    for (int count : {0, 1, 11, 13, 15, 17, 20}) {
        std::vector<std::string> args(static_cast<std::size_t>(count), "1");
        EXPECT_EQ(run_program("axisfit", args), (RunResult{1, "", usage_text})) << count << " arguments";
    }
}

TEST(AxisfitCommandLine, HeaderChecksRunInFileOrderBeforeTheRegion) {
    struct Case {
        const char* name;
        int file;             // which of the six is spoiled
        std::string bytes;    // its contents
        std::string message;  // after "path : "
    };
    Image other_width = make_image(9, 5, [](int, int) { return 1; });
    Image other_height = make_image(8, 4, [](int, int) { return 1; });
    const std::vector<Case> cases = {
        {"empty first file", 0, "", "bad magic number."},
        {"wrong second magic byte", 2, "IX", "bad magic number."},
        {"comment length cut", 1, "IM\x01", "bad comment length."},
        {"first width zero", 0, hipic_header(0, 0, 5, 2), "bad image size."},
        {"first height zero", 0, hipic_header(0, 8, 0, 2), "bad image size."},
        {"later width zero is a mismatch", 3, hipic_header(0, 0, 5, 2), "image size not match."},
        {"incident at 180 of another width", 4, hipic_bytes(other_width), "image size not match."},
        {"sample at 180 of another height", 5, hipic_bytes(other_height), "image size not match."},
        {"image type 3", 1, hipic_header(0, 8, 5, 3), "bad image type."},
        {"ends after the height", 2, hipic_header(0, 8, 5, 2).substr(0, 8), "bad image type."},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_scan(dir, plain_scan());
        write_file(dir.file(image_names[c.file]), c.bytes);
        // The region is bad as well: the header check comes first.
        RunResult result = run_axisfit(dir, {"-1", "99", "0", "1", "1", "0", "0", "1"});
        EXPECT_EQ(result, failure(image_names[c.file] + " : " + c.message)) << c.name;
    }
    ScratchDir dir;
    write_scan(dir, plain_scan());
    EXPECT_EQ(run_program("axisfit", with_images({"0", "1", "1", "0", "0", "1"}), "", dir.path + "/.."),
              failure("d0.img : file not found."));
}

TEST(AxisfitCommandLine, RegionOutsideTheImageOrEmptyIsABadImageArea) {
    // The scan is 8 x 5.
    const std::vector<std::vector<std::string>> regions = {
        {"-1", "4"},
        {"0", "5"},
        {"3", "2"},
        {"99999999999999999999", "4"},
        {"-99999999999999999999", "4"},
        {"0", "99999999999999999999"},
        {"-1", "0", "7", "4"},
        {"0", "0", "8", "4"},
        {"5", "0", "4", "4"},
        {"0", "-1", "7", "4"},
        {"0", "0", "7", "5"},
        {"0", "3", "7", "2"},
        {"4294967296", "0", "7", "4"},
        {"0", "0", "18446744073709551617", "4"},
        {"0", "-4294967296", "7", "4"},
    };
    ScratchDir dir;
    write_scan(dir, plain_scan());
    for (const auto& region : regions) {
        std::vector<std::string> rest = region;
        for (const char* grid : {"3", "1", "2", "0", "0", "1"}) rest.push_back(grid);
        std::string shown;
        for (const auto& value : region) shown += value + " ";
        EXPECT_EQ(run_axisfit(dir, rest), failure("bad image area.")) << shown;
    }
}

TEST(AxisfitCommandLine, RegionFormsSelectTheComparedPixels) {
    Scan scan = plain_scan(8, 5);
    ScratchDir dir;
    write_scan(dir, scan);
    axisfit::AxisGrid grid{2.5, 0.5, 4, -0.1, 0.1, 3};
    const std::vector<std::string> grid_args = {"2.5", "0.5", "4", "-0.1", "0.1", "3"};
    struct Case {
        std::vector<std::string> region;
        axisfit::Region expected;
    };
    for (const Case& c : std::vector<Case>{{{}, {0, 0, 7, 4}},
                                           {{"1", "3"}, {0, 1, 7, 3}},
                                           {{"2", "1", "6", "4"}, {2, 1, 6, 4}},
                                           {{" +3abc", "4"}, {0, 3, 7, 4}},
                                           {{"x", "0", "7", "0"}, {0, 0, 7, 0}}}) {
        std::vector<std::string> rest = c.region;
        rest.insert(rest.end(), grid_args.begin(), grid_args.end());
        std::string expected =
            plain_search(projection_of(scan, 0, c.expected), projection_of(scan, 1, c.expected), grid);
        EXPECT_GT(count_lines(expected), 0);
        EXPECT_EQ(run_axisfit(dir, rest), (RunResult{0, expected, ""})) << c.region.size() << " region arguments";
    }
}

TEST(AxisfitLoading, NoValidPixelInAnAngleFailsWithItsLabel) {
    ScratchDir dir;
    // Every 0-degree pixel has D = E or D > E; the 180-degree triple is bad too
    // but is never loaded.
    Scan scan = plain_scan();
    scan.images[2] = make_image(8, 5, [](int x, int) { return x % 2 == 0 ? 100 : 50; });
    scan.images[5] = scan.images[2];
    write_scan(dir, scan);
    EXPECT_EQ(run_axisfit(dir, {"3", "1", "2", "0", "0", "1"}),
              failure("projection from 000 degree : no normal data."));

    // At 180 degrees only the pixels outside the region are valid.
    scan = plain_scan();
    scan.images[4] = make_image(8, 5, [](int x, int) { return x < 4 ? 20000 : 100; });
    write_scan(dir, scan);
    EXPECT_EQ(run_axisfit(dir, {"4", "0", "7", "4", "3", "1", "2", "0", "0", "1"}),
              failure("projection from 180 degree : no normal data."));
    EXPECT_EQ(run_axisfit(dir, {"3", "0", "7", "4", "5", "1", "1", "0", "0", "1"}).status, 0);
}

TEST(AxisfitLoading, PixelsWithDarkNotBelowBothHaveNoValue) {
    // Only column 0 of row 0 is valid at 0 degrees; with S = 0 and B = 0 it is
    // compared with column 0 at 180 degrees and with nothing else.
    ScratchDir dir;
    Scan scan = plain_scan(4, 2);
    // Elsewhere D = I (odd columns), D = E (even columns) or D > E (column 2 of row 1).
    scan.images[1] =
        make_image(4, 2, [](int x, int y) { return x == 0 && y == 0 ? 20000 : (x % 2 == 1 ? 100 : 5000); });
    scan.images[2] = make_image(4, 2, [](int x, int y) {
        return x == 0 && y == 0 ? 10000 : x == 2 && y == 1 ? 50 : (x % 2 == 0 ? 100 : 6000);
    });
    write_scan(dir, scan);
    double expected = std::fabs(std::log(19900.0 / 9900.0) - std::log(19900.0 / (2500 - 100)));
    EXPECT_EQ(run_axisfit(dir, {"0", "1", "1", "0", "0", "1"}), (RunResult{0, format_line(0, 0, expected), ""}));
}

TEST(AxisfitLoading, OnlyTheRegionsSamplesAreRead) {
    Scan scan = plain_scan(8, 5);
    // Region: columns 1 to 5 of rows 1 to 3. The last sample of the region is
    // the 30th sample of the file (row 3, column 5, counted from 1).
    const std::vector<std::string> rest = {"1", "1", "5", "3", "2.5", "0.5", "3", "0", "0.1", "2"};
    const std::size_t header = 64;
    const std::size_t region_end = header + 2 * 30;
    ScratchDir dir;
    write_scan(dir, scan);
    RunResult whole = run_axisfit(dir, rest);
    ASSERT_EQ(whole.status, 0) << whole;
    EXPECT_EQ(count_lines(whole.out), 6);

    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;  // file lengths of the six images; 0 leaves a file whole
        std::string expected_error;        // empty: the run succeeds as with whole files
    };
    const std::vector<Case> cases = {
        {"all files end with the region",
         {region_end, region_end, region_end, region_end, region_end, region_end},
         ""},
        {"incident at 0 lacks the last sample",
         {0, region_end - 2, 0, 0, 0, 0},
         "i0.img : unexpected end of file."},
        {"an odd byte is no sample", {0, 0, region_end - 1, 0, 0, 0}, "e0.img : unexpected end of file."},
        {"sample ends earlier than incident",
         {0, region_end - 2, region_end - 6, 0, 0, 0},
         "e0.img : unexpected end of file."},
        {"dark and sample end together",
         {region_end - 4, 0, region_end - 4, 0, 0, 0},
         "d0.img : unexpected end of file."},
        {"ends before the region's first row",
         {0, 0, 0, 0, 0, header + 2 * 8},
         "e180.img : unexpected end of file."},
        {"ends inside the skipped columns",
         {0, 0, 0, 0, header + 2 * 16, 0},
         "i180.img : unexpected end of file."},
        {"header alone", {0, 0, 0, header, 0, 0}, "d180.img : unexpected end of file."},
    };
    for (const Case& c : cases) {
        write_scan(dir, scan);
        for (std::size_t k = 0; k < 6; ++k)
            if (c.lengths[k] != 0)
                write_file(dir.file(image_names[k]), hipic_bytes(scan.images[k]).substr(0, c.lengths[k]));
        RunResult expected = c.expected_error.empty() ? whole : failure(c.expected_error);
        EXPECT_EQ(run_axisfit(dir, rest), expected) << c.name;
    }
}

TEST(AxisfitSearch, EmptyGridsPrintNothing) {
    ScratchDir dir;
    write_scan(dir, plain_scan());
    for (const auto& grid : std::vector<std::vector<std::string>>{{"3", "1", "0", "0", "0", "4"},
                                                                  {"3", "1", "4", "0", "0", "0"},
                                                                  {"3", "1", "-2", "0", "0", "4"},
                                                                  {"3", "1", "4", "0", "0", "-99999999999999"}})
        EXPECT_EQ(run_axisfit(dir, grid), (RunResult{0, "", ""})) << grid[2] << " " << grid[5];
}

TEST(AxisfitSearch, LinesComeSlopeBySlopeThenPosition) {
    ScratchDir dir;
    write_scan(dir, plain_scan());
    RunResult result = run_axisfit(dir, {"3", "0.25", "3", "-0.01", "0.02", "2"});
    ASSERT_EQ(result.status, 0) << result;
    std::istringstream lines(result.out);
    std::vector<std::pair<std::string, std::string>> points;
    std::string B, S, rms;
    while (lines >> B >> S >> rms) points.emplace_back(B, S);
    EXPECT_EQ(points, (std::vector<std::pair<std::string, std::string>>{{"3.000000", "-0.010000"},
                                                                        {"3.250000", "-0.010000"},
                                                                        {"3.500000", "-0.010000"},
                                                                        {"3.000000", "0.010000"},
                                                                        {"3.250000", "0.010000"},
                                                                        {"3.500000", "0.010000"}}));
}

TEST(AxisfitSearch, AxisWhoseMirrorMissesTheRegionPrintsNoLine) {
    ScratchDir dir;
    Scan scan = plain_scan();
    write_scan(dir, scan);
    axisfit::Region whole{0, 0, 7, 4};
    // B = 3 and 6 mirror into the image; B = 1e6, 1e300, infinity and NaN do not.
    for (const auto& grid : std::vector<std::vector<std::string>>{{"3", "999997", "2", "0", "0", "1"},
                                                                  {"1e300", "-1e300", "2", "0", "0", "1"},
                                                                  {"inf", "0", "1", "0", "0", "1"},
                                                                  {"nan", "0", "3", "0", "0", "1"},
                                                                  {"3", "nan", "3", "0", "0", "1"},
                                                                  {"3", "0", "1", "1e200", "0", "1"},
                                                                  {"6", "-1e300", "3", "0", "0", "1"}}) {
        axisfit::AxisGrid g{std::strtod(grid[0].c_str(), nullptr),
                            std::strtod(grid[1].c_str(), nullptr),
                            std::atoi(grid[2].c_str()),
                            std::strtod(grid[3].c_str(), nullptr),
                            0,
                            1};
        std::string expected = plain_search(projection_of(scan, 0, whole), projection_of(scan, 1, whole), g);
        EXPECT_EQ(run_axisfit(dir, grid), (RunResult{0, expected, ""})) << grid[0] << " " << grid[1];
    }
    EXPECT_EQ(count_lines(run_axisfit(dir, {"3", "999997", "2", "0", "0", "1"}).out), 1);
    EXPECT_EQ(count_lines(run_axisfit(dir, {"6", "-1e300", "3", "0", "0", "1"}).out), 1);
    // Only the middle one of three positions lies near the image.
    RunResult middle = run_axisfit(dir, {"-1000", "1003", "3", "0", "0", "1"});
    EXPECT_EQ(count_lines(middle.out), 1);
    EXPECT_EQ(middle.out.substr(0, 9), "3.000000\t") << middle;
}

TEST(AxisfitSearch, MirrorAboutColumn100FoldsColumns200And201OntoColumn0) {
    // One row, columns 0 to 201. At 180 degrees column k holds what column
    // 200 - k holds at 0 degrees, so every pair but (201, 0) agrees.
    auto value0 = [](int x, int) { return 1000 + 7 * x + (x * x) % 13; };
    Scan scan = make_scan(202, 1, value0, [&](int x, int y) { return value0(200 - x < 0 ? 0 : 200 - x, y); });
    ScratchDir dir;
    write_scan(dir, scan);
    double d = std::log(19900.0 / (value0(201, 0) - 100)) - std::log(19900.0 / (value0(200, 0) - 100));
    EXPECT_EQ(run_axisfit(dir, {"100", "1", "1", "0", "0", "1"}),
              (RunResult{0, format_line(100, 0, std::sqrt(d * d / 202)), ""}));
}

TEST(AxisfitSearch, MirroredTriplesGiveZeroAtTheirAxis) {
    // The 180-degree images are the 0-degree ones mirrored about column 20,
    // and the region runs from column 0 to 40.
    const int width = 50, height = 6, axis = 20;
    auto dark = [](int x, int y) { return 90 + (x * 3 + y) % 20; };
    auto incident = [](int x, int y) { return 30000 - 11 * x - 17 * y; };
    auto sample = [](int x, int y) { return 4000 + 97 * ((x * x + 3 * y) % 31) + (x > 33 ? 50 : 0); };
    auto mirrored = [&](auto image) {
        return [=](int x, int y) { return image(x <= 2 * axis ? 2 * axis - x : x, y); };
    };
    Scan scan{{make_image(width, height, dark), make_image(width, height, incident),
               make_image(width, height, sample), make_image(width, height, mirrored(dark)),
               make_image(width, height, mirrored(incident)), make_image(width, height, mirrored(sample))}};
    ScratchDir dir;
    write_scan(dir, scan);
    RunResult result = run_axisfit(dir, {"0", "0", "40", "5", "19", "1", "3", "0", "0", "1"});
    ASSERT_EQ(result.status, 0) << result;
    std::istringstream lines(result.out);
    std::string line, best;
    while (std::getline(lines, line))
        if (line.rfind("20.000000\t0.000000\t", 0) == 0) best = line;
    EXPECT_EQ(best, "20.000000\t0.000000\t0.0000000000000000");
}

TEST(AxisfitSearch, SyntheticSpecimenHasItsMinimumAtTheNearestGridPoint) {
    // A specimen turning about column 40.45 + 0.021 * row. Its projection is
    // a smooth, lopsided profile across the axis that also varies along it;
    // at 180 degrees the profile is reflected in the axis.
    const int width = 96, height = 48;
    const double true_base = 40.45, true_slope = 0.021;
    const double norm = std::sqrt(1 + true_slope * true_slope);
    auto profile = [](double u, double v) {
        return (1.2 * std::exp(-(u + 12) * (u + 12) / 32) + 0.7 * std::exp(-(u - 7) * (u - 7) / 12) + 0.2) *
               (1 + 0.3 * std::sin(v / 5));
    };
    auto sample_at = [&](double sign) {
        return [=](int x, int y) {
            double u = ((x - true_base) - true_slope * y) / norm;
            double v = (true_slope * (x - true_base) + y) / norm;
            return static_cast<int>(std::lround(100 + 19900 / std::exp(profile(sign * u, v))));
        };
    };
    Scan scan = make_scan(width, height, sample_at(1), sample_at(-1));
    ScratchDir dir;
    write_scan(dir, scan);
    // B from 38 to 42.5 by 0.5, S from -0.02 to 0.04 by 0.01.
    RunResult result = run_axisfit(dir, {"38", "0.5", "10", "-0.02", "0.01", "7"});
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(count_lines(result.out), 70);
    std::istringstream lines(result.out);
    double B, S, rms, best_B = 0, best_S = 0, best = 1e9;
    while (lines >> B >> S >> rms)
        if (rms < best) best = rms, best_B = B, best_S = S;
    EXPECT_EQ(best_B, 40.5) << result.out;
    EXPECT_NEAR(best_S, 0.02, 1e-9) << result.out;
}

TEST(AxisfitSearch, UnwritableOutputIsReported) {
    ScratchDir dir;
    write_scan(dir, plain_scan());
    std::string command = "cd " + dir.path + " && " + program_path("axisfit");
    for (const std::string& name : image_names) command += " " + name;
    command += " 3 1 2 0 0 1 >/dev/full 2>err.txt";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(dir.file("err.txt")), "output not written.\n");
}

// The program's search against the plain loop, bit for bit, over random maps
// with missing values, regions away from the origin and grids of every kind:
// positions that share a pass or not, half, a quarter or a third of a pixel
// apart (mirrors side by side, near each other, or apart), slopes of both
// signs, steep and absurd ones; on every level the processor has.
class SearchPaths : public testing_support::VectorLevelTest {};

TEST_P(SearchPaths, AgreesBitForBitWithThePlainLoop) {
    const core::VectorLevel level = GetParam();
    std::mt19937 random(12345);
    const std::vector<axisfit::Region> regions = {
        {0, 0, 30, 20}, {5, 3, 40, 12}, {0, 7, 63, 7}, {11, 0, 11, 9}, {2, 2, 3, 3}};
    const std::vector<axisfit::AxisGrid> grids = {
        {10, 0.5, 13, -0.05, 0.025, 5},    {20, 0.1, 7, 0.3, -0.2, 4},        {-5, 3, 11, 0, 0, 1},
        {25, -0.25, 9, 1.5, 2, 3},         {15, 1e-9, 5, -8, 4, 5},           {1e300, 1, 5, 0, 0, 1},
        {std::nan(""), 1, 4, 0, 0.1, 2},   {12, 0.5, 6, std::nan(""), 0, 1},  {12, 0.5, 6, 1e200, 0, 1},
        {-1e300, 1e300, 3, 0.01, 1e-7, 2}, {30.5, 1, 4, -0.5, 0.5, 3},        {12, 0.5, 6, 1e155, -1e155, 3},
        {8, 0.25, 26, -0.04, 0.02, 5},     {9.3, 1.0 / 3, 17, 0.01, 0.03, 3},
    };
    std::uniform_real_distribution<double> value(-3, 3);
    std::bernoulli_distribution absent(0.15);
    for (const axisfit::Region& region : regions) {
        axisfit::ProjectionMap at0, at180;
        ASSERT_TRUE(axisfit::allocate_projection(at0, region));
        ASSERT_TRUE(axisfit::allocate_projection(at180, region));
        std::size_t pixels = static_cast<std::size_t>(region.columns()) * region.rows();
        for (std::size_t k = 0; k < pixels; ++k) {
            at0.values[k] = absent(random) ? axisfit::no_value : value(random);
            at180.values[k] = absent(random) ? axisfit::no_value : value(random);
        }
        for (const axisfit::AxisGrid& grid : grids) {
            std::vector<GridResult> expected = plain_results(at0, at180, grid);
            EXPECT_EQ(program_results(at0, at180, grid, level), expected)
                << "region " << region.x1 << "," << region.y1 << "-" << region.x2 << "," << region.y2
                << " grid B0 " << grid.B0 << " S0 " << grid.S0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AxisfitSearchFunction, SearchPaths, testing_support::all_vector_levels(),
                         testing_support::vector_level_param_name);

TEST(AxisfitLoading, ASmallFileClaimingAHugeImageFailsWithAMessage) {
    ScratchDir dir;
    std::string bytes = hipic_header(0, 65535, 65535, 2) + std::string(1000, '\x01');
    for (const std::string& name : image_names) write_file(dir.file(name), bytes);
    RunResult result = run_axisfit(dir, {"0", "1", "1", "0", "0", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err == "projection from 000 degree : memory allocation error.\n" ||
                result.err == "d0.img : unexpected end of file.\n")
        << result;
}
