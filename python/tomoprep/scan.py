"""A scan directory: which files are its dark, flat and projection images.

A scan directory holds HiPic (.img) or TIFF (.tif, .tiff) files, told by name:

    dark.img, dark_0.img, dark1.tif, dark-2.tiff   dark images: "dark", then
                                                   optionally a number
    flat.img, flat_0.img, flat1.tif ...            flat (incident-beam) images,
                                                   named as the darks
    every other image file                         projections

in the natural order of their names (proj_2 before proj_10), suffixes and
letters compared without case. Hidden files (".name") are never part of a
scan. Glob patterns, relative to the directory, choose any of the three kinds
instead; the projections are then still every image file that is not a dark
or a flat, unless a pattern chooses them too.
"""

import glob
import os
import re
from typing import List, Optional, Tuple

import numpy

from . import _tomoprep
from .errors import BadValueError
from .imagefile import PathLike, Progress, read_stack
from .safe_output import file_error

IMAGE_SUFFIXES = (".img", ".tif", ".tiff")
DARK_NAME = re.compile(r"dark(?:[-_.]?\d+)?", re.IGNORECASE)
FLAT_NAME = re.compile(r"flat(?:[-_.]?\d+)?", re.IGNORECASE)


def natural_key(name):
    """Sort key of a file name: its runs of digits compared as numbers, the rest without case."""
    parts = re.split(r"(\d+)", name)
    # re.split with a group alternates text and digits, so like compares with like.
    return [int(part) if k % 2 else part.lower() for k, part in enumerate(parts)], name


def _image_files(directory):
    return [name for name in os.listdir(directory)
            if not name.startswith(".") and name.lower().endswith(IMAGE_SUFFIXES)
            and os.path.isfile(os.path.join(directory, name))]


def _named(names, rule):
    return {name for name in names if rule.fullmatch(os.path.splitext(name)[0])}


def _matching(directory, pattern):
    return {name for name in glob.glob(pattern, root_dir=directory) if os.path.isfile(os.path.join(directory, name))}


def scan_files(directory: PathLike, *, darks: Optional[str] = None, flats: Optional[str] = None,
               projections: Optional[str] = None) -> Tuple[List[str], List[str], List[str]]:
    """The files of a scan directory, as read_scan reads them.

    Parameters
    ----------
    directory : str or os.PathLike
    darks, flats, projections : str, optional
        Glob patterns relative to `directory` ("dark_*.tif", "raw/*.tif")
        that choose the files of that kind instead of their names.

    Returns
    -------
    (projections, flats, darks) : three lists of paths (directory joined)
        Each in natural order.

    Raises
    ------
    FileError
        "a scan needs at least one dark, one flat and one projection file."
        when a kind has none.
    BadValueError
        "named by two patterns." for a file that two patterns choose.
    OSError
        The directory cannot be listed.
    """
    directory = os.fsdecode(directory)
    names = _image_files(directory)
    kinds = {
        "darks": _named(names, DARK_NAME) if darks is None else _matching(directory, darks),
        "flats": _named(names, FLAT_NAME) if flats is None else _matching(directory, flats),
    }
    kinds["projections"] = (set(names) - kinds["darks"] - kinds["flats"] if projections is None
                            else _matching(directory, projections))
    seen = {}
    for kind, chosen in kinds.items():
        for name in sorted(chosen, key=natural_key):
            if name in seen:
                raise file_error(os.path.join(directory, name),
                                 f"named by two patterns ({seen[name]}, {kind}).", BadValueError)
            seen[name] = kind
    if not all(kinds.values()):
        raise file_error(directory, "a scan needs at least one dark, one flat and one projection file "
                                    f"(found {len(kinds['darks'])}, {len(kinds['flats'])}, "
                                    f"{len(kinds['projections'])}).")
    return tuple([os.path.join(directory, name) for name in sorted(kinds[kind], key=natural_key)]
                 for kind in ("projections", "flats", "darks"))


def as_part_of_scan(images, paths, image_shape, dtype):
    """`images`, read_stack(paths), as stack_info said the whole scan is: images of `image_shape`, in `dtype`.

    A part of a scan is read in the dtype of the whole (8-bit files among
    16-bit ones widened). A file that has changed since its header was read
    (another size, more bits) is refused, never cut.
    """
    if images.shape[1:] != tuple(image_shape) or images.dtype.itemsize > numpy.dtype(dtype).itemsize:
        raise file_error(paths[0], "changed since its header was read.")
    return images.astype(dtype, copy=False)


def scan_angles(count, first=0.0, last=180.0):
    """The angles of `count` projections in degrees, evenly from `first` to `last`, both included."""
    return numpy.linspace(first, last, count)


def read_scan(directory: PathLike, *, first: float = 0.0, last: float = 180.0, darks: Optional[str] = None,
              flats: Optional[str] = None, projections: Optional[str] = None, threads: Optional[int] = None,
              progress: Progress = None) -> Tuple[numpy.ndarray, numpy.ndarray, numpy.ndarray, numpy.ndarray]:
    """Read a scan directory as dxchange.read_aps_32id returns a Data Exchange file.

    Code written for TomoPy takes the four arrays unchanged:

        projections, flats, darks, theta = tomoprep.read_scan("scan")
        projections = tomopy.normalize(projections, flats, darks)

    Parameters
    ----------
    directory : str or os.PathLike
        The scan directory; scan_files tells which files are darks, flats
        and projections (names "dark*", "flat*", the other image files, in
        natural order: proj_2 before proj_10).
    first, last : float
        The angles of the first and the last projection in degrees, both
        included (default 0 and 180), spread evenly.
    darks, flats, projections : str, optional
        Glob patterns relative to `directory` that choose the files of that
        kind instead of their names.
    threads : int, optional
        As read_stack (default: the processors this process may run on).
    progress : callable, optional
        As read_stack: progress(done, total) in files, all kinds together.

    Returns
    -------
    projections : ndarray, shape (n, rows, columns)
    flats : ndarray, shape (k, rows, columns)
    darks : ndarray, shape (m, rows, columns)
        All three of one dtype, as read_stack gives it for all the files:
        uint8 when every file is a TIFF of at most 8 bits per sample, else
        uint16.
    theta : ndarray of float64, shape (n,)
        The projections' angles in radians.

    Raises
    ------
    FileError
        As scan_files; as read_stack for the first faulty file (headers
        first, the projections', then the flats', then the darks').
    """
    projection_paths, flat_paths, dark_paths = scan_files(directory, darks=darks, flats=flats,
                                                          projections=projections)
    # One read of every file: one check of sizes and one dtype for all three.
    stack = read_stack(projection_paths + flat_paths + dark_paths, threads=threads, progress=progress)
    count, flat_count = len(projection_paths), len(flat_paths)
    # The flats and darks are copies, so that they never keep the projections' memory alive; in the
    # module's own allocation, whose first touch costs less than a fresh numpy array's.
    return (stack[:count], _copy(stack[count:count + flat_count]), _copy(stack[count + flat_count:]),
            numpy.deg2rad(scan_angles(count, first, last)))


def _copy(images):
    copy = _tomoprep.empty(list(images.shape), images.dtype)
    copy[...] = images
    return copy
