"""read_scan and scan_files: a scan directory told by its names, in natural order, read as
dxchange.read_aps_32id reads the Data Exchange file that tomoprep-to-dxchange writes of it."""
import numpy
import pytest
import tomoprep
from conftest import noise, to_dxchange, write_hipic
from tomoprep.scan import natural_key

ROWS, COLUMNS = 12, 20
DARKS = ["dark_0.img", "dark_1.img", "dark_2.tif"]
FLATS = ["flat_0.img", "flat_2.img", "flat_10.img"]  # as text, flat_10 would come before flat_2
PROJECTIONS = [f"proj_{k}.img" for k in range(31)]  # as text, slot 2 would hold proj_10


@pytest.fixture(scope="module")
def several(tmp_path_factory):
    """A scan of three darks, three flats and 31 projections with unpadded numbers, each image its own noise."""
    directory = tmp_path_factory.mktemp("several") / "scan"
    directory.mkdir()
    images = {}
    for seed, name in enumerate(DARKS + FLATS + PROJECTIONS):
        images[name] = noise((ROWS, COLUMNS), seed=seed)
        if name.endswith(".tif"):
            tomoprep.write_tiff(directory / name, images[name])
        else:
            write_hipic(directory / name, images[name])
    return directory, images


def stacked(images, names):
    return numpy.stack([images[name] for name in names])


def test_read_scan_reads_every_dark_and_flat_and_the_projections_in_natural_order(several):
    directory, images = several
    projections, flats, darks, theta = tomoprep.read_scan(directory)
    assert numpy.array_equal(projections, stacked(images, PROJECTIONS)) and projections.dtype == numpy.uint16
    assert numpy.array_equal(flats, stacked(images, FLATS)) and flats.dtype == numpy.uint16
    assert numpy.array_equal(darks, stacked(images, DARKS)) and darks.dtype == numpy.uint16
    assert numpy.array_equal(theta, numpy.deg2rad(numpy.linspace(0, 180, 31)))


def test_read_aps_32id_of_the_commands_file_gives_read_scans_arrays(several, tmp_path):
    try:
        import dxchange
    except ImportError as missing:
        pytest.skip(f"dxchange cannot be imported: {missing}")
    directory, _ = several
    result = to_dxchange(directory, tmp_path / "scan.h5", "--first", "-90", "--last", "90")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"31\t12\t20\n"
    expected = tomoprep.read_scan(directory, first=-90, last=90)
    written = dxchange.read_aps_32id(str(tmp_path / "scan.h5"))
    for name, array, read in zip(("projections", "flats", "darks", "theta"), expected, written):
        assert read.dtype == array.dtype and numpy.array_equal(read, array), name


@pytest.mark.parametrize("name, kind", [
    ("dark.img", "darks"),
    ("DARK.TIF", "darks"),
    ("dark_0.img", "darks"),
    ("dark1.tif", "darks"),
    ("dark-2.tiff", "darks"),
    ("dark.3.img", "darks"),
    ("flat.img", "flats"),
    ("flat_12.tif", "flats"),
    ("Flat7.IMG", "flats"),
    # The names facilities give them, without regard to case.
    ("darks_0.img", "darks"),
    ("darkfield_0.img", "darks"),
    ("DarkField.tif", "darks"),
    ("dark_pre_0.img", "darks"),
    ("dark_post_3.img", "darks"),
    ("flats.img", "flats"),
    ("flatfield.img", "flats"),
    ("flat_field.img", "flats"),
    ("flat_before.img", "flats"),
    ("flat_after_1.img", "flats"),
    ("white_0.img", "flats"),
    ("Bright-2.tif", "flats"),
    ("proj_0.img", "projections"),
    ("notes.txt", None),
    ("dark.png", None),
    (".proj_0.img.123456.tmp", None),  # a program's unfinished in-place rewrite
    ("._proj_1.tif", None),  # hidden: never part of a scan
])
def test_names_tell_a_files_kind(tmp_path, name, kind):
    for other in ("dark_9.img", "flat_9.img", "proj_9.img"):
        (tmp_path / other).touch()
    (tmp_path / name).touch()
    projections, flats, darks = tomoprep.scan_files(tmp_path)
    found = {"projections": projections, "flats": flats, "darks": darks}
    kinds = [kind_of for kind_of, paths in found.items() if str(tmp_path / name) in paths]
    assert kinds == ([kind] if kind else [])


@pytest.mark.parametrize("name", ["darkness.img", "flatness_0.img", "white_beam.tif", "dark_extra_0.img"])
def test_a_name_that_looks_like_a_dark_or_a_flat_but_is_neither_is_refused(tmp_path, name):
    for other in ("dark_9.img", "flat_9.img", "proj_9.img", name):
        (tmp_path / other).touch()
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.scan_files(tmp_path)
    assert raised.value.message == "looks like a dark or a flat, but is neither."
    assert raised.value.path == str(tmp_path / name)
    assert "projections=" in str(raised.value)
    # A pattern that chooses it makes it what the user says.
    assert tomoprep.scan_files(tmp_path, projections=name)[0] == [str(tmp_path / name)]


def test_before_and_after_flats_are_flats_in_the_order_of_their_names(tmp_path):
    names = ["dark_pre_0.img", "dark_post_0.img", "flat_before_0.img", "flat_before_1.img", "flat_after_0.img",
             "proj_0.img", "proj_1.img"]
    for name in names:
        (tmp_path / name).touch()
    projections, flats, darks = tomoprep.scan_files(tmp_path)
    assert [p.rsplit("/", 1)[1] for p in flats] == ["flat_after_0.img", "flat_before_0.img", "flat_before_1.img"]
    assert [p.rsplit("/", 1)[1] for p in darks] == ["dark_post_0.img", "dark_pre_0.img"]
    assert [p.rsplit("/", 1)[1] for p in projections] == ["proj_0.img", "proj_1.img"]


@pytest.mark.parametrize("names, odd", [
    (["proj_0.img", "proj_1.img", "0002.tif"], ["0002.tif"]),
    (["proj_0.img", "proj_1.img", "overview.img"], ["overview.img"]),
    (["a_0.img", "b_0.img", "b_1.img"], ["a_0.img"]),
])
def test_projections_that_do_not_share_one_name_pattern_are_listed_in_a_warning(tmp_path, names, odd):
    for name in ["dark.img", "flat.img"] + names:
        (tmp_path / name).touch()
    with pytest.warns(tomoprep.ScanWarning) as warned:
        projections = tomoprep.scan_files(tmp_path)[0]
    assert len(projections) == len(names) and len(warned) == 1
    text = str(warned[0].message)
    assert all(name in text for name in odd) and not any(name in text for name in set(names) - set(odd))


def test_projections_that_share_one_name_pattern_give_no_warning(tmp_path, recwarn):
    for name in ["dark.img", "flat.img", "proj_9.tif", "proj_10.img", "Proj_11.tiff"]:
        (tmp_path / name).touch()
    tomoprep.scan_files(tmp_path)
    assert not [w for w in recwarn if issubclass(w.category, tomoprep.ScanWarning)]


@pytest.mark.parametrize("names", [
    ["proj_2.img", "proj_10.img"],
    ["proj_9.tif", "proj_10.img", "Proj_11.tiff"],
    ["a1_10.img", "a2_1.img"],
    ["scan_2_proj_9.img", "scan_2_proj_10.img", "scan_10_proj_1.img"],
    ["p0.img", "p00.img", "p1.img"],  # equal numbers: then by the names as text
])
def test_natural_order(names):
    assert sorted(reversed(names), key=natural_key) == names


@pytest.mark.parametrize("first, last", [(0, 180), (-90, 90), (0, 360), (10.5, 190.5)])
def test_theta_is_in_radians_from_first_to_last_degrees_both_included(several, first, last):
    directory, _ = several
    theta = tomoprep.read_scan(directory, first=first, last=last)[3]
    assert theta.dtype == numpy.float64
    assert numpy.array_equal(theta, numpy.deg2rad(numpy.linspace(first, last, 31)))
    assert theta[0] == numpy.deg2rad(first) and theta[-1] == numpy.deg2rad(last)


def test_patterns_choose_the_files_instead_of_names(several):
    directory, images = several
    projections, flats, darks, theta = tomoprep.read_scan(directory, darks="dark_[01].img",
                                                          projections="proj_1*.img")
    assert numpy.array_equal(darks, stacked(images, DARKS[:2]))
    assert numpy.array_equal(flats, stacked(images, FLATS))
    chosen = ["proj_1.img"] + [f"proj_{k}.img" for k in range(10, 20)]
    assert numpy.array_equal(projections, stacked(images, chosen)) and len(theta) == 11


@pytest.mark.parametrize("patterns", [{"darks": "dark_0.img"}, {"darks": "dark_[01].img"},
                                      {"flats": "flat_0.img"}])
def test_a_dark_or_a_flat_that_a_pattern_leaves_out_never_becomes_a_projection(several, patterns):
    directory, images = several
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.read_scan(directory, **patterns)
    assert raised.value.message == "looks like a dark or a flat, but is neither."
    left_out = "dark_1.img" if patterns.get("darks") == "dark_0.img" else (
        "dark_2.tif" if "darks" in patterns else "flat_2.img")
    assert raised.value.path == str(directory / left_out)
    # Chosen by the projections pattern, it is a projection as the user says.
    projections, _, darks, _ = tomoprep.read_scan(directory, darks="dark_[01].img", projections="*_2.tif")
    assert len(darks) == 2 and numpy.array_equal(projections, stacked(images, ["dark_2.tif"]))
    # Left out by a projections pattern, it is no part of the scan.
    projections, _, darks, _ = tomoprep.read_scan(directory, darks="dark_0.img", projections="proj_*")
    assert len(darks) == 1 and numpy.array_equal(projections, stacked(images, PROJECTIONS))


@pytest.mark.parametrize("patterns, message", [
    ({"projections": "*.img"}, "named by two patterns (darks, projections)."),
    ({"flats": "nothing_*.img", "projections": "proj_*"},
     "a scan needs at least one dark, one flat and one projection file (found 3, 0, 31)."),
    ({"darks": "flat_0.img"}, "named by two patterns (darks, flats)."),
])
def test_patterns_that_do_not_make_a_scan(several, patterns, message):
    directory, _ = several
    with pytest.raises(tomoprep.Error) as raised:
        tomoprep.read_scan(directory, **patterns)
    assert raised.value.message == message, str(raised.value)
    assert isinstance(raised.value, tomoprep.BadValueError if "patterns" in message else tomoprep.FileError)


def test_one_dtype_for_all_files_and_the_same_checks_as_read_stack(tmp_path):
    # 8-bit TIFF darks and flats with 16-bit projections: all uint16, nothing cut.
    tomoprep.write_tiff(tmp_path / "dark.tif", numpy.full((4, 6), 7, numpy.uint8))
    tomoprep.write_tiff(tmp_path / "flat.tif", numpy.full((4, 6), 250, numpy.uint8))
    write_hipic(tmp_path / "proj_0.img", numpy.full((4, 6), 4000))
    projections, flats, darks, _ = tomoprep.read_scan(tmp_path)
    assert projections.dtype == flats.dtype == darks.dtype == numpy.uint16
    assert projections.max() == 4000 and flats.max() == 250 and darks.max() == 7
    write_hipic(tmp_path / "proj_1.img", numpy.zeros((5, 6)))
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.read_scan(tmp_path)
    assert str(raised.value) == f"{tmp_path / 'proj_1.img'} : image size not match."


def test_threads_go_to_read_stack(several):
    directory, images = several
    assert numpy.array_equal(tomoprep.read_scan(directory, threads=1)[0], stacked(images, PROJECTIONS))
    with pytest.raises(ValueError, match="threads"):
        tomoprep.read_scan(directory, threads=0)


def test_flats_and_darks_do_not_hold_the_projections_memory(several):
    directory, _ = several
    projections, flats, darks, _ = tomoprep.read_scan(directory)
    assert not numpy.shares_memory(flats, projections) and not numpy.shares_memory(darks, projections)
    assert not isinstance(flats.base, numpy.ndarray) and not isinstance(darks.base, numpy.ndarray)
    assert projections.flags.c_contiguous
