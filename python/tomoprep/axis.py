"""The rotation-axis search: axisfit's RMS table of a grid of axes."""

import os
from typing import Optional, Sequence, Tuple, Union

import numpy

from . import _convert, _tomoprep
from .files import PathLike, Progress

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
    images = (dark0, flat0, proj0, dark180, flat180, proj180)
    grid = _grid(base, step)
    bounds = _bounds(region)
    threads = _convert.threads(threads)
    progress = _convert.progress(progress)
    paths = [_is_path(image) for image in images]
    if all(paths):
        return _tomoprep.axisfit_files([_convert.path(image, "axisfit: path") for image in images], bounds, grid,
                                       threads, progress)
    if any(paths):
        raise TypeError("axisfit: give the six images all as arrays or all as paths")
    names = ("dark0", "flat0", "proj0", "dark180", "flat180", "proj180")
    arrays = [_convert.samples(image, f"axisfit: {name}") for name, image in zip(names, images)]
    return _tomoprep.axisfit_arrays(arrays, bounds, grid, threads, progress)
