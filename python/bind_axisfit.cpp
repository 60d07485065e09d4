// The axis search: the RMS table of a grid of axes, and the axis finder.
#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "axisfit/find_axis.h"
#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"
#include "axisfit/reflection.h"
#include "binding.h"
#include "core/messages.h"

namespace binding {

namespace {

// Compared pixel pairs a unit of work, about: a unit is one slope and as
// many positions as make this many pairs, so that a long search stops soon
// after Ctrl-C and shares its grid among threads.
constexpr double pairs_per_unit = 6e7;

struct Part {
    int slope;  // i
    int first;  // positions first to last - 1
    int last;
};

// The parts of a grid: one slope each, its positions in runs of about
// pairs_per_unit compared pixel pairs.
std::vector<Part> grid_parts(const axisfit::ProjectionMap& at0, const axisfit::AxisGrid& grid) {
    const double pixels = static_cast<double>(at0.region.columns()) * at0.region.rows();
    const int positions = static_cast<int>(std::clamp(pairs_per_unit / pixels, 12.0, 1e6));
    std::vector<Part> parts;
    for (int i = 0; i < grid.nS; ++i)
        for (int j = 0; j < grid.nB; j += positions) parts.push_back({i, j, std::min(grid.nB, j + positions)});
    return parts;
}

// The table (rms, bases, steps): rms[i, j] for B = bases[j], S = steps[i],
// NaN where no pixel pair was compared (the program prints no line there).
py::tuple search(const axisfit::Projections& maps, const axisfit::AxisGrid& grid, std::optional<int> threads_given,
                 const py::object& progress) {
    const py::ssize_t rows = std::max(grid.nS, 0);
    const py::ssize_t columns = std::max(grid.nB, 0);
    Array<double> rms({rows, columns});
    Array<double> bases(columns);
    Array<double> steps(rows);
    for (py::ssize_t j = 0; j < columns; ++j)
        bases.mutable_at(j) = axisfit::grid_position(grid, static_cast<int>(j));
    for (py::ssize_t i = 0; i < rows; ++i) steps.mutable_at(i) = axisfit::grid_slope(grid, static_cast<int>(i));
    double* table = rms.mutable_data();
    std::fill(table, table + rows * columns, std::nan(""));

    const std::vector<Part> parts = grid_parts(maps.at0, grid);
    run_units(
        thread_count(threads_given, parts.size()), parts.size(),
        [&](std::size_t unit, int) {
            const Part& part = parts[unit];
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

// The axis as (base, step, rms, base_error, step_error, second, alike,
// at_edge, poor): second is (base, step, score ratio) or None.
// Its parts run on `threads_given` threads, progress(done, total) called as
// they finish (run_units), once for the coarse bands and once for the
// smoothing.
py::tuple find_axis(const axisfit::Projections& maps, double max_step, std::optional<int> threads_given,
                    const py::object& progress) {
    axisfit::AxisFound axis;
    const axisfit::RunParts run = [&](std::size_t units, const std::function<void(std::size_t unit)>& work) {
        py::gil_scoped_acquire acquire;
        run_units(
            thread_count(threads_given, units), units, [&](std::size_t unit, int) { work(unit); }, progress);
    };
    {
        py::gil_scoped_release release;
        axis = axisfit::find_axis(maps.at0, maps.at180, max_step, run);
    }
    py::object second = py::none();
    if (axis.has_second) second = py::make_tuple(axis.second_B, axis.second_S, axis.second_score / axis.score);
    return py::make_tuple(axis.B, axis.S, axis.rms, axis.B_error, axis.S_error, second, axis.alike, axis.at_edge,
                          axis.poor);
}

// Both angles' maps from six image files (`what` names the caller).
axisfit::Projections maps_of_files(const std::vector<std::string>& paths, const std::vector<long>& bounds,
                                   const char* what) {
    if (paths.size() != 6) throw py::type_error(std::string(what) + ": six paths");
    const char* names[6];
    for (std::size_t k = 0; k < 6; ++k) names[k] = paths[k].c_str();
    py::gil_scoped_release release;
    return axisfit::load_projections_of_any_format(names, bounds);
}

// Both angles' maps from six uint16 images of one size.
axisfit::Projections maps_of_arrays(const std::vector<Array<std::uint16_t>>& images,
                                    const std::vector<long>& bounds, const char* what) {
    if (images.size() != 6) throw py::type_error(std::string(what) + ": six images");
    core::ImageView views[6];
    const std::string each = std::string(what) + ": each image";
    for (std::size_t k = 0; k < 6; ++k) {
        const StackShape shape = stack_shape(images[k], each.c_str());
        if (images[k].ndim() != 2) throw py::type_error(each + " must have 2 dimensions");
        views[k] = image_view(images[k]);
        if (shape.width != views[0].width || shape.height != views[0].height)
            core::fatal(core::message::image_size_not_match);
    }
    py::gil_scoped_release release;
    return axisfit::project_all_images(views, bounds);
}

py::tuple axisfit_files(const std::vector<std::string>& paths, const std::vector<long>& bounds,
                        const axisfit::AxisGrid& grid, std::optional<int> threads, const py::object& progress) {
    return search(maps_of_files(paths, bounds, "axisfit"), grid, threads, progress);
}

py::tuple axisfit_arrays(const std::vector<Array<std::uint16_t>>& images, const std::vector<long>& bounds,
                         const axisfit::AxisGrid& grid, std::optional<int> threads, const py::object& progress) {
    return search(maps_of_arrays(images, bounds, "axisfit"), grid, threads, progress);
}

py::tuple find_axis_files(const std::vector<std::string>& paths, double max_step, std::optional<int> threads,
                          const py::object& progress) {
    return find_axis(maps_of_files(paths, {}, "find_axis"), max_step, threads, progress);
}

py::tuple find_axis_arrays(const std::vector<Array<std::uint16_t>>& images, double max_step,
                           std::optional<int> threads, const py::object& progress) {
    return find_axis(maps_of_arrays(images, {}, "find_axis"), max_step, threads, progress);
}

// From real-valued images of one size: dark0, flat0, proj0, dark180,
// flat180, proj180, or two normalised projections (transmittance).
py::tuple find_axis_reals(const std::vector<Array<double>>& images, double max_step, std::optional<int> threads,
                          const py::object& progress) {
    if (images.size() != 6 && images.size() != 2) throw py::type_error("find_axis: six images or two");
    for (const Array<double>& image : images)
        if (image.ndim() != 2 || image.shape(0) != images[0].shape(0) || image.shape(1) != images[0].shape(1))
            throw py::type_error("find_axis: images of one size, two dimensions each");
    const int height = static_cast<int>(images[0].shape(0));
    const int width = static_cast<int>(images[0].shape(1));
    axisfit::Projections maps;
    {
        py::gil_scoped_release release;
        if (images.size() == 6) {
            for (int angle = 0; angle < 2; ++angle)
                (angle == 0 ? maps.at0 : maps.at180) = axisfit::project_real_images(
                    images[3 * angle].data(), images[3 * angle + 1].data(), images[3 * angle + 2].data(), width,
                    height, axisfit::angle_labels[angle]);
        } else {
            maps.at0 = axisfit::project_real_images(nullptr, nullptr, images[0].data(), width, height,
                                                    axisfit::angle_labels[0]);
            maps.at180 = axisfit::project_real_images(nullptr, nullptr, images[1].data(), width, height,
                                                      axisfit::angle_labels[1]);
        }
    }
    return find_axis(maps, max_step, threads, progress);
}

// The image mirrored about the axis column = base + step * row.
Array<double> mirrored(const Array<double>& image, double base, double step) {
    if (image.ndim() != 2) throw py::type_error("mirrored: image must have 2 dimensions");
    const py::ssize_t height = image.shape(0);
    const py::ssize_t width = image.shape(1);
    if (height > INT_MAX || width > INT_MAX) throw py::value_error("mirrored: image too large");
    Array<double> out({height, width});
    double* values = out.mutable_data();
    py::gil_scoped_release release;
    axisfit::mirror_image(image.data(), static_cast<int>(width), static_cast<int>(height), base, step, values);
    return out;
}

axisfit::AxisGrid grid_of(double B0, double dB, int nB, double S0, double dS, int nS) {
    return {B0, dB, nB, S0, dS, nS};
}

}  // namespace

void declare_axisfit(py::module_& module) {
    py::class_<axisfit::AxisGrid>(module, "AxisGrid",
                                  "A grid of axes: B0 + j * dB (j < nB), S0 + i * dS (i < nS).")
        .def(py::init(&grid_of), py::arg("B0"), py::arg("dB"), py::arg("nB"), py::arg("S0"), py::arg("dS"),
             py::arg("nS"));
    module.def("axisfit_files", &axisfit_files, py::arg("paths"), py::arg("bounds"), py::arg("grid"),
               py::arg("threads"), py::arg("progress"), "The RMS table from six image files.");
    module.def("axisfit_arrays", &axisfit_arrays, py::arg("images"), py::arg("bounds"), py::arg("grid"),
               py::arg("threads"), py::arg("progress"), "The RMS table from six uint16 images.");
    module.def("find_axis_files", &find_axis_files, py::arg("paths"), py::arg("max_step"), py::arg("threads"),
               py::arg("progress"), "The axis from six image files.");
    module.def("find_axis_arrays", &find_axis_arrays, py::arg("images"), py::arg("max_step"), py::arg("threads"),
               py::arg("progress"), "The axis from six uint16 images.");
    module.def("find_axis_reals", &find_axis_reals, py::arg("images"), py::arg("max_step"), py::arg("threads"),
               py::arg("progress"), "The axis from six real-valued images, or two normalised projections.");
    module.def("mirrored", &mirrored, py::arg("image"), py::arg("base"), py::arg("step"),
               "The image mirrored about the axis column = base + step * row, read bilinearly.");
}

}  // namespace binding
