"""Data Exchange HDF5 files: the layout that TomoPy's and tomocupy's readers take.

    /exchange/data          projections, (n, rows, columns), one chunk per projection
    /exchange/data_white    flat (incident-beam) images, (n_flat, rows, columns)
    /exchange/data_dark     dark images, (n_dark, rows, columns)
    /exchange/theta         the projections' angles in degrees, (n,)

h5py is imported only when a file is written (hdf5_output), so that the rest
of tomoprep works without it.
"""

from __future__ import annotations

from typing import Any, Literal, Optional, Sequence, Tuple

import numpy
from numpy.typing import NDArray

from ._common import ArrayLike, PathLike, failure, file_errors
from .errors import BadValueError
from .hdf5_output import hdf5_output, require_h5py


def _images(name: str, value: ArrayLike) -> NDArray[Any]:
    """`value` as a stack: a single image (rows, columns) becomes (1, rows, columns)."""
    array = numpy.asarray(value)
    if array.ndim == 2:
        array = array[numpy.newaxis]
    if array.ndim != 3:
        raise TypeError(f"write_dxchange: {name} must have 2 dimensions (rows, columns) or 3 "
                        f"(images, rows, columns), not {array.ndim}")
    return array


def exchange_arrays(count: int, shape: Sequence[int], flat: ArrayLike, dark: ArrayLike,
                    theta: ArrayLike) -> Tuple[NDArray[Any], NDArray[Any], NDArray[Any]]:
    """flat, dark and theta as create_exchange stores them, checked against `count` projections of `shape`.

    Raises TypeError or ValueError for arrays that do not fit, so that a
    caller can check before it creates any file.
    """
    flats = _images("flat", flat)
    darks = _images("dark", dark)
    angles = numpy.asarray(theta, dtype=numpy.float64)
    if angles.shape != (count,):
        raise ValueError(f"write_dxchange: theta must hold one angle per projection ({count}), "
                         f"not shape {angles.shape}")
    for name, images in (("flat", flats), ("dark", darks)):
        if images.shape[1:] != tuple(shape):
            raise ValueError(f"write_dxchange: {name} images are {images.shape[1]} x {images.shape[2]}, "
                             f"the projections {shape[0]} x {shape[1]}")
    return flats, darks, angles


_FULL_TURN = 2 * numpy.pi * (1 + 1e-9)  # 2 pi as deg2rad(360) rounds it


def looks_like_radians(theta: ArrayLike) -> bool:
    """Whether `theta` looks like angles in radians, by the module's rule.

    It does when it holds at least two distinct angles, all within a full
    turn in radians (|theta| <= 2 pi). Every tomography scan in radians does,
    wedges of a few tenths of a radian included, and no scan in degrees lies
    within +-6.3 degrees but a narrow wedge: such a wedge is stored with
    theta_unit="degrees" (check_unit=False for read_scan).
    """
    theta = numpy.asarray(theta, dtype=numpy.float64)
    return bool(theta.size >= 2 and numpy.all(numpy.abs(theta) <= _FULL_TURN) and numpy.ptp(theta) > 0)


def check_degrees(theta: ArrayLike, what: str) -> None:
    """Refuses angles said to be in degrees that look like radians (BadValueError)."""
    if looks_like_radians(theta):
        theta = numpy.asarray(theta, dtype=numpy.float64)
        raise failure(BadValueError, "angles look like radians.",
                      detail=f"{what} are in degrees, but lie within 2 pi ({theta.min():.6g} to {theta.max():.6g}): "
                             "a scan of 0 to 180 degrees is first=0, last=180; if they are degrees, say so "
                             "(check_unit=False, theta_unit=\"degrees\")")


def check_radians(theta: ArrayLike, what: str) -> None:
    """Refuses angles said to be in radians that reach beyond a full turn (BadValueError)."""
    theta = numpy.asarray(theta, dtype=numpy.float64)
    if theta.size and not numpy.all(numpy.abs(theta) <= _FULL_TURN):
        raise failure(BadValueError, "angles cannot be radians.",
                      detail=f"{what} are in radians, but reach {numpy.abs(theta).max():.6g}, beyond 2 pi: "
                             "degrees? (theta_unit=\"degrees\"; check_unit=False keeps them radians)")


def theta_in_degrees(theta: NDArray[Any], theta_unit: Optional[str],
                     check_unit: bool = True) -> NDArray[Any]:
    """`theta` in degrees, as Data Exchange stores it, after the rule of `theta_unit`."""
    if theta_unit == "radians":
        if check_unit:
            check_radians(theta, 'theta (theta_unit="radians")')
        degrees: NDArray[Any] = numpy.rad2deg(theta)
        return degrees
    if theta_unit == "degrees":
        return theta
    if theta_unit is not None:
        raise ValueError(f'write_dxchange: theta_unit must be None, "degrees" or "radians", not {theta_unit!r}')
    if check_unit and looks_like_radians(theta):
        raise failure(BadValueError, "angles look like radians.",
                      detail=f"theta lies within 2 pi ({numpy.min(theta):.6g} to {numpy.max(theta):.6g}) and "
                             'Data Exchange stores degrees: pass theta_unit="radians" to have them converted, '
                             'or theta_unit="degrees" if they are degrees')
    return theta


def create_exchange(h5file: Any, count: int, shape: Sequence[int], dtype: Any, flat: NDArray[Any],
                    dark: NDArray[Any], theta: NDArray[Any]) -> Any:
    """Lay out the exchange group in the open h5py file `h5file`.

    Writes flat, dark and theta (degrees, stored as given), and returns the
    dataset /exchange/data of `count` projections of `shape` (rows, columns)
    and `dtype`, chunked by projection and not yet filled, for the caller to
    fill in any order and any number of projections at a time
    (write_dxchange at once, tomoprep-to-dxchange a few projections at a
    time, a Dask writer chunk by chunk). The file is the caller's: the
    .file of hdf5_output.hdf5_output, so that an unfinished file never takes
    the output's name and a failed write never reaches HDF5.
    """
    flat, dark, theta = exchange_arrays(count, shape, flat, dark, theta)
    h5file.attrs["implements"] = "exchange"
    exchange = h5file.create_group("exchange")
    data = exchange.create_dataset("data", shape=(count,) + tuple(shape), dtype=dtype,
                                   chunks=(1,) + tuple(shape) if count else None)
    data.attrs["axes"] = "theta:y:x"
    for name, images in (("data_white", flat), ("data_dark", dark)):
        dataset = exchange.create_dataset(name, data=images, chunks=(1,) + images.shape[1:])
        dataset.attrs["axes"] = "theta:y:x"
    angles = exchange.create_dataset("theta", data=theta)
    angles.attrs["units"] = "degrees"
    return data


def write_dxchange(path: PathLike, projections: ArrayLike, flat: ArrayLike, dark: ArrayLike, theta: ArrayLike, *,
                   theta_unit: Optional[Literal["degrees", "radians"]] = None, check_unit: bool = True) -> None:
    """Write a scan as a Data Exchange HDF5 file that TomoPy and tomocupy read.

    Every argument is checked before any file is created. The file is
    written beside `path` under a hidden temporary name and takes the name
    `path` only once it is complete and closed without error; a failure or
    an interruption (KeyboardInterrupt) leaves an existing file as it was and
    no temporary file (see tomoprep.safe_output). The projections are
    written one at a time, and Ctrl-C is taken once the one being written is
    written (tomoprep.hdf5_output).

    Parameters
    ----------
    path : str or os.PathLike
        The file, created or replaced.
    projections : array, shape (n, rows, columns)
        Written as /exchange/data, one HDF5 chunk per projection, in its own
        dtype (uint16 from read_stack and centre).
    flat, dark : array, shape (rows, columns) or (k, rows, columns)
        The flat (incident-beam) and dark images: /exchange/data_white and
        /exchange/data_dark, each a stack.
    theta : sequence of float, length n
        The projections' angles, stored in degrees as Data Exchange has them
        (/exchange/theta; dxchange.read_aps_32id returns them in radians).
    theta_unit : {None, "degrees", "radians"}
        None (default): theta is in degrees, and is refused when it looks
        like radians (looks_like_radians: at least two distinct angles, all
        within +-2 pi). "radians": theta is converted to degrees, as for the
        theta of read_scan or read_aps_32id, and refused when an angle lies
        beyond 2 pi (degrees, most likely). "degrees": stored as given,
        without a check.
    check_unit : bool
        False stores theta in the unit given even where it cannot be in it.

    Raises
    ------
    TypeError, ValueError
        Arrays that do not fit together.
    BadValueError
        "angles look like radians." or "angles cannot be radians.", with what
        theta holds and what to pass.
    FileError
        The file cannot be written, naming `path` as given: the first failed
        write (disk full, file too large); FileIsDirectoryError (also an
        IsADirectoryError) for a directory, FilePermissionError (also a
        PermissionError) for a folder that may not be written, ...

    Needs h5py (Debian's python3-h5py).
    """
    require_h5py("write_dxchange")  # where it is missing, that is the first thing said

    projections = numpy.asarray(projections)
    if projections.ndim != 3:
        raise TypeError("write_dxchange: projections must have 3 dimensions (n, rows, columns), "
                        f"not {projections.ndim}")
    flat, dark, theta = exchange_arrays(projections.shape[0], projections.shape[1:], flat, dark, theta)
    theta = theta_in_degrees(theta, theta_unit, check_unit)
    with file_errors(path, "file not stored."), hdf5_output(path) as output:
        data = create_exchange(output.file, projections.shape[0], projections.shape[1:], projections.dtype,
                               flat, dark, theta)
        output.check()
        for k, projection in enumerate(projections):
            data[k] = projection
            output.check()
