// centax and centax-smooth run as a user runs them on TIFF stacks; outputs
// are read back with the library's TIFF reader.
// Build and run: cmake --build --preset release && ctest --preset release -R '^centax_test\.'
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/tiff_read.h"
#include "support/files.h"
#include "support/program.h"
#include "support/tiff_files.h"

using namespace testing_support;

namespace {

const char* const programs[] = {"centax", "centax-smooth"};

// Builds a one-strip greyscale TIFF at the given depth; the description gets a trailing NUL
// because TIFF ASCII values end with one, and an empty description leaves out the description tag
// entirely.
std::string tiff_bytes(const Image& image, int bits, const std::string& description = "") {
    TiffBuilder tiff;
    tiff.grey(image.width, image.height, bits);
    if (!description.empty()) tiff.description(description + '\0');
    tiff.strips({pack_samples(image, bits)});
    return tiff.bytes();
}

// What read_output recovers from a written file: the samples, the stored bits per sample, and
// whether an image description tag is present.
struct Read {
    Image image;
    int bits = 0;
    bool has_description = false;
};

// Width, height, depth and description come from the header read; the samples come from the full
// decode, taken row by row.
Read read_output(const std::string& path) {
    Read read;
    imagefile::TiffInfo info = imagefile::read_tiff_info(path.c_str(), true);
    read.bits = info.bits;
    imagefile::TiffImage tiff = imagefile::read_tiff(path.c_str(), {});
    read.image = make_image(static_cast<int>(info.width), static_cast<int>(info.height),
                            [&tiff](int x, int y) { return tiff.rows.row(y)[x]; });
    read.has_description = info.description.has_value();
    return read;
}

// Masking with (1 << bits) - 1 keeps every sample within the depth; for example, at x=2, y=1 the
// raw value 13 stays 13 at 8 bits but becomes 1 at 1 bit.
Image ramp(int width, int height, int bits) {
    return make_image(width, height, [bits](int x, int y) { return (x * 5 + y * 3) & ((1 << bits) - 1); });
}

}  // namespace

// Only two of the three required numbers are given, so both programs must stop with the same usage
// line and print nothing on stdout.
TEST(Centax, WrongArgumentCountGivesUsage) {
    for (const char* program : programs)
        EXPECT_EQ(run_program(program, {"1", "0"}),
                  (RunResult{1, "", "usage : centax base step null {org.tif {new.tif}}\n"}));
}

// Stdout carries the input size line and then the output size line; with base 3 and step 0 the
// expected 7 columns are input columns 0 to 6, three either side of column 3. The input's
// description must not carry over to the output.
TEST(Centax, StepZeroCopiesTheColumnsAroundAnIntegerBase) {
    for (const char* program : programs) {
        ScratchDir dir;
        Image input = ramp(9, 4, 12);
        write_file(dir.file("a.tif"), tiff_bytes(input, 12, "has a description"));
        RunResult run = run_program(program, {"3", "0", "0", "a.tif", "b.tif"}, "", dir.path);
        EXPECT_EQ(run, (RunResult{0, "9\t4\n7\t4\n", ""})) << program;
        Read out = read_output(dir.file("b.tif"));
        EXPECT_EQ(out.bits, 12);
        EXPECT_FALSE(out.has_description);
        EXPECT_EQ(out.image.samples, make_image(7, 4, [&input](int x, int y) { return input.at(x, y); }).samples);
    }
}

// With no file arguments, the pairs "input output" are read from stdin. Null 300 exceeds the 8-bit
// maximum of 255, so it is refused even though the 12-bit file could hold it. Null 200 passes, and
// each output keeps its own input's depth.
TEST(Centax, MixedDepthStackTestsNullAgainstTheShallowestAndKeepsEachDepth) {
    for (const char* program : programs) {
        ScratchDir dir;
        write_file(dir.file("a.tif"), tiff_bytes(ramp(5, 3, 8), 8));
        write_file(dir.file("b.tif"), tiff_bytes(ramp(5, 3, 12), 12));
        std::string list = "a.tif a.out\nb.tif b.out\n";
        EXPECT_EQ(run_program(program, {"2", "0", "300"}, list, dir.path),
                  (RunResult{1, "", "bad null value.\n"}));
        EXPECT_EQ(run_program(program, {"2", "0", "200"}, list, dir.path), (RunResult{0, "5\t3\n5\t3\n", ""}));
        EXPECT_EQ(read_output(dir.file("a.out")).bits, 8);
        EXPECT_EQ(read_output(dir.file("b.out")).bits, 12);
    }
}

// At 1 bit only 0 and 1 fit, so null 2 is refused; a fractional base and step are accepted, and
// the output stays at 1 bit.
TEST(Centax, OneBitStackAcceptsOnlyNullZeroOrOne) {
    for (const char* program : programs) {
        ScratchDir dir;
        write_file(dir.file("a.tif"), tiff_bytes(ramp(5, 3, 1), 1));
        EXPECT_EQ(run_program(program, {"2", "0", "2", "a.tif", "b.tif"}, "", dir.path).err, "bad null value.\n");
        EXPECT_EQ(run_program(program, {"2.5", "0.1", "1", "a.tif", "b.tif"}, "", dir.path).status, 0);
        EXPECT_EQ(read_output(dir.file("b.tif")).bits, 1);
    }
}

// Null 999 fits neither file, yet the missing file is reported first; a width of 6 against 5 is
// reported as a size mismatch; and in both runs nothing is written, not even for the valid first
// pair.
TEST(Centax, ListFaultsComeBeforeTheNullTest) {
    ScratchDir dir;
    write_file(dir.file("a.tif"), tiff_bytes(ramp(5, 3, 8), 8));
    write_file(dir.file("c.tif"), tiff_bytes(ramp(6, 3, 8), 8));
    EXPECT_EQ(run_program("centax", {"2", "0", "999"}, "a.tif x\nmissing.tif y\n", dir.path),
              (RunResult{1, "", "missing.tif : file not found.\n"}));
    EXPECT_EQ(run_program("centax", {"2", "0", "0"}, "a.tif x\nc.tif y\n", dir.path),
              (RunResult{1, "", "c.tif : image size not match.\n"}));
    EXPECT_FALSE(file_exists(dir.file("x")));
}

// Tag 317 is the TIFF Predictor tag; the value 3 is expected to be refused with the message below.
// Both size lines still print, a.out is written and bad.out is not, with exit status 1.
TEST(Centax, DecodingFaultStopsTheRunWhenItsTurnComes) {
    ScratchDir dir;
    TiffBuilder bad;
    bad.grey(5, 3, 8);
    bad.value(317, tiff_short, 3);
    bad.strips({pack_samples(ramp(5, 3, 8), 8)});
    write_file(dir.file("bad.tif"), bad.bytes());
    write_file(dir.file("a.tif"), tiff_bytes(ramp(5, 3, 8), 8));
    RunResult run = run_program("centax-smooth", {"2", "0", "0"}, "bad.tif bad.out\na.tif a.out\n", dir.path);
    EXPECT_EQ(run, (RunResult{1, "5\t3\n5\t3\n", "bad.tif : unknown differencing predictor.\n"}));
    EXPECT_TRUE(file_exists(dir.file("a.out")));
    EXPECT_FALSE(file_exists(dir.file("bad.out")));
}

// With a single path the input file itself is rewritten: width 7 around base 2 becomes 5 columns,
// and the 10-bit depth is kept.
TEST(Centax, InPlaceRewriteKeepsTheDepth) {
    for (const char* program : programs) {
        ScratchDir dir;
        write_file(dir.file("a.tif"), tiff_bytes(ramp(7, 3, 10), 10));
        EXPECT_EQ(run_program(program, {"2", "0", "0", "a.tif"}, "", dir.path).status, 0);
        Read out = read_output(dir.file("a.tif"));
        EXPECT_EQ(out.bits, 10);
        EXPECT_EQ(out.image.width, 5);
    }
}

// /dev/full opens but every write to it fails, so the error must name the path exactly as the user
// gave it, after both size lines have printed.
TEST(Centax, WriteFailureNamesTheUsersPath) {
    ScratchDir dir;
    write_file(dir.file("a.tif"), tiff_bytes(ramp(5, 3, 8), 8));
    EXPECT_EQ(run_program("centax", {"2", "0", "0", "a.tif", "/dev/full"}, "", dir.path),
              (RunResult{1, "5\t3\n5\t3\n", "/dev/full : file not stored.\n"}));
}

// Adjacent samples differ by odd amounts, so a midway blend lands on .5 and tests the rounding.
// For m=0 the inputs are 0 and 11, so smooth expects (0+11)/2+0.5 = 6 after truncation, while
// nearest expects 11, the upper neighbour.
TEST(Centax, BilinearBlendsNeighboursNearestTakesTheUpperHalf) {
    ScratchDir dir;
    Image input = make_image(10, 1, [](int x, int) { return x * 10 + (x % 2); });
    write_file(dir.file("a.tif"), tiff_bytes(input, 8));
    ASSERT_EQ(run_program("centax", {"4.5", "0", "0", "a.tif", "n.tif"}, "", dir.path).status, 0);
    ASSERT_EQ(run_program("centax-smooth", {"4.5", "0", "0", "a.tif", "s.tif"}, "", dir.path).status, 0);
    Image nearest = read_output(dir.file("n.tif")).image;
    Image smooth = read_output(dir.file("s.tif")).image;
    for (int m = 0; m < 9; ++m) {
        EXPECT_EQ(nearest.at(m, 0), input.at(m + 1, 0));
        EXPECT_EQ(smooth.at(m, 0), static_cast<int>((input.at(m, 0) + input.at(m + 1, 0)) / 2.0 + 0.5));
    }
}

// A TIFF stores its sizes in 32 bits: windows wider or taller than 65535 are
// written, and only a window that cannot be held in memory is refused, after
// both size lines and without touching the memory it claims.
TEST(Centax, WindowsBeyondSixteenBits) {
    for (const char* program : programs) {
        ScratchDir dir;
        Image wide = make_image(70000, 1, [](int x, int) { return x % 251; });
        write_file(dir.file("wide.tif"), tiff_bytes(wide, 8));
        // Base 35000 on width 70000 expects 69999 columns starting at input column 1.
        EXPECT_EQ(run_program(program, {"35000", "0", "0", "wide.tif", "wide.out"}, "", dir.path),
                  (RunResult{0, "70000\t1\n69999\t1\n", ""}))
            << program;
        Read out = read_output(dir.file("wide.out"));
        EXPECT_EQ(out.bits, 8);
        EXPECT_EQ(out.image.samples,
                  make_image(69999, 1, [&wide](int x, int) { return wide.at(x + 1, 0); }).samples)
            << program;

        Image tall = make_image(1, 70000, [](int, int y) { return y % 253; });
        write_file(dir.file("tall.tif"), tiff_bytes(tall, 8));
        // A 1-wide column with base 0 and step 0 must come back unchanged at 70000 rows.
        EXPECT_EQ(run_program(program, {"0", "0", "0", "tall.tif", "tall.out"}, "", dir.path),
                  (RunResult{0, "1\t70000\n1\t70000\n", ""}))
            << program;
        EXPECT_EQ(read_output(dir.file("tall.out")).image.samples, tall.samples) << program;
    }
}

// Each file claims enormous sizes but holds only 16 bytes of strip data; both size lines must
// print before the failure, the peak resident set must stay under 512 * 1024 kB, and no output may
// be created.
TEST(Centax, HugeClaimsEndAfterBothSizeLines) {
    struct Case {
        const char* name;
        std::uint32_t width, height, rows_per_strip;
        std::vector<std::string> args;
        RunResult expected;
    };
    const Case cases[] = {
        {"square_claim_centred",
         2147483647,
         2147483647,
         0,
         {"1073741824", "0", "0", "huge.tif", "out.tif"},
         {1, "2147483647\t2147483647\n2147483645\t2147483647\n", "memory allocation error.\n"}},
        {"square_claim_diagonal_axis",
         2147483647,
         2147483647,
         0,
         {"0", "1", "0", "huge.tif", "out.tif"},
         {1, "2147483647\t2147483647\n3037000497\t3037000498\n", "memory allocation error.\n"}},
        {"tall_claim_short_strip_table",
         1,
         1000000000,
         1,
         {"0", "0", "0", "huge.tif", "out.tif"},
         {1, "1\t1000000000\n1\t1000000000\n", "huge.tif : bad number of strip offset.\n"}},
    };
    for (const Case& c : cases) {
        for (const char* program : programs) {
            ScratchDir dir;
            TiffBuilder tiff;
            tiff.grey(c.width, c.height, 8);
            tiff.strips({std::string(16, '\x05')}, c.rows_per_strip);
            write_file(dir.file("huge.tif"), tiff.bytes());
            RunResult result = run_program(program, c.args, "", dir.path);
            EXPECT_EQ(result, c.expected) << c.name << ", " << program;
            EXPECT_LT(result.peak_rss_kb, 512 * 1024) << c.name << ", " << program;
            EXPECT_FALSE(file_exists(dir.file("out.tif"))) << c.name << ", " << program;
        }
    }
}
