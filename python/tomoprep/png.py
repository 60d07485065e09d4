"""tomoprep-png: a HiPic or grey TIFF image as an 8-bit PNG picture, for looking at it.

    tomoprep-png in.img|in.tif out.png [low high] [--scale N] [--axis base step]
    tomoprep-png in000 out.png [low high] [--scale N] --mirror in180 base step
    tomoprep-png --help | --version

The image is read as the programs read it (tomoprep.read_stack: a HiPic file,
or the first image of a grey TIFF file of 1 to 16 bits per sample,
uncompressed, LZW or PackBits, in either byte order). Samples from low to high
(default: the image's own smallest and largest) are spread over black to
white, as stored (a WhiteIsZero TIFF is not inverted). --scale N enlarges
every pixel to N x N. --axis marks the line column = base + step * row in red
(the pixel nearest to it in every row). --mirror in180 base step shows, side
by side, the image (the 0-degree projection), in180 (the 180-degree one)
mirrored about that axis, and their difference (tomoprep.mirror_picture): with
a good axis the difference is flat grey. The PNG is encoded here, with zlib.

The picture is written beside its path and takes its name only once complete
(tomoprep.safe_output), so a failed write keeps an older picture; a picture
path that names the image is refused ("output is an input.").

A fault prints one line on standard error and exits 1: the usage line for a
command line it cannot take, otherwise "path : text." (the programs' messages
for the image read). A TIFF warning goes to standard error in the same form,
and the picture is written all the same.
"""
from __future__ import annotations

import math
import os
import struct
import sys
import warnings
import zlib
from typing import Any, List, Optional, Sequence, Tuple

import numpy
from numpy.typing import NDArray

import tomoprep
from tomoprep.safe_output import output_file

NAME = "tomoprep-png"
USAGE = ("usage : tomoprep-png in.img|in.tif out.png {low high} {--scale N} {--axis base step | "
         "--mirror in180 base step}")
DESCRIPTION = """\
tomoprep-png writes a HiPic image or a grey TIFF image (1 to 16 bits per
sample, uncompressed, LZW or PackBits) as an 8-bit PNG, for looking at it.
Samples from low to high (default: the image's smallest and largest) become
black to white; --scale N enlarges every pixel to N x N, and --axis base step
draws the axis column = base + step * row in red. --mirror in180 base step
shows the image, in180 mirrored about that axis, and their difference."""
SCALE_LIMIT = 64  # largest --scale
AXIS_COLOUR = (255, 40, 40)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PNG_GREY, PNG_RGB = 0, 2  # colour types of the IHDR chunk


class UsageError(Exception):
    """A command line that the command cannot take: the usage line, status 1."""


class Options:
    """The command line: input and output paths, the grey scale, --scale and --axis."""

    def __init__(self, image: str, picture: str, low: Optional[float], high: Optional[float], scale: int,
                 axis: Optional[Tuple[float, float]], mirror: Optional[Tuple[str, float, float]] = None) -> None:
        self.image = image  # path of the HiPic or TIFF image
        self.picture = picture  # path of the PNG to write
        self.low = low  # sample shown black; None: the image's smallest
        self.high = high  # sample shown white; None: the image's largest
        self.scale = scale  # picture pixels per image pixel, across and down
        self.axis = axis  # (base, step) of the axis drawn, or None
        self.mirror = mirror  # (path of the 180-degree image, base, step), or None


def take_option(args: List[str], name: str, count: int) -> Optional[List[str]]:
    """Removes `name` and the `count` values after it from `args`; returns the values (None without it)."""
    if name not in args:
        return None
    at = args.index(name)
    values = args[at + 1:at + 1 + count]
    if len(values) < count:
        raise UsageError
    del args[at:at + 1 + count]
    return values


def number(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise UsageError from None
    if not math.isfinite(value):
        raise UsageError
    return value


def options_of(given: Sequence[str]) -> Options:
    """The Options of the arguments after --help and --version have been ruled out."""
    args = list(given)
    scale_value = take_option(args, "--scale", 1)
    scale = int(number(scale_value[0])) if scale_value else 1
    axis_values = take_option(args, "--axis", 2)
    axis = (number(axis_values[0]), number(axis_values[1])) if axis_values else None
    mirror_values = take_option(args, "--mirror", 3)
    mirror = None
    if mirror_values:
        if axis is not None or mirror_values[0].startswith("-"):
            raise UsageError
        mirror = (mirror_values[0], number(mirror_values[1]), number(mirror_values[2]))
    if len(args) not in (2, 4) or any(arg.startswith("-") for arg in args[:2]) or not 1 <= scale <= SCALE_LIMIT:
        raise UsageError
    low: Optional[float] = None
    high: Optional[float] = None
    if len(args) == 4:
        low, high = number(args[2]), number(args[3])
        if not math.isfinite(high - low):
            raise UsageError
    return Options(args[0], args[1], low, high, scale, axis, mirror)


def read_image(path: str) -> Tuple[NDArray[Any], List[str]]:
    """The samples of a HiPic or TIFF file (2-D uint8 or uint16) and the lines of its warnings."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", tomoprep.TiffWarning)
        samples = tomoprep.read_stack([path])[0]
    return samples, [str(warning.message) for warning in caught
                     if issubclass(warning.category, tomoprep.TiffWarning)]


def grey_levels(samples: NDArray[Any], low: float, high: float) -> NDArray[numpy.uint8]:
    """Samples from `low` to `high` as 0 to 255 (below black, above white), rounded half to even.

    The arithmetic is the same float64 operations in the same order for every
    sample, (sample - low) * 255 / (high - low), so the levels do not depend
    on how the samples are stored.
    """
    span = (high - low) or 1
    with numpy.errstate(over="ignore"):
        levels: NDArray[numpy.float64] = (samples.astype(numpy.float64) - low) * 255 / span
    return numpy.clip(numpy.rint(levels), 0, 255).astype(numpy.uint8)


def picture_of(levels: NDArray[numpy.uint8], scale: int,
               axis: Optional[Tuple[float, float]]) -> NDArray[numpy.uint8]:
    """The pixels, each scale x scale: (rows, columns) grey, or (rows, columns, 3) with the axis drawn."""
    if axis is not None:
        height, width = levels.shape
        levels = numpy.repeat(levels[:, :, numpy.newaxis], 3, axis=2)
        rows = numpy.arange(height)
        columns = numpy.rint(axis[0] + axis[1] * rows)
        inside = (columns >= 0) & (columns < width)
        levels[rows[inside], columns[inside].astype(numpy.intp)] = AXIS_COLOUR
    return levels.repeat(scale, axis=0).repeat(scale, axis=1)


def png_chunk(kind: bytes, payload: bytes) -> bytes:
    chunk = kind + payload
    return struct.pack(">I", len(payload)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def png_bytes(pixels: NDArray[numpy.uint8]) -> bytes:
    """A PNG file of 8-bit grey or RGB pixels: every row with filter 0 (none), one IDAT chunk."""
    height, width = pixels.shape[:2]
    rows = pixels.reshape(height, -1)
    raw = numpy.hstack([numpy.zeros((height, 1), numpy.uint8), rows]).tobytes()
    header = struct.pack(">IIBBBBB", width, height, 8, PNG_RGB if pixels.ndim == 3 else PNG_GREY, 0, 0, 0)
    return (PNG_SIGNATURE + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(raw, 9))
            + png_chunk(b"IEND", b""))


def say(text: str) -> None:
    """Prints `text` on standard output; a lost write ends the command with "output not written."."""
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError:
        sys.stderr.write("output not written.\n")
        os._exit(1)  # the interpreter's own flush at exit would fail again


def fail(line: str) -> int:
    sys.stderr.write(line + "\n")
    return 1


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command with `argv` (default: sys.argv[1:]); returns the exit status."""
    args = sys.argv[1:] if argv is None else list(argv)
    if args == ["--help"]:
        say(f"{DESCRIPTION}\n\n{USAGE}\n\nThe manual page tells more: man {NAME}")
        return 0
    if args == ["--version"]:
        say(f"{NAME} (tomoprep) {tomoprep.__version__}")
        return 0
    try:
        options = options_of(args)
    except UsageError:
        return fail(USAGE)
    try:
        samples, warning_lines = read_image(options.image)
    except tomoprep.Error as error:
        return fail(str(error))
    inputs = [options.image]
    if options.mirror is not None:
        try:
            samples180, more_lines = read_image(options.mirror[0])
        except tomoprep.Error as error:
            return fail(str(error))
        if samples180.shape != samples.shape:
            return fail(f"{options.mirror[0]} : image size not match.")
        warning_lines += more_lines
        inputs.append(options.mirror[0])
    for line in warning_lines:
        sys.stderr.write(line + "\n")
    if options.mirror is not None:
        levels = tomoprep.mirror_picture(samples, samples180, options.mirror[1], options.mirror[2], options.low,
                                         options.high)
        pixels = picture_of(levels, options.scale, None)
    else:
        low: float
        high: float
        if options.low is None or options.high is None:
            low, high = int(samples.min()), int(samples.max())
        else:
            low, high = options.low, options.high
        pixels = picture_of(grey_levels(samples, low, high), options.scale, options.axis)
    try:
        with output_file(options.picture, inputs=inputs) as temporary:
            with open(temporary, "wb") as f:
                f.write(png_bytes(pixels))
    except tomoprep.BadValueError as error:  # the picture would replace its image
        return fail(str(error))
    except OSError:
        return fail(f"{options.picture} : file not stored.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
