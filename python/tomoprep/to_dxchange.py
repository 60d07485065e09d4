"""tomoprep-to-dxchange: a scan directory as one Data Exchange HDF5 file.

    tomoprep-to-dxchange SCAN_DIR OUT.h5 [--centre BASE STEP] [--first 0 --last 180]

The scan directory holds HiPic (.img) or TIFF (.tif, .tiff) files: the dark
image (named dark.*), the flat image (flat.*) and the projections (every
other image file), in name order, at angles spread evenly from --first to
--last degrees, both included. --centre centres the projections, the dark
and the flat image about the axis column = BASE + STEP * row (as centre()
does, with --rule and --null). The projections are read, centred and
written a few at a time, with a progress bar when standard error is a
terminal.
"""

import argparse
import os
import sys

import numpy

import tomoprep
from tomoprep.data_exchange import create_exchange

IMAGE_SUFFIXES = (".img", ".tif", ".tiff")
BATCH = 8  # projections read, centred and written at a time


def scan_files(directory):
    """The dark file, the flat file and the projection files of a scan directory, in name order."""
    names = sorted(name for name in os.listdir(directory)
                   if name.lower().endswith(IMAGE_SUFFIXES) and os.path.isfile(os.path.join(directory, name)))
    dark = [name for name in names if os.path.splitext(name)[0].lower() == "dark"]
    flat = [name for name in names if os.path.splitext(name)[0].lower() == "flat"]
    projections = [name for name in names if name not in dark and name not in flat]
    if len(dark) != 1 or len(flat) != 1 or not projections:
        raise SystemExit(f"tomoprep-to-dxchange: {directory} must hold one dark.*, one flat.* and at least "
                         f"one projection (.img, .tif or .tiff); found {len(dark)} dark, {len(flat)} flat, "
                         f"{len(projections)} projections")
    path = lambda name: os.path.join(directory, name)  # noqa: E731
    return path(dark[0]), path(flat[0]), [path(name) for name in projections]


class Progress:
    """A one-line progress bar on standard error, where that is a terminal."""

    def __init__(self, total, stream=sys.stderr):
        self.total = total
        self.stream = stream
        self.shown = stream.isatty()

    def update(self, done):
        if not self.shown:
            return
        width = 40
        filled = width * done // self.total if self.total else width
        self.stream.write(f"\rprojections {done:>{len(str(self.total))}}/{self.total} "
                          f"[{'#' * filled}{'.' * (width - filled)}]")
        if done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def convert(directory, output, centre=None, first=0.0, last=180.0, rule="bilinear", null=0, threads=None):
    """Writes the scan in `directory` to the Data Exchange file `output`; returns the projections' shape."""
    import h5py  # noqa: F401 (fails here, before any reading, where it is missing)

    dark_path, flat_path, projection_paths = scan_files(directory)
    count = len(projection_paths)

    def prepare(paths):
        images = tomoprep.read_stack(paths, threads=threads)
        if centre is not None:
            images = tomoprep.centre(images, centre[0], centre[1], null, rule=rule, threads=threads)
        return images

    dark = prepare([dark_path])
    flat = prepare([flat_path])
    theta = numpy.linspace(first, last, count)
    progress = Progress(count)
    shape = None
    with h5py.File(output, "w") as h5file:
        for start in range(0, count, BATCH):
            batch = prepare(projection_paths[start:start + BATCH])
            if shape is None:
                shape = batch.shape[1:]
                data = create_exchange(h5file, count, shape, batch.dtype, flat, dark, theta)
            data[start:start + len(batch)] = batch
            progress.update(start + len(batch))
    return (count,) + tuple(shape)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="tomoprep-to-dxchange",
        description="Write a scan directory of HiPic or TIFF files (dark.*, flat.*, projections in name "
                    "order) as a Data Exchange HDF5 file for TomoPy or tomocupy.")
    parser.add_argument("scan_dir", help="the scan directory")
    parser.add_argument("output", help="the HDF5 file to write (replaced if it exists)")
    parser.add_argument("--centre", nargs=2, type=float, metavar=("BASE", "STEP"),
                        help="centre every image about the axis column = BASE + STEP * row")
    parser.add_argument("--rule", choices=("bilinear", "nearest"), default="bilinear",
                        help="sampling rule of --centre (default: bilinear)")
    parser.add_argument("--null", type=int, default=0,
                        help="value of centred samples outside the image (default: 0)")
    parser.add_argument("--first", type=float, default=0.0, help="angle of the first projection (default: 0)")
    parser.add_argument("--last", type=float, default=180.0, help="angle of the last projection (default: 180)")
    parser.add_argument("--threads", type=int, default=None, help="threads (default: every processor)")
    parser.add_argument("--version", action="version", version=f"%(prog)s {tomoprep.__version__}")
    arguments = parser.parse_args(argv)
    try:
        shape = convert(arguments.scan_dir, arguments.output, arguments.centre, arguments.first, arguments.last,
                        arguments.rule, arguments.null, arguments.threads)
    except (tomoprep.Error, OSError, ImportError) as error:
        print(f"tomoprep-to-dxchange: {error}", file=sys.stderr)
        return 1
    print(f"{shape[0]}\t{shape[1]}\t{shape[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
