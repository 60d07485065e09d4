"""axisfit against the program's printed table."""
import numpy
import pytest
import tomoprep
from conftest import message_of, noise, run, run_ok, write_hipic

GRID = {"base": (112, 0.25, 129), "step": (-0.05, 0.005, 21)}
GRID_ARGUMENTS = ("112", "0.25", "129", "-0.05", "0.005", "21")


def printed(rms, bases, steps):
    """The module's table in the program's format: every entry that is not NaN, S outer, B inner."""
    return "".join("%lf\t%lf\t%18.16lf\n" % (bases[j], steps[i], rms[i, j])
                   for i in range(len(steps)) for j in range(len(bases)) if not numpy.isnan(rms[i, j]))


def six(scan, last="proj_0030.img"):
    return [scan / "dark.img", scan / "flat.img", scan / "proj_0000.img",
            scan / "dark.img", scan / "flat.img", scan / last]


@pytest.mark.parametrize("region", [None, (0, 127), (10, 90), (100, 5, 200, 120), (131, 0, 131, 127)])
def test_the_table_is_the_programs_from_paths_and_arrays(scan, region):
    paths = six(scan)
    program = run_ok("axisfit", *paths, *(region or ()), *GRID_ARGUMENTS)
    rms, bases, steps = tomoprep.axisfit(*paths, **GRID, region=region)
    assert rms.shape == (21, 129) and bases.shape == (129,) and steps.shape == (21,)
    assert printed(rms, bases, steps) == program.stdout.decode()
    arrays = [tomoprep.read_img(path) for path in paths]
    assert printed(*tomoprep.axisfit(*arrays, **GRID, region=region)) == program.stdout.decode()


def test_argmin_finds_the_programs_best_line(scan):
    program = run_ok("axisfit", *six(scan), *GRID_ARGUMENTS)
    best = min(program.stdout.decode().splitlines(), key=lambda line: float(line.split("\t")[2]))
    rms, bases, steps = tomoprep.axisfit(*six(scan), **GRID)
    i, j = numpy.unravel_index(numpy.argmin(rms), rms.shape)
    assert "%lf\t%lf\t%18.16lf" % (bases[j], steps[i], rms[i, j]) == best


def test_grid_points_without_a_compared_pair_are_nan(scan):
    # Axes far left of the image mirror every pixel outside it: no line.
    arguments = ("-400", "50", "12", "-0.5", "0.25", "5")
    program = run_ok("axisfit", *six(scan), *arguments)
    rms, bases, steps = tomoprep.axisfit(*six(scan), base=(-400, 50, 12), step=(-0.5, 0.25, 5))
    assert numpy.isnan(rms).any() and not numpy.isnan(rms).all()
    assert printed(rms, bases, steps) == program.stdout.decode()


def test_odd_images(tmp_path):
    # One column, then an image whose projections hold missing values.
    for shape, grid in [((7, 1), ((0, 0.5, 3), (-1, 1, 3))), ((20, 30), ((10, 0.5, 21), (-0.2, 0.1, 5)))]:
        images = [noise(shape, 0, 100, seed=1), noise(shape, 150, 60000, seed=2), noise(shape, 50, 60000, seed=3),
                  noise(shape, 0, 100, seed=4), noise(shape, 150, 60000, seed=5), noise(shape, 50, 60000, seed=6)]
        paths = [write_hipic(tmp_path / f"{k}.img", image) for k, image in enumerate(images)]
        arguments = [str(v) for axis in grid for v in axis]
        program = run_ok("axisfit", *paths, *arguments)
        assert printed(*tomoprep.axisfit(*paths, base=grid[0], step=grid[1])) == program.stdout.decode()
        assert printed(*tomoprep.axisfit(*images, base=grid[0], step=grid[1])) == program.stdout.decode()


def test_errors_are_the_programs(scan, tmp_path):
    paths = six(scan)
    for region in [(0, 128), (5, 4), (-1, 3), (0, 0, 256, 10), (3, 0, 2, 10), (0, 2**70)]:
        program = run("axisfit", *paths, *region, *GRID_ARGUMENTS)
        for images in (paths, [tomoprep.read_img(p) for p in paths]):
            with pytest.raises(tomoprep.BadValueError) as failure:
                tomoprep.axisfit(*images, **GRID, region=region)
            assert str(failure.value) == message_of(program) == "bad image area."
    # No pixel with a value at 180 degrees: "no normal data." names the angle.
    write_hipic(tmp_path / "dark.img", numpy.full((128, 256), 65535, numpy.uint16))
    bad = paths[:3] + [tmp_path / "dark.img"] + paths[4:]
    program = run("axisfit", *bad, *GRID_ARGUMENTS)
    for images in (bad, [tomoprep.read_img(p) for p in bad]):
        with pytest.raises(tomoprep.BadValueError) as failure:
            tomoprep.axisfit(*images, **GRID)
        assert str(failure.value) == message_of(program)
        assert failure.value.label == "projection from 180 degree" and failure.value.path is None
    write_hipic(tmp_path / "small.img", noise((4, 4)))
    program = run("axisfit", *paths[:5], tmp_path / "small.img", *GRID_ARGUMENTS)
    with pytest.raises(tomoprep.BadValueError) as failure:
        tomoprep.axisfit(*paths[:5], tmp_path / "small.img", **GRID)
    assert str(failure.value) == message_of(program)
    arrays = [tomoprep.read_img(p) for p in paths]
    with pytest.raises(tomoprep.BadValueError, match="image size not match"):
        tomoprep.axisfit(*arrays[:5], noise((4, 4)), **GRID)
    with pytest.raises(TypeError, match="all as arrays or all as paths"):
        tomoprep.axisfit(*arrays[:5], paths[5], **GRID)
    with pytest.raises(TypeError, match="region"):
        tomoprep.axisfit(*paths, **GRID, region=(1, 2, 3))
    with pytest.raises(TypeError, match="base must be"):
        tomoprep.axisfit(*paths, base=(1, 2), step=GRID["step"])
