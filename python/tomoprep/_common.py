"""What the package's modules share: the types of their signatures and the error helper.

Private to the package: users see these names in signatures (help(),
inspect.signature, a type checker), where each reads as what it stands for.
"""
from __future__ import annotations

import contextlib
import os
from typing import Callable, Iterator, Literal, Optional, Type, TypeVar, Union

import numpy.typing

from .errors import Error, FileError, file_error_class

# A file name: str, bytes or a path object (pathlib.Path, os.DirEntry...).
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# progress(done, total): called now and then by the long calls.
Progress = Optional[Callable[[int, int], object]]

# Anything numpy.asarray takes: an array, a list of lists, a scalar...
ArrayLike = numpy.typing.ArrayLike

# The dtypes of the maps' results: numpy.float64, "float32", ...
DTypeLike = numpy.typing.DTypeLike

# How a sample between two input samples is taken: "bilinear" (the smooth
# programs) or "nearest".
Rule = Literal["bilinear", "nearest"]

ErrorType = TypeVar("ErrorType", bound=Error)


def file_error(path: PathLike, message: str, kind: Type[Error] = FileError) -> Error:
    """A failure about `path` as the compiled module raises them: "path : message", with .path and .message."""
    return kind(f"{os.fsdecode(path)} : {message}", message, os.fsdecode(path))


def with_detail(error: ErrorType, detail: str) -> ErrorType:
    """`error` (an Error) with `detail` added to its text: what was compared with what."""
    error.detail = detail if error.detail is None else f"{error.detail}; {detail}"
    return error


def failure(kind: Type[ErrorType], message: str, path: Optional[PathLike] = None,
            detail: Optional[str] = None) -> ErrorType:
    """An Error of class `kind` as the compiled module raises them ("path : message" or the message alone)."""
    name = None if path is None else os.fsdecode(path)
    return kind(message if name is None else f"{name} : {message}", message, name, detail=detail)


def from_os_error(error: OSError, path: PathLike, message: str) -> FileError:
    """An OSError of the standard library as the FileError of its errno: "path : message" with `path` as given,
    and the system's reason as its detail."""
    name = os.fsdecode(path)
    return file_error_class(error.errno)(f"{name} : {message}", message, name, errno=error.errno,
                                         detail=reason(error.strerror or str(error)))


def reason(text: str) -> str:
    """The system's reason for a failed call as the package's errors add it: "permission denied"."""
    return text[:1].lower() + text[1:]


@contextlib.contextmanager
def system_reasons() -> Iterator[None]:
    """The FileErrors of the block that carry an errno say the system's reason, as from_os_error's do."""
    try:
        yield
    except FileError as error:
        if error.errno is not None and error.detail is None:
            error.detail = reason(os.strerror(error.errno))
        raise


@contextlib.contextmanager
def file_errors(path: PathLike, message: str) -> Iterator[None]:
    """Every OSError of the block with an errno that is not yet an Error becomes the FileError of its errno,
    "path : message" with `path` as given (file not found., file not stored.)."""
    try:
        yield
    except Error:
        raise
    except OSError as error:
        if error.errno is None:
            raise
        raise from_os_error(error, path, message) from error
