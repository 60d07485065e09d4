// axisfit: search for the rotation axis. From the dark, incident-beam and
// sample images at 0 and at 180 degrees, prints the root-mean-square
// difference between the 0-degree projection and the mirrored 180-degree
// projection for every axis column = B + S * row of a grid.
#include <climits>
#include <cstdio>
#include <new>
#include <span>

#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"
#include "core/byte_stream.h"
#include "core/failure.h"
#include "core/messages.h"
#include "imagefile/hipic.h"
#include "programs/arguments.h"
#include "programs/messages.h"
#include "programs/program.h"

namespace {

using namespace imagefile;
using axisfit::Region;

constexpr const char* usage =
    "usage : axisfit D000 I000 E000 D180 I180 E180\n"
    "                 {y1 y2}|{x1 y1 x2 y2}\n"
    "                 B0 dB nB S0 dS nS";

constexpr programs::ProgramHelp help = {
    TOMOPREP_PROGRAM,
    "axisfit finds the rotation axis of a tomography scan. It normalises the\n"
    "projections at 0 and 180 degrees (E000, E180) by their dark (D) and\n"
    "incident-beam (I) HiPic images, mirrors the 180-degree one about every\n"
    "axis column = B + S * row of the grid B0 + k * dB (k < nB), S0 + k * dS\n"
    "(k < nS), and prints B, S and the RMS difference, one axis a line. Rows\n"
    "y1 to y2, or the area x1 y1 x2 y2, limit the comparison.",
    usage,
};

// The area given on the command line, its coordinates in the order of the
// arguments (axisfit::image_area). Coordinates saturate, so a huge number can
// never wrap into the image.
std::span<const long> read_bounds(int argc, char** argv, long (&bounds)[4]) {
    std::size_t count = argc == 15 ? 2 : argc == 17 ? 4 : 0;
    for (std::size_t k = 0; k < count; ++k) bounds[k] = programs::parse_long(argv[7 + k]);
    return {bounds, count};
}

axisfit::AxisGrid read_grid(int argc, char** argv) {
    char** grid = argv + argc - 6;
    return {programs::parse_real(grid[0]), programs::parse_real(grid[1]), programs::parse_int(grid[2]),
            programs::parse_real(grid[3]), programs::parse_real(grid[4]), programs::parse_int(grid[5])};
}

int run(int argc, char** argv) {
    if (argc != 13 && argc != 15 && argc != 17) programs::usage_error(usage);

    long bounds[4] = {};
    axisfit::Projections maps = axisfit::load_projections(argv + 1, read_bounds(argc, argv, bounds));
    axisfit::AxisGrid grid = read_grid(argc, argv);
    axisfit::search_axis(maps.at0, maps.at180, grid, [](double B, double S, double rms) {
        if (std::printf("%lf\t%lf\t%18.16lf\n", B, S, rms) < 0) core::fatal(programs::message::output_not_written);
    });
    programs::flush_standard_output();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return programs::run_main(run, argc, argv, help, core::message::memory_allocation_error);
}
