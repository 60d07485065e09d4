// The sample-scan generator (tomoprep-make-sample-scan, programs/): the scan that
// run-sample and the tutorial work on must be the same on every machine and
// readable by the suite.
// Build and run: cmake --build --preset release && ctest --preset release -R '^make_sample_scan_test\.'
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

// The five files a three-projection scan writes: the dark and flat images plus projections 0000 to
// 0002; the first two tests pass "3" projections so that this list matches.
const char* const scan_files[] = {"dark.img", "flat.img", "proj_0000.img", "proj_0001.img", "proj_0002.img"};

}  // namespace

// The arguments are dir, width, height, projections, axis base, axis step and seed; the program
// echoes them back in a single line on standard output.
TEST(SampleScan, WritesDarkFlatAndProjectionsFromZeroTo180Degrees) {
    ScratchDir dir;
    RunResult result =
        run_program("tomoprep-make-sample-scan", {"scan", "40", "12", "3", "20.5", "-0.05", "9"}, "", dir.path);
    ASSERT_EQ(result.status, 0) << result;
    EXPECT_EQ(result.out,
              "40 x 12, 3 projections over 0 to 180 degrees, axis column = 20.500000 - 0.050000 * row, seed 9\n");
    EXPECT_EQ(result.err, "");
    for (const char* name : scan_files) {
        std::string comment;
        Image image = parse_hipic(read_file(dir.file(std::string("scan/") + name)), &comment);
        EXPECT_EQ(image.width, 40) << name;
        EXPECT_EQ(image.height, 12) << name;
    }
    std::string comment;
    // The projection's angle is read from the HiPic comment: with 3 projections, index 2 lands on
    // 180 degrees, so both end angles are included and the step is 90 degrees.
    parse_hipic(read_file(dir.file("scan/proj_0002.img")), &comment);
    EXPECT_EQ(comment, "projection 2 of 3 at 180.000000 degrees");
    // Only as many projection files as requested are made, numbered from 0000.
    EXPECT_FALSE(file_exists(dir.file("scan/proj_0003.img")));
}

TEST(SampleScan, SameSeedSameBytesOtherSeedOtherNoise) {
    ScratchDir dir;
    // seed5 and seed5b share seed 5, so every file must match byte for byte; seed6 must differ in
    // every file, dark and flat included.
    const std::pair<const char*, const char*> runs[] = {{"seed5", "5"}, {"seed5b", "5"}, {"seed6", "6"}};
    for (const auto& [out, seed] : runs) {
        RunResult result =
            run_program("tomoprep-make-sample-scan", {out, "32", "8", "3", "16", "0", seed}, "", dir.path);
        ASSERT_EQ(result.status, 0) << result;
    }
    for (const char* name : scan_files) {
        std::string file = std::string("/") + name;
        EXPECT_TRUE(same_bytes(read_file(dir.file("seed5" + file)), read_file(dir.file("seed5b" + file)))) << name;
        EXPECT_NE(read_file(dir.file("seed5" + file)), read_file(dir.file("seed6" + file))) << name;
    }
}

TEST(SampleScan, CentringProgramsAcceptTheScan) {
    ScratchDir dir;
    // Base, step and seed are left at the program's defaults here.
    ASSERT_EQ(run_program("tomoprep-make-sample-scan", {"scan", "64", "16", "2"}, "", dir.path).status, 0);
    RunResult result = run_program("imcentax-smooth", {"35.3", "0.02", "0"},
                                   "scan/proj_0000.img a.img\nscan/proj_0001.img b.img\n", dir.path);
    EXPECT_EQ(result, (RunResult{0, "64\t16\n55\t16\n", ""}));  // 27 columns either side of the axis
    // The axis runs from 35.3 at row 0 to 35.6 at row 15, so 27 columns on each side plus the axis
    // column give a width of 55.
    EXPECT_EQ(parse_hipic(read_file(dir.file("a.img"))).width, 55);
    EXPECT_EQ(parse_hipic(read_file(dir.file("b.img"))).height, 16);
}

TEST(SampleScan, RefusesArgumentsItCannotHonour) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each bound is probed just outside its range: width 15, height 3, one projection, base 60
    // (past 64 - 8 = 56), a NaN base, and step 0.3.
    const Case cases[] = {
        {{}, "usage : tomoprep-make-sample-scan dir {width {height {projections {base {step {seed}}}}}}\n"},
        {{"d", "15"}, "bad image size (16 to 4096 columns, 4 to 4096 rows).\n"},
        {{"d", "64", "3"}, "bad image size (16 to 4096 columns, 4 to 4096 rows).\n"},
        {{"d", "64", "16", "1"}, "bad number of projections (2 to 3601).\n"},
        {{"d", "64", "16", "5", "60"}, "bad axis base (the axis must stay 8 columns inside the image).\n"},
        {{"d", "64", "16", "5", "nan"}, "bad axis base (the axis must stay 8 columns inside the image).\n"},
        {{"d", "64", "16", "5", "32", "0.3"}, "bad axis step (-0.2 to 0.2).\n"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps a "d" left by one case from hiding another.
        ScratchDir dir;
        RunResult result = run_program("tomoprep-make-sample-scan", c.args, "", dir.path);
        EXPECT_EQ(result, (RunResult{1, "", c.err}));
        // Arguments are rejected before the output directory is created.
        EXPECT_FALSE(file_exists(dir.file("d")));
    }
}
