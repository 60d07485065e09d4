"""The rotation-axis search: axisfit's RMS table of a grid of axes, and the axis found coarse to fine."""

import numbers
import os
from typing import NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy

from . import _convert, _tomoprep
from ._common import PathLike, Progress

Image = Union[PathLike, numpy.ndarray]


def _bounds(region):
    if region is None:
        return []
    if isinstance(region, (str, bytes)) or not hasattr(region, "__len__") or len(region) not in (2, 4):
        raise TypeError("axisfit: region must be None, (y1, y2) or (x1, y1, x2, y2)")
    return [_convert.saturated(value, _convert._LONG, "axisfit: region coordinates") for value in region]


def _grid(base, step):
    axes = []
    for name, triple in (("base", base), ("step", step)):
        if isinstance(triple, (str, bytes)) or not hasattr(triple, "__len__") or len(triple) != 3:
            raise TypeError(f"axisfit: {name} must be (first, step, count)")
        first, spacing, count = triple
        axes.append((float(first), float(spacing),
                     _convert.saturated(count, _convert._INT, f"axisfit: {name} count")))
    (B0, dB, nB), (S0, dS, nS) = axes
    return _tomoprep.AxisGrid(B0, dB, nB, S0, dS, nS)


def _is_path(image):
    return isinstance(image, (str, bytes, os.PathLike))


_SIX_NAMES = ("dark0", "flat0", "proj0", "dark180", "flat180", "proj180")


def _six_images(images, what):
    """("files", six paths as bytes) or ("arrays", six uint16 arrays), as the compiled functions take them."""
    paths = [_is_path(image) for image in images]
    if all(paths):
        return "files", [_convert.path(image, f"{what}: path") for image in images]
    if any(paths):
        raise TypeError(f"{what}: give the images all as arrays or all as paths")
    return "arrays", [_convert.samples(image, f"{what}: {name}") for name, image in zip(_SIX_NAMES, images)]


def axisfit(dark0: Image, flat0: Image, proj0: Image, dark180: Image, flat180: Image, proj180: Image, *,
            base: Sequence[float], step: Sequence[float], region: Optional[Sequence[int]] = None,
            threads: Optional[int] = None,
            progress: Progress = None) -> Tuple[numpy.ndarray, numpy.ndarray, numpy.ndarray]:
    """Search for the rotation axis as axisfit does.

    The RMS difference between the 0-degree projection and the 180-degree
    projection mirrored about every axis column = B + S * row of a grid.

    Parameters
    ----------
    dark0, flat0, proj0, dark180, flat180, proj180
        The dark, flat (incident-beam) and projection images at 0 and at 180
        degrees: all six paths of image files (HiPic files are read as the
        program reads them; TIFF files are read whole), or all six arrays of
        one size (integers 0 to 65535, from read_img, read_tiff, read_stack,
        ...).
    base : (first, step, count)
        The grid of B, the axis column in row 0: first + j * step, j < count.
    step : (first, step, count)
        The grid of S, the axis's change of column per row.
    region : None, (y1, y2) or (x1, y1, x2, y2)
        The pixels compared, inclusive, as the program's optional arguments:
        every pixel by default.
    threads : int, optional
        Default: the processors this process may run on; every count gives the
        same table.
    progress : callable, optional
        Called as progress(done, total) in parts of the grid.

    Returns
    -------
    (rms, bases, steps)
        rms : float64 array, shape (len(steps), len(bases)): rms[i, j] is the
        RMS difference for the axis column = bases[j] + steps[i] * row. NaN
        where no pixel pair could be compared: there the program prints no
        line. Read in C order, the table is the program's output: for every
        S, every B. Its lines are
        "%lf\\t%lf\\t%18.16lf" % (bases[j], steps[i], rms[i, j]) for every
        entry that is not NaN.

        The best axis of the table (find_axis searches coarse to fine)::

            rms, bases, steps = tomoprep.axisfit(...)
            i, j = numpy.unravel_index(numpy.nanargmin(rms), rms.shape)
            base, step = bases[j], steps[i]

    Raises
    ------
    FileError
        The program's messages for the files.
    BadValueError
        "bad image area.", "no normal data." (its label names the angle, as
        "projection from 000 degree"), "image size not match." for images of
        different sizes.
    """
    grid = _grid(base, step)
    bounds = _bounds(region)
    threads = _convert.threads(threads)
    progress = _convert.progress(progress)
    kind, images = _six_images((dark0, flat0, proj0, dark180, flat180, proj180), "axisfit")
    search = _tomoprep.axisfit_files if kind == "files" else _tomoprep.axisfit_arrays
    return search(images, bounds, grid, threads, progress)


class Axis(NamedTuple):
    """The axis column = base + step * row that find_axis found, and its RMS difference."""

    base: float
    step: float
    rms: float


@overload
def find_axis(dark: Image, flat: Image, proj0: Image, proj180: Image, *, max_step: float = 0.05,
              threads: Optional[int] = None, progress: Progress = None) -> Axis: ...


@overload
def find_axis(dark0: Image, flat0: Image, proj0: Image, dark180: Image, flat180: Image, proj180: Image, *,
              max_step: float = 0.05, threads: Optional[int] = None, progress: Progress = None) -> Axis: ...


def find_axis(*images: Image, max_step: float = 0.05, threads: Optional[int] = None,
              progress: Progress = None) -> Axis:
    """Find a rotation axis that is not known even roughly, as tomoprep-find-axis does.

    The mirror search of axisfit over grids that it chooses itself: a coarse
    pass over the middle half of the image width, then finer passes about the
    best line, down to quarter pixels (man tomoprep-find-axis tells how the
    grids are chosen, and why the outer quarters of the width are left out).

    Parameters
    ----------
    dark, flat, proj0, proj180
        Four images: one dark and one flat (incident-beam) image for both
        angles, and the projections at 0 and at 180 degrees.
    dark0, flat0, proj0, dark180, flat180, proj180
        Or six: the dark, flat and projection image at 0 degrees, then at 180,
        as axisfit takes them.

        All paths of image files (HiPic files are read as the program reads
        them; TIFF files are read whole), or all arrays of one size (integers
        0 to 65535, from read_img, read_tiff, read_stack, ...).
    max_step : float
        The largest tilt looked at, |step| <= max_step (default 0.05 columns
        per row, about 3 degrees): the program's -s.
    threads : int, optional
        Default: the processors this process may run on; every count gives the
        same axis.
    progress : callable, optional
        Called as progress(done, total) in parts of each pass's grid, pass
        after pass (each pass counts from 0 to its own total).

    Returns
    -------
    Axis(base, step, rms)
        The best axis of the last pass, column = base + step * row, and the
        RMS difference there. "%lf\\t%lf\\t%18.16lf" % axis is the line that
        tomoprep-find-axis prints.

    Raises
    ------
    FileError
        The program's messages for the files.
    BadValueError
        "bad max-step (a number, 0 or more)." for a max_step that is negative
        or not finite; "no axis of the grid B = ... meets the image." when no
        axis of a pass mirrors any pixel with a value onto one; "no normal
        data." (its label names the angle) and "image size not match." as
        axisfit raises them.
    """
    if len(images) == 4:
        dark, flat, proj0, proj180 = images
        if not _is_path(dark) and not _is_path(flat):
            # Each array is converted once, and serves both angles.
            dark = _convert.samples(dark, "find_axis: dark")
            flat = _convert.samples(flat, "find_axis: flat")
        images = (dark, flat, proj0, dark, flat, proj180)
    elif len(images) != 6:
        raise TypeError("find_axis: four images (dark, flat, proj0, proj180) or six (dark0, flat0, proj0, dark180, "
                        f"flat180, proj180), not {len(images)}")
    if isinstance(max_step, bool) or not isinstance(max_step, numbers.Real):
        raise TypeError(f"find_axis: max_step must be a real number, not {type(max_step).__name__}")
    threads = _convert.threads(threads)
    progress = _convert.progress(progress)
    kind, images = _six_images(images, "find_axis")
    search = _tomoprep.find_axis_files if kind == "files" else _tomoprep.find_axis_arrays
    return Axis(*search(images, float(max_step), threads, progress))
