"""What the package's modules share: the types of their signatures and the error helper.

Private to the package: users see these names in signatures (help(),
inspect.signature, a type checker), where each reads as what it stands for.
"""
from __future__ import annotations

import os
from typing import Callable, Literal, Optional, Type, Union

import numpy.typing

from .errors import Error, FileError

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

def file_error(path: PathLike, message: str, kind: Type[Error] = FileError) -> Error:
    """A failure about `path` as the compiled module raises them: "path : message", with .path and .message."""
    return kind(f"{os.fsdecode(path)} : {message}", message, os.fsdecode(path))
