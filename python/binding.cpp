/*
 * Implements the shared helpers declared in binding.h: views and shapes of image arrays, decoding
 * bytes into Python text, and run_units. run_units hands units of work to threads through an
 * atomic counter in RunState. Meanwhile the calling thread, with the GIL released, wakes every 40
 * ms to take the GIL, run signal handlers and report progress. The mutex-guarded fields of
 * RunState count finished units and live workers and keep the exception of the lowest failed unit.
 * After all threads are joined, a Python error raised while waiting is thrown first; otherwise
 * that unit's exception is rethrown.
 */
#include "binding.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace binding {

// Assumes the last two dimensions are rows and columns and that the images are packed one after
// another; for a 2-D array only k = 0 is valid.
core::ImageView image_view(const Array<std::uint16_t>& images, std::size_t k) {
    const py::ssize_t dimensions = images.ndim();
    const auto height = static_cast<int>(images.shape(dimensions - 2));
    const auto width = static_cast<int>(images.shape(dimensions - 1));
    const std::size_t size = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    return {images.data() + k * size, width, height, width};
}

// Only rows and columns are bounded; a 3-D array with zero images yields a count of 0.
StackShape stack_shape(const py::array& images, const char* what) {
    const py::ssize_t dimensions = images.ndim();
    if (dimensions != 2 && dimensions != 3)
        throw py::type_error(std::string(what) +
                             " must have 2 dimensions (rows, columns) or 3 (images, rows, "
                             "columns), not " +
                             std::to_string(dimensions));
    const py::ssize_t rows = images.shape(dimensions - 2);
    const py::ssize_t columns = images.shape(dimensions - 1);
    if (rows < 1 || columns < 1 || rows > INT_MAX || columns > INT_MAX)
        throw py::type_error(std::string(what) + " must have 1 to 2147483647 rows and columns, not " +
                             std::to_string(rows) + " x " + std::to_string(columns));
    return {dimensions == 3 ? static_cast<std::size_t>(images.shape(0)) : 1, static_cast<int>(rows),
            static_cast<int>(columns)};
}

py::str text_of(std::string_view bytes) {
    // PyUnicode_DecodeUTF8 returns a new reference, which reinterpret_steal takes over without
    // adding another.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()), "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

// ---------------------------------------------------------------- threads

namespace {

// How often the waiting thread looks at Python's signals.
constexpr std::chrono::milliseconds signal_interval{40};

struct RunState {
    std::atomic<std::size_t> next{0};                // the next unit to start
    std::atomic<std::size_t> failed_unit{SIZE_MAX};  // the lowest failed unit so far
    std::atomic<bool> stopped{false};                // Python asked to stop
    std::mutex lock;                                 // guards the rest
    std::condition_variable changed;                 // a unit or a worker has finished
    std::size_t done = 0;                            // units finished
    int running = 0;                                 // workers not yet finished
    std::exception_ptr failure;                      // of the lowest failed unit
};

// fetch_add gives each unit to exactly one worker and in rising order. Units above the lowest
// failed unit are not started, but lower ones still run, so the failure kept is the one a single
// thread would have met first.
void work_units(RunState& state, std::size_t units, const std::function<void(std::size_t, int)>& work, int index) {
    for (;;) {
        const std::size_t unit = state.next.fetch_add(1);
        if (unit >= units || unit > state.failed_unit.load() || state.stopped.load()) break;
        // The exception is caught here because one escaping a std::thread function would call
        // std::terminate.
        std::exception_ptr failure;
        try {
            work(unit, index);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> guard(state.lock);
        // Keeps the lowest failure: if unit 7 fails and then unit 3, unit 3's exception is kept.
        if (failure && unit < state.failed_unit.load()) {
            state.failed_unit.store(unit);
            state.failure = failure;
        }
        ++state.done;
        state.changed.notify_one();
    }
    std::lock_guard<std::mutex> guard(state.lock);
    --state.running;
    state.changed.notify_one();
}

// Python's part of the wait, the GIL held: its signal handlers, then the
// progress call. False, with the Python error set, when either raised.
bool check_python(const py::object& progress, std::size_t done, std::size_t total, std::size_t& reported) {
    // A nonzero result means a signal handler raised, for example KeyboardInterrupt.
    if (PyErr_CheckSignals() != 0) return false;
    // reported starts at SIZE_MAX, so the first check calls progress even at 0 done; after that,
    // progress is called only when done has changed.
    if (progress.is_none() || done == reported) return true;
    reported = done;
    PyObject* result = PyObject_CallFunction(progress.ptr(), "nn", static_cast<py::ssize_t>(done),
                                             static_cast<py::ssize_t>(total));
    if (result == nullptr) return false;
    Py_DECREF(result);
    return true;
}

}  // namespace

void run_units(int threads, std::size_t units, const std::function<void(std::size_t unit, int worker)>& work,
               const py::object& progress) {
    RunState state;
    std::vector<std::thread> workers;
    std::size_t reported = SIZE_MAX;
    PyObject* type = nullptr;  // a Python error raised while waiting
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    {
        py::gil_scoped_release release;
        {
            std::lock_guard<std::mutex> guard(state.lock);
            // Set before any thread starts, so an early-finishing worker cannot make the wait loop
            // see zero too soon.
            state.running = threads;
        }
        for (int k = 0; k < threads; ++k) {
            try {
                workers.emplace_back(work_units, std::ref(state), units, std::cref(work), k);
            } catch (const std::system_error&) {
                // Fewer threads than asked for: the ones running do all the work.
                std::lock_guard<std::mutex> guard(state.lock);
                // Removes the threads that were never started: asking for 8 and failing at k = 3
                // leaves 3 running.
                state.running -= threads - k;
                break;
            }
        }
        if (workers.empty()) {
            // This makes work_units' final decrement bring running to 0.
            state.running = 1;
            work_units(state, units, work, 0);  // no thread at all: this one works, unchecked
        }
        std::unique_lock<std::mutex> guard(state.lock);
        while (state.running > 0) {
            // The timeout makes this thread check signals even while no unit finishes.
            state.changed.wait_for(guard, signal_interval);
            if (state.running == 0) break;
            const std::size_t done = state.done;
            // Unlocked before the GIL is taken, so workers can keep recording finished units while
            // this thread waits for the GIL or runs Python code.
            guard.unlock();
            {
                py::gil_scoped_acquire acquire;
                if (!check_python(progress, done, units, reported)) {
                    // The fetched error is held until the GIL is retaken after the join; stopped
                    // keeps workers from starting new units.
                    PyErr_Fetch(&type, &value, &trace);
                    state.stopped.store(true);
                }
            }
            guard.lock();
            if (type != nullptr) break;
        }
        guard.unlock();
        // All workers are joined before anything is thrown, since they refer to state and work on
        // this stack frame.
        for (std::thread& worker : workers) worker.join();
    }
    if (type != nullptr) {
        PyErr_Restore(type, value, trace);
        throw py::error_already_set();
    }
    if (state.failure) std::rethrow_exception(state.failure);
    // The final call is skipped when the loop has already reported the full count.
    if (!progress.is_none() && !check_python(progress, units, units, reported)) throw py::error_already_set();
}

}  // namespace binding
