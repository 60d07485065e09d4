"""Data Exchange HDF5 files: the layout that TomoPy's and tomocupy's readers take.

    /exchange/data          projections, (n, rows, columns), one chunk per projection
    /exchange/data_white    flat (incident-beam) images, (n_flat, rows, columns)
    /exchange/data_dark     dark images, (n_dark, rows, columns)
    /exchange/theta         the projections' angles in degrees, (n,)

h5py is imported only when a file is written, so that the rest of tomoprep
works without it.
"""

import os

import numpy


def _images(name, array):
    """`array` as a stack: a single image (rows, columns) becomes (1, rows, columns)."""
    array = numpy.asarray(array)
    if array.ndim == 2:
        array = array[numpy.newaxis]
    if array.ndim != 3:
        raise TypeError(f"write_dxchange: {name} must have 2 dimensions (rows, columns) or 3 "
                        f"(images, rows, columns), not {array.ndim}")
    return array


def create_exchange(h5file, count, shape, dtype, flat, dark, theta):
    """Lay out the exchange group in the open h5py file `h5file`.

    Writes flat, dark and theta, and returns the dataset /exchange/data of
    `count` projections of `shape` (rows, columns) and `dtype`, chunked by
    projection, for the caller to fill (write_dxchange at once,
    tomoprep-to-dxchange a few projections at a time).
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


def write_dxchange(path: "os.PathLike | str", projections: numpy.ndarray, flat: numpy.ndarray, dark: numpy.ndarray,
                   theta: numpy.ndarray) -> None:
    """Write a scan as a Data Exchange HDF5 file that TomoPy and tomocupy read.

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
        The projections' angles in degrees, as Data Exchange stores them
        (/exchange/theta; dxchange.read_aps_32id returns them in radians).

    Needs h5py (Debian's python3-h5py).
    """
    import h5py  # only here: the rest of tomoprep works without it

    projections = numpy.asarray(projections)
    if projections.ndim != 3:
        raise TypeError("write_dxchange: projections must have 3 dimensions (n, rows, columns), "
                        f"not {projections.ndim}")
    with h5py.File(path, "w") as h5file:
        data = create_exchange(h5file, projections.shape[0], projections.shape[1:], projections.dtype,
                               flat, dark, theta)
        if projections.shape[0]:
            data[...] = projections
