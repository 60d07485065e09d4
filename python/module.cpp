// _tomoprep: the compiled part of the Python module tomoprep, one file a part
// of the library (files, centring, maps, axis) over what binding.h shares.
#include "binding.h"

PYBIND11_MODULE(_tomoprep, module) {
    module.doc() = "The compiled part of tomoprep; import tomoprep instead.";
    module.attr("__version__") = TOMOPREP_VERSION;
    binding::declare_errors(module);
    binding::declare_files(module);
    binding::declare_centring(module);
    binding::declare_maps(module);
    binding::declare_axis(module);
}
