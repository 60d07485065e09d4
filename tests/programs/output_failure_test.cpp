// Results that cannot be delivered must never look like success, and an
// output that names its own input must never destroy it: standard output on a
// full device or into a pipe whose reader has gone, a converter whose output
// is its input (by the same name, a symbolic link or a second hard link), a
// run stopped by a signal or a CPU-time limit while it rewrites a file in
// place, a file-size limit, and a disk that cannot keep what it was given
// (fsync fails). An in-place rewrite reaches the disk in the order write,
// fsync, rename, fsync of the directory.
// Build and run: cmake --build --preset release && ctest --preset release -R '^output_failure_test\.'
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_files.h"

using namespace testing_support;

namespace {

std::string tiff_bytes(const Image& image) {
    TiffBuilder tiff;
    tiff.grey(image.width, image.height, 16);
    tiff.strips({pack_samples(image, 16)});
    return tiff.bytes();
}

// Dark, incident-beam and sample images of the maps, and a HiPic and a TIFF
// image to centre and convert.
void write_inputs(const ScratchDir& dir) {
    write_file(dir.file("d.img"), hipic_bytes(make_image(6, 5, [](int, int) { return 100; })));
    write_file(dir.file("i.img"), hipic_bytes(make_image(6, 5, [](int x, int) { return 5000 + x; })));
    write_file(dir.file("t.img"), hipic_bytes(make_image(6, 5, [](int x, int y) { return 1000 + 50 * x + y; })));
    write_file(dir.file("a.img"), hipic_bytes(ramp_image(6, 5)));
    write_file(dir.file("a.tif"), tiff_bytes(ramp_image(6, 5)));
}

std::vector<std::string> directory_listing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_temporary_file(const std::string& path) {
    for (const std::string& name : directory_listing(path))
        if (name.size() > 4 && name[0] == '.' && name.ends_with(".tmp")) return true;
    return false;
}

}  // namespace

// Every program whose result lines (or HiPic bytes) go to standard output
// ends with status 1 and one message when they cannot be delivered, before it
// makes any output file.
TEST(OutputFailure, StandardOutputThatRefusesWrites) {
    struct Case {
        Invocation run;
        std::string err;
    };
    const std::vector<std::string> axisfit_images = {"d.img", "i.img", "t.img", "d.img", "i.img", "t.img"};
    auto axisfit_args = axisfit_images;
    axisfit_args.insert(axisfit_args.end(), {"2", "0.5", "3", "0", "0", "1"});
    const Case cases[] = {
        {{"imcentax", {"2", "0", "0", "a.img", "out.img"}, ""}, "output not written.\n"},
        {{"imcentax-smooth", {"2", "0", "0"}, "a.img out.img\n"}, "output not written.\n"},
        {{"centax", {"2", "0", "0", "a.tif", "out.tif"}, ""}, "output not written.\n"},
        {{"centax-smooth", {"2", "0", "0"}, "a.tif out.tif\n"}, "output not written.\n"},
        {{"transmap", {"d.img", "i.img", "t.img", "8", "out.tif"}, ""}, "output not written.\n"},
        {{"projmap", {"d.img", "i.img", "t.img", "0", "0.01", "16", "out.tif"}, ""}, "output not written.\n"},
        {{"axisfit", axisfit_args, ""}, "output not written.\n"},
        {{"toimg", {"a.tif", "-"}, ""}, "file not stored.\n"},
    };
    for (StandardOutput output : {StandardOutput::full_device, StandardOutput::closed_pipe}) {
        const char* where = output == StandardOutput::full_device ? "/dev/full" : "closed pipe";
        for (const Case& c : cases) {
            ScratchDir dir;
            write_inputs(dir);
            const std::vector<std::string> before = directory_listing(dir.path);
            RunResult result = run_program_with_output(output, c.run.program, c.run.args, c.run.input, dir.path);
            EXPECT_EQ(result.status, 1) << c.run.program << " into " << where << ": " << result;
            EXPECT_EQ(result.err, c.err) << c.run.program << " into " << where;
            EXPECT_EQ(directory_listing(dir.path), before) << c.run.program << " into " << where;
        }
    }
}

// toimg checks the header it has written before it decodes the samples: a
// decoding fault must not hide that nothing could be stored.
TEST(OutputFailure, ToimgReportsAnUnwritableOutputBeforeADecodingFault) {
    ScratchDir dir;
    TiffBuilder tiff;
    tiff.grey(4, 2, 8);
    tiff.remove(262);  // no PhotometricInterpretation: the probe passes, decoding fails
    tiff.strips({std::string(8, '\x10')});
    write_file(dir.file("bad.tif"), tiff.bytes());
    EXPECT_EQ(run_program("toimg", {"bad.tif", "/dev/full"}, "", dir.path),
              (RunResult{1, "", "file not stored.\n"}));
    EXPECT_EQ(run_program_with_output(StandardOutput::full_device, "toimg", {"bad.tif", "-"}, "", dir.path),
              (RunResult{1, "", "file not stored.\n"}));
    EXPECT_EQ(run_program("toimg", {"bad.tif", "out.img"}, "", dir.path),
              (RunResult{1, "", "bad.tif : bad photometric interpretation.\n"}));
}

// A converter or map whose output names its own input, under any name: the
// input is read in full and replaced only by a complete output; when the
// run fails, it stays as it was. No temporary file is left either way.
TEST(OutputFailure, OutputThatIsTheInput) {
    struct Case {
        const char* name;
        Invocation run;
        std::string link;      // "symbolic" or "hard": out is made a link to the input first
        std::string replaced;  // the file that takes the output
        std::string kept;      // a file that must keep its bytes
    };
    const Case cases[] = {
        {"toimg_same_name", {"toimg", {"a.tif", "a.tif"}, ""}, "", "a.tif", ""},
        {"toimg_other_spelling", {"toimg", {"a.tif", "./a.tif"}, ""}, "", "a.tif", ""},
        {"toimg_symbolic_link", {"toimg", {"a.tif", "out"}, ""}, "symbolic", "a.tif", ""},
        {"toimg_hard_link", {"toimg", {"a.tif", "out"}, ""}, "hard", "out", "a.tif"},
        {"fromimg_same_name", {"fromimg", {"a.img", "a.img"}, ""}, "", "a.img", ""},
        {"transmap_over_its_sample", {"transmap", {"d.img", "i.img", "t.img", "8", "t.img"}, ""}, "", "t.img", ""},
        {"projmap_over_its_dark", {"projmap", {"d.img", "i.img", "t.img", "8", "d.img"}, ""}, "", "d.img", ""},
    };
    for (const Case& c : cases) {
        // The expected output, made from a copy of the same input.
        ScratchDir reference;
        write_inputs(reference);
        std::vector<std::string> args = c.run.args;
        args.back() = "expected";
        ASSERT_EQ(run_program(c.run.program, args, "", reference.path).status, 0) << c.name;
        const std::string expected = read_file(reference.file("expected"));

        ScratchDir dir;
        write_inputs(dir);
        const std::string& input = c.run.args.front();
        if (c.link == "symbolic") std::filesystem::create_symlink(input, dir.file("out"));
        if (c.link == "hard") std::filesystem::create_hard_link(dir.file(input), dir.file("out"));
        const std::string kept = c.kept.empty() ? "" : read_file(dir.file(c.kept));
        RunResult result = run_program(c.run.program, c.run.args, "", dir.path);
        EXPECT_EQ(result.status, 0) << c.name << ": " << result;
        EXPECT_TRUE(same_bytes(read_file(dir.file(c.replaced)), expected)) << c.name;
        if (!c.kept.empty()) {
            EXPECT_TRUE(same_bytes(read_file(dir.file(c.kept)), kept)) << c.name;
        }
        if (c.link == "symbolic") {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out"))) << c.name;
        }
        EXPECT_FALSE(has_temporary_file(dir.path)) << c.name;
    }

    // A run that fails after its output has been opened leaves the input whole.
    ScratchDir dir;
    TiffBuilder bad;
    bad.grey(6, 5, 16);
    bad.strips({std::string(20, '\x01')});  // 30 samples need 60 bytes
    write_file(dir.file("bad.tif"), bad.bytes());
    const std::string original = read_file(dir.file("bad.tif"));
    std::filesystem::create_symlink("bad.tif", dir.file("link.img"));
    for (const char* output : {"bad.tif", "link.img"}) {
        EXPECT_EQ(run_program("toimg", {"bad.tif", output}, "", dir.path),
                  (RunResult{1, "", "bad.tif : too few codes.\n"}))
            << output;
        EXPECT_TRUE(same_bytes(read_file(dir.file("bad.tif")), original)) << output;
        EXPECT_FALSE(has_temporary_file(dir.path)) << output;
    }
}

namespace {

// Starts `run` in `dir` with the stopping signals at their defaults (a test
// runner may have started us with some of them ignored). With a CPU limit,
// the child first spends `burn` seconds of processor time, which the program
// inherits: its limit then runs out `cpu_limit - burn` seconds into its run.
pid_t start_program(const Invocation& run, const std::string& dir, int cpu_limit = 0, double burn = 0) {
    std::string path = program_path(run.program);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGXCPU, SIGPIPE}) signal(signal_number, SIG_DFL);
        if (cpu_limit > 0) {
            rlimit limit{static_cast<rlim_t>(cpu_limit), static_cast<rlim_t>(cpu_limit + 10)};
            if (setrlimit(RLIMIT_CPU, &limit) != 0) _exit(126);
            timespec used{};
            do clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
            while (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9 < burn);
        }
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

// A run stopped by SIGTERM, SIGINT, SIGHUP or SIGXCPU while it rewrites a
// large image in place ends by that signal, removes its temporary file, and
// leaves either the original or the complete new image.
TEST(OutputFailure, StoppingSignalsDuringAnInPlaceRewrite) {
    const Image large = ramp_image(3000, 3000);
    const std::string hipic = hipic_bytes(large);
    const std::string tiff = tiff_bytes(large);
    struct Case {
        Invocation run;
        std::string file;  // rewritten in place
    };
    const Case cases[] = {
        {{"imcentax-smooth", {"1500.5", "0.01", "0", "big.img"}, ""}, "big.img"},
        {{"centax", {"1500.5", "0.01", "0", "big.tif"}, ""}, "big.tif"},
        {{"toimg", {"big.tif", "big.tif"}, ""}, "big.tif"},
        {{"fromimg", {"big.img", "big.img"}, ""}, "big.img"},
    };
    for (const Case& c : cases) {
        ScratchDir reference;
        write_file(reference.file("big.img"), hipic);
        write_file(reference.file("big.tif"), tiff);
        ASSERT_EQ(run_program(c.run.program, c.run.args, "", reference.path).status, 0) << c.run.program;
        const std::string complete = read_file(reference.file(c.file));
        const std::string original = c.file == "big.img" ? hipic : tiff;

        for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGXCPU}) {
            const std::string what = c.run.program + " signal " + std::to_string(signal_number);
            // A run counts when the signal, sent while its temporary file
            // existed, ended it; on a busy machine a run may finish before
            // the file is seen, so a few runs are allowed for one that counts.
            bool counted = false;
            for (int attempt = 0; attempt < 10 && !counted; ++attempt) {
                ScratchDir dir;
                write_file(dir.file("big.img"), hipic);
                write_file(dir.file("big.tif"), tiff);
                pid_t pid = start_program(c.run, dir.path);
                ASSERT_GT(pid, 0);
                int status = 0;
                bool ended = false;
                bool seen = false;
                while (!seen && !ended) {
                    seen = has_temporary_file(dir.path);
                    if (!seen) {
                        ended = waitpid(pid, &status, WNOHANG) == pid;
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
                if (!ended) {
                    kill(pid, signal_number);
                    ASSERT_EQ(waitpid(pid, &status, 0), pid);
                }
                counted = WIFSIGNALED(status) && WTERMSIG(status) == signal_number;
                if (WIFSIGNALED(status)) {
                    EXPECT_EQ(WTERMSIG(status), signal_number) << what;
                } else {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " status " << status;
                }
                const std::string now = read_file(dir.file(c.file));
                EXPECT_TRUE(now == original || now == complete) << what << ": " << now.size() << " bytes";
                EXPECT_FALSE(has_temporary_file(dir.path)) << what;
            }
            EXPECT_TRUE(counted) << what << ": the temporary file was never seen";
        }
    }
}

// The same for a CPU-time limit (`ulimit -t`, as batch systems set): the
// limit runs out while the rewrite is under way, SIGXCPU ends the run, and
// the temporary file is removed. The program inherits the processor time its
// starter spent, so the limit can be made to run out at chosen moments.
TEST(OutputFailure, CpuTimeLimitDuringAnInPlaceRewrite) {
    const Image large = ramp_image(3000, 3000);
    const std::string hipic = hipic_bytes(large);
    const Invocation run{"imcentax-smooth", {"1500.5", "0.01", "0", "big.img"}, ""};
    ScratchDir reference;
    write_file(reference.file("big.img"), hipic);
    ASSERT_EQ(run_program(run.program, run.args, "", reference.path).status, 0);
    const std::string complete = read_file(reference.file("big.img"));

    int ended_by_limit = 0;
    for (double left : {0.002, 0.005, 0.01, 0.02, 0.04, 0.08}) {
        ScratchDir dir;
        write_file(dir.file("big.img"), hipic);
        pid_t pid = start_program(run, dir.path, 1, 1 - left);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string what = "limit " + std::to_string(left) + " s into the run";
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGXCPU) << what;
            ended_by_limit += WTERMSIG(status) == SIGXCPU;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what << " status " << status;
        }
        const std::string now = read_file(dir.file("big.img"));
        EXPECT_TRUE(now == hipic || now == complete) << what << ": " << now.size() << " bytes";
        EXPECT_FALSE(has_temporary_file(dir.path)) << what;
    }
    EXPECT_GT(ended_by_limit, 0) << "no run was ended by its CPU-time limit";
}

// A file-size limit (`ulimit -f`) smaller than the output: the write fails
// (SIGXFSZ is ignored, so the process is not killed by it), the run ends with
// the program's message for a failed write, and an input being rewritten in
// place keeps its bytes.
TEST(OutputFailure, FileSizeLimit) {
    struct Case {
        const char* name;
        Invocation run;
        std::string kept;  // an input rewritten in place, which must keep its bytes
        std::string err;
    };
    const Case cases[] = {
        {"imcentax_in_place",
         {"imcentax", {"60", "0", "0", "big.img"}, ""},
         "big.img",
         "big.img : file not stored.\n"},
        {"imcentax_new",
         {"imcentax", {"60", "0", "0", "big.img", "out.img"}, ""},
         "",
         "out.img : file not stored.\n"},
        {"centax_in_place",
         {"centax-smooth", {"60", "0", "0", "big.tif"}, ""},
         "big.tif",
         "big.tif : file not stored.\n"},
        {"toimg_in_place", {"toimg", {"big.tif", "big.tif"}, ""}, "big.tif", "file not stored.\n"},
        {"fromimg_in_place", {"fromimg", {"big.img", "big.img"}, ""}, "big.img", "big.img : file not stored.\n"},
        {"projmap_over_its_sample",
         {"projmap", {"d.img", "i.img", "big.img", "16", "big.img"}, ""},
         "big.img",
         "big.img : file not stored.\n"},
    };
    const Image large = ramp_image(120, 100);
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir.file("big.img"), hipic_bytes(large));
        write_file(dir.file("big.tif"), tiff_bytes(large));
        write_file(dir.file("d.img"), hipic_bytes(make_image(120, 100, [](int, int) { return 10; })));
        write_file(dir.file("i.img"), hipic_bytes(make_image(120, 100, [](int, int) { return 65000; })));
        const std::string kept = c.kept.empty() ? "" : read_file(dir.file(c.kept));
        RunOptions options;
        options.cwd = dir.path;
        options.file_size_limit = 8000;  // the images are 24000 bytes
        RunResult result = run_program(c.run.program, c.run.args, options);
        EXPECT_EQ(result.status, 1) << c.name << ": " << result;
        EXPECT_TRUE(result.err.ends_with(c.err)) << c.name << ": " << result;
        if (!c.kept.empty()) {
            EXPECT_TRUE(same_bytes(read_file(dir.file(c.kept)), kept)) << c.name;
        }
        EXPECT_FALSE(has_temporary_file(dir.path)) << c.name;
    }
}

// A disk that cannot keep the temporary file (fsync fails) is a failed
// write: the original stays, the temporary file goes, status 1 with the
// program's message. A new output that replaces nothing is not synced, so
// the failing fsync does not touch it.
TEST(OutputFailure, FailedFsyncKeepsTheOriginal) {
    struct Case {
        const char* name;
        Invocation run;
        std::string kept;  // empty: a new output, which must succeed
        std::string err;
    };
    const Case cases[] = {
        {"imcentax_in_place", {"imcentax", {"2", "0", "0", "a.img"}, ""}, "a.img", "a.img : file not stored.\n"},
        {"imcentax_list", {"imcentax-smooth", {"2", "0", "0"}, "a.img\n"}, "a.img", "a.img : file not stored.\n"},
        {"centax_in_place", {"centax", {"2", "0", "0", "a.tif"}, ""}, "a.tif", "a.tif : file not stored.\n"},
        {"toimg_in_place", {"toimg", {"a.tif", "a.tif"}, ""}, "a.tif", "file not stored.\n"},
        {"fromimg_in_place", {"fromimg", {"a.img", "a.img"}, ""}, "a.img", "a.img : file not stored.\n"},
        {"transmap_over_its_sample",
         {"transmap", {"d.img", "i.img", "t.img", "8", "t.img"}, ""},
         "t.img",
         "t.img : file not stored.\n"},
        {"imcentax_new_output", {"imcentax", {"2", "0", "0", "a.img", "new.img"}, ""}, "", ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_inputs(dir);
        const std::string kept = c.kept.empty() ? "" : read_file(dir.file(c.kept));
        RunOptions options;
        options.input = c.run.input;
        options.cwd = dir.path;
        // The sanitizer's runtime wants to come first; the preloaded library does not mind.
        options.environment = {"LD_PRELOAD=" FAIL_FSYNC_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"};
        RunResult result = run_program(c.run.program, c.run.args, options);
        if (c.kept.empty()) {
            EXPECT_EQ(result.status, 0) << c.name << ": " << result;
        } else {
            EXPECT_EQ(result.status, 1) << c.name << ": " << result;
            EXPECT_TRUE(result.err.ends_with(c.err)) << c.name << ": " << result;
            EXPECT_TRUE(same_bytes(read_file(dir.file(c.kept)), kept)) << c.name;
        }
        EXPECT_FALSE(has_temporary_file(dir.path)) << c.name;
    }
}

namespace {

bool strace_installed() { return std::system("command -v strace > /dev/null 2>&1") == 0; }

// The system calls of `program args...` run in `dir` under strace, one a line.
std::vector<std::string> traced_calls(const std::string& dir, const std::string& command) {
    std::string trace = dir + "/trace";
    // LeakSanitizer cannot run under a tracer; its check is no part of this test.
    std::string line = "cd '" + dir +
                       "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                       "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2,close -o '" +
                       trace + "' " + command + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::vector<std::string> calls;
    std::ifstream in(trace);
    for (std::string call; std::getline(in, call);) calls.push_back(call);
    std::filesystem::remove(trace);
    return calls;
}

// The descriptor an openat call of the trace returned, or "" for another call.
std::string opened_descriptor(const std::string& call) {
    std::size_t result = call.rfind(") = ");
    if (call.find("openat(") == std::string::npos || result == std::string::npos) return "";
    std::string descriptor = call.substr(result + 4);
    return descriptor.find_first_not_of("0123456789") == std::string::npos ? descriptor : "";
}

}  // namespace

// The order in which an in-place rewrite reaches the disk, seen with strace:
// the temporary file's writes, its fsync, the rename over the original, then
// the fsync of the directory. A new output is written without any fsync.
TEST(OutputFailure, InPlaceRewriteSyncsBeforeAndAfterTheRename) {
    if (!strace_installed()) GTEST_SKIP() << "strace is not installed (apt-get install strace)";
    struct Case {
        const char* name;
        std::string command;
        bool in_place;
    };
    const Case cases[] = {
        {"imcentax", "'" + program_path("imcentax") + "' 2 0 0 a.img", true},
        {"centax", "'" + program_path("centax") + "' 2 0 0 a.tif", true},
        {"toimg", "'" + program_path("toimg") + "' a.tif a.tif", true},
        {"imcentax_new_output", "'" + program_path("imcentax") + "' 2 0 0 a.img new.img", false},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_inputs(dir);
        std::vector<std::string> calls = traced_calls(dir.path, c.command);
        ASSERT_FALSE(calls.empty()) << c.name;
        std::string temporary_fd, directory_fd;
        int last_write = -1, file_sync = -1, renamed = -1, directory_sync = -1;
        for (int k = 0; k < static_cast<int>(calls.size()); ++k) {
            const std::string& call = calls[k];
            std::string opened = opened_descriptor(call);
            if (!opened.empty() && call.find(".tmp\"") != std::string::npos &&
                call.find("O_WRONLY") != std::string::npos)
                temporary_fd = opened;
            if (!opened.empty() && renamed >= 0 && call.find("O_DIRECTORY") != std::string::npos)
                directory_fd = opened;
            if (!temporary_fd.empty() && call.find("write(" + temporary_fd + ",") != std::string::npos)
                last_write = k;
            if (call.find("fsync(") != std::string::npos || call.find("fdatasync(") != std::string::npos) {
                if (!temporary_fd.empty() && call.find("sync(" + temporary_fd + ")") != std::string::npos &&
                    renamed < 0)
                    file_sync = k;
                if (!directory_fd.empty() && call.find("sync(" + directory_fd + ")") != std::string::npos)
                    directory_sync = k;
            }
            if (call.find("rename") != std::string::npos && call.find(".tmp\"") != std::string::npos) renamed = k;
        }
        if (!c.in_place) {
            for (const std::string& call : calls)
                EXPECT_EQ(call.find("sync("), std::string::npos) << c.name << ": " << call;
            continue;
        }
        EXPECT_GE(last_write, 0) << c.name;
        EXPECT_GT(file_sync, last_write) << c.name;
        EXPECT_GT(renamed, file_sync) << c.name;
        EXPECT_GT(directory_sync, renamed) << c.name;
    }
}
