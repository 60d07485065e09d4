"""write_dxchange and tomoprep-to-dxchange: the file read back with h5py and dxchange."""
import numpy
import pytest
import tomoprep
from conftest import run_ok
from conftest import to_dxchange as command

h5py = pytest.importorskip("h5py")


def read_back(path):
    with h5py.File(path, "r") as h5file:
        return {name: h5file["exchange"][name][()] for name in ("data", "data_white", "data_dark", "theta")}, \
            h5file["exchange"]["data"].chunks


def test_write_dxchange_writes_the_arrays(scan, projections, tmp_path):
    stack = tomoprep.read_stack(projections)
    dark = tomoprep.read_img(scan / "dark.img")
    flat = tomoprep.read_img(scan / "flat.img")
    theta = numpy.linspace(0, 180, len(projections))
    tomoprep.write_dxchange(tmp_path / "scan.h5", stack, flat, dark, theta)
    content, chunks = read_back(tmp_path / "scan.h5")
    assert numpy.array_equal(content["data"], stack) and content["data"].dtype == numpy.uint16
    assert numpy.array_equal(content["data_white"], flat[numpy.newaxis])
    assert numpy.array_equal(content["data_dark"], dark[numpy.newaxis])
    assert numpy.array_equal(content["theta"], theta)
    assert chunks == (1, 128, 256)


def test_dxchange_reads_it_with_theta_in_radians(scan, projections, tmp_path):
    try:
        import dxchange
    except ImportError as missing:  # python3-dxchange, or one of its imports (tifffile, pandas)
        pytest.skip(f"dxchange cannot be imported: {missing}")
    stack = tomoprep.read_stack(projections)
    centred = tomoprep.centre(stack, 131.3, 0.02)
    dark = tomoprep.centre(tomoprep.read_img(scan / "dark.img"), 131.3, 0.02)
    flat = tomoprep.centre(tomoprep.read_img(scan / "flat.img"), 131.3, 0.02)
    theta = numpy.linspace(0, 180, len(projections))
    tomoprep.write_dxchange(str(tmp_path / "scan.h5"), centred, flat, dark, theta)
    data, white, black, radians = dxchange.read_aps_32id(str(tmp_path / "scan.h5"))
    assert numpy.array_equal(data, centred)
    assert numpy.array_equal(white, flat[numpy.newaxis]) and numpy.array_equal(black, dark[numpy.newaxis])
    assert numpy.array_equal(radians, numpy.deg2rad(theta))


def test_write_dxchange_checks_its_arrays(tmp_path):
    stack = numpy.zeros((3, 4, 5), numpy.uint16)
    with pytest.raises(ValueError, match="theta"):
        tomoprep.write_dxchange(tmp_path / "x.h5", stack, stack[0], stack[0], [0, 90])
    with pytest.raises(ValueError, match="flat"):
        tomoprep.write_dxchange(tmp_path / "x.h5", stack, stack[0, :2], stack[0], [0, 90, 180])
    with pytest.raises(TypeError, match="projections"):
        tomoprep.write_dxchange(tmp_path / "x.h5", stack[0], stack[0], stack[0], [0])


@pytest.mark.parametrize("centre", [None, ("131.25", "0.02")])
def test_the_command_writes_the_scan(scan, projections, tmp_path, centre):
    options = ["--centre", *centre] if centre else []
    result = command(scan, tmp_path / "scan.h5", *options, "--first", "-90", "--last", "90")
    assert result.returncode == 0, result.stderr
    # What it found, and no progress bar without a terminal.
    assert result.stderr == b"31 projections, 1 darks, 1 flats, theta -90..90 degrees\n"
    content, _ = read_back(tmp_path / "scan.h5")
    stack = tomoprep.read_stack(projections)
    dark = tomoprep.read_img(scan / "dark.img")
    flat = tomoprep.read_img(scan / "flat.img")
    if centre:
        base, step = map(float, centre)
        # The projections by the bilinear rule, the flats and darks by the nearest sample.
        stack = tomoprep.centre(stack, base, step)
        dark, flat = (tomoprep.centre(a, base, step, rule="nearest") for a in (dark, flat))
    assert numpy.array_equal(content["data"], stack)
    assert numpy.array_equal(content["data_white"][0], flat) and numpy.array_equal(content["data_dark"][0], dark)
    assert numpy.array_equal(content["theta"], numpy.linspace(-90, 90, 31))
    assert result.stdout.decode() == "%d\t%d\t%d\n" % stack.shape


@pytest.mark.parametrize("options, found", [
    (["--last", "3.14159"], None),
    (["--first", "-1.5708", "--last", "1.5708"], None),
    (["--last", "6.2831"], None),
    (["--last", "3.14159", "--no-unit-check"], "theta 0..3.14159 degrees"),
    (["--last", "360"], "theta 0..360 degrees"),
    (["--first", "10", "--last", "370"], "theta 10..370 degrees"),
])
def test_the_command_refuses_first_and_last_that_look_like_radians(scan, tmp_path, options, found):
    result = command(scan, tmp_path / "scan.h5", *options)
    if found is None:
        assert result.returncode == 1 and b"angles look like radians." in result.stderr, result.stderr
        assert not (tmp_path / "scan.h5").exists()
    else:
        assert result.returncode == 0 and result.stderr.decode().endswith(found + "\n"), result.stderr


def test_the_commands_help_says_the_units(tmp_path):
    text = " ".join(command("--help").stdout.decode().split())
    for said in ("first projection in degrees", "last projection in degrees", "BASE in columns",
                 "STEP in columns per row", "for the flats and darks (default: nearest)"):
        assert said in text


def test_the_command_reads_tiff_scans_and_reports_faults(scan, tmp_path):
    tiffs = tmp_path / "tiffs"
    tiffs.mkdir()
    for name in ("dark", "flat", "proj_0000", "proj_0001"):
        run_ok("fromimg", scan / f"{name}.img", tiffs / f"{name}.tif")
    result = command(tiffs, tmp_path / "t.h5")
    assert result.returncode == 0, result.stderr
    content, _ = read_back(tmp_path / "t.h5")
    assert numpy.array_equal(content["data"][1], tomoprep.read_img(scan / "proj_0001.img"))
    (tiffs / "proj_0002.tif").write_bytes(b"II*\0")
    result = command(tiffs, tmp_path / "t.h5")
    assert result.returncode == 1
    assert result.stderr.decode().startswith(f"tomoprep-to-dxchange: {tiffs / 'proj_0002.tif'} : ")
    (tiffs / "dark.tif").unlink()
    result = command(tiffs, tmp_path / "t.h5")
    assert result.returncode == 1 and b"at least one dark" in result.stderr


def test_a_float_scan_goes_through_normalize_centre_and_data_exchange(tmp_path, tooth):
    """TomoPy's tooth scan: float32 samples with fractions, as other facilities' files hold them."""
    projections, flats, darks, theta = tooth
    assert projections.dtype == numpy.float32 and not numpy.array_equal(projections, numpy.rint(projections))
    # Centred as float32 with the flats and darks, in the window that 16-bit samples have.
    centred = [tomoprep.centre(a, 300.4, 0.0, rule="nearest") for a in (projections, flats, darks)]
    window = tomoprep.centre(numpy.zeros(projections.shape[1:], numpy.uint16), 300.4, 0.0, rule="nearest").shape
    assert all(a.dtype == numpy.float32 and a.shape[1:] == window for a in centred)
    values = tomoprep.normalize(*centred)
    assert values.dtype == numpy.float32 and numpy.isfinite(values).mean() > 0.9
    tomoprep.write_dxchange(tmp_path / "tooth.h5", values, centred[1], centred[2], theta, theta_unit="radians")
    with h5py.File(tmp_path / "tooth.h5", "r") as h5file:
        assert numpy.array_equal(h5file["exchange/data"][()], values, equal_nan=True)
        assert h5file["exchange/data"].dtype == numpy.float32
        assert numpy.array_equal(h5file["exchange/data_white"][()], centred[1], equal_nan=True)
        assert numpy.array_equal(h5file["exchange/theta"][()], numpy.rad2deg(theta))
