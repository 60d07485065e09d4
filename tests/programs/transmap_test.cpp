// Tests of transmap and projmap, run as a user runs them: the range line,
// the quantised samples and the description (read back from the TIFF file
// by the tests' own parser), and every failure.
// Build and run: cmake --build --preset release && ctest --preset release -R '^transmap_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_parse.h"

using namespace testing_support;

namespace {

// One entry per pixel: the dark, incident and sample counts that pixel_value turns into the
// pixel's value.
struct Pixel {
    int d, i, t;  // dark, incident, sample
};

// Writes d.img, i.img and t.img of a width x height image from `pixels`.
void write_inputs(const ScratchDir& dir, int width, int height, const std::vector<Pixel>& pixels) {
    // A pointer to a member lets one helper build each of the three images. Pixels are read row by
    // row at y * width + x, so `pixels` needs width x height entries.
    auto image = [&](int Pixel::*field) {
        return make_image(width, height, [&](int x, int y) { return pixels[y * width + x].*field; });
    };
    write_file(dir.file("d.img"), hipic_bytes(image(&Pixel::d)));
    write_file(dir.file("i.img"), hipic_bytes(image(&Pixel::i)));
    write_file(dir.file("t.img"), hipic_bytes(image(&Pixel::t)));
}

// Puts the three input names before the given arguments and runs the program in the scratch
// directory with empty input, so the inputs are found by their bare names.
RunResult run_map(const std::string& program, const ScratchDir& dir, std::vector<std::string> arguments) {
    std::vector<std::string> args = {"d.img", "i.img", "t.img"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return run_program(program, args, "", dir.path);
}

// The map's TIFF file holds width x height samples at `bits` bits, in the
// writer's photometric convention, with `description`.
testing::AssertionResult holds_map(const std::string& path, int width, int height, int bits,
                                   const std::vector<std::uint16_t>& samples, const std::string& description) {
    // Size and bits are checked first, then photometric, then samples, then description, so the
    // message names the first thing that differs.
    ParsedTiff tiff = parse_tiff(read_file(path));
    if (tiff.image.width != width || tiff.image.height != height || tiff.bits != bits)
        return testing::AssertionFailure() << tiff.image.width << " x " << tiff.image.height << " at " << tiff.bits
                                           << " bits, expected " << width << " x " << height << " at " << bits;
    // Expects photometric 0 for 1-bit maps and 1 for deeper ones.
    if (tiff.photometric != (bits == 1 ? 0 : 1))
        return testing::AssertionFailure() << "photometric interpretation " << tiff.photometric;
    // Walks to the first differing sample so the failure names its index and both values.
    if (tiff.image.samples != samples) {
        std::size_t at = 0;
        while (tiff.image.samples[at] == samples[at]) ++at;
        return testing::AssertionFailure()
               << "sample " << at << " is " << tiff.image.samples[at] << ", expected " << samples[at];
    }
    // A missing description differs from any expected string and is shown as "(none)".
    if (tiff.description != description)
        return testing::AssertionFailure() << "description \"" << tiff.description.value_or("(none)")
                                           << "\", expected \"" << description << "\"";
    return testing::AssertionSuccess();
}

// With %lf each number gets six decimals, as in the programs' range line: 0.5 and 1 give
// "0.500000\t1.000000". The format with a trailing newline is used where the range starts a
// description.
std::string range_text(double min, double max, const char* format = "%lf\t%lf") {
    char text[128];
    std::snprintf(text, sizeof text, format, min, max);
    return text;
}

// The value of a pixel by the rule of each program, if it has one.
std::optional<double> pixel_value(const std::string& program, Pixel p) {
    // A pixel has a value only if both incident and sample exceed dark. For {100, 1100, 600} the
    // ratio is 1000 / 500 = 2, so transmap gives 0.5 and projmap gives log 2 = 0.693147.
    if (!(p.i > p.d && p.t > p.d)) return std::nullopt;
    double ratio = static_cast<double>(p.i - p.d) / static_cast<double>(p.t - p.d);
    return program == "projmap" ? std::log(ratio) : 1 / ratio;
}

struct Range {
    // Starting at +inf and -inf lets the first valid value set both ends. With no valid pixel the
    // range stays inverted.
    double min = INFINITY;
    double max = -INFINITY;
};

Range value_range(const std::string& program, const std::vector<Pixel>& pixels) {
    Range range;
    for (Pixel p : pixels)
        if (auto value = pixel_value(program, p)) {
            range.min = std::fmin(range.min, *value);
            range.max = std::fmax(range.max, *value);
        }
    return range;
}

const std::vector<std::string> programs = {"transmap", "projmap"};

// 4 x 3 pixels: valid ones of many values, projection values below 0 (t > i)
// and at 0 (t = i), and the three kinds of pixel without a value.
const std::vector<Pixel> mixed = {
    {100, 1100, 600}, {100, 1100, 1100},  {100, 1100, 1600}, {0, 65535, 1},
    {100, 100, 600},  {100, 1100, 100},   {100, 1100, 50},   {7, 9000, 4321},
    {0, 1, 1},        {20, 30000, 29999}, {0, 40000, 65535}, {300, 301, 302},
};

}  // namespace

// In the first pixel the sample passes half as much as the incident (0.5, log 2). In the second it
// passes all of it (1, 0). The third has incident equal to dark and so no value. The lowest value
// maps to 0, the highest to 255, and a pixel without a value to 0.
TEST(Map, HalfTransmittanceIsLogTwoProjection) {
    struct Case {
        std::string program;
        std::string range;
        std::vector<std::uint16_t> samples;  // at 8 bits
    };
    const Case cases[] = {
        {"transmap", "0.500000\t1.000000", {0, 255, 0}},
        {"projmap", "0.000000\t0.693147", {255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ScratchDir dir;
        write_inputs(dir, 3, 1, {{100, 1100, 600}, {100, 1100, 1100}, {100, 100, 600}});
        // The range line goes to standard output and, without its newline, becomes the stored
        // description.
        EXPECT_EQ(run_map(c.program, dir, {"8", "out.tif"}), (RunResult{0, c.range + "\n", ""}));
        EXPECT_TRUE(holds_map(dir.file("out.tif"), 3, 1, 8, c.samples, c.range));
    }
}

// With only BPS given, the step is (max - min) / maxval and a level is floor((v - min) / step +
// 0.5). The extremes then land exactly on 0 and maxval, which the last two checks confirm.
TEST(Map, AutomaticModeSpreadsTheRangeOverAllSamples) {
    for (const std::string& program : programs) {
        for (int bits : {1, 2, 8, 12, 16}) {
            SCOPED_TRACE(program + " at " + std::to_string(bits) + " bits");
            const auto [min, max] = value_range(program, mixed);
            // maxval is 2^bits - 1, for example 1 at one bit and 65535 at sixteen.
            const double maxval = std::pow(2.0, bits) - 1;
            std::vector<std::uint16_t> samples;
            for (Pixel p : mixed) {
                auto value = pixel_value(program, p);
                samples.push_back(
                    value ? static_cast<std::uint16_t>(std::floor((*value - min) / ((max - min) / maxval) + 0.5))
                          : 0);
            }
            ScratchDir dir;
            write_inputs(dir, 4, 3, mixed);
            RunResult result = run_map(program, dir, {std::to_string(bits), "out.tif"});
            EXPECT_EQ(result, (RunResult{0, range_text(min, max) + "\n", ""}));
            EXPECT_TRUE(holds_map(dir.file("out.tif"), 4, 3, bits, samples, range_text(min, max)));
            EXPECT_EQ(*std::min_element(samples.begin(), samples.end()), 0);
            EXPECT_EQ(*std::max_element(samples.begin(), samples.end()), maxval);
        }
    }
}

// Levels are floor(v / 0.5 + 0.5). -0.0998 gives floor(0.3004) = 0, 0.1997 gives 0, 0.2998 gives
// floor(1.0996) = 1 and 1.5995 gives floor(3.699) = 3, the 2-bit top.
TEST(Map, GivenQuantisationSaturatesAboveAndZeroesBelow) {
    // Projection values -0.0998, 0.1997, 0.2998, 1.5995 and one pixel without
    // a value, at 2 bits from 0 in steps of 0.5 (top value 1.5).
    ScratchDir dir;
    std::vector<Pixel> pixels = {{0, 1000, 1105}, {0, 1000, 819}, {0, 1000, 741}, {0, 1000, 202}, {5, 5, 9}};
    write_inputs(dir, 5, 1, pixels);
    // The printed range covers only valid pixels. {5, 5, 9} has incident equal to dark and so no
    // value.
    double min = std::log(1000.0 / 1105), max = std::log(1000.0 / 202);
    std::string range = range_text(min, max);
    RunResult result = run_map("projmap", dir, {"0", "0.5", "2", "out.tif"});
    EXPECT_EQ(result, (RunResult{0, range + "\n", ""}));
    // With v0 and dv given, the description gains a second line holding both texts.
    EXPECT_TRUE(holds_map(dir.file("out.tif"), 5, 1, 2, {0, 0, 1, 3, 0}, range + "\n0\t0.5"));
}

// All three runs are expected to give the same samples. "none" is expected to act as 0, and "
// 2.5e-1xyz" as its leading number 0.25. The 3000-zero text is a value far too small to shift any
// level.
TEST(Map, GivenTextsAreStoredAsTypedAndUnparsableLowestValueIsZero) {
    ScratchDir dir;
    write_inputs(dir, 4, 3, mixed);
    ASSERT_EQ(run_map("transmap", dir, {"0", "0.25", "4", "zero.tif"}).status, 0);
    ASSERT_EQ(run_map("transmap", dir, {"none", "  2.5e-1xyz", "4", "text.tif"}).status, 0);
    const std::string long_text = "0." + std::string(3000, '0') + "1";
    ASSERT_EQ(run_map("transmap", dir, {long_text, "0.25", "4", "long.tif"}).status, 0);

    // The same samples every time; only the description differs.
    const Range range = value_range("transmap", mixed);
    std::string description = range_text(range.min, range.max, "%lf\t%lf\n");
    std::vector<std::uint16_t> samples;
    for (Pixel p : mixed) {
        auto value = pixel_value("transmap", p);
        // transmap values are (t - d) / (i - d) and always positive, so only the top needs
        // clamping. For example {100, 1100, 1600} gives 1.5, then floor(6.5) = 6.
        double level = value ? std::floor(*value / 0.25 + 0.5) : 0;
        // 15 is the top level at 4 bits; values past it saturate there.
        samples.push_back(static_cast<std::uint16_t>(std::fmin(level, 15)));
    }
    EXPECT_TRUE(holds_map(dir.file("zero.tif"), 4, 3, 4, samples, description + "0\t0.25"));
    EXPECT_TRUE(holds_map(dir.file("text.tif"), 4, 3, 4, samples, description + "none\t  2.5e-1xyz"));
    EXPECT_TRUE(holds_map(dir.file("long.tif"), 4, 3, 4, samples, description + long_text + "\t0.25"));
}

// A NaN lowest value, or an infinite step that gives NaN or a level of 0, should leave every one
// of the 12 samples at 0 with success and no error text.
TEST(Map, UndefinedLevelsFromInfiniteOrNanParametersAreZero) {
    struct Case {
        std::string v0, dv;
    };
    for (const Case& c : {Case{"nan", "0.1"}, Case{"-inf", "inf"}, Case{"0", "inf"}, Case{"-nan", "1e308"}}) {
        for (const std::string& program : programs) {
            SCOPED_TRACE(program + " " + c.v0 + " " + c.dv);
            ScratchDir dir;
            write_inputs(dir, 4, 3, mixed);
            RunResult result = run_map(program, dir, {c.v0, c.dv, "16", "out.tif"});
            EXPECT_EQ(result.status, 0) << result;
            EXPECT_EQ(result.err, "");
            // The range is taken from the program's own output, without its newline, instead of
            // being recomputed; the typed texts follow on a second line.
            std::string description = result.out.substr(0, result.out.size() - 1) + "\n" + c.v0 + "\t" + c.dv;
            EXPECT_TRUE(holds_map(dir.file("out.tif"), 4, 3, 16, std::vector<std::uint16_t>(12, 0), description));
        }
    }
}

// -inf or a huge quotient such as 1e300 / 1e-320 drives every valid level to +inf and so to 65535.
// +inf, or (v - 1e308) / 1e308 near -1, drives it below zero and so to 0. Pixels without a value
// stay 0.
TEST(Map, ExtremeParametersSaturateWithoutOverflow) {
    struct Case {
        std::string v0, dv;
        std::uint16_t valid;  // the sample of every valid pixel
    };
    for (const Case& c : {Case{"-inf", "1", 65535}, Case{"inf", "1", 0}, Case{"-1e308", "1e-308", 65535},
                          Case{"1e308", "1e308", 0}, Case{"-1e300", "1e-320", 65535}}) {
        SCOPED_TRACE(c.v0 + " " + c.dv);
        ScratchDir dir;
        write_inputs(dir, 4, 3, mixed);
        RunResult result = run_map("projmap", dir, {c.v0, c.dv, "16", "out.tif"});
        ASSERT_EQ(result.status, 0) << result;
        std::vector<std::uint16_t> samples;
        for (Pixel p : mixed) samples.push_back(pixel_value("projmap", p) ? c.valid : 0);
        std::string description = result.out.substr(0, result.out.size() - 1) + "\n" + c.v0 + "\t" + c.dv;
        EXPECT_TRUE(holds_map(dir.file("out.tif"), 4, 3, 16, samples, description));
    }
}

TEST(Map, RoundingAtTheTopOfTheRangeSaturates) {
    // vmax = 65535 x dv + v0 rounds to exactly 0.5, while (0.5 - v0) / dv is
    // about 65541.6: the level would pass maxval. Four pixels, so that the
    // four-at-a-time path meets the case as well.
    ScratchDir dir;
    // The fourth pixel repeats the first. The third has no value and stays 0.
    write_inputs(dir, 4, 1, {{100, 1100, 600}, {100, 1100, 1100}, {100, 100, 600}, {100, 1100, 600}});
    // Kept as exact texts, because the description must echo them character for character.
    const std::string v0 = "0.4999999999999774", dv = "3.447124558091772e-19";
    RunResult result = run_map("transmap", dir, {v0, dv, "16", "out.tif"});
    ASSERT_EQ(result, (RunResult{0, "0.500000\t1.000000\n", ""}));
    EXPECT_TRUE(holds_map(dir.file("out.tif"), 4, 1, 16, {65535, 65535, 0, 65535},
                          "0.500000\t1.000000\n" + v0 + "\t" + dv));
}

// The accepted totals are 5 and 7 arguments. The counts tried lie around them and below, and each
// must print only the program's usage on standard error with status 1.
TEST(Map, WrongArgumentCountPrintsUsage) {
    const std::string usage[] = {"usage : transmap d.img i.img t.img {t0 dt} BPS t.tif\n",
                                 "usage : projmap d.img i.img t.img {p0 dp} BPS p.tif\n"};
    for (int program = 0; program < 2; ++program)
        for (int count : {0, 1, 4, 6, 8}) {
            ScratchDir dir;
            std::vector<std::string> args(count, "x");
            EXPECT_EQ(run_program(programs[program], args, "", dir.path), (RunResult{1, "", usage[program]}))
                << count << " arguments";
        }
}

// A range needs at least two distinct values. The third case has ratios 1000 / 500, 1000 / 500 and
// 2000 / 1000, all equal. The failure comes before any range line and leaves no output file.
TEST(Map, NoMeaningfulDataPrintsNoRange) {
    const std::vector<Pixel> cases[] = {
        {{100, 100, 600}, {100, 1100, 100}, {100, 1100, 99}},  // no valid pixel
        {{100, 1100, 600}, {100, 100, 600}, {5, 5, 5}},        // a single valid pixel
        {{100, 1100, 600}, {0, 1000, 500}, {10, 2010, 1010}},  // all values equal
    };
    for (const std::string& program : programs)
        for (const auto& pixels : cases) {
            ScratchDir dir;
            write_inputs(dir, 3, 1, pixels);
            EXPECT_EQ(run_map(program, dir, {"8", "out.tif"}),
                      (RunResult{1, "", "no meaningful intensity data.\n"}));
            EXPECT_FALSE(file_exists(dir.file("out.tif")));
        }
}

// The range is printed before any argument check. BPS must lie in 1..16 and is checked before the
// step, as the sixth case, with both bad, shows. The step must be a positive number: 0, -1, text,
// NaN and -inf are all refused.
TEST(Map, BitsAndStepAreCheckedAfterTheRangeIsPrinted) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"0", "out.tif"}, "bad bits per sample (BPS)."},
        {{"17", "out.tif"}, "bad bits per sample (BPS)."},
        {{"x", "out.tif"}, "bad bits per sample (BPS)."},
        {{"-3", "out.tif"}, "bad bits per sample (BPS)."},
        {{"99999999999999999999999", "out.tif"}, "bad bits per sample (BPS)."},
        {{"0", "0", "17", "out.tif"}, "bad bits per sample (BPS)."},  // BPS before the step
        {{"0", "0", "8", "out.tif"}, "bad value step."},
        {{"0", "-1", "8", "out.tif"}, "bad value step."},
        {{"0", "x", "8", "out.tif"}, "bad value step."},
        {{"0", "nan", "8", "out.tif"}, "bad value step."},
        {{"0", "-inf", "8", "out.tif"}, "bad value step."},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_inputs(dir, 3, 1, {{100, 1100, 600}, {100, 1100, 1100}, {100, 100, 600}});
        // On failure the message shows the BPS text, always second from last.
        EXPECT_EQ(run_map("transmap", dir, c.args), (RunResult{1, "0.500000\t1.000000\n", c.message + "\n"}))
            << c.args[c.args.size() - 2];
        EXPECT_FALSE(file_exists(dir.file("out.tif")));
    }
}

TEST(Map, HeaderAndSampleFailuresNameTheirFile) {
    // A 3 x 2 image whose samples are 100, 101 and 102 along each row.
    const Image good = make_image(3, 2, [](int x, int) { return 100 + x; });
    const std::string good_bytes = hipic_bytes(good);
    struct Case {
        const char* name;
        std::string d, i, t;  // file contents; empty: left out
        std::string message;
    };
    // Empty contents mean the file is not written. A zero-width dark is a bad size, while a
    // zero-width incident only fails the match against dark. In the truncation cases, dark short
    // by 2 bytes and sample short by 6 blames the sample. Dark short by 1 and sample short by 2
    // blames dark. So the expected messages name whichever file runs out at the earliest pixel,
    // and dark when both run out at the same one.
    const Case cases[] = {
        {"missing dark", "", good_bytes, good_bytes, "d.img : file not found."},
        {"missing sample", good_bytes, good_bytes, "", "t.img : file not found."},
        {"dark width 0", hipic_header(0, 0, 2, 2), good_bytes, good_bytes, "d.img : bad image size."},
        {"incident width 0", good_bytes, hipic_header(0, 0, 2, 2), good_bytes, "i.img : image size not match."},
        {"incident wider", good_bytes, hipic_bytes(make_image(4, 2, [](int, int) { return 1; })), good_bytes,
         "i.img : image size not match."},
        {"sample shorter", good_bytes, good_bytes, hipic_bytes(make_image(3, 1, [](int, int) { return 1; })),
         "t.img : image size not match."},
        {"sample bad magic", good_bytes, good_bytes, "XX" + good_bytes.substr(2), "t.img : bad magic number."},
        {"incident cut in the comment length", good_bytes, "IM\x01", good_bytes, "i.img : bad comment length."},
        {"incident image type 3", good_bytes, hipic_header(0, 3, 2, 3), good_bytes, "i.img : bad image type."},
        {"sample ends first", good_bytes.substr(0, good_bytes.size() - 2), good_bytes,
         good_bytes.substr(0, good_bytes.size() - 6), "t.img : unexpected end of file."},
        {"dark and sample end together", good_bytes.substr(0, good_bytes.size() - 1), good_bytes,
         good_bytes.substr(0, good_bytes.size() - 2), "d.img : unexpected end of file."},
        {"incident is only a header", good_bytes, hipic_header(0, 3, 2, 2), good_bytes,
         "i.img : unexpected end of file."},
    };
    for (const std::string& program : programs)
        for (const Case& c : cases) {
            SCOPED_TRACE(program + ": " + c.name);
            ScratchDir dir;
            if (!c.d.empty()) write_file(dir.file("d.img"), c.d);
            if (!c.i.empty()) write_file(dir.file("i.img"), c.i);
            if (!c.t.empty()) write_file(dir.file("t.img"), c.t);
            EXPECT_EQ(run_map(program, dir, {"8", "out.tif"}), (RunResult{1, "", c.message + "\n"}));
            EXPECT_FALSE(file_exists(dir.file("out.tif")));
        }
}

TEST(Map, WriteFailureIsReportedAfterTheRange) {
    for (const std::string& program : programs) {
        ScratchDir dir;
        write_inputs(dir, 3, 1, {{100, 1100, 600}, {100, 1100, 1100}, {100, 100, 600}});
        // Writing to /dev/full fails once data is written, after the range line has been printed.
        RunResult result = run_map(program, dir, {"8", "/dev/full"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "/dev/full : file not stored.\n");
        EXPECT_EQ(result.out, program == "transmap" ? "0.500000\t1.000000\n" : "0.000000\t0.693147\n");
        // A path in a directory that does not exist must fail with the same message.
        result = run_map(program, dir, {"0", "0.1", "8", "missing/out.tif"});
        EXPECT_EQ(result.err, "missing/out.tif : file not stored.\n");
    }
}

TEST(Map, LargeImageStreamsThroughGrowingRows) {
    // Wide enough that projmap's value rows (8 bytes a pixel) outgrow their
    // first block; transmap keeps 4 bytes a pixel.
    const int width = 4096, height = 2100;
    ScratchDir dir;
    // Samples run from 101 to 1100 over a dark of 100 and an incident of 1100. Ratios therefore
    // span 1000 down to 1: transmap values run 0.001..1 and projmap values 0..log 1000.
    Image dark = make_image(width, height, [](int, int) { return 100; });
    Image incident = make_image(width, height, [](int, int) { return 1100; });
    Image sample = make_image(width, height, [](int x, int y) { return 101 + (x + y) % 1000; });
    write_file(dir.file("d.img"), hipic_bytes(dark));
    write_file(dir.file("i.img"), hipic_bytes(incident));
    write_file(dir.file("t.img"), hipic_bytes(sample));
    struct Case {
        std::string program, dv, range;
    };
    for (const Case& c :
         {Case{"transmap", "0.001", "0.001000\t1.000000"}, Case{"projmap", "0.01", "0.000000\t6.907755"}}) {
        SCOPED_TRACE(c.program);
        // At 10 bits the top level is 1023. Neither 1 / 0.001 = 1000 nor 6.907755 / 0.01 ≈ 691
        // reaches it, so nothing saturates here.
        RunResult result = run_map(c.program, dir, {"0", c.dv, "10", "out.tif"});
        ASSERT_EQ(result, (RunResult{0, c.range + "\n", ""}));
        std::vector<std::uint16_t> samples;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Dereferencing is sound here because every sample exceeds dark and the incident
                // exceeds dark.
                double value = *pixel_value(c.program, {100, 1100, 101 + (x + y) % 1000});
                samples.push_back(
                    static_cast<std::uint16_t>(std::fmin(std::floor(value / std::stod(c.dv) + 0.5), 1023)));
            }
        EXPECT_TRUE(holds_map(dir.file("out.tif"), width, height, 10, samples, c.range + "\n0\t" + c.dv));
    }
}
