"""centre against imcentax, imcentax-smooth, centax and centax-smooth."""
import numpy
import pytest
import tomoprep
from conftest import message_of, noise, run, run_ok, write_hipic

PROGRAMS = {"nearest": ("imcentax", "centax"), "bilinear": ("imcentax-smooth", "centax-smooth")}


def sizes(stdout):
    """The two lines a centring program prints: ((width, height), (out_width, out_height))."""
    lines = stdout.decode().splitlines()
    return tuple(tuple(int(v) for v in line.split("\t")) for line in lines)


@pytest.mark.parametrize("rule", ["nearest", "bilinear"])
def test_the_sample_stack_centres_as_the_hipic_programs_write_it(scan, projections, tmp_path, rule):
    stack = tomoprep.read_stack(projections)
    centred = tomoprep.centre(stack, 131.3, 0.02, 0, rule=rule)
    lines = "".join(f"{path} {tmp_path / path.name}\n" for path in projections)
    program = run_ok(PROGRAMS[rule][0], "131.3", "0.02", "0", stdin=lines.encode())
    assert sizes(program.stdout) == ((256, 128), centred.shape[:0:-1])
    assert centred.shape == (31, 128, 247)
    for k, path in enumerate(projections):
        expected = (tmp_path / path.name).read_bytes()
        assert centred[k].tobytes() == expected[64:], path.name
        assert numpy.array_equal(tomoprep.centre(stack[k], 131.3, 0.02, 0, rule=rule), centred[k])


# Odd cases: (name, image, base, step, null).
ODD_CASES = [
    ("width 1", noise((9, 1), seed=1), 0.0, 0.0, 0),
    ("height 1", noise((1, 13), seed=2), 6.0, 0.0, 17),
    ("one pixel", noise((1, 1), seed=3), 0.0, 0.0, 65535),
    ("steep axis", noise((40, 30), seed=4), 3.0, 0.7, 65535),
    ("negative step", noise((33, 50), seed=5), 40.25, -0.45, 12345),
    ("axis at the edge", noise((20, 20), seed=6), 0.0, 0.0, 1),
    ("axis beyond the edge at the bottom", noise((20, 20), seed=7), 2.0, -1.5, 5000),
    ("half positions", noise((16, 16), seed=8), 7.5, 0.0, 0),
    ("tiny step", noise((64, 48), seed=9), 23.7, 1e-9, 3),
]


@pytest.mark.parametrize("rule", ["nearest", "bilinear"])
@pytest.mark.parametrize("case", ODD_CASES, ids=[case[0] for case in ODD_CASES])
def test_odd_images_centre_as_the_programs_write_them(tmp_path, rule, case):
    _, image, base, step, null = case
    arguments = (repr(base), repr(step), str(null))
    write_hipic(tmp_path / "in.img", image)
    hipic = run_ok(PROGRAMS[rule][0], *arguments, tmp_path / "in.img", tmp_path / "out.img")
    tomoprep.write_tiff(tmp_path / "in.tif", image)
    tiff = run_ok(PROGRAMS[rule][1], *arguments, tmp_path / "in.tif", tmp_path / "out.tif")
    centred = tomoprep.centre(image, base, step, null, rule=rule)
    assert sizes(hipic.stdout)[1] == sizes(tiff.stdout)[1] == centred.shape[::-1]
    assert centred.tobytes() == (tmp_path / "out.img").read_bytes()[64:]
    assert numpy.array_equal(centred, tomoprep.read_tiff(tmp_path / "out.tif"))


@pytest.mark.parametrize("bits", [1, 4, 8])
@pytest.mark.parametrize("rule", ["nearest", "bilinear"])
def test_uint8_images_centre_as_centax_writes_shallow_tiffs(scan, tmp_path, bits, rule):
    run_ok("transmap", scan / "dark.img", scan / "flat.img", scan / "proj_0004.img", bits, tmp_path / "in.tif")
    null = (1 << bits) - 1
    run_ok(PROGRAMS[rule][1], "128.6", "-0.03", null, tmp_path / "in.tif", tmp_path / "out.tif")
    image = tomoprep.read_tiff(tmp_path / "in.tif")
    assert image.dtype == numpy.uint8
    centred = tomoprep.centre(image, 128.6, -0.03, null, rule=rule)
    assert centred.dtype == numpy.uint8
    assert numpy.array_equal(centred, tomoprep.read_tiff(tmp_path / "out.tif"))
    stack = numpy.stack([image, image[::-1].copy()])
    assert numpy.array_equal(tomoprep.centre(stack, 128.6, -0.03, null, rule=rule, threads=2)[0], centred)


@pytest.mark.parametrize("rule", ["nearest", "bilinear"])
def test_threads_give_the_bits_of_one_thread(projections, rule):
    stack = tomoprep.read_stack(projections[:5])
    one = tomoprep.centre(stack, 129.0, 0.05, 7, rule=rule, threads=1)
    for threads in (2, 3, 16):
        assert numpy.array_equal(tomoprep.centre(stack, 129.0, 0.05, 7, rule=rule, threads=threads), one)
        assert numpy.array_equal(tomoprep.centre(stack[2], 129.0, 0.05, 7, rule=rule, threads=threads), one[2])
    narrow = (stack >> 8).astype(numpy.uint8)
    one = tomoprep.centre(narrow, 129.0, 0.05, 7, rule=rule, threads=1)
    assert numpy.array_equal(tomoprep.centre(narrow, 129.0, 0.05, 7, rule=rule, threads=3), one)


def test_an_empty_stack_gives_an_empty_result():
    one = tomoprep.centre(numpy.zeros((10, 10), numpy.uint16), 5, 0)
    assert tomoprep.centre(numpy.zeros((0, 10, 10), numpy.uint16), 5, 0).shape == (0,) + one.shape


def test_errors_are_those_of_the_programs(scan, tmp_path):
    image = tomoprep.read_img(scan / "proj_0000.img")
    for arguments in [("300", "0.02", "0"), ("-5", "0", "0"), ("nan", "0", "0"), ("131", "inf", "0"),
                      ("131", "0", "65536"), ("131", "0", "-1")]:
        program = run("imcentax", *arguments, scan / "proj_0000.img", tmp_path / "x.img")
        with pytest.raises(tomoprep.BadValueError) as failure:
            tomoprep.centre(image, float(arguments[0]), float(arguments[1]), int(arguments[2]))
        assert failure.value.message == message_of(program).splitlines()[-1]
        assert isinstance(failure.value, ValueError) and failure.value.path is None
    with pytest.raises(tomoprep.BadValueError, match="bad null value"):
        tomoprep.centre(image.astype(numpy.uint8), 131, 0, 256)
    with pytest.raises(ValueError, match="rule"):
        tomoprep.centre(image, 131, 0, rule="cubic")
    for bad, what in [(image.astype(numpy.int32) - 70000, "outside 0 to 65535"),
                      (image[numpy.newaxis, numpy.newaxis], "2 dimensions"), ("image", "numpy array")]:
        with pytest.raises(TypeError, match=what):
            tomoprep.centre(bad, 131, 0)


def test_results_are_fresh_arrays(projections):
    stack = tomoprep.read_stack(projections[:2])
    first = tomoprep.centre(stack, 131.3, 0.02)
    second = tomoprep.centre(stack, 131.3, 0.02)
    first[...] = 0
    assert second.any() and not numpy.shares_memory(first, second)
    assert first.flags.c_contiguous and first.flags.writeable


@pytest.mark.parametrize("rule", ["nearest", "bilinear"])
def test_out_takes_the_result(projections, rule):
    stack = tomoprep.read_stack(projections[:3])
    expected = tomoprep.centre(stack, 131.3, 0.02, 9, rule=rule)
    out = numpy.full_like(expected, 1234)
    for threads in (1, 2):
        assert tomoprep.centre(stack, 131.3, 0.02, 9, rule=rule, threads=threads, out=out) is out
        assert numpy.array_equal(out, expected)
    narrow = (stack >> 8).astype(numpy.uint8)
    out8 = numpy.zeros(expected.shape, numpy.uint8)
    tomoprep.centre(narrow, 131.3, 0.02, 9, rule=rule, out=out8)
    assert numpy.array_equal(out8, tomoprep.centre(narrow, 131.3, 0.02, 9, rule=rule))
    for bad in [numpy.zeros(expected.shape[1:], numpy.uint16), numpy.zeros(expected.shape, numpy.uint8),
                numpy.zeros(expected.shape[::-1], numpy.uint16).T, expected.tolist()]:
        with pytest.raises(TypeError, match=r"out must be .* of shape \(3, 128, 247\)"):
            tomoprep.centre(stack, 131.3, 0.02, 9, rule=rule, out=bad)
    readonly = numpy.zeros_like(expected)
    readonly.flags.writeable = False
    with pytest.raises(TypeError, match="writeable"):
        tomoprep.centre(stack, 131.3, 0.02, 9, rule=rule, out=readonly)
    with pytest.raises(ValueError, match="share memory"):
        tomoprep.centre(stack, 131.3, 0.02, 9, rule=rule, out=stack.reshape(-1)[:expected.size].reshape(expected.shape))


def centred_both_ways(image, base, step, rule):
    """The float64 image centred with null 0 and NaN, and its uint16 samples centred with null 0 and 65535."""
    floats = tomoprep.centre(image.astype(numpy.float64), base, step, 0, rule=rule)
    nans = tomoprep.centre(image.astype(numpy.float64), base, step, rule=rule)
    low = tomoprep.centre(image, base, step, 0, rule=rule)
    high = tomoprep.centre(image, base, step, 65535, rule=rule)
    return floats, nans, low, high


@pytest.mark.parametrize("base, step", [(131.3, 0.02), (120.0, -0.15), (200.7, 0.6)])
def test_float_images_are_centred_by_the_same_geometry(projections, base, step):
    image = tomoprep.read_img(projections[3])
    # Nearest: the same samples, and NaN (or null) exactly where the programs write their null value.
    floats, nans, low, high = centred_both_ways(image, base, step, "nearest")
    assert floats.dtype == nans.dtype == numpy.float64 and floats.shape == low.shape
    assert numpy.array_equal(floats, low.astype(numpy.float64))
    outside = (low == 0) & (high == 65535)
    assert numpy.array_equal(numpy.isnan(nans), outside) and outside.any()
    # Bilinear: where the null value takes no part, the blend that the programs round; NaN where no
    # neighbour lies inside; between, the neighbours inside only, so never the null value's pull.
    floats, nans, low, high = centred_both_ways(image, base, step, "bilinear")
    untouched = low == high
    assert numpy.array_equal(numpy.floor(nans[untouched] + 0.5), low[untouched].astype(numpy.float64))
    outside = (low == 0) & (high == 65535)
    assert numpy.array_equal(numpy.isnan(nans), outside) and outside.any()
    edge = ~untouched & ~outside
    assert edge.any() and (nans[edge] >= image.min()).all() and (nans[edge] <= image.max()).all()


@pytest.mark.parametrize("dtype", [numpy.float32, numpy.float64])
@pytest.mark.parametrize("rule", ["bilinear", "nearest"])
def test_float_images_keep_their_dtype_and_take_any_null(dtype, rule):
    stack = noise((3, 20, 30), seed=4).astype(dtype) / dtype(7)  # fractions: normalised data
    centred = tomoprep.centre(stack, 10.2, 0.4, rule=rule)
    assert centred.dtype == dtype and numpy.isnan(centred).any()
    marked = tomoprep.centre(stack, 10.2, 0.4, -1.5, rule=rule)
    assert numpy.array_equal(numpy.isnan(centred), marked == dtype(-1.5))
    assert numpy.array_equal(centred[~numpy.isnan(centred)], marked[~numpy.isnan(centred)])
    # Each image as it is alone, on any number of threads.
    for k in range(3):
        assert numpy.array_equal(tomoprep.centre(stack[k], 10.2, 0.4, rule=rule, threads=1), centred[k],
                                 equal_nan=True)
    # A constant image stays that constant wherever a source pixel falls, the image's edge included.
    flat = tomoprep.centre(numpy.full((20, 30), 0.75, dtype), 10.2, 0.4, rule=rule)
    assert numpy.allclose(flat[~numpy.isnan(flat)], 0.75, rtol=1e-15, atol=0)
    out = numpy.empty_like(centred)
    assert tomoprep.centre(stack, 10.2, 0.4, rule=rule, out=out) is out
    assert numpy.array_equal(out, centred, equal_nan=True)


def test_the_tooth_scan_is_centred_as_float32(tooth):
    projections = tooth[0]
    centred = tomoprep.centre(projections, 320.3, 0.0, rule="nearest")
    assert centred.dtype == numpy.float32
    samples = tomoprep.centre(numpy.zeros(projections.shape[1:], numpy.uint16), 320.3, 0.0, rule="nearest")
    assert centred.shape[1:] == samples.shape
    # Along an upright axis the nearest rule moves whole columns: the fractions are kept as they are.
    half = (centred.shape[-1] - 1) // 2
    assert numpy.array_equal(centred[:, :, half], projections[:, :, 320])
