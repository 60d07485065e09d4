"""The exceptions and warnings of tomoprep.

Every failure of the library is one exception whose text is the line the
programs print for it ("path : message", "label : message" or the message
alone):

    Error                       base class: .message, .path, .label
      FileError                 also an OSError: a file that cannot be read or written,
                                or is not what it claims to be
        FileMissingError        also a FileNotFoundError (errno ENOENT)
        FilePermissionError     also a PermissionError (EACCES, EPERM)
        FileIsDirectoryError    also an IsADirectoryError (EISDIR)
        FileNotDirectoryError   also a NotADirectoryError (ENOTDIR)
      BadValueError             also a ValueError: a value the library cannot use
      MissingPackageError       also an ImportError: an optional package that a call
                                needs is not installed (h5py for write_dxchange)

Where a system call failed, a FileError carries its errno, strerror and
filename as an OSError does. Memory that cannot be had raises MemoryError.
Arguments of the wrong kind raise TypeError. TIFF reader warnings are
TiffWarning (a UserWarning).
"""

import errno as _errno
import os as _os
from typing import Any, Optional, Tuple, Type


class Error(Exception):
    """A failure of the tomoprep library: a file that cannot be read or written, or a value it cannot use.

    str(error) is the line the programs print for it, followed, where the
    module knows more, by what was compared with what: "image size not match.
    (projections: 501 columns, flats: 512 columns)". Attributes: message (the
    text alone, as in the programs' manual pages), path (the file the message
    is about, or None), label (what else it names, such as "projection from
    000 degree", or None) and detail (the text in parentheses, or None).
    """

    message: str
    path: Optional[str]
    label: Optional[str]
    detail: Optional[str]

    def __init__(self, line: str, message: Optional[str] = None, path: Optional[str] = None,
                 label: Optional[str] = None, errno: Optional[int] = None, detail: Optional[str] = None) -> None:
        super().__init__(line)
        self.message = line if message is None else message
        self.path = path
        self.label = label
        self.detail = detail

    def __str__(self) -> str:
        line: str = self.args[0]
        return line if self.detail is None else f"{line} ({self.detail})"

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        errno = getattr(self, "errno", None)
        return type(self), (self.args[0], self.message, self.path, self.label, errno, self.detail)


class FileError(Error, OSError):
    """A file cannot be read or written, or is not what it claims to be (also an OSError).

    Examples: "scan/x.img : file not found.", "a.tif : LZW bad code.",
    "out.img : file not stored.". Where a system call failed, errno, strerror
    and filename are those of an OSError, and the class is the OSError
    subclass of that errno (FileMissingError is a FileNotFoundError, ...);
    otherwise errno is None and filename the path.
    """

    errno: Optional[int]  # type: ignore[assignment]  # an OSError's errno may be None
    strerror: Optional[str]  # type: ignore[assignment]
    filename: Optional[str]

    def __init__(self, line: str, message: Optional[str] = None, path: Optional[str] = None,
                 label: Optional[str] = None, errno: Optional[int] = None, detail: Optional[str] = None) -> None:
        super().__init__(line, message, path, label, errno, detail)
        if errno is not None:
            self.errno = errno
            self.strerror = _os.strerror(errno)
        if path is not None:
            self.filename = path


class FileMissingError(FileError, FileNotFoundError):
    """A file that does not exist (errno ENOENT): also a FileNotFoundError."""


class FilePermissionError(FileError, PermissionError):
    """A file that may not be read or written (errno EACCES or EPERM): also a PermissionError."""


class FileIsDirectoryError(FileError, IsADirectoryError):
    """A directory where a file was wanted (errno EISDIR): also an IsADirectoryError."""


class FileNotDirectoryError(FileError, NotADirectoryError):
    """A path through something that is not a directory (errno ENOTDIR): also a NotADirectoryError."""


class BadValueError(Error, ValueError):
    """A value the library cannot use (also a ValueError).

    Examples: "bad rotation axis.", "bad null value.", "bad image area.",
    "image size not match.", "no meaningful intensity data."; path names the
    file it is about, label what else it names, each or None.
    """


class MissingPackageError(Error, ImportError):
    """An optional package that a call needs is not installed (also an ImportError).

    Example: "h5py is not installed: write_dxchange needs it (Debian's
    python3-h5py, or pip install tomoprep[hdf5])." name is the missing
    module's name, as ImportError has it.
    """

    name: Optional[str]

    def __init__(self, line: str, message: Optional[str] = None, path: Optional[str] = None,
                 label: Optional[str] = None, errno: Optional[int] = None, detail: Optional[str] = None,
                 name: Optional[str] = None) -> None:
        super().__init__(line, message, path, label, errno, detail)
        self.name = name

    def __reduce__(self) -> Tuple[Any, Tuple[Any, ...]]:
        return type(self), (self.args[0], self.message, self.path, self.label, None, self.detail, self.name)


class TiffWarning(UserWarning):
    """A TIFF file that holds more than its first image's data, which is read all the same.

    Surplus data at the end of a strip, as the programs warn ("path : text
    (warning)."), or further images in the file, which are never read.
    """


class ScanWarning(UserWarning):
    """Projections of a scan directory whose names do not share one pattern with a number (read_scan, scan_files)."""


_BY_ERRNO = {
    _errno.ENOENT: FileMissingError,
    _errno.EACCES: FilePermissionError,
    _errno.EPERM: FilePermissionError,
    _errno.EISDIR: FileIsDirectoryError,
    _errno.ENOTDIR: FileNotDirectoryError,
}


def file_error_class(errno: Optional[int]) -> Type[FileError]:
    """The FileError class of a failure whose system call failed with `errno` (None when none did)."""
    return FileError if errno is None else _BY_ERRNO.get(errno, FileError)
