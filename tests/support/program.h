// Running the suite's programs as a user would: arguments, standard input,
// standard output, standard error and exit status.
//
//   RunResult result = run_program("imcentax", {"1", "0", "0", "a.img"});
//   EXPECT_EQ(result, (Expected{0, "5\t3\n3\t3\n", ""}));
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    int status = -1;         // exit status, or 128 + signal number
    std::string out;         // standard output
    std::string err;         // standard error
    long peak_rss_kb = 0;    // largest resident set of the process, KiB (not compared)
    double cpu_seconds = 0;  // processor time of the process, user and system (not compared)
};

// One run of a program as a table of cases names it.
struct Invocation {
    std::string program;
    std::vector<std::string> args;
    std::string input;  // standard input
};

// Path of a built program (build/bin/NAME); an absolute path stays as it is.
std::string program_path(const std::string& name);

// Runs program NAME with ARGS in directory CWD (empty: the current one),
// feeding INPUT on standard input. A run that takes longer than
// `seconds` is killed (status 128 + SIGALRM).
RunResult run_program(const std::string& name, const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& cwd = "", int seconds = 120);

// What else a run may be given: more environment (NAME=VALUE, added to the
// test's own), a limit on the size of the files it writes (RLIMIT_FSIZE,
// as `ulimit -f` sets it) and on its processor time (RLIMIT_CPU, as
// `ulimit -t` sets it: unlike wall-clock time, the load of other work on
// the machine does not inflate it).
struct RunOptions {
    std::string input;                     // standard input
    std::string cwd;                       // empty: the current directory
    std::vector<std::string> environment;  // NAME=VALUE
    long file_size_limit = -1;             // bytes; -1: none
    int cpu_seconds_limit = -1;            // processor seconds (RLIMIT_CPU, then SIGXCPU); -1: none
    int seconds = 120;                     // wall-clock seconds before SIGALRM: a guard against a run that blocks
};

RunResult run_program(const std::string& name, const std::vector<std::string>& args, const RunOptions& options);

// Where a program's standard output goes: to the test (captured), to a
// device that refuses every write (/dev/full), or into a pipe whose reader has
// already gone.
enum class StandardOutput { captured, full_device, closed_pipe };

// run_program with standard output sent to `output` (not captured unless
// `output` is captured).
RunResult run_program_with_output(StandardOutput output, const std::string& name,
                                  const std::vector<std::string>& args, const std::string& input = "",
                                  const std::string& cwd = "");

bool operator==(const RunResult& a, const RunResult& b);
std::ostream& operator<<(std::ostream& out, const RunResult& result);

}  // namespace testing_support
