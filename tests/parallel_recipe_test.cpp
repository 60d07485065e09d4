// The scale-out recipe of docs/scale-out.md: GNU parallel cuts a stack list
// into chunks and feeds each to its own imcentax-smooth process. The outputs
// must be the very bytes that one process over the whole list writes.
// Skipped where GNU parallel is not installed (apt-get install parallel).
// Build and run: cmake --build --preset release && ctest --preset release -R parallel
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

bool parallel_installed() { return std::system("command -v parallel > /dev/null 2>&1") == 0; }

// Runs `command` with /bin/sh in `dir`; returns its exit status.
int run_shell(const std::string& dir, const std::string& command) {
    int status = std::system(("cd '" + dir + "' && " + command).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

constexpr int stack_size = 6;

std::string stack_list(const std::string& output_dir) {
    std::string list;
    for (int k = 0; k < stack_size; ++k) {
        std::string name = "p";
        name += std::to_string(k);
        name += ".img";
        list.append("in/").append(name).append(" ").append(output_dir).append("/").append(name).append("\n");
    }
    return list;
}

}  // namespace

TEST(ParallelRecipe, TwoJobsWriteTheSameBytesAsOneProcess) {
    if (!parallel_installed()) GTEST_SKIP() << "GNU parallel is not installed";
    ScratchDir dir;
    ASSERT_EQ(run_shell(dir.path, "mkdir in one two"), 0);
    for (int k = 0; k < stack_size; ++k) {
        Image image = make_image(23, 17, [k](int x, int y) { return (x * 977 + y * 131 + k * 4099) % 65536; });
        write_file(dir.file("in/p" + std::to_string(k) + ".img"), hipic_bytes(image, "frame"));
    }
    write_file(dir.file("one.lst"), stack_list("one"));
    write_file(dir.file("two.lst"), stack_list("two"));
    std::string program = program_path("imcentax-smooth");

    RunResult single = run_program("imcentax-smooth", {"11.3", "0.05", "0"}, read_file(dir.file("one.lst")), dir.path);
    ASSERT_EQ(single.status, 0) << single;

    // Three lines per job: two jobs, run side by side.
    ASSERT_EQ(run_shell(dir.path, "parallel --will-cite --pipe -N 3 -j 2 --halt now,fail=1 '" + program +
                                      "' 11.3 0.05 0 < two.lst > two.out 2> two.err"),
              0)
        << read_file(dir.file("two.err"));
    EXPECT_EQ(read_file(dir.file("two.out")), single.out + single.out);  // each job prints both sizes
    EXPECT_EQ(read_file(dir.file("two.err")), "");
    for (int k = 0; k < stack_size; ++k) {
        std::string name = "/p" + std::to_string(k) + ".img";
        ASSERT_TRUE(file_exists(dir.file("two" + name))) << name;
        EXPECT_TRUE(same_bytes(read_file(dir.file("two" + name)), read_file(dir.file("one" + name)))) << name;
    }
}

TEST(ParallelRecipe, AFailingChunkFailsTheWholeRun) {
    if (!parallel_installed()) GTEST_SKIP() << "GNU parallel is not installed";
    ScratchDir dir;
    ASSERT_EQ(run_shell(dir.path, "mkdir in out"), 0);
    write_file(dir.file("in/p0.img"), hipic_bytes(make_image(9, 5, [](int x, int y) { return x + y; })));
    write_file(dir.file("list"), "in/p0.img out/p0.img\nin/missing.img out/missing.img\n");
    std::string program = program_path("imcentax-smooth");

    EXPECT_NE(run_shell(dir.path, "parallel --will-cite --pipe -N 1 -j 2 --halt now,fail=1 '" + program +
                                      "' 4 0 0 < list > /dev/null 2> err"),
              0);
    EXPECT_NE(read_file(dir.file("err")).find("in/missing.img : file not found."), std::string::npos)
        << read_file(dir.file("err"));
}
