// tomoprep-find-axis: the rotation axis of a scan whose axis is not known,
// from its 0- and 180-degree projections (axisfit/find_axis.h: coarse bands of
// rows compared over the specimen only, then a sub-pixel fit of B and S).
//
//   tomoprep-find-axis [-s max-step] [-v] dark flat p000 p180
//   tomoprep-find-axis [-s max-step] [-v] D000 I000 E000 D180 I180 E180
//   tomoprep-find-axis --help | --version
//
// Prints one line as axisfit does: B, S and the RMS difference, over the
// compared specimen pixels, of the axis column = B + S * row, tab-separated.
// -s bounds the tilt looked at, |S| <= max-step (default 0.05); -v prints the
// uncertainty of B and S and the second-best separated axis on standard
// error. A warning line goes to standard error, whether -v is given or not,
// when a second axis fits nearly as well or the axis lies at the end of the
// searched range. The images are read and checked as axisfit reads them, so a
// faulty file is named with axisfit's message before anything else is said.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "axisfit/find_axis.h"
#include "axisfit/messages.h"
#include "axisfit/projection.h"
#include "core/failure.h"
#include "core/messages.h"
#include "programs/messages.h"
#include "programs/program.h"

namespace {

constexpr const char* usage =
    "usage : tomoprep-find-axis {-s max-step} {-v} dark flat p000 p180 | D000 I000 E000 D180 I180 E180";
constexpr const char* description =
    "tomoprep-find-axis finds the rotation axis of a scan from its 0- and 180-degree\n"
    "projections: the 180-degree one mirrored about the axis column = B + S * row\n"
    "matches the 0-degree one over the specimen. It prints B, S and the RMS\n"
    "difference there; -v adds their uncertainty and the second-best axis.";

struct Options {
    double max_step = axisfit::default_max_step;  // -s: the largest |S| looked at
    bool verbose = false;                         // -v: uncertainty and second axis on standard error
    int first_image = 1;                          // argv index of the first image
};

// The options before the images, in order: a faulty -s value is reported
// before a later unknown option is refused.
Options read_options(int argc, char** argv) {
    Options options;
    int k = 1;
    while (k < argc) {
        std::string_view argument = argv[k];
        if (argument == "-s") {
            if (k + 1 >= argc) programs::usage_error(usage);
            if (!axisfit::is_max_step_text(argv[k + 1])) core::fatal(axisfit::message::bad_max_step);
            options.max_step = std::strtod(argv[k + 1], nullptr);
            k += 2;
        } else if (argument == "-v") {
            options.verbose = true;
            ++k;
        } else if (argument.starts_with('-')) {
            programs::usage_error(usage);
        } else {
            break;
        }
    }
    options.first_image = k;
    return options;
}

void print_error(const std::string& text) {
    if (!text.empty() && std::fputs(text.c_str(), stderr) < 0) core::fatal(programs::message::output_not_written);
}

int run(int argc, char** argv) {
    Options options = read_options(argc, argv);
    char** given = argv + options.first_image;
    int count = argc - options.first_image;
    if (count != 4 && count != 6) programs::usage_error(usage);
    // Four images are one dark and one flat image for both angles.
    const char* images[6] = {given[0], given[1], given[2], given[0], given[1], given[3]};
    if (count == 6)
        for (int k = 0; k < 6; ++k) images[k] = given[k];
    for (const char* image : images)
        if (image[0] == '-') programs::usage_error(usage);

    axisfit::Projections maps = axisfit::load_projections(images, {});
    axisfit::AxisFound axis = axisfit::find_axis(maps.at0, maps.at180, options.max_step);
    if (options.verbose) print_error(axisfit::detail_lines(axis));
    print_error(axisfit::warning_lines(axis));
    std::string line = axisfit::fit_line(axis) + "\n";
    std::fputs(line.c_str(), stdout);
    programs::flush_standard_output();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return programs::run_main(run, argc, argv, {TOMOPREP_PROGRAM, description, usage},
                              core::message::memory_allocation_error);
}
