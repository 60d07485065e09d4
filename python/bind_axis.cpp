// The axis search: the RMS table of a grid of axes.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"
#include "binding.h"

namespace binding {

namespace {

// Compared pixel pairs a unit of work, about: a unit is one slope and as
// many positions as make this many pairs, so that a long search stops soon
// after Ctrl-C and shares its grid among threads.
constexpr double pairs_per_unit = 6e7;

// One unit of work: row `slope` of the table and positions first to last - 1. The units of one
// slope tile 0 to nB without overlap, so each cell is written by at most one unit.
struct Part {
    int slope;  // i
    int first;  // positions first to last - 1
    int last;
};

// The table (rms, bases, steps): rms[i, j] for B = bases[j], S = steps[i],
// NaN where no pixel pair was compared (the program prints no line there).
py::tuple search(const axisfit::Projections& maps, const axisfit::AxisGrid& grid, std::optional<int> threads_given,
                 const py::object& progress) {
    // A negative nS or nB gives an empty table rather than a negative shape; the loop below then
    // makes no units.
    const py::ssize_t rows = std::max(grid.nS, 0);
    const py::ssize_t columns = std::max(grid.nB, 0);
    Array<double> rms({rows, columns});
    Array<double> bases(columns);
    Array<double> steps(rows);
    for (py::ssize_t j = 0; j < columns; ++j)
        bases.mutable_at(j) = axisfit::grid_position(grid, static_cast<int>(j));
    for (py::ssize_t i = 0; i < rows; ++i) steps.mutable_at(i) = axisfit::grid_slope(grid, static_cast<int>(i));
    double* table = rms.mutable_data();
    // Cells start as NaN, and the callback writes only the cells the search reports.
    std::fill(table, table + rows * columns, std::nan(""));

    const double pixels = static_cast<double>(maps.at0.region.columns()) * maps.at0.region.rows();
    // For example, a 1000 x 500 region has 5e5 pixels: 6e7 / 5e5 gives 120 positions a unit, so nB
    // = 300 splits into units of 0-120, 120-240 and 240-300 for each slope. The clamp keeps units
    // at 12 to 1e6 positions.
    const int positions = static_cast<int>(std::clamp(pairs_per_unit / pixels, 12.0, 1e6));
    std::vector<Part> parts;
    for (int i = 0; i < grid.nS; ++i)
        for (int j = 0; j < grid.nB; j += positions) parts.push_back({i, j, std::min(grid.nB, j + positions)});
    // Units write disjoint cells of the table, so they can run on separate threads with no locking
    // here.
    run_units(
        thread_count(threads_given, parts.size()), parts.size(),
        [&](std::size_t unit, int) {
            const Part& part = parts[unit];
            // The context passed is the start of row `slope` of the table, so the callback stores
            // fit.rms at column fit.j of that row.
            axisfit::search_axis_points(
                maps.at0, maps.at180, grid, part.slope, part.first, part.last,
                [](void* context, const axisfit::AxisFit& fit) {
                    auto* cells = static_cast<double*>(context);
                    cells[fit.j] = fit.rms;
                },
                table + static_cast<std::size_t>(part.slope) * static_cast<std::size_t>(columns));
        },
        progress);
    return py::make_tuple(rms, bases, steps);
}

py::tuple axisfit_files(const std::vector<std::string>& paths, const std::vector<long>& bounds,
                        const axisfit::AxisGrid& grid, std::optional<int> threads, const py::object& progress) {
    // Paths follow the six-image command line: dark, incident and sample of the 0-degree
    // projection, then the same three of the 180-degree one.
    if (paths.size() != 6) throw py::type_error("axisfit: six paths");
    const char* names[6];
    for (std::size_t k = 0; k < 6; ++k) names[k] = paths[k].c_str();
    axisfit::Projections maps;
    {
        // The GIL is released only while the files are loaded, which involves no Python object; it
        // is held again before search builds the arrays.
        py::gil_scoped_release release;
        maps = axisfit::load_projections_of_any_format(names, bounds);
    }
    return search(maps, grid, threads, progress);
}

py::tuple axisfit_arrays(const std::vector<Array<std::uint16_t>>& images, const std::vector<long>& bounds,
                         const axisfit::AxisGrid& grid, std::optional<int> threads, const py::object& progress) {
    if (images.size() != 6) throw py::type_error("axisfit: six images");
    imagefile::ImageView views[6];
    for (std::size_t k = 0; k < 6; ++k) {
        const StackShape shape = stack_shape(images[k], "axisfit: each image");
        if (images[k].ndim() != 2) throw py::type_error("axisfit: each image must have 2 dimensions");
        views[k] = image_view(images[k]);
        // All six must match the first image's width and height; the first is compared with itself
        // and always passes.
        if (shape.width != views[0].width || shape.height != views[0].height)
            imagefile::fatal(imagefile::message::image_size_not_match);
    }
    axisfit::Projections maps;
    {
        py::gil_scoped_release release;
        // One area, from the first image's size and the bounds, serves both angles, so the two
        // maps cover the same pixels.
        const axisfit::Region area = axisfit::image_area(views[0].width, views[0].height, bounds);
        for (std::size_t a = 0; a < 2; ++a) {
            // a = 0 builds at0 from views 0 to 2, a = 1 builds at180 from views 3 to 5.
            axisfit::ProjectionMap& map = a == 0 ? maps.at0 : maps.at180;
            map = axisfit::project_images(views[3 * a], views[3 * a + 1], views[3 * a + 2], area,
                                          axisfit::angle_labels[a]);
        }
    }
    return search(maps, grid, threads, progress);
}

// Fills the grid in field order; it serves as the Python constructor of AxisGrid.
axisfit::AxisGrid grid_of(double B0, double dB, int nB, double S0, double dS, int nS) {
    return {B0, dB, nB, S0, dS, nS};
}

}  // namespace

void declare_axis(py::module_& module) {
    py::class_<axisfit::AxisGrid>(module, "AxisGrid",
                                  "A grid of axes: B0 + j * dB (j < nB), S0 + i * dS (i < nS).")
        .def(py::init(&grid_of), py::arg("B0"), py::arg("dB"), py::arg("nB"), py::arg("S0"), py::arg("dS"),
             py::arg("nS"));
    module.def("axisfit_files", &axisfit_files, py::arg("paths"), py::arg("bounds"), py::arg("grid"),
               py::arg("threads"), py::arg("progress"), "The RMS table from six image files.");
    module.def("axisfit_arrays", &axisfit_arrays, py::arg("images"), py::arg("bounds"), py::arg("grid"),
               py::arg("threads"), py::arg("progress"), "The RMS table from six uint16 images.");
}

}  // namespace binding
