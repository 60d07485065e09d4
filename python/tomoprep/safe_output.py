"""Output files that a failed or stopped write never leaves half made.

    with output_file("scan.h5", inputs=paths) as temporary:
        ...   # write the whole file at `temporary` and close it

The file is written at a temporary path beside the output, ".NAME.NNNNNN.tmp"
(six random digits) after the file it is to become, as the programs name
theirs. Only when the block ends without an exception does it take the
output's name. An output that exists is replaced whole, with its permission
bits, and is put on the disk as the programs' in-place rewrites are: fsync of
the new file before the rename, of the directory after it, so that even a
power loss leaves the old file or the new one. A new output needs no fsync:
before the rename there was nothing to lose.

Any exception in the block (a failed write, a file that is not closed without
error, KeyboardInterrupt, the exception of a signal handler) removes the
temporary file and leaves an existing output byte for byte as it was. After
SIGKILL nothing can run: the hidden file stays beside the intact output and may
be deleted.

An output that is one of the run's `inputs` (the same file by device and
inode, whatever the spelling or link, or the same resolved path) is refused
with BadValueError before anything is created.

The stopping signals (SIGTERM, SIGINT, SIGHUP, SIGXCPU) are held while the
temporary file is created and while it is renamed or removed: their handlers
run once that is done, so that a handler that raises (KeyboardInterrupt,
tomoprep-to-dxchange's) never runs between the file's creation and the code
that removes it, whichever thread of the process the signal reached.
"""

import contextlib
import errno
import os
import secrets
import signal
import stat
import threading

from ._common import file_error
from .errors import BadValueError

STOPPING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGXCPU)
OUTPUT_IS_AN_INPUT = "output is an input."


def _status(path):
    try:
        return os.stat(path)
    except OSError:
        return None


def check_output(path, inputs):
    """Raises BadValueError "output is an input." when `path` names the same file as one of `inputs`."""
    path = os.fsdecode(path)
    output = _status(path)
    for name in inputs:
        status = _status(name)
        if output is not None and status is not None:
            same = os.path.samestat(status, output)
        else:  # when neither is there (yet), by the names they resolve to
            same = output is None and status is None and os.path.realpath(name) == os.path.realpath(path)
        if same:
            raise file_error(path, OUTPUT_IS_AN_INPUT, BadValueError)


def _temporary_beside(path, target):
    """Creates an empty ".NAME.NNNNNN.tmp" beside `target` (exclusively) and returns its path."""
    directory, name = os.path.split(target)
    for _ in range(100):
        candidate = os.path.join(directory, f".{name}.{secrets.randbelow(1000000):06d}.tmp")
        try:
            descriptor = os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        except OSError as error:  # named after the output, not the hidden file
            raise type(error)(error.errno, error.strerror, path) from None
        os.close(descriptor)
        return candidate
    raise file_error(path, "no free temporary name beside it.")


def _sync(path, flags=os.O_RDONLY):
    descriptor = os.open(path, flags | os.O_CLOEXEC)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


@contextlib.contextmanager
def _sheltered():
    """A block that a stopping signal does not interrupt: its handler runs at the block's end.

    The signals are blocked on this thread, and, on the main thread (where
    Python runs every handler), their handlers are replaced for the block by
    one that notes them: in a process of several threads (a Dask client's)
    another thread takes the signal and the main thread would run its
    handler wherever it stands, mask or not. What the block does is done
    when the handler raises.
    """
    previous_mask = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    replaced = {}
    noted = []
    if threading.current_thread() is threading.main_thread():
        for number in STOPPING_SIGNALS:
            handler = signal.getsignal(number)
            if callable(handler):
                replaced[number] = handler
                signal.signal(number, lambda arrived, frame: noted.append(arrived))
    try:
        yield
    finally:
        for number, handler in replaced.items():
            signal.signal(number, handler)
        signal.pthread_sigmask(signal.SIG_SETMASK, previous_mask)
        for number in noted:
            replaced[number](number, None)


@contextlib.contextmanager
def output_file(path, inputs=()):
    """Yields the temporary path for `path`; see the module's description.

    A symbolic link as `path` is followed: the file it names is replaced,
    from beside that file, so that the rename stays on one file system.
    Raises BadValueError when `path` is one of `inputs`, IsADirectoryError when
    it is a directory, OSError (named after `path`) when no file can be
    created beside it, before the block runs. An existing `path` that is not
    a regular file (a device, a FIFO) is yielded itself.
    """
    path = os.fsdecode(path)
    check_output(path, inputs)
    target = os.path.realpath(path)
    try:
        replaced = os.stat(target)
    except FileNotFoundError:
        replaced = None
    if replaced is not None and stat.S_ISDIR(replaced.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if replaced is not None and not stat.S_ISREG(replaced.st_mode):
        # A device or a FIFO holds no file to keep, and a file renamed over
        # it would take its place: it is written directly, as the programs
        # write it.
        yield path
        return
    # `temporary` names the hidden file for as long as it exists: it is
    # created, renamed and removed where no signal's handler can interrupt.
    temporary = None
    try:
        with _sheltered():
            temporary = _temporary_beside(path, target)
        yield temporary
        if replaced is not None:
            os.chmod(temporary, stat.S_IMODE(replaced.st_mode))
            _sync(temporary)
        with _sheltered():
            os.replace(temporary, target)
            temporary = None
    except BaseException:
        with _sheltered():
            if temporary is not None:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(temporary)
        raise
    if replaced is not None:
        _sync(os.path.dirname(target), os.O_RDONLY | os.O_DIRECTORY)
