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
    assert str(failure.value) == "image size not match."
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
