// Tests of fromimg, run as a user runs it: the TIFF it writes is read back by
// the tests' own parser (the writer's byte layout has its own tests), and
// every failure with its message.
// Build and run: cmake --build --preset release && ctest --preset release -R '^fromimg_test\.'
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <string>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_parse.h"

using namespace testing_support;

namespace {

// The TIFF file holds `image` at 16 bits per sample, BlackIsZero, with
// `description` (read back by the tests' own parser).
testing::AssertionResult holds_image(const std::string& path, const Image& image,
                                     const std::optional<std::string>& description) {
    // Parsed by the tests' own reader, not the library's, so a writer fault cannot be hidden by a
    // matching reader fault.
    ParsedTiff tiff = parse_tiff(read_file(path));
    // Photometric 1 is BlackIsZero in the TIFF standard.
    if (tiff.bits != 16 || tiff.photometric != 1)
        return testing::AssertionFailure() << tiff.bits << " bits, photometric " << tiff.photometric;
    if (tiff.image.width != image.width || tiff.image.height != image.height ||
        tiff.image.samples != image.samples)
        return testing::AssertionFailure() << "samples differ (" << tiff.image.width << " x " << tiff.image.height
                                           << ", expected " << image.width << " x " << image.height << ")";
    // Comparing optionals keeps "no description tag" apart from an empty description.
    if (tiff.description != description)
        return testing::AssertionFailure() << "description \"" << tiff.description.value_or("(none)") << "\"";
    return testing::AssertionSuccess();
}

// Entry count of the IFD (host order, as the writer stores it).
std::uint32_t ifd_entry_count(const std::string& tiff) {
    // Bytes 4 to 7 of a TIFF header hold the first IFD's offset, and the IFD starts with a 2-byte
    // entry count; memcpy reads both in host order.
    std::uint32_t offset;
    std::uint16_t count;
    std::memcpy(&offset, tiff.data() + 4, 4);
    std::memcpy(&count, tiff.data() + offset, 2);
    return count;
}

// The samples span both bytes of a 16-bit value; the last one is 54000 + 12 + 10535 = 64547, still
// within 16 bits.
const Image ramp =
    make_image(7, 5, [](int x, int y) { return x * 9000 + y * 3 + (x == 6 && y == 4 ? 10535 : 0); });

}  // namespace

TEST(Fromimg, ConvertsSamplesAndCommentAsTheWriterStoresThem) {
    struct Case {
        const char* name;
        Image image;
        std::string comment;                     // HiPic comment bytes
        std::optional<std::string> description;  // what the TIFF must carry
    };
    // "abc" plus its NUL is 4 bytes, small enough for the TIFF entry to hold the value itself,
    // while the longer comment must be stored outside the entry. A leading NUL still yields a
    // description tag, just an empty one.
    const Case cases[] = {
        {"no comment", ramp, "", std::nullopt},
        {"short comment inside the entry", ramp, "abc", "abc"},
        {"comment at offset 8", ramp, "scan 17, 0 degrees", "scan 17, 0 degrees"},
        {"NUL ends the comment", ramp, std::string("ab\0cdef", 7), "ab"},
        {"leading NUL gives an empty description", ramp, std::string("\0xyz", 4), ""},
        {"one by one", make_image(1, 1, [](int, int) { return 65535; }), "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.img"), hipic_bytes(c.image, c.comment));
        RunResult result = run_program("fromimg", {dir.file("in.img"), dir.file("out.tif")});
        EXPECT_EQ(result, (RunResult{0, "", ""}));
        EXPECT_TRUE(holds_image(dir.file("out.tif"), c.image, c.description));
        // The description tag is the only difference in entry count, 11 against 10.
        EXPECT_EQ(ifd_entry_count(read_file(dir.file("out.tif"))), c.description ? 11u : 10u);
    }
}

TEST(Fromimg, OneByOneImageIsOneStripOfTwoBytes) {
    ScratchDir dir;
    write_file(dir.file("in.img"), hipic_bytes(make_image(1, 1, [](int, int) { return 0x1234; })));
    ASSERT_EQ(run_program("fromimg", {dir.file("in.img"), dir.file("out.tif")}).status, 0);
    std::string tiff = read_file(dir.file("out.tif"));
    const bool little_endian = std::endian::native == std::endian::little;
    // The lone sample sits right after the 8-byte header, in host byte order.
    EXPECT_EQ(tiff.substr(8, 2), little_endian ? "\x34\x12" : "\x12\x34");
    // 8 header + 2 sample + 2 entry count + 10 entries of 12 bytes + 4 next-IFD offset = 134
    // bytes.
    EXPECT_EQ(tiff.size(), 8u + 2 + 2 + 12 * 10 + 4);
}

TEST(Fromimg, HyphenArgumentReadsStandardInput) {
    // Any argument that begins with a hyphen, not only a bare "-", reads HiPic data from stdin.
    for (const char* argument : {"-", "-x"}) {
        ScratchDir dir;
        std::string hipic = hipic_bytes(ramp, "from a pipe");
        RunResult result = run_program("fromimg", {argument, dir.file("out.tif")}, hipic);
        EXPECT_EQ(result, (RunResult{0, "", ""})) << argument;
        EXPECT_TRUE(holds_image(dir.file("out.tif"), ramp, "from a pipe")) << argument;
    }
}

TEST(Fromimg, BytesAfterTheLastSampleAreIgnored) {
    ScratchDir dir;
    write_file(dir.file("in.img"), hipic_bytes(ramp) + "trailing bytes");
    EXPECT_EQ(run_program("fromimg", {dir.file("in.img"), dir.file("out.tif")}), (RunResult{0, "", ""}));
    EXPECT_TRUE(holds_image(dir.file("out.tif"), ramp, std::nullopt));
}

TEST(Fromimg, WrongArgumentCountPrintsUsage) {
    // Zero, one and three arguments must all give the same usage line.
    for (const auto& args : {std::vector<std::string>{}, {"a.img"}, {"a.img", "b.tif", "c"}})
        EXPECT_EQ(run_program("fromimg", args), (RunResult{1, "", "usage : fromimg HiPic TIFF\n"}));
}

TEST(Fromimg, ReadFailuresNameNoFileAndLeaveTheOutputUntouched) {
    std::string good = hipic_bytes(make_image(2, 2, [](int x, int) { return x; }), "note");
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The cut points step through the header and body in order, and each message names the part
    // where reading stopped; no message names the input file.
    const Case cases[] = {
        {"empty file", "", "bad magic number."},
        {"wrong first byte", "XM" + good.substr(2), "bad magic number."},
        {"wrong second byte", "IX" + good.substr(2), "bad magic number."},
        {"ends inside the comment length", "IM\x04", "bad comment length."},
        {"width 0", hipic_header(0, 0, 2, 2), "bad image size."},
        {"height 0", hipic_header(0, 2, 0, 2), "bad image size."},
        {"ends inside the width", good.substr(0, 5), "bad image size."},
        {"ends inside the height", good.substr(0, 7), "bad image size."},
        {"ends in the unused bytes", good.substr(0, 10), "bad image type."},
        {"ends inside the image type", good.substr(0, 13), "bad image type."},
        {"image type 1", hipic_header(0, 2, 2, 1) + std::string(8, '\0'), "bad image type."},
        {"image type 3", hipic_header(0, 2, 2, 3) + std::string(8, '\0'), "bad image type."},
        {"ends in the reserved bytes", good.substr(0, 30), "unexpected end of file."},
        {"ends in the comment", good.substr(0, 66), "unexpected end of file."},
        {"ends in the samples", good.substr(0, good.size() - 3), "unexpected end of file."},
        {"last sample cut to one byte", good.substr(0, good.size() - 1), "unexpected end of file."},
        {"header only", hipic_header(0, 1, 1, 2), "unexpected end of file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.img"), c.bytes);
        // An existing output must survive any read failure, so the output file must not be opened
        // until the input has been read in full.
        write_file(dir.file("out.tif"), "earlier contents");
        RunResult result = run_program("fromimg", {dir.file("in.img"), dir.file("out.tif")});
        EXPECT_EQ(result, (RunResult{1, "", std::string(c.message) + "\n"}));
        EXPECT_EQ(read_file(dir.file("out.tif")), "earlier contents");
        // The same bytes fed through stdin must fail the same way and create no file.
        result = run_program("fromimg", {"-", dir.file("new.tif")}, c.bytes);
        EXPECT_EQ(result, (RunResult{1, "", std::string(c.message) + "\n"})) << "from standard input";
        EXPECT_FALSE(file_exists(dir.file("new.tif")));
    }
}

TEST(Fromimg, MissingInputIsNotFound) {
    ScratchDir dir;
    EXPECT_EQ(run_program("fromimg", {dir.file("none.img"), dir.file("out.tif")}),
              (RunResult{1, "", "file not found.\n"}));
    EXPECT_FALSE(file_exists(dir.file("out.tif")));
}

TEST(Fromimg, WriteFailuresNameTheTiffPath) {
    ScratchDir dir;
    write_file(dir.file("in.img"), hipic_bytes(ramp, "comment"));
    // The parent directory does not exist, so creating the file fails; the /dev/full case below
    // opens but fails on writing, and both messages repeat the path as given.
    std::string uncreatable = dir.file("no/such/dir.tif");
    EXPECT_EQ(run_program("fromimg", {dir.file("in.img"), uncreatable}),
              (RunResult{1, "", uncreatable + " : file not stored.\n"}));
    EXPECT_EQ(run_program("fromimg", {dir.file("in.img"), "/dev/full"}),
              (RunResult{1, "", "/dev/full : file not stored.\n"}));
}
