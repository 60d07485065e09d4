// imcentax and imcentax-smooth as a user runs them: arguments, stack lists on
// standard input, the two size lines, messages, exit status and output bytes.
// Expected images come from a direct, unoptimised reading of the centring
// rules below, independent of the programs' row loops.
// Build and run: cmake --build --preset release && ctest --preset release -R '^imcentax_test\.'
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_files.h"

using namespace testing_support;

namespace {

// The exact usage line both programs print on standard error when the argument count is wrong; the
// no_arguments, two_arguments and six_arguments cases expect it with status 1 and nothing on
// standard output.
const std::string usage = "usage : imcentax base step null {org.img {new.img}}\n";

// Builds a 16-bit grey TIFF whose single strip holds every sample, so that centax and
// centax-smooth get the same image as the HiPic programs in the stack-list test.
std::string tiff_bytes(const Image& image) {
    TiffBuilder tiff;
    tiff.grey(image.width, image.height, 16);
    tiff.strips({pack_samples(image, 16)});
    return tiff.bytes();
}

// Reference centring: window, positions and both rules, straight from their definitions.
Image centre(const Image& in, double base, double step, int null, bool bilinear) {
    // With step >= 0, a is the axis's x in the last row, which is also its distance from column 0
    // there, and b is base - xmax, minus the distance from the last column in row 0. With step < 0
    // the two rows swap. The smaller distance sets the window, so the window can reach past the
    // nearer edge: wider_than_input gives a = 51.95 and b = -97, so half = 51 and the window is
    // 103 columns wide on a 100-column input.
    double xmax = in.width - 1, ymax = in.height - 1;
    double a = step >= 0 ? base + step * ymax : base;
    double b = step >= 0 ? base - xmax : base + step * ymax - xmax;
    // k is the length of (step, 1). Dividing a horizontal distance by k turns it into the distance
    // across the axis. c and cs form the unit vector along the axis, (cs, c), and (c, -cs) is the
    // unit vector across it.
    double k = std::sqrt(step * step + 1);
    // worked_5x3: a = 1 + 0.5 * 2 = 2, b = 1 - 4 = -3, k = 1.118, and min(2, 3) / 1.118 = 1.789
    // truncates to 1, giving an output width of 2 * 1 + 1 = 3.
    int half = static_cast<int>(std::fmin(std::fabs(a), std::fabs(b)) / k);
    // The axis runs from (x0, y0) in row 0 to (x1, y1) in the last row. An end that falls outside
    // columns 0..xmax is moved along the line to the edge column, which changes its y.
    // clipped_start (10 x 5, base -1, step 1) moves x0 from -1 to 0 and sets y0 = 1.
    double x0 = base, y0 = 0, x1 = base + step * ymax, y1 = ymax;
    if (step >= 0) {
        if (x0 < 0) x0 = 0, y0 = (0 - base) / step;
        if (x1 > xmax) x1 = xmax, y1 = (xmax - base) / step;
    } else {
        // negative_step_clipped (10 x 8, base 20, step -2): x0 = 20 is beyond xmax = 9, so it
        // becomes 9 and y0 becomes (9 - 20) / -2 = 5.5. x1 = 6 stays, so length = int(sqrt(9 +
        // 2.25)) = 3 and there are 4 output rows.
        if (x0 > xmax) x0 = xmax, y0 = (xmax - base) / step;
        if (x1 < 0) x1 = 0, y1 = (0 - base) / step;
    }
    // The truncated distance between the clipped ends. The output has length + 1 rows, one per
    // unit step along the axis starting at (x0, y0). For worked_5x3 this is int(sqrt(1 + 4)) = 2,
    // so 3 rows.
    int length = static_cast<int>(std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0)));
    double c = 1 / k, cs = c * step;
    // Any position outside the input reads as the null value. This is how the parts of the window
    // beyond the image get filled, and how the bilinear rule blends null in at the border.
    auto sample = [&](long x, long y) -> double {
        if (x < 0 || x >= in.width || y < 0 || y >= in.height) return null;
        return in.at(static_cast<int>(x), static_cast<int>(y));
    };
    // Samples are pushed with the axis row i outer and the column j inner, so out.at(j + half, i)
    // is the point j steps across the axis in row i.
    Image out{2 * half + 1, length + 1, {}};
    for (int i = 0; i <= length; ++i) {
        for (int j = -half; j <= half; ++j) {
            // Moving across the axis uses (c, -cs) and moving along it uses (cs, c), both starting
            // from the clipped start of the axis.
            double x = j * c + x0 + i * cs;
            double y = j * (-cs) + y0 + i * c;
            // floor(x + 0.5) rounds halves upward. With base 4.5 and step 0, column j sits at x =
            // j + 4.5 and takes input column j + 5, which is what HalfSampleBaseRoundsUpOrAverages
            // expects.
            if (!bilinear) {
                out.samples.push_back(static_cast<std::uint16_t>(
                    sample(static_cast<long>(std::floor(x + 0.5)), static_cast<long>(std::floor(y + 0.5)))));
                continue;
            }
            // The bilinear rule uses the four samples around the point, weighted by the fractional
            // parts fx and fy in [0, 1). Any neighbour outside the image counts as null.
            long ix = static_cast<long>(std::floor(x)), iy = static_cast<long>(std::floor(y));
            double fx = x - static_cast<double>(ix), fy = y - static_cast<double>(iy);
            double s00 = sample(ix, iy), s10 = sample(ix + 1, iy), s01 = sample(ix, iy + 1),
                   s11 = sample(ix + 1, iy + 1);
            double r = s00 + (s10 - s00) * fx + (s01 - s00) * fy + (s11 - s01 - s10 + s00) * fx * fy;
            // r lies between the smallest and largest of the four samples, so it is never negative
            // and truncating r + 0.5 rounds to nearest with halves up. Two neighbours 9 and 16 at
            // fx = 0.5 give 12.5 + 0.5, which stores 13, that is (9 + 16 + 1) / 2.
            out.samples.push_back(static_cast<std::uint16_t>(static_cast<int>(r + 0.5)));
        }
    }
    return out;
}

// The two size lines the programs print on standard output: the input width and height, then the
// output width and height, each pair separated by a tab.
std::string sizes(int w, int h, int ow, int oh) {
    return std::to_string(w) + "\t" + std::to_string(h) + "\n" + std::to_string(ow) + "\t" + std::to_string(oh) +
           "\n";
}

// Maps the bilinear flag of a parameterised case to the program that uses that rule.
std::string program(bool bilinear) { return bilinear ? "imcentax-smooth" : "imcentax"; }

// The x * y term keeps the samples from being a sum of a column part and a row part, and % 65536
// keeps each one within 16 bits.
Image ramp(int width, int height) {
    return make_image(width, height, [](int x, int y) { return (x * 977 + y * 131 + x * y * 7) % 65536; });
}

}  // namespace

// base, step and null are kept as text and passed to the program unchanged. The reference parses
// the same texts with strtod and atoi.
struct AxisCase {
    const char* name;
    int width, height;
    const char *base, *step, *null;
    int out_width, out_height;  // the window, worked out apart from the programs and the reference
};

// Lets a failing parameter print as its name rather than as raw bytes.
void PrintTo(const AxisCase& c, std::ostream* out) { *out << c.name; }

// Each AxisCase runs once with nearest samples and once bilinear, through testing::Combine below.
class ImcentaxAxes : public testing::TestWithParam<std::tuple<AxisCase, bool>> {};

TEST_P(ImcentaxAxes, OutputMatchesTheReferenceByteForByte) {
    const auto& [c, bilinear] = GetParam();
    ScratchDir dir;
    Image in = ramp(c.width, c.height);
    write_file(dir.file("in.img"), hipic_bytes(in, "a comment that is dropped"));
    RunResult result = run_program(program(bilinear), {c.base, c.step, c.null, "in.img", "out.img"}, "", dir.path);
    Image expected =
        centre(in, std::strtod(c.base, nullptr), std::strtod(c.step, nullptr), std::atoi(c.null), bilinear);
    // A successful run prints only the two size lines and nothing on standard error.
    EXPECT_EQ(result, (RunResult{0, sizes(c.width, c.height, c.out_width, c.out_height), ""}));
    // The reference's window must equal the size worked out by hand in the case, so that the
    // reference and the program cannot agree on the same wrong size.
    ASSERT_EQ(expected.width, c.out_width);
    ASSERT_EQ(expected.height, c.out_height);
    std::string bytes = read_file(dir.file("out.img"));
    // A 64-byte header plus 2 bytes per sample and no comment bytes, so the input's comment is not
    // carried into the output.
    EXPECT_EQ(bytes.size(), 64 + 2 * static_cast<std::size_t>(expected.width) * expected.height);
    EXPECT_TRUE(same_bytes(bytes, hipic_bytes(expected)));  // comment_length 0, header fields, samples
}

// Twelve cases times two rules. Test names get _nearest or _bilinear appended, for example
// worked_5x3_bilinear.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImcentaxAxes,
    testing::Combine(testing::Values(AxisCase{"worked_5x3", 5, 3, "1", "0.5", "0", 3, 3},
                                     AxisCase{"clipped_start", 10, 5, "-1", "1", "0", 5, 5},
                                     AxisCase{"tilted_right", 64, 48, "20.3", "0.21", "12345", 59, 49},
                                     AxisCase{"tilted_left", 64, 48, "40.7", "-0.33", "65535", 71, 50},
                                     AxisCase{"negative_step_clipped", 10, 8, "20", "-2", "7", 3, 4},
                                     AxisCase{"steep", 40, 60, "2", "0.9", "0", 55, 56},
                                     AxisCase{"wider_than_input", 100, 1000, "2", "0.05", "3", 103, 1001},
                                     AxisCase{"half_sample_base", 10, 6, "4.5", "0", "0", 9, 6},
                                     AxisCase{"edge_column_0", 9, 4, "0", "0", "0", 1, 4},
                                     AxisCase{"edge_last_column", 9, 4, "8", "0", "0", 1, 4},
                                     AxisCase{"single_row", 30, 1, "11.2", "0.4", "5", 21, 1},
                                     AxisCase{"leading_space_and_suffix", 33, 21, "  16.25xyz", "0.01e0", "  +9",
                                              31, 21}),
                     testing::Bool()),
    [](const auto& test_info) {
        return std::string(std::get<0>(test_info.param).name) +
               (std::get<1>(test_info.param) ? "_bilinear" : "_nearest");
    });

// out.at(m, i) is the point m - 1 steps across the axis in row i. The input sample at (x, y) is 10
// * y + x, so each expected value names the input position that was read.
TEST(Imcentax, WorkedExampleNearestSamples) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(make_image(5, 3, [](int x, int y) { return 10 * y + x; })));
    RunResult result = run_program("imcentax", {"1", "0.5", "0", "a.img", "b.img"}, "", dir.path);
    ASSERT_EQ(result.status, 0) << result;
    Image out = parse_hipic(read_file(dir.file("b.img")));
    EXPECT_EQ(out.at(0, 0), 0);   // (0.1056, 0.4472): column 0 of row 0
    EXPECT_EQ(out.at(1, 0), 1);   // (1, 0)
    EXPECT_EQ(out.at(2, 0), 2);   // (1.8944, -0.4472): column 2 of row 0
    EXPECT_EQ(out.at(0, 2), 21);  // (1, 2.2361): column 1 of row 2
}

// base 3 with step 0: half = min(3, 5) = 3, so the window is 7 wide and column j sits exactly on x
// = j. With no fractional part, both rules copy input columns 0 to 6 unchanged.
TEST(Imcentax, IntegerBaseCopiesTheColumnsAroundIt) {
    ScratchDir dir;
    Image in = ramp(9, 5);
    write_file(dir.file("a.img"), hipic_bytes(in));
    for (bool bilinear : {false, true}) {
        RunResult result = run_program(program(bilinear), {"3", "0", "0", "a.img", "b.img"}, "", dir.path);
        EXPECT_EQ(result, (RunResult{0, sizes(9, 5, 7, 5), ""}));
        Image out = parse_hipic(read_file(dir.file("b.img")));
        for (int y = 0; y < 5; ++y)
            for (int m = 0; m < 7; ++m) ASSERT_EQ(out.at(m, y), in.at(m, y)) << program(bilinear);
    }
}

// Width 10 with base 4.5: half = min(4.5, 4.5) = 4, so 9 columns at x = 0.5 to 8.5. Nearest takes
// the right-hand neighbour, while bilinear averages the two neighbours and rounds up.
TEST(Imcentax, HalfSampleBaseRoundsUpOrAverages) {
    ScratchDir dir;
    Image in = make_image(10, 2, [](int x, int y) { return x * x + y; });
    write_file(dir.file("a.img"), hipic_bytes(in));
    ASSERT_EQ(run_program("imcentax", {"4.5", "0", "0", "a.img", "n.img"}, "", dir.path).status, 0);
    ASSERT_EQ(run_program("imcentax-smooth", {"4.5", "0", "0", "a.img", "b.img"}, "", dir.path).status, 0);
    Image nearest = parse_hipic(read_file(dir.file("n.img")));
    Image smooth = parse_hipic(read_file(dir.file("b.img")));
    ASSERT_EQ(nearest.width, 9);
    for (int m = 0; m < 9; ++m) {
        EXPECT_EQ(nearest.at(m, 1), in.at(m + 1, 1));
        EXPECT_EQ(smooth.at(m, 1), (in.at(m, 1) + in.at(m + 1, 1) + 1) / 2);
    }
}

// The tilted window reaches rows above the image near its top corners. There bilinear mixes 65535
// with null 0 into values strictly between the two. The centre sample has all four neighbours
// inside the image and must come out as the full 65535.
TEST(Imcentax, SmoothKeepsFullScaleAndBlendsNullAtTheBorder) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(make_image(20, 20, [](int, int) { return 65535; })));
    ASSERT_EQ(run_program("imcentax-smooth", {"9.5", "0.3", "0", "a.img", "b.img"}, "", dir.path).status, 0);
    Image out = parse_hipic(read_file(dir.file("b.img")));
    bool blended = false, outside = false;
    for (std::uint16_t v : out.samples) {
        blended |= v > 0 && v < 65535;
        outside |= v == 0;
    }
    EXPECT_TRUE(blended && outside);
    EXPECT_EQ(out.at(out.width / 2, out.height / 2), 65535);
}

// The run prints the size lines once for the whole list. A third word on a line is not used as an
// output, and blank or space-only lines are skipped.
TEST(Imcentax, StackListIsProcessedLastLineFirst) {
    ScratchDir dir;
    for (const char* name : {"a", "b", "c"})
        write_file(dir.file(std::string(name) + ".img"), hipic_bytes(ramp(6, 4)));
    // a's output cannot be created, so the run stops there; c and b were written first.
    RunResult result = run_program("imcentax", {"2", "0", "0"},
                                   "a.img missing/a.img\n b.img  b2.img third\n\n   \nc.img c2.img\n", dir.path);
    // The width 5 comes from base 2 on a 6-wide input: half = min(2, 3) = 2.
    EXPECT_EQ(result, (RunResult{1, sizes(6, 4, 5, 4), "missing/a.img : can not create new file.\n"}));
    EXPECT_TRUE(file_exists(dir.file("c2.img")));
    EXPECT_TRUE(file_exists(dir.file("b2.img")));
    EXPECT_FALSE(file_exists(dir.file("third")));
}

// A stack list in which one line's output would destroy what another line is
// still to read, or two lines would write one file, is refused before
// anything is written: by device and inode for existing files (whatever the
// spelling, through symbolic and hard links), by resolved path for outputs
// that do not exist yet. In-place lines and outputs that are not regular
// files (/dev/null on every line) stay allowed. The same for the HiPic and
// the TIFF programs: they share the stack list.
TEST(StackList, OutputsThatWouldDestroyAnotherLinesInputAreRefused) {
    // One stack list and the message it must produce. All of the files it names are set up per
    // case further down.
    struct Case {
        const char* name;
        std::string list;  // EXT stands for the image's extension
        std::string err;   // empty: the run succeeds
    };
    const Case cases[] = {
        {"output_is_another_lines_input", "a.EXT b.EXT\nc.EXT a.EXT\n",
         "a.EXT : output is an input of another line.\n"},
        {"other_spelling", "a.EXT b.EXT\nc.EXT ./a.EXT\n", "./a.EXT : output is an input of another line.\n"},
        {"symbolic_link", "a.EXT b.EXT\nc.EXT link.EXT\n", "link.EXT : output is an input of another line.\n"},
        {"hard_link", "hard.EXT b.EXT\nc.EXT a.EXT\n", "a.EXT : output is an input of another line.\n"},
        {"in_place_file_read_again", "a.EXT\na.EXT b.EXT\n", "a.EXT : output is an input of another line.\n"},
        {"in_place_twice", "a.EXT\nc.EXT\n./a.EXT\n", "a.EXT : output is an input of another line.\n"},
        {"new_output_twice", "a.EXT x.EXT\nb.EXT x.EXT\n", "x.EXT : output named on two lines.\n"},
        {"new_output_twice_through_a_directory_link", "a.EXT out/x.EXT\nb.EXT again/x.EXT\n",
         "again/x.EXT : output named on two lines.\n"},
        {"existing_output_twice", "a.EXT old.EXT\nb.EXT ./old.EXT\n", "./old.EXT : output named on two lines.\n"},
        {"in_place_lines", "a.EXT\nb.EXT\nc.EXT\n", ""},
        {"same_input_two_outputs", "a.EXT x.EXT\na.EXT y.EXT\n", ""},
        {"device_on_every_line", "a.EXT /dev/null\nb.EXT /dev/null\nc.EXT /dev/null\n", ""},
    };
    const Image image = ramp(6, 4);
    struct Format {
        const char* extension;
        std::string bytes;
        std::vector<const char*> programs;
    };
    // Both file families take the same cases, since their programs share the stack-list checks.
    const Format formats[] = {
        {"img", hipic_bytes(image), {"imcentax", "imcentax-smooth"}},
        {"tif", tiff_bytes(image), {"centax", "centax-smooth"}},
    };
    for (const Format& format : formats) {
        for (const char* program : format.programs) {
            for (const Case& c : cases) {
                // Replaces every EXT in a text with this format's extension.
                auto with_extension = [&format](std::string text) {
                    for (std::size_t at; (at = text.find("EXT")) != std::string::npos;)
                        text.replace(at, 3, format.extension);
                    return text;
                };
                // A fresh directory for each case. link.EXT is a symbolic link to a, hard.EXT is a
                // hard link to a, and again is a directory link to out, so that different
                // spellings name one file.
                ScratchDir dir;
                for (const char* name : {"a", "b", "c", "old"})
                    write_file(dir.file(name + std::string(".") + format.extension), format.bytes);
                std::filesystem::create_symlink(with_extension("a.EXT"), dir.file(with_extension("link.EXT")));
                std::filesystem::create_hard_link(dir.file(with_extension("a.EXT")),
                                                  dir.file(with_extension("hard.EXT")));
                std::filesystem::create_directory(dir.file("out"));
                std::filesystem::create_directory_symlink("out", dir.file("again"));
                // a, b, c and old were all written from the same bytes, so this one copy is the
                // expected content of each kept file.
                const std::string original = read_file(dir.file(with_extension("a.EXT")));
                RunResult result = run_program(program, {"2", "0", "0"}, with_extension(c.list), dir.path);
                const std::string what = std::string(program) + ", " + c.name;
                if (c.err.empty()) {
                    EXPECT_EQ(result.status, 0) << what << ": " << result;
                    continue;
                }
                // A refused list prints no size lines at all. This shows the check comes before
                // any image is read.
                EXPECT_EQ(result, (RunResult{1, "", with_extension(c.err)})) << what;
                for (const char* kept : {"a.EXT", "b.EXT", "old.EXT"})
                    EXPECT_EQ(read_file(dir.file(with_extension(kept))), original) << what << ": " << kept;
                // No output the refused list names may exist afterwards, not even one from a line
                // that would have run first.
                for (const char* written : {"x", "y", "out/x"})
                    EXPECT_FALSE(file_exists(dir.file(written + std::string(".") + format.extension)))
                        << what << ": " << written;
            }
        }
    }
}

// A single path rewrites the file in place. The dropped comment, the unchanged width and the kept
// 0640 mode show the file was replaced as a whole.
TEST(Imcentax, InPlaceRewriteReplacesTheFileAndKeepsItsMode) {
    ScratchDir dir;
    Image in = ramp(7, 3);
    for (const char* name : {"one.img", "two.img"}) {
        write_file(dir.file(name), hipic_bytes(in, "old comment"));
        chmod(dir.file(name).c_str(), 0640);
    }
    EXPECT_EQ(run_program("imcentax", {"3", "0", "0", "one.img"}, "", dir.path).status, 0);
    EXPECT_EQ(run_program("imcentax-smooth", {"3", "0", "0"}, "two.img\n", dir.path).status, 0);
    for (const char* name : {"one.img", "two.img"}) {
        std::string comment = "unset";
        Image out = parse_hipic(read_file(dir.file(name)), &comment);
        EXPECT_EQ(comment, "");
        EXPECT_EQ(out.width, 7);
        struct stat info {};
        stat(dir.file(name).c_str(), &info);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
    // Only the two images remain, so nothing written alongside them during the rewrite is left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);  // no temporary left
}

TEST(Imcentax, FailedInPlaceRewriteLeavesTheOriginalIntact) {
    ScratchDir dir;
    // A 7 x 3 image has 42 sample bytes. Keeping 64 + 40 + 1 bytes cuts it in the middle of its
    // last sample.
    std::string truncated = hipic_bytes(ramp(7, 3)).substr(0, 64 + 2 * 20 + 1);
    write_file(dir.file("t.img"), truncated);
    RunResult result = run_program("imcentax", {"3", "0", "0", "t.img"}, "", dir.path);
    // The size lines come out before the samples are read, so a read failure follows them. base 3
    // on width 7 keeps all 7 columns.
    EXPECT_EQ(result, (RunResult{1, sizes(7, 3, 7, 3), "t.img : unexpected end of file.\n"}));
    EXPECT_TRUE(same_bytes(read_file(dir.file("t.img")), truncated));
    // A failed rewrite leaves the truncated file as the only entry in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(Imcentax, WriteFailureIsReported) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(ramp(300, 300)));
    // Writing to /dev/full fails. The message comes after both size lines; base 150 on width 300
    // gives half = min(150, 149) = 149, so 299 columns.
    RunResult result = run_program("imcentax-smooth", {"150", "0", "0", "a.img", "/dev/full"}, "", dir.path);
    EXPECT_EQ(result, (RunResult{1, sizes(300, 300, 299, 300), "/dev/full : file not stored.\n"}));
}

struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    RunResult expected;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// Each case is run with both programs and must produce the same result from each.
class ImcentaxMessages : public testing::TestWithParam<MessageCase> {};

// Files in the scratch directory: good.img (6 x 4), other.img (5 x 4),
// zero.img (width 0), short.img (header only), wide.img (header claiming
// 65535 x 65535 with a few samples).
TEST_P(ImcentaxMessages, EndsWithTheMessage) {
    const MessageCase& c = GetParam();
    ScratchDir dir;
    write_file(dir.file("good.img"), hipic_bytes(ramp(6, 4)));
    write_file(dir.file("other.img"), hipic_bytes(ramp(5, 4)));
    write_file(dir.file("zero.img"), hipic_header(0, 0, 4, 2));
    write_file(dir.file("short.img"), hipic_header(0, 6, 4, 2));
    write_file(dir.file("wide.img"), hipic_header(0, 65535, 65535, 2) + std::string(100, '\x01'));
    write_file(dir.file("one.img"), hipic_bytes(ramp(1, 1)));
    for (bool bilinear : {false, true}) {
        RunResult result = run_program(program(bilinear), c.args, c.input, dir.path);
        EXPECT_EQ(result, c.expected) << program(bilinear);
    }
    // No case may create out.img, because every one fails before or while opening it.
    EXPECT_FALSE(file_exists(dir.file("out.img")));
}

// 2047 characters is the longest line accepted as a path. One more character, or a last line with
// no newline, gives "too long path name(s).".
const std::string long_line = std::string(2047, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, ImcentaxMessages,
    testing::Values(
        MessageCase{"no_arguments", {}, "", {1, "", usage}},
        MessageCase{"two_arguments", {"1", "0"}, "", {1, "", usage}},
        MessageCase{"six_arguments", {"1", "0", "0", "a", "b", "c"}, "", {1, "", usage}},
        MessageCase{
            "null_too_large_before_files", {"1", "0", "65536", "missing.img"}, "", {1, "", "bad null value.\n"}},
        MessageCase{"null_negative", {"1", "0", "-1"}, "good.img\n", {1, "", "bad null value.\n"}},
        MessageCase{"null_2_to_32_does_not_wrap",
                    {"1", "0", "4294967296", "good.img", "out.img"},
                    "",
                    {1, "", "bad null value.\n"}},
        MessageCase{"null_20_digits",
                    {"1", "0", "99999999999999999999", "good.img", "out.img"},
                    "",
                    {1, "", "bad null value.\n"}},
        MessageCase{"empty_list", {"1", "0", "0"}, "", {1, "", "no path name.\n"}},
        MessageCase{"blank_lines_only", {"1", "0", "0"}, "\n   \n\t\n", {1, "", "no path name.\n"}},
        MessageCase{
            "last_line_without_newline", {"1", "0", "0"}, "good.img out.img", {1, "", "too long path name(s).\n"}},
        MessageCase{
            "line_of_2048_characters", {"1", "0", "0"}, long_line + "x\n", {1, "", "too long path name(s).\n"}},
        MessageCase{"line_of_2047_characters_is_a_path",
                    {"1", "0", "0"},
                    long_line + "\n",
                    {1, "", long_line + " : file not found.\n"}},
        MessageCase{"missing_file",
                    {"1", "0", "0"},
                    "good.img out.img\nmissing.img\n",
                    {1, "", "missing.img : file not found.\n"}},
        MessageCase{"size_mismatch_before_any_output",
                    {"1", "0", "0"},
                    "good.img out.img\nother.img out.img\n",
                    {1, "", "other.img : image size not match.\n"}},
        MessageCase{"later_width_0_is_bad_size",
                    {"1", "0", "0"},
                    "good.img out.img\nzero.img\n",
                    {1, "", "zero.img : bad image size.\n"}},
        MessageCase{"axis_misses_image",
                    {"-1", "0", "0", "good.img", "out.img"},
                    "",
                    {1, "6\t4\n", "bad rotation axis.\n"}},
        MessageCase{"axis_right_of_image",
                    {"5.01", "0", "0", "good.img", "out.img"},
                    "",
                    {1, "6\t4\n", "bad rotation axis.\n"}},
        MessageCase{
            "base_nan", {"nan", "0", "0", "good.img", "out.img"}, "", {1, "6\t4\n", "bad rotation axis.\n"}},
        MessageCase{
            "step_infinite", {"2", "inf", "0", "good.img", "out.img"}, "", {1, "6\t4\n", "bad rotation axis.\n"}},
        MessageCase{
            "huge_base", {"1e308", "0", "0", "good.img", "out.img"}, "", {1, "6\t4\n", "bad rotation axis.\n"}},
        MessageCase{"axis_a_hair_beside_a_one_sample_image",
                    {"1e-208", "1e-308", "0", "one.img", "out.img"},
                    "",
                    {1, "1\t1\n", "bad rotation axis.\n"}},
        MessageCase{"window_taller_than_65535",
                    {"0", "0.5", "0", "wide.img", "out.img"},
                    "",
                    {1, "65535\t65535\n", "too large output image.\n"}},
        MessageCase{"huge_claim_fails_at_first_missing_sample",
                    {"100", "0", "0", "wide.img", "out.img"},
                    "",
                    {1, "65535\t65535\n201\t65535\n", "wide.img : unexpected end of file.\n"}},
        MessageCase{"header_only_file",
                    {"1", "0", "0", "short.img", "out.img"},
                    "",
                    {1, "6\t4\n3\t4\n", "short.img : unexpected end of file.\n"}},
        MessageCase{"output_directory_missing",
                    {"1", "0", "0", "good.img", "no/such/dir.img"},
                    "",
                    {1, "6\t4\n3\t4\n", "no/such/dir.img : can not create new file.\n"}}),
    [](const testing::TestParamInfo<MessageCase>& test_info) { return test_info.param.name; });

// One header to try, and the message expected after "f.img : ".
struct HeaderCase {
    const char* name;
    std::string bytes;
    std::string message;  // empty: accepted
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class ImcentaxHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(ImcentaxHeaders, ChecksTheHeaderInOrder) {
    const HeaderCase& c = GetParam();
    ScratchDir dir;
    write_file(dir.file("f.img"), c.bytes);
    // base 0 and step 0 give half = min(0, 1) = 0, so on a 2 x 2 image the output is input column
    // 0, 1 wide and 2 high.
    RunResult result = run_program("imcentax", {"0", "0", "0", "f.img", "out.img"}, "", dir.path);
    if (c.message.empty()) {
        EXPECT_EQ(result.status, 0) << result;
        Image out = parse_hipic(read_file(dir.file("out.img")));
        ASSERT_EQ(out.height, 2);
        // The expected values are the first sample of each row in samples_2x2.
        EXPECT_EQ(out.at(0, 0), 0xFFFF);
        EXPECT_EQ(out.at(0, 1), 0x0201);
    } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "f.img : " + c.message + "\n");
    }
}

const std::string samples_2x2 = std::string("\xFF\xFF\x07\x00\x01\x02\x08\x00", 8);

// The header is checked field by field: magic, comment length, size, type, the rest of the header,
// the comment, then the samples. Each cut shows which field is read next. Bytes after the last
// sample are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImcentaxHeaders,
    testing::Values(
        HeaderCase{"empty_file", "", "bad magic number."},
        HeaderCase{"first_byte_wrong", "XM", "bad magic number."},
        HeaderCase{"second_byte_missing", "I", "bad magic number."},
        HeaderCase{"comment_length_cut", "IM\x01", "bad comment length."},
        HeaderCase{"width_0", hipic_header(0, 0, 2, 2), "bad image size."},
        HeaderCase{"height_0", hipic_header(0, 2, 0, 2), "bad image size."},
        HeaderCase{"height_cut", hipic_header(0, 2, 2, 2).substr(0, 7), "bad image size."},
        HeaderCase{"ends_after_height", hipic_header(0, 2, 2, 2).substr(0, 8), "bad image type."},
        HeaderCase{"type_0", hipic_header(0, 2, 2, 0) + samples_2x2, "bad image type."},
        HeaderCase{"type_1", hipic_header(0, 2, 2, 1) + samples_2x2, "bad image type."},
        HeaderCase{"type_3", hipic_header(0, 2, 2, 3) + samples_2x2, "bad image type."},
        HeaderCase{"ends_in_reserved_bytes", hipic_header(0, 2, 2, 2).substr(0, 20), "unexpected end of file."},
        HeaderCase{"ends_in_comment", hipic_header(9, 2, 2, 2) + "abc", "unexpected end of file."},
        HeaderCase{"odd_last_byte", hipic_header(0, 2, 2, 2) + samples_2x2.substr(0, 7),
                   "unexpected end of file."},
        HeaderCase{"valid", hipic_header(0, 2, 2, 2) + samples_2x2, ""},
        HeaderCase{"extra_bytes_ignored", hipic_header(0, 2, 2, 2) + samples_2x2 + "trailing", ""},
        HeaderCase{"comment_65535", hipic_header(65535, 2, 2, 2) + std::string(65535, 'c') + samples_2x2, ""}),
    [](const testing::TestParamInfo<HeaderCase>& test_info) { return test_info.param.name; });

// The header claims 65535 x 65535 samples but only 500 follow. The missing data must be reported
// within 5 s of wall time, so the run may not work through the whole claimed size first.
TEST(Imcentax, HugeClaimFailsQuickly) {
    ScratchDir dir;
    write_file(dir.file("wide.img"), hipic_header(0, 65535, 65535, 2) + std::string(1000, '\0'));
    auto start = std::chrono::steady_clock::now();
    RunResult result = run_program("imcentax-smooth", {"32767", "0", "0", "wide.img", "out.img"}, "", dir.path);
    EXPECT_EQ(result.err, "wide.img : unexpected end of file.\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
