"""read_img, write_img, read_tiff, write_tiff and read_stack against the programs' files."""
import threading
import time
import warnings

import numpy
import pytest
import tomoprep
from conftest import hipic_bytes, message_of, noise, run, run_ok, strip_with_surplus_bytes, tiffcp, write_hipic


def test_read_img_gives_the_files_samples_and_comment(scan):
    image, comment = tomoprep.read_img(scan / "proj_0000.img", comment=True)
    data = (scan / "proj_0000.img").read_bytes()
    assert image.dtype == numpy.uint16 and image.shape == (128, 256)
    assert comment == "projection 0 of 31 at 0.000000 degrees"
    assert image.tobytes() == data[64 + len(comment):]
    assert image.flags.owndata or image.base is not None
    assert image.flags.writeable


def test_write_img_writes_the_bytes_of_toimg(scan, tmp_path):
    # fromimg turns the comment into the description; toimg turns it back.
    run_ok("fromimg", scan / "proj_0003.img", tmp_path / "p.tif")
    run_ok("toimg", tmp_path / "p.tif", tmp_path / "toimg.img")
    image, description = tomoprep.read_tiff(tmp_path / "p.tif", description=True)
    tomoprep.write_img(tmp_path / "module.img", image, description)
    assert (tmp_path / "module.img").read_bytes() == (tmp_path / "toimg.img").read_bytes()
    assert (tmp_path / "module.img").read_bytes() == (scan / "proj_0003.img").read_bytes()


@pytest.mark.parametrize("length", [0, 1, 65535, 65536, 70000])
def test_write_img_cuts_the_comment_as_toimg_does(tmp_path, length):
    samples = noise((3, 5))
    description = "d" * length
    tomoprep.write_tiff(tmp_path / "in.tif", samples, description)
    run_ok("toimg", tmp_path / "in.tif", tmp_path / "toimg.img")
    tomoprep.write_img(tmp_path / "module.img", samples, description)
    assert (tmp_path / "module.img").read_bytes() == (tmp_path / "toimg.img").read_bytes()


def test_write_img_of_uint8_samples_is_toimg_of_an_8_bit_tiff(tmp_path):
    samples = noise((4, 7), high=256).astype(numpy.uint8)
    tomoprep.write_tiff(tmp_path / "in.tif", samples)
    run_ok("toimg", tmp_path / "in.tif", tmp_path / "toimg.img")
    tomoprep.write_img(tmp_path / "module.img", samples)
    assert (tmp_path / "module.img").read_bytes() == (tmp_path / "toimg.img").read_bytes()


def test_comment_bytes_survive_a_round_trip(tmp_path):
    comment = b"caf\xc3\xa9 \xff\xfe raw"
    write_hipic(tmp_path / "c.img", noise((2, 2)), comment)
    image, text = tomoprep.read_img(tmp_path / "c.img", comment=True)
    assert text.startswith("café ")
    tomoprep.write_img(tmp_path / "back.img", image, text)
    assert (tmp_path / "back.img").read_bytes() == (tmp_path / "c.img").read_bytes()


def test_write_tiff_writes_the_bytes_of_fromimg(scan, tmp_path):
    run_ok("fromimg", scan / "proj_0007.img", tmp_path / "fromimg.tif")
    image, comment = tomoprep.read_img(scan / "proj_0007.img", comment=True)
    tomoprep.write_tiff(tmp_path / "module.tif", image, comment)
    assert (tmp_path / "module.tif").read_bytes() == (tmp_path / "fromimg.tif").read_bytes()


def test_write_tiff_without_description_is_fromimg_of_an_image_without_comment(tmp_path):
    samples = noise((1, 1))
    write_hipic(tmp_path / "one.img", samples)
    run_ok("fromimg", tmp_path / "one.img", tmp_path / "fromimg.tif")
    tomoprep.write_tiff(tmp_path / "module.tif", samples)
    assert (tmp_path / "module.tif").read_bytes() == (tmp_path / "fromimg.tif").read_bytes()


def tiff_variants(source, directory, bits):
    """`source` as the programs' reader takes it in every encoding tiffcp writes for `bits`."""
    variants = {"plain": source}
    encodings = {"lzw": ["-c", "lzw"], "packbits": ["-c", "packbits"], "fill-order-2": ["-f", "lsb2msb"],
                 "big-endian": ["-B"], "lzw-strips": ["-c", "lzw", "-r", "3"]}
    if bits in (8, 16):  # tiffcp writes the predictor for these depths only
        encodings.update({"lzw-predictor": ["-c", "lzw:2"], "lzw-predictor-strips": ["-c", "lzw:2", "-r", "3"]})
    for name, options in encodings.items():
        variants[name] = tiffcp(source, directory / f"{source.stem}-{name}.tif", *options)
    return variants


@pytest.mark.parametrize("bits", range(1, 17))
def test_read_tiff_gives_the_samples_toimg_stores(scan, tmp_path, bits):
    # projmap writes a TIFF of every depth; toimg stores its samples as they are.
    run_ok("projmap", scan / "dark.img", scan / "flat.img", scan / "proj_0011.img", bits, tmp_path / "p.tif")
    for name, path in tiff_variants(tmp_path / "p.tif", tmp_path, bits).items():
        run_ok("toimg", path, tmp_path / "toimg.img")
        expected, comment = tomoprep.read_img(tmp_path / "toimg.img", comment=True)
        image, description, depth = tomoprep.read_tiff(path, description=True, bits=True)
        assert depth == bits, name
        assert image.dtype == (numpy.uint8 if bits <= 8 else numpy.uint16), name
        assert numpy.array_equal(image, expected), name
        assert description == comment, name


def test_read_tiff_without_description_gives_none(tmp_path):
    tomoprep.write_tiff(tmp_path / "t.tif", noise((2, 3)))
    assert tomoprep.read_tiff(tmp_path / "t.tif", description=True)[1] is None


@pytest.mark.parametrize("bits", [1, 3, 7, 8, 12, 16])
def test_write_tiff_bits_masks_and_reads_back(tmp_path, bits):
    samples = noise((5, 9))
    tomoprep.write_tiff(tmp_path / "t.tif", samples, "range", bits=bits)
    image, depth = tomoprep.read_tiff(tmp_path / "t.tif", bits=True)
    assert depth == bits
    assert numpy.array_equal(image, samples & ((1 << bits) - 1))


def test_reader_warnings_are_python_warnings_with_the_programs_line(tmp_path):
    path = tmp_path / "surplus.tif"
    path.write_bytes(strip_with_surplus_bytes())
    toimg = run_ok("toimg", path, tmp_path / "out.img")
    with pytest.warns(tomoprep.TiffWarning) as caught:
        image = tomoprep.read_tiff(path)
    assert image.tolist() == [[7, 9]]
    assert [str(w.message) for w in caught] == [toimg.stderr.decode().rstrip("\n")]
    assert issubclass(tomoprep.TiffWarning, UserWarning)
    with pytest.warns(tomoprep.TiffWarning):
        stack = tomoprep.read_stack([path, path], threads=2)
    assert stack.shape == (2, 1, 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error", tomoprep.TiffWarning)
        with pytest.raises(tomoprep.TiffWarning):
            tomoprep.read_tiff(path)


def test_read_stack_of_hipic_files_equals_every_file(projections):
    stack = tomoprep.read_stack(projections)
    assert stack.shape == (31, 128, 256) and stack.dtype == numpy.uint16
    for k, path in enumerate(projections):
        assert numpy.array_equal(stack[k], tomoprep.read_img(path))


def test_read_stack_mixes_hipic_and_tiff_files_of_any_encoding(scan, tmp_path, projections):
    run_ok("fromimg", projections[1], tmp_path / "p1.tif")
    lzw = tiffcp(tmp_path / "p1.tif", tmp_path / "p1-lzw.tif", "-c", "lzw:2")
    stack = tomoprep.read_stack([projections[0], lzw, str(projections[2]), bytes(projections[3])])
    for k in range(4):
        assert numpy.array_equal(stack[k], tomoprep.read_img(projections[k]))


def test_read_stack_of_shallow_tiffs_is_uint8(scan, tmp_path):
    paths = []
    for k, bits in enumerate([3, 8, 5]):
        run_ok("transmap", scan / "dark.img", scan / "flat.img", scan / f"proj_000{k}.img", bits,
               tmp_path / f"t{k}.tif")
        paths.append(tmp_path / f"t{k}.tif")
    stack = tomoprep.read_stack(paths)
    assert stack.dtype == numpy.uint8
    for k, path in enumerate(paths):
        assert numpy.array_equal(stack[k], tomoprep.read_tiff(path))
    run_ok("transmap", scan / "dark.img", scan / "flat.img", scan / "proj_0000.img", 9, tmp_path / "t9.tif")
    assert tomoprep.read_stack(paths + [tmp_path / "t9.tif"]).dtype == numpy.uint16


def test_stack_info_tells_what_read_stack_gives_from_the_headers(scan, projections, tmp_path):
    run_ok("transmap", scan / "dark.img", scan / "flat.img", projections[0], 5, tmp_path / "t5.tif")
    run_ok("transmap", scan / "dark.img", scan / "flat.img", projections[0], 9, tmp_path / "t9.tif")
    for paths in (projections, [tmp_path / "t5.tif"], [tmp_path / "t5.tif", tmp_path / "t9.tif"]):
        stack = tomoprep.read_stack(paths)
        assert tomoprep.stack_info(paths) == (stack.shape, stack.dtype)
    # Only the headers are read: samples missing at the end pass unseen.
    cut = tmp_path / "cut.img"
    cut.write_bytes(projections[1].read_bytes()[:1000])
    assert tomoprep.stack_info([projections[0], cut])[0] == (2,) + tomoprep.read_img(projections[0]).shape
    small = write_hipic(tmp_path / "small.img", noise((4, 4)))
    with pytest.raises(tomoprep.BadValueError) as failure:
        tomoprep.stack_info([projections[0], small])
    assert str(failure.value) == f"{small} : image size not match."


def test_read_stack_threads_give_the_bits_of_one_thread(projections, tmp_path):
    tiffs = []
    for k, path in enumerate(projections[:9]):
        run_ok("fromimg", path, tmp_path / f"{k}.tif")
        tiffs.append(tiffcp(tmp_path / f"{k}.tif", tmp_path / f"{k}-lzw.tif", "-c", "lzw:2"))
    for paths in (projections, tiffs):
        one = tomoprep.read_stack(paths, threads=1)
        for threads in (2, 3, 8, 64):
            assert numpy.array_equal(tomoprep.read_stack(paths, threads=threads), one)


def test_read_stack_fails_with_the_first_faulty_file(projections, tmp_path):
    small = write_hipic(tmp_path / "small.img", noise((4, 4)))
    tomoprep.write_tiff(tmp_path / "small.tif", noise((4, 4)))
    cut = tmp_path / "cut.img"
    cut.write_bytes(projections[5].read_bytes()[:1000])
    for paths, expected in [
        ([projections[0], small, tmp_path / "small.tif"], f"{small} : image size not match."),
        ([projections[0], tmp_path / "small.tif", small], f"{tmp_path / 'small.tif'} : image size not match."),
        ([projections[0], tmp_path / "missing.img", small], f"{tmp_path / 'missing.img'} : file not found."),
        ([projections[0], cut, projections[1]] * 3, f"{cut} : unexpected end of file."),
    ]:
        for threads in (1, 2):
            with pytest.raises(tomoprep.Error) as failure:
                tomoprep.read_stack(paths, threads=threads)
            assert str(failure.value) == expected
            assert failure.value.path == expected.split(" : ")[0]
            # One fault, one class, wherever it is raised.
            expected_class = tomoprep.BadValueError if "not match" in expected else tomoprep.FileError
            assert isinstance(failure.value, expected_class)


def test_read_stack_messages_are_those_of_imcentax(projections, tmp_path):
    small = write_hipic(tmp_path / "small.img", noise((4, 4)))
    zero = tmp_path / "zero.img"
    zero.write_bytes(hipic_bytes(noise((4, 4)))[:4] + b"\0\0" + hipic_bytes(noise((4, 4)))[6:])
    for second in (small, zero):
        imcentax = run("imcentax", "131", "0", "0", stdin=f"{projections[0]} {tmp_path / 'o1.img'}\n"
                       f"{second} {tmp_path / 'o2.img'}\n".encode())
        with pytest.raises(tomoprep.Error) as failure:
            tomoprep.read_stack([projections[0], second])
        assert str(failure.value) == message_of(imcentax)


def test_read_stack_releases_the_gil(projections):
    counts = []
    stop = threading.Event()

    def count():
        n = 0
        while not stop.is_set():
            n += 1
            if n % 1000 == 0:
                counts.append(n)

    paths = list(projections) * 40  # 1240 images: long enough for the other thread to run
    counter = threading.Thread(target=count)
    counter.start()
    try:
        time.sleep(0.05)
        before = len(counts)
        started = time.perf_counter()
        tomoprep.read_stack(paths, threads=1)
        elapsed = time.perf_counter() - started
        during = len(counts) - before
    finally:
        stop.set()
        counter.join()
    # Holding the GIL, read_stack would leave the counter at most one switch
    # interval (5 ms) of the whole call.
    assert elapsed > 0.02 and during > 0, (elapsed, during)


def test_read_stack_argument_errors():
    with pytest.raises(TypeError, match="sequence of paths"):
        tomoprep.read_stack("scan/proj_0000.img")
    with pytest.raises(ValueError, match="at least one"):
        tomoprep.read_stack([])
    with pytest.raises(TypeError, match="path must be"):
        tomoprep.read_stack([3])
    with pytest.raises(ValueError, match="threads"):
        tomoprep.read_stack(["x"], threads=0)


def test_file_errors_carry_the_programs_messages(scan, tmp_path):
    missing = tmp_path / "missing.img"
    with pytest.raises(tomoprep.FileError) as failure:
        tomoprep.read_img(missing)
    assert isinstance(failure.value, OSError) and isinstance(failure.value, tomoprep.Error)
    assert str(failure.value) == f"{missing} : file not found."
    assert failure.value.path == str(missing) and failure.value.message == "file not found."
    not_hipic = tmp_path / "x.img"
    not_hipic.write_bytes(b"II*\0" + bytes(60))
    with pytest.raises(tomoprep.FileError, match="bad magic number"):
        tomoprep.read_img(not_hipic)
    with pytest.raises(tomoprep.FileError) as failure:
        tomoprep.write_img(tmp_path / "no" / "such" / "dir.img", noise((2, 2)))
    assert failure.value.message == "file not stored."
    with pytest.raises(tomoprep.BadValueError) as failure:
        tomoprep.write_img(tmp_path / "big.img", numpy.zeros((1, 65536), numpy.uint16))
    assert str(failure.value) == "too large image size." and failure.value.path is None
    with pytest.raises(tomoprep.BadValueError, match=r"bad bits per sample \(BPS\)\."):
        tomoprep.write_tiff(tmp_path / "t.tif", noise((2, 2)), bits=17)
    # The TIFF reader's messages are those toimg prints.
    toimg = run("toimg", not_hipic, tmp_path / "o.img")
    with pytest.raises(tomoprep.FileError) as failure:
        tomoprep.read_tiff(not_hipic)
    assert str(failure.value) == message_of(toimg)
