"""Output files that a failed or stopped write never leaves half made.

    with output_file("scan.h5", inputs=paths) as temporary:
        ...   # write the whole file at `temporary` and close it

This is the library's output file, as the programs and write_img/write_tiff
use it: the file is written at a temporary path beside the output,
".NAME.NNNNNN.tmp" (six random digits) after the file it is to become, and
takes the output's name only when the block ends without an exception. An
output that exists is replaced whole, with its permission bits, and is put on
the disk first (fsync of the new file before the rename, of the directory
after it), so that even a power loss leaves the old file or the new one.

Any exception in the block (a failed write, KeyboardInterrupt, the exception
of a signal handler) removes the temporary file and leaves an existing output
byte for byte as it was; so does a stopping signal that ends a program which
installed the library's handlers. The temporary file is created, renamed and
removed inside compiled calls, which no Python signal handler interrupts.

Refused before anything is created, as the programs refuse them: an output
that is one of the run's `inputs`, whatever the spelling or link
(BadValueError, "output is an input."); a directory; an existing file that
this process may not write, such as another user's write-protected file
("file not stored."). An existing output that is not a regular file (a
device, a FIFO) is written directly.
"""

import contextlib
import os
from typing import Iterator, Sequence

from . import _convert, _tomoprep
from ._common import PathLike, system_reasons

STOPPING_SIGNALS = _tomoprep.stopping_signals


@contextlib.contextmanager
def output_file(path: PathLike, inputs: Sequence[PathLike] = ()) -> Iterator[str]:
    """Yields the path to write for `path` (a temporary one, or a device itself); see the module's description.

    A symbolic link as `path` is followed: the file it names is replaced,
    from beside that file, so that the rename stays on one file system.
    """
    with system_reasons():
        output = _tomoprep.OutputFile(_convert.path(path, "output"),
                                      [_convert.path(name, "input") for name in inputs])
    try:
        yield os.fsdecode(output.write_path)
    except BaseException:
        output.abandon()
        raise
    with system_reasons():
        output.commit()
