"""Arguments as the compiled functions take them.

A user hands over whatever numpy and TomoPy code holds: views, slices,
transposes, other byte orders, integer arrays of any type, float arrays
(a mean of several dark images). Each function here accepts every such array
whose values the library can take without loss, and makes the array the
compiled function takes: C-contiguous, native byte order, exactly one dtype.
It copies only when it must. A conversion that would lose values is a
TypeError that says what to do instead.
"""

from __future__ import annotations

import operator
import os
from typing import Any, Callable, List, Optional, Tuple

import numpy
from numpy.typing import NDArray

# The saturating range of a C long and an int: a coordinate or a count
# beyond them saturates, as in the programs, instead of wrapping.
LONG_RANGE = (-(2 ** 63), 2 ** 63 - 1)
INT_RANGE = (-(2 ** 31), 2 ** 31 - 1)


def path(value: Any, what: str) -> bytes:
    """A path as bytes, from str, bytes or os.PathLike."""
    try:
        encoded = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{what} must be str, bytes or os.PathLike, not {type(value).__name__}") from None
    if b"\0" in encoded:
        raise ValueError(f"{what} must not contain a NUL character")
    return encoded


def paths(values: Any, what: str) -> List[bytes]:
    """A non-empty list of paths as bytes."""
    if isinstance(values, (str, bytes, os.PathLike)) or not hasattr(values, "__iter__"):
        raise TypeError(f"{what} must be a sequence of paths, not {type(values).__name__}")
    encoded = [path(value, f"{what}: each path") for value in values]
    if not encoded:
        raise ValueError(f"{what} must name at least one file")
    return encoded


def text(value: Any, what: str) -> bytes:
    """A comment or description as bytes: str as UTF-8 (lone surrogates as the bytes they stand for), or bytes."""
    if isinstance(value, bytes):
        return value
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")


def as_array(value: Any, what: str) -> NDArray[Any]:
    if isinstance(value, numpy.ndarray):
        return value
    if isinstance(value, (str, bytes, os.PathLike)) or value is None:
        raise TypeError(f"{what} must be a numpy array, not {type(value).__name__}")
    return numpy.asarray(value)


def check_dimensions(array: NDArray[Any], what: str, stack: bool) -> None:
    allowed = (2, 3) if stack else (2,)
    if array.ndim not in allowed:
        shape = "2 dimensions (rows, columns)" + (" or 3 (images, rows, columns)" if stack else "")
        raise TypeError(f"{what} must have {shape}, not {array.ndim}")


def samples(value: Any, what: str, *, narrow: bool = False, stack: bool = False, real: bool = False) -> NDArray[Any]:
    """Image samples: C-contiguous native uint16, or uint8 where `narrow` allows it and the array is uint8, or
    float32 or float64 as they are where `real` allows them (other floats as float64).

    Any integer (or boolean) array of values 0 to 65535, and any float array of
    whole numbers in that range, converts without loss.
    """
    array = as_array(value, what)
    check_dimensions(array, what, stack)
    kind = array.dtype.kind
    if narrow and array.dtype == numpy.uint8:
        return numpy.ascontiguousarray(array)
    if real and kind == "f":
        dtype = array.dtype if array.dtype in (numpy.float32, numpy.float64) else numpy.dtype(numpy.float64)
        return numpy.ascontiguousarray(array, dtype=dtype.newbyteorder("="))
    if array.dtype == numpy.uint16:
        return numpy.ascontiguousarray(array, dtype=numpy.uint16)  # native order; copies only when it must
    if kind not in "biuf":
        raise TypeError(f"{what} must hold image samples (integers 0 to 65535), not {array.dtype}")
    if array.size and kind in "iuf":
        low, high = array.min(), array.max()
        if kind == "f" and numpy.isnan(array).any():
            raise TypeError(f"{what} holds NaN (not a number), which no uint16 sample can stand for: "
                            f"replace it first, e.g. numpy.nan_to_num(a, nan=0)")
        if kind == "f" and not numpy.array_equal(array, numpy.rint(array)):
            raise TypeError(f"{what} holds values that are not whole numbers, which uint16 samples would lose: "
                            f"round them first, e.g. numpy.rint(a).astype(numpy.uint16)")
        if not (0 <= low and high <= 65535):
            raise TypeError(f"{what} holds values outside 0 to 65535 ({low} to {high}), which uint16 samples "
                            f"would lose: clip or scale them first, e.g. numpy.clip(a, 0, 65535).astype(numpy.uint16)")
    return numpy.ascontiguousarray(array, dtype=numpy.uint16)


def levels(value: Any, what: str) -> NDArray[numpy.float64]:
    """Dark or flat levels as one float64 image: a single image, or the mean of a stack of them (in double)."""
    array = as_array(value, what)
    check_dimensions(array, what, stack=True)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{what} must hold numbers, not {array.dtype}")
    if array.ndim == 3:
        if array.shape[0] == 0:
            raise ValueError(f"{what} must hold at least one image")
        return numpy.ascontiguousarray(array.mean(axis=0, dtype=numpy.float64))
    return numpy.ascontiguousarray(array, dtype=numpy.float64)


def values(value: Any, what: str) -> NDArray[numpy.float64]:
    """Map values as C-contiguous float64 (float32 and integers convert exactly)."""
    array = as_array(value, what)
    if array.dtype.kind not in "biuf" or array.dtype.itemsize > 8:
        raise TypeError(f"{what} must hold float64 values, not {array.dtype}")
    return numpy.ascontiguousarray(array, dtype=numpy.float64)


def threads(value: Any) -> Optional[int]:
    """None (every processor) or a whole number of threads, at least 1 (the library's core::thread_count)."""
    if value is None:
        return None
    try:
        count = operator.index(value)
    except TypeError:
        raise TypeError(f"threads must be None or a whole number, not {value!r} ({type(value).__name__})") from None
    if count < 1:
        raise ValueError(f"threads must be at least 1, not {count}")
    return min(count, INT_RANGE[1])


def progress(value: Any) -> Optional[Callable[[int, int], object]]:
    """None or a callable progress(done, total)."""
    if value is not None and not callable(value):
        raise TypeError(f"progress must be None or a callable progress(done, total), not {type(value).__name__}")
    checked: Optional[Callable[[int, int], object]] = value
    return checked


def number(value: Any, what: str) -> float:
    """A real number as float (a null value of float images: NaN and infinities included)."""
    if isinstance(value, (str, bytes)) or not isinstance(value, (int, float, numpy.number)):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)


def saturated(value: Any, limits: Tuple[int, int], what: str) -> int:
    """A whole number clamped to `limits`, as the programs' conversions saturate."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be a whole number, not {type(value).__name__}") from None
    return max(limits[0], min(limits[1], number))
