"""tomoprep: tomography projection images for numpy.

HiPic (".img") and TIFF images and stacks as numpy arrays, and the centring,
normalisation and rotation-axis search of the tomoprep programs on them.
Every function calls the library that the programs are built from, so its
results are the same bits that the programs write or print:

    read_img, write_img        HiPic image files (toimg writes the same bytes)
    read_tiff, write_tiff      grey TIFF files as the programs read and write them
    read_stack                 many HiPic or TIFF files into one (n, rows, columns) array
    stack_info                 the shape and dtype read_stack would give, from the headers
    centre                     imcentax(-smooth) / centax(-smooth) on an image or a stack
    transmittance              transmap's values: (image - dark) / (flat - dark)
    projection_value           projmap's values: ln((flat - dark) / (image - dark))
    quantise                   their samples and range line
    axisfit                    axisfit's RMS table as an array
    write_dxchange             a Data Exchange HDF5 file for TomoPy (needs h5py)

Arrays passed in are C-contiguous numpy arrays of the dtype a function
takes (uint16 images, uint8 too where the function says so, float64
values); anything else raises TypeError. Results are fresh arrays.

Failures raise Error with the programs' message and its path:

    Error                      base class: .message, .path
      FileError                also an OSError: a file cannot be read or written
      BadValueError            also a ValueError: a value the library cannot use

TIFF reader warnings are emitted as TiffWarning (a UserWarning). The command
tomoprep-to-dxchange turns a scan directory into a Data Exchange file.
"""

from ._tomoprep import (
    BadValueError,
    Error,
    FileError,
    TiffWarning,
    __version__,
    axisfit,
    centre,
    projection_value,
    quantise,
    read_img,
    read_stack,
    read_tiff,
    stack_info,
    transmittance,
    write_img,
    write_tiff,
)
from .data_exchange import looks_like_radians, write_dxchange
from .scan import read_scan, scan_files

__all__ = [
    "BadValueError",
    "Error",
    "FileError",
    "TiffWarning",
    "__version__",
    "axisfit",
    "centre",
    "looks_like_radians",
    "projection_value",
    "quantise",
    "read_img",
    "read_scan",
    "read_stack",
    "read_tiff",
    "scan_files",
    "stack_info",
    "transmittance",
    "write_dxchange",
    "write_img",
    "write_tiff",
]
