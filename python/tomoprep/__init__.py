"""tomoprep: tomography projection images for numpy.

HiPic (".img") and TIFF images and stacks as numpy arrays, and the centring,
normalisation and rotation-axis search of the tomoprep programs on them.
Every function calls the library that the programs are built from, so its
results are the same bits that the programs write or print:

    read_img, write_img        HiPic image files (toimg writes the same bytes)
    read_tiff, write_tiff      grey TIFF files as the programs read and write them
    read_stack                 many HiPic or TIFF files into one (n, rows, columns) array
    stack_info                 the shape and dtype read_stack would give, from the headers
    read_scan                  a scan directory as dxchange.read_aps_32id gives a file:
                               (projections, flats, darks, theta in radians)
    scan_files                 which files of a scan directory are darks, flats, projections
    centre                     imcentax(-smooth) / centax(-smooth) on an image or a stack
    transmittance              transmap's values: (image - dark) / (flat - dark)
    projection_value           projmap's values: ln((flat - dark) / (image - dark))
    normalize                  the same in TomoPy's order, several darks and flats
    quantise                   their samples and range line
    axisfit                    axisfit's RMS table as an array
    find_axis                  tomoprep-find-axis's axis: Axis(base, step, rms, base_error, ...)
    mirror_picture             0 degrees, 180 mirrored about an axis, their difference: a picture
    write_dxchange             a Data Exchange HDF5 file for TomoPy (needs h5py)
    looks_like_radians         write_dxchange's rule for angles given in radians

Scans larger than memory: import tomoprep.dask (needs python3-dask) for
read_stack, read_scan, centre, the maps, quantise and write_dxchange on
dask.arrays chunked by whole images, on a Dask cluster or on threads;
import tomoprep alone never imports Dask.

Arrays are taken as numpy users hold them: any array whose values the
function can take without loss (views, slices, other byte orders, integer
dtypes in range), copied only where it must be; a conversion that would lose
values is a TypeError that says what to do. Results are fresh arrays. The
long calls run on threads without the GIL, stop at Ctrl-C, and report to a
progress(done, total) callable when given one.

Failures raise Error with the programs' message and its path (see
tomoprep.errors):

    Error                      base class: .message, .path, .label
      FileError                also an OSError, and FileNotFoundError, PermissionError, ...
      BadValueError            also a ValueError: a value the library cannot use
      MissingPackageError      also an ImportError: h5py missing for write_dxchange

Memory that cannot be had raises MemoryError. TIFF reader warnings are
TiffWarning (a UserWarning); scan directories with oddly named projections
give a ScanWarning. The package's commands: tomoprep-to-dxchange
turns a scan directory into a Data Exchange file (tomoprep.to_dxchange), and
tomoprep-png an image into a PNG picture (tomoprep.png).
"""

# The exceptions first: the compiled part raises their classes.
from .errors import (
    BadValueError,
    Error,
    FileError,
    FileIsDirectoryError,
    FileMissingError,
    FileNotDirectoryError,
    FilePermissionError,
    MissingPackageError,
    ScanWarning,
    TiffWarning,
)
from ._tomoprep import __version__
from .axisfit import Axis, AxisWarning, axisfit, find_axis, mirror_picture, mirrored
from .centring import centre
from .data_exchange import looks_like_radians, write_dxchange
from .imagefile import read_img, read_stack, read_tiff, stack_info, write_img, write_tiff
from .normalise import normalize, projection_value, quantise, transmittance
from .scan import read_scan, scan_files

__all__ = [
    "Axis",
    "AxisWarning",
    "BadValueError",
    "Error",
    "FileError",
    "FileIsDirectoryError",
    "FileMissingError",
    "FileNotDirectoryError",
    "FilePermissionError",
    "MissingPackageError",
    "ScanWarning",
    "TiffWarning",
    "__version__",
    "axisfit",
    "centre",
    "find_axis",
    "looks_like_radians",
    "mirror_picture",
    "mirrored",
    "normalize",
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
