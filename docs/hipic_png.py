#!/usr/bin/env python3
"""Writes a HiPic image (".img") as an 8-bit grey PNG, for looking at it.

    hipic_png.py in.img out.png [low high] [--scale N] [--axis base step]

Samples from low to high (default: the image's own smallest and largest) are
spread over black to white. --scale N enlarges every pixel to N x N.
--axis marks the line column = base + step * row in red (the pixel nearest
to it in every row). Uses only the Python standard library.
"""
import struct
import sys
import zlib


def read_hipic(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 64 or data[0:2] != b"IM":
        sys.exit(f"{path} : bad magic number.")
    comment_length, width, height = struct.unpack_from("<HHH", data, 2)
    (image_type,) = struct.unpack_from("<H", data, 12)
    if image_type != 2 or width == 0 or height == 0:
        sys.exit(f"{path} : bad image type.")
    first = 64 + comment_length
    count = width * height
    if len(data) < first + 2 * count:
        sys.exit(f"{path} : unexpected end of file.")
    samples = struct.unpack_from(f"<{count}H", data, first)
    return width, height, samples


def png_chunk(kind, payload):
    chunk = kind + payload
    return struct.pack(">I", len(payload)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def write_png(path, width, height, rows, colour):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2 if colour else 0, 0, 0, 0)))
        f.write(png_chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(png_chunk(b"IEND", b""))


def take_option(args, name, count):
    if name not in args:
        return None
    at = args.index(name)
    values = args[at + 1 : at + 1 + count]
    del args[at : at + 1 + count]
    return values


def main(args):
    scale = int((take_option(args, "--scale", 1) or ["1"])[0])
    axis = take_option(args, "--axis", 2)
    if len(args) not in (2, 4):
        sys.exit(__doc__.strip().splitlines()[2].strip())
    width, height, samples = read_hipic(args[0])
    low, high = (float(args[2]), float(args[3])) if len(args) == 4 else (min(samples), max(samples))
    span = (high - low) or 1
    rows = []
    for y in range(height):
        row = samples[y * width : (y + 1) * width]
        grey = [min(255, max(0, round((v - low) * 255 / span))) for v in row]
        if axis:
            pixels = [(g, g, g) for g in grey]
            x = round(float(axis[0]) + float(axis[1]) * y)
            if 0 <= x < width:
                pixels[x] = (255, 40, 40)
            wide = [c for p in pixels for _ in range(scale) for c in p]
        else:
            wide = [g for g in grey for _ in range(scale)]
        rows.extend([wide] * scale)
    write_png(args[1], width * scale, height * scale, rows, bool(axis))


if __name__ == "__main__":
    main(sys.argv[1:])
