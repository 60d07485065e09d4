"""Image files: HiPic and TIFF images, and stacks of them, as numpy arrays."""

from __future__ import annotations

import os
import warnings
from typing import Any, Literal, Optional, Sequence, Tuple, Union, overload

import numpy
from numpy.typing import NDArray

from . import _convert, _tomoprep
from ._common import ArrayLike, PathLike, Progress
from .errors import TiffWarning



@overload
def read_img(path: PathLike, *, comment: Literal[False] = False) -> NDArray[numpy.uint16]: ...
@overload
def read_img(path: PathLike, *, comment: Literal[True]) -> Tuple[NDArray[numpy.uint16], str]: ...
@overload
def read_img(path: PathLike, *, comment: bool) -> Union[NDArray[numpy.uint16], Tuple[NDArray[numpy.uint16], str]]: ...


def read_img(path: PathLike, *, comment: bool = False) -> Union[NDArray[numpy.uint16], Tuple[NDArray[numpy.uint16], str]]:
    """Read a HiPic image file (".img").

    Parameters
    ----------
    path : str, bytes or os.PathLike
    comment : bool
        Also return the comment text.

    Returns
    -------
    ndarray of uint16, shape (rows, columns)
        The samples, row 0 (the first row stored in the file) first. With
        comment=True, a tuple (array, comment): the comment up to its first NUL
        byte, decoded as UTF-8 (bytes that are not UTF-8 become lone surrogates,
        which write_img turns back into the same bytes).

    Raises
    ------
    FileError
        With the programs' messages: "file not found.", "bad magic number.",
        "bad image size.", "bad image type.", "unexpected end of file.", ...
    """
    samples, text = _tomoprep.read_img(_convert.path(path, "read_img: path"))
    return (samples, text) if comment else samples


def write_img(path: PathLike, array: ArrayLike, comment: Union[str, bytes] = "") -> None:
    """Write a HiPic image file: the same bytes that toimg writes for these samples.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Created or replaced. The file is written to a temporary file beside it,
        which takes its place only once complete: a failure (a full disk, a
        file-size limit, Ctrl-C) leaves the old file as it was.
    array : array of integers 0 to 65535, shape (rows, columns)
        At most 65535 rows and columns ("too large image size." otherwise).
    comment : str or bytes
        Stored after the header; str as UTF-8. Cut to 65535 bytes, as toimg cuts
        a long TIFF description. Empty: no comment.

    Raises
    ------
    FileError
        "file not stored." when the file cannot be created or written.
    BadValueError
        "too large image size."
    """
    target = _convert.path(path, "write_img: path")
    samples = _convert.samples(array, "write_img: array")
    _tomoprep.write_img(target, samples, _convert.text(comment, "write_img: comment"))


@overload
def read_tiff(path: PathLike, *, description: Literal[False] = False, bits: Literal[False] = False) -> NDArray[Any]: ...
@overload
def read_tiff(path: PathLike, *, description: Literal[True], bits: Literal[False] = False) -> Tuple[NDArray[Any], Optional[str]]: ...
@overload
def read_tiff(path: PathLike, *, description: Literal[False] = False, bits: Literal[True]) -> Tuple[NDArray[Any], int]: ...
@overload
def read_tiff(path: PathLike, *, description: Literal[True], bits: Literal[True]) -> Tuple[NDArray[Any], Optional[str], int]: ...
@overload
def read_tiff(path: PathLike, *, description: bool = False, bits: bool = False) -> Union[NDArray[Any], Tuple[Any, ...]]: ...


def read_tiff(path: PathLike, *, description: bool = False,
              bits: bool = False) -> Union[NDArray[Any], Tuple[Any, ...]]:
    """Read the first image of a grey TIFF file, as the programs read it.

    Everything the programs take: 1 to 16 bits per sample, uncompressed, LZW or
    PackBits strips, the horizontal predictor, FillOrder 2, either byte order,
    WhiteIsZero or BlackIsZero. The samples are the stored values: never scaled,
    inverted or looked up.

    Only the first image of a file is read. A file of several images (pages)
    gives a TiffWarning; to read every page, split the file into one file a page
    (tiffsplit of libtiff-tools, or ImageMagick's convert FILE page-%03d.tif)
    and read those with read_stack.

    Parameters
    ----------
    path : str, bytes or os.PathLike
    description : bool
        Also return the ImageDescription text (None when the file has none).
    bits : bool
        Also return the bits per sample (1 to 16).

    Returns
    -------
    ndarray, shape (rows, columns)
        uint8 for 1 to 8 bits per sample, uint16 for 9 to 16. With description
        or bits, a tuple (array, [description], [bits]) in that order.

    Raises
    ------
    FileError
        With the programs' messages ("bad magic number.", "LZW bad code.", ...).

    Warns
    -----
    TiffWarning
        For surplus data at the end of a strip, and for images after the first;
        the first image is read all the same.
    """
    target = _convert.path(path, "read_tiff: path")
    samples, text, depth, more_images = _tomoprep.read_tiff(target, description)
    if more_images:
        warnings.warn(f"{os.fsdecode(target)} : images after the first not read (warning).", TiffWarning,
                      stacklevel=2)
    if not description and not bits:
        return samples
    return (samples,) + ((text,) if description else ()) + ((depth,) if bits else ())


def write_tiff(path: PathLike, array: ArrayLike, description: Union[str, bytes] = "", *,
               bits: Optional[int] = None) -> None:
    """Write one uncompressed grey TIFF image in the layout the programs write.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Created or replaced, through a temporary file as write_img does.
    array : array of integers 0 to 65535, shape (rows, columns)
    description : str or bytes
        The ImageDescription (str as UTF-8; up to its first NUL). Empty: none,
        as fromimg writes an image without a comment.
    bits : int, optional
        Bits per sample, 1 to 16 (default 8 for uint8, 16 otherwise). Samples
        are masked to their low `bits` bits; 1 bit is stored WhiteIsZero, every
        other depth BlackIsZero.

    Raises
    ------
    FileError
        "file not stored.", or "too large image size." for a file beyond 4 GiB.
    BadValueError
        "bad bits per sample (BPS)." for bits outside 1 to 16.
    """
    target = _convert.path(path, "write_tiff: path")
    samples = _convert.samples(array, "write_tiff: array", narrow=True)
    depth = (8 if samples.dtype == numpy.uint8 else 16) if bits is None else _convert.saturated(
        bits, _convert.LONG_RANGE, "write_tiff: bits")
    text = _convert.text(description, "write_tiff: description")
    _tomoprep.write_tiff(target, numpy.ascontiguousarray(samples, dtype=numpy.uint16), text or None, depth)


def stack_info(paths: Sequence[PathLike]) -> Tuple[Tuple[int, int, int], numpy.dtype[Any]]:
    """What read_stack(paths) would return, from the files' headers alone.

    Every header is checked as read_stack checks it, in list order, and nothing
    else is read: a scan can be checked before anything is written.

    Parameters
    ----------
    paths : sequence of str, bytes or os.PathLike

    Returns
    -------
    (shape, dtype)
        shape is (len(paths), rows, columns); dtype is uint8 when every file is
        a TIFF of at most 8 bits per sample, else uint16.

    Raises
    ------
    FileError
        The message of the first faulty file in list order.
    """
    return _tomoprep.stack_info(_convert.paths(paths, "stack_info: paths"))


def read_stack(paths: Sequence[PathLike], *, threads: Optional[int] = None,
               progress: Progress = None) -> NDArray[Any]:
    """Read a stack of HiPic or TIFF images of one size into one array.

    Each file is told by its first bytes: "IM" is a HiPic file, anything else
    goes to the TIFF reader; a stack may mix both. The headers are read first,
    in order, so that the first file that does not fit fails before anything
    else ("image size not match."); then the samples are read on `threads`
    threads with the GIL released, HiPic samples straight into their place in
    the result. Ctrl-C stops the reading between two files.

    Parameters
    ----------
    paths : sequence of str, bytes or os.PathLike
    threads : int, optional
        Default: the processors this process may run on.
    progress : callable, optional
        Called as progress(done, total) with the files read so far, from the
        calling thread, now and then while reading and once at the end.

    Returns
    -------
    ndarray, shape (len(paths), rows, columns)
        uint8 when every file is a TIFF of at most 8 bits per sample, else
        uint16. The array is allocated once; besides it each thread holds at
        most one decoded TIFF image.

    Raises
    ------
    FileError
        The message of the first faulty file in list order.

    Warns
    -----
    TiffWarning
        In list order, once reading has ended.
    """
    return _tomoprep.read_stack(_convert.paths(paths, "read_stack: paths"), _convert.threads(threads),
                                _convert.progress(progress))
