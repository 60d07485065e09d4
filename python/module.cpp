// _tomoprep: the compiled part of the Python module tomoprep, one file a part
// of the library (core, imagefile, centring, normalise, axisfit) over what binding.h shares.
#include "binding.h"

PYBIND11_MODULE(_tomoprep, module) {
    module.doc() = "The compiled part of tomoprep; import tomoprep instead.";
    module.attr("__version__") = TOMOPREP_VERSION;
    binding::declare_core(module);
    binding::declare_imagefile(module);
    binding::declare_centring(module);
    binding::declare_normalise(module);
    binding::declare_axisfit(module);
}
