// The image files: HiPic and TIFF images, and stacks of them.
#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "binding.h"
#include "core/messages.h"
#include "core/output_file.h"
#include "imagefile/hipic.h"
#include "imagefile/stack.h"
#include "imagefile/tiff_read.h"
#include "imagefile/tiff_write.h"
#include "normalise/maps.h"

namespace binding {

namespace {

// Every file the module writes replaces its old one only once complete.
constexpr core::Replacement module_writes = core::Replacement::always;

// The file is read with the GIL released; the sample block is then moved into a (height, width)
// uint16 array, returned with the comment as text.
py::tuple read_img(const std::string& path) {
    imagefile::HipicImage image;
    {
        py::gil_scoped_release release;
        image = imagefile::read_hipic_file(path.c_str());
    }
    // Read after the block ends, when the GIL is held again.
    const int height = image.rows.height;
    const int width = image.rows.width;
    return py::make_tuple(fresh_array<std::uint16_t>({height, width}, std::move(image.rows.samples)),
                          text_of(image.comment));
}

void write_img(const std::string& path, const Array<std::uint16_t>& image, const std::string& comment) {
    const StackShape shape = stack_shape(image, "write_img: array");
    // The stride equals the width: the rows are taken as packed.
    const core::ImageView view{image.data(), shape.width, shape.height, shape.width};
    py::gil_scoped_release release;
    // module_writes makes the new file replace an old one only once complete.
    imagefile::write_hipic(path.c_str(), {}, view, comment, module_writes);
}

// The stored samples of a TIFF image as a fresh array: uint8 for 1 to 8 bits
// per sample, uint16 for 9 to 16.
py::array tiff_samples(core::ImageRows& rows, int bits) {
    std::vector<py::ssize_t> shape = {rows.height, rows.width};
    // 9 to 16 bits: the samples already hold 16 bits and are moved as they are.
    if (bits > 8) return fresh_array<std::uint16_t>(std::move(shape), std::move(rows.samples));
    // Counted in size_t so width times height cannot overflow int.
    const std::size_t count = static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(rows.height);
    core::LargeArray<std::uint8_t> narrow = allocate_items<std::uint8_t>(count);
    // Up to 8 bits the stored values fit a byte; std::copy narrows each into the new uint8 block.
    std::copy(rows.samples.get(), rows.samples.get() + count, narrow.get());
    return fresh_array<std::uint8_t>(std::move(shape), std::move(narrow));
}

// (samples, description or None, bits, more images follow)
py::tuple read_tiff(const std::string& path, bool with_description) {
    imagefile::TiffInfo info;
    imagefile::TiffImage image;
    std::vector<WarningLines> warnings(1);
    // Both reads run with the GIL released; warnings go to the one WarningLines through its sink
    // rather than straight to Python.
    with_warnings(warnings, [&] {
        py::gil_scoped_release release;
        // The header information is read first, then the first image; the file is opened by path
        // for each.
        info = imagefile::read_tiff_info(path.c_str(), with_description);
        imagefile::read_tiff(path.c_str(), image, warnings[0].sink());
    });
    // None when the file has none or it was not asked for.
    py::object description = info.description ? py::object(text_of(*info.description)) : py::none();
    return py::make_tuple(tiff_samples(image.rows, image.bits), description, image.bits, info.more_images);
}

void write_tiff(const std::string& path, const Array<std::uint16_t>& image,
                const std::optional<std::string>& description, long bits) {
    const StackShape shape = stack_shape(image, "write_tiff: array");
    const core::ImageView view{image.data(), shape.width, shape.height, shape.width};
    // The depth comes from map_bits while the GIL is still held, so a bad `bits` fails before
    // writing starts.
    const unsigned depth = normalise::map_bits(bits);
    py::gil_scoped_release release;
    imagefile::write_tiff(path.c_str(), {}, view, static_cast<int>(depth),
                          description ? description->c_str() : nullptr, module_writes);
}

// Headers first, in list order and on one thread: the first file that does
// not fit the stack fails before any image is read or memory taken. Ctrl-C
// stops it between two files, as it stops the reading.
imagefile::StackPlan plan_stack(const std::vector<std::string>& paths) {
    imagefile::StackPlan plan;
    // One thread and no progress callback: files are added to the plan strictly in list order.
    run_units(
        1, paths.size(), [&](std::size_t k, int) { imagefile::add_stack_file(plan, paths[k]); }, py::none());
    return plan;
}

py::tuple stack_info(const std::vector<std::string>& paths) {
    const imagefile::StackPlan plan = plan_stack(paths);
    // (files, height, width), with dtype uint8 when the plan is narrow, uint16 otherwise.
    py::tuple shape = py::make_tuple(plan.files.size(), plan.height(), plan.width());
    return py::make_tuple(shape, plan.narrow() ? py::dtype::of<std::uint8_t>() : py::dtype::of<std::uint16_t>());
}

template <class Sample>
py::array read_stack_as(const imagefile::StackPlan& plan, std::optional<int> threads_given,
                        const py::object& progress) {
    const std::size_t count = plan.files.size();
    const int threads = thread_count(threads_given, count);
    const std::size_t size = plan.image_size();
    // One block for the whole stack; image k starts at k * size.
    core::LargeArray<Sample> block = allocate_items<Sample>(static_cast<std::uint64_t>(count) * size);
    // One reader per thread, picked by worker index, so no reader is shared.
    std::vector<imagefile::StackReader> readers(static_cast<std::size_t>(threads));
    // One warning list per file, so lines come out in file order whichever thread read each file.
    std::vector<WarningLines> warnings(count);
    std::exception_ptr failure;
    try {
        run_units(
            threads, count,
            [&](std::size_t k, int worker) {
                imagefile::read_stack_image(plan, k, block.get() + k * size,
                                            readers[static_cast<std::size_t>(worker)], warnings[k].sink());
            },
            progress);
    } catch (...) {
        // The failure is held so that warnings of files already read are still emitted before it
        // is raised again.
        failure = std::current_exception();
    }
    emit_warnings(warnings);
    if (failure) std::rethrow_exception(failure);
    return fresh_array<Sample>({static_cast<py::ssize_t>(count), plan.height(), plan.width()}, std::move(block));
}

py::array read_stack(const std::vector<std::string>& paths, std::optional<int> threads,
                     const py::object& progress) {
    // The headers are planned first; the plan alone decides the sample type.
    const imagefile::StackPlan plan = plan_stack(paths);
    if (plan.narrow()) return read_stack_as<std::uint8_t>(plan, threads, progress);
    return read_stack_as<std::uint16_t>(plan, threads, progress);
}

// An uninitialised array in one block of the library's image allocator, as
// the compiled functions allocate their results: large blocks come in huge
// pages, whose first touch costs the system far less than that of small ones.
py::array empty(const std::vector<py::ssize_t>& shape, const py::dtype& dtype) {
    // The product of the sides is checked before each multiply: sides 2^32 and 2^32 give count
    // 2^32 > (2^64 - 1) / 2^32 at the second and end in a memory allocation failure. A zero side
    // skips the check and makes the count 0.
    std::uint64_t count = 1;
    for (py::ssize_t side : shape) {
        if (side < 0) throw py::value_error("empty: negative dimensions are not allowed");
        if (side != 0 && count > UINT64_MAX / static_cast<std::uint64_t>(side))
            core::fatal(core::message::memory_allocation_error);
        count *= static_cast<std::uint64_t>(side);
    }
    // Only these four dtypes are allocated; any other raises TypeError.
    if (dtype.equal(py::dtype::of<std::uint8_t>())) return fresh_array(shape, allocate_items<std::uint8_t>(count));
    if (dtype.equal(py::dtype::of<std::uint16_t>()))
        return fresh_array(shape, allocate_items<std::uint16_t>(count));
    if (dtype.equal(py::dtype::of<float>())) return fresh_array(shape, allocate_items<float>(count));
    if (dtype.equal(py::dtype::of<double>())) return fresh_array(shape, allocate_items<double>(count));
    throw py::type_error("empty: dtype must be uint8, uint16, float32 or float64");
}

}  // namespace

void declare_imagefile(py::module_& module) {
    module.def("empty", &empty, py::arg("shape"), py::arg("dtype"),
               "An uninitialised array allocated as the compiled functions allocate their results.");
    module.def("read_img", &read_img, py::arg("path"), "(samples, comment) of a HiPic file.");
    // noconvert: the image must be passed as such, not converted first.
    module.def("write_img", &write_img, py::arg("path"), py::arg("image").noconvert(), py::arg("comment"),
               "Writes a HiPic file through a temporary one.");
    module.def("read_tiff", &read_tiff, py::arg("path"), py::arg("description"),
               "(samples, description, bits, more_images) of a TIFF file's first image.");
    module.def("write_tiff", &write_tiff, py::arg("path"), py::arg("image").noconvert(), py::arg("description"),
               py::arg("bits"), "Writes an uncompressed TIFF file through a temporary one.");
    module.def("stack_info", &stack_info, py::arg("paths"), "(shape, dtype) of a stack, from its headers.");
    module.def("read_stack", &read_stack, py::arg("paths"), py::arg("threads"), py::arg("progress"),
               "A stack of HiPic and TIFF files as one array.");
}

}  // namespace binding
