// The normalisation maps: values of images against their dark and flat
// images, and the samples of values.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding.h"
#include "core/messages.h"
#include "normalise/maps.h"
#include "normalise/messages.h"
#include "normalise/pixel_values.h"

namespace binding {

namespace {

// Cuts the stack into units of whole rows of one image and maps each unit on a worker thread. For
// example, float64 output 2048 wide has rows of 16384 bytes, so rows_per_unit gives 2 MiB / 16384
// = 128 rows; a height of 2048 then gives 16 units per image, and 100 images give 1600 units.
template <normalise::MapValue Value, class Out>
void map_into(const Array<double>& dark, const Array<double>& flat, const Array<std::uint16_t>& images,
              const StackShape& shape, Out* out, std::optional<int> threads_given, const py::object& progress) {
    const auto unit_rows =
        static_cast<int>(rows_per_unit(shape.height, sizeof(Out) * static_cast<std::uint64_t>(shape.width)));
    // Rounds up, so the last band of an image may be shorter: a height of 200 with 64-row units
    // gives 4 bands, and the last covers rows 192 to 199.
    const int units_per_image = (shape.height + unit_rows - 1) / unit_rows;
    // The unit count is computed in size_t because images times bands can exceed an int.
    const std::size_t units = shape.count * static_cast<std::size_t>(units_per_image);
    const std::size_t size = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
    // Workers only ever set this from false to true, so the order in which units finish does not
    // matter.
    std::atomic<bool> any_value{false};
    run_units(
        thread_count(threads_given, units), units,
        [&](std::size_t unit, int) {
            // Turns the flat unit number into an image and a band: with 16 bands per image, unit
            // 37 is image 2, band 5, starting at row 640.
            const std::size_t k = unit / static_cast<std::size_t>(units_per_image);
            const int first = static_cast<int>(unit % static_cast<std::size_t>(units_per_image)) * unit_rows;
            // Clips the last band to the image height.
            const int last = std::min(first + unit_rows, shape.height);
            // out has the images' shape and is C-contiguous, so image k starts k * width * height
            // values in.
            if (normalise::map_rows<Value>(dark.data(), flat.data(), image_view(images, k), first, last,
                                           out + k * size, shape.width))
                any_value.store(true);
        },
        progress);
    // Every pixel without a value: no image of a scan looks like that, but
    // one given in place of the dark image does.
    if (!any_value.load() && shape.count > 0) core::fatal(normalise::message::no_meaningful_intensity_data);
}

// The values of `images` into `out` (float64 or float32, the shape of
// `images`), as transmap ("transmittance") or projmap ("projection")
// computes them; dark and flat are levels as doubles (an image, or the mean
// of several).
void map_values(const std::string& value, const Array<double>& dark, const Array<double>& flat,
                const Array<std::uint16_t>& images, py::array out, std::optional<int> threads,
                const py::object& progress) {
    const StackShape shape = stack_shape(images, "images");
    const StackShape dark_shape = stack_shape(dark, "dark");
    const StackShape flat_shape = stack_shape(flat, "flat");
    // stack_shape also accepts 3-D arrays, so dark and flat need this separate check to be single
    // images.
    if (dark.ndim() != 2 || flat.ndim() != 2) throw py::type_error("dark and flat must be single images");
    if (dark_shape.width != shape.width || dark_shape.height != shape.height || flat_shape.width != shape.width ||
        flat_shape.height != shape.height)
        core::fatal(core::message::image_size_not_match);
    // map_into writes through a raw pointer at fixed offsets, so out must match the images' shape
    // exactly and be contiguous and writeable.
    if (out.ndim() != images.ndim() || !std::equal(out.shape(), out.shape() + out.ndim(), images.shape()) ||
        !(out.flags() & py::array::c_style) || !out.writeable())
        throw py::type_error("out must be a writeable C-contiguous array of the images' shape");
    const bool single = out.dtype().equal(py::dtype::of<float>());
    if (!single && !out.dtype().equal(py::dtype::of<double>()))
        throw py::type_error("out must be float32 or float64");
    // Any string other than the two names is rejected before any work starts.
    const bool transmittance = value == "transmittance";
    if (!transmittance && value != "projection")
        throw py::value_error("value must be transmittance or projection");
    using normalise::MapValue;
    // Chooses one of the four instantiations of map_into from the output dtype and the value name.
    if (single) {
        auto* values = static_cast<float*>(out.mutable_data());
        if (transmittance)
            map_into<MapValue::transmittance>(dark, flat, images, shape, values, threads, progress);
        else
            map_into<MapValue::projection>(dark, flat, images, shape, values, threads, progress);
    } else {
        auto* values = static_cast<double*>(out.mutable_data());
        if (transmittance)
            map_into<MapValue::transmittance>(dark, flat, images, shape, values, threads, progress);
        else
            map_into<MapValue::projection>(dark, flat, images, shape, values, threads, progress);
    }
}

// Values a unit of work when quantising.
constexpr std::size_t values_per_unit = std::size_t{1} << 20;

// As transmap and projmap quantise: the range of the values first ("no
// meaningful intensity data."), then the bits per sample, then the given
// scale's step.
py::tuple quantise(const Array<double>& values, long bits, std::optional<double> t0, std::optional<double> dt,
                   std::optional<int> threads_given, const py::object& progress) {
    // Only a full pair defines a scale for plan_quantisation, so a lone t0 or dt is refused.
    if (t0.has_value() != dt.has_value()) throw py::value_error("quantise: give both t0 and dt, or neither");
    const double* data = values.data();
    const auto count = static_cast<std::size_t>(values.size());
    // Splits the values into units of 1048576 values. With no values there are no units, and the
    // range stays as normalise::Range starts it.
    const std::size_t units = (count + values_per_unit - 1) / values_per_unit;
    const int threads = thread_count(threads_given, units);
    // Gives a unit's first index and its length. For example, 2,500,000 values make 3 units, and
    // the last starts at 2,097,152 with 402,848 values.
    auto part = [&](std::size_t unit) {
        const std::size_t first = unit * values_per_unit;
        return std::pair{first, std::min(values_per_unit, count - first)};
    };
    // Each unit writes its own slot, so no lock is needed; the slots are merged after run_units
    // returns.
    std::vector<normalise::Range> ranges(units);
    // The range pass reports no progress; only the filling pass below calls progress.
    run_units(
        threads, units,
        [&](std::size_t unit, int) {
            auto [first, length] = part(unit);
            ranges[unit] = normalise::value_range(data + first, length);
        },
        py::none());
    normalise::Range range;
    for (const normalise::Range& unit_range : ranges) {
        range.min = std::min(range.min, unit_range.min);
        range.max = std::max(range.max, unit_range.max);
    }
    normalise::check_range(range);
    std::optional<normalise::Scale> scale;
    if (dt) scale = normalise::Scale{*t0, *dt};
    const normalise::Quantisation q = normalise::plan_quantisation(range, bits, scale);

    std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
    // Generic over the block type, so the sample type follows from the block that was allocated.
    auto fill = [&](auto block) {
        auto* out = block.get();
        run_units(
            threads, units,
            [&](std::size_t unit, int) {
                auto [first, length] = part(unit);
                normalise::quantise_values(data + first, length, q, out + first);
            },
            progress);
        using Sample = std::remove_reference_t<decltype(*out)>;
        return py::array(fresh_array<Sample>(shape, std::move(block)));
    };
    // Samples are uint8 when the plan's maxval is at most 255, and uint16 otherwise.
    py::array samples =
        q.maxval <= 255 ? fill(allocate_items<std::uint8_t>(count)) : fill(allocate_items<std::uint16_t>(count));
    return py::make_tuple(samples, py::make_tuple(range.min, range.max));
}

}  // namespace

// noconvert makes an array of the wrong dtype or layout raise instead of being silently copied
// into the exact type these functions take.
void declare_normalise(py::module_& module) {
    module.def("map_values", &map_values, py::arg("value"), py::arg("dark").noconvert(),
               py::arg("flat").noconvert(), py::arg("images").noconvert(), py::arg("out"), py::arg("threads"),
               py::arg("progress"), "Transmittance or projection values of images into `out`.");
    module.def("quantise", &quantise, py::arg("values").noconvert(), py::arg("bits"), py::arg("t0"), py::arg("dt"),
               py::arg("threads"), py::arg("progress"), "(samples, (min, max)) of values, as the maps quantise.");
}

}  // namespace binding
