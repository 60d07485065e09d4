// Hostile inputs for every program: truncated and malformed files, huge size
// claims, absurd argument texts and oversized stack lists. Each run must end
// by itself within 10 s of processor time with status 0 or 1 (never a
// signal), stay under 1 GiB resident, and on failure print exactly one
// message line (reader warnings may come before it). The bounds are on what
// the run itself uses, which the load of other work on the machine does not
// inflate; wall-clock time is only a guard against a run that blocks (the
// programs' speed is measured by bench/, not here).
// Build and run: cmake --build --preset release && ctest --preset release -R '^hostile_input_test\.'
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

// `must_fail`: the input is faulty for every run, which must end with status 1.
void expect_sound_end(const Invocation& run, const ScratchDir& dir, const std::string& what,
                      bool must_fail = false) {
    ASSERT_TRUE(file_exists(program_path(run.program))) << run.program << " has not been built";
    RunOptions options;
    options.input = run.input;
    options.cwd = dir.path;
    options.cpu_seconds_limit = 10;  // then SIGXCPU, a status the next line refuses
    options.seconds = 60;            // only a run that blocks comes near this
    RunResult result = run_program(run.program, run.args, options);
    std::string context = run.program + " on " + what;
    ASSERT_TRUE(result.status == 0 || result.status == 1) << context << ": " << result;
    EXPECT_LT(result.cpu_seconds, 10.0) << context;
    if (must_fail) {
        EXPECT_EQ(result.status, 1) << context << ": " << result;
    }
    EXPECT_LT(result.peak_rss_kb, 1L << 20) << context;
    if (result.status == 1) {
        std::string rest = result.err;
        int messages = 0;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            ASSERT_NE(end, std::string::npos) << context << ": unterminated line in " << result;
            if (rest.compare(0, end, "") == 0 || rest.substr(0, end).find(" (warning).") == std::string::npos)
                ++messages;
            rest.erase(0, end + 1);
        }
        EXPECT_EQ(messages, 1) << context << ": " << result;
    }
}

// The programs that read one HiPic file named `file`, as a user would run
// them on it.
std::vector<Invocation> hipic_readers(const std::string& file) {
    std::vector<Invocation> runs = {
        {"imcentax", {"2", "0.1", "0", file, "out.img"}, ""},
        {"imcentax-smooth", {"2", "-0.1", "7", file, "out.img"}, ""},
        {"imcentax-smooth", {"2", "0", "0"}, file + " out1.img\n" + file + " out2.img\n"},
    };
    runs.push_back({"fromimg", {file, "out.tif"}, ""});
    for (const char* program : {"transmap", "projmap"})
        runs.push_back({program, {file, file, file, "8", "out.tif"}, ""});
    runs.push_back(
        {"axisfit", {file, file, file, file, file, file, "0", "3", "2", "0.5", "2", "0", "0.1", "2"}, ""});
    return runs;
}

// The programs that read one TIFF file named `file`.
std::vector<Invocation> tiff_readers(const std::string& file) {
    return {
        {"toimg", {file, "out.img"}, ""},
        {"centax", {"2", "0.1", "0", file, "out.tif"}, ""},
        {"centax-smooth", {"2", "0", "0"}, file + " out1.tif\n" + file + " out2.tif\n"},
    };
}

std::string small_hipic() {
    return hipic_bytes(make_image(5, 4, [](int x, int y) { return 1000 + 300 * x + 7 * y; }), "comment");
}

}  // namespace

// Every reader here reads every sample, so a file cut anywhere before its
// last sample must fail.
TEST(Hostile, HipicTruncatedAtEveryByte) {
    ScratchDir dir;
    std::string whole = small_hipic();
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        write_file(dir.file("t.img"), whole.substr(0, length));
        for (const Invocation& run : hipic_readers("t.img"))
            expect_sound_end(run, dir, "a file cut at byte " + std::to_string(length), length < whole.size());
    }
}

TEST(Hostile, TiffTruncatedAtEveryByte) {
    ScratchDir dir;
    write_file(dir.file("a.img"), small_hipic());
    ASSERT_EQ(run_program("fromimg", {"a.img", "a.tif"}, "", dir.path).status, 0);
    std::string whole = read_file(dir.file("a.tif"));
    ASSERT_GT(whole.size(), 40u);
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        write_file(dir.file("t.tif"), whole.substr(0, length));
        for (const Invocation& run : tiff_readers("t.tif"))
            expect_sound_end(run, dir, "a TIFF cut at byte " + std::to_string(length));
    }
}

TEST(Hostile, HipicHugeSizeClaims) {
    ScratchDir dir;
    struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"65535x65535 header only", hipic_header(0, 65535, 65535, 2)},
        {"65535x65535 with some samples", hipic_header(0, 65535, 65535, 2) + std::string(4096, '\x11')},
        {"65535x1 with a long comment claim", hipic_header(65535, 65535, 1, 2) + "x"},
        {"1x65535", hipic_header(0, 1, 65535, 2) + std::string(10, '\0')},
    };
    for (const auto& file : files) {
        write_file(dir.file("h.img"), file.bytes);
        for (const Invocation& run : hipic_readers("h.img")) expect_sound_end(run, dir, file.name);
    }
}

TEST(Hostile, ArgumentTexts) {
    ScratchDir dir;
    write_file(dir.file("a.img"), small_hipic());
    const std::vector<std::string> texts = {"nan",
                                            "inf",
                                            "-inf",
                                            "1e308",
                                            "-1e308",
                                            "1e-320",
                                            "99999999999999999999",
                                            "-99999999999999999999",
                                            "4294967296",
                                            "0x1p3",
                                            "",
                                            "   ",
                                            "-0",
                                            std::string(65536, '9'),
                                            std::string(65536, 'x')};
    ASSERT_EQ(run_program("fromimg", {"a.img", "a.tif"}, "", dir.path).status, 0);
    std::vector<Invocation> runs = {
        {"imcentax", {"2", "0.1", "0", "a.img", "out.img"}, ""},
        {"imcentax-smooth", {"2", "0.1", "0", "a.img", "out.img"}, ""},
        {"centax", {"2", "0.1", "0", "a.tif", "out.tif"}, ""},
        {"centax-smooth", {"2", "0.1", "0", "a.tif", "out.tif"}, ""},
        {"transmap", {"a.img", "a.img", "a.img", "0.5", "0.01", "8", "out.tif"}, ""},
        {"projmap", {"a.img", "a.img", "a.img", "0", "0.01", "12", "out.tif"}, ""},
        {"axisfit",
         {"a.img", "a.img", "a.img", "a.img", "a.img", "a.img", "0", "3", "2", "0.5", "2", "0", "0.1", "2"},
         ""},
    };
    for (const Invocation& base_run : runs) {
        for (std::size_t position = 0; position < base_run.args.size(); ++position) {
            if (base_run.args[position].find('.') != std::string::npos &&
                base_run.args[position].find_first_of("0123456789") == std::string::npos)
                continue;  // a file name
            for (const std::string& text : texts) {
                Invocation run = base_run;
                run.args[position] = text;
                expect_sound_end(run, dir,
                                 "argument " + std::to_string(position + 1) + " = " + text.substr(0, 24));
            }
        }
    }
}

// Each program writes the 10,000 outputs of its list into a folder of its
// own: rewriting another program's outputs would cost what the file system
// spends truncating existing files, which is not what is tested here.
TEST(Hostile, StackLists) {
    ScratchDir dir;
    write_file(dir.file("a.img"), small_hipic());
    for (const char* program : {"imcentax", "imcentax-smooth", "centax", "centax-smooth"}) {
        const std::string out = std::string("out-") + program;
        std::filesystem::create_directory(dir.file(out));
        std::string many;
        for (int k = 0; k < 10000; ++k) many += "a.img " + out + "/" + std::to_string(k) + ".img\n";
        const std::vector<std::pair<std::string, std::string>> lists = {
            {"a 100 KiB line", std::string(100 * 1024, 'p') + "\n"},
            {"a 100 KiB line of spaces", std::string(100 * 1024, ' ') + "\n"},
            {"10,000 lines", many},
            {"NUL bytes", std::string("a.img\0junk\n", 11)},
            {"binary noise", std::string("\xff\xfe\x00\x01\n\x80\x81 \x82\n", 10)},
        };
        for (const auto& [name, list] : lists) expect_sound_end({program, {"2", "0", "0"}, list}, dir, name);
    }
}

TEST(Hostile, UnwritableOutputsKeepAnInPlaceInput) {
    ScratchDir dir;
    std::string original = small_hipic();
    write_file(dir.file("a.img"), original);
    for (const char* program : {"imcentax", "imcentax-smooth"}) {
        RunResult full = run_program(program, {"2", "0", "0", "a.img", "/dev/full"}, "", dir.path);
        EXPECT_EQ(full.status, 1) << full;
        EXPECT_EQ(full.err, "/dev/full : file not stored.\n");
    }
    EXPECT_TRUE(same_bytes(read_file(dir.file("a.img")), original));
}

TEST(Hostile, InPlaceRewriteInAReadOnlyDirectoryKeepsTheInput) {
    if (getuid() == 0)
        GTEST_SKIP() << "root writes into a directory without write permission; run as another user";
    ScratchDir dir;
    std::string original = small_hipic();
    std::filesystem::create_directory(dir.file("locked"));
    write_file(dir.file("locked/b.img"), original);
    std::filesystem::permissions(dir.file("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const char* program : {"imcentax", "imcentax-smooth"}) {
        RunResult locked = run_program(program, {"2", "0", "0", "locked/b.img"}, "", dir.path);
        EXPECT_EQ(locked.status, 1) << locked;
        EXPECT_EQ(locked.err, "locked/b.img : can not create new file.\n");
        EXPECT_TRUE(same_bytes(read_file(dir.file("locked/b.img")), original));
    }
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
}

// An output in a directory that does not exist: every program that writes
// says so in its own words, with status 1, and leaves its input as it was.
// (Unlike a directory without write permission, this holds for root too.)
TEST(Hostile, OutputsThatCannotBeCreated) {
    ScratchDir dir;
    const std::string original = small_hipic();
    write_file(dir.file("a.img"), original);
    ASSERT_EQ(run_program("fromimg", {"a.img", "a.tif"}, "", dir.path).status, 0);
    const std::string tiff = read_file(dir.file("a.tif"));
    write_file(dir.file("d.img"), hipic_bytes(make_image(5, 4, [](int, int) { return 100; })));
    write_file(dir.file("i.img"), hipic_bytes(make_image(5, 4, [](int, int) { return 5000; })));
    struct Case {
        Invocation run;
        std::string err;  // the message, after the size lines or range line on standard output
    };
    const Case cases[] = {
        {{"imcentax", {"2", "0", "0", "a.img", "no/such/out.img"}, ""},
         "no/such/out.img : can not create new file.\n"},
        {{"imcentax-smooth", {"2", "0", "0"}, "a.img no/such/out.img\n"},
         "no/such/out.img : can not create new file.\n"},
        {{"centax", {"2", "0", "0", "a.tif", "no/such/out.tif"}, ""}, "no/such/out.tif : file not stored.\n"},
        {{"centax-smooth", {"2", "0", "0"}, "a.tif no/such/out.tif\n"}, "no/such/out.tif : file not stored.\n"},
        {{"fromimg", {"a.img", "no/such/out.tif"}, ""}, "no/such/out.tif : file not stored.\n"},
        {{"toimg", {"a.tif", "no/such/out.img"}, ""}, "file not stored.\n"},
        {{"transmap", {"d.img", "i.img", "a.img", "0", "1", "8", "no/such/out.tif"}, ""},
         "no/such/out.tif : file not stored.\n"},
        {{"projmap", {"d.img", "i.img", "a.img", "8", "no/such/out.tif"}, ""},
         "no/such/out.tif : file not stored.\n"},
    };
    for (const Case& c : cases) {
        RunResult result = run_program(c.run.program, c.run.args, c.run.input, dir.path);
        EXPECT_EQ(result.status, 1) << c.run.program << ": " << result;
        EXPECT_EQ(result.err, c.err) << c.run.program;
    }
    EXPECT_TRUE(same_bytes(read_file(dir.file("a.img")), original));
    EXPECT_TRUE(same_bytes(read_file(dir.file("a.tif")), tiff));
    EXPECT_FALSE(file_exists(dir.file("no")));
}
