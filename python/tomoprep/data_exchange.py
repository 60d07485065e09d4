"""Data Exchange HDF5 files: the layout that TomoPy's and tomocupy's readers take.

    /exchange/data          projections, (n, rows, columns), one chunk per projection
    /exchange/data_white    flat (incident-beam) images, (n_flat, rows, columns)
    /exchange/data_dark     dark images, (n_dark, rows, columns)
    /exchange/theta         the projections' angles in degrees, (n,)

h5py is imported only when a file is written (hdf5_output), so that the rest
of tomoprep works without it.
"""

import os
from typing import Optional, Union

import numpy

from .hdf5_output import hdf5_output, require_h5py


def _images(name, array):
    """`array` as a stack: a single image (rows, columns) becomes (1, rows, columns)."""
    array = numpy.asarray(array)
    if array.ndim == 2:
        array = array[numpy.newaxis]
    if array.ndim != 3:
        raise TypeError(f"write_dxchange: {name} must have 2 dimensions (rows, columns) or 3 "
                        f"(images, rows, columns), not {array.ndim}")
    return array


def exchange_arrays(count, shape, flat, dark, theta):
    """flat, dark and theta as create_exchange stores them, checked against `count` projections of `shape`.

    Raises TypeError or ValueError for arrays that do not fit, so that a
    caller can check before it creates any file.
    """
    flat = _images("flat", flat)
    dark = _images("dark", dark)
    theta = numpy.asarray(theta, dtype=numpy.float64)
    if theta.shape != (count,):
        raise ValueError(f"write_dxchange: theta must hold one angle per projection ({count}), "
                         f"not shape {theta.shape}")
    for name, images in (("flat", flat), ("dark", dark)):
        if images.shape[1:] != tuple(shape):
            raise ValueError(f"write_dxchange: {name} images are {images.shape[1]} x {images.shape[2]}, "
                             f"the projections {shape[0]} x {shape[1]}")
    return flat, dark, theta


def looks_like_radians(theta: numpy.ndarray) -> bool:
    """Whether `theta` looks like angles in radians, by write_dxchange's rule.

    It does when it holds at least two angles, all within a full turn in
    radians (|theta| <= 2 pi), that span at least a quarter turn in radians
    (pi / 2). Every tomography scan in radians spans that much, and no scan
    in degrees lies within +-6.3 degrees but a narrow wedge: one that spans
    1.6 degrees or more there is taken for radians, and theta_unit="degrees"
    stores it as it is.
    """
    theta = numpy.asarray(theta, dtype=numpy.float64)
    full_turn = 2 * numpy.pi * (1 + 1e-9)  # 2 pi as deg2rad(360) rounds it
    return bool(theta.size >= 2 and numpy.all(numpy.abs(theta) <= full_turn)
                and numpy.ptp(theta) >= numpy.pi / 2 * (1 - 1e-9))


def _degrees(theta, theta_unit):
    """`theta` in degrees, as Data Exchange stores it, after the rule of `theta_unit`."""
    if theta_unit == "radians":
        return numpy.rad2deg(theta)
    if theta_unit == "degrees":
        return theta
    if theta_unit is not None:
        raise ValueError(f'write_dxchange: theta_unit must be None, "degrees" or "radians", not {theta_unit!r}')
    if looks_like_radians(theta):
        raise ValueError("write_dxchange: theta looks like radians (every angle within 2 pi, spanning "
                         f"{numpy.ptp(theta):.4g}) and Data Exchange stores degrees: pass "
                         'theta_unit="radians" to have them converted, or theta_unit="degrees" if they are degrees')
    return theta


def create_exchange(h5file, count, shape, dtype, flat, dark, theta):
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


def write_dxchange(path: Union[str, os.PathLike], projections: numpy.ndarray, flat: numpy.ndarray,
                   dark: numpy.ndarray, theta: numpy.ndarray, *, theta_unit: Optional[str] = None) -> None:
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
        like radians (looks_like_radians: at least two angles, all within
        +-2 pi, spanning at least pi / 2). "radians": theta is converted to
        degrees, as for the theta of read_scan or read_aps_32id.
        "degrees": stored as given, without that check.

    Raises
    ------
    TypeError, ValueError
        Arrays that do not fit together; theta that looks like radians.
    OSError
        The file cannot be written: the first failed write, naming `path`
        (disk full, file too large); IsADirectoryError for a directory.

    Needs h5py (Debian's python3-h5py).
    """
    require_h5py("write_dxchange")  # where it is missing, that is the first thing said

    projections = numpy.asarray(projections)
    if projections.ndim != 3:
        raise TypeError("write_dxchange: projections must have 3 dimensions (n, rows, columns), "
                        f"not {projections.ndim}")
    flat, dark, theta = exchange_arrays(projections.shape[0], projections.shape[1:], flat, dark, theta)
    theta = _degrees(theta, theta_unit)
    with hdf5_output(path) as output:
        data = create_exchange(output.file, projections.shape[0], projections.shape[1:], projections.dtype,
                               flat, dark, theta)
        output.check()
        for k, projection in enumerate(projections):
            data[k] = projection
            output.check()
