// --help and --version: asked alone, every program describes itself on
// standard output with status 0; with any other argument the words mean what
// they always meant (a usage message, a file name, standard input).
// Build and run: cmake --build --preset release && ctest --preset release -R '^program_help_test\.'
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program.h"

using namespace testing_support;

namespace {

// Pairs a program with the exact text it writes to standard error on a bad argument list. The
// tests compare whole streams against `usage`, so one changed space or newline fails them.
struct Program {
    std::string name;
    std::string usage;  // its usage message, newline included
};

// The cases further down pick usages by index: programs[1] is imcentax-smooth, programs[2] centax,
// programs[7] projmap. Reordering this table silently changes what those cases expect. The
// smoothing variants share the usage line of their plain program.
const std::vector<Program> programs = {
    {"imcentax", "usage : imcentax base step null {org.img {new.img}}\n"},
    {"imcentax-smooth", "usage : imcentax base step null {org.img {new.img}}\n"},
    {"centax", "usage : centax base step null {org.tif {new.tif}}\n"},
    {"centax-smooth", "usage : centax base step null {org.tif {new.tif}}\n"},
    {"toimg", "usage : toimg TIFF HiPic\n"},
    {"fromimg", "usage : fromimg HiPic TIFF\n"},
    {"transmap", "usage : transmap d.img i.img t.img {t0 dt} BPS t.tif\n"},
    {"projmap", "usage : projmap d.img i.img t.img {p0 dp} BPS p.tif\n"},
    {"axisfit",
     "usage : axisfit D000 I000 E000 D180 I180 E180\n"
     "                 {y1 y2}|{x1 y1 x2 y2}\n"
     "                 B0 dB nB S0 dS nS\n"},
};

// Runs `program` with one argument and its standard output on /dev/full;
// returns the exit status and standard error.
RunResult run_into_full_device(const std::string& program, const std::string& argument) {
    // The scratch directory holds only the captured standard error and is removed with `dir` when
    // the function returns.
    ScratchDir dir;
    std::string command = program_path(program);
    // The argument goes to the shell unquoted, so it must be one plain word, as the callers'
    // --help and --version are. Standard output goes to /dev/full, where every write fails for
    // lack of space.
    command.append(" ").append(argument).append(" > /dev/full 2> ").append(dir.file("err"));
    int status = std::system(command.c_str());
    // A run that did not exit normally yields -1, which can never equal the expected status 1.
    // Standard output is reported as "", since it went to /dev/full.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", read_file(dir.file("err"))};
}

}  // namespace

// Self-description needs status 0 and silence on standard error. Standard output must start with
// the program name and a space, hold the usage message between blank lines, and contain "man
// <name>".
TEST(HelpVersion, HelpAloneDescribesTheProgramOnStandardOutput) {
    for (const Program& program : programs) {
        RunResult result = run_program(program.name, {"--help"});
        EXPECT_EQ(result.status, 0) << program.name << ": " << result;
        EXPECT_EQ(result.err, "") << program.name << ": " << result;
        // rfind with start position 0 only looks for a match at offset 0, so this is a starts-with
        // test.
        EXPECT_EQ(result.out.rfind(program.name + " ", 0), 0u) << program.name << ": " << result;
        EXPECT_NE(result.out.find("\n\n" + program.usage + "\n"), std::string::npos)
            << program.name << ": " << result;
        EXPECT_NE(result.out.find("man " + program.name + "\n"), std::string::npos)
            << program.name << ": " << result;
    }
}

TEST(HelpVersion, VersionAloneNamesTheSuiteVersion) {
    for (const Program& program : programs) {
        RunResult result = run_program(program.name, {"--version"});
        // TOMOPREP_VERSION is a string literal pasted between the adjacent literals at compile
        // time. For toimg the expected line is "toimg (tomoprep) " followed by the version and a
        // newline.
        RunResult expected{0, program.name + " (tomoprep) " TOMOPREP_VERSION "\n", ""};
        EXPECT_EQ(result, expected) << program.name;
    }
}

TEST(HelpVersion, OtherLoneWordsStillGiveTheUsageMessage) {
    for (const Program& program : programs) {
        // Each word only resembles --help or --version: a short form, another case, an attached
        // value, a trailing space, a bare dash or a double dash. Each must give status 1, nothing
        // on standard output and the usage on standard error.
        for (const char* word : {"-h", "--Help", "--help=all", "--version ", "-", "--"}) {
            RunResult result = run_program(program.name, {word});
            EXPECT_EQ(result, (RunResult{1, "", program.usage})) << program.name << " \"" << word << "\"";
        }
    }
}

TEST(HelpVersion, HelpTextThatCannotBeWrittenIsAFailure) {
    for (const Program& program : programs) {
        for (const char* option : {"--help", "--version"}) {
            RunResult result = run_into_full_device(program.name, option);
            // Both options must notice the failed write: status 1 and the one message, whatever
            // the program.
            EXPECT_EQ(result, (RunResult{1, "", "output not written.\n"})) << program.name << " " << option;
        }
    }
}

TEST(HelpVersion, WithOtherArgumentsTheOptionsKeepTheirOldMeaning) {
    // A 3-by-2 HiPic image, fed on standard input to the two fromimg cases that read it.
    std::string hipic = hipic_bytes(make_image(3, 2, [](int x, int y) { return 100 * x + y; }));
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::string input;
        RunResult expected;
    };
    // Each case holds the complete RunResult; the usage messages come from the programs table by
    // index. For imcentax with three arguments, the empty standard input is the list of path
    // names, so "--help" can only be the base number.
    const std::vector<Case> cases = {
        {"centring list form, --help read as a number",
         "imcentax",
         {"--help", "0", "0"},
         "",
         {1, "", "no path name.\n"}},
        {"two arguments are a usage error",
         "imcentax-smooth",
         {"--version", "x.img"},
         "",
         {1, "", programs[1].usage}},
        {"both options together are a usage error",
         "centax",
         {"--help", "--version"},
         "",
         {1, "", programs[2].usage}},
        {"centring in place of a file named --help",
         "centax-smooth",
         {"1", "0", "0", "--help"},
         "",
         {1, "", "--help : file not found.\n"}},
        {"toimg reads a TIFF file named --help",
         "toimg",
         {"--help", "x.img"},
         "",
         {1, "", "--help : file not found.\n"}},
        {"fromimg takes --help for standard input", "fromimg", {"--help", "out.tif"}, hipic, {0, "", ""}},
        {"fromimg takes - for standard input", "fromimg", {"-", "out.tif"}, hipic, {0, "", ""}},
        {"transmap reads a dark image named --help",
         "transmap",
         {"--help", "i.img", "t.img", "8", "t.tif"},
         "",
         {1, "", "--help : file not found.\n"}},
        {"projmap with six arguments is a usage error",
         "projmap",
         {"--help", "--help", "--help", "0", "8", "p.tif"},
         "",
         {1, "", programs[7].usage}},
        {"axisfit reads an image named --version",
         "axisfit",
         {"--version", "a", "b", "c", "d", "e", "0", "1", "2", "0", "0.1", "2"},
         "",
         {1, "", "--version : file not found.\n"}},
    };
    for (const Case& c : cases) {
        // A fresh directory per case keeps files such as out.tif from one case out of the next.
        ScratchDir dir;
        RunResult result = run_program(c.program, c.args, c.input, dir.path);
        EXPECT_EQ(result, c.expected) << c.what;
    }
}

// ------------------------------ the sample scan, the sample run, the axis search

// The commands installed beside the programs (the sample scan and run of the
// tutorial, the axis search) answer --help and --version in the same shapes,
// and take no other option: a word that starts with "-" is refused with the
// usage line before anything is written (a scan in a directory named "--help"
// was the generator's old answer).
namespace {

// `path` and `name` differ only for the source tree's copy of the run script, which must still
// introduce itself as tomoprep-run-sample.
struct CompanionCommand {
    std::string path;   // as run_program takes it
    std::string name;   // as it names itself
    std::string usage;  // its usage message, newline included
};

// Entries 1 and 2 share a name and usage; RunSampleRefusesASecondDirectory takes its expected
// usage from entry 1.
const std::vector<CompanionCommand> companion_commands = {
    {"tomoprep-make-sample-scan", "tomoprep-make-sample-scan",
     "usage : tomoprep-make-sample-scan dir {width {height {projections {base {step {seed}}}}}}\n"},
    {"tomoprep-run-sample", "tomoprep-run-sample", "usage : tomoprep-run-sample {directory}\n"},
    // The source tree's own copy, run as examples/run-sample.
    {TOMOPREP_SOURCE_DIR "/examples/run-sample", "tomoprep-run-sample",
     "usage : tomoprep-run-sample {directory}\n"},
    {"tomoprep-find-axis", "tomoprep-find-axis",
     "usage : tomoprep-find-axis {-s max-step} {-v} dark flat p000 p180 | D000 I000 E000 D180 I180 E180\n"},
};

}  // namespace

TEST(CompanionCommandHelp, HelpAloneDescribesTheCommandAndNamesItsPage) {
    for (const CompanionCommand& command : companion_commands) {
        ScratchDir dir;
        RunResult result = run_program(command.path, {"--help"}, "", dir.path);
        // The usage block and the manual-page sentence must be the very last bytes of standard
        // output, not merely somewhere in it.
        std::string ending = "\n\n" + command.usage + "\nThe manual page tells more: man " + command.name + "\n";
        EXPECT_EQ(result.status, 0) << command.path << ": " << result;
        EXPECT_EQ(result.err, "") << command.path << ": " << result;
        EXPECT_EQ(result.out.rfind(command.name + " ", 0), 0u) << command.path << ": " << result;
        // Guards the substr below: a start position past the end would throw instead of failing
        // the expectation.
        ASSERT_GE(result.out.size(), ending.size()) << command.path << ": " << result;
        EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending) << command.path << ": " << result;
        // Asking for help must create nothing in the working directory.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << command.path;
    }
}

TEST(CompanionCommandHelp, VersionAloneNamesTheSuiteVersion) {
    for (const CompanionCommand& command : companion_commands) {
        RunResult result = run_program(command.path, {"--version"});
        EXPECT_EQ(result, (RunResult{0, command.name + " (tomoprep) " TOMOPREP_VERSION "\n", ""})) << command.path;
    }
}

TEST(CompanionCommandHelp, OtherOptionsAreRefusedWithTheUsageLine) {
    // Ten argument lists, including two-word ones where a real option meets another word, or both
    // options appear together. The failure messages name only args.front().
    const std::vector<std::vector<std::string>> argument_lists = {
        {"-h"}, {"--Help"}, {"--help=all"},     {"--version "},        {"-"},
        {"--"}, {"-x"},     {"--help", "scan"}, {"scan", "--version"}, {"--version", "--help"},
    };
    for (const CompanionCommand& command : companion_commands) {
        for (const std::vector<std::string>& args : argument_lists) {
            ScratchDir dir;
            RunResult result = run_program(command.path, args, "", dir.path);
            EXPECT_EQ(result, (RunResult{1, "", command.usage})) << command.path << " " << args.front();
            EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << command.path << " " << args.front();
        }
    }
}

TEST(CompanionCommandHelp, NegativeNumbersAreNoOptions) {
    ScratchDir dir;
    // The arguments are dir, width, height, projections, base, step and seed. The step -0.02 and
    // the seed -3 start with "-" yet must be read as numbers, not refused as options.
    RunResult result =
        run_program("tomoprep-make-sample-scan", {"scan", "32", "8", "2", "16", "-0.02", "-3"}, "", dir.path);
    EXPECT_EQ(result.status, 0) << result;
    EXPECT_TRUE(file_exists(dir.file("scan/proj_0001.img")));
}

TEST(CompanionCommandHelp, RunSampleRefusesASecondDirectory) {
    ScratchDir dir;
    // Two directories for a command that takes at most one must give the usage, status 1 and no
    // files.
    RunResult result = run_program("tomoprep-run-sample", {"one", "two"}, "", dir.path);
    EXPECT_EQ(result, (RunResult{1, "", companion_commands[1].usage}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(CompanionCommandHelp, HelpTextThatCannotBeWrittenIsAFailure) {
    for (const CompanionCommand& command : companion_commands) {
        for (const char* option : {"--help", "--version"}) {
            // run_into_full_device passes the path to the shell as it stands, including the
            // source-tree path of the run script.
            RunResult result = run_into_full_device(command.path, option);
            EXPECT_EQ(result, (RunResult{1, "", "output not written.\n"})) << command.path << " " << option;
        }
    }
}
