"""transmittance, projection_value and quantise against transmap and projmap."""
import numpy
import pytest
import tomoprep
from conftest import message_of, noise, run, run_ok, write_hipic

FUNCTIONS = {"transmap": tomoprep.transmittance, "projmap": tomoprep.projection_value}


@pytest.mark.parametrize("program", ["transmap", "projmap"])
@pytest.mark.parametrize("bits", [1, 2, 5, 8, 9, 12, 16])
@pytest.mark.parametrize("scale", [(), ("-0.5", "0.0001"), ("0", "0.003"), ("0.25", "1e-5")])
def test_maps_are_the_programs_files_and_lines(scan, tmp_path, program, bits, scale):
    dark = tomoprep.read_img(scan / "dark.img")
    flat = tomoprep.read_img(scan / "flat.img")
    image = tomoprep.read_img(scan / "proj_0009.img")
    result = run_ok(program, scan / "dark.img", scan / "flat.img", scan / "proj_0009.img", *scale, bits,
                    tmp_path / "map.tif")
    values = FUNCTIONS[program](dark, flat, image)
    assert values.dtype == numpy.float64 and values.shape == image.shape
    samples, (low, high) = tomoprep.quantise(values, bits, *map(float, scale))
    line = "%lf\t%lf" % (low, high)
    assert result.stdout.decode() == line + "\n"
    assert samples.dtype == (numpy.uint8 if bits <= 8 else numpy.uint16)
    description = line + ("\n" + "\t".join(scale) if scale else "")
    tomoprep.write_tiff(tmp_path / "module.tif", samples, description, bits=bits)
    assert (tmp_path / "module.tif").read_bytes() == (tmp_path / "map.tif").read_bytes()


@pytest.mark.parametrize("program", ["transmap", "projmap"])
def test_missing_values_are_inf_and_sample_0(tmp_path, program):
    # Pixels whose dark level is not below both others have no value.
    dark = numpy.array([[100, 100, 100, 100, 100, 0]], numpy.uint16)
    flat = numpy.array([[4000, 100, 50, 4000, 3000, 65535]], numpy.uint16)
    image = numpy.array([[2000, 2000, 2000, 100, 3000, 1]], numpy.uint16)
    paths = [write_hipic(tmp_path / f"{name}.img", a) for name, a in [("d", dark), ("i", flat), ("t", image)]]
    result = run_ok(program, *paths, 16, tmp_path / "map.tif")
    values = FUNCTIONS[program](dark, flat, image)
    assert numpy.isinf(values[0, 1:4]).all() and (values[0, 1:4] > 0).all()
    samples, (low, high) = tomoprep.quantise(values, 16)
    assert result.stdout.decode() == "%lf\t%lf\n" % (low, high)
    assert numpy.array_equal(samples, tomoprep.read_tiff(tmp_path / "map.tif"))
    assert (samples[0, 1:4] == 0).all()


def test_a_stack_maps_as_each_image(scan, projections):
    dark = tomoprep.read_img(scan / "dark.img")
    flat = tomoprep.read_img(scan / "flat.img")
    stack = tomoprep.read_stack(projections[:4])
    for function in FUNCTIONS.values():
        values = function(dark, flat, stack)
        assert values.shape == stack.shape
        for k in range(4):
            assert values[k].tobytes() == function(dark, flat, stack[k]).tobytes()


@pytest.mark.parametrize("program", ["transmap", "projmap"])
def test_errors_come_in_the_programs_order(tmp_path, program):
    flat = noise((3, 4), 1000, 2000)
    dark = numpy.zeros((3, 4), numpy.uint16)
    paths = [write_hipic(tmp_path / f"{name}.img", a) for name, a in [("d", dark), ("i", flat), ("t", flat)]]
    # Every value the same: no range.
    same = run(program, *paths, "0", "0", "bad", tmp_path / "m.tif")
    values = FUNCTIONS[program](dark, flat, flat)
    with pytest.raises(tomoprep.BadValueError) as failure:
        tomoprep.quantise(values, 99, 0.0, 0.0)
    assert str(failure.value) == message_of(same) == "no meaningful intensity data."
    image = noise((3, 4), 1000, 2000, seed=5)
    write_hipic(tmp_path / "t.img", image)
    values = FUNCTIONS[program](dark, flat, image)
    for arguments, bits, scale in [(("0", "0", "17"), 17, (0.0, 0.0)), (("0", "0", "0"), 0, (0.0, 0.0)),
                                   (("0", "0", "8"), 8, (0.0, 0.0)), (("0", "-1", "8"), 8, (0.0, -1.0)),
                                   (("0", "nan", "8"), 8, (0.0, float("nan")))]:
        result = run(program, *paths, *arguments, tmp_path / "m.tif")
        with pytest.raises(tomoprep.BadValueError) as failure:
            tomoprep.quantise(values, bits, *scale)
        assert str(failure.value) == message_of(result)
    with pytest.raises(tomoprep.BadValueError) as failure:
        FUNCTIONS[program](dark, flat, noise((3, 5)))
    assert failure.value.message == "image size not match."
    assert str(failure.value) == "image size not match. (image: 3 x 5, dark: 3 x 4, flat: 3 x 4)"
    with pytest.raises(ValueError, match="t0 and dt"):
        tomoprep.quantise(values, 8, 0.0)
    with pytest.raises(TypeError, match="float64"):
        tomoprep.quantise(values.astype(numpy.complex128), 8)
    with pytest.raises(TypeError, match="not whole numbers"):
        FUNCTIONS[program](dark, flat, image + 0.5)


def test_quantise_takes_any_shape(scan):
    values = tomoprep.projection_value(tomoprep.read_img(scan / "dark.img"), tomoprep.read_img(scan / "flat.img"),
                                       tomoprep.read_img(scan / "proj_0001.img"))
    samples, scale = tomoprep.quantise(values, 12)
    flat_samples, flat_scale = tomoprep.quantise(values.ravel(), 12)
    assert scale == flat_scale and numpy.array_equal(samples.ravel(), flat_samples)


def missing_values_scan():
    """Three projections of 4 x 5 with an opaque pixel, a dead pixel (flat at its dark) and centring's padding."""
    dark = numpy.full((4, 5), 100, numpy.uint16)
    flat = numpy.full((4, 5), 1100, numpy.uint16)
    projections = noise((3, 4, 5), 200, 1000, seed=7)
    projections[:, 0, 0] = 90  # opaque: below the dark
    projections[:, 0, 1] = 100  # opaque: at the dark
    flat[1, 1] = 100  # dead: the flat at the dark
    flat[1, 2] = 50  # dead: the flat below the dark
    for array in (projections, dark, flat):  # the padding of centre (null 0) in all three
        array[..., 3, 4] = 0
    return projections, flat, dark


@pytest.mark.parametrize("dtype", [numpy.float32, numpy.float64])
def test_normalize_marks_opaque_pixels_and_pixels_without_a_value(dtype):
    projections, flat, dark = missing_values_scan()
    values = tomoprep.normalize(projections, flat, dark, dtype=dtype)
    assert values.dtype == dtype
    assert numpy.all(values[:, 0, :2] == 0)  # opaque: transmittance 0
    assert numpy.all(numpy.isnan(values[:, 1, 1:3])) and numpy.all(numpy.isnan(values[:, 3, 4]))
    logs = tomoprep.normalize(projections, flat, dark, log=True, dtype=dtype)
    assert numpy.all(logs[:, 0, :2] == numpy.inf)  # opaque: projection value +inf
    assert numpy.all(numpy.isnan(logs[:, 1, 1:3])) and numpy.all(numpy.isnan(logs[:, 3, 4]))
    with numpy.errstate(divide="ignore"):
        minus_log = -numpy.log(tomoprep.normalize(projections, flat, dark, dtype=numpy.float64))
    # TomoPy's minus_log of the transmittance, everywhere: exactly in float64, rounded once in float32.
    assert numpy.array_equal(logs, minus_log.astype(dtype), equal_nan=True)
    # The programs' maps keep their +inf for both.
    for function in (tomoprep.transmittance, tomoprep.projection_value):
        programs = function(dark, flat, projections)
        assert numpy.all(programs[:, 0, :2] == numpy.inf) and numpy.all(programs[:, 1, 1:3] == numpy.inf)
        assert numpy.all(programs[:, 3, 4] == numpy.inf)


def test_normalize_of_the_sample_scan_is_the_programs_values_where_they_have_one(scan):
    projections = tomoprep.read_stack(sorted(scan.glob("proj_*.img"))[:4])
    dark, flat = tomoprep.read_img(scan / "dark.img"), tomoprep.read_img(scan / "flat.img")
    values = tomoprep.normalize(projections, flat, dark, dtype=numpy.float64)
    programs = tomoprep.transmittance(dark, flat, projections)
    finite = numpy.isfinite(programs)
    assert numpy.array_equal(values[finite], programs[finite])
    logs = tomoprep.normalize(projections, flat, dark, log=True, dtype=numpy.float64)
    assert numpy.allclose(logs[finite], tomoprep.projection_value(dark, flat, projections)[finite], rtol=1e-14)


@pytest.mark.parametrize("dtype", [numpy.float32, numpy.float64])
def test_normalize_takes_float_scans_in_double(dtype):
    projections, flat, dark = missing_values_scan()
    fractions = projections.astype(dtype) + dtype(0.25)
    flats = numpy.stack([flat, flat + 1]).astype(dtype) + dtype(0.5)
    flats[:, 1, 1:3] = 100  # dead pixels: the mean flat at the dark
    darks = numpy.stack([dark, dark]).astype(dtype)
    values = tomoprep.normalize(fractions, flats, darks, dtype=numpy.float64)
    mean_dark = darks.mean(axis=0, dtype=numpy.float64)
    mean_flat = flats.mean(axis=0, dtype=numpy.float64)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        expected = 1 / ((mean_flat - mean_dark) / (fractions.astype(numpy.float64) - mean_dark))  # as transmap
    usable = (mean_dark < mean_flat) & (mean_dark < fractions)
    assert numpy.array_equal(values[usable], expected[usable])
    assert numpy.all(numpy.isnan(values[:, 1, 1:3])) and numpy.all(values[:, 0, 0] == 0)
    # Whole numbers in a float array give the integers' values.
    assert numpy.array_equal(tomoprep.normalize(projections.astype(dtype), flat, dark, dtype=numpy.float64),
                             tomoprep.normalize(projections, flat, dark, dtype=numpy.float64), equal_nan=True)


def test_normalize_of_the_tooth_scan(tooth):
    projections, flats, darks, _ = tooth
    assert projections.dtype == numpy.float32 and not numpy.array_equal(projections, numpy.rint(projections))
    values = tomoprep.normalize(projections, flats, darks, log=True, dtype=numpy.float64)
    dark = darks.mean(axis=0, dtype=numpy.float64)
    flat = flats.mean(axis=0, dtype=numpy.float64)
    with numpy.errstate(divide="ignore", invalid="ignore"):
        expected = -numpy.log(1 / ((flat - dark) / (projections.astype(numpy.float64) - dark)))
    usable = (dark < flat) & (dark < projections)
    assert usable.mean() > 0.9
    assert numpy.array_equal(values[usable], expected[usable])
    # Rounded to samples, the values would move by up to 1e-4.
    rounded = tomoprep.normalize(numpy.rint(projections), numpy.rint(flats), numpy.rint(darks), log=True,
                                 dtype=numpy.float64)
    assert numpy.nanmax(numpy.abs(rounded - values)[usable]) > 1e-5


@pytest.mark.parametrize("function, arguments, order", [
    (tomoprep.normalize, lambda p, f, d: (p, d, f), "normalize(projections, flats, darks)"),
    (tomoprep.transmittance, lambda p, f, d: (p, f, d), "transmittance(dark, flat, image)"),
])
def test_arguments_in_another_order_are_refused_with_a_hint(function, arguments, order):
    projections, flat, dark = (numpy.full((4, 5), level, numpy.uint16) for level in (500, 1000, 100))
    with pytest.raises(tomoprep.BadValueError) as raised:
        function(*arguments(projections, flat, dark))
    assert raised.value.message == "no meaningful intensity data." and order in str(raised.value)


def test_normalize_names_the_sizes_that_do_not_match():
    projections, flat, dark = missing_values_scan()
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.normalize(projections[..., :4], flat, dark)
    assert raised.value.message == "image size not match."
    assert str(raised.value) == "image size not match. (projections: 4 x 4, flats: 4 x 5, darks: 4 x 5)"
