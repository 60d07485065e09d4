// Results that cannot be delivered must never look like success, and an
// output that names its own input must never destroy it: standard output on a
// full device or into a pipe whose reader has gone, a converter whose output
// is its input (by the same name, a symbolic link or a second hard link), and
// a run stopped by a signal while it rewrites a file in place.
// Build and run: cmake --build --preset release && ctest --preset release -R '^output_failure_test\.'
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/program.h"
#include "support/tiff_files.h"

using namespace testing_support;

namespace {

Image ramp(int width, int height) {
    return make_image(width, height, [](int x, int y) { return (x * 37 + y * 101) % 60000 + 100; });
}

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
    write_file(dir.file("a.img"), hipic_bytes(ramp(6, 5)));
    write_file(dir.file("a.tif"), tiff_bytes(ramp(6, 5)));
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
// runner may have started us with some of them ignored).
pid_t start_program(const Invocation& run, const std::string& dir) {
    std::string path = program_path(run.program);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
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

// A run stopped by SIGTERM, SIGINT or SIGHUP while it rewrites a large image
// in place ends by that signal, removes its temporary file, and leaves either
// the original or the complete new image.
TEST(OutputFailure, StoppingSignalsDuringAnInPlaceRewrite) {
    const Image large = ramp(3000, 3000);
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

        for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
            const std::string what = c.run.program + " signal " + std::to_string(signal_number);
            // A run counts when the signal came while its temporary file
            // existed; on a busy machine a run may finish before the file is
            // seen, so a few runs are allowed for one that counts.
            bool counted = false;
            for (int attempt = 0; attempt < 10 && !counted; ++attempt) {
                ScratchDir dir;
                write_file(dir.file("big.img"), hipic);
                write_file(dir.file("big.tif"), tiff);
                pid_t pid = start_program(c.run, dir.path);
                ASSERT_GT(pid, 0);
                int status = 0;
                bool ended = false;
                while (!counted && !ended) {
                    counted = has_temporary_file(dir.path);
                    if (!counted) {
                        ended = waitpid(pid, &status, WNOHANG) == pid;
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    }
                }
                if (!ended) {
                    kill(pid, signal_number);
                    ASSERT_EQ(waitpid(pid, &status, 0), pid);
                }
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
