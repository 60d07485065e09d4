#!/usr/bin/env python3
"""tomoprep-png: writes a HiPic image (".img") or a grey TIFF image as an 8-bit
PNG, for looking at it; installed as tomoprep-png.

    tomoprep-png in.img|in.tif out.png [low high] [--scale N] [--axis base step]
    tomoprep-png --help | --version

Samples from low to high (default: the image's own smallest and largest) are
spread over black to white, as stored (a WhiteIsZero TIFF is not inverted).
--scale N enlarges every pixel to N x N. --axis marks the line
column = base + step * row in red (the pixel nearest to it in every row).

Reads what the tomoprep programs write: HiPic files of image type 2, and the
first image of an uncompressed TIFF file with one sample of 1 to 16 bits per
pixel, in either byte order (tiffcp -c none makes one of a compressed file).
Messages go to standard error as "path : text.", with exit status 1. Uses
only the Python standard library.
"""
import os
import re
import struct
import sys
import zlib

NAME = "tomoprep-png"
VERSION = "@PROJECT_VERSION@"  # filled in by the build; see version()
USAGE = "usage : tomoprep-png in.img|in.tif out.png {low high} {--scale N} {--axis base step}"
DESCRIPTION = """\
tomoprep-png writes a HiPic image or a grey TIFF image (uncompressed, 1 to 16
bits per sample) as an 8-bit PNG, for looking at it. Samples from low to high
(default: the image's smallest and largest) become black to white; --scale N
enlarges every pixel to N x N, and --axis base step draws the axis
column = base + step * row in red."""


def fail(text, path=None):
    sys.exit(f"{path} : {text}" if path is not None else text)


def version():
    """The build writes the version in; the source tree's copy reads it from CMakeLists.txt."""
    if "@" not in VERSION:
        return VERSION
    try:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt")) as f:
            found = re.search(r"^project\(tomoprep VERSION ([0-9.]+)", f.read(), re.M)
        return found.group(1) if found else "unknown"
    except OSError:
        return "unknown"


def read_hipic(path, data):
    if len(data) < 64:
        fail("unexpected end of file.", path)
    comment_length, width, height = struct.unpack_from("<HHH", data, 2)
    (image_type,) = struct.unpack_from("<H", data, 12)
    if width == 0 or height == 0:
        fail("bad image size.", path)
    if image_type != 2:
        fail("bad image type.", path)
    first = 64 + comment_length
    count = width * height
    if len(data) < first + 2 * count:
        fail("unexpected end of file.", path)
    return width, height, struct.unpack_from(f"<{count}H", data, first)


def read_tiff(path, data):
    order = "<" if data[:2] == b"II" else ">"
    if len(data) < 8 or struct.unpack_from(order + "H", data, 2)[0] != 42:
        fail("bad magic number.", path)
    try:
        (ifd,) = struct.unpack_from(order + "I", data, 4)
        (entries,) = struct.unpack_from(order + "H", data, ifd)
        tags = {}
        for k in range(entries):
            tag, kind, count = struct.unpack_from(order + "HHI", data, ifd + 2 + 12 * k)
            size = {3: 2, 4: 4}.get(kind)
            if size is None:
                continue
            at = ifd + 10 + 12 * k
            if count * size > 4:
                (at,) = struct.unpack_from(order + "I", data, at)
            tags[tag] = struct.unpack_from(order + ("H" if size == 2 else "I") * count, data, at)
        width, height = tags[256][0], tags[257][0]
    except (struct.error, KeyError):
        fail("not a TIFF image that tomoprep-png reads.", path)
    bits = tags.get(258, (1,))[0]
    if tags.get(259, (1,))[0] != 1:
        fail("compressed TIFF (tiffcp -c none makes an uncompressed copy).", path)
    if tags.get(277, (1,))[0] != 1 or not 1 <= bits <= 16 or tags.get(339, (1,))[0] not in (1, 2):
        fail("not one grey sample of 1 to 16 bits per pixel (tomoprep's TIFF files are).", path)
    if width == 0 or height == 0 or 273 not in tags:
        fail("bad image size.", path)
    rows_per_strip = min(tags.get(278, (height,))[0], height) or height
    row_bytes = (width * bits + 7) // 8
    samples = []
    for y in range(height):
        strip, row = divmod(y, rows_per_strip)
        if strip >= len(tags[273]):
            fail("unexpected end of file.", path)
        start = tags[273][strip] + row * row_bytes
        line = data[start : start + row_bytes]
        if len(line) < row_bytes:
            fail("unexpected end of file.", path)
        if bits == 8:
            samples.extend(line)
        elif bits == 16:
            samples.extend(struct.unpack(f"{order}{width}H", line))
        else:
            value = int.from_bytes(line, "big")
            shift = 8 * row_bytes - bits
            mask = (1 << bits) - 1
            samples.extend((value >> (shift - bits * x)) & mask for x in range(width))
    return width, height, samples


def read_image(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        fail("file not found.", path)
    if data[:2] == b"IM":
        return read_hipic(path, data)
    if data[:2] in (b"II", b"MM"):
        return read_tiff(path, data)
    fail("bad magic number.", path)


def png_chunk(kind, payload):
    chunk = kind + payload
    return struct.pack(">I", len(payload)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def write_png(path, width, height, rows, colour):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    try:
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 0)))
            f.write(png_chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(png_chunk(b"IEND", b""))
    except OSError:
        fail("file not stored.", path)


def take_option(args, name, count):
    if name not in args:
        return None
    at = args.index(name)
    values = args[at + 1 : at + 1 + count]
    if len(values) < count:
        fail(USAGE)
    del args[at : at + 1 + count]
    return values


def number(text):
    try:
        return float(text)
    except ValueError:
        fail(USAGE)


def say(text):
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError:
        sys.stderr.write("output not written.\n")
        os._exit(1)


def main(args):
    if args == ["--help"]:
        say(f"{DESCRIPTION}\n\n{USAGE}\n\nThe manual page tells more: man {NAME}")
        return
    if args == ["--version"]:
        say(f"{NAME} (tomoprep) {version()}")
        return
    scale = take_option(args, "--scale", 1)
    scale = int(number(scale[0])) if scale else 1
    axis = take_option(args, "--axis", 2)
    axis = [number(v) for v in axis] if axis else None
    if len(args) not in (2, 4) or any(a.startswith("-") for a in args[:2]) or not 1 <= scale <= 64:
        fail(USAGE)
    low, high = (number(args[2]), number(args[3])) if len(args) == 4 else (None, None)
    width, height, samples = read_image(args[0])
    if low is None:
        low, high = min(samples), max(samples)
    span = (high - low) or 1
    rows = []
    for y in range(height):
        row = samples[y * width : (y + 1) * width]
        grey = [min(255, max(0, round((v - low) * 255 / span))) for v in row]
        if axis:
            pixels = [(g, g, g) for g in grey]
            x = round(axis[0] + axis[1] * y)
            if 0 <= x < width:
                pixels[x] = (255, 40, 40)
            wide = [c for p in pixels for _ in range(scale) for c in p]
        else:
            wide = [g for g in grey for _ in range(scale)]
        rows.extend([wide] * scale)
    write_png(args[1], width * scale, height * scale, rows, bool(axis))


if __name__ == "__main__":
    main(sys.argv[1:])
