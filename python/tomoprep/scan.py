"""A scan directory: which files are its dark, flat and projection images.

A scan directory holds HiPic (.img) or TIFF (.tif, .tiff) files, told by name:

    dark, darks, darkfield, dark_pre, dark_post    dark images
    flat, flats, flatfield, flat_before,           flat (incident-beam) images
    flat_after, white, bright
    every other image file                         projections

each name optionally followed by a number (dark_0.img, flat1.tif,
white-2.tiff, dark_pre_0.img), in the natural order of their names (proj_2
before proj_10), suffixes and letters compared without case. Flats taken
before and after the projections are all flats, in the order of their names
(flat_after_* before flat_before_*), so that they can be told apart by name.
Hidden files (".name") are never part of a scan.

Glob patterns, relative to the directory, choose any of the three kinds
instead; the projections are then still every image file that is not a dark
or a flat, unless a pattern chooses them too. A file whose name begins as a
dark's or a flat's does (dark, flat, white, bright) but that is neither a
dark nor a flat is an error that names it where it would be taken for a
projection: it never silently becomes one and shifts every angle. A
projections pattern chooses the projections the user means, and a file it
leaves out is no part of the scan.
Projections whose names do not share the pattern of the others (the same
text around their numbers) give a ScanWarning that lists them.
"""

import glob
import os
import re
import warnings
from typing import Any, Dict, Iterable, List, Optional, Pattern, Sequence, Set, Tuple, Union

import numpy
from numpy.typing import NDArray

from . import _tomoprep
from .data_exchange import check_degrees
from .errors import BadValueError, ScanWarning
from ._common import DTypeLike, PathLike, Progress, failure, file_error, file_errors
from .imagefile import read_stack

IMAGE_SUFFIXES = (".img", ".tif", ".tiff")
_NUMBER = r"(?:[-_.]?\d+)?"
DARK_NAME = re.compile(r"dark(?:s|[-_]?field|[-_]?pre|[-_]?post)?" + _NUMBER, re.IGNORECASE)
FLAT_NAME = re.compile(r"(?:flat(?:s|[-_]?field|[-_]?before|[-_]?after)?|white|bright)" + _NUMBER, re.IGNORECASE)
# Names that begin as a dark's or a flat's: such a file is never taken for a projection unchosen.
REFERENCE_LOOK = re.compile(r"dark|flat|white|bright", re.IGNORECASE)


def natural_key(name: str) -> Tuple[List[Union[int, str]], str]:
    """Sort key of a file name: its runs of digits compared as numbers, the rest without case."""
    parts = re.split(r"(\d+)", name)
    # re.split with a group alternates text and digits, so like compares with like.
    key: List[Union[int, str]] = [int(part) if k % 2 else part.lower() for k, part in enumerate(parts)]
    return key, name


def _image_files(directory: str) -> List[str]:
    return [name for name in os.listdir(directory)
            if not name.startswith(".") and name.lower().endswith(IMAGE_SUFFIXES)
            and os.path.isfile(os.path.join(directory, name))]


def _named(names: Iterable[str], rule: Pattern[str]) -> Set[str]:
    return {name for name in names if rule.fullmatch(os.path.splitext(name)[0])}


def _name_pattern(name: str) -> str:
    """The text of a file name around its numbers, without case: proj_#, scan_#_proj_#."""
    return re.sub(r"\d+", "#", os.path.splitext(name)[0].lower())


def _warn_of_odd_projections(directory: str, projections: List[str]) -> None:
    """A ScanWarning listing the projections whose names do not share the others' pattern with a number."""
    if len(projections) < 2:
        return
    patterns = [_name_pattern(name) for name in projections]
    numbered = [pattern for pattern in patterns if "#" in pattern]
    common = max(set(numbered), key=numbered.count) if numbered else None
    odd = [name for name, pattern in zip(projections, patterns) if pattern != common]
    if odd:
        warnings.warn(ScanWarning(f"{directory} : {len(odd)} of {len(projections)} projections do not share "
                                  f"the name pattern {common or '(none with a number)'}: {', '.join(odd)}"),
                      stacklevel=3)


def _matching(directory: str, pattern: str) -> Set[str]:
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
        "named by two patterns." for a file that two patterns choose;
        "looks like a dark or a flat, but is neither." for a file whose name
        begins as theirs (dark_2.img when darks="dark_[01].img", darkness.img)
        that would otherwise be a projection: no projections pattern chooses
        the projections.
    FileError
        The directory cannot be listed (FileMissingError,
        FileNotDirectoryError, FilePermissionError: the OSError of its errno).
    """
    directory = os.fsdecode(directory)
    with file_errors(directory, "file not found."):
        names = _image_files(directory)
    kinds = {
        "darks": _named(names, DARK_NAME) if darks is None else _matching(directory, darks),
        "flats": _named(names, FLAT_NAME) if flats is None else _matching(directory, flats),
    }
    kinds["projections"] = (set(names) - kinds["darks"] - kinds["flats"] if projections is None
                            else _matching(directory, projections))
    seen: Dict[str, str] = {}
    for kind, chosen in kinds.items():
        for name in sorted(chosen, key=natural_key):
            if name in seen:
                raise file_error(os.path.join(directory, name),
                                 f"named by two patterns ({seen[name]}, {kind}).", BadValueError)
            seen[name] = kind
    for name in sorted(kinds["projections"] if projections is None else (), key=natural_key):
        if REFERENCE_LOOK.match(name):
            raise failure(BadValueError, "looks like a dark or a flat, but is neither.",
                          os.path.join(directory, name),
                          "no pattern makes it a dark or a flat (darks=, flats=), nor a projection (projections=)")
    if not all(kinds.values()):
        raise file_error(directory, "a scan needs at least one dark, one flat and one projection file "
                                    f"(found {len(kinds['darks'])}, {len(kinds['flats'])}, "
                                    f"{len(kinds['projections'])}).")
    _warn_of_odd_projections(directory, sorted(kinds["projections"], key=natural_key))
    found = [[os.path.join(directory, name) for name in sorted(kinds[kind], key=natural_key)]
             for kind in ("projections", "flats", "darks")]
    return found[0], found[1], found[2]


def as_part_of_scan(images: NDArray[Any], paths: Sequence[PathLike], image_shape: Sequence[int],
                    dtype: DTypeLike) -> NDArray[Any]:
    """`images`, read_stack(paths), as stack_info said the whole scan is: images of `image_shape`, in `dtype`.

    A part of a scan is read in the dtype of the whole (8-bit files among
    16-bit ones widened). A file that has changed since its header was read
    (another size, more bits) is refused, never cut.
    """
    if images.shape[1:] != tuple(image_shape) or images.dtype.itemsize > numpy.dtype(dtype).itemsize:
        raise file_error(paths[0], "changed since its header was read.")
    return images.astype(dtype, copy=False)


def scan_angles(count: int, first: float = 0.0, last: float = 180.0, check_unit: bool = True) -> NDArray[numpy.float64]:
    """The angles of `count` projections in degrees, evenly from `first` to `last`, both included.

    `first` and `last` that look like radians (both within 2 pi: last=numpy.pi)
    are refused (BadValueError "angles look like radians.") unless
    `check_unit` is False.
    """
    if check_unit:
        check_degrees([first, last], "first and last")
    return numpy.linspace(first, last, count)


def read_scan(directory: PathLike, *, first: float = 0.0, last: float = 180.0, darks: Optional[str] = None,
              flats: Optional[str] = None, projections: Optional[str] = None, threads: Optional[int] = None,
              progress: Progress = None, check_unit: bool = True) -> Tuple[NDArray[Any], NDArray[Any], NDArray[Any], NDArray[numpy.float64]]:
    """Read a scan directory as dxchange.read_aps_32id returns a Data Exchange file.

    Code written for TomoPy takes the four arrays unchanged:

        projections, flats, darks, theta = tomoprep.read_scan("scan")
        projections = tomopy.normalize(projections, flats, darks)

    Parameters
    ----------
    directory : str or os.PathLike
        The scan directory; scan_files tells which files are darks, flats
        and projections (dark, darkfield, dark_pre..., flat, flatfield,
        flat_before, white, bright..., optionally numbered; the other image
        files, in natural order: proj_2 before proj_10).
    first, last : float
        The angles of the first and the last projection in degrees, both
        included (default 0 and 180), spread evenly. Refused when they look
        like radians (both within 2 pi, such as last=numpy.pi), unless
        check_unit is False.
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
    BadValueError
        As scan_files; "angles look like radians.".
    """
    scan_angles(2, first, last, check_unit)  # before any file is read
    projection_paths, flat_paths, dark_paths = scan_files(directory, darks=darks, flats=flats,
                                                          projections=projections)
    # One read of every file: one check of sizes and one dtype for all three.
    stack = read_stack(projection_paths + flat_paths + dark_paths, threads=threads, progress=progress)
    count, flat_count = len(projection_paths), len(flat_paths)
    # The flats and darks are copies, so that they never keep the projections' memory alive; in the
    # module's own allocation, whose first touch costs less than a fresh numpy array's.
    return (stack[:count], _copy(stack[count:count + flat_count]), _copy(stack[count + flat_count:]),
            numpy.deg2rad(scan_angles(count, first, last, check_unit)))


def _copy(images: NDArray[Any]) -> NDArray[Any]:
    copy = _tomoprep.empty(list(images.shape), images.dtype)
    copy[...] = images
    return copy
