// tomoprep-png (docs/hipic_png.py, as the build writes it to build/bin): a
// HiPic image and the TIFF files the suite makes of it give the same picture,
// whatever their bits per sample and byte order; the picture has the image's
// size, times --scale, in grey or, with --axis, in colour; --help, --version
// and the refusals. Needs python3; without it the cases are skipped.
// Build and run: cmake --build --preset release && ctest --preset release -R TomoprepPng
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

// Every case runs tomoprep-png, which is a python3 script, so the fixture skips the whole suite up
// front rather than letting each case fail on a missing interpreter.
class TomoprepPng : public testing::Test {
   protected:
    void SetUp() override {
        // The shell's "command -v" exits nonzero when python3 is not on the PATH, and std::system
        // passes that status back.
        if (std::system("command -v python3 > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 is not installed (apt-get install python3)";
    }
};

// Each argument refusal prints exactly this text on standard error, and --help must end with it,
// so one copy serves both checks.
const std::string usage = "usage : tomoprep-png in.img|in.tif out.png {low high} {--scale N} {--axis base step}\n";

// Width, height and colour type from a PNG's IHDR chunk (which starts at byte 16).
struct PngHeader {
    // The value 99 is not a PNG colour type, so a file that fails to parse can never pass a grey
    // (0) or RGB (2) check by accident.
    unsigned width = 0, height = 0, colour_type = 99;
};

PngHeader png_header(const std::string& png) {
    // PNG stores its integers big-endian, so the first byte read is the most significant one.
    auto u32 = [&png](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    // 33 bytes is the 8-byte signature, the chunk's 4-byte length, its 4-byte type, 13 bytes of
    // IHDR data and a 4-byte CRC; anything shorter or mislabelled returns the zero header.
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0)
        return {};
    // Width sits at bytes 16 to 19 and height at 20 to 23, then comes one byte of bit depth, so
    // the colour type is byte 25.
    return {u32(16), u32(20), static_cast<unsigned char>(png[25])};
}

// A smooth image with every sample value somewhere between 0 and 65535.
Image test_image() {
    // The sum can pass 65535 and wraps back to zero: at (36, 10) it is 63972 + 50030 = 114002,
    // which becomes 48466.
    return make_image(37, 11, [](int x, int y) { return (x * 1777 + y * 5003) % 65536; });
}

}  // namespace

TEST_F(TomoprepPng, HipicAndItsTiffFilesGiveTheSamePicture) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(test_image(), "comment"));
    ASSERT_EQ(run_program("fromimg", {"a.img", "a.tif"}, "", dir.path).status, 0);
    // Success alone is not enough: a run that prints anything on either stream also fails.
    ASSERT_EQ(run_program("tomoprep-png", {"a.img", "img.png"}, "", dir.path), (RunResult{0, "", ""}));
    ASSERT_EQ(run_program("tomoprep-png", {"a.tif", "tif.png"}, "", dir.path), (RunResult{0, "", ""}));
    // The TIFF that fromimg writes must give a PNG identical byte for byte to the one made from
    // the HiPic file itself.
    EXPECT_TRUE(same_bytes(read_file(dir.file("tif.png")), read_file(dir.file("img.png"))));
    PngHeader header = png_header(read_file(dir.file("img.png")));
    EXPECT_EQ(header.width, 37u);
    EXPECT_EQ(header.height, 11u);
    EXPECT_EQ(header.colour_type, 0u);  // grey
}

// projmap quantises to any depth; toimg reads the TIFF back into a HiPic file
// of the same samples, whose picture must be the TIFF's.
TEST_F(TomoprepPng, EveryBitsPerSampleReadsAsToimgReadsIt) {
    ScratchDir dir;
    Image dark = make_image(29, 7, [](int, int) { return 100; });
    Image flat = make_image(29, 7, [](int x, int) { return 4000 + 10 * x; });
    Image sample = make_image(29, 7, [](int x, int y) { return 300 + (x * 131 + y * 977) % 3500; });
    write_file(dir.file("d.img"), hipic_bytes(dark));
    write_file(dir.file("i.img"), hipic_bytes(flat));
    write_file(dir.file("t.img"), hipic_bytes(sample));
    // The list covers the narrowest and widest depths, plus odd depths whose samples do not fill
    // whole bytes.
    for (int bits : {1, 3, 8, 12, 16}) {
        std::string name = "v";
        name += std::to_string(bits);
        ASSERT_EQ(
            run_program("projmap", {"d.img", "i.img", "t.img", std::to_string(bits), name + ".tif"}, "", dir.path)
                .status,
            0);
        ASSERT_EQ(run_program("toimg", {name + ".tif", name + ".img"}, "", dir.path).status, 0);
        RunResult from_tiff =
            run_program("tomoprep-png", {name + ".tif", "tif.png", "--scale", "3"}, "", dir.path);
        RunResult from_hipic =
            run_program("tomoprep-png", {name + ".img", "img.png", "--scale", "3"}, "", dir.path);
        EXPECT_EQ(from_tiff, (RunResult{0, "", ""})) << bits;
        EXPECT_EQ(from_hipic, (RunResult{0, "", ""})) << bits;
        EXPECT_TRUE(same_bytes(read_file(dir.file("tif.png")), read_file(dir.file("img.png")))) << bits;
        PngHeader header = png_header(read_file(dir.file("tif.png")));
        // --scale 3 triples the 29 by 7 image into 87 by 21.
        EXPECT_EQ(header.width, 87u) << bits;
        EXPECT_EQ(header.height, 21u) << bits;
    }
}

TEST_F(TomoprepPng, AxisMakesAColourPicture) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(test_image()));
    // The first two arguments after the file names are low and high, spanning the full 16-bit
    // range here.
    ASSERT_EQ(run_program("tomoprep-png", {"a.img", "a.png", "0", "65535", "--axis", "18", "0.1"}, "", dir.path),
              (RunResult{0, "", ""}));
    PngHeader header = png_header(read_file(dir.file("a.png")));
    EXPECT_EQ(header.width, 37u);
    EXPECT_EQ(header.colour_type, 2u);  // RGB
}

TEST_F(TomoprepPng, HelpAndVersion) {
    RunResult help = run_program("tomoprep-png", {"--help"});
    EXPECT_EQ(help.status, 0) << help;
    // rfind starting at position 0 only matches at the very start, so this checks that the text
    // begins with the program name.
    EXPECT_EQ(help.out.rfind("tomoprep-png ", 0), 0u) << help;
    std::string ending = "\n\n" + usage + "\nThe manual page tells more: man tomoprep-png\n";
    ASSERT_GE(help.out.size(), ending.size()) << help;
    EXPECT_EQ(help.out.substr(help.out.size() - ending.size()), ending) << help;
    EXPECT_EQ(run_program("tomoprep-png", {"--version"}),
              (RunResult{0, "tomoprep-png (tomoprep) " TOMOPREP_VERSION "\n", ""}));
    // The script in the source tree must report the same version as the copy the build places in
    // build/bin.
    EXPECT_EQ(run_program(TOMOPREP_SOURCE_DIR "/docs/hipic_png.py", {"--version"}),
              (RunResult{0, "tomoprep-png (tomoprep) " TOMOPREP_VERSION "\n", ""}));
    // When standard output cannot be written, the program must exit with status 1 and report it on
    // standard error instead.
    EXPECT_EQ(run_program_with_output(StandardOutput::full_device, "tomoprep-png", {"--help"}),
              (RunResult{1, "", "output not written.\n"}));
}

TEST_F(TomoprepPng, RefusesWhatItCannotShow) {
    ScratchDir dir;
    write_file(dir.file("a.img"), hipic_bytes(test_image()));
    write_file(dir.file("type3.img"), hipic_header(0, 2, 2, 3) + std::string(8, '\0'));
    // Keeping only the first 200 bytes cuts the 37 by 11 samples short, which should give the
    // end-of-file refusal.
    write_file(dir.file("short.img"), hipic_bytes(test_image()).substr(0, 200));
    write_file(dir.file("text.txt"), "not an image\n");
    // A TIFF whose Compression entry (tag 259, SHORT, count 1) says PackBits.
    ASSERT_EQ(run_program("fromimg", {"a.img", "a.tif"}, "", dir.path).status, 0);
    std::string tiff = read_file(dir.file("a.tif"));
    // The 10 bytes are the entry's tag, type and count, then the first two bytes of its value; the
    // replace at offset 8 overwrites those two value bytes.
    const std::string little("\x03\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);  // the host's order
    const std::string big("\x01\x03\x00\x03\x00\x00\x00\x01\x00\x01", 10);
    std::size_t entry = tiff.find(little);
    if (entry != std::string::npos) tiff.replace(entry + 8, 2, "\x05\x80");
    // The big-endian pattern is tried only when the host-order one is absent, and the assert below
    // fails if neither pattern occurs.
    if (entry == std::string::npos && (entry = tiff.find(big)) != std::string::npos)
        tiff.replace(entry + 8, 2, "\x80\x05");
    ASSERT_NE(entry, std::string::npos);
    write_file(dir.file("packbits.tif"), tiff);
    struct Case {
        std::vector<std::string> args;
        RunResult expected;
    };
    // Every refusal must exit with status 1 and print nothing on standard output; bad arguments
    // print only the usage text.
    const Case cases[] = {
        {{}, {1, "", usage}},
        {{"a.img"}, {1, "", usage}},
        {{"-h"}, {1, "", usage}},
        {{"a.img", "-"}, {1, "", usage}},
        {{"a.img", "a.png", "--scale"}, {1, "", usage}},
        {{"a.img", "a.png", "--scale", "0"}, {1, "", usage}},
        {{"a.img", "a.png", "low", "high"}, {1, "", usage}},
        {{"missing.img", "a.png"}, {1, "", "missing.img : file not found.\n"}},
        {{"type3.img", "a.png"}, {1, "", "type3.img : bad image type.\n"}},
        {{"short.img", "a.png"}, {1, "", "short.img : unexpected end of file.\n"}},
        {{"text.txt", "a.png"}, {1, "", "text.txt : bad magic number.\n"}},
        {{"packbits.tif", "a.png"},
         {1, "", "packbits.tif : compressed TIFF (tiffcp -c none makes an uncompressed copy).\n"}},
        {{"a.img", "no/such/dir/a.png"}, {1, "", "no/such/dir/a.png : file not stored.\n"}},
    };
    for (const Case& c : cases) {
        RunResult result = run_program("tomoprep-png", c.args, "", dir.path);
        // The first argument identifies which case failed; the empty argument list has none, so it
        // is labelled "(none)".
        EXPECT_EQ(result, c.expected) << (c.args.empty() ? "(none)" : c.args.front());
    }
}
