// toimg run as a user runs it: TIFF files built byte by byte (and, with
// libtiff present, written by libtiff in every variant it offers) are
// converted, and the HiPic bytes, messages and exit status are checked.
// Build and run: cmake --build --preset release && ctest --preset release -R '^toimg_test\.'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_files.h"

#ifdef HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace testing_support;

namespace {

// `stored` separates "no output file" from "an empty output file"; `output` stays empty unless the
// file exists.
struct Conversion {
    RunResult run;
    bool stored = false;  // an output file exists
    std::string output;   // its bytes
};

// Converts `tiff` as "toimg in.tif out.img" in a scratch directory.
Conversion convert(const std::string& tiff, const std::string& output_name = "out.img") {
    // Every conversion gets its own directory, so a file left by one call cannot satisfy the next.
    ScratchDir dir;
    write_file(dir.file("in.tif"), tiff);
    Conversion result;
    result.run = run_program("toimg", {"in.tif", output_name}, "", dir.path);
    result.stored = file_exists(dir.file(output_name));
    // Reading only when the file exists lets the fault tests check that nothing was created.
    if (result.stored) result.output = read_file(dir.file(output_name));
    return result;
}

Image converted_image(const Conversion& conversion) {
    // EXPECT rather than ASSERT, so the samples are still parsed and compared after a failing run,
    // which shows both faults at once.
    EXPECT_EQ(conversion.run.status, 0) << conversion.run;
    return parse_hipic(conversion.output);
}

// One strip holds every row, packed at `bits` per sample in the byte order `big` selects.
TiffBuilder uncompressed(const Image& image, int bits, bool big = false) {
    TiffBuilder tiff;
    tiff.big = big;
    tiff.grey(image.width, image.height, bits);
    tiff.strips({pack_samples(image, bits, big)});
    return tiff;
}

Image ramp(int width, int height, int bits) {
    // The mask keeps each value inside the depth. At 4 bits, x = 1 and y = 1 give 7 + 13 + 3 = 23,
    // and 23 & 15 = 7.
    return make_image(width, height, [bits](int x, int y) { return (x * 7 + y * 13 + 3) & ((1 << bits) - 1); });
}

}  // namespace

TEST(Toimg, EightBitImageGivesTheDocumentedBytes) {
    Image image = make_image(2, 1, [](int x, int) { return x == 0 ? 1 : 255; });
    Conversion result = convert(uncompressed(image, 8).bytes());
    // The 64-byte header is 14 bytes plus 50 zeros. It holds the comment length 0 at bytes 2-3,
    // the width 2 at 4-5 and the height 1 at 6-7, all little-endian. The samples 1 and 255 follow
    // as 16-bit little-endian words.
    std::string expected =
        std::string("IM\0\0\2\0\1\0\0\0\0\0\2\0", 14) + std::string(50, '\0') + std::string("\1\0\xFF\0", 4);
    EXPECT_EQ(result.run, (RunResult{0, "", ""}));
    EXPECT_TRUE(same_bytes(result.output, expected));
}

TEST(Toimg, DescriptionBecomesTheCommentUpToItsNul) {
    struct Case {
        std::string stored;   // ImageDescription bytes as stored (count = their number)
        std::string comment;  // expected HiPic comment
    };
    const Case cases[] = {
        {std::string(""), ""},               // count 0: an empty text
        {std::string("\0", 1), ""},          // count 1
        {std::string("ab"), "ab"},           // no terminator stored
        {std::string("abc\0", 4), "abc"},    // count 4: still inside the entry
        {std::string("abcd\0", 5), "abcd"},  // count 5: at its own offset
        {std::string("ab\0cd\0", 6), "ab"},  // the text ends at the first NUL
    };
    // The samples are checked in every case, so the text's count and location must never shift the
    // pixel data.
    Image image = ramp(3, 2, 8);
    for (const Case& c : cases) {
        TiffBuilder tiff = uncompressed(image, 8);
        tiff.description(c.stored);
        Conversion result = convert(tiff.bytes());
        std::string comment;
        Image converted = parse_hipic(result.output, &comment);
        EXPECT_EQ(result.run.status, 0) << result.run;
        EXPECT_EQ(comment, c.comment) << "count " << c.stored.size();
        EXPECT_EQ(converted.samples, image.samples) << "count " << c.stored.size();
    }
}

TEST(Toimg, LongDescriptionIsCutToWhatTheHeaderHolds) {
    TiffBuilder tiff = uncompressed(ramp(2, 2, 8), 8);
    // The header stores the comment length in 16 bits, so 70000 characters are cut to 65535. The
    // NUL at the end lies beyond the cut.
    tiff.description(std::string(70000, 'x') + '\0');
    Conversion result = convert(tiff.bytes());
    std::string comment;
    parse_hipic(result.output, &comment);
    EXPECT_EQ(result.run.status, 0);
    EXPECT_EQ(comment, std::string(65535, 'x'));
}

TEST(Toimg, OutputNameBeginningWithDashMeansStandardOutput) {
    Image image = ramp(5, 3, 16);
    std::string tiff = uncompressed(image, 16).bytes();
    // A normal file conversion gives the reference bytes that standard output must match exactly.
    std::string file_output = convert(tiff).output;
    for (std::string name : {"-", "-x.img"}) {
        ScratchDir dir;
        write_file(dir.file("in.tif"), tiff);
        RunResult run = run_program("toimg", {"in.tif", name}, "", dir.path);
        EXPECT_EQ(run, (RunResult{0, file_output, ""})) << name;
        // No file may appear under either name, not even "-x.img".
        EXPECT_FALSE(file_exists(dir.file(name)));
    }
}

TEST(Toimg, WrongArgumentCountGivesUsage) {
    // Zero, one and three arguments: only exactly two are accepted.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"a.tif"}, {"a.tif", "b.img", "c"}})
        EXPECT_EQ(run_program("toimg", args), (RunResult{1, "", "usage : toimg TIFF HiPic\n"}));
}

TEST(Toimg, UnwritableOutputIsReported) {
    ScratchDir dir;
    write_file(dir.file("in.tif"), uncompressed(ramp(4, 4, 8), 8).bytes());
    // A missing directory fails at opening. /dev/full opens but fails at writing. Both must give
    // the same message.
    EXPECT_EQ(run_program("toimg", {"in.tif", "no/such/dir.img"}, "", dir.path),
              (RunResult{1, "", "file not stored.\n"}));
    EXPECT_EQ(run_program("toimg", {"in.tif", "/dev/full"}, "", dir.path),
              (RunResult{1, "", "file not stored.\n"}));
}

TEST(Toimg, ImageTooLargeForTheHeaderIsRefusedBeforeTheOutputExists) {
    // 65536 in either dimension does not fit the 16-bit header fields.
    for (auto [width, height] : {std::pair{65536u, 1u}, {1u, 65536u}}) {
        TiffBuilder tiff;
        tiff.grey(width, height, 8);
        // The one-byte strip is far too short, yet the size is refused first, before the output is
        // opened.
        tiff.strips({"x"});
        Conversion result = convert(tiff.bytes());
        EXPECT_EQ(result.run, (RunResult{1, "", "too large image size.\n"}));
        EXPECT_FALSE(result.stored);
    }
}

// Faults found while probing leave no output; faults found while decoding
// leave the header and comment.
TEST(Toimg, FaultsAreReportedWithTheirMessages) {
    // `leaves_header` is true for faults found while decoding, when the header and comment have
    // already been written.
    struct Case {
        const char* name;
        std::function<std::string()> file;
        const char* message;
        bool leaves_header;
    };
    Image image = ramp(3, 7, 8);
    // Each case gets a fresh builder per call, with the description "abcdef" so a surviving
    // comment can be recognised. The factories capture `image` by reference and are only called
    // inside this test, while it lives.
    auto with = [&image](std::function<void(TiffBuilder&)> change) {
        return [&image, change] {
            TiffBuilder tiff = uncompressed(image, 8);
            tiff.description(std::string("abcdef\0", 7));
            change(tiff);
            return tiff.bytes();
        };
    };
    // Tag numbers are the TIFF ones: 256 width, 257 height, 258 bits per sample, 259 compression,
    // 262 photometric, 266 fill order, 270 description, 273 strip offsets, 277 samples per pixel,
    // 278 rows per strip, 279 strip byte counts, 284 planar configuration, 317 predictor.
    auto without = [&with](std::uint16_t tag) { return with([tag](TiffBuilder& t) { t.remove(tag); }); };
    auto replaced = [&with](std::uint16_t tag, std::uint16_t type, std::uint32_t v) {
        return with([=](TiffBuilder& t) {
            // The old entry is removed first, since with two entries for one tag the first wins
            // (see TagsInAnotherFormCountAsAbsent).
            t.remove(tag);
            t.value(tag, type, v);
        });
    };
    // Only two bytes, yet "bad magic number", not end of file: the magic bytes are judged as soon
    // as they are read. A truncated offset after a valid magic gives end of file.
    const Case cases[] = {
        {"empty file", [] { return std::string(); }, "unexpected end of file.", false},
        {"HiPic file", [] { return hipic_bytes(make_image(2, 2, [](int, int) { return 0; })); },
         "bad magic number.", false},
        {"first byte", [] { return std::string("JJ\x2A\0\x08\0\0\0", 8); }, "bad magic number.", false},
        {"second byte", [] { return std::string("IM", 2); }, "bad magic number.", false},
        {"not 42", [] { return std::string("II\x2B\0\x08\0\0\0", 8); }, "bad magic number.", false},
        {"truncated header", [] { return std::string("II\x2A\0\x08\0", 6); }, "unexpected end of file.", false},
        {"no width", without(256), "missing image size.", false},
        {"no height", without(257), "missing image size.", false},
        {"width 0", replaced(256, tiff_short, 0), "missing image size.", false},
        {"width as two values", with([](TiffBuilder& t) {
             // A width with two values counts as no width at all.
             t.remove(256);
             t.values(256, tiff_short, {3, 3});
         }),
         "missing image size.", false},
        {"height 2^31", replaced(257, tiff_long, 0x80000000u), "too large image size.", false},
        {"17 bits", replaced(258, tiff_short, 17), "bad bits per sample.", false},
        {"0 bits", replaced(258, tiff_short, 0), "bad bits per sample.", false},
        {"description beyond the file", with([](TiffBuilder& t) {
             // The description entry is replaced by one whose text, per the case name, lies beyond
             // the file's end. This is found while probing, so no output file exists.
             t.remove(270);
             t.raw(270, tiff_ascii, 1000, 10);
         }),
         "missing image description.", false},
        {"compression 7", replaced(259, tiff_short, 7), "unknown image compression method.", true},
        {"no photometric", without(262), "bad photometric interpretation.", true},
        {"photometric 2", replaced(262, tiff_short, 2), "bad photometric interpretation.", true},
        {"fill order 3", replaced(266, tiff_short, 3), "unknown fill order.", true},
        {"samples per pixel 3", replaced(277, tiff_short, 3), "bad samples per pixel.", true},
        {"rows per strip 0", replaced(278, tiff_long, 0), "bad rows per strip.", true},
        {"planar configuration 2", replaced(284, tiff_short, 2), "bad planar configuration.", true},
        {"predictor 3", replaced(317, tiff_short, 3), "unknown differencing predictor.", true},
        {"no strip offsets", without(273), "missing strip offset.", true},
        {"no strip byte counts", without(279), "missing strip bytes count.", true},
        {"ASCII strip offsets", replaced(273, tiff_ascii, 8), "missing strip offset.", true},
        {"offsets checked first", with([](TiffBuilder& t) { t.value(278, tiff_short, 3); }),
         "bad number of strip offset.", true},
        {"byte counts short of the rows", with([](TiffBuilder& t) {
             // 3 by 7 samples at 8 bits need 21 bytes; a count of 20 falls one short.
             t.remove(279);
             t.value(279, tiff_long, 20);
         }),
         "too few codes.", true},
        {"strip beyond the file", with([](TiffBuilder& t) {
             // An offset far past the end makes the strip read run out of file during decoding.
             t.remove(273);
             t.value(273, tiff_long, 100000);
         }),
         "unexpected end of file.", true},
        {"RGB file", with([](TiffBuilder& t) {
             // Photometric 2 is the first thing found wrong, ahead of the three-value bits per
             // sample and the 3 samples per pixel.
             t.remove(258);
             t.remove(262);
             t.values(258, tiff_short, {8, 8, 8});
             t.value(262, tiff_short, 2);
             t.value(277, tiff_short, 3);
         }),
         "bad photometric interpretation.", true},
    };
    // What a decoding fault leaves behind: the header with comment length 6, width 3 and height 7,
    // then the comment, and no samples.
    std::string header_and_comment =
        std::string("IM\6\0\3\0\7\0\0\0\0\0\2\0", 14) + std::string(50, '\0') + "abcdef";
    for (const Case& c : cases) {
        Conversion result = convert(c.file());
        EXPECT_EQ(result.run, (RunResult{1, "", std::string("in.tif : ") + c.message + "\n"})) << c.name;
        EXPECT_EQ(result.stored, c.leaves_header) << c.name;
        if (c.leaves_header) {
            EXPECT_TRUE(same_bytes(result.output, header_and_comment)) << c.name;
        }
    }
    ScratchDir dir;
    // A missing input is reported with its name, and no output file is created.
    EXPECT_EQ(run_program("toimg", {"missing.tif", "out.img"}, "", dir.path),
              (RunResult{1, "", "missing.tif : file not found.\n"}));
    EXPECT_FALSE(file_exists(dir.file("out.img")));
}

TEST(Toimg, TagsInAnotherFormCountAsAbsent) {
    Image image = ramp(4, 3, 8);
    // A LONG compression reads as uncompressed, a fill order of two values as 1.
    TiffBuilder tiff = uncompressed(image, 8);
    tiff.value(259, tiff_long, 5);
    tiff.values(266, tiff_short, {2, 2});
    // A LONG predictor of 7 is also read as absent, so it does not give "unknown differencing
    // predictor".
    tiff.value(317, tiff_long, 7);
    EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, image.samples);
    // The first of two entries with the same tag wins.
    TiffBuilder twice = uncompressed(image, 8);
    twice.remove(262);
    twice.value(262, tiff_short, 1);
    // The first photometric entry (1) wins. Were the second (2) used, the conversion would fail
    // with "bad photometric interpretation".
    twice.value(262, tiff_short, 2);
    EXPECT_EQ(converted_image(convert(twice.bytes())).samples, image.samples);
}

TEST(Toimg, EveryDepthUnpacksInBothByteOrders) {
    // 16 depths, 5 widths and 2 byte orders make 160 conversions. Widths such as 13 at 1 bit leave
    // padding bits at each row's end (13 bits in 2 bytes).
    for (int bits = 1; bits <= 16; ++bits)
        for (int width : {1, 3, 5, 8, 13})
            for (bool big : {false, true}) {
                Image image = ramp(width, 3, bits);
                Image converted = converted_image(convert(uncompressed(image, bits, big).bytes()));
                EXPECT_EQ(converted.samples, image.samples)
                    << bits << " bits, width " << width << (big ? " MM" : " II");
            }
}

TEST(Toimg, PackingExamples) {
    struct Case {
        int bits;
        int width;
        std::string stored;
        std::vector<std::uint16_t> samples;
    };
    // Samples are packed from the high bits first. 0x12 0x34 at 4 bits give 1, 2, 3, 4. 0xAB 0xCD
    // 0xEF at 12 bits give 0xABC and 0xDEF. 0xBF is 1011 1111, whose first three bits are 1, 0, 1.
    // At 16 bits the default little-endian order turns 34 12 into 0x1234.
    const Case cases[] = {
        {4, 4, "\x12\x34", {1, 2, 3, 4}},
        {12, 2, "\xAB\xCD\xEF", {0xABC, 0xDEF}},
        {1, 3, "\xBF", {1, 0, 1}},
        {16, 1, "\x34\x12", {0x1234}},
    };
    for (const Case& c : cases) {
        TiffBuilder tiff;
        tiff.grey(c.width, 1, c.bits);
        tiff.strips({c.stored});
        EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, c.samples) << c.bits << " bits";
    }
    TiffBuilder big;
    big.big = true;
    big.grey(1, 1, 16);
    // In big-endian order the same value 0x1234 is stored as 12 34.
    big.strips({"\x12\x34"});
    EXPECT_EQ(converted_image(convert(big.bytes())).samples, std::vector<std::uint16_t>{0x1234});
}

TEST(Toimg, TwelveBitRowsOfOddWidthStartOnAFreshByte) {
    TiffBuilder tiff;
    tiff.grey(1, 2, 12);
    // A 12-bit row of one sample takes two bytes, and its low 4 bits are padding. The second row
    // starts on a fresh byte: AB C0 gives 0xABC and DE F0 gives 0xDEF.
    tiff.strips({"\xAB\xC0\xDE\xF0"});
    EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, (std::vector<std::uint16_t>{0xABC, 0xDEF}));
}

TEST(Toimg, HorizontalDifferencingAddsModuloTheDepth) {
    struct Case {
        int bits;
        std::string stored;
        std::vector<std::uint16_t> samples;
    };
    // Each stored value after the first is added to its left neighbour modulo 2^bits. At 8 bits:
    // 10, 10 + 250 = 260 → 4, 4 + 10 = 14. At 4 bits: 15, 15 + 1 → 0. At 16 bits: 65535 + 2 → 1.
    // At 1 bit: 1, 1 + 1 → 0.
    const Case cases[] = {
        {8, "\x0A\xFA\x0A", {10, 4, 14}},
        {4, "\xF1", {15, 0}},
        {16, std::string("\xFF\xFF\x02\x00", 4), {65535, 1}},
        {1, "\xC0", {1, 0}},
    };
    for (const Case& c : cases) {
        TiffBuilder tiff;
        tiff.grey(static_cast<std::uint32_t>(c.samples.size()), 1, c.bits);
        // Predictor 2 is horizontal differencing.
        tiff.value(317, tiff_short, 2);
        tiff.strips({c.stored});
        EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, c.samples) << c.bits << " bits";
    }
}

TEST(Toimg, SamplesAreNeverInverted) {
    // Whatever the photometric value, 0, 1, 3 or 4, the stored values pass through unchanged.
    for (std::uint32_t photometric : {0u, 1u, 3u, 4u}) {
        TiffBuilder tiff;
        tiff.grey(3, 1, 8, photometric);
        tiff.strips({std::string("\0\x01\xFF", 3)});
        EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, (std::vector<std::uint16_t>{0, 1, 255}))
            << "photometric " << photometric;
    }
}

TEST(Toimg, FillOrderTwoReversesTheBitsOfEveryByte) {
    TiffBuilder tiff;
    tiff.grey(2, 1, 8);
    tiff.value(266, tiff_short, 2);
    tiff.strips({"\x01\x03"});
    // 0x01 reversed is 0x80 = 128, and 0x03 reversed is 0xC0 = 192.
    EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, (std::vector<std::uint16_t>{128, 192}));
}

TEST(Toimg, StripTablesInPlaceOrAtTheirOffset) {
    Image image = ramp(3, 7, 8);
    std::string data = pack_samples(image, 8);
    struct Case {
        std::uint32_t rows_per_strip;
        std::uint16_t type;
    };
    // SHORT tables of 1 and 2 values and LONG tables of 1 value lie in the
    // entry; longer ones at their offset. 3 rows per strip: 3, 3 and 1 rows.
    for (Case c : {Case{7, tiff_short}, Case{4, tiff_short}, Case{3, tiff_short}, Case{7, tiff_long},
                   Case{4, tiff_long}, Case{1, tiff_long}, Case{0xFFFFFFFFu, tiff_long}, Case{100, tiff_short}}) {
        TiffBuilder tiff;
        tiff.grey(3, 7, 8);
        std::vector<std::uint32_t> offsets;
        std::vector<std::uint32_t> counts;
        // The step is capped at the height, so 0xFFFFFFFF rows per strip gives one strip of all 7
        // rows. With 3 rows per strip the strips start at rows 0, 3 and 6 and hold 9, 9 and 3
        // bytes.
        for (std::uint32_t row = 0; row < 7; row += std::min<std::uint32_t>(c.rows_per_strip, 7)) {
            std::uint32_t rows = std::min<std::uint32_t>(c.rows_per_strip, 7 - row);
            // blob stores the strip's bytes in the file and returns the offset recorded in the
            // offsets table.
            offsets.push_back(tiff.blob(data.substr(row * 3, rows * 3)));
            counts.push_back(rows * 3);
        }
        tiff.value(278, tiff_long, c.rows_per_strip);
        tiff.values(273, c.type, offsets);
        tiff.values(279, c.type, counts);
        EXPECT_EQ(converted_image(convert(tiff.bytes())).samples, image.samples)
            << c.rows_per_strip << " rows per strip, type " << c.type;
    }
}

TEST(Toimg, SurplusStripBytesAreAWarning) {
    Image image = ramp(2, 2, 8);
    TiffBuilder tiff;
    tiff.grey(2, 2, 8);
    // One byte more than the 4 samples need is only a warning; the samples still convert.
    tiff.strips({pack_samples(image, 8) + "x"});
    Conversion result = convert(tiff.bytes());
    EXPECT_EQ(result.run.err, "in.tif : too many codes (warning).\n");
    EXPECT_EQ(parse_hipic(result.output).samples, image.samples);
}

// ------------------------------------------------------------ LZW

namespace {

Conversion convert_lzw(int width, int height, const std::vector<std::string>& strips,
                       std::uint32_t rows_per_strip = 0, bool reversed = false) {
    TiffBuilder tiff;
    tiff.grey(width, height, 8);
    // Compression 5 is LZW. All samples are 8 bits, so each decoded byte is one sample.
    tiff.value(259, tiff_short, 5);
    if (reversed) tiff.value(266, tiff_short, 2);
    tiff.strips(strips, rows_per_strip);
    return convert(tiff.bytes());
}

// Widens the expected byte values to the HiPic sample type, for comparison.
std::vector<std::uint16_t> samples_of(const std::vector<unsigned>& bytes) {
    return std::vector<std::uint16_t>(bytes.begin(), bytes.end());
}

// Mirrors the bits of each byte (0x01 becomes 0x80), which is how a fill-order-2 file stores the
// same code stream.
std::string reverse_bits(std::string bytes) {
    for (char& ch : bytes) {
        unsigned byte = static_cast<unsigned char>(ch);
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (byte & (1u << bit)) reversed |= 0x80u >> bit;
        ch = static_cast<char>(reversed);
    }
    return bytes;
}

}  // namespace

TEST(ToimgLzw, CodeEqualToTheNextCodeRepeatsThePreviousStringAndItsFirstByte) {
    // 256 clears the table, 65 gives "A", and 258 is the code about to be defined: "A" plus its
    // own first byte, "AA". That makes three samples, then 257 ends the stream.
    Conversion result = convert_lzw(3, 1, {lzw_stream({256, 65, 258, 257})});
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(converted_image(result).samples, samples_of({65, 65, 65}));
}

TEST(ToimgLzw, StreamWithoutLeadingClearDecodesWithinAndAcrossRows) {
    // 65, 66 make entry 258 = "AB"; 258 makes 259 = "BA"; 260 is the next
    // code: the previous string "AB" and its own first byte.
    std::string stream = lzw_stream({65, 66, 258, 260, 257});
    for (auto [width, height] : {std::pair{7, 1}, {1, 7}}) {
        Conversion result = convert_lzw(width, height, {stream});
        EXPECT_EQ(result.run.err, "");
        // The same stream fills one row of 7 and seven rows of 1, so decoded bytes flow across row
        // ends with no break.
        EXPECT_EQ(converted_image(result).samples, samples_of({65, 66, 65, 66, 65, 66, 65}));
    }
}

TEST(ToimgLzw, DoubleClearAndTheWidthGrowsAfterEntry510) {
    std::vector<unsigned> codes = {256, 256};
    std::vector<unsigned> bytes;
    // After the clear the first literal adds no entry and each later code adds one. So 254
    // literals define 258 to 510, and the next code is read 10 bits wide.
    for (unsigned k = 0; k < 254; ++k) {
        codes.push_back(k % 200);
        bytes.push_back(k % 200);
    }
    codes.push_back(5);  // read with 10 bits: entries 258 to 510 exist
    bytes.push_back(5);
    codes.push_back(257);
    std::string stream = lzw_stream(codes);
    // 2 clears and 254 literals at 9 bits, plus 2 codes at 10 bits, make 2324 bits, rounded up to
    // 291 bytes. This confirms lzw_stream switched width where the decoder must.
    EXPECT_EQ(stream.size(), (2 * 9 + 254 * 9 + 2 * 10 + 7) / 8);
    Conversion result = convert_lzw(static_cast<int>(bytes.size()), 1, {stream});
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(converted_image(result).samples, samples_of(bytes));
}

TEST(ToimgLzw, EndCodeOneBitNarrowerIsAccepted) {
    // 254 literals after a clear make entries 258 to 510, so the width is 10
    // when the end code comes; it is written with 9 bits.
    std::vector<std::pair<unsigned, int>> codes = {{256, 9}};
    std::vector<unsigned> bytes;
    for (unsigned k = 0; k < 254; ++k) {
        codes.push_back({k, 9});
        bytes.push_back(k);
    }
    codes.push_back({257, 9});  // the width in force is 10
    // pack_codes takes explicit widths, so the end code can be written narrower than the width in
    // force.
    Conversion result = convert_lzw(254, 1, {pack_codes(codes)});
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(converted_image(result).samples, samples_of(bytes));
}

TEST(ToimgLzw, FillOrderTwoReversesCompressedBytes) {
    // The stream is the one used in the test above; with its bits reversed and fill order 2 set,
    // it must decode to the same samples.
    Conversion result = convert_lzw(3, 1, {reverse_bits(lzw_stream({256, 65, 258, 257}))}, 0, true);
    EXPECT_EQ(result.run.err, "");
    EXPECT_EQ(converted_image(result).samples, samples_of({65, 65, 65}));
}

TEST(ToimgLzw, SurplusDataAreWarnings) {
    struct Case {
        const char* name;
        std::string stream;
        const char* warning;
        unsigned second;  // the second sample
    };
    // The image is 2 by 1. Code 258 after 65 yields "AA", giving three samples for two. Each case
    // still ends with status 0, a warning and the first two samples.
    const Case cases[] = {
        {"string longer than the rows", lzw_stream({256, 65, 258, 257}), "LZW too many data", 65},
        {"further code instead of end", lzw_stream({256, 65, 66, 67}), "LZW missing end of code", 66},
        {"bytes after the end code", lzw_stream({256, 65, 66, 257}) + "xx", "LZW too many code", 66},
        {"no end code at all", lzw_stream({256, 65, 66}), "LZW missing end of code", 66},
    };
    for (const Case& c : cases) {
        Conversion result = convert_lzw(2, 1, {c.stream});
        EXPECT_EQ(result.run, (RunResult{0, "", std::string("in.tif : ") + c.warning + " (warning).\n"}))
            << c.name;
        EXPECT_EQ(parse_hipic(result.output).samples, samples_of({65, c.second})) << c.name;
    }
}

TEST(ToimgLzw, FaultsEndTheConversion) {
    // After the clear and the first literal, 3838 more codes define entries 258 to 4095, which
    // fills the 12-bit table.
    std::vector<unsigned> full = {256, 1};
    for (unsigned k = 258; k < 4096; ++k) full.push_back(1);  // entries 258 to 4095
    // 3840 samples in all, below the width of 8000, so the rows never fill before the table does.
    full.push_back(1);                                        // a data code with the table full
    struct Case {
        const char* name;
        std::string stream;
        int width;
        const char* message;
    };
    const Case cases[] = {
        {"stream runs out", lzw_stream({256, 65}), 3, "LZW too few codes."},
        {"end while rows need bytes", lzw_stream({256, 65, 257}), 3, "LZW unexpected end of code."},
        {"table code after clear", lzw_stream({256, 258}), 3, "LZW bad code after clear code."},
        {"first code of the strip", lzw_stream({300}), 3, "LZW bad code after clear code."},
        {"code beyond the next", lzw_stream({256, 65, 259}), 3, "LZW bad code."},
        {"table full", lzw_stream(full), 8000, "LZW missing clear code."},
    };
    for (const Case& c : cases) {
        Conversion result = convert_lzw(c.width, 1, {c.stream});
        EXPECT_EQ(result.run, (RunResult{1, "", std::string("in.tif : ") + c.message + "\n"})) << c.name;
        // A fault leaves 64 bytes: the header with an empty comment, and no samples.
        EXPECT_EQ(result.output.size(), 64u) << c.name;
    }
}

TEST(ToimgLzw, EveryStripStartsAfresh) {
    // Second strip begins with a literal, no clear code: decoder state is reset.
    Conversion result = convert_lzw(2, 2, {lzw_stream({256, 65, 258, 257}), lzw_stream({66, 67, 257})}, 1);
    EXPECT_EQ(result.run.err, "in.tif : LZW too many data (warning).\n");
    EXPECT_EQ(converted_image(result).samples, samples_of({65, 65, 66, 67}));
}

// ------------------------------------------------------------ PackBits

namespace {

Conversion convert_packbits(int width, int height, const std::string& strip) {
    TiffBuilder tiff;
    tiff.grey(width, height, 8);
    // Compression 32773 is PackBits.
    tiff.value(259, tiff_short, 32773);
    tiff.strips({strip});
    return convert(tiff.bytes());
}

}  // namespace

TEST(ToimgPackBits, RunsLiteralsAndNoOpHeaders) {
    // 0xFE (-2) repeats 0x41 three times; 0x80 (-128) does nothing; 0x02 copies the next 3 bytes;
    // 0xFF (-1) repeats 0x07 twice. That is 8 samples for 4 by 2.
    Conversion result = convert_packbits(4, 2, std::string("\xFE\x41\x80\x02\x01\x02\x03\xFF\x07", 9));
    EXPECT_EQ(result.run.err, "");
    // Row 0: 41 41 41 01; row 1: 02 03 07 07 (the run of 07 and the literal cross the row end).
    EXPECT_EQ(converted_image(result).samples, samples_of({0x41, 0x41, 0x41, 1, 2, 3, 7, 7}));
}

TEST(ToimgPackBits, EndOfStripChecks) {
    struct Case {
        const char* name;
        std::string strip;
        int status;
        const char* err;
    };
    // The target is 2 samples. FF 05 fills it and leaves 00 unused. FD 05 asks for 4 copies and 02
    // for 3 literals. 05 promises 6 literals with only one present, and two no-ops yield nothing:
    // those last two fail with status 1.
    const Case cases[] = {
        {"unused byte", std::string("\xFF\x05\x00", 3), 0, "in.tif : MPB too many code (warning).\n"},
        {"run beyond the rows", std::string("\xFD\x05", 2), 0, "in.tif : MPB too many data (warning).\n"},
        {"literal beyond the rows", std::string("\x02\x05\x05\x05", 4), 0,
         "in.tif : MPB too many data (warning).\n"},
        {"exhausted", std::string("\x05\x05", 2), 1, "in.tif : MPB too few codes.\n"},
        {"only no-ops", std::string("\x80\x80", 2), 1, "in.tif : MPB too few codes.\n"},
    };
    for (const Case& c : cases) {
        Conversion result = convert_packbits(2, 1, c.strip);
        EXPECT_EQ(result.run, (RunResult{c.status, "", c.err})) << c.name;
    }
}

#ifdef HAVE_LIBTIFF

// ------------------------------------------------------------ libtiff agrees

namespace {

struct Variant {
    const char* name;
    int bits;
    std::uint16_t compression;
    std::uint16_t predictor;
    std::uint16_t fill_order;
    bool big;
    std::uint32_t rows_per_strip;
};

// Returns "" on success or a short reason, which the ASSERT prints. The mode letter after "w"
// selects big ("b") or little ("l") byte order.
std::string write_with_libtiff(const std::string& path, const Image& image, const Variant& v) {
    TIFF* tif = TIFFOpen(path.c_str(), v.big ? "wb" : "wl");
    if (tif == nullptr) return "cannot open";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(v.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_MINISBLACK));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, v.compression);
    TIFFSetField(tif, TIFFTAG_FILLORDER, v.fill_order);
    // The predictor is set only when it is not 1, so variants without it carry no predictor tag.
    if (v.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, v.predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, v.rows_per_strip);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "written by libtiff");
    // A one-row image, so pack_samples pads only at the row end, as one scanline needs.
    Image row_image{image.width, 1, {}};
    for (int y = 0; y < image.height; ++y) {
        row_image.samples.assign(image.samples.begin() + static_cast<std::ptrdiff_t>(y) * image.width,
                                 image.samples.begin() + static_cast<std::ptrdiff_t>(y + 1) * image.width);
        std::string bytes;
        if (v.bits == 16) {
            // libtiff wants native 16-bit words and swaps them itself.
            bytes.resize(2 * static_cast<std::size_t>(image.width));
            // At 16 bits the native 16-bit words are copied as they are; libtiff writes them in
            // the file's byte order.
            std::memcpy(bytes.data(), row_image.samples.data(), bytes.size());
        } else {
            bytes = pack_samples(row_image, v.bits);
        }
        // One scanline per row, in row order. A negative result closes the file and reports the
        // failure.
        if (TIFFWriteScanline(tif, bytes.data(), static_cast<std::uint32_t>(y), 0) < 0) {
            TIFFClose(tif);
            return "scanline failed";
        }
    }
    TIFFClose(tif);
    return "";
}

}  // namespace

TEST(ToimgAgreesWithLibtiff, EveryVariantLibtiffWrites) {
    std::vector<Variant> variants = {
        {"LZW 8", 8, COMPRESSION_LZW, 1, FILLORDER_MSB2LSB, false, 5},
        {"LZW 8 predictor", 8, COMPRESSION_LZW, 2, FILLORDER_MSB2LSB, false, 5},
        {"LZW 16 MM predictor", 16, COMPRESSION_LZW, 2, FILLORDER_MSB2LSB, true, 7},
        {"LZW 16 II", 16, COMPRESSION_LZW, 1, FILLORDER_MSB2LSB, false, 64},
        {"LZW 16 II predictor", 16, COMPRESSION_LZW, 2, FILLORDER_MSB2LSB, false, 3},
        {"LZW 8 fill order 2", 8, COMPRESSION_LZW, 1, FILLORDER_LSB2MSB, false, 9},
        {"PackBits 8", 8, COMPRESSION_PACKBITS, 1, FILLORDER_MSB2LSB, false, 4},
        {"PackBits 16 MM", 16, COMPRESSION_PACKBITS, 1, FILLORDER_MSB2LSB, true, 11},
        {"PackBits 8 fill order 2", 8, COMPRESSION_PACKBITS, 1, FILLORDER_LSB2MSB, true, 100},
    };
    // Adds 32 uncompressed variants, every depth from 1 to 16 in both byte orders, with 6 rows per
    // strip.
    for (int bits = 1; bits <= 16; ++bits)
        for (bool big : {false, true})
            variants.push_back({"uncompressed", bits, COMPRESSION_NONE, 1, FILLORDER_MSB2LSB, big, 6});
    // Smooth areas, runs and noise: long LZW strings, table resets and PackBits runs of both kinds.
    std::uint32_t seed = 12345;
    for (const Variant& v : variants) {
        // Rows 0-19 rise in steps every 9 columns, rows 20-39 are constant, and rows 40-60 are
        // noise from a linear congruential step. The seed carries over from variant to variant;
        // values are masked to the depth.
        Image image = make_image(157, 61, [&seed, &v](int x, int y) {
            seed = seed * 1103515245 + 12345;
            std::uint32_t noise = seed >> 16;
            std::uint32_t value = y < 20 ? (x / 9) * 3 : y < 40 ? 77 : noise;
            return value & ((1u << v.bits) - 1);
        });
        ScratchDir dir;
        ASSERT_EQ(write_with_libtiff(dir.file("in.tif"), image, v), "") << v.name;
        RunResult run = run_program("toimg", {"in.tif", "out.img"}, "", dir.path);
        EXPECT_EQ(run, (RunResult{0, "", ""})) << v.name << " " << v.bits << (v.big ? " MM" : " II");
        std::string comment;
        Image converted = parse_hipic(read_file(dir.file("out.img")), &comment);
        // The description written through libtiff must come back as the HiPic comment.
        EXPECT_EQ(comment, "written by libtiff");
        EXPECT_EQ(converted.samples, image.samples) << v.name << " " << v.bits << (v.big ? " MM" : " II");
    }
}

TEST(ToimgAgreesWithLibtiff, LargeLzwImageWithManyTableResets) {
    // 16-bit LZW with the predictor and 512 rows per strip; the 700 rows make two strips.
    Variant v{"LZW 16", 16, COMPRESSION_LZW, 2, FILLORDER_MSB2LSB, false, 512};
    std::uint32_t seed = 99;
    Image image = make_image(1000, 700, [&seed](int x, int y) {
        seed = seed * 1103515245 + 12345;
        // The added noise keeps LZW strings short, so the table fills and must be reset again and
        // again within each strip.
        return ((x * y) >> 3) + ((seed >> 16) & 0x3F);
    });
    ScratchDir dir;
    ASSERT_EQ(write_with_libtiff(dir.file("in.tif"), image, v), "");
    RunResult run = run_program("toimg", {"in.tif", "out.img"}, "", dir.path);
    EXPECT_EQ(run, (RunResult{0, "", ""}));
    EXPECT_EQ(parse_hipic(read_file(dir.file("out.img"))).samples, image.samples);
}

#else

// Without libtiff the comparisons with an independent writer are not built;
// ctest lists them as skipped, with the reason.
TEST(ToimgAgreesWithLibtiff, EveryVariantLibtiffWrites) {
    // The same reason is given for both tests, so ctest lists them as skipped, not passed.
    GTEST_SKIP() << "libtiff was not found when the build was configured: apt-get install libtiff-dev, then "
                    "configure again";
}

TEST(ToimgAgreesWithLibtiff, LargeLzwImageWithManyTableResets) {
    GTEST_SKIP() << "libtiff was not found when the build was configured: apt-get install libtiff-dev, then "
                    "configure again";
}

#endif
