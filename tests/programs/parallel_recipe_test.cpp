// The scale-out recipes of docs/scale-out.md: GNU parallel, or split and
// xargs, cut a stack list into chunks and feed each to its own
// imcentax-smooth process. The outputs must be the very bytes that one
// process over the whole list writes, and a failing chunk must fail the run.
// Every case runs once for each recipe; where GNU parallel is not installed
// (apt-get install parallel) its cases are reported as skipped, with the
// reason.
// Build and run: cmake --build --preset release && ctest --preset release -R '^parallel_recipe_test\.'
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// A recipe with two jobs: `command` is run by the shell with PROGRAM and
// LIST replaced.
struct Recipe {
    const char* name;
    const char* test_name;  // the name in letters only, for ctest
    bool needs_parallel;
    std::string command;
};

const Recipe recipes[] = {
    {"GNU parallel", "GnuParallel", true,
     "parallel --will-cite --pipe -N CHUNK -j 2 --halt now,fail=1 'PROGRAM' ARGS < LIST"},
    {"split and xargs", "SplitAndXargs", false,
     "split -e -n l/2 LIST LIST. && ls LIST.* | xargs -P 2 -I{} sh -c \"'PROGRAM' ARGS < {}\""},
};

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string recipe_command(const Recipe& recipe, const std::string& list, int chunk, const std::string& args) {
    std::string command = recipe.command;
    for (auto [key, value] : {std::pair<std::string, std::string>{"PROGRAM", program_path("imcentax-smooth")},
                              {"LIST", list},
                              {"CHUNK", std::to_string(chunk)},
                              {"ARGS", args}})
        for (std::size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), value);
    return command;
}

// ctest names a case by the recipe's test_name.
void PrintTo(const Recipe& recipe, std::ostream* out) { *out << recipe.test_name; }

// One test per recipe and case; a recipe whose tool is missing is skipped.
class ParallelRecipe : public testing::TestWithParam<Recipe> {
   protected:
    void SetUp() override {
        if (GetParam().needs_parallel && !parallel_installed())
            GTEST_SKIP() << "GNU parallel is not installed (apt-get install parallel)";
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Recipes, ParallelRecipe, testing::ValuesIn(recipes));

TEST_P(ParallelRecipe, TwoJobsWriteTheSameBytesAsOneProcess) {
    const Recipe& recipe = GetParam();
    ScratchDir dir;
    ASSERT_EQ(run_shell(dir.path, "mkdir in one"), 0);
    for (int k = 0; k < stack_size; ++k) {
        Image image = make_image(23, 17, [k](int x, int y) { return (x * 977 + y * 131 + k * 4099) % 65536; });
        write_file(dir.file("in/p" + std::to_string(k) + ".img"), hipic_bytes(image, "frame"));
    }
    write_file(dir.file("one.lst"), stack_list("one"));
    RunResult single =
        run_program("imcentax-smooth", {"11.3", "0.05", "0"}, read_file(dir.file("one.lst")), dir.path);
    ASSERT_EQ(single.status, 0) << single;

    // Three lines per job: two jobs, run side by side.
    ASSERT_EQ(run_shell(dir.path, "mkdir two"), 0);
    write_file(dir.file("two.lst"), stack_list("two"));
    ASSERT_EQ(run_shell(dir.path, recipe_command(recipe, "two.lst", 3, "11.3 0.05 0") + " > two.out 2> two.err"),
              0)
        << recipe.name << ": " << read_file(dir.file("two.err"));
    // Each job prints both sizes; xargs lets the jobs' lines interleave.
    EXPECT_EQ(sorted_lines(read_file(dir.file("two.out"))), sorted_lines(single.out + single.out)) << recipe.name;
    EXPECT_EQ(read_file(dir.file("two.err")), "") << recipe.name;
    for (int k = 0; k < stack_size; ++k) {
        std::string name = "/p" + std::to_string(k) + ".img";
        ASSERT_TRUE(file_exists(dir.file("two" + name))) << recipe.name << name;
        EXPECT_TRUE(same_bytes(read_file(dir.file("two" + name)), read_file(dir.file("one" + name))))
            << recipe.name << name;
    }
}

TEST_P(ParallelRecipe, AFailingChunkFailsTheWholeRun) {
    const Recipe& recipe = GetParam();
    ScratchDir dir;
    ASSERT_EQ(run_shell(dir.path, "mkdir in out"), 0);
    write_file(dir.file("in/p0.img"), hipic_bytes(make_image(9, 5, [](int x, int y) { return x + y; })));
    write_file(dir.file("list"), "in/p0.img out/p0.img\nin/missing.img out/missing.img\n");
    EXPECT_NE(run_shell(dir.path, recipe_command(recipe, "list", 1, "4 0 0") + " > /dev/null 2> err"), 0)
        << recipe.name;
    EXPECT_NE(read_file(dir.file("err")).find("in/missing.img : file not found."), std::string::npos)
        << recipe.name << ": " << read_file(dir.file("err"));
}

// A list with fewer lines than jobs: no job may be handed an empty chunk,
// which would end with "no path name." and fail a complete run.
TEST_P(ParallelRecipe, ListShorterThanTheJobsSucceeds) {
    const Recipe& recipe = GetParam();
    ScratchDir dir;
    ASSERT_EQ(run_shell(dir.path, "mkdir in out"), 0);
    write_file(dir.file("in/p0.img"), hipic_bytes(make_image(9, 5, [](int x, int y) { return x + y; })));
    write_file(dir.file("list"), "in/p0.img out/p0.img\n");
    EXPECT_EQ(run_shell(dir.path, recipe_command(recipe, "list", 1, "4 0 0") + " > sizes 2> err"), 0)
        << recipe.name << ": " << read_file(dir.file("err"));
    EXPECT_EQ(read_file(dir.file("sizes")), "9\t5\n9\t5\n") << recipe.name;
    EXPECT_TRUE(file_exists(dir.file("out/p0.img"))) << recipe.name;
}
