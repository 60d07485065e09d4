"""The rotation-axis search: axisfit's RMS table of a grid of axes, and the axis finder."""

from __future__ import annotations

import math
import numbers
import os
import warnings
from typing import Any, List, Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy
from numpy.typing import NDArray

from . import _convert, _tomoprep
from ._common import ArrayLike, PathLike, Progress

# An image: the path of an image file, or its samples as an array.
Image = Union[PathLike, ArrayLike]


def _bounds(region: Optional[Sequence[int]]) -> List[int]:
    if region is None:
        return []
    if isinstance(region, (str, bytes)) or not hasattr(region, "__len__") or len(region) not in (2, 4):
        raise TypeError("axisfit: region must be None, (y1, y2) or (x1, y1, x2, y2)")
    return [_convert.saturated(value, _convert.LONG_RANGE, "axisfit: region coordinates") for value in region]


def _grid(base: Sequence[float], step: Sequence[float]) -> _tomoprep.AxisGrid:
    axes = []
    for name, triple in (("base", base), ("step", step)):
        if isinstance(triple, (str, bytes)) or not hasattr(triple, "__len__") or len(triple) != 3:
            raise TypeError(f"axisfit: {name} must be (first, step, count)")
        first, spacing, count = triple
        axes.append((float(first), float(spacing),
                     _convert.saturated(count, _convert.INT_RANGE, f"axisfit: {name} count")))
    (B0, dB, nB), (S0, dS, nS) = axes
    return _tomoprep.AxisGrid(B0, dB, nB, S0, dS, nS)


def _is_path(image: object) -> bool:
    return isinstance(image, (str, bytes, os.PathLike))


_SIX_NAMES = ("dark0", "flat0", "proj0", "dark180", "flat180", "proj180")


def _six_paths(images: Sequence[Image], what: str) -> Optional[List[bytes]]:
    """The six paths as bytes, as the compiled functions take them, where all images are paths; None where none
    is."""
    paths = [_is_path(image) for image in images]
    if all(paths):
        return [_convert.path(image, f"{what}: path") for image in images]
    if any(paths):
        raise TypeError(f"{what}: give the images all as arrays or all as paths")
    return None


def _six_samples(images: Sequence[Image], what: str) -> List[NDArray[Any]]:
    """The six images as uint16 arrays, as the compiled functions take them."""
    return [_convert.samples(image, f"{what}: {name}") for name, image in zip(_SIX_NAMES, images)]


def axisfit(dark0: Image, flat0: Image, proj0: Image, dark180: Image, flat180: Image, proj180: Image, *,
            base: Sequence[float], step: Sequence[float], region: Optional[Sequence[int]] = None,
            threads: Optional[int] = None,
            progress: Progress = None) -> Tuple[NDArray[numpy.float64], NDArray[numpy.float64],
                                                NDArray[numpy.float64]]:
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
    images = (dark0, flat0, proj0, dark180, flat180, proj180)
    paths = _six_paths(images, "axisfit")
    if paths is not None:
        return _tomoprep.axisfit_files(paths, bounds, grid, threads, progress)
    return _tomoprep.axisfit_arrays(_six_samples(images, "axisfit"), bounds, grid, threads, progress)


class Axis(NamedTuple):
    """The axis column = base + step * row that find_axis found, with what it knows of it.

    The first three fields are the line tomoprep-find-axis prints:
    "%lf\\t%lf\\t%18.16lf" % axis[:3].
    """

    base: float
    step: float
    rms: float
    base_error: float = 0.0
    step_error: float = 0.0
    second: Optional[Tuple[float, float, float]] = None
    pair: Optional[Tuple[int, int]] = None
    pair_off_180: float = 0.0


class AxisWarning(UserWarning):
    """find_axis is not sure: a second axis fits nearly as well, the axis lies at the end of the range, or no
    axis fits well."""


def _real_image(image: ArrayLike, what: str) -> NDArray[numpy.float64]:
    """A 2-D float64 array; a stack (3-D) becomes its mean."""
    array = numpy.asarray(image)
    if array.dtype.kind not in "uif" or array.dtype == numpy.bool_:
        raise TypeError(f"{what}: an array of numbers, not {array.dtype}")
    array = array.astype(numpy.float64, copy=False)
    if array.ndim == 3:
        array = array.mean(axis=0)
    if array.ndim != 2:
        raise TypeError(f"{what} must have 2 dimensions (or 3: a stack, whose mean is taken)")
    return numpy.ascontiguousarray(array)


def _is_samples(image: NDArray[Any]) -> bool:
    return isinstance(image, numpy.ndarray) and image.dtype == numpy.uint16 and image.ndim == 2


def _closest_to_180(theta: ArrayLike) -> Tuple[int, int, float]:
    """The pair (i, j), i < j, whose angles lie closest to 180 degrees apart, and how far (degrees)."""
    angles = numpy.degrees(numpy.asarray(theta, dtype=numpy.float64))
    if angles.ndim != 1 or len(angles) < 2:
        raise TypeError("find_axis: theta must hold one angle (radians) per projection, two at least")
    apart = numpy.abs(numpy.abs(angles[None, :] - angles[:, None]) - 180.0)
    numpy.fill_diagonal(apart, numpy.inf)
    one, other = numpy.unravel_index(numpy.argmin(apart), apart.shape)
    i, j = int(min(one, other)), int(max(one, other))
    return i, j, float(abs(angles[j] - angles[i]) - 180.0)


# find_axis's forms, as a checker and typing.get_overloads see them. The scan comes first: four arrays fit both
# it and the four images, and find_axis tells them apart by the fourth's dimensions (theta is 1-D).
@overload
def find_axis(projections: ArrayLike, flats: ArrayLike, darks: ArrayLike, theta: ArrayLike, /, *,
              max_step: float = ..., threads: Optional[int] = ..., progress: Progress = ...) -> Axis: ...


@overload
def find_axis(projections: ArrayLike, flats: ArrayLike, darks: ArrayLike, /, *, theta: ArrayLike,
              max_step: float = ..., threads: Optional[int] = ..., progress: Progress = ...) -> Axis: ...


@overload
def find_axis(dark: Image, flat: Image, proj0: Image, proj180: Image, /, *, max_step: float = ...,
              normalised: Literal[False] = ..., threads: Optional[int] = ..., progress: Progress = ...) -> Axis: ...


@overload
def find_axis(dark0: Image, flat0: Image, proj0: Image, dark180: Image, flat180: Image, proj180: Image, /, *,
              max_step: float = ..., normalised: Literal[False] = ..., threads: Optional[int] = ...,
              progress: Progress = ...) -> Axis: ...


@overload
def find_axis(proj0: ArrayLike, proj180: ArrayLike, /, *, max_step: float = ..., normalised: Literal[True],
              threads: Optional[int] = ..., progress: Progress = ...) -> Axis: ...


def find_axis(*images: Image, max_step: float = 0.05, theta: Optional[ArrayLike] = None, normalised: bool = False,
              threads: Optional[int] = None, progress: Progress = None) -> Axis:
    """Find a rotation axis that is not known even roughly, as tomoprep-find-axis does.

    find_axis(dark, flat, proj0, proj180, *, max_step=0.05, threads=None, progress=None)
    find_axis(dark0, flat0, proj0, dark180, flat180, proj180, *, max_step=0.05, threads=None, progress=None)
    find_axis(proj0, proj180, *, normalised=True, max_step=0.05, threads=None, progress=None)
    find_axis(projections, flats, darks, theta, *, max_step=0.05, threads=None, progress=None)

    The 180-degree projection is mirrored about candidate axes
    column = base + step * row and compared with the 0-degree one over the
    specimen only (pixels whose projection value lies above a threshold in
    either view): first bands of rows on whole pixels, then a sub-pixel fit
    of base and step.

    Range: the axis in the middle row from 0.1 to 0.9 of the width is looked
    at; from 0.15 to 0.85 it is found whenever the specimen is in both
    views. Tilts up to max_step either way, on images of any shape from 8
    rows up; fewer rows are compared row by row and taken upright (a tilted
    mirror point leaves them). Precision, on exact mirror pairs with photon
    noise (bench/find-axis): the axis at its worst row a few thousandths of
    a pixel off in the median, about 0.01 at the 90th percentile, under 0.1
    at worst; step within 0.0003. Where the overlap holds little specimen it
    is looser, as base_error and step_error say. Outside the range the
    answer lies at its end, and an AxisWarning says so; when a second,
    separated axis scores nearly alike an AxisWarning names it. Look at an
    answer with a warning before trusting it (tomoprep.mirror_picture).

    Parameters
    ----------
    dark, flat, proj0, proj180
        Four images: a dark and a flat (incident-beam) image for both angles,
        and the projections at 0 and at 180 degrees.
    dark0, flat0, proj0, dark180, flat180, proj180
        Or six: the dark, flat and projection at 0 degrees, then at 180.
    proj0, proj180
        Or two, with normalised=True: projections already normalised, their
        transmittance (sample over flat, dark subtracted; 1 is open beam).
    projections, flats, darks, theta
        Or a whole scan as TomoPy holds it: a stack of projections, flats and
        darks (stacks or single images) and the angles (theta, 1-D, also as a
        keyword); the pair of projections closest to 180 degrees apart is
        used.

        Paths of image files or arrays. Arrays may be integers (uint16
        samples are used as they are) or floats with fractions (float32 Data
        Exchange files); a stack of darks or flats (3-D) counts as its mean.
    max_step : float
        The largest tilt looked at, |step| <= max_step (default 0.05 columns
        per row, about 3 degrees): the program's -s.
    theta : sequence of float, optional
        The projections' angles in radians (TomoPy's theta).
    normalised : bool
        The two images are transmittance already.
    threads : int, optional
        Default: the processors this process may run on. The coarse search's
        bands, and the smoothing of both projections for the fits, are shared
        among them; the fits run on one. Every count gives the same axis.
    progress : callable, optional
        Called as progress(done, total) as those parts finish: first for the
        coarse bands (total: their number, up to 8), then for the smoothing
        (total 4), each ending with progress(total, total).

    Returns
    -------
    Axis(base, step, rms, base_error, step_error, second, pair, pair_off_180)
        The axis column = base + step * row; rms is the RMS difference of the
        projection values (-log of the transmittance) over the specimen pixels
        compared at the axis, on both maps smoothed by 1.5 pixels: close to
        the noise with a good axis. base_error
        and step_error are standard errors from the residuals and the
        curvature at the minimum, doubled for the pixels' correlation after
        smoothing (on the benchmark's scans the error at the worst row lay
        within base_error + step_error * (rows - 1) in half of them, within
        twice that in nine of ten). second is the best separated axis of the coarse
        pass (base, step, its score over the best one's), or None. With theta,
        pair is (i, j) and pair_off_180 how far (degrees) their angles lie
        from 180 apart.

    Raises
    ------
    FileError
        The program's messages for the files.
    BadValueError
        "bad max-step (a number, 0 or more)."; "no axis compares the
        specimen."; "no normal data." (its label names the angle) and "image
        size not match." as axisfit raises them.
    """
    if isinstance(max_step, bool) or not isinstance(max_step, numbers.Real):
        raise TypeError(f"find_axis: max_step must be a real number, not {type(max_step).__name__}")
    threads = _convert.threads(threads)
    progress = _convert.progress(progress)
    pair: Optional[Tuple[int, int]] = None
    off = 0.0
    given: Sequence[Image] = images
    if theta is None and len(given) == 4 and not _is_path(given[3]) and numpy.ndim(given[3]) == 1:
        # find_axis(projections, flats, darks, theta), as TomoPy's readers give them.
        *given, theta = given
    if theta is not None:
        if len(given) != 3:
            raise TypeError("find_axis: with theta, three arguments (projections, flats, darks)")
        projections, flats, darks = (numpy.asarray(image) for image in given)
        if projections.ndim != 3 or len(projections) != len(numpy.atleast_1d(theta)):
            raise TypeError("find_axis: projections must be a stack with one image per angle of theta")
        i, j, off = _closest_to_180(theta)
        pair = (i, j)
        dark = _real_image(darks, "find_axis: darks")
        flat = _real_image(flats, "find_axis: flats")
        found = _tomoprep.find_axis_reals([dark, flat, _real_image(projections[i], "find_axis: projection"), dark,
                                           flat, _real_image(projections[j], "find_axis: projection")],
                                          float(max_step), threads, progress)
    elif normalised:
        if len(given) != 2:
            raise TypeError("find_axis: with normalised=True, two images (proj0, proj180)")
        found = _tomoprep.find_axis_reals([_real_image(image, "find_axis: projection") for image in given],
                                          float(max_step), threads, progress)
    else:
        if len(given) == 4:
            dark_image, flat_image, proj0, proj180 = given
            given = (dark_image, flat_image, proj0, dark_image, flat_image, proj180)
        elif len(given) != 6:
            raise TypeError("find_axis: four images (dark, flat, proj0, proj180) or six (dark0, flat0, proj0, "
                            f"dark180, flat180, proj180), not {len(given)}")
        paths = _six_paths(given, "find_axis")
        if paths is not None:
            found = _tomoprep.find_axis_files(paths, float(max_step), threads, progress)
        elif all(_is_samples(numpy.asarray(image)) for image in given):
            found = _tomoprep.find_axis_arrays(_six_samples(given, "find_axis"), float(max_step), threads, progress)
        else:
            found = _tomoprep.find_axis_reals([_real_image(image, f"find_axis: {name}")
                                               for name, image in zip(_SIX_NAMES, given)], float(max_step),
                                              threads, progress)
    base, step, rms, base_error, step_error, second, alike, at_edge, poor = found
    if alike and second is not None:
        warnings.warn(f"find_axis: another axis fits nearly as well: base {second[0]:.2f}, step {second[1]:.6f} "
                      f"(score {second[2]:.3g} times the best one's)", AxisWarning, stacklevel=2)
    if poor:
        warnings.warn("find_axis: no axis mirrors the specimen well: the axis may lie outside the searched range, "
                      "or the projections are not half a turn apart", AxisWarning, stacklevel=2)
    if not math.isfinite(base_error):
        warnings.warn("find_axis: the fit compared no pixel pairs; the axis is the coarse line's, to a pixel at best",
                      AxisWarning, stacklevel=2)
    if at_edge:
        warnings.warn("find_axis: the axis lies at the end of the searched range, 0.1 to 0.9 of the width; the true "
                      "axis may lie outside it", AxisWarning, stacklevel=2)
    return Axis(base, step, rms, base_error, step_error, second, pair, off)


def mirrored(image: ArrayLike, base: float, step: float) -> NDArray[numpy.float64]:
    """The image mirrored about the axis column = base + step * row, read bilinearly; NaN where the mirror
    point lies off the image.

    The mirror of (x, y) in that line is x' = c x + t y + 2 base / m, y' = t x - c y - t base, with
    m = step^2 + 1, c = (step^2 - 1) / m, t = 2 step / m: the reflection the finder compares by.
    """
    values = numpy.asarray(image, dtype=numpy.float64)
    if values.ndim != 2:
        raise TypeError("mirrored: image must have 2 dimensions")
    return _tomoprep.mirrored(numpy.ascontiguousarray(values), float(base), float(step))


def mirror_picture(proj0: ArrayLike, proj180: ArrayLike, base: float, step: float, low: Optional[float] = None,
                   high: Optional[float] = None, gap: int = 4) -> NDArray[numpy.uint8]:
    """A picture to check an axis by eye: the 0-degree projection, the 180-degree one mirrored about the axis
    column = base + step * row, and their difference, side by side (8-bit grey, `gap` white columns between).

    proj0 and proj180 are two images of one size, best projection values or transmittance (tomoprep.normalize).
    low and high (default: the 0-degree image's 1st and 99th percentile) become black and white in the first
    two panels; in the third, no difference is mid-grey and (high - low) / 4 either way black or white. With a
    good axis the difference is flat grey; with a wrong one the specimen shows twice, light and dark. Pixels
    whose mirror lies off the image are black.
    """
    first = numpy.asarray(proj0, dtype=numpy.float64)
    second = mirrored(proj180, base, step)
    if first.shape != second.shape:
        raise TypeError("mirror_picture: proj0 and proj180 must have one size")
    finite = first[numpy.isfinite(first)]
    if low is None or high is None:
        low, high = ((float(value) for value in numpy.percentile(finite, (1, 99))) if finite.size else (0.0, 1.0))
    span = (high - low) or 1.0

    def grey(values: NDArray[numpy.float64], centre: float, half: float) -> NDArray[numpy.uint8]:
        with numpy.errstate(invalid="ignore"):
            levels = numpy.clip(numpy.rint((values - centre) / half * 127.5 + 127.5), 0, 255)
        return numpy.where(numpy.isfinite(values), levels, 0).astype(numpy.uint8)

    middle = (low + high) / 2
    panels = [grey(first, middle, span / 2), grey(second, middle, span / 2), grey(second - first, 0.0, span / 4)]
    white = numpy.full((first.shape[0], gap), 255, numpy.uint8)
    return numpy.hstack([panels[0], white, panels[1], white, panels[2]])
