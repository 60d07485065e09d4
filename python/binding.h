// What every part of the compiled module _tomoprep shares: arrays in and out,
// paths, warnings, and the one way a long call runs.
//
// The compiled functions are the package's private layer. The package
// (tomoprep/*.py) converts what a user hands over (any array whose values fit,
// any path) into exactly what these take: C-contiguous arrays of the native
// dtype, paths as bytes. Here arguments are checked only as far as the
// library needs, the GIL is released, and the library is called.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "core/image_rows.h"
#include "core/messages.h"
#include "core/threads.h"

namespace binding {

namespace py = pybind11;

// An array argument as the package passes it: C-contiguous, native byte
// order, of exactly this dtype (no conversion happens here).
template <class T>
using Array = py::array_t<T, py::array::c_style>;

// A fresh array of `count` items in one block of the library's image
// allocator, owned by the array. `shape` multiplies to the block's count.
// Large blocks of results that numpy has let go, kept for the next result
// of about their size (block_cache.cpp): a result is written at once, and
// pages the process has used are far cheaper to write than fresh ones.
void* reuse_block(std::size_t bytes);
void release_block(void* block, std::size_t bytes);

template <class T>
py::array_t<T> fresh_array(std::vector<py::ssize_t> shape, core::LargeArray<T> block) {
    std::size_t count = 1;
    for (py::ssize_t side : shape) count *= static_cast<std::size_t>(side);
    T* items = block.release();
    const std::size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
    py::capsule owner(new std::pair<void*, std::size_t>(items, bytes), [](void* pointer) {
        auto* held = static_cast<std::pair<void*, std::size_t>*>(pointer);
        release_block(held->first, held->second);
        delete held;
    });
    return py::array_t<T>(std::move(shape), items, owner);
}

// `count` uninitialised items; a memory failure when they cannot be had.
template <class T>
core::LargeArray<T> allocate_items(std::uint64_t count) {
    const std::size_t bytes = core::checked_size(count == 0 ? 1 : count, sizeof(T));
    if (void* kept = bytes != 0 ? reuse_block(bytes) : nullptr) return core::LargeArray<T>(static_cast<T*>(kept));
    core::LargeArray<T> block = core::allocate_array<T>(count == 0 ? 1 : count);
    if (!block) core::fatal(core::message::memory_allocation_error);
    return block;
}

// Image k of a 2-D (one image) or 3-D (a stack) uint16 array.
core::ImageView image_view(const Array<std::uint16_t>& images, std::size_t k = 0);

// Rows and columns of a 2-D or 3-D array, and the number of images.
struct StackShape {
    std::size_t count = 1;
    int height = 0;
    int width = 0;
};
StackShape stack_shape(const py::array& images, const char* what);

// A text as Python takes it: UTF-8, undecodable bytes as lone surrogates.
py::str text_of(std::string_view bytes);

// Reader warnings collected while the GIL is released, one list a unit of
// work, and raised as tomoprep.TiffWarning afterwards, in unit order.
struct WarningLines {
    std::vector<std::string> lines;  // "path : text (warning).", the programs' lines
    core::Warnings sink();
};
void emit_warnings(const std::vector<WarningLines>& warnings);

// Runs `work`, which collects its warnings into `warnings` (the GIL released
// where it reads), then raises the warnings and, after them, the failure of
// `work` if it failed: a warning of a file read before a faulty one is never
// lost.
template <class Work>
void with_warnings(const std::vector<WarningLines>& warnings, Work&& work) {
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    emit_warnings(warnings);
    if (failure) std::rethrow_exception(failure);
}

// The threads a call takes (the library's rule; threads= is checked by
// tomoprep/_convert.py).
using core::thread_count;

// Runs work(unit, worker) for unit = 0 .. units - 1 on `threads` threads with
// the GIL released, each unit once, each worker (0 .. threads - 1) its units
// in rising order. The calling thread meanwhile takes the GIL every few
// hundredths of a second to let Python handle its signals and to call
// progress(done, total) (when not None) as units finish; once more with
// total, total at the end. A KeyboardInterrupt, or any exception of a signal
// handler or of progress, stops the run: no unit starts after it, the
// threads are joined, and it is raised. A failed unit stops the run
// likewise; the failure of the lowest failed unit is raised, as one thread
// would have raised it.
void run_units(int threads, std::size_t units, const std::function<void(std::size_t unit, int worker)>& work,
               const py::object& progress);

// Rows of `row_bytes` each that a unit of work takes: enough for 2 MiB of
// output (a huge page of a fresh result, so that two threads do not wait on
// each other's first touch of one page), at least 64, at most `rows`.
inline std::int64_t rows_per_unit(std::int64_t rows, std::uint64_t row_bytes) {
    constexpr std::uint64_t unit_bytes = std::uint64_t{2} << 20;
    const std::uint64_t wanted = (unit_bytes + row_bytes - 1) / (row_bytes == 0 ? 1 : row_bytes);
    return std::max<std::int64_t>(
        1, std::min<std::int64_t>(rows, static_cast<std::int64_t>(std::max<std::uint64_t>(wanted, 64))));
}

// The module's parts, each adding its functions.
void declare_core(py::module_& module);
void declare_imagefile(py::module_& module);
void declare_centring(py::module_& module);
void declare_normalise(py::module_& module);
void declare_axisfit(py::module_& module);

}  // namespace binding
