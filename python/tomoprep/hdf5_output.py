"""HDF5 files written so that a failed write or a signal never brings HDF5 down.

    with hdf5_output("scan.h5", inputs=paths) as output:
        dataset = output.file.create_dataset(...)
        for ...:
            dataset[k] = ...
            output.check()      # stop at the first failed write, or at a signal

HDF5 (1.10, as Debian ships it) cannot close a file after a write to it has
failed: the failed close leaves an identifier that the next close, at the
latest when the interpreter exits, follows into freed memory (a segmentation
fault). So HDF5 never sees a failed write here. The file is written through
h5py's file-object driver into a sink that keeps the first error (disk full,
file too large, an I/O error), reports success to HDF5 and ignores later
writes; check() and the end of the block raise that error, and
safe_output.output_file then removes the unfinished file, leaving an existing
output as it was.

A Python signal handler that raises while HDF5 is calling into the sink, or
into any other callback of h5py's, would fail HDF5 just the same, or be lost
("Exception ignored"). So while the block runs on the main thread, the
Python handlers of the stopping signals (SIGTERM, SIGINT, SIGHUP, SIGXCPU:
KeyboardInterrupt's among them) only note the signal; its handler runs at
the next check() or at the end of the block, and the handlers are then
restored. A block should call check() often enough for Ctrl-C to stop it
soon: write_dxchange and tomoprep-to-dxchange call it after every few
projections.
"""

import contextlib
import signal
import threading
from types import FrameType
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence

from ._common import PathLike
from .errors import MissingPackageError
from .safe_output import STOPPING_SIGNALS, output_file


def require_h5py(caller: str) -> Any:
    """Imports h5py for `caller`; where it is missing, a MissingPackageError that says how to install it."""
    try:
        import h5py
    except ImportError as missing:
        line = (f"h5py is not installed: {caller} needs it "
                "(Debian's python3-h5py, or pip install tomoprep[hdf5]).")
        raise MissingPackageError(line, name="h5py") from missing
    return h5py


class _Sink:
    """The file under h5py's file-object driver: keeps the first error and never passes one to HDF5."""

    def __init__(self, temporary: str, path: PathLike) -> None:
        self.raw = open(temporary, "r+b", buffering=0)  # unbuffered: every write is done, or failed, here
        self.path = path  # the output, named in the error
        self.failure: Optional[BaseException] = None  # the first error of any call

    def _keep(self, error: Exception) -> None:
        if self.failure is None:
            self.failure = (type(error)(error.errno, error.strerror, self.path)
                            if isinstance(error, OSError) and error.errno else error)

    def seek(self, offset: int, whence: int = 0) -> int:
        try:
            return self.raw.seek(offset, whence)
        except Exception as error:
            self._keep(error)
            return offset

    def tell(self) -> int:
        try:
            return self.raw.tell()
        except Exception as error:
            self._keep(error)
            return 0

    def read(self, size: int) -> bytes:
        try:
            data = self.raw.read(size)
        except Exception as error:
            self._keep(error)
            data = b""
        # After a failure the file has holes where HDF5 believes it wrote;
        # it reads zeros there rather than fail. The file is discarded anyway.
        if self.failure is not None and len(data) < size:
            data += bytes(size - len(data))
        return data

    def write(self, data: bytes) -> int:
        if self.failure is None:
            try:
                view = memoryview(data)
                while view:
                    view = view[self.raw.write(view):]
            except Exception as error:
                self._keep(error)
        return len(data)

    def truncate(self, size: int) -> int:
        if self.failure is None:
            try:
                self.raw.truncate(size)
            except Exception as error:
                self._keep(error)
        return size

    def flush(self) -> None:
        pass  # unbuffered; output_file puts the file on the disk


class _HeldSignals:
    """Replaces the stopping signals' Python handlers by one that notes the signal for deliver()."""

    def __init__(self) -> None:
        self.handlers: Dict[int, Callable[[int, Optional[FrameType]], Any]] = {}  # signal number: the handler replaced
        self.pending: List[int] = []  # signals noted, in order of arrival

    def __enter__(self) -> "_HeldSignals":
        # Handlers run on the main thread only: a block elsewhere has none to fear.
        if threading.current_thread() is threading.main_thread():
            for number in STOPPING_SIGNALS:
                handler = signal.getsignal(number)
                if callable(handler):
                    self.handlers[number] = handler
                    signal.signal(number, self._arrived)
        return self

    def _arrived(self, number: int, frame: Optional[FrameType]) -> None:
        self.pending.append(number)

    def deliver(self) -> None:
        """Runs the handler of every signal noted so far."""
        while self.pending:
            number = self.pending.pop(0)
            self.handlers[number](number, None)

    def __exit__(self, *exception: object) -> None:
        for number, handler in self.handlers.items():
            signal.signal(number, handler)
        self.deliver()


class HDF5Output:
    """An HDF5 file being written in hdf5_output(): `file` is the h5py.File, open for writing."""

    def __init__(self, h5file: Any, sink: _Sink, held: _HeldSignals) -> None:
        self.file = h5file
        self._sink = sink
        self._held = held

    def check(self) -> None:
        """Raises the first failed write (an OSError naming the output), or runs a held signal's handler."""
        self._held.deliver()
        if self._sink.failure is not None:
            raise self._sink.failure


@contextlib.contextmanager
def hdf5_output(path: PathLike, inputs: Sequence[PathLike] = ()) -> Iterator[HDF5Output]:
    """Yields an HDF5Output on the temporary file of output_file(path, inputs).

    The file takes the name `path` once the block has ended without an
    exception, the h5py file is closed and no call to the file has failed.
    Raises as output_file, before the block, and the first failed write's
    error (an OSError naming `path`) after it. Needs h5py.
    """
    h5py = require_h5py("writing an HDF5 file")  # only here: the rest of tomoprep works without it

    with output_file(path, inputs) as temporary, _HeldSignals() as held:
        sink = _Sink(temporary, path)
        output = HDF5Output(h5py.File(sink, "w"), sink, held)
        with output.file:
            yield output
        # Closed only now that HDF5 is done with it: on a failure HDF5 may
        # still hold the sink, and the file closes when the sink is freed.
        sink.raw.close()
        output.check()
