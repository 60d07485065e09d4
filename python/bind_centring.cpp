// Centring: an image or a stack about a tilted rotation axis.
#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding.h"
#include "centring/axis_window.h"
#include "centring/centring.h"
#include "core/messages.h"

namespace binding {

namespace {

// Only the exact, case-sensitive names "bilinear" and "nearest" are accepted; any other text
// raises ValueError quoting the name given.
centring::SamplingRule rule_of(const std::string& rule) {
    if (rule == "bilinear") return centring::SamplingRule::bilinear;
    if (rule == "nearest") return centring::SamplingRule::nearest;
    throw py::value_error("centre: rule must be \"bilinear\" or \"nearest\", not \"" + rule + "\"");
}

// A 2-D image gives (out_height, out_width); a 3-D stack puts its image count from shape(0) in
// front, e.g. 5 images and a 300 by 400 window give (5, 300, 400).
std::vector<py::ssize_t> centred_shape(const py::array& images, const centring::AxisWindow& window) {
    std::vector<py::ssize_t> shape = {window.out_height, window.out_width};
    if (images.ndim() == 3) shape.insert(shape.begin(), images.shape(0));
    return shape;
}

// Used only to name the dtype in the `out` error text; it is called with one of the four sample
// types, so any other dtype falls through to "float64".
const char* dtype_name(const py::dtype& dtype) {
    if (dtype.equal(py::dtype::of<std::uint8_t>())) return "uint8";
    if (dtype.equal(py::dtype::of<std::uint16_t>())) return "uint16";
    if (dtype.equal(py::dtype::of<float>())) return "float32";
    return "float64";
}

// The `out` argument: an array of the result's dtype and shape, C-contiguous,
// writeable, apart from the input.
template <class Sample>
Sample* out_samples(const py::object& out, const py::array& images, const centring::AxisWindow& window) {
    const std::vector<py::ssize_t> shape = centred_shape(images, window);
    // The message is built before any test so every way `out` can fail raises the same text naming
    // the dtype and exact shape, e.g. "(5, 300, 400)", with a trailing comma for one dimension as
    // Python writes tuples.
    std::string expected = "centre: out must be a writeable C-contiguous numpy array of ";
    expected += dtype_name(py::dtype::of<Sample>());
    expected += " of shape (";
    for (std::size_t k = 0; k < shape.size(); ++k) expected += (k ? ", " : "") + std::to_string(shape[k]);
    expected += shape.size() == 1 ? ",)" : ")";
    if (!py::isinstance<py::array>(out)) throw py::type_error(expected);
    // Borrowed, not stolen: the caller keeps its reference to `out`.
    auto array = py::reinterpret_borrow<py::array>(out);
    if (!array.dtype().equal(py::dtype::of<Sample>()) || !(array.flags() & py::array::c_style) ||
        !array.writeable() || std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()) != shape)
        throw py::type_error(expected);
    const auto* begin = static_cast<const unsigned char*>(array.data());
    const auto* input = static_cast<const unsigned char*>(images.data());
    // The byte ranges [input, input + nbytes) and [begin, begin + nbytes) intersect exactly when
    // each starts before the other ends; the threads read the input while writing `out`, so any
    // overlap is refused.
    if (begin < input + images.nbytes() && input < begin + array.nbytes())
        throw py::value_error("centre: out must not share memory with the input");
    return static_cast<Sample*>(array.mutable_data());
}

// The null value as the samples hold it: an integer of their range, or any real for float images.
template <class Sample>
using NullOf = std::conditional_t<std::is_floating_point_v<Sample>, Sample, int>;

// Each output image is cut into bands of unit_rows rows, and every band of every image is one unit
// of run_units, so a single large image is also spread over threads.
template <class Sample>
py::object centre_as(const py::array& images, const StackShape& shape, const centring::AxisWindow& window,
                     NullOf<Sample> null, centring::SamplingRule rule, std::optional<int> threads_given,
                     const py::object& out, const py::object& progress) {
    // An image is shared among threads too.
    const std::int64_t unit_rows =
        rows_per_unit(window.out_height, sizeof(Sample) * static_cast<std::uint64_t>(window.out_width));
    // Ceiling division: out_height 1000 and unit_rows 300 give 4 units, the last one covering rows
    // 900 to 999 only (see `last` below).
    const std::int64_t units_per_image = (window.out_height + unit_rows - 1) / unit_rows;
    const std::size_t units = shape.count * static_cast<std::size_t>(units_per_image);
    const int threads = thread_count(threads_given, units);
    const auto out_width = static_cast<std::size_t>(window.out_width);
    const std::size_t out_size = out_width * static_cast<std::size_t>(window.out_height);
    // Left empty when the caller gives `out`; otherwise it owns the result until it is moved into
    // the returned array.
    core::LargeArray<Sample> block;
    Sample* result = nullptr;
    if (out.is_none()) {
        // The product is taken in 64 bits before allocating.
        block = allocate_items<Sample>(static_cast<std::uint64_t>(shape.count) * out_size);
        result = block.get();
    } else {
        result = out_samples<Sample>(out, images, window);
    }
    // Computed once from the window and read by every unit.
    const centring::ColumnTerms terms = centring::column_terms(window);
    const std::size_t in_size = static_cast<std::size_t>(shape.width) * static_cast<std::size_t>(shape.height);
    const auto* samples = static_cast<const Sample*>(images.data());
    // One scratch per thread, only for uint8 images; the worker index picks it, so no two threads
    // use the same one at once.
    std::vector<centring::NarrowScratch> workers(
        std::is_same_v<Sample, std::uint8_t> ? static_cast<std::size_t>(threads) : 0);
    run_units(
        threads, units,
        [&](std::size_t unit, int index) {
            // A unit number splits into image and band: with 4 units per image, unit 9 is image 2,
            // rows from 1 * unit_rows up to the band's end.
            const std::size_t k = unit / static_cast<std::size_t>(units_per_image);
            const std::int64_t first =
                static_cast<std::int64_t>(unit % static_cast<std::size_t>(units_per_image)) * unit_rows;
            const std::int64_t last = std::min(first + unit_rows, window.out_height);
            // Output images lie one after another, out_size samples each, with rows packed at
            // out_width.
            Sample* image_out = result + k * out_size;
            const auto stride = static_cast<std::ptrdiff_t>(out_width);
            // Chosen at compile time: uint16 goes through an ImageView, uint8 through the narrow
            // routine with its worker's scratch, float and double through the real one.
            if constexpr (std::is_same_v<Sample, std::uint16_t>) {
                const core::ImageView input{samples + k * in_size, shape.width, shape.height, shape.width};
                centring::centre_rows(rule, input, null, window, terms, first, last, image_out, stride);
            } else if constexpr (std::is_same_v<Sample, std::uint8_t>) {
                centring::centre_narrow_rows(rule, samples + k * in_size, shape.width, shape.height, null, window,
                                             terms, first, last, image_out, stride,
                                             workers[static_cast<std::size_t>(index)]);
            } else {
                centring::centre_real_rows(rule, samples + k * in_size, shape.width, shape.height, null, window,
                                           terms, first, last, image_out, stride);
            }
        },
        progress);
    // The caller's own object is returned, now filled.
    if (!out.is_none()) return out;
    return fresh_array<Sample>(centred_shape(images, window), std::move(block));
}

// As the centring programs: the null value must fit the samples, then the
// window is planned and its size checked. Float images take any null value.
py::object centre(const py::array& images, double base, double step, const py::object& null,
                  const std::string& rule_name, std::optional<int> threads, const py::object& out,
                  const py::object& progress) {
    const py::dtype dtype = images.dtype();
    const bool narrow = dtype.equal(py::dtype::of<std::uint8_t>());
    const bool single = dtype.equal(py::dtype::of<float>());
    const bool real = single || dtype.equal(py::dtype::of<double>());
    if (!narrow && !real && !dtype.equal(py::dtype::of<std::uint16_t>()))
        throw py::type_error("centre: the images must be uint8, uint16, float32 or float64");
    const StackShape shape = stack_shape(images, "centre: image_or_stack");
    const centring::SamplingRule rule = rule_of(rule_name);
    // Only one of the two is set: `whole` for integer samples, `fraction` for real ones.
    long long whole = 0;
    double fraction = 0;
    // The integer null is checked against 8 or 16 bits before the window is planned, so a bad null
    // fails before any work or memory.
    if (real)
        fraction = null.cast<double>();
    else
        centring::check_null(whole = null.cast<long long>(), narrow ? 8 : 16);
    // The window's size is checked before centre_as allocates anything.
    const centring::AxisWindow window = centring::plan_axis_window(base, step, shape.width, shape.height);
    centring::check_centred_size(window);
    // For float32 the double null is narrowed to float.
    if (single)
        return centre_as<float>(images, shape, window, static_cast<float>(fraction), rule, threads, out, progress);
    if (real) return centre_as<double>(images, shape, window, fraction, rule, threads, out, progress);
    if (narrow)
        return centre_as<std::uint8_t>(images, shape, window, static_cast<int>(whole), rule, threads, out,
                                       progress);
    // All that is left is uint16, accepted by the dtype test above.
    return centre_as<std::uint16_t>(images, shape, window, static_cast<int>(whole), rule, threads, out, progress);
}

}  // namespace

void declare_centring(py::module_& module) {
    // noconvert keeps pybind11 from converting the argument, so the dtype and memory checks see
    // the caller's own array.
    module.def("centre", &centre, py::arg("images").noconvert(), py::arg("base"), py::arg("step"), py::arg("null"),
               py::arg("rule"), py::arg("threads"), py::arg("out"), py::arg("progress"),
               "Centres an image or a stack (C-contiguous uint8, uint16, float32 or float64) about an axis.");
}

}  // namespace binding
