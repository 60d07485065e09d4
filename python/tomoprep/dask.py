"""Scans larger than memory: tomoprep's functions on dask.array, chunk by chunk.

    import tomoprep, tomoprep.dask
    from distributed import Client, LocalCluster

    client = Client(LocalCluster(n_workers=2, threads_per_worker=1))
    projections, flats, darks, theta = tomoprep.dask.read_scan("scan")   # projections lazy
    centred = tomoprep.dask.centre(projections, 131.3, 0.02, rule="nearest")
    flats, darks = (tomoprep.centre(a, 131.3, 0.02, rule="nearest") for a in (flats, darks))
    tomoprep.dask.write_dxchange("scan.h5", centred, flats, darks, theta, theta_unit="radians")

A stack of files is a dask.array chunked by whole images: `images_per_chunk`
images a chunk (by default as many as hold about 64 MiB as float64 values,
the largest dtype that the functions here make of samples, at least one:
2 projections of 2048 x 2048), each chunk read by read_stack inside its
task. centre, normalize and the maps keep every chunk they make within
64 MiB of their own dtype, splitting larger chunks of their input into
fewer images. A worker thread holds a chunk's input, its result and, for
normalize, the chunk's float64 values: about 3 x 64 MiB, so give each
worker at least 200 MB a thread (and more to hold the results it keeps for
others). Making the array
reads the files' headers (stack_info: the shape, the dtype and every
header's checks) and nothing else; the samples are read when a chunk is
computed. centre, the maps and quantise take such an array and return one,
chunk for chunk (map_blocks), each task calling the compiled function that
the in-memory function calls, so the samples and values are the same bits.
Images are never cut: an array chunked along rows or columns is rechunked to
whole images first.

Every task calls the compiled function with threads=1 unless told
otherwise: Dask already runs one task per worker thread (a LocalCluster of
two one-thread workers keeps two cores busy), and more threads per task
would only make them compete. Pass threads= where a worker has more cores
than threads.

Where a chunk cannot know what the whole array holds:

    normalize, transmittance, projection_value
        The dark and flat images are ordinary arrays (a stack stands for its
        float64 mean, as in memory), given to every task once: scattered to
        the cluster when a distributed Client is the default. The
        whole-array check "no meaningful intensity data." is made once, when
        the array is made, from the dark and flat images: a chunk of images
        that has no value (beam off) gives what those images give in memory
        (+inf for the maps, 0 and +inf or NaN for normalize).
    quantise
        With a given scale (t0, dt) one pass, chunk for chunk. Without one
        the scale is the whole array's range: two passes. The first, when
        quantise is called, computes the range (every chunk of the values,
        and what they are computed from, once); the second, when the samples
        are computed, quantises with the scale the range gives, which gives
        the same bits as the in-memory call's automatic scale.

write_dxchange writes a Data Exchange file through the same temporary file
as tomoprep.write_dxchange (tomoprep.hdf5_output): this process is the one
writer. It keeps a few chunks in flight (the cluster's threads and two
more), takes each as it completes (in whatever order), writes it into
/exchange/data and only then asks for the next, so neither the workers nor
this process hold more than a few chunks, whatever the size of the scan.
With a distributed Client as the default the chunks are computed on its
cluster, and travel to this process uncompressed (decompressing every chunk
in the one writer made it the bottleneck); without one they are computed on
threads of this process.

Needs Dask (Debian's python3-dask); write_dxchange needs h5py, a cluster
distributed (python3-distributed). import tomoprep does not import this
module, nor Dask: import tomoprep.dask does.
"""

from __future__ import annotations

import concurrent.futures
import operator
import os
import queue
import uuid
from typing import Any, Callable, Dict, List, Mapping, Optional, Sequence, Tuple, Union

import dask
import dask.array
import numpy
from dask.base import tokenize
from dask.optimization import cull
from dask.highlevelgraph import HighLevelGraph
from numpy.typing import DTypeLike, NDArray

from . import _convert, centring, imagefile, normalise
from .data_exchange import create_exchange, exchange_arrays, theta_in_degrees
from .errors import BadValueError
from ._common import ArrayLike, PathLike, Progress, Rule, file_errors
from .hdf5_output import hdf5_output, require_h5py
from .scan import as_part_of_scan, scan_angles, scan_files

CHUNK_BYTES = 64 * 2**20  # bytes of a chunk in the largest dtype of the graph
LARGEST_DTYPE = numpy.dtype(numpy.float64)  # the largest dtype the functions here make of samples
POLL_SECONDS = 0.1  # how often the writer looks at the signals while it waits for a chunk


def chunk_images(image_shape: Sequence[int], dtype: DTypeLike = LARGEST_DTYPE) -> int:
    """Images per chunk: as many as hold CHUNK_BYTES in `dtype` (default: float64), at least one."""
    image_bytes = int(image_shape[0]) * int(image_shape[1]) * numpy.dtype(dtype).itemsize
    return max(1, CHUNK_BYTES // max(1, image_bytes))


def _fitted(images: dask.array.Array, image_shape: Tuple[int, ...], dtype: DTypeLike) -> dask.array.Array:
    """`images` rechunked along its first axis where a chunk of the result (images of `image_shape` in
    `dtype`) would exceed CHUNK_BYTES: the result's dtype, not the input's, sizes its chunks."""
    if images.ndim != 3 or not images.chunks[0]:
        return images
    most = chunk_images(image_shape, dtype)
    if max(images.chunks[0]) <= most:
        return images
    return images.rechunk({0: most})


def _samples_only(images: dask.array.Array, name: str) -> None:
    """Float images refused when the graph is built: a chunk could only refuse their fractions when computed."""
    if images.dtype.kind not in "biu":
        raise TypeError(f"{name}: image must hold image samples (integers 0 to 65535), not {images.dtype}: "
                        f"a lazy array's values are not seen until computed; normalize takes float scans, "
                        f"or round them first, e.g. a.round().astype(numpy.uint16)")


def _read_chunk(paths: List[str], image_shape: Tuple[int, ...], dtype: numpy.dtype[Any],
                threads: Optional[int]) -> NDArray[Any]:
    return as_part_of_scan(imagefile.read_stack(paths, threads=threads), paths, image_shape, dtype)


def _file_token(path: str) -> Union[str, Tuple[str, int, int]]:
    """A path and what says whether its file has changed: arrays of changed files get new keys."""
    try:
        status = os.stat(path)
    except OSError:
        return path
    return path, status.st_mtime_ns, status.st_size


def stack_of(paths: Sequence[str], image_shape: Tuple[int, int], dtype: DTypeLike,
             images_per_chunk: Optional[int] = None, threads: Optional[int] = 1) -> dask.array.Array:
    """The lazy stack of `paths` (str), which stack_info said are images of `image_shape` in `dtype`.

    Each chunk checks that its files still are (as_part_of_scan).
    """
    shape = tuple(int(n) for n in image_shape)
    dtype = numpy.dtype(dtype)
    if images_per_chunk is None:
        images_per_chunk = chunk_images(image_shape)
    images_per_chunk = operator.index(images_per_chunk)
    if images_per_chunk < 1:
        raise ValueError(f"images_per_chunk must be at least 1, not {images_per_chunk}")
    _convert.threads(threads)
    name = "read_stack-" + tokenize([_file_token(path) for path in paths], shape, dtype.str,
                                    images_per_chunk, threads)
    layer: Dict[Tuple[str, int, int, int], Tuple[Any, ...]] = {}
    sizes = []
    for index, start in enumerate(range(0, len(paths), images_per_chunk)):
        part = list(paths[start:start + images_per_chunk])
        layer[(name, index, 0, 0)] = (_read_chunk, part, shape, dtype, threads)
        sizes.append(len(part))
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    return dask.array.Array(graph, name, (tuple(sizes),) + tuple((n,) for n in shape), dtype=dtype,
                            meta=numpy.empty((0, 0, 0), dtype))


def read_stack(paths: Sequence[PathLike], *, images_per_chunk: Optional[int] = None,
               threads: Optional[int] = 1) -> dask.array.Array:
    """A stack of HiPic or TIFF images as a lazy dask.array, chunked by whole images.

    Only the headers are read now (tomoprep.stack_info, with its checks);
    each chunk is read by tomoprep.read_stack when it is computed, so a file
    that is faulty past its header fails that chunk's task, with the
    error that read_stack raises.

    Parameters
    ----------
    paths : sequence of str, bytes or os.PathLike
    images_per_chunk : int, optional
        Images of a chunk (default: as many as hold about 64 MiB as float64
        values, at least one; 2 for 2048 x 2048 images).
    threads : int, optional
        Threads of each chunk's read_stack (default 1: Dask runs the chunks
        side by side; None: every processor).

    Returns
    -------
    dask.array.Array, shape (len(paths), rows, columns)
        The dtype stack_info gives for the whole stack (a chunk of 8-bit
        TIFF files among 16-bit files is widened); chunks
        (images_per_chunk, ..., remainder) along the first axis, whole
        images along the others.

    Raises
    ------
    FileError
        As stack_info, for the first faulty header in list order.
    """
    names = [os.fsdecode(path) for path in _convert.paths(paths, "read_stack: paths")]
    (_, rows, columns), dtype = imagefile.stack_info(names)
    return stack_of(names, (rows, columns), dtype, images_per_chunk, threads)


def read_scan(directory: PathLike, *, first: float = 0.0, last: float = 180.0, darks: Optional[str] = None,
              flats: Optional[str] = None, projections: Optional[str] = None,
              images_per_chunk: Optional[int] = None, threads: Optional[int] = 1,
              check_unit: bool = True) -> Tuple[dask.array.Array, NDArray[Any], NDArray[Any], NDArray[numpy.float64]]:
    """tomoprep.read_scan with the projections as a lazy dask.array (see read_stack).

    The files are told apart as tomoprep.read_scan tells them; every header
    is read now, and one dtype is taken for the whole scan. The flats and
    darks, which are few, are read now, on every processor; the projections
    are read chunk by chunk when computed.

    Parameters
    ----------
    directory, first, last, darks, flats, projections, check_unit
        As tomoprep.read_scan.
    images_per_chunk, threads
        As read_stack, for the projections' chunks.

    Returns
    -------
    projections : dask.array.Array, shape (n, rows, columns)
    flats, darks : ndarray, shape (k, rows, columns) and (m, rows, columns)
    theta : ndarray of float64, shape (n,)
        In radians. The arrays are those of tomoprep.read_scan once the
        projections are computed.

    Raises
    ------
    FileError
        As tomoprep.read_scan for the headers (the projections', then the
        flats', then the darks') and for the flats' and darks' samples.
    """
    scan_angles(2, first, last, check_unit)  # before any file is read
    projection_paths, flat_paths, dark_paths = scan_files(directory, darks=darks, flats=flats,
                                                          projections=projections)
    (_, rows, columns), dtype = imagefile.stack_info(projection_paths + flat_paths + dark_paths)
    references = as_part_of_scan(imagefile.read_stack(flat_paths + dark_paths), flat_paths + dark_paths,
                                 (rows, columns), dtype)
    count = len(projection_paths)
    stack = stack_of(projection_paths, (rows, columns), dtype, images_per_chunk, threads)
    return (stack, references[:len(flat_paths)].copy(), references[len(flat_paths):].copy(),
            numpy.deg2rad(scan_angles(count, first, last, check_unit)))


def _images(array: Any, what: str, dimensions: Tuple[int, ...] = (2, 3)) -> dask.array.Array:
    """`array` as a dask.array of whole images (one chunk along rows and columns)."""
    array = dask.array.asarray(array)
    if array.ndim not in dimensions:
        shapes = " or ".join({2: "2 (rows, columns)", 3: "3 (images, rows, columns)"}[n] for n in dimensions)
        raise TypeError(f"{what} must have {shapes} dimensions, not {array.ndim}")
    if any(len(chunks) > 1 for chunks in array.chunks[-2:]):
        array = array.rechunk({array.ndim - 2: -1, array.ndim - 1: -1})
    return array


def _shared(array: NDArray[Any]) -> Any:
    """`array` as every task takes it: scattered once to the cluster of the default distributed Client (so
    that a graph sent again and again does not carry it), or as it is for the schedulers of this process."""
    client = _client()
    return array if client is None else client.scatter(array, broadcast=True, hash=True)


def _centre_chunk(images: NDArray[Any], base: float, step: float, null: Optional[float], rule: Rule,
                  threads: Optional[int]) -> NDArray[Any]:
    return centring.centre(images, base, step, null, rule=rule, threads=threads)


def centre(array: dask.array.Array, base: float, step: float, null: Optional[float] = None, *,
           rule: Rule = "bilinear",
           threads: Optional[int] = 1) -> dask.array.Array:
    """tomoprep.centre of every chunk of a dask.array of images: the same samples, lazily.

    The axis, the null value and the rule are checked now, on one image of
    zeros, which also gives the output size; the chunks are centred when
    computed, each by tomoprep.centre with `threads` threads (default 1).

    Parameters
    ----------
    array : dask.array.Array (or array), shape (n, rows, columns) or (rows, columns)
        Samples as tomoprep.centre takes them; uint8, float32 and float64
        stay as they are, other floats become float64, anything else
        uint16.
    base, step, null, rule
        As tomoprep.centre.
    threads : int, optional
        Threads of each chunk's call (default 1; None: every processor).

    Returns
    -------
    dask.array.Array, shape (n, out_rows, out_columns) or (out_rows, out_columns)
        Chunked as `array` along the first axis, or in fewer images a chunk
        where the result's chunks would exceed 64 MiB.

    Raises
    ------
    BadValueError
        "bad rotation axis.", "bad null value.", now.
    """
    images = _images(array, "centre: array")
    if images.dtype in (numpy.uint8, numpy.float32, numpy.float64):
        dtype = images.dtype
    else:
        dtype = numpy.dtype(numpy.float64 if images.dtype.kind == "f" else numpy.uint16)
    window = centring.centre(numpy.zeros(images.shape[-2:], dtype), base, step, null, rule=rule, threads=1).shape
    images = _fitted(images, window, dtype)
    return images.map_blocks(_centre_chunk, float(base), float(step), null, str(rule), threads, dtype=dtype,
                             chunks=images.chunks[:-2] + tuple((n,) for n in window),
                             meta=numpy.empty((0,) * images.ndim, dtype))


def _map_chunk(images: NDArray[Any], dark: NDArray[Any], flat: NDArray[Any], value: str, dtype: numpy.dtype[Any],
               threads: Optional[int], name: str) -> NDArray[Any]:
    out = numpy.empty(images.shape, dtype)
    try:
        normalise.map_named(value, dark, flat, images, dtype, out, threads, None, name)
    except BadValueError:
        # The dark and flat images were checked when the array was made: this
        # is a chunk of images of which no pixel has a value, +inf everywhere
        # (filled before the call raised), as in the whole array in memory.
        pass
    return out


def _map(value: str, dark: ArrayLike, flat: ArrayLike, images: Any, dtype: DTypeLike, threads: Optional[int],
         name: str) -> dask.array.Array:
    images = _images(images, f"{name}: image")
    _samples_only(images, name)
    dark = _convert.levels(numpy.asarray(dark), f"{name}: dark")
    flat = _convert.levels(numpy.asarray(flat), f"{name}: flat")
    dtype = numpy.dtype(dtype)
    if dtype not in (numpy.float32, numpy.float64):
        raise TypeError(f"{name}: dtype must be float32 or float64, not {dtype}")
    if images.size:
        # "image size not match.", and "no meaningful intensity data." where the
        # dark and flat images leave no pixel a value, whatever the images hold.
        brightest = numpy.full(images.shape[-2:], 65535, numpy.uint16)
        normalise.map_named(value, dark, flat, brightest, dtype, None, 1, None, name)
    images = _fitted(images, images.shape[-2:], dtype)
    return images.map_blocks(_map_chunk, _shared(dark), _shared(flat), value, dtype, threads, name, dtype=dtype,
                             meta=numpy.empty((0,) * images.ndim, dtype))


def _normalize_chunk(projections: NDArray[Any], flat: NDArray[Any], dark: NDArray[Any], log: bool,
                     dtype: numpy.dtype[Any], threads: Optional[int]) -> NDArray[Any]:
    return normalise.normalized(projections, flat, dark, log=log, dtype=dtype, threads=threads, whole=False)


def transmittance(dark: ArrayLike, flat: ArrayLike, image: dask.array.Array, *,
                  dtype: DTypeLike = numpy.float64, threads: Optional[int] = 1) -> dask.array.Array:
    """tomoprep.transmittance of every chunk of a dask.array of images: the same values, lazily.

    Parameters
    ----------
    dark, flat : array, shape (rows, columns) or (k, rows, columns)
        Ordinary arrays (a dask.array is computed); a stack stands for its
        float64 mean, as in memory.
    image : dask.array.Array (or array), shape (n, rows, columns) or (rows, columns)
    dtype : float64 or float32
    threads : int, optional
        Threads of each chunk's call (default 1; None: every processor).

    Returns
    -------
    dask.array.Array of `dtype`, the shape and chunks of `image`

    Raises
    ------
    BadValueError
        Now: "image size not match."; "no meaningful intensity data." when
        the dark and flat images leave no pixel a value. A chunk of images
        of which no pixel has a value gives +inf (the whole array in memory
        would raise only if every image were so).
    """
    return _map("transmittance", dark, flat, image, dtype, threads, "transmittance")


def projection_value(dark: ArrayLike, flat: ArrayLike, image: dask.array.Array, *,
                     dtype: DTypeLike = numpy.float64, threads: Optional[int] = 1) -> dask.array.Array:
    """tomoprep.projection_value of every chunk of a dask.array of images: the same values, lazily.

    Parameters
    ----------
    dark, flat : array, shape (rows, columns) or (k, rows, columns)
        Ordinary arrays (a dask.array is computed); a stack stands for its
        float64 mean, as in memory.
    image : dask.array.Array (or array), shape (n, rows, columns) or (rows, columns)
    dtype : float64 or float32
    threads : int, optional
        Threads of each chunk's call (default 1; None: every processor).

    Returns
    -------
    dask.array.Array of `dtype`, the shape and chunks of `image`

    Raises
    ------
    BadValueError
        Now: "image size not match."; "no meaningful intensity data." when
        the dark and flat images leave no pixel a value. A chunk of images
        of which no pixel has a value gives +inf (the whole array in memory
        would raise only if every image were so).
    """
    return _map("projection", dark, flat, image, dtype, threads, "projection_value")
def normalize(projections: dask.array.Array, flats: ArrayLike, darks: ArrayLike, *, log: bool = False,
              dtype: DTypeLike = numpy.float32, threads: Optional[int] = 1) -> dask.array.Array:
    """tomoprep.normalize of every chunk of a dask.array of projections (TomoPy's order): the same values, lazily.

    Parameters
    ----------
    projections : dask.array.Array (or array), shape (n, rows, columns) or (rows, columns)
        Integer samples or floats, as tomoprep.normalize takes them.
    flats, darks : array, shape (k, rows, columns) or (rows, columns)
        Ordinary arrays, such as read_scan returns (a dask.array is
        computed); a stack stands for its float64 mean.
    log : bool
        Projection values instead of transmittances.
    dtype : float32 or float64
    threads : int, optional
        Threads of each chunk's call (default 1; None: every processor).

    Returns
    -------
    dask.array.Array of `dtype`, the shape of `projections`
        Its chunks those of `projections`, or fewer images a chunk where a
        chunk's float64 values would exceed 64 MiB. The values of
        tomoprep.normalize: 0 (+inf with log) where opaque, NaN where a
        pixel has no value; a chunk of images of which no pixel has a value
        gives those, as in memory.

    Raises
    ------
    BadValueError
        Now: "image size not match."; "no meaningful intensity data." when
        the flats and darks leave no pixel a value.
    """
    projections = _images(projections, "normalize: projections")
    flat = _convert.levels(numpy.asarray(flats), "normalize: flats")
    dark = _convert.levels(numpy.asarray(darks), "normalize: darks")
    dtype = numpy.dtype(dtype)
    if dtype not in (numpy.float32, numpy.float64):
        raise TypeError(f"normalize: dtype must be float32 or float64, not {dtype}")
    if projections.dtype.kind not in "biuf":
        raise TypeError(f"normalize: projections must hold numbers, not {projections.dtype}")
    if projections.size:
        # "image size not match.", and "no meaningful intensity data." where the flats and darks leave no
        # pixel a value, whatever the projections hold.
        brightest = numpy.full(projections.shape[-2:], numpy.inf)
        normalise.normalize(brightest, flat, dark, dtype=dtype)
    projections = _fitted(projections, projections.shape[-2:], numpy.float64)  # a chunk's values are float64
    return projections.map_blocks(_normalize_chunk, _shared(flat), _shared(dark), bool(log), dtype, threads,
                                  dtype=dtype, meta=numpy.empty((0,) * projections.ndim, dtype))


def _quantise_chunk(values: NDArray[Any], bits: int, t0: float, dt: float, threads: Optional[int]) -> NDArray[Any]:
    try:
        return normalise.quantise(values, bits, t0, dt, threads=threads)[0]
    except BadValueError:
        pass  # bits and dt were checked before: the chunk's values have fewer than two distinct values
    # Those that have a sample (all but +inf and NaN) are one value v, or
    # there are none: every other value becomes 0, v what a pair of it and
    # another value gives it.
    kept = values[values < numpy.inf]
    samples = numpy.zeros(values.shape, numpy.uint8 if bits <= 8 else numpy.uint16)
    if kept.size:
        value = float(kept.flat[0])
        pair = normalise.quantise(numpy.array([value, 1.0 if value == 0 else 0.0]), bits, t0, dt, threads=1)[0]
        samples[values == value] = pair[0]
    return samples


def _chunk_range(values: NDArray[Any]) -> Tuple[float, float]:
    """(min, max) of the values that have a sample, as the library takes the range: +inf and NaN left out."""
    kept = values[values < numpy.inf]
    return (float(kept.min()), float(kept.max())) if kept.size else (numpy.inf, -numpy.inf)


def _checked_range(ranges: Sequence[Tuple[float, float]]) -> Tuple[float, float]:
    """The range of the chunks' ranges, checked by the library ("no meaningful intensity data.") on the pair
    of values that spans it."""
    low, high = min(low for low, _ in ranges), max(high for _, high in ranges)
    return normalise.quantise(numpy.array([low, high]), 16)[1]


def value_range(values: dask.array.Array) -> Tuple[float, float]:
    """The range (min, max) that quantise takes from `values`, computed now: one pass over them.

    +inf (a pixel without a value) and NaN are left out, as the library
    leaves them out.

    Raises
    ------
    BadValueError
        "no meaningful intensity data." (fewer than two distinct values).
    """
    values = dask.array.asarray(values)
    ranges = dask.compute(*[dask.delayed(_chunk_range)(chunk) for chunk in values.to_delayed().ravel()])
    return _checked_range(ranges)


def quantise(values: dask.array.Array, bits: int, t0: Optional[float] = None, dt: Optional[float] = None, *,
             threads: Optional[int] = 1) -> Tuple[dask.array.Array, Tuple[Union[float, dask.array.Array], ...]]:
    """tomoprep.quantise of a dask.array of values: the same samples, chunk for chunk.

    With a given scale (t0, dt) the samples are one lazy pass. Without one,
    the scale is the range of the whole array, and so it takes two passes:
    quantise computes the range now (value_range: every chunk of `values`,
    and of the arrays they are computed from, once), and the samples are
    then the values quantised with the scale that range gives, t0 = min and
    dt = (max - min) / (2^bits - 1), which gives the bits of the in-memory
    call's automatic scale. Persist `values` first (or write them) where
    computing them twice costs too much.

    Parameters
    ----------
    values : dask.array.Array (or array), any shape
    bits, t0, dt
        As tomoprep.quantise.
    threads : int, optional
        Threads of each chunk's call (default 1; None: every processor).

    Returns
    -------
    (samples, (min, max))
        samples: a dask.array of the values' shape and chunks, uint8 for up
        to 8 bits, uint16 above. min, max: floats without t0 and dt; with
        them lazy 0-d dask.arrays (float(min) computes it), whose computing
        raises "no meaningful intensity data." where the values have fewer
        than two distinct values (the samples alone do not).

    Raises
    ------
    BadValueError
        "bad bits per sample (BPS).", "bad value step." now, before any
        value is computed; without t0 and dt "no meaningful intensity
        data." from the first pass.
    """
    values = dask.array.asarray(values)
    normalise.quantise(numpy.array([0.0, 1.0]), bits, t0, dt)  # bits, t0 and dt, before anything is computed
    bits = _convert.saturated(bits, _convert.LONG_RANGE, "quantise: bits")
    value_range_of_values: Tuple[Union[float, dask.array.Array], ...]
    if t0 is None or dt is None:  # both, as the call above checked
        low, high = value_range(values)
        t0, dt = low, (high - low) / ((1 << bits) - 1)  # the library's automatic scale
        value_range_of_values = (low, high)
    else:
        ranges = [dask.delayed(_chunk_range)(chunk) for chunk in values.to_delayed().ravel()]
        whole = dask.delayed(_checked_range, nout=2)(ranges)
        value_range_of_values = tuple(dask.array.from_delayed(end, shape=(), dtype=numpy.float64) for end in whole)
    dtype = numpy.dtype(numpy.uint8 if bits <= 8 else numpy.uint16)
    samples = values.map_blocks(_quantise_chunk, bits, float(t0), float(dt), threads, dtype=dtype,
                                meta=numpy.empty((0,) * values.ndim, dtype))
    return samples, value_range_of_values


def _client() -> Any:
    """The distributed Client that Dask computes with by default, or None (the schedulers of this process)."""
    try:
        import distributed
    except ImportError:
        return None
    client = getattr(dask.base.get_scheduler(), "__self__", None)
    return client if isinstance(client, distributed.Client) else None


def connect(scheduler: str) -> Any:
    """A distributed.Client of a running scheduler: an address ("tcp://host:8786") or the file that
    dask-scheduler --scheduler-file wrote. It becomes the default Client, which the functions here use.

    Waits for the scheduler as long as Dask's distributed.comm.timeouts.connect says (30 s unless
    configured, e.g. DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT=5s), then raises OSError.
    """
    from distributed import Client

    if os.path.isfile(scheduler):
        return Client(scheduler_file=scheduler)
    return Client(scheduler)


def _uncompressed(images: NDArray[Any]) -> Any:
    """A chunk serialised for its way from a worker to the writer, marked to travel uncompressed.

    Every chunk passes through the one writer, which would decompress them
    all one after the other: with lz4 that took longer than computing them
    (0.05 GB/s, where uncompressed chunks came at 0.2 GB/s and more, both
    under load on 2 cores). distributed deserialises it into the array.
    """
    from distributed.protocol import Serialized, serialize

    header, frames = serialize(numpy.ascontiguousarray(images), serializers=("dask", "pickle"))
    header["compression"] = (False,) * len(frames)
    return Serialized(header, frames)


def _computed_chunk(graph: Mapping[Any, Any], key: Any, shared: Mapping[Any, Any]) -> Any:
    """A chunk computed whole in the one task a worker runs for it, and serialised for its way here.

    `shared` holds the data scattered to the cluster (the dark and flat
    images), which the graph names by their keys.
    """
    tasks = dict(graph)
    tasks.update(shared)
    return _uncompressed(dask.get(tasks, key))


class _ClusterRun:
    """Chunks computed on the cluster of a distributed Client; each result comes here when taken.

    Each chunk is one task, its whole graph computed inside it, depending on
    nothing but the scattered data that the arrays hold. So cancelling it
    (Ctrl-C, a failed write) releases nothing that a worker may be about to
    take as an input, and a worker never logs the KeyError of a task whose
    inputs went away before it started.
    """

    def __init__(self, client: Any) -> None:
        from distributed import Future

        self.client = client
        self.threads = max(1, sum(client.nthreads().values()))
        self.future_type = Future

    def submit(self, chunk: Any) -> Any:
        graph, _ = cull(dict(chunk.__dask_graph__()), [chunk.key])  # the chunk's own tasks, not the array's
        shared = {key: value for key, value in graph.items() if isinstance(value, self.future_type)}
        for key in shared:
            del graph[key]
        return self.client.submit(_computed_chunk, graph, chunk.key, shared, pure=False,
                                  key=f"tomoprep-chunk-{uuid.uuid4().hex}")

    def cancel(self, futures: List[Any]) -> None:
        if futures:
            self.client.cancel(futures)


class _LocalRun:
    """Chunks computed on threads of this process, one chunk a thread."""

    def __init__(self) -> None:
        self.threads = len(os.sched_getaffinity(0))  # the processors this process may run on
        self.executor = concurrent.futures.ThreadPoolExecutor(self.threads, thread_name_prefix="tomoprep-chunk")

    def submit(self, chunk: Any) -> concurrent.futures.Future[Any]:
        return self.executor.submit(chunk.compute, scheduler="sync")

    def cancel(self, futures: List[Any]) -> None:
        for future in futures:
            future.cancel()
        self.executor.shutdown(wait=True, cancel_futures=True)


def write_chunks(array: dask.array.Array, dataset: Any, check: Callable[[], object] = lambda: None, *,
                 chunks_in_flight: Optional[int] = None, progress: Progress = None, client: Any = None) -> None:
    """Computes the chunks of a 3-D dask.array and writes each into `dataset` as it completes.

    `dataset` is anything that takes dataset[start:stop] = images: the
    h5py dataset of create_exchange, of the array's shape. This process is
    the one writer; `chunks_in_flight` chunks (default: the cluster's
    threads and two more) are being computed or wait to be taken at any
    time, so memory holds a few chunks, whatever the size of the array.
    check() runs after every chunk written and every POLL_SECONDS while
    waiting (hdf5_output's check: a failed write, a held signal); whatever
    it raises, and a chunk's failure (the exception its task raised),
    cancels the chunks in flight and propagates.

    client: the distributed Client to compute on (default: Dask's default
    Client, or threads of this process without one).
    """
    array = _images(array, "write_chunks: array", dimensions=(3,))
    if client is None:
        client = _client()
    run: Union[_LocalRun, _ClusterRun] = _LocalRun() if client is None else _ClusterRun(client)
    chunks = array.to_delayed(optimize_graph=True).ravel()
    starts = numpy.concatenate([[0], numpy.cumsum(array.chunks[0], dtype=numpy.int64)]).tolist()
    in_flight = run.threads + 2 if chunks_in_flight is None else operator.index(chunks_in_flight)
    if in_flight < 1:
        raise ValueError(f"chunks_in_flight must be at least 1, not {in_flight}")
    finished: queue.Queue[int] = queue.Queue()  # indices of chunks done (or failed), put there by the futures' callbacks
    futures: Dict[int, Any] = {}
    launched = written = images_written = 0

    def launch() -> None:
        nonlocal launched
        index = launched
        futures[index] = run.submit(chunks[index])
        futures[index].add_done_callback(lambda _future: finished.put(index))
        launched += 1

    try:
        while launched < min(in_flight, len(chunks)):
            launch()
        while written < len(chunks):
            try:
                index = finished.get(timeout=POLL_SECONDS)
            except queue.Empty:
                check()
                continue
            images = futures.pop(index).result()
            start, stop = starts[index], starts[index + 1]
            if images.shape != (stop - start,) + array.shape[1:]:
                raise ValueError(f"write_chunks: chunk {index} holds images of shape {images.shape}, "
                                 f"not {(stop - start,) + array.shape[1:]} as the array says")
            dataset[start:stop] = images
            del images
            written += 1
            check()
            images_written += stop - start
            if progress is not None:
                progress(images_written, array.shape[0])
            if launched < len(chunks):
                launch()
    finally:
        run.cancel(list(futures.values()))


def write_dxchange(path: PathLike, projections: dask.array.Array, flat: ArrayLike,
                   dark: ArrayLike, theta: ArrayLike, *, theta_unit: Optional[str] = None, check_unit: bool = True,
                   chunks_in_flight: Optional[int] = None, progress: Progress = None) -> None:
    """tomoprep.write_dxchange of a dask.array of projections, chunk by chunk as they are computed.

    The same file as tomoprep.write_dxchange of the computed array (the
    same datasets, byte for byte), written the same way: every argument
    checked before any file is created, a hidden temporary file beside
    `path` that takes its name only once complete, an existing file kept on
    any failure, a chunk's task failing included (its exception is raised
    here) and Ctrl-C. This process writes every chunk (write_chunks), with a
    few in flight: its memory and the workers' hold a few chunks.

    Parameters
    ----------
    path, flat, dark, theta, theta_unit, check_unit
        As tomoprep.write_dxchange; flat and dark are ordinary arrays (a
        dask.array is computed).
    projections : dask.array.Array, shape (n, rows, columns)
        Written as /exchange/data in its dtype, one HDF5 chunk per projection.
    chunks_in_flight : int, optional
        Chunks computed at a time (default: the cluster's threads and two
        more; on threads of this process without a distributed Client).
    progress : callable, optional
        Called as progress(done, total) with the projections written so
        far, after every chunk.

    Raises
    ------
    TypeError, ValueError, OSError
        As tomoprep.write_dxchange; and whatever a chunk's task raised
        (FileError for a truncated file, ...).
    """
    require_h5py("tomoprep.dask.write_dxchange")  # where it is missing, that is the first thing said

    projections = _images(projections, "write_dxchange: projections", dimensions=(3,))
    flat, dark, theta = exchange_arrays(projections.shape[0], projections.shape[1:], numpy.asarray(flat),
                                        numpy.asarray(dark), theta)
    theta = theta_in_degrees(theta, theta_unit, check_unit)
    with file_errors(path, "file not stored."), hdf5_output(path) as output:
        data = create_exchange(output.file, projections.shape[0], projections.shape[1:], projections.dtype,
                               flat, dark, theta)
        output.check()
        write_chunks(projections, data, output.check, chunks_in_flight=chunks_in_flight,
                     progress=progress)
