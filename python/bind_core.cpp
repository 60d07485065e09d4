// What core offers the module: the reader warnings collected while the GIL
// is released, the one translation of a library failure into a Python
// exception, the processor's vector level, and the library's output files
// for the module's own writers (HDF5, PNG) with the stopping signals.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding.h"
#include "core/output_file.h"
#include "core/temporary_files.h"
#include "core/vector_level.h"

namespace binding {

// ---------------------------------------------------------------- warnings

namespace {

// Kept for the life of the process, like the classes of tomoprep.errors: no
// destructor may run after the interpreter has ended.
PyObject* tiff_warning_class = nullptr;
PyObject* errors_module = nullptr;

void collect_warning(void* context, std::string_view path, std::string_view text) {
    static_cast<WarningLines*>(context)->lines.push_back(core::warning_line(path, text));
}

}  // namespace

core::Warnings WarningLines::sink() { return {collect_warning, this}; }

void emit_warnings(const std::vector<WarningLines>& warnings) {
    for (const WarningLines& unit : warnings)
        for (const std::string& line : unit.lines)
            if (PyErr_WarnEx(tiff_warning_class, line.c_str(), 1) < 0) throw py::error_already_set();
}

// ---------------------------------------------------------------- errors

namespace {

py::object path_object(const std::optional<std::string>& path) {
    if (!path) return py::none();
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path->data(), static_cast<py::ssize_t>(path->size()));
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

// The one place where a library failure becomes a Python exception: memory
// that cannot be had is MemoryError; a file's fault a tomoprep.FileError of
// the OSError subclass its errno names; a value's a tomoprep.BadValueError.
// The text is the line the program prints.
void raise_failure(const core::Failure& failure) {
    if (failure.kind == core::FailureKind::memory) {
        PyErr_SetString(PyExc_MemoryError, failure.what());
        return;
    }
    try {
        py::handle errors(errors_module);
        py::object error_number =
            failure.error_number != 0 ? py::object(py::int_(failure.error_number)) : py::none();
        py::object type = failure.kind == core::FailureKind::file ? errors.attr("file_error_class")(error_number)
                                                                  : errors.attr("BadValueError");
        py::object error = type(text_of(failure.what()), py::str(failure.message), path_object(failure.path),
                                failure.label ? py::object(text_of(*failure.label)) : py::none(), error_number);
        PyErr_SetObject(type.ptr(), error.ptr());
    } catch (py::error_already_set& error) {
        error.restore();  // the Python error of the translation stands instead
    }
}

}  // namespace

void declare_core(py::module_& module) {
    py::module_ errors = py::module_::import("tomoprep.errors");
    errors_module = errors.release().ptr();
    tiff_warning_class = py::object(py::handle(errors_module).attr("TiffWarning")).release().ptr();
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const core::Failure& failure) {
            raise_failure(failure);
        }
    });
    module.attr("vector_level") = core::vector_level_name(core::best_vector_level());

    py::tuple signals(std::size(core::stopping_signals));
    for (std::size_t k = 0; k < signals.size(); ++k) signals[k] = py::int_(core::stopping_signals[k]);
    module.attr("stopping_signals") = signals;

    py::class_<core::OutputFile>(module, "OutputFile")
        .def(py::init([](const std::string& path, const std::vector<std::string>& inputs) {
                 std::vector<const char*> names;
                 for (const std::string& input : inputs) names.push_back(input.c_str());
                 auto output = std::make_unique<core::OutputFile>();
                 core::reserve_whole_output(*output, path, names);
                 return output;
             }),
             py::arg("path"), py::arg("inputs"))
        .def_property_readonly("write_path",
                               [](const core::OutputFile& output) { return py::bytes(output.write_path); })
        .def("commit", &core::commit_output, py::call_guard<py::gil_scoped_release>())
        .def("abandon", &core::abandon_output);
}

}  // namespace binding
