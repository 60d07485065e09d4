"""tomoprep-to-dxchange: a scan directory as one Data Exchange HDF5 file.

    tomoprep-to-dxchange SCAN_DIR OUT.h5 [--centre BASE STEP] [--first 0 --last 180] [--scheduler ADDRESS]

The scan directory's files are told as read_scan tells them (dark, darkfield,
dark_pre..., flat, flatfield, flat_before, white, bright..., the other image
files as projections in natural order; --darks, --flats,
--projections take glob patterns instead), at angles spread evenly from
--first to --last degrees, both included. Every header is checked before
anything is written, and the whole scan is written in one dtype (uint16
unless every file is a TIFF of at most 8 bits). Once written, it says on
standard error what it found: "N projections, k darks, m flats, theta
first..last degrees". --first and --last that look like radians (both within
2 pi) are refused unless --no-unit-check. --centre centres the projections,
the darks and the flats about the axis column = BASE + STEP * row (as
centre() does, with --null): the projections by --rule (default bilinear),
the flats and darks by --reference-rule (default nearest). The projections are read,
centred and written a few at a time, so that a scan larger than memory is
converted, with a progress bar when standard error is a terminal.
--scheduler ADDRESS (or the environment variable TOMOPREP_SCHEDULER) reads
and centres them on a running Dask cluster instead, a batch a task, and this
process writes each batch as it comes (tomoprep.dask.write_chunks): the same
file.

The file is written under a temporary name beside OUT.h5 and renamed only
once complete (tomoprep.safe_output, tomoprep.hdf5_output). A fault prints
one line and exits 1; SIGTERM, SIGINT, SIGHUP and SIGXCPU remove the
temporary file, and the process then ends by that signal, as the programs do
(a shell reports 128 + the signal's number: 130 after Ctrl-C, 143 after
SIGTERM). OUT.h5 is left as it was in every such case.
"""

import argparse
import os
import signal
import sys
from types import FrameType
from typing import Any, Callable, Dict, List, NoReturn, Optional, Sequence, TextIO, Tuple

from numpy.typing import NDArray

import tomoprep
from tomoprep.data_exchange import create_exchange
from tomoprep._common import PathLike, Rule, file_errors
from tomoprep.hdf5_output import hdf5_output, require_h5py
from tomoprep.safe_output import STOPPING_SIGNALS
from tomoprep.scan import as_part_of_scan, scan_angles, scan_files

BATCH = 8  # projections read, centred and written at a time


class Stopped(BaseException):
    """A stopping signal arrived; raised by its handler so that every open output is removed on the way out."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal_number)
        self.signal_number = signal_number


def _stop(signal_number: int, frame: Optional[FrameType]) -> NoReturn:
    raise Stopped(signal_number)


class Progress:
    """A one-line progress bar on standard error, where that is a terminal."""

    def __init__(self, total: int, stream: TextIO = sys.stderr) -> None:
        self.total = total
        self.stream = stream
        self.shown = stream.isatty()
        self.last: Optional[int] = None  # the count shown last: reading and writing may report one count twice

    def update(self, done: int) -> None:
        if not self.shown or done == self.last:
            return
        self.last = done
        width = 40
        filled = width * done // self.total if self.total else width
        self.stream.write(f"\rprojections {done:>{len(str(self.total))}}/{self.total} "
                          f"[{'#' * filled}{'.' * (width - filled)}]")
        if done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def convert(directory: PathLike, output: PathLike, centre: Optional[Sequence[float]] = None, first: float = 0.0,
            last: float = 180.0, rule: Rule = "bilinear", null: Optional[float] = 0, threads: Optional[int] = None,
            patterns: Optional[Dict[str, str]] = None, scheduler: Optional[str] = None,
            reference_rule: Rule = "nearest", check_unit: bool = True,
            report: Optional[Callable[[str], object]] = None) -> Tuple[int, ...]:
    """Writes the scan in `directory` to the Data Exchange file `output`; returns the projections' shape.

    `patterns` maps "darks", "flats" and "projections" to glob patterns, as
    scan_files takes them. With `scheduler` (an address or a scheduler
    file) the projections are read and centred on that Dask cluster, a
    batch a task, and written here as they come (tomoprep.dask). With
    `centre`, the projections are centred by `rule`, the flats and darks by
    `reference_rule`. `report`, where given, is called with the line that
    says what the scan held, once it is written.
    """
    require_h5py("tomoprep-to-dxchange")  # fails here, before any reading, where it is missing

    angles = scan_angles(2, first, last, check_unit)  # before any file is read
    projection_paths, flat_paths, dark_paths = scan_files(directory, **(patterns or {}))
    inputs = projection_paths + flat_paths + dark_paths
    # Every header before anything is written; one dtype for the whole scan,
    # so that 16-bit files after 8-bit ones are never cut to 8 bits.
    (_, rows, columns), dtype = tomoprep.stack_info(inputs)
    count = len(projection_paths)

    def prepare(paths: List[str], done: Optional[Callable[[int, int], object]] = None,
                rule: Rule = rule) -> NDArray[Any]:
        images = as_part_of_scan(tomoprep.read_stack(paths, threads=threads, progress=done), paths, (rows, columns),
                                 dtype)
        if centre is not None:
            images = tomoprep.centre(images, centre[0], centre[1], null, rule=rule, threads=threads)
        return images

    progress = Progress(count)
    client = None
    if scheduler:
        from tomoprep import dask as tomoprep_dask  # Dask only here: the command runs without it

        client = tomoprep_dask.connect(scheduler)
    try:
        with file_errors(output, "file not stored."), hdf5_output(output, inputs) as written:
            references = prepare(flat_paths + dark_paths, rule=reference_rule)
            flats, darks = references[:len(flat_paths)], references[len(flat_paths):]
            shape = references.shape[1:]  # centring changes the width
            data = create_exchange(written.file, count, shape, dtype, flats, darks,
                                   scan_angles(count, first, last, check_unit=False))
            written.check()
            if client is None:
                for start in range(0, count, BATCH):
                    # The bar moves as the batch's files are read, through read_stack's progress
                    # (called only within this prepare, so `start` is this batch's).
                    batch = prepare(projection_paths[start:start + BATCH],
                                    lambda done, total: progress.update(start + done))
                    data[start:start + len(batch)] = batch
                    written.check()
                    progress.update(start + len(batch))
            else:
                # One thread a task unless told: the cluster runs its tasks side by side.
                projections = tomoprep_dask.stack_of(projection_paths, (rows, columns), dtype, BATCH, threads or 1)
                if centre is not None:
                    projections = tomoprep_dask.centre(projections, centre[0], centre[1], null, rule=rule,
                                                       threads=threads or 1)
                tomoprep_dask.write_chunks(projections, data, written.check, client=client,
                                           progress=lambda done, total: progress.update(done))
    finally:
        if client is not None:
            client.close()
    if report is not None:
        report(f"{count} projections, {len(dark_paths)} darks, {len(flat_paths)} flats, "
               f"theta {angles[0]:g}..{angles[-1]:g} degrees")
    return (count,) + shape


class ArgumentParser(argparse.ArgumentParser):
    """argparse with a faulty command line reported as every other fault: one line, status 1."""

    def error(self, message: str) -> NoReturn:
        self.exit(1, f"{self.prog}: {message}\n")


def arguments_of(argv: Optional[Sequence[str]]) -> argparse.Namespace:
    parser = ArgumentParser(
        prog="tomoprep-to-dxchange",
        description="Write a scan directory of HiPic or TIFF files (darks: dark, darkfield, dark_pre, ...; "
                    "flats: flat, flatfield, flat_before, white, bright, ...; the other files projections in "
                    "natural order) as a Data Exchange HDF5 file for TomoPy or tomocupy.")
    parser.add_argument("scan_dir", help="the scan directory")
    parser.add_argument("output", help="the HDF5 file to write (replaced only once complete)")
    parser.add_argument("--centre", nargs=2, type=float, metavar=("BASE", "STEP"),
                        help="centre every image about the axis column = BASE + STEP * row (BASE in columns, "
                             "from 0 at the left; STEP in columns per row)")
    parser.add_argument("--rule", choices=("bilinear", "nearest"), default="bilinear",
                        help="sampling rule of --centre for the projections (default: bilinear)")
    parser.add_argument("--reference-rule", choices=("bilinear", "nearest"), default="nearest",
                        help="sampling rule of --centre for the flats and darks (default: nearest)")
    parser.add_argument("--null", type=int, default=0,
                        help="sample value of centred samples outside the image (default: 0)")
    parser.add_argument("--first", type=float, default=0.0,
                        help="angle of the first projection in degrees (default: 0)")
    parser.add_argument("--last", type=float, default=180.0,
                        help="angle of the last projection in degrees (default: 180)")
    parser.add_argument("--no-unit-check", dest="check_unit", action="store_false",
                        help="take --first and --last as degrees even where they look like radians "
                             "(both within 2 pi)")
    for kind in ("darks", "flats", "projections"):
        parser.add_argument(f"--{kind}", metavar="PATTERN",
                            help=f"glob pattern, relative to SCAN_DIR, of the {kind} (default: by name)")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads (default: every processor; with --scheduler, of each task: 1)")
    parser.add_argument("--scheduler", metavar="ADDRESS", default=os.environ.get("TOMOPREP_SCHEDULER") or None,
                        help="compute on the Dask cluster of this scheduler (tcp://HOST:PORT, or the file of "
                             "dask-scheduler --scheduler-file; default: $TOMOPREP_SCHEDULER, else in this process)")
    parser.add_argument("--version", action="version", version=f"%(prog)s {tomoprep.__version__}")
    arguments = parser.parse_args(argv)
    if arguments.threads is not None and arguments.threads < 1:
        parser.error(f"argument --threads: must be at least 1, not {arguments.threads}")
    return arguments


def run(arguments: argparse.Namespace) -> int:
    """Converts the scan; returns the exit status."""
    patterns = {kind: getattr(arguments, kind) for kind in ("darks", "flats", "projections")
                if getattr(arguments, kind) is not None}
    try:
        shape = convert(arguments.scan_dir, arguments.output, arguments.centre, arguments.first, arguments.last,
                        arguments.rule, arguments.null, arguments.threads, patterns, arguments.scheduler,
                        arguments.reference_rule, arguments.check_unit,
                        lambda line: print(line, file=sys.stderr, flush=True))
    except Exception as error:  # every fault, whatever raised it, in one line (h5py's messages span several)
        print(f"tomoprep-to-dxchange: {' '.join(str(error).split())}", file=sys.stderr)
        return 1
    print(f"{shape[0]}\t{shape[1]}\t{shape[2]}")
    return 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = arguments_of(argv)
    for signal_number in STOPPING_SIGNALS:
        # A signal ignored by whoever started the command stays ignored.
        if signal.getsignal(signal_number) != signal.SIG_IGN:
            signal.signal(signal_number, _stop)
    try:
        return run(arguments)
    except Stopped as stopped:
        signal_number = stopped.signal_number
    # The exception and its frames are gone, so the output is closed and its
    # temporary file removed; now end as the signal would have ended the
    # command (a second signal meanwhile ends it at once).
    for stopping in STOPPING_SIGNALS:
        if signal.getsignal(stopping) == _stop:
            signal.signal(stopping, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, (signal_number,))
    os.kill(os.getpid(), signal_number)
    return 128 + signal_number  # not reached unless the signal cannot end the process


if __name__ == "__main__":
    sys.exit(main())
