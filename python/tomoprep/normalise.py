"""The normalisation maps: transmittance and projection values, and their samples."""

from __future__ import annotations

from typing import Any, Optional, Sequence, Tuple

import numpy
from numpy.typing import NDArray

from . import _convert, _tomoprep
from ._common import ArrayLike, DTypeLike, Progress, failure, with_detail
from .errors import BadValueError, Error

NO_INTENSITY = "no meaningful intensity data."


def _size(array: NDArray[Any]) -> str:
    return f"{array.shape[-2]} x {array.shape[-1]}"


def _check_sizes(images: NDArray[Any], dark: NDArray[Any], flat: NDArray[Any], names: Sequence[str]) -> None:
    """BadValueError "image size not match." naming the three arguments and their sizes."""
    if not images.shape[-2:] == dark.shape[-2:] == flat.shape[-2:]:
        raise failure(BadValueError, "image size not match.",
                      detail=", ".join(f"{name}: {_size(array)}" for name, array in zip(names, (images, dark, flat))))


def _order_hint(error: Error, order: str) -> Error:
    if error.message == NO_INTENSITY:
        with_detail(error, f"no pixel has its dark level below both its flat and its image: the order is {order}")
    return error


def _result(shape: Tuple[int, ...], dtype: DTypeLike, out: Optional[NDArray[Any]], name: str) -> NDArray[Any]:
    if out is None:
        kind = numpy.dtype(dtype)
        if kind not in (numpy.float32, numpy.float64):
            raise TypeError(f"{name}: dtype must be float32 or float64, not {kind}")
        return _tomoprep.empty(list(shape), kind)
    if not isinstance(out, numpy.ndarray):
        raise TypeError(f"{name}: out must be a numpy array, not {type(out).__name__}")
    return out


def map_named(value: str, dark: ArrayLike, flat: ArrayLike, images: ArrayLike, dtype: DTypeLike,
              out: Optional[NDArray[Any]], threads: Optional[int], progress: Progress, name: str,
              order: str = "transmittance(dark, flat, image)") -> NDArray[Any]:
    """The map `value` ("transmittance" or "projection") as the function `name` gives it, its errors named so."""
    samples = _convert.samples(images, f"{name}: image", stack=True)
    levels_dark = _convert.levels(dark, f"{name}: dark")
    levels_flat = _convert.levels(flat, f"{name}: flat")
    _check_sizes(samples, levels_dark, levels_flat, ("image", "dark", "flat"))
    result = _result(samples.shape, dtype, out, name)
    try:
        _tomoprep.map_values(value, levels_dark, levels_flat, samples, result, _convert.threads(threads),
                             _convert.progress(progress))
    except Error as error:
        raise _order_hint(error, order)
    return result


def transmittance(dark: ArrayLike, flat: ArrayLike, image: ArrayLike, *, dtype: DTypeLike = numpy.float64,
                  out: Optional[NDArray[Any]] = None, threads: Optional[int] = None,
                  progress: Progress = None) -> NDArray[Any]:
    """The transmittance (image - dark) / (flat - dark) of every pixel, as transmap computes it.

    With one dark and one flat image of whole numbers, the values are transmap's
    to the bit. normalize() takes the same in TomoPy's order.

    Parameters
    ----------
    dark, flat : array, shape (rows, columns) or (k, rows, columns)
        The dark image (no beam) and the flat (incident-beam) image, of any real
        dtype; a stack of several stands for their mean, taken in float64.
    image : array, shape (rows, columns) or (n, rows, columns)
        One projection or a stack of them: integers 0 to 65535.
    dtype : float64 or float32
        Of the result; values are computed in float64 either way.
    out : ndarray, optional
        Where the values go: a writeable C-contiguous float64 or float32 array
        of the image's shape.
    threads : int, optional
        Default: the processors this process may run on.
    progress : callable, optional
        Called as progress(done, total) in units of image rows (an image, or 2 MiB of values).

    Returns
    -------
    ndarray of `dtype`, the shape of `image`
        +inf where a pixel has no value (its dark level not below both others),
        as in the programs. quantise() turns these into transmap's samples.

    Raises
    ------
    BadValueError
        "image size not match." when the images differ in size; "no meaningful
        intensity data." when no pixel at all has a value (the images given in
        another order, such as TomoPy's: use normalize for that order).
    """
    return map_named("transmittance", dark, flat, image, dtype, out, threads, progress, "transmittance")


def projection_value(dark: ArrayLike, flat: ArrayLike, image: ArrayLike, *, dtype: DTypeLike = numpy.float64,
                     out: Optional[NDArray[Any]] = None, threads: Optional[int] = None,
                     progress: Progress = None) -> NDArray[Any]:
    """The projection value ln((flat - dark) / (image - dark)) of every pixel, as projmap computes it.

    With one dark and one flat image of whole numbers, the values are projmap's
    to the bit: -ln of transmittance(), TomoPy's minus_log of normalize().

    Parameters
    ----------
    dark, flat : array, shape (rows, columns) or (k, rows, columns)
        The dark image (no beam) and the flat (incident-beam) image, of any real
        dtype; a stack of several stands for their mean, taken in float64.
    image : array, shape (rows, columns) or (n, rows, columns)
        One projection or a stack of them: integers 0 to 65535.
    dtype : float64 or float32
        Of the result; values are computed in float64 either way.
    out : ndarray, optional
        Where the values go: a writeable C-contiguous float64 or float32 array
        of the image's shape.
    threads : int, optional
        Default: the processors this process may run on.
    progress : callable, optional
        Called as progress(done, total) in units of image rows (an image, or 2 MiB of values).

    Returns
    -------
    ndarray of `dtype`, the shape of `image`
        +inf where a pixel has no value, as in the programs. quantise() turns
        these into projmap's samples.

    Raises
    ------
    BadValueError
        "image size not match."; "no meaningful intensity data." when no pixel
        at all has a value.
    """
    return map_named("projection", dark, flat, image, dtype, out, threads, progress, "projection_value")


def normalize(projections: ArrayLike, flats: ArrayLike, darks: ArrayLike, *, log: bool = False,
              dtype: DTypeLike = numpy.float32, out: Optional[NDArray[Any]] = None, threads: Optional[int] = None,
              progress: Progress = None) -> NDArray[Any]:
    """Flat-field normalisation in TomoPy's order: normalize(projections, flats, darks).

    The transmittance (projections - darks) / (flats - darks) of every pixel,
    the dark and flat images averaged over their stacks, computed in float64
    and given as tomopy.normalize gives it (float32 by default). With
    log=True, the projection value: -numpy.log of the float64 transmittance,
    so that normalize(..., log=True) equals TomoPy's minus_log of normalize()
    everywhere (exactly, with dtype=float64), missing values included.

    Where a value is missing, the module's convention:

        opaque pixel (image at or below its dark,    transmittance 0,
        the flat above it)                           projection value +inf
        pixel without a value (flat at or below      NaN in both
        its dark: a dead pixel, or the samples that
        centre pads with in all three)

    transmittance() and projection_value() take the programs' order (dark,
    flat, image) and give the programs' values to the bit, +inf for both
    kinds of missing value.

    Parameters
    ----------
    projections : array, shape (n, rows, columns) or (rows, columns)
        Integers 0 to 65535, or floats (a float32 Data Exchange scan, averaged
        images), taken as they are.
    flats, darks : array, shape (k, rows, columns) or (rows, columns)
        Any real dtype; a stack stands for its mean, taken in float64.
    log : bool
        Projection values instead of transmittances.
    dtype : float32 or float64
    out : ndarray, optional
        A writeable C-contiguous float32 or float64 array of the projections'
        shape.
    threads : int, optional
    progress : callable, optional
        Called as progress(done, total) in units of image rows (an image, or 2 MiB of values).

    Returns
    -------
    ndarray of `dtype`, the shape of `projections`

    Raises
    ------
    BadValueError
        "image size not match." (str() names the three sizes); "no meaningful
        intensity data." when no pixel has its dark below both its flat and
        its image (the arguments in another order, such as the programs').
    """
    return normalized(projections, flats, darks, log=log, dtype=dtype, out=out, threads=threads, progress=progress)


def normalized(projections: ArrayLike, flats: ArrayLike, darks: ArrayLike, *, log: bool = False,
               dtype: DTypeLike = numpy.float32, out: Optional[NDArray[Any]] = None, threads: Optional[int] = None,
               progress: Progress = None, whole: bool = True) -> NDArray[Any]:
    """normalize; with whole=False (a chunk of a larger array) images of which no pixel has a value are
    given their 0 and NaN instead of being refused."""
    name = "normalize"
    order = "normalize(projections, flats, darks)"
    array = _convert.as_array(projections, f"{name}: projections")
    dark = _convert.levels(darks, f"{name}: darks")
    flat = _convert.levels(flats, f"{name}: flats")
    result = _result(array.shape, dtype, out, name)
    if array.dtype.kind == "f":
        _convert.check_dimensions(array, f"{name}: projections", stack=True)
        _check_sizes(array, flat, dark, ("projections", "flats", "darks"))
        with numpy.errstate(divide="ignore", invalid="ignore"):  # as transmap: 1 over (flat - dark) / (image - dark)
            values = 1.0 / ((flat - dark) / (array.astype(numpy.float64) - dark))
        if whole and not numpy.any((dark < flat) & (dark < array)):
            raise _order_hint(failure(BadValueError, NO_INTENSITY), order)
        report = _convert.progress(progress)
        if report is not None:
            report(1, 1)
    else:
        images = _convert.samples(array, f"{name}: projections", stack=True)
        _check_sizes(images, flat, dark, ("projections", "flats", "darks"))
        values = _tomoprep.empty(list(images.shape), numpy.dtype(numpy.float64))
        try:
            _tomoprep.map_values("transmittance", dark, flat, images, values, _convert.threads(threads),
                                 _convert.progress(progress))
        except Error as error:
            if whole or error.message != NO_INTENSITY:  # the values are filled before that refusal
                raise _order_hint(error, order)
        array = images
    # The programs' +inf for both kinds of missing value becomes the convention's 0 and NaN.
    with numpy.errstate(invalid="ignore"):
        values[array <= dark] = 0.0  # opaque, and NaN below where the flat is not above the dark either
        values[numpy.broadcast_to(~(dark < flat), values.shape)] = numpy.nan
    if log:
        with numpy.errstate(divide="ignore"):
            numpy.log(values, out=values)
        numpy.negative(values, out=values)
    result[...] = values
    return result


def quantise(values: ArrayLike, bits: int, t0: Optional[float] = None, dt: Optional[float] = None, *,
             threads: Optional[int] = None,
             progress: Progress = None) -> Tuple[NDArray[Any], Tuple[float, float]]:
    """Quantise values as transmap and projmap do.

    Parameters
    ----------
    values : array of any shape
        From transmittance() or projection_value() (float64, or float32 taken
        as float64); +inf marks a pixel without a value, which becomes sample 0.
    bits : int
        Bits per sample, 1 to 16.
    t0, dt : float, optional
        A given scale: sample s stands for t0 + s * dt, values above the largest
        sample saturate (the programs' `t0 dt` arguments). Without them the
        values' own range fills the samples.
    threads : int, optional
    progress : callable, optional
        Called as progress(done, total) in units of 2^20 values.

    Returns
    -------
    (samples, (min, max))
        samples: the values' shape, uint8 for up to 8 bits, uint16 above: the
        samples the program writes. min, max: the range it prints,
        "%lf\\t%lf" % (min, max) being its line (and, without t0 and dt, the
        TIFF's description). write_tiff(path, samples, description, bits=bits)
        writes the program's file.

    Raises
    ------
    BadValueError
        "no meaningful intensity data." (fewer than two distinct values),
        "bad bits per sample (BPS).", "bad value step." (dt not above 0), in
        this order.
    """
    array = _convert.values(values, "quantise: values")
    depth = _convert.saturated(bits, _convert.LONG_RANGE, "quantise: bits")
    return _tomoprep.quantise(array, depth, None if t0 is None else float(t0), None if dt is None else float(dt),
                              _convert.threads(threads), _convert.progress(progress))
