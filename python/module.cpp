// _tomoprep: the compiled part of the Python module tomoprep.
//
// Every function here checks its Python arguments, releases the GIL and
// calls the library the programs are made of; nothing here reads, writes or
// computes an image in a way of its own. What is specific to Python:
//
// - Arrays come in as C-contiguous numpy arrays of the dtype a function takes
//   (anything else is a TypeError naming what was expected) and go out as
//   fresh arrays that own their memory: a block of the library's image
//   allocator (imagefile::allocate_array), handed to numpy with a capsule
//   that frees it.
// - A library failure (imagefile::Failure) becomes tomoprep.FileError (an
//   OSError) or tomoprep.BadValueError (a ValueError), both tomoprep.Error,
//   in one place: translate_failure.
// - TIFF reader warnings are collected while the GIL is released and emitted
//   as tomoprep.TiffWarning once it is held again.
// - Stacks are read and centred on several threads (run_units).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "axisfit/mirror_search.h"
#include "axisfit/projection.h"
#include "centring/axis_window.h"
#include "centring/sampling.h"
#include "imagefile/byte_stream.h"
#include "imagefile/failure.h"
#include "imagefile/hipic.h"
#include "imagefile/image_rows.h"
#include "imagefile/messages.h"
#include "imagefile/output_file.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"
#include "imagefile/vector_path.h"
#include "normalise/pixel_values.h"

namespace py = pybind11;
using imagefile::Failure;
using imagefile::FailureKind;
namespace message = imagefile::message;

namespace {

// The exception and warning classes, made once when the module is imported
// and kept for the life of the process.
PyObject* error_class = nullptr;
PyObject* file_error_class = nullptr;
PyObject* value_error_class = nullptr;
PyObject* tiff_warning_class = nullptr;

py::str decode_path(const std::string& path) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeFSDefaultAndSize(path.data(), std::ssize(path)));
}

// The one place where a library failure becomes a Python exception: its text
// is the line the program prints (without the newline); `path` names the
// file (or what the message is about), `message` is the text alone.
void translate_failure(const Failure& failure) {
    PyObject* type = failure.kind == FailureKind::file ? file_error_class : value_error_class;
    std::string line = failure.line();
    line.pop_back();
    py::object text =
        py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(line.data(), std::ssize(line), "surrogateescape"));
    py::object error = py::reinterpret_steal<py::object>(PyObject_CallOneArg(type, text.ptr()));
    if (!error) return;  // the Python error of the call stands instead
    py::object path = failure.has_path ? py::object(decode_path(failure.path)) : py::object(py::none());
    error.attr("path") = path;
    error.attr("message") = py::str(failure.message);
    PyErr_SetObject(type, error.ptr());
}

// A failure found by this module itself, in the library's terms.
[[noreturn]] void bad_value(std::string_view text) { imagefile::fatal(text); }

// ---------------------------------------------------------------- warnings

struct WarningLines {
    std::vector<std::string> lines;  // "path : text (warning).", as the programs print them
};

void collect_warning(void* context, std::string_view path, std::string_view text) {
    std::string line(path);
    line.append(" : ").append(text).append(" (warning).");
    static_cast<WarningLines*>(context)->lines.push_back(std::move(line));
}

imagefile::Warnings warnings_into(WarningLines& lines) { return {collect_warning, &lines}; }

// Emits the collected warnings; the GIL is held. A warning filter that turns
// them into errors raises the first.
void emit_warnings(const WarningLines& warnings) {
    for (const std::string& line : warnings.lines)
        if (PyErr_WarnEx(tiff_warning_class, line.c_str(), 1) < 0) throw py::error_already_set();
}

// ---------------------------------------------------------------- arguments

// A path as the system takes it: str, bytes or os.PathLike.
std::string path_argument(py::handle object) {
    // Kept for the life of the process: no destructor may run after the
    // interpreter has ended.
    static py::handle fsencode = py::object(py::module_::import("os").attr("fsencode")).release();
    py::object bytes;
    try {
        bytes = fsencode(object);
    } catch (py::error_already_set&) {
        throw py::type_error("a path must be str, bytes or os.PathLike, not " +
                             std::string(py::str(py::type::handle_of(object).attr("__name__"))));
    }
    std::string path = bytes.cast<std::string>();
    if (path.find('\0') != std::string::npos) throw py::value_error("a path must not contain a NUL character");
    return path;
}

enum class Samples { uint8, uint16 };

// A validated input array: C-contiguous, of one of the dtypes a function
// takes, 2-D (one image) or, where allowed, 3-D (a stack).
struct ImageArgument {
    py::array array;
    Samples samples = Samples::uint16;
    bool stack = false;
    std::size_t count = 1;  // images
    int height = 0;
    int width = 0;

    const void* data() const { return array.data(); }
    std::size_t image_size() const { return static_cast<std::size_t>(height) * static_cast<std::size_t>(width); }
    const std::uint16_t* image16(std::size_t k) const {
        return static_cast<const std::uint16_t*>(data()) + k * image_size();
    }
    const std::uint8_t* image8(std::size_t k) const {
        return static_cast<const std::uint8_t*>(data()) + k * image_size();
    }
};

std::string type_name(py::handle object) {
    return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// `what` names the argument in the message: "centre: image".
ImageArgument image_argument(py::handle object, const char* what, bool allow_uint8, bool allow_stack) {
    std::string expected = std::string(what) + " must be a C-contiguous numpy array of " +
                           (allow_uint8 ? "uint8 or uint16" : "uint16") +
                           (allow_stack ? " with 2 dimensions (rows, columns) or 3 (images, rows, columns)"
                                        : " with 2 dimensions (rows, columns)");
    if (!py::isinstance<py::array>(object)) throw py::type_error(expected + ", not " + type_name(object));
    auto array = py::reinterpret_borrow<py::array>(object);
    ImageArgument argument;
    if (array.dtype().equal(py::dtype::of<std::uint16_t>()))
        argument.samples = Samples::uint16;
    else if (allow_uint8 && array.dtype().equal(py::dtype::of<std::uint8_t>()))
        argument.samples = Samples::uint8;
    else
        throw py::type_error(expected + ", not an array of " + py::str(array.dtype()).cast<std::string>());
    const py::ssize_t dimensions = array.ndim();
    if (dimensions != 2 && !(allow_stack && dimensions == 3))
        throw py::type_error(expected + ", not " + std::to_string(dimensions) + "-D");
    if (!(array.flags() & py::array::c_style)) throw py::type_error(expected + ", not a non-contiguous view");
    argument.stack = dimensions == 3;
    const py::ssize_t rows = array.shape(dimensions - 2);
    const py::ssize_t columns = array.shape(dimensions - 1);
    if (rows < 1 || columns < 1 || rows > INT_MAX || columns > INT_MAX)
        throw py::type_error(std::string(what) + " must have 1 to 2147483647 rows and columns, not " +
                             std::to_string(rows) + " x " + std::to_string(columns));
    argument.height = static_cast<int>(rows);
    argument.width = static_cast<int>(columns);
    argument.count = argument.stack ? static_cast<std::size_t>(array.shape(0)) : 1;
    argument.array = std::move(array);
    return argument;
}

imagefile::ImageView view_of(const ImageArgument& image, std::size_t k = 0) {
    return {image.image16(k), image.width, image.height};
}

// ---------------------------------------------------------------- results

// A fresh array of `count` items in one block of the library's allocator,
// owned by the array (the capsule frees it). `shape` multiplies to `count`.
template <class T>
py::array_t<T> fresh_array(std::vector<py::ssize_t> shape, imagefile::LargeArray<T> block) {
    T* items = block.release();
    py::capsule owner(items, [](void* pointer) { std::free(pointer); });
    return py::array_t<T>(std::move(shape), items, owner);
}

template <class T>
imagefile::LargeArray<T> allocate_items(std::uint64_t count) {
    imagefile::LargeArray<T> block = imagefile::allocate_array<T>(count == 0 ? 1 : count);
    if (!block) throw std::bad_alloc();
    return block;
}

// ---------------------------------------------------------------- threads

int thread_count(std::optional<int> threads, std::size_t units) {
    int count = 0;
    if (threads) {
        if (*threads < 1) throw py::value_error("threads must be at least 1");
        count = *threads;
    } else {
        cpu_set_t set;
        count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    return static_cast<int>(std::clamp<std::size_t>(units, 1, static_cast<std::size_t>(std::max(count, 1))));
}

// Runs work(unit, worker) for unit = 0 .. units - 1 on `threads` threads (the
// calling one among them), each unit once, a worker's units in rising order.
// After a failure no unit above it is started; the exception of the lowest
// failed unit is rethrown, so a run fails as the same run on one thread would.
template <class Work>
void run_units(int threads, std::size_t units, Work&& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed_unit{SIZE_MAX};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto worker = [&](int index) {
        for (;;) {
            std::size_t unit = next.fetch_add(1);
            if (unit >= units || unit > failed_unit.load()) return;
            try {
                work(unit, index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_lock);
                if (unit < failed_unit.load()) {
                    failed_unit.store(unit);
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int k = 1; k < threads; ++k) helpers.emplace_back(worker, k);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running do all the work.
    }
    worker(0);
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- HiPic

py::object read_img(py::handle path_object, bool with_comment) {
    const std::string path = path_argument(path_object);
    imagefile::HipicImage image;
    {
        py::gil_scoped_release release;
        imagefile::ByteReader reader;
        if (!imagefile::open_reader(reader, path.c_str())) imagefile::file_error(path, message::file_not_found);
        imagefile::read_hipic(reader, image, path.c_str());
    }
    py::array_t<std::uint16_t> samples =
        fresh_array<std::uint16_t>({image.header.height, image.header.width}, std::move(image.rows.samples));
    if (!with_comment) return samples;
    py::object comment = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(image.comment.data(), std::ssize(image.comment), "surrogateescape"));
    if (!comment) throw py::error_already_set();
    return py::make_tuple(samples, comment);
}

// A comment or description as bytes: str (UTF-8; lone surrogates from
// undecodable bytes become those bytes again) or bytes.
std::string text_bytes(py::handle text, const char* what) {
    if (py::isinstance<py::bytes>(text)) return text.cast<std::string>();
    if (!py::isinstance<py::str>(text))
        throw py::type_error(std::string(what) + " must be str or bytes, not " + type_name(text));
    py::object encoded =
        py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) throw py::error_already_set();
    return encoded.cast<std::string>();
}

// As toimg writes a HiPic file: the sizes must fit the header's 16-bit
// fields, a longer comment is cut to what fits.
void write_img(py::handle path_object, py::handle array_object, py::handle comment_object) {
    const std::string path = path_argument(path_object);
    const ImageArgument image = image_argument(array_object, "write_img: array", true, false);
    std::string comment = text_bytes(comment_object, "write_img: comment");
    py::gil_scoped_release release;
    if (image.width > imagefile::hipic_max_size || image.height > imagefile::hipic_max_size)
        bad_value(message::too_large_image_size);
    if (comment.size() > imagefile::hipic_max_size) comment.resize(imagefile::hipic_max_size);
    imagefile::OutputFile out;
    if (!imagefile::open_output(
            out, path, {}, imagefile::hipic_header_size + comment.size() + 2 * std::uint64_t{image.image_size()}))
        imagefile::file_error(path, message::file_not_stored);
    imagefile::write_hipic_header(out.writer, image.width, image.height, comment);
    if (image.samples == Samples::uint16) {
        imagefile::write_hipic_samples(out.writer, image.image16(0), image.image_size());
    } else {
        std::vector<std::uint16_t> row(static_cast<std::size_t>(image.width));
        for (int y = 0; y < image.height; ++y) {
            const std::uint8_t* samples = image.image8(0) + static_cast<std::size_t>(y) * row.size();
            std::copy(samples, samples + row.size(), row.begin());
            imagefile::write_hipic_samples(out.writer, row.data(), row.size());
        }
    }
    if (!imagefile::close_output(out)) imagefile::file_error(path, message::file_not_stored);
    imagefile::finish_output(out);
}

// ---------------------------------------------------------------- TIFF

// The stored samples of a TIFF image as a fresh array: uint8 for 1 to 8 bits
// per sample, uint16 for 9 to 16.
py::array tiff_samples(imagefile::ImageRows& rows, int bits, std::vector<py::ssize_t> shape) {
    if (bits > 8) return fresh_array<std::uint16_t>(std::move(shape), std::move(rows.samples));
    const std::size_t count = static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
    imagefile::LargeArray<std::uint8_t> narrow = allocate_items<std::uint8_t>(count);
    std::copy(rows.samples.get(), rows.samples.get() + count, narrow.get());
    return fresh_array<std::uint8_t>(std::move(shape), std::move(narrow));
}

py::object read_tiff(py::handle path_object, bool with_description, bool with_bits) {
    const std::string path = path_argument(path_object);
    imagefile::ImageRows rows;
    std::optional<std::string> description;
    int bits = 0;
    WarningLines warnings;
    std::exception_ptr failure;
    {
        py::gil_scoped_release release;
        try {
            imagefile::read_tiff(path.c_str(), nullptr, nullptr, &bits, &rows,
                                 with_description ? &description : nullptr, warnings_into(warnings));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    emit_warnings(warnings);
    if (failure) std::rethrow_exception(failure);
    py::array samples = tiff_samples(rows, bits, {rows.height, rows.width});
    if (!with_description && !with_bits) return samples;
    py::list result;
    result.append(samples);
    if (with_description) {
        if (description) {
            py::object text = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(description->data(), std::ssize(*description), "surrogateescape"));
            if (!text) throw py::error_already_set();
            result.append(text);
        } else {
            result.append(py::none());
        }
    }
    if (with_bits) result.append(bits);
    return py::tuple(result);
}

// The bits per sample a function takes: 1 to 16 (the maps' check and text).
unsigned checked_bits(long bits) {
    if (bits < 1 || bits > 16) bad_value(message::bad_bits_per_sample_bps);
    return static_cast<unsigned>(bits);
}

void write_tiff(py::handle path_object, py::handle array_object, py::handle description_object,
                std::optional<long> bits_given) {
    const std::string path = path_argument(path_object);
    const ImageArgument image = image_argument(array_object, "write_tiff: array", true, false);
    std::optional<std::string> description;
    if (!description_object.is_none()) {
        description = text_bytes(description_object, "write_tiff: description");
        if (description->empty()) description.reset();
    }
    const unsigned bits = checked_bits(bits_given.value_or(image.samples == Samples::uint8 ? 8 : 16));
    py::gil_scoped_release release;
    imagefile::ImageRows widened;
    imagefile::SampleRows rows{image.image16(0), static_cast<std::size_t>(image.width)};
    if (image.samples == Samples::uint8) {
        if (!imagefile::allocate_image(widened, image.width, image.height)) throw std::bad_alloc();
        std::copy(image.image8(0), image.image8(0) + image.image_size(), widened.samples.get());
        rows = imagefile::sample_rows(widened);
    }
    imagefile::write_tiff(path.c_str(), {}, image.width, image.height, static_cast<int>(bits), rows,
                          description ? description->c_str() : nullptr);
}

// ---------------------------------------------------------------- stacks

// One file of a stack, as its first bytes tell: a HiPic file (its first
// sample's offset) or anything else, which the TIFF reader takes.
struct StackFile {
    std::string path;
    bool hipic = false;
    std::uint64_t first_sample = 0;  // HiPic
};

bool starts_as_hipic(const std::string& path) {
    imagefile::ByteReader reader;
    if (!imagefile::open_reader(reader, path.c_str(), 2)) imagefile::file_error(path, message::file_not_found);
    return imagefile::next_byte(reader) == imagefile::hipic_magic[0] &&
           imagefile::next_byte(reader) == imagefile::hipic_magic[1];
}

// What read_stack learns from the headers, in list order: every file's
// kind, the stack's size (the first file's), whether all are TIFF files of
// at most 8 bits. A file of another size fails "image size not match." (a
// HiPic one with an invalid size "bad image size.", as in imcentax).
struct StackPlan {
    std::vector<StackFile> files;
    imagefile::HipicSize size;
    bool narrow = true;
};

void plan_stack_file(StackPlan& plan, StackFile& file, WarningLines& warnings) {
    file.hipic = starts_as_hipic(file.path);
    if (file.hipic) {
        file.first_sample = imagefile::scan_hipic(file.path.c_str(), plan.size);
        plan.narrow = false;
        return;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 0;
    imagefile::read_tiff(file.path.c_str(), &width, &height, &bits, nullptr, nullptr, warnings_into(warnings));
    if (plan.size.width == 0) {
        plan.size = {static_cast<int>(width), static_cast<int>(height)};
    } else if (width != static_cast<std::uint32_t>(plan.size.width) ||
               height != static_cast<std::uint32_t>(plan.size.height)) {
        imagefile::file_error(file.path, message::image_size_not_match);
    }
    if (bits > 8) plan.narrow = false;
}

// Reads file k of the stack into its place in `out`. A HiPic file's samples
// go straight there; a TIFF image is decoded into the worker's `rows` (which
// keeps its block from file to file) and copied.
template <class T>
void read_stack_file(const StackPlan& plan, std::size_t k, T* out, imagefile::ByteReader& reader,
                     imagefile::ImageRows& rows, WarningLines& warnings) {
    const StackFile& file = plan.files[k];
    const std::size_t count =
        static_cast<std::size_t>(plan.size.width) * static_cast<std::size_t>(plan.size.height);
    T* image = out + k * count;
    if (file.hipic) {
        if constexpr (std::is_same_v<T, std::uint16_t>) {
            const char* path = file.path.c_str();
            if (!imagefile::open_reader(reader, path) || !imagefile::seek_reader(reader, file.first_sample))
                imagefile::file_error(path, message::file_not_open);
            imagefile::read_hipic_samples(path, reader, image, count);
            imagefile::close_reader(reader);
        }
        return;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bits = 0;
    imagefile::read_tiff(file.path.c_str(), &width, &height, &bits, &rows, nullptr, warnings_into(warnings));
    // The file has changed since its header was read.
    if (width != static_cast<std::uint32_t>(plan.size.width) ||
        height != static_cast<std::uint32_t>(plan.size.height) || (sizeof(T) == 1 && bits > 8))
        imagefile::file_error(file.path, message::image_size_not_match);
    std::copy(rows.samples.get(), rows.samples.get() + count, image);
}

template <class T>
py::array read_stack_into(StackPlan& plan, int threads, std::vector<WarningLines>& warnings,
                          std::exception_ptr& failure) {
    const std::size_t count = plan.files.size();
    const auto height = static_cast<std::uint64_t>(plan.size.height);
    const auto width = static_cast<std::uint64_t>(plan.size.width);
    imagefile::LargeArray<T> block;
    {
        py::gil_scoped_release release;
        try {
            block = allocate_items<T>(count * height * width);
            std::vector<imagefile::ByteReader> readers(static_cast<std::size_t>(threads));
            std::vector<imagefile::ImageRows> rows(static_cast<std::size_t>(threads));
            run_units(threads, count, [&](std::size_t k, int worker) {
                const auto w = static_cast<std::size_t>(worker);
                read_stack_file<T>(plan, k, block.get(), readers[w], rows[w], warnings[k]);
            });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) return py::array();
    return fresh_array<T>({static_cast<py::ssize_t>(count), plan.size.height, plan.size.width}, std::move(block));
}

// The stack's files from a Python sequence of paths; `name` heads the messages.
StackPlan stack_paths(py::handle paths_object, const char* name) {
    if (py::isinstance<py::str>(paths_object) || py::isinstance<py::bytes>(paths_object) ||
        !py::isinstance<py::iterable>(paths_object))
        throw py::type_error(std::string(name) + ": paths must be a sequence of paths, not " +
                             type_name(paths_object));
    StackPlan plan;
    for (py::handle path : py::iter(paths_object)) plan.files.push_back({path_argument(path), false, 0});
    if (plan.files.empty()) throw py::value_error(std::string(name) + ": paths must name at least one file");
    return plan;
}

// Headers first, in list order and on one thread: the first file that does
// not fit the stack fails before any memory is taken.
void plan_stack(StackPlan& plan, std::vector<WarningLines>& warnings, std::exception_ptr& failure) {
    py::gil_scoped_release release;
    try {
        for (std::size_t k = 0; k < plan.files.size(); ++k) plan_stack_file(plan, plan.files[k], warnings[k]);
    } catch (...) {
        failure = std::current_exception();
    }
}

// What read_stack would return, from the headers alone: (shape, dtype).
py::tuple stack_info(py::handle paths_object) {
    StackPlan plan = stack_paths(paths_object, "stack_info");
    std::vector<WarningLines> warnings(plan.files.size());
    std::exception_ptr failure;
    plan_stack(plan, warnings, failure);
    for (const WarningLines& lines : warnings) emit_warnings(lines);
    if (failure) std::rethrow_exception(failure);
    py::tuple shape = py::make_tuple(plan.files.size(), plan.size.height, plan.size.width);
    return py::make_tuple(shape, plan.narrow ? py::dtype::of<std::uint8_t>() : py::dtype::of<std::uint16_t>());
}

py::array read_stack(py::handle paths_object, std::optional<int> threads_given) {
    StackPlan plan = stack_paths(paths_object, "read_stack");
    const int threads = thread_count(threads_given, plan.files.size());
    std::vector<WarningLines> warnings(plan.files.size());
    std::exception_ptr failure;
    plan_stack(plan, warnings, failure);
    py::array result;
    if (!failure)
        result = plan.narrow ? read_stack_into<std::uint8_t>(plan, threads, warnings, failure)
                             : read_stack_into<std::uint16_t>(plan, threads, warnings, failure);
    for (const WarningLines& lines : warnings) emit_warnings(lines);
    if (failure) std::rethrow_exception(failure);
    return result;
}

// ---------------------------------------------------------------- centring

centring::SamplingRule rule_argument(const std::string& rule) {
    if (rule == "bilinear") return centring::SamplingRule::bilinear;
    if (rule == "nearest") return centring::SamplingRule::nearest;
    throw py::value_error("centre: rule must be \"bilinear\" or \"nearest\", not \"" + rule + "\"");
}

// Output rows per unit of work: an image is shared among threads too.
constexpr std::int64_t rows_per_unit = 64;

std::vector<py::ssize_t> centred_shape(const ImageArgument& input, const centring::AxisWindow& window) {
    std::vector<py::ssize_t> shape = {window.out_height, window.out_width};
    if (input.stack) shape.insert(shape.begin(), static_cast<py::ssize_t>(input.count));
    return shape;
}

// The `out` argument of centre: an array of the result's dtype and shape,
// C-contiguous, writeable, apart from the input.
std::optional<py::array> out_argument(py::handle out, const ImageArgument& input,
                                      const centring::AxisWindow& window) {
    if (out.is_none()) return std::nullopt;
    const std::vector<py::ssize_t> shape = centred_shape(input, window);
    std::string expected = "centre: out must be a writeable C-contiguous numpy array of ";
    expected += input.samples == Samples::uint8 ? "uint8" : "uint16";
    expected += " of shape (";
    for (std::size_t k = 0; k < shape.size(); ++k) expected += (k ? ", " : "") + std::to_string(shape[k]);
    expected += shape.size() == 1 ? ",)" : ")";
    if (!py::isinstance<py::array>(out)) throw py::type_error(expected + ", not " + type_name(out));
    auto array = py::reinterpret_borrow<py::array>(out);
    const bool dtype = input.samples == Samples::uint8 ? array.dtype().equal(py::dtype::of<std::uint8_t>())
                                                       : array.dtype().equal(py::dtype::of<std::uint16_t>());
    if (!dtype || !(array.flags() & py::array::c_style) || !array.writeable() ||
        std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()) != shape)
        throw py::type_error(expected);
    const auto* begin = static_cast<const unsigned char*>(array.data());
    const auto* end = begin + array.nbytes();
    const auto* input_begin = static_cast<const unsigned char*>(input.data());
    const auto* input_end = input_begin + input.array.nbytes();
    if (begin < input_end && input_begin < end)
        throw py::value_error("centre: out must not share memory with the input");
    return array;
}

// Fills `target` (a caller's array, or none: then a fresh one) with the
// centred images.
template <class T>
py::array centre_into(const ImageArgument& input, const centring::AxisWindow& window, int null,
                      centring::SamplingRule rule, std::optional<int> threads_given,
                      std::optional<py::array> target) {
    const std::int64_t units_per_image = (window.out_height + rows_per_unit - 1) / rows_per_unit;
    const std::size_t units = input.count * static_cast<std::size_t>(units_per_image);
    const int threads = thread_count(threads_given, units);
    const std::size_t out_size =
        static_cast<std::size_t>(window.out_width) * static_cast<std::size_t>(window.out_height);
    imagefile::LargeArray<T> block;
    T* result = target ? static_cast<T*>(target->mutable_data()) : nullptr;
    {
        py::gil_scoped_release release;
        if (!target) {
            block = allocate_items<T>(static_cast<std::uint64_t>(input.count) * out_size);
            result = block.get();
        }
        const centring::ColumnTerms terms = centring::column_terms(window);
        const imagefile::VectorPath path = imagefile::best_vector_path();
        // uint8 images: each worker widens the image it works on into its own
        // 16-bit copy and narrows each output row again.
        struct Worker {
            imagefile::ImageRows widened;
            std::size_t image = SIZE_MAX;
            std::vector<std::uint16_t> row;
        };
        std::vector<Worker> workers(static_cast<std::size_t>(threads));
        run_units(threads, units, [&](std::size_t unit, int index) {
            const std::size_t k = unit / static_cast<std::size_t>(units_per_image);
            const std::int64_t first =
                static_cast<std::int64_t>(unit % static_cast<std::size_t>(units_per_image)) * rows_per_unit;
            const std::int64_t last = std::min(first + rows_per_unit, window.out_height);
            T* out = result + k * out_size;
            const auto width = static_cast<std::size_t>(window.out_width);
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                for (std::int64_t i = first; i < last; ++i)
                    centring::resample_row(rule, view_of(input, k), null, window, terms, i,
                                           out + static_cast<std::size_t>(i) * width, path);
            } else {
                Worker& worker = workers[static_cast<std::size_t>(index)];
                if (worker.image != k) {
                    if (!imagefile::allocate_image(worker.widened, input.width, input.height))
                        throw std::bad_alloc();
                    std::copy(input.image8(k), input.image8(k) + input.image_size(), worker.widened.samples.get());
                    worker.image = k;
                    worker.row.resize(width);
                }
                for (std::int64_t i = first; i < last; ++i) {
                    centring::resample_row(rule, worker.widened, null, window, terms, i, worker.row.data(), path);
                    std::copy(worker.row.begin(), worker.row.end(), out + static_cast<std::size_t>(i) * width);
                }
            }
        });
    }
    if (target) return *target;
    return fresh_array<T>(centred_shape(input, window), std::move(block));
}

// As centax and centax-smooth centre an image (imcentax and imcentax-smooth
// give the same samples where their 16-bit header can hold the window): the
// null value must fit the samples, then the window is planned.
py::array centre(py::handle images, double base, double step, long long null, const std::string& rule_name,
                 std::optional<int> threads, py::handle out) {
    const ImageArgument input = image_argument(images, "centre: image_or_stack", true, true);
    const centring::SamplingRule rule = rule_argument(rule_name);
    const long long largest = input.samples == Samples::uint8 ? 255 : 65535;
    if (null < 0 || null > largest) bad_value(message::bad_null_value);
    const centring::AxisWindow window = centring::plan_axis_window(base, step, input.width, input.height);
    if (window.out_width > INT_MAX || window.out_height > INT_MAX ||
        !imagefile::image_size_allowed(static_cast<int>(window.out_width), static_cast<int>(window.out_height)))
        bad_value(message::memory_allocation_error);
    const std::optional<py::array> target = out_argument(out, input, window);
    if (input.samples == Samples::uint8)
        return centre_into<std::uint8_t>(input, window, static_cast<int>(null), rule, threads, target);
    return centre_into<std::uint16_t>(input, window, static_cast<int>(null), rule, threads, target);
}

// ---------------------------------------------------------------- maps

// The levels of one row as the map functions take them: little-endian bytes
// (the array's own on a little-endian host).
const unsigned char* level_bytes(const std::uint16_t* row, std::size_t width, std::vector<unsigned char>& buffer) {
    if constexpr (std::endian::native == std::endian::little) {
        return reinterpret_cast<const unsigned char*>(row);
    } else {
        buffer.resize(2 * width);
        for (std::size_t x = 0; x < width; ++x) {
            buffer[2 * x] = static_cast<unsigned char>(row[x] & 0xFF);
            buffer[2 * x + 1] = static_cast<unsigned char>(row[x] >> 8);
        }
        return buffer.data();
    }
}

template <normalise::MapValue Value>
py::array map_values(py::handle dark_object, py::handle flat_object, py::handle image_object, const char* name) {
    const std::string prefix = name;
    const ImageArgument dark = image_argument(dark_object, (prefix + ": dark").c_str(), false, false);
    const ImageArgument flat = image_argument(flat_object, (prefix + ": flat").c_str(), false, false);
    const ImageArgument image = image_argument(image_object, (prefix + ": image").c_str(), false, true);
    if (flat.width != dark.width || flat.height != dark.height || image.width != dark.width ||
        image.height != dark.height)
        bad_value(message::image_size_not_match);
    const std::size_t width = static_cast<std::size_t>(dark.width);
    imagefile::LargeArray<double> block;
    {
        py::gil_scoped_release release;
        block = allocate_items<double>(static_cast<std::uint64_t>(image.count) * image.image_size());
        const imagefile::VectorPath path = imagefile::best_vector_path();
        std::vector<unsigned char> slots(normalise::slot_size<Value> * width);
        std::vector<unsigned char> d_bytes, i_bytes, t_bytes;
        normalise::Range range;  // not wanted here: quantise finds it from the values
        for (std::size_t k = 0; k < image.count; ++k) {
            for (int y = 0; y < dark.height; ++y) {
                const std::size_t offset = static_cast<std::size_t>(y) * width;
                normalise::take_row<Value>(level_bytes(dark.image16(0) + offset, width, d_bytes),
                                           level_bytes(flat.image16(0) + offset, width, i_bytes),
                                           level_bytes(image.image16(k) + offset, width, t_bytes), width,
                                           slots.data(), range, path);
                double* out = block.get() + k * image.image_size() + offset;
                for (std::size_t x = 0; x < width; ++x)
                    out[x] = normalise::slot_value<Value>(slots.data() + x * normalise::slot_size<Value>);
            }
        }
    }
    std::vector<py::ssize_t> shape = {dark.height, dark.width};
    if (image.stack) shape.insert(shape.begin(), static_cast<py::ssize_t>(image.count));
    return fresh_array<double>(std::move(shape), std::move(block));
}

// As transmap and projmap quantise: the range of the values first ("no
// meaningful intensity data." when it is empty or a single value), then the
// bits per sample, then the given scale's step.
py::tuple quantise(py::handle values_object, long bits_given, std::optional<double> t0, std::optional<double> dt) {
    if (!py::isinstance<py::array>(values_object))
        throw py::type_error("quantise: values must be a C-contiguous numpy array of float64, not " +
                             type_name(values_object));
    auto values = py::reinterpret_borrow<py::array>(values_object);
    if (!values.dtype().equal(py::dtype::of<double>()) || !(values.flags() & py::array::c_style))
        throw py::type_error("quantise: values must be a C-contiguous numpy array of float64, not " +
                             std::string(values.dtype().equal(py::dtype::of<double>())
                                             ? "a non-contiguous view"
                                             : "an array of " + py::str(values.dtype()).cast<std::string>()));
    if (t0.has_value() != dt.has_value()) throw py::value_error("quantise: give both t0 and dt, or neither");
    const auto* data = static_cast<const double*>(values.data());
    const auto count = static_cast<std::size_t>(values.size());
    std::vector<py::ssize_t> shape(values.shape(), values.shape() + values.ndim());
    normalise::Range range;
    normalise::Quantisation q;
    bool narrow = false;
    py::array samples;
    {
        py::gil_scoped_release release;
        for (std::size_t k = 0; k < count; ++k)
            if (data[k] != normalise::no_value) normalise::widen_range(range, data[k]);
        if (!(range.min < range.max)) bad_value(message::no_meaningful_intensity_data);
        const unsigned bits = checked_bits(bits_given);
        if (dt) {
            if (!(*dt > 0)) bad_value(message::bad_value_step);
            q = normalise::given_quantisation(*t0, *dt, bits);
        } else {
            q = normalise::automatic_quantisation(range, bits);
        }
        narrow = bits <= 8;
    }
    auto fill = [&](auto* out) {
        py::gil_scoped_release release;
        for (std::size_t k = 0; k < count; ++k)
            out[k] = static_cast<std::remove_reference_t<decltype(*out)>>(normalise::quantise(data[k], q));
    };
    if (narrow) {
        imagefile::LargeArray<std::uint8_t> block = allocate_items<std::uint8_t>(count);
        fill(block.get());
        samples = fresh_array<std::uint8_t>(std::move(shape), std::move(block));
    } else {
        imagefile::LargeArray<std::uint16_t> block = allocate_items<std::uint16_t>(count);
        fill(block.get());
        samples = fresh_array<std::uint16_t>(std::move(shape), std::move(block));
    }
    return py::make_tuple(samples, py::make_tuple(range.min, range.max));
}

// ---------------------------------------------------------------- axis search

constexpr const char* angle_labels[2] = {"projection from 000 degree", "projection from 180 degree"};

// A region argument: None, (y1, y2) or (x1, y1, x2, y2); coordinates beyond
// a C long saturate, as the program's do.
std::vector<long> region_bounds(py::handle region) {
    std::vector<long> bounds;
    if (region.is_none()) return bounds;
    if (!py::isinstance<py::sequence>(region) || py::isinstance<py::str>(region))
        throw py::type_error("axisfit: region must be None, (y1, y2) or (x1, y1, x2, y2)");
    auto sequence = py::reinterpret_borrow<py::sequence>(region);
    if (sequence.size() != 2 && sequence.size() != 4)
        throw py::type_error("axisfit: region must be None, (y1, y2) or (x1, y1, x2, y2)");
    for (py::handle item : sequence) {
        py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!number) {
            PyErr_Clear();
            throw py::type_error("axisfit: region coordinates must be integers, not " + type_name(item));
        }
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(number.ptr(), &overflow);
        if (overflow != 0) value = overflow > 0 ? LONG_MAX : LONG_MIN;
        bounds.push_back(value);
    }
    return bounds;
}

// (first, step, count) of one axis of the grid.
struct GridAxis {
    double first = 0;
    double step = 0;
    int count = 0;
};

GridAxis grid_axis(py::handle triple, const char* name) {
    std::string expected = std::string("axisfit: ") + name + " must be (first, step, count)";
    if (!py::isinstance<py::sequence>(triple) || py::len(triple) != 3) throw py::type_error(expected);
    auto items = py::reinterpret_borrow<py::sequence>(triple);
    try {
        return {items[0].cast<double>(), items[1].cast<double>(), items[2].cast<int>()};
    } catch (const py::cast_error&) {
        throw py::type_error(expected + " with a whole number count");
    }
}

struct AxisTable {
    py::array_t<double> rms;
    py::array_t<double> bases;
    py::array_t<double> steps;
};

// Fills the table from the search's reports, which come in grid order with
// the points that compared no pixel pair left out (they stay NaN). Each
// report is matched to the next grid point with its B and S.
void search_into(const axisfit::ProjectionMap& at0, const axisfit::ProjectionMap& at180,
                 const axisfit::AxisGrid& grid, double* rms) {
    std::size_t cursor = 0;
    const std::size_t points = static_cast<std::size_t>(grid.nS) * static_cast<std::size_t>(grid.nB);
    axisfit::search_axis(at0, at180, grid, [&](double B, double S, double value) {
        while (cursor < points) {
            const int i = static_cast<int>(cursor / static_cast<std::size_t>(grid.nB));
            const int j = static_cast<int>(cursor % static_cast<std::size_t>(grid.nB));
            const bool same =
                std::bit_cast<std::uint64_t>(axisfit::grid_slope(grid, i)) == std::bit_cast<std::uint64_t>(S) &&
                std::bit_cast<std::uint64_t>(axisfit::grid_position(grid, j)) == std::bit_cast<std::uint64_t>(B);
            ++cursor;
            if (same) {
                rms[cursor - 1] = value;
                return;
            }
        }
    });
}

py::tuple axisfit_search(py::handle dark0, py::handle flat0, py::handle proj0, py::handle dark180,
                         py::handle flat180, py::handle proj180, py::handle base_object, py::handle step_object,
                         py::handle region) {
    const py::handle images[6] = {dark0, flat0, proj0, dark180, flat180, proj180};
    const GridAxis base = grid_axis(base_object, "base");
    const GridAxis step = grid_axis(step_object, "step");
    const std::vector<long> bounds = region_bounds(region);
    const axisfit::AxisGrid grid{base.first, base.step, base.count, step.first, step.step, step.count};
    const py::ssize_t rows = std::max(grid.nS, 0);
    const py::ssize_t columns = std::max(grid.nB, 0);
    AxisTable table{py::array_t<double>({rows, columns}), py::array_t<double>(columns), py::array_t<double>(rows)};
    double* rms = table.rms.mutable_data();
    for (py::ssize_t j = 0; j < columns; ++j)
        table.bases.mutable_at(j) = axisfit::grid_position(grid, static_cast<int>(j));
    for (py::ssize_t i = 0; i < rows; ++i)
        table.steps.mutable_at(i) = axisfit::grid_slope(grid, static_cast<int>(i));
    std::fill(rms, rms + rows * columns, std::nan(""));

    bool all_paths = true;
    bool any_path = false;
    for (py::handle image : images) {
        const bool array = py::isinstance<py::array>(image);
        all_paths = all_paths && !array;
        any_path = any_path || !array;
    }
    if (all_paths) {
        // As the program: the six files' headers (all of D000's size), the
        // region, then each angle's three files.
        std::vector<std::string> paths;
        for (py::handle image : images) paths.push_back(path_argument(image));
        py::gil_scoped_release release;
        imagefile::ByteReader files[6];
        imagefile::HipicSize size;
        for (std::size_t k = 0; k < 6; ++k) imagefile::open_hipic(files[k], paths[k].c_str(), size);
        const axisfit::Region area = axisfit::image_area(size.width, size.height, bounds);
        axisfit::ProjectionMap maps[2];
        for (std::size_t a = 0; a < 2; ++a)
            maps[a] =
                axisfit::load_projection({paths[3 * a].c_str(), paths[3 * a + 1].c_str(), paths[3 * a + 2].c_str(),
                                          &files[3 * a], &files[3 * a + 1], &files[3 * a + 2]},
                                         size.width, area, angle_labels[a]);
        search_into(maps[0], maps[1], grid, rms);
    } else {
        if (any_path) throw py::type_error("axisfit: give the six images all as arrays or all as paths");
        const char* names[6] = {"axisfit: dark0",   "axisfit: flat0",   "axisfit: proj0",
                                "axisfit: dark180", "axisfit: flat180", "axisfit: proj180"};
        std::vector<ImageArgument> arrays;
        for (std::size_t k = 0; k < 6; ++k) arrays.push_back(image_argument(images[k], names[k], false, false));
        for (const ImageArgument& array : arrays)
            if (array.width != arrays[0].width || array.height != arrays[0].height)
                bad_value(message::image_size_not_match);
        py::gil_scoped_release release;
        const axisfit::Region area = axisfit::image_area(arrays[0].width, arrays[0].height, bounds);
        axisfit::ProjectionMap maps[2];
        for (std::size_t a = 0; a < 2; ++a)
            maps[a] = axisfit::project_images(view_of(arrays[3 * a]), view_of(arrays[3 * a + 1]),
                                              view_of(arrays[3 * a + 2]), area, angle_labels[a]);
        search_into(maps[0], maps[1], grid, rms);
    }
    return py::make_tuple(table.rms, table.bases, table.steps);
}

}  // namespace

PYBIND11_MODULE(_tomoprep, module) {
    module.doc() = "The compiled part of tomoprep; import tomoprep instead.";
    module.attr("__version__") = TOMOPREP_VERSION;

    error_class = PyErr_NewExceptionWithDoc(
        "tomoprep.Error",
        "A failure of the tomoprep library: a file that cannot be read or written, or a value it cannot use.\n\n"
        "str(error) is the line the programs print for it, \"path : message\" or the message alone.\n"
        "Attributes: message (the text alone, as in the programs' manual pages) and path (the file the\n"
        "message is about, or what it names such as \"projection from 000 degree\"; None when it names\n"
        "nothing). Every failure is one of the two subclasses FileError and BadValueError.",
        PyExc_Exception, nullptr);
    py::object file_bases = py::make_tuple(py::handle(error_class), py::handle(PyExc_OSError));
    file_error_class = PyErr_NewExceptionWithDoc(
        "tomoprep.FileError",
        "A file cannot be read or written, or is not what it claims to be (also an OSError).\n\n"
        "Examples: \"scan/x.img : file not found.\", \"a.tif : LZW bad code.\", \"out.img : file not stored.\".\n"
        "errno and filename are None: path names the file.",
        file_bases.ptr(), nullptr);
    py::object value_bases = py::make_tuple(py::handle(error_class), py::handle(PyExc_ValueError));
    value_error_class = PyErr_NewExceptionWithDoc(
        "tomoprep.BadValueError",
        "A value the library cannot use (also a ValueError).\n\n"
        "Examples: \"bad rotation axis.\", \"bad null value.\", \"bad image area.\",\n"
        "\"no meaningful intensity data.\"; path is None or names what the message is about.",
        value_bases.ptr(), nullptr);
    tiff_warning_class = PyErr_NewExceptionWithDoc(
        "tomoprep.TiffWarning",
        "A TIFF file whose strip holds more (or other) data than its image needs; the image is read all\n"
        "the same. The text is the line the programs print: \"path : text (warning).\".",
        PyExc_UserWarning, nullptr);
    module.attr("Error") = py::handle(error_class);
    module.attr("FileError") = py::handle(file_error_class);
    module.attr("BadValueError") = py::handle(value_error_class);
    module.attr("TiffWarning") = py::handle(tiff_warning_class);
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const Failure& failure) {
            translate_failure(failure);
        }
    });

    module.def("read_img", &read_img, py::arg("path"), py::kw_only(), py::arg("comment") = false, R"(
Read a HiPic image file (".img").

Parameters
----------
path : str, bytes or os.PathLike
comment : bool
    Also return the comment text.

Returns
-------
ndarray of uint16, shape (rows, columns)
    The samples, row 0 (the first row stored in the file) first. With
    comment=True, a tuple (array, comment): the comment up to its first NUL
    byte, decoded as UTF-8 (bytes that are not UTF-8 become lone surrogates,
    which write_img turns back into the same bytes).

Raises
------
FileError
    With the programs' messages: "file not found.", "bad magic number.",
    "bad image size.", "bad image type.", "unexpected end of file.", ...
)");
    module.def("write_img", &write_img, py::arg("path"), py::arg("array"), py::arg("comment") = "", R"(
Write a HiPic image file: the same bytes that toimg writes for these samples.

Parameters
----------
path : str, bytes or os.PathLike
    Created or replaced. A path that names an existing file is replaced only
    once the new file is complete.
array : ndarray of uint16 or uint8, shape (rows, columns), C-contiguous
    At most 65535 rows and columns ("too large image size." otherwise).
comment : str or bytes
    Stored after the header; str as UTF-8. Cut to 65535 bytes, as toimg cuts
    a long TIFF description. Empty: no comment.

Raises
------
FileError
    "file not stored." when the file cannot be created or written.
BadValueError
    "too large image size."
)");
    module.def("read_tiff", &read_tiff, py::arg("path"), py::kw_only(), py::arg("description") = false,
               py::arg("bits") = false, R"(
Read the first image of a grey TIFF file, as the programs read it.

Everything the programs take: 1 to 16 bits per sample, uncompressed, LZW or
PackBits strips, the horizontal predictor, FillOrder 2, either byte order,
WhiteIsZero or BlackIsZero. The samples are the stored values: never scaled,
inverted or looked up.

Parameters
----------
path : str, bytes or os.PathLike
description : bool
    Also return the ImageDescription text (None when the file has none).
bits : bool
    Also return the bits per sample (1 to 16).

Returns
-------
ndarray, shape (rows, columns)
    uint8 for 1 to 8 bits per sample, uint16 for 9 to 16. With description
    or bits, a tuple (array, [description], [bits]) in that order.

Raises
------
FileError
    With the programs' messages ("bad magic number.", "LZW bad code.", ...).

Warns
-----
TiffWarning
    For surplus data at the end of a strip; the image is read all the same.
)");
    module.def("write_tiff", &write_tiff, py::arg("path"), py::arg("array"), py::arg("description") = "",
               py::kw_only(), py::arg("bits") = py::none(), R"(
Write one uncompressed grey TIFF image in the layout the programs write.

Parameters
----------
path : str, bytes or os.PathLike
array : ndarray of uint16 or uint8, shape (rows, columns), C-contiguous
description : str or bytes
    The ImageDescription (str as UTF-8; up to its first NUL). Empty: none,
    as fromimg writes an image without a comment.
bits : int, optional
    Bits per sample, 1 to 16 (default 8 for uint8, 16 for uint16). Samples
    are masked to their low `bits` bits; 1 bit is stored WhiteIsZero, every
    other depth BlackIsZero.

Raises
------
FileError
    "file not stored.", or "too large image size." for a file beyond 4 GiB.
BadValueError
    "bad bits per sample (BPS)." for bits outside 1 to 16.
)");
    module.def("read_stack", &read_stack, py::arg("paths"), py::kw_only(), py::arg("threads") = py::none(), R"(
Read a stack of HiPic or TIFF images of one size into one array.

Each file is told by its first bytes: "IM" is a HiPic file, anything else
goes to the TIFF reader; a stack may mix both. The headers are read first,
in order, so that the first file that does not fit fails before anything
else ("image size not match."); then the samples are read on `threads`
threads with the GIL released, HiPic samples straight into their place in
the result.

Parameters
----------
paths : sequence of str, bytes or os.PathLike
threads : int, optional
    Default: the processors this process may run on.

Returns
-------
ndarray, shape (len(paths), rows, columns)
    uint8 when every file is a TIFF of at most 8 bits per sample, else
    uint16. The array is allocated once; besides it each thread holds at
    most one decoded TIFF image.

Raises
------
FileError
    The message of the first faulty file in list order.

Warns
-----
TiffWarning
    In list order, once reading has ended.
)");
    module.def("stack_info", &stack_info, py::arg("paths"), R"(
What read_stack(paths) would return, from the files' headers alone.

Every header is checked as read_stack checks it, in list order, and nothing
else is read: a scan can be checked before anything is written.

Parameters
----------
paths : sequence of str, bytes or os.PathLike

Returns
-------
(shape, dtype)
    shape is (len(paths), rows, columns); dtype is uint8 when every file is
    a TIFF of at most 8 bits per sample, else uint16.

Raises
------
FileError
    The message of the first faulty file in list order.
)");
    module.def("centre", &centre, py::arg("image_or_stack"), py::arg("base"), py::arg("step"), py::arg("null") = 0,
               py::kw_only(), py::arg("rule") = "bilinear", py::arg("threads") = py::none(),
               py::arg("out") = py::none(),
               R"(
Centre an image or a stack about a tilted rotation axis.

The axis is the line column = base + step * row of the input. In the result
it is the centre column: every output row runs along the axis, one sample
length per row, with (columns - 1) / 2 samples on either side. The samples
are those that imcentax-smooth (rule="bilinear") or imcentax
(rule="nearest") write for 16-bit images, and centax-smooth / centax for
TIFF images, and the output size is the one they print.

Parameters
----------
image_or_stack : ndarray of uint16 or uint8, shape (rows, columns) or (n, rows, columns)
    C-contiguous.
base, step : float
    The axis: its column in row 0 and its change per row.
null : int
    The value of output samples that lie outside the input image: 0 to 65535
    for uint16, 0 to 255 for uint8 ("bad null value." otherwise).
rule : "bilinear" or "nearest"
threads : int, optional
    Default: the processors this process may run on. Every thread count
    gives the same samples.
out : ndarray, optional
    Where the result goes: an array of the result's dtype and shape,
    C-contiguous and writeable, apart from the input. Centring many stacks
    of one size into one array saves allocating (and the system zeroing)
    a fresh result each time.

Returns
-------
ndarray of the input's dtype, shape (out_rows, out_columns) or (n, out_rows, out_columns)
    Allocated once (or `out`), the GIL released while it is filled.

Raises
------
BadValueError
    "bad rotation axis." when the axis misses the image (or base or step is
    not a finite number), "bad null value.", "memory allocation error." for
    a window that could never be held.
)");
    module.def(
        "transmittance",
        [](py::handle dark, py::handle flat, py::handle image) {
            return map_values<normalise::MapValue::transmittance>(dark, flat, image, "transmittance");
        },
        py::arg("dark"), py::arg("flat"), py::arg("image"), R"(
The transmittance (image - dark) / (flat - dark) of every pixel, as transmap computes it.

Parameters
----------
dark, flat : ndarray of uint16, shape (rows, columns)
    The dark image (no beam) and the flat (incident-beam) image.
image : ndarray of uint16, shape (rows, columns) or (n, rows, columns)
    One projection or a stack of them.

Returns
-------
ndarray of float64, the shape of `image`
    +inf where a pixel has no value (its dark level not below both others),
    as in the programs. quantise() turns these into transmap's samples.

Raises
------
BadValueError
    "image size not match." when the images differ in size.
)");
    module.def(
        "projection_value",
        [](py::handle dark, py::handle flat, py::handle image) {
            return map_values<normalise::MapValue::projection>(dark, flat, image, "projection_value");
        },
        py::arg("dark"), py::arg("flat"), py::arg("image"), R"(
The projection value ln((flat - dark) / (image - dark)) of every pixel, as projmap computes it.

Parameters
----------
dark, flat : ndarray of uint16, shape (rows, columns)
image : ndarray of uint16, shape (rows, columns) or (n, rows, columns)

Returns
-------
ndarray of float64, the shape of `image`
    +inf where a pixel has no value, as in the programs. quantise() turns
    these into projmap's samples.

Raises
------
BadValueError
    "image size not match."
)");
    module.def("quantise", &quantise, py::arg("values"), py::arg("bits"), py::arg("t0") = py::none(),
               py::arg("dt") = py::none(), R"(
Quantise values as transmap and projmap do.

Parameters
----------
values : ndarray of float64, C-contiguous, any shape
    From transmittance() or projection_value(); +inf marks a pixel without
    a value, which becomes sample 0.
bits : int
    Bits per sample, 1 to 16.
t0, dt : float, optional
    A given scale: sample s stands for t0 + s * dt, values above the largest
    sample saturate (the programs' `t0 dt` arguments). Without them the
    values' own range fills the samples.

Returns
-------
(samples, (min, max))
    samples: the values' shape, uint8 for up to 8 bits, uint16 above: the
    samples the program writes. min, max: the range it prints,
    "%lf\t%lf" % (min, max) being its line (and, without t0 and dt, the
    TIFF's description). write_tiff(path, samples, description, bits=bits)
    writes the program's file.

Raises
------
BadValueError
    "no meaningful intensity data." (fewer than two distinct values),
    "bad bits per sample (BPS).", "bad value step." (dt not above 0), in
    this order.
)");
    module.def("axisfit", &axisfit_search, py::arg("dark0"), py::arg("flat0"), py::arg("proj0"),
               py::arg("dark180"), py::arg("flat180"), py::arg("proj180"), py::kw_only(), py::arg("base"),
               py::arg("step"), py::arg("region") = py::none(), R"(
Search for the rotation axis as axisfit does: the RMS difference between the
0-degree projection and the 180-degree projection mirrored about every axis
column = B + S * row of a grid.

Parameters
----------
dark0, flat0, proj0, dark180, flat180, proj180
    The dark, flat (incident-beam) and projection images at 0 and at 180
    degrees: all six paths of HiPic files (read as the program reads them),
    or all six uint16 arrays of one size (from read_img, read_tiff,
    read_stack, ...).
base : (first, step, count)
    The grid of B, the axis column in row 0: first + j * step, j < count.
step : (first, step, count)
    The grid of S, the axis's change of column per row.
region : None, (y1, y2) or (x1, y1, x2, y2)
    The pixels compared, inclusive, as the program's optional arguments:
    every pixel by default.

Returns
-------
(rms, bases, steps)
    rms : float64 array, shape (len(steps), len(bases)): rms[i, j] is the
    RMS difference for the axis column = bases[j] + steps[i] * row. NaN
    where no pixel pair could be compared: there the program prints no
    line (use numpy.nanargmin when NaNs may occur). Read in C order, the
    table is the program's output: for every S, every B. Its lines are
    "%lf\t%lf\t%18.16lf" % (bases[j], steps[i], rms[i, j]) for every
    entry that is not NaN.

    The best axis::

        rms, bases, steps = tomoprep.axisfit(...)
        i, j = numpy.unravel_index(numpy.argmin(rms), rms.shape)
        base, step = bases[j], steps[i]

Raises
------
FileError
    The program's messages for the files.
BadValueError
    "bad image area.", "no normal data." (path names the angle, as
    "projection from 000 degree"), "image size not match." for arrays of
    different sizes.
)");
}
