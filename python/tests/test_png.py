"""tomoprep-png (tomoprep.png, build/python/tomoprep-png): a HiPic image and the
TIFF files the suite makes of it give the same picture, whatever their bits per
sample, byte order or compression; the picture has the image's size times
--scale, in grey or, with --axis, in colour; the grey scale; --help, --version;
the refusals, with the programs' messages for the files they cannot read.

Run by ctest (python.test_png), or by hand after the release build:

    PYTHONPATH=build/python TOMOPREP_BIN=build/bin /usr/bin/python3 -m pytest python/tests/test_png.py

The pictures are read back here by a reader of their own (one IDAT chunk,
filter 0 on every row: what the command writes), and every failure prints the
command's status, standard output and standard error.
"""
import os
import resource
import struct
import zlib

import numpy
import pytest
import tomoprep
from conftest import (Run, hipic_bytes, noise, package_command, run, run_ok, strip_with_surplus_bytes, tiffcp,
                      write_hipic)

USAGE = ("usage : tomoprep-png in.img|in.tif out.png {low high} {--scale N} {--axis base step | "
         "--mirror in180 base step}")
RED = (255, 40, 40)


def png(*arguments, **options):
    return Run(package_command("tomoprep-png", *arguments, **options))


def png_ok(*arguments, **options):
    result = png(*arguments, **options)
    assert (result.status, result.stdout, result.stderr) == (0, b"", b""), result
    return result


def picture(path):
    """The pixels of a PNG that tomoprep-png wrote: (rows, columns) grey or (rows, columns, 3) RGB, uint8."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    chunks, at = [], 8
    while at < len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind, payload = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        assert struct.unpack_from(">I", data, at + 8 + length)[0] == zlib.crc32(kind + payload), kind
        chunks.append((kind, payload))
        at += 12 + length
    assert [kind for kind, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"]
    width, height, depth, colour_type, *_ = struct.unpack(">IIBBBBB", chunks[0][1])
    assert depth == 8 and colour_type in (0, 2)
    channels = 3 if colour_type == 2 else 1
    rows = numpy.frombuffer(zlib.decompress(chunks[1][1]), numpy.uint8).reshape(height, 1 + width * channels)
    assert (rows[:, 0] == 0).all()  # filter: none
    pixels = rows[:, 1:]
    return pixels.reshape(height, width, 3) if channels == 3 else pixels


def smooth_image():
    """37 x 11, every sample value somewhere between 0 and 65535."""
    return numpy.fromfunction(lambda y, x: (x * 1777 + y * 5003) % 65536, (11, 37), dtype=numpy.int64)


def test_a_hipic_image_and_its_tiff_file_give_the_same_picture(tmp_path):
    write_hipic(tmp_path / "a.img", smooth_image(), b"comment")
    run_ok("fromimg", "a.img", "a.tif", cwd=tmp_path)
    png_ok("a.img", "img.png", cwd=tmp_path)
    png_ok("a.tif", "tif.png", cwd=tmp_path)
    assert (tmp_path / "tif.png").read_bytes() == (tmp_path / "img.png").read_bytes()
    pixels = picture(tmp_path / "img.png")
    assert pixels.shape == (11, 37)  # grey, the image's size


@pytest.fixture(scope="module")
def maps(tmp_path_factory):
    """projmap's TIFF files of one image at every depth, and toimg's HiPic file of each."""
    directory = tmp_path_factory.mktemp("maps")
    write_hipic(directory / "d.img", numpy.full((7, 29), 100))
    write_hipic(directory / "i.img", numpy.fromfunction(lambda y, x: 4000 + 10 * x, (7, 29), dtype=numpy.int64))
    write_hipic(directory / "t.img",
                numpy.fromfunction(lambda y, x: 300 + (x * 131 + y * 977) % 3500, (7, 29), dtype=numpy.int64))
    for bits in range(1, 17):
        run_ok("projmap", "d.img", "i.img", "t.img", bits, f"v{bits}.tif", cwd=directory)
        run_ok("toimg", f"v{bits}.tif", f"v{bits}.img", cwd=directory)
    return directory


@pytest.mark.parametrize("bits", range(1, 17))
def test_every_bits_per_sample_reads_as_toimg_reads_it(maps, tmp_path, bits):
    # toimg's HiPic file holds the samples toimg read: its picture must be the TIFF's.
    png_ok(maps / f"v{bits}.tif", tmp_path / "tif.png", "--scale", "3")
    png_ok(maps / f"v{bits}.img", tmp_path / "img.png", "--scale", "3")
    assert (tmp_path / "tif.png").read_bytes() == (tmp_path / "img.png").read_bytes()
    assert picture(tmp_path / "tif.png").shape == (21, 87)


@pytest.mark.parametrize("bits", [1, 3, 8, 12, 16])
@pytest.mark.parametrize("order", ["-B", "-L"])
def test_either_byte_order_and_any_strip_height_give_the_same_picture(maps, tmp_path, bits, order):
    png_ok(maps / f"v{bits}.tif", tmp_path / "written.png", "100", "60000")
    for rows in ("1", "3"):
        tiffcp(maps / f"v{bits}.tif", tmp_path / "copy.tif", "-c", "none", order, "-r", rows)
        png_ok(tmp_path / "copy.tif", tmp_path / "copy.png", "100", "60000")
        assert (tmp_path / "copy.png").read_bytes() == (tmp_path / "written.png").read_bytes(), (order, rows)


# (tiffcp's horizontal predictor takes 8 and 16 bits per sample only.)
@pytest.mark.parametrize("compression, bits", [("lzw", 1), ("lzw", 8), ("lzw", 12), ("lzw", 16), ("lzw:2", 8),
                                               ("lzw:2", 16), ("packbits", 1), ("packbits", 12), ("packbits", 16)])
def test_a_compressed_tiff_gives_the_picture_of_the_uncompressed_one(maps, tmp_path, compression, bits):
    tiffcp(maps / f"v{bits}.tif", tmp_path / "packed.tif", "-c", compression)
    png_ok(maps / f"v{bits}.tif", tmp_path / "plain.png", "--axis", "14", "0.1")
    png_ok(tmp_path / "packed.tif", tmp_path / "packed.png", "--axis", "14", "0.1")
    assert (tmp_path / "packed.png").read_bytes() == (tmp_path / "plain.png").read_bytes()


def test_samples_from_low_to_high_become_black_to_white(tmp_path):
    write_hipic(tmp_path / "a.img", [[0, 100, 1100, 2100, 4100, 5000]])
    png_ok(tmp_path / "a.img", tmp_path / "a.png", "100", "4100")
    assert picture(tmp_path / "a.png").tolist() == [[0, 0, 64, 128, 255, 255]]
    # Halves round to the even level: 0.5, 1.5, 2.5 -> 0, 2, 2.
    write_hipic(tmp_path / "b.img", [[1, 3, 5, 510]])
    png_ok(tmp_path / "b.img", tmp_path / "b.png", "0", "510")
    assert picture(tmp_path / "b.png").tolist() == [[0, 2, 2, 255]]
    # low above high: a negative picture; low equal to high: every sample above it white.
    png_ok(tmp_path / "a.img", tmp_path / "c.png", "4100", "100")
    assert picture(tmp_path / "c.png").tolist() == [[255, 255, 191, 128, 0, 0]]
    png_ok(tmp_path / "a.img", tmp_path / "d.png", "1100", "1100")
    assert picture(tmp_path / "d.png").tolist() == [[0, 0, 0, 255, 255, 255]]


def test_without_low_and_high_the_image_spans_black_to_white(tmp_path):
    samples = noise((9, 13), 1000, 3000)
    write_hipic(tmp_path / "a.img", samples)
    png_ok(tmp_path / "a.img", tmp_path / "own.png")
    png_ok(tmp_path / "a.img", tmp_path / "given.png", int(samples.min()), int(samples.max()))
    assert (tmp_path / "own.png").read_bytes() == (tmp_path / "given.png").read_bytes()
    pixels = picture(tmp_path / "own.png")
    assert pixels.min() == 0 and pixels.max() == 255
    write_hipic(tmp_path / "flat.img", numpy.full((2, 3), 777))
    png_ok(tmp_path / "flat.img", tmp_path / "flat.png")
    assert picture(tmp_path / "flat.png").tolist() == [[0, 0, 0]] * 2


def test_scale_makes_every_pixel_a_square(tmp_path):
    write_hipic(tmp_path / "a.img", smooth_image())
    png_ok(tmp_path / "a.img", tmp_path / "one.png")
    png_ok(tmp_path / "a.img", tmp_path / "four.png", "--scale", "4")
    one, four = picture(tmp_path / "one.png"), picture(tmp_path / "four.png")
    assert four.shape == (44, 148)
    assert numpy.array_equal(four, one.repeat(4, axis=0).repeat(4, axis=1))


def test_the_axis_makes_a_colour_picture_with_its_nearest_pixel_red_in_every_row(tmp_path):
    write_hipic(tmp_path / "a.img", smooth_image())
    png_ok(tmp_path / "a.img", tmp_path / "grey.png", "0", "65535")
    png_ok(tmp_path / "a.img", tmp_path / "a.png", "0", "65535", "--axis", "18", "0.1")
    grey, pixels = picture(tmp_path / "grey.png"), picture(tmp_path / "a.png")
    assert pixels.shape == (11, 37, 3)
    red = [[x for x in range(37) if tuple(pixels[y, x]) == RED] for y in range(11)]
    assert red == [[18]] * 6 + [[19]] * 5  # 18.5 in row 5 rounds to the even column
    others = numpy.ones((11, 37), bool)
    others[numpy.arange(11), [18] * 6 + [19] * 5] = False
    assert numpy.array_equal(pixels[others], numpy.repeat(grey[others][:, numpy.newaxis], 3, axis=1))
    # Rows where the line is outside the image have no red pixel.
    png_ok(tmp_path / "a.img", tmp_path / "b.png", "--axis", "-2", "0.5", "--scale", "2")
    pixels = picture(tmp_path / "b.png")
    assert pixels.shape == (22, 74, 3)
    red_rows = sorted({y // 2 for y, x in zip(*numpy.nonzero((pixels == RED).all(axis=2)))})
    assert red_rows == list(range(3, 11))


def test_help_and_version():
    help_ = png("--help")
    assert help_.status == 0 and help_.stderr == b"", help_
    text = help_.stdout.decode()
    assert text.startswith("tomoprep-png "), help_
    assert text.endswith(f"\n\n{USAGE}\n\nThe manual page tells more: man tomoprep-png\n"), help_
    version = os.environ.get("TOMOPREP_EXPECTED_VERSION", tomoprep.__version__)
    result = png("--version")
    assert (result.status, result.stdout, result.stderr) == (0, f"tomoprep-png (tomoprep) {version}\n".encode(), b"")
    with open("/dev/full", "w") as full:
        result = png("--help", stdout=full)
    assert (result.status, result.stderr) == (1, b"output not written.\n"), result


def deflate_tiff(path):
    """A TIFF whose Compression entry (tag 259, SHORT, count 1) says Deflate, which the programs do not read."""
    tomoprep.write_tiff(path, smooth_image())
    data = path.read_bytes()
    order = "<" if data[:2] == b"II" else ">"
    entry = struct.pack(order + "HHIH", 259, 3, 1, 1)
    assert data.count(entry) == 1
    path.write_bytes(data.replace(entry, struct.pack(order + "HHIH", 259, 3, 1, 8)))
    return path


@pytest.fixture
def faulty(tmp_path):
    """A directory with a good image and files that the programs refuse."""
    write_hipic(tmp_path / "a.img", smooth_image())
    (tmp_path / "type3.img").write_bytes(struct.pack("<2sHHH4xH50x", b"IM", 0, 2, 2, 3) + bytes(8))
    (tmp_path / "short.img").write_bytes(hipic_bytes(smooth_image())[:200])
    (tmp_path / "text.txt").write_bytes(b"not an image\n")
    deflate_tiff(tmp_path / "deflate.tif")
    return tmp_path


@pytest.mark.parametrize("arguments", [
    [], ["a.img"], ["-h"], ["a.img", "-"], ["-", "a.png"], ["a.img", "a.png", "1"],
    ["a.img", "a.png", "--scale"], ["a.img", "a.png", "--scale", "0"], ["a.img", "a.png", "--scale", "65"],
    ["a.img", "a.png", "--axis", "1"], ["a.img", "a.png", "low", "high"], ["a.img", "a.png", "--colour"],
    ["a.img", "a.png", "nan", "1"], ["a.img", "a.png", "0", "inf"], ["a.img", "a.png", "--scale", "inf"],
    ["a.img", "a.png", "--axis", "nan", "0"], ["--help", "a.img"], ["--version", "a.img", "a.png"],
])
def test_a_command_line_it_cannot_take_gives_the_usage(faulty, arguments):
    result = png(*arguments, cwd=faulty)
    assert (result.status, result.stdout, result.stderr) == (1, b"", f"{USAGE}\n".encode()), result
    assert not (faulty / "a.png").exists()


@pytest.mark.parametrize("name, message, program", [
    ("missing.img", "file not found.", "imcentax"),
    ("type3.img", "bad image type.", "imcentax"),
    ("short.img", "unexpected end of file.", "imcentax"),
    ("text.txt", "bad magic number.", "toimg"),
    ("deflate.tif", "unknown image compression method.", "toimg"),
])
def test_a_file_it_cannot_read_gives_the_programs_message(faulty, name, message, program):
    result = png(name, "a.png", cwd=faulty)
    assert (result.status, result.stdout, result.stderr) == (1, b"", f"{name} : {message}\n".encode()), result
    arguments = ("1", "0", "0") if program == "imcentax" else ()
    assert run(program, *arguments, name, "out", cwd=faulty).stderr == result.stderr
    assert not (faulty / "a.png").exists()


def test_a_picture_that_cannot_be_stored(faulty):
    result = png("a.img", "no/such/dir/a.png", cwd=faulty)
    assert (result.status, result.stdout, result.stderr) == (1, b"", b"no/such/dir/a.png : file not stored.\n"), \
        result


def test_a_failed_write_keeps_the_old_picture_and_the_image_is_never_replaced(faulty):
    old = b"an older picture\n" * 100
    (faulty / "a.png").write_bytes(old)
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))  # noqa: E731
    result = png("a.img", "a.png", "--scale", "8", cwd=faulty, preexec_fn=limit)
    assert (result.status, result.stderr) == (1, b"a.png : file not stored.\n"), result
    assert (faulty / "a.png").read_bytes() == old
    image = (faulty / "a.img").read_bytes()
    result = png("a.img", "./a.img", cwd=faulty)
    assert (result.status, result.stdout, result.stderr) == (1, b"", b"./a.img : output is an input.\n"), result
    assert (faulty / "a.img").read_bytes() == image
    assert sorted(path.name for path in faulty.iterdir() if path.name.startswith(".")) == []


def test_a_tiff_warning_is_the_programs_and_the_picture_is_written(tmp_path):
    (tmp_path / "surplus.tif").write_bytes(strip_with_surplus_bytes())
    toimg = run_ok("toimg", "surplus.tif", "surplus.img", cwd=tmp_path)
    assert toimg.stderr.endswith(b"(warning).\n"), toimg
    result = png("surplus.tif", "a.png", cwd=tmp_path)
    assert (result.status, result.stdout, result.stderr) == (0, b"", toimg.stderr), result
    assert picture(tmp_path / "a.png").tolist() == [[0, 255]]


def test_mirror_shows_both_views_and_their_difference(tmp_path):
    # Transmittance maps (as 16-bit samples) at 0 and 180 degrees that are mirror images about a tilted axis.
    from mirror_pairs import mirror_scan
    scan = mirror_scan(96, 48, 0.42, 0.02, True, seed=5)
    paths = [tmp_path / "p0.img", tmp_path / "p180.img"]
    for path, image in zip(paths, (scan.proj0, scan.proj180)):
        transmittance = tomoprep.transmittance(scan.dark, scan.flat, image)
        tomoprep.write_img(path, numpy.clip(numpy.rint(transmittance * 30000), 0, 65535).astype(numpy.uint16))
    for name, base in (("good", scan.base), ("bad", scan.base + 6)):
        png_ok(paths[0], tmp_path / f"{name}.png", "--mirror", paths[1], base, scan.step)
    good, bad = picture(tmp_path / "good.png"), picture(tmp_path / "bad.png")
    assert good.shape == (48, 3 * 96 + 8)
    assert (good[:, 96:100] == 255).all() and (good[:, 196:200] == 255).all()
    difference = good[:, 200:].astype(float)
    seen = difference[difference > 0]  # black where the mirror falls off the image
    assert abs(numpy.median(seen) - 128) <= 2
    assert numpy.abs(seen - 128).mean() < numpy.abs(bad[:, 200:][bad[:, 200:] > 0] - 128.0).mean() / 2
    assert png(paths[0], tmp_path / "x.png", "--mirror", paths[1], "1").status == 1
    assert png(paths[0], tmp_path / "x.png", "--axis", "1", "0", "--mirror", paths[1], "1", "0").status == 1
