// The image-file library as a library: what a caller other than the programs
// (a test, the Python module, a service that skips one bad file of a stack)
// relies on. A fault reaches the caller as a Failure with the programs'
// message and path, and leaves nothing behind in a process that goes on:
// no open file, no memory, no temporary file. Warnings reach the caller's
// sink. Two threads read and centre different files at once (this test is
// also built with ThreadSanitizer: the tsan preset).
// Build and run: cmake --build --preset release && ctest --preset release -R '^library_test\.'
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "centring/axis_window.h"
#include "centring/sampling.h"
#include "core/byte_stream.h"
#include "core/failure.h"
#include "imagefile/hipic.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"
#include "support/failures.h"
#include "support/files.h"
#include "support/tiff_files.h"

using namespace testing_support;

namespace {

std::string lzw_tiff(const Image& image) {
    TiffBuilder tiff;
    tiff.grey(image.width, image.height, 16);
    tiff.value(259, tiff_short, 5);
    std::vector<unsigned> codes = {256};
    for (std::uint16_t sample : image.samples) {
        codes.push_back(sample & 0xFF);
        codes.push_back(sample >> 8);
        if (codes.size() > 200) {  // stay below the first wider code
            codes.push_back(256);
        }
    }
    codes.push_back(257);
    tiff.strips({lzw_stream(codes)});
    return tiff.bytes();
}

// Whatever a process holds: its open descriptors and its resident memory.
struct Holdings {
    long descriptors = 0;
    long resident_kib = 0;
};

Holdings holdings() {
    Holdings now;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++now.descriptors;
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    now.resident_kib = resident * (sysconf(_SC_PAGESIZE) / 1024);
    return now;
}

// Warnings as a caller collects them.
struct Collected {
    std::vector<std::string> lines;
};

void collect(void* context, std::string_view path, std::string_view text) {
    static_cast<Collected*>(context)->lines.push_back(std::string(path) + " : " + std::string(text));
}

}  // namespace

// A fault reaches the caller with the line the programs print, and of a kind
// that tells file faults from bad values.
TEST(Library, FailuresCarryTheMessageThePathAndTheKind) {
    ScratchDir dir;
    write_file(dir.file("short.img"), hipic_bytes(ramp_image(5, 4)).substr(0, 70));
    write_file(dir.file("magic.tif"), std::string("II*\0\x08\0\0\0\0\0", 10));  // a directory of no entries
    struct Case {
        const char* name;
        std::function<void()> action;
        std::string line;
        core::FailureKind kind;
    };
    const std::string missing = dir.file("missing.img");
    const std::string short_file = dir.file("short.img");
    const std::string magic = dir.file("magic.tif");
    const Case cases[] = {
        {"missing_file",
         [&] {
             imagefile::HipicSize size;
             imagefile::scan_hipic(missing.c_str(), size);
         },
         missing + " : file not found.\n", core::FailureKind::file},
        {"short_hipic",
         [&] {
             core::ByteReader reader;
             core::open_reader(reader, short_file.c_str());
             imagefile::HipicImage image;
             imagefile::read_hipic(reader, image, short_file.c_str());
         },
         short_file + " : unexpected end of file.\n", core::FailureKind::file},
        {"anonymous_hipic",
         [&] {
             core::ByteReader reader;
             core::open_reader(reader, short_file.c_str());
             imagefile::HipicImage image;
             imagefile::read_hipic(reader, image);
         },
         "unexpected end of file.\n", core::FailureKind::file},
        {"bad_tiff", [&] { imagefile::read_tiff_info(magic.c_str()); }, magic + " : missing image size.\n",
         core::FailureKind::file},
        {"bad_axis", [] { centring::plan_axis_window(-1, 0, 10, 10); }, "bad rotation axis.\n",
         core::FailureKind::value},
    };
    for (const Case& c : cases) {
        core::Failure failure = failure_of(c.action);
        EXPECT_EQ(failure.line(), c.line) << c.name;
        EXPECT_EQ(failure.kind, c.kind) << c.name;
    }
}

// Surplus strip data is a warning handed to the caller's sink; the image is
// read in full.
TEST(Library, WarningsGoToTheCallersSink) {
    ScratchDir dir;
    TiffBuilder tiff;
    tiff.grey(3, 1, 8);
    tiff.strips({std::string("\x01\x02\x03\x04\x05", 5)});
    const std::string path = dir.file("surplus.tif");
    write_file(path, tiff.bytes());
    Collected collected;
    imagefile::TiffImage image = imagefile::read_tiff(path.c_str(), {collect, &collected});
    EXPECT_EQ(collected.lines, std::vector<std::string>{path + " : too many codes"});
    EXPECT_EQ(image.rows.row(0)[2], 3);
}

// 10,000 failing calls in one process: every file is closed and every buffer
// freed as the failure unwinds (an image allocated before the fault
// included), and an in-place rewrite that fails removes its temporary file.
TEST(Library, TenThousandFailuresLeaveNothingBehind) {
    ScratchDir dir;
    const Image image = ramp_image(64, 48);
    // An LZW image whose data end half-way: the image is allocated, then
    // decoding fails.
    std::string lzw = lzw_tiff(image);
    TiffBuilder cut;
    cut.grey(64, 48, 16);
    cut.value(259, tiff_short, 5);
    std::vector<unsigned> codes = {256, 1, 2, 3};
    cut.strips({lzw_stream(codes)});
    const std::string cut_tiff = dir.file("cut.tif");
    write_file(cut_tiff, cut.bytes());
    const std::string short_hipic = dir.file("short.img");
    write_file(short_hipic, hipic_bytes(image).substr(0, 64 + 1000));
    const std::string in_place = dir.file("in_place.tif");
    write_file(in_place, lzw);

    // The in-place rewrite fails at its first write past a file-size limit.
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    const imagefile::TiffImage original = imagefile::read_tiff(in_place.c_str(), {});

    auto fail_once = [&](int k) {
        switch (k % 3) {
            case 0: {
                imagefile::read_tiff(cut_tiff.c_str(), {});
                break;
            }
            case 1: {
                core::ByteReader reader;
                core::open_reader(reader, short_hipic.c_str());
                imagefile::HipicImage read;
                imagefile::read_hipic(reader, read, short_hipic.c_str());
                break;
            }
            default: {
                rlimit limit{1000, old_limit.rlim_max};
                setrlimit(RLIMIT_FSIZE, &limit);
                imagefile::write_tiff(in_place.c_str(), {in_place.c_str()}, original.rows, 16, nullptr);
                break;
            }
        }
    };
    auto failures = [&](int count) {
        int failed = 0;
        for (int k = 0; k < count; ++k) failed += failure_of([&] { fail_once(k); }).message != "(no failure)";
        setrlimit(RLIMIT_FSIZE, &old_limit);
        return failed;
    };
    EXPECT_EQ(failures(300), 300);  // the allocator settles
    const Holdings before = holdings();
    EXPECT_EQ(failures(10000), 10000);
    const Holdings after = holdings();
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(after.descriptors, before.descriptors);
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed memory aside a while, and its leak check
    // at exit stands in for this one.)
    EXPECT_LT(after.resident_kib - before.resident_kib, 1024)
        << "resident memory grew from " << before.resident_kib << " KiB to " << after.resident_kib << " KiB";
#endif
    EXPECT_EQ(read_file(in_place), lzw);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 3) << "a temporary file is left";
}

// Two threads read, centre and rewrite in place different files at once,
// many times, each with its own failures, and get the results of one thread.
TEST(Library, TwoThreadsReadAndCentreDifferentFiles) {
    ScratchDir dir;
    const std::string hipic = dir.file("a.img");
    const std::string tiff = dir.file("b.tif");
    write_file(hipic, hipic_bytes(ramp_image(97, 61)));
    write_file(tiff, lzw_tiff(ramp_image(61, 97)));

    struct Work {
        std::string path;
        bool is_tiff;
        double base, step;
        centring::SamplingRule rule;
        std::vector<std::uint16_t> result;
        int warnings = 0;
    };
    auto centre_file = [](Work& work) {
        core::ImageRows input = work.is_tiff ? imagefile::read_tiff(work.path.c_str(), {}).rows
                                             : imagefile::read_hipic_file(work.path.c_str()).rows;
        centring::AxisWindow window = centring::plan_axis_window(work.base, work.step, input.width, input.height);
        centring::ColumnTerms terms = centring::column_terms(window);
        std::vector<std::uint16_t> out(static_cast<std::size_t>(window.out_width * window.out_height));
        for (std::int64_t i = 0; i <= window.length; ++i)
            centring::resample_row(work.rule, input, 5, window, terms, i, out.data() + i * window.out_width);
        return out;
    };
    Work works[] = {{hipic, false, 48.3, 0.02, centring::SamplingRule::bilinear, {}, 0},
                    {tiff, true, 30.5, -0.05, centring::SamplingRule::nearest, {}, 0}};
    std::vector<std::uint16_t> expected[2] = {centre_file(works[0]), centre_file(works[1])};

    auto worker = [&](Work& work, int k) {
        for (int round = 0; round < 50; ++round) {
            work.result = centre_file(work);
            if (work.result != expected[k]) return;
            core::Failure failure = failure_of([&] { centring::plan_axis_window(-5, 0, 10, 10); });
            if (failure.message != "bad rotation axis.") return;
            // The centred image replaces this thread's own output, through a
            // temporary file registered beside the other thread's.
            const std::string output = work.path + ".out.tif";
            if (round == 0) write_file(output, "");
            const int width = static_cast<int>(work.result.size());
            imagefile::write_tiff(output.c_str(), {output.c_str()}, {work.result.data(), width, 1, width}, 16,
                                  nullptr);
        }
    };
    std::thread first(worker, std::ref(works[0]), 0);
    std::thread second(worker, std::ref(works[1]), 1);
    first.join();
    second.join();
    EXPECT_EQ(works[0].result, expected[0]);
    EXPECT_EQ(works[1].result, expected[1]);
}
