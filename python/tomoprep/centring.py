"""Centring: images about a tilted rotation axis, as the centring programs centre them."""

from __future__ import annotations

from typing import Any, Optional

import numpy
from numpy.typing import NDArray

from . import _convert, _tomoprep
from ._common import ArrayLike, Progress, Rule, with_detail
from .errors import BadValueError


def centre(image_or_stack: ArrayLike, base: float, step: float, null: Optional[float] = None, *, rule: Rule = "bilinear",
           threads: Optional[int] = None, out: Optional[NDArray[Any]] = None,
           progress: Progress = None) -> NDArray[Any]:
    """Centre an image or a stack about a tilted rotation axis.

    The axis is the line column = base + step * row of the input. In the result
    it is the centre column: every output row runs along the axis, one sample
    length per row, with (columns - 1) / 2 samples on either side. The samples
    are those that imcentax-smooth (rule="bilinear") or imcentax
    (rule="nearest") write for 16-bit images, and centax-smooth / centax for
    TIFF images, and the output size is the one they print.

    Float images (float32, float64: data already normalised, such as the
    transmittances of normalize, or a float Data Exchange scan) keep their
    dtype: tilt correction by the same window and source positions, the
    rule's weights in double and unrounded, where the bilinear rule at the
    image's edge blends the neighbours inside over the sum of their weights.
    Where no source pixel falls, the result is `null` (NaN by default).

    Parameters
    ----------
    image_or_stack : array, shape (rows, columns) or (n, rows, columns)
        uint8 stays uint8, float32 and float64 stay as they are; any other
        array of integers 0 to 65535 (a view, a slice, another byte order) is
        taken as uint16, copied only where it must be.
    base, step : float
        The axis: its column in row 0 and its change per row.
    null : int or float, optional
        The value of output samples that lie outside the input image: 0 to 65535
        for uint16, 0 to 255 for uint8 ("bad null value." otherwise), 0 by
        default; any number for float images, NaN by default.
    rule : "bilinear" or "nearest"
    threads : int, optional
        Default: the processors this process may run on. Every thread count
        gives the same samples.
    out : ndarray, optional
        Where the result goes: a writeable C-contiguous array of the result's
        dtype and shape, apart from the input. Centring many stacks of one size
        into one array saves allocating (and the system zeroing) a fresh result
        each time.
    progress : callable, optional
        Called as progress(done, total) in units of output rows (an image, or 2 MiB of it), from the
        calling thread, now and then and once at the end.

    Returns
    -------
    ndarray of the input's dtype, shape (out_rows, out_columns) or (n, out_rows, out_columns)
        Allocated once (or `out`), the GIL released while it is filled. Ctrl-C
        stops the work within a fraction of a second.

    Raises
    ------
    BadValueError
        "bad rotation axis." when the axis misses the image (or base or step is
        not a finite number), "bad null value.".
    MemoryError
        For a window that could never be held, or memory that cannot be had.
    """
    images = _convert.samples(image_or_stack, "centre: image_or_stack", narrow=True, stack=True, real=True)
    base, step = float(base), float(step)
    if images.dtype.kind == "f":
        null = numpy.nan if null is None else _convert.number(null, "centre: null")
    else:
        null = _convert.saturated(0 if null is None else null, _convert.LONG_RANGE, "centre: null")
    try:
        return _tomoprep.centre(images, base, step, null, str(rule), _convert.threads(threads), out,
                                _convert.progress(progress))
    except BadValueError as error:
        if error.message == "bad rotation axis.":
            rows, columns = images.shape[-2:]
            with_detail(error, f"the axis column = {base!r} + {step!r} * row runs from column {base!r} in row 0 "
                               f"to {base + step * (rows - 1)!r} in row {rows - 1}, and the image is {columns} "
                               f"columns wide (0 to {columns - 1}) and {rows} rows high")
        raise
