"""find_axis against the line that tomoprep-find-axis prints."""
import pathlib
import warnings

import numpy
import pytest
import tomoprep
from conftest import message_of, run, run_ok, write_hipic
from mirror_pairs import mirror_scan, worst_row_error

DATA = pathlib.Path(__file__).parent / "data"

# Sample scans of two projections (0 and 180 degrees): width, height, base, step, and the program's options.
SCANS = {
    "left of the middle, tilted": (192, 96, 70.6, -0.04, ()),
    "at the middle, upright": (160, 80, 80.2, 0, ()),
    "the tutorial's, tilted": (256, 128, 131.3, 0.02, ()),
    "right of the middle, tilted the other way": (256, 128, 180.2, -0.03, ()),
    "odd size, steeply tilted": (241, 67, 150.8, 0.1, ("-s", "0.12")),
    "small": (33, 9, 16.4, 0.05, ()),
}


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    made = {}
    for name, (width, height, base, step, _) in SCANS.items():
        directory = tmp_path_factory.mktemp("scan")
        run_ok("tomoprep-make-sample-scan", directory, width, height, 2, base, step, 5)
        made[name] = [directory / "dark.img", directory / "flat.img", directory / "proj_0000.img",
                      directory / "proj_0001.img"]
    return made


def printed(axis):
    return "%lf\t%lf\t%18.16lf\n" % axis[:3]


def max_step_of(options):
    return float(options[1]) if options else 0.05


@pytest.mark.parametrize("name", SCANS)
def test_the_axis_is_the_programs_line(scans, name):
    options = SCANS[name][4]
    paths = scans[name]
    line = run_ok("tomoprep-find-axis", *options, *paths).stdout.decode()
    base, step, rms = line.rstrip("\n").split("\t")
    axis = tomoprep.find_axis(*paths, max_step=max_step_of(options))
    assert isinstance(axis, tomoprep.Axis)
    assert ("%lf" % axis.base, "%lf" % axis.step, "%18.16lf" % axis.rms) == (base, step, rms)
    assert 0 < axis.base_error < 0.5 and 0 < axis.step_error < 0.05
    assert printed(axis) == line
    arrays = [tomoprep.read_img(path) for path in paths]
    assert tomoprep.find_axis(*arrays, max_step=max_step_of(options)) == axis
    dark, flat, proj0, proj180 = paths
    assert tomoprep.find_axis(dark, flat, proj0, dark, flat, proj180, max_step=max_step_of(options)) == axis


def test_six_images_with_their_own_dark_and_flat(scans):
    # Images of another scan of the same size serve as the 180-degree dark and flat.
    first, second = scans["the tutorial's, tilted"], scans["right of the middle, tilted the other way"]
    six = [first[0], first[1], first[2], second[0], second[1], first[3]]
    line = run_ok("tomoprep-find-axis", "-v", *six)
    assert printed(tomoprep.find_axis(*six)) == line.stdout.decode()
    assert line.stderr.decode().startswith("uncertainty: B +- ")


@pytest.mark.parametrize("max_step", ["0", "0.01", "0.2", "1"])
def test_max_step_is_the_programs_s(scans, max_step):
    paths = scans["the tutorial's, tilted"]
    line = run_ok("tomoprep-find-axis", "-s", max_step, *paths).stdout.decode()
    assert printed(tomoprep.find_axis(*paths, max_step=float(max_step))) == line
    if float(max_step).is_integer():
        assert printed(tomoprep.find_axis(*paths, max_step=int(max_step))) == line


def test_every_thread_count_gives_the_same_axis_and_progress_follows_the_parts(scans):
    for name in ("right of the middle, tilted the other way", "small"):
        paths = scans[name]
        axes = {tomoprep.find_axis(*paths, threads=threads) for threads in (1, 2, 3, 7, None)}
        assert len(axes) == 1

        # The coarse bands (8, or one a row below 8 rows), then the smoothing of both maps for both fits (4).
        calls = []
        tomoprep.find_axis(*paths, threads=2, progress=lambda done, total: calls.append((done, total)))
        bands = min(8, SCANS[name][1])
        assert calls[-1] == (4, 4) and (bands, bands) in calls
        assert [total for _, total in calls] == sorted(total for _, total in calls)[::-1]
        assert all(0 <= done <= total for done, total in calls)

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    with pytest.raises(Stop):
        tomoprep.find_axis(*paths, progress=stop)


def test_errors_are_the_programs(scans, tmp_path):
    paths = scans["the tutorial's, tilted"]
    missing = [paths[0], paths[1], tmp_path / "none.img", paths[3]]
    program = run("tomoprep-find-axis", *missing)
    with pytest.raises(tomoprep.FileMissingError) as failure:
        tomoprep.find_axis(*missing)
    assert str(failure.value) == message_of(program)

    program = run("tomoprep-find-axis", "-s", "-1", *paths)
    for max_step in (-1, -0.01, float("nan"), float("inf")):
        with pytest.raises(tomoprep.BadValueError) as failure:
            tomoprep.find_axis(*paths, max_step=max_step)
        assert str(failure.value) == message_of(program) == "bad max-step (a number, 0 or more)."

    # Values in column 0 only: no axis of the searched range mirrors a value onto one.
    edge = numpy.zeros((10, 20), numpy.uint16)
    edge[:, 0] = 900
    images = [numpy.full((10, 20), 100, numpy.uint16), numpy.full((10, 20), 2000, numpy.uint16), edge, edge]
    files = [write_hipic(tmp_path / f"{k}.img", image) for k, image in enumerate(images)]
    program = run("tomoprep-find-axis", *files)
    assert message_of(program) == "no axis compares the specimen."
    for given in (files, images):
        with pytest.raises(tomoprep.BadValueError) as failure:
            tomoprep.find_axis(*given)
        assert str(failure.value) == message_of(program)

    white = write_hipic(tmp_path / "white.img", numpy.full((128, 256), 65535, numpy.uint16))
    six = [paths[0], paths[1], paths[2], white, paths[1], paths[3]]
    program = run("tomoprep-find-axis", *six)
    with pytest.raises(tomoprep.BadValueError) as failure:
        tomoprep.find_axis(*six)
    assert str(failure.value) == message_of(program)
    assert failure.value.label == "projection from 180 degree"


def test_wrong_arguments(scans):
    paths = scans["small"]
    arrays = [tomoprep.read_img(path) for path in paths]
    with pytest.raises(TypeError, match="four images .* or six"):
        tomoprep.find_axis(*paths[:3])
    with pytest.raises(TypeError, match="four images .* or six"):
        tomoprep.find_axis(*paths, paths[0])
    with pytest.raises(TypeError, match="all as arrays or all as paths"):
        tomoprep.find_axis(arrays[0], arrays[1], arrays[2], paths[3])
    with pytest.raises(TypeError, match="max_step"):
        tomoprep.find_axis(*paths, max_step="0.1")
    with pytest.raises(ValueError, match="threads"):
        tomoprep.find_axis(*paths, threads=0)
    with pytest.raises(tomoprep.BadValueError, match="image size not match"):
        tomoprep.find_axis(arrays[0], arrays[1], arrays[2], arrays[3][:, 1:])


# ------------------------------ exact mirror pairs, real data

# width, height, axis (fraction of the width in the middle row), step, in view
MIRROR_CASES = [
    (512, 128, 0.3, 0.0, True),
    (512, 128, 0.7, 0.0, True),
    (512, 128, 0.5, 0.012, True),
    (512, 128, 0.8, -0.021, False),
    (64, 48, 0.4, 0.03, True),
    (640, 2, 0.46, 0.0, False),
    (2048, 256, 0.3, -0.05, False),
    (200, 900, 0.55, 0.02, True),
]


@pytest.mark.parametrize("dtype", [numpy.uint16, numpy.float32, numpy.float64])
@pytest.mark.parametrize("case", MIRROR_CASES, ids=lambda case: "%dx%d-%s-%s-%s" % case)
def test_mirror_pairs_integer_and_real(case, dtype):
    width, height, at, step, in_view = case
    scan = mirror_scan(width, height, at, step, in_view, seed=width + height, dtype=dtype)
    with warnings.catch_warnings():
        warnings.simplefilter("error", tomoprep.AxisWarning)
        axis = tomoprep.find_axis(scan.dark, scan.flat, scan.proj0, scan.proj180)
    assert worst_row_error(axis.base, axis.step, scan, height) <= 0.15
    if height >= 64:
        assert abs(axis.step - step) <= 0.0005
    # Stacks of darks and flats count as their mean; normalised projections as they are.
    stacked = tomoprep.find_axis(numpy.stack([scan.dark] * 3), numpy.stack([scan.flat] * 2), scan.proj0,
                                 scan.proj180)
    assert stacked.base == pytest.approx(axis.base, abs=1e-6)
    dark, flat = scan.dark.astype(float), scan.flat.astype(float)
    normalised = [(image.astype(float) - dark) / (flat - dark) for image in (scan.proj0, scan.proj180)]
    assert tomoprep.find_axis(*normalised, normalised=True).base == pytest.approx(axis.base, abs=1e-6)


def test_a_second_axis_that_fits_as_well_is_named():
    # The same two spheres in both views: mirrored about the middle, or about either sphere, they match.
    width, height = 256, 64
    y, x = numpy.mgrid[0:height, 0:width]
    value = numpy.zeros((height, width))
    for cx in (70, 186):
        value += 0.02 * numpy.sqrt(numpy.maximum(25.0 ** 2 - (x - cx) ** 2 - (y - 32) ** 2, 0))
    random = numpy.random.default_rng(3)
    dark = numpy.full((height, width), 100.0)
    flat, proj0, proj180 = (100 + mean + numpy.sqrt(mean) * random.standard_normal(mean.shape)
                            for mean in (numpy.full((height, width), 10000.0), 10000 * numpy.exp(-value),
                                         10000 * numpy.exp(-value)))
    with pytest.warns(tomoprep.AxisWarning, match="another axis fits nearly as well"):
        axis = tomoprep.find_axis(dark, flat, proj0, proj180)
    assert axis.second is not None and axis.second[2] < 1.5


def test_the_tooth_scan():
    # TomoPy's tooth: float32 samples with fractions, 10 darks and 10 flats, 2 rows (data/README.md).
    tooth = numpy.load(DATA / "tooth_pair.npz")
    projections, flats, darks, theta = tooth["projections"], tooth["flats"], tooth["darks"], tooth["theta"]
    axis = tomoprep.find_axis(projections, flats, darks, theta=theta)
    assert axis.pair == (0, 3)  # 0 and 179.0055 degrees
    assert axis.pair_off_180 == pytest.approx(-0.9945, abs=1e-4)
    assert axis.base + axis.step * 0.5 == pytest.approx(295.57, abs=0.1)
    assert axis.base_error < 0.1
    same = tomoprep.find_axis(darks, flats, projections[0], projections[3])
    assert same[:3] == axis[:3]
    assert tomoprep.find_axis(projections, flats, darks, theta) == axis
    with pytest.raises(TypeError, match="one image per angle"):
        tomoprep.find_axis(projections, flats, darks, theta=theta[:3])


@pytest.mark.parametrize("at", [0.04, 0.95])
def test_an_axis_outside_the_range_is_never_passed_off_as_found(at):
    scan = mirror_scan(512, 64, at, 0.0, True, seed=4)
    with pytest.warns(tomoprep.AxisWarning, match="no axis mirrors the specimen well"):
        tomoprep.find_axis(scan.dark, scan.flat, scan.proj0, scan.proj180)


def test_a_featureless_pair_or_one_too_small_to_fit_is_never_passed_off_as_found():
    for shape, expected in (((16, 64), "another axis fits nearly as well"),
                            ((3, 3), "the fit compared no pixel pairs")):
        dark, flat, proj = (numpy.full(shape, value) for value in (0.0, 1000.0, 500.0))
        with pytest.warns(tomoprep.AxisWarning, match=expected):
            tomoprep.find_axis(dark, flat, proj, proj)


# ------------------------------ the mirrored image

def test_mirrored_reads_the_image_bilinearly_at_the_mirror_point():
    image = numpy.arange(20.0).reshape(4, 5) ** 1.5
    seen = tomoprep.mirrored(image, 2.3, 0.1)
    # Off the image: NaN.
    off = [[1, 1, 1, 0, 0], [1, 0, 0, 0, 0], [1, 0, 0, 0, 0], [1, 1, 0, 1, 1]]
    assert (numpy.isnan(seen) == numpy.array(off, bool)).all()
    # The value at the mirror point x' = c x + t y + 2 B / m, y' = t x - c y - t B, to the last bit.
    known = {(0, 3): "0x1.0c34f0c27b6a7p+2", (1, 1): "0x1.4d6024aeb260ep+4", (2, 4): "0x1.6687a6becbdc9p+5",
             (3, 2): "0x1.28391b75c535ap+6"}
    for (y, x), value in known.items():
        assert seen[y, x] == float.fromhex(value)

    # A plane is read exactly as it lies (bilinear), at the mirror point.
    base, step = 14.6, -0.03
    y, x = numpy.mgrid[0:30, 0:40].astype(float)
    plane = 3 * x + 0.5 * y
    m = step * step + 1
    c, t = (step * step - 1) / m, 2 * step / m
    mx, my = c * x + t * y + 2 * base / m, t * x - c * y - t * base
    seen = tomoprep.mirrored(plane, base, step)
    inside = (mx >= 0) & (mx <= 39) & (my >= 0) & (my <= 29)
    assert (numpy.isfinite(seen) == inside).all() and 0 < inside.sum() < inside.size
    assert numpy.allclose(seen[inside], (3 * mx + 0.5 * my)[inside], rtol=0, atol=1e-12)


def test_mirrored_about_the_middle_is_the_exact_mirror_image():
    image = numpy.random.default_rng(3).random((6, 9))
    assert numpy.array_equal(tomoprep.mirrored(image, 4.0, 0.0), image[:, ::-1])
    # A quarter pixel off the middle: the last column's mirror falls off, the rest lie halfway between two.
    seen = tomoprep.mirrored(image, 3.75, 0.0)
    assert numpy.isnan(seen[:, 8]).all()
    columns = numpy.arange(8)
    assert numpy.array_equal(seen[:, :8], 0.5 * image[:, 7 - columns] + 0.5 * image[:, 8 - columns])


def test_mirrored_spreads_a_missing_value_to_the_pixels_whose_four_samples_hold_it():
    image = numpy.ones((5, 7))
    image[2, 3] = numpy.nan
    seen = tomoprep.mirrored(image, 3.0, 0.0)  # (x, y) reads columns 6 - x and 7 - x (5, 6 at most), y and y + 1
    assert list(zip(*numpy.nonzero(numpy.isnan(seen)))) == [(1, 3), (1, 4), (2, 3), (2, 4)]
    for image in (numpy.ones(4), numpy.ones((2, 2, 2))):
        with pytest.raises(TypeError, match="2 dimensions"):
            tomoprep.mirrored(image, 1.0, 0.0)
    assert tomoprep.mirrored(numpy.ones((0, 3)), 1.0, 0.0).shape == (0, 3)
