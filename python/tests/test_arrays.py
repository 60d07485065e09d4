"""Arrays as numpy users hold them: every form whose values the library can take gives the bits of the plain
C-contiguous uint16 array; a conversion that would lose values is a TypeError that says what to do."""
import numpy
import pytest
import tomoprep
from conftest import noise

BASE = noise((24, 40), 100, 60000, seed=11)


def forms(image):
    """(name, array) pairs, each holding the samples of `image` (2-D uint16) in another form."""
    wide = numpy.zeros((image.shape[0], image.shape[1] * 2), numpy.uint16)
    wide[:, ::2] = image
    return [
        ("C-contiguous uint16", image),
        ("every other column of a wider array", wide[:, ::2]),
        ("a transpose of the transpose", numpy.ascontiguousarray(image.T).T),
        ("big-endian", image.astype(">u2")),
        ("int32", image.astype(numpy.int32)),
        ("int64", image.astype(numpy.int64)),
        ("uint32", image.astype(numpy.uint32)),
        ("float64 of whole numbers", image.astype(numpy.float64)),
        ("float32 of whole numbers", image.astype(numpy.float32)),
        ("Fortran order", numpy.asfortranarray(image)),
        ("a list of lists", image.tolist()),
    ]


LOSSY = [
    ("negative values", BASE.astype(numpy.int32) - 200, "outside 0 to 65535"),
    ("values above 65535", BASE.astype(numpy.int64) + 10000, "outside 0 to 65535"),
    ("fractions", BASE + 0.25, "not whole numbers"),
    ("complex numbers", BASE.astype(numpy.complex64), "integers 0 to 65535"),
    ("text", numpy.full((2, 2), "a"), "integers 0 to 65535"),
]

CALLS = {
    "centre": lambda image: tomoprep.centre(image, 17.5, 0.03, 9),
    "centre nearest": lambda image: tomoprep.centre(image, 17.5, -0.03, 9, rule="nearest"),
    "transmittance": lambda image: tomoprep.transmittance(numpy.full(BASE.shape, 50), numpy.full(BASE.shape, 61000),
                                                          image),
    "axisfit": lambda image: tomoprep.axisfit(numpy.zeros(BASE.shape), numpy.full(BASE.shape, 61000), image,
                                              numpy.zeros(BASE.shape), numpy.full(BASE.shape, 61000),
                                              numpy.asarray(image)[:, ::-1], base=(18, 0.5, 5), step=(0, 0, 1))[0],
}


# Calls that take float images as they are (float in, float out): their float forms are tested as floats.
TAKE_FLOATS = {"centre", "centre nearest"}


@pytest.mark.parametrize("call", CALLS)
def test_every_form_gives_the_bits_of_the_plain_array(call):
    expected = CALLS[call](BASE)
    for name, image in forms(BASE):
        if call in TAKE_FLOATS and name.startswith("float"):
            continue
        assert numpy.array_equal(CALLS[call](image), expected, equal_nan=True), name


@pytest.mark.parametrize("call", CALLS)
def test_lossy_conversions_are_refused_with_advice(call):
    for name, image, what in LOSSY:
        if call in TAKE_FLOATS and name == "fractions":
            continue
        with pytest.raises(TypeError, match=what) as failure:
            CALLS[call](image)
        assert "e.g." in str(failure.value) or "must hold" in str(failure.value), name


def test_writers_take_every_form(tmp_path):
    for function, name in [(tomoprep.write_img, "x.img"), (tomoprep.write_tiff, "x.tif")]:
        function(tmp_path / "plain", BASE)
        expected = (tmp_path / "plain").read_bytes()
        for form, image in forms(BASE):
            function(tmp_path / name, image)
            assert (tmp_path / name).read_bytes() == expected, (function.__name__, form)
        for form, image, what in LOSSY:
            with pytest.raises(TypeError, match=what):
                function(tmp_path / name, image)
        for image, what in [(numpy.zeros((2, 2, 2), numpy.uint16), "2 dimensions"),
                            (numpy.zeros((0, 3), numpy.uint16), "1 to 2147483647 rows"), (None, "numpy array")]:
            with pytest.raises(TypeError, match=what):
                function(tmp_path / name, image)


def test_uint8_stays_uint8_where_a_function_keeps_the_dtype():
    narrow = (BASE >> 8).astype(numpy.uint8)
    centred = tomoprep.centre(narrow, 17.5, 0.03, 9)
    assert centred.dtype == numpy.uint8
    assert numpy.array_equal(centred, tomoprep.centre(narrow.astype(numpy.uint16), 17.5, 0.03, 9))
    # Another dtype of values below 256 is not narrowed on the way.
    assert tomoprep.centre(narrow.astype(numpy.int16), 17.5, 0.03, 9).dtype == numpy.uint16


def test_dark_and_flat_as_a_mean_of_several_images():
    darks = noise((5,) + BASE.shape, 0, 90, seed=1)
    flats = noise((7,) + BASE.shape, 60000, 65000, seed=2)
    dark, flat = darks.mean(axis=0), flats.mean(axis=0)
    expected = tomoprep.transmittance(dark, flat, BASE)
    # The stacks stand for their means, taken in float64.
    assert numpy.array_equal(tomoprep.transmittance(darks, flats, BASE), expected)
    with numpy.errstate(divide="ignore"):
        plain = 1 / ((flat - dark) / (BASE - dark))  # as transmap divides: 1 over the ratio
    valid = (BASE > dark) & (flat > dark)
    assert numpy.array_equal(expected[valid], plain[valid]) and numpy.isinf(expected[~valid]).all()
    # TomoPy's order, float32 by default.
    normalized = tomoprep.normalize(BASE, flats, darks)
    assert normalized.dtype == numpy.float32
    assert numpy.array_equal(normalized[valid], expected[valid].astype(numpy.float32))
    logs = tomoprep.normalize(BASE[numpy.newaxis], flats, darks, log=True, dtype=numpy.float64)
    programs = tomoprep.projection_value(darks, flats, BASE)
    assert numpy.allclose(logs[0][valid], programs[valid], rtol=1e-14, atol=0)


def test_maps_fill_out_and_take_float32():
    dark = numpy.full(BASE.shape, 40, numpy.uint16)
    flat = numpy.full(BASE.shape, 65000, numpy.uint16)
    stack = numpy.stack([BASE, BASE[::-1]])
    expected = tomoprep.projection_value(dark, flat, stack)
    out = numpy.full(stack.shape, 7.0)
    assert tomoprep.projection_value(dark, flat, stack, out=out, threads=2) is out
    assert numpy.array_equal(out, expected)
    single = tomoprep.projection_value(dark, flat, stack, dtype=numpy.float32)
    assert single.dtype == numpy.float32 and numpy.array_equal(single, expected.astype(numpy.float32))
    for threads in (1, 3):
        assert numpy.array_equal(tomoprep.projection_value(dark, flat, stack, threads=threads), expected)
    for bad, error in [(numpy.zeros(stack.shape[1:]), TypeError), (numpy.zeros(stack.shape, numpy.int32), TypeError),
                       (numpy.zeros(stack.shape)[:, ::-1], TypeError)]:
        with pytest.raises(error):
            tomoprep.projection_value(dark, flat, stack, out=bad)
    with pytest.raises(TypeError, match="dtype"):
        tomoprep.projection_value(dark, flat, stack, dtype=numpy.int16)


def test_arguments_in_another_order_never_give_a_silent_all_inf_map():
    dark = numpy.full(BASE.shape, 40, numpy.uint16)
    flat = numpy.full(BASE.shape, 65000, numpy.uint16)
    # TomoPy's order given to a function that takes the programs' (dark, flat, image).
    for function in (tomoprep.transmittance, tomoprep.projection_value):
        with pytest.raises(tomoprep.BadValueError) as failure:
            function(BASE, flat, dark)
        assert failure.value.message == "no meaningful intensity data."
    with pytest.raises(tomoprep.BadValueError):
        tomoprep.normalize(dark, flat, BASE)


def test_the_block_of_a_large_result_let_go_serves_the_next_of_about_its_size():
    # 36 images of 1024 x 1024: 72 MiB, a block the module keeps for the next result once numpy lets it go.
    stack = noise((36, 1024, 1024), seed=21)
    first = tomoprep.centre(stack, 511.7, 0.01)
    expected = first.copy()
    address = first.ctypes.data
    del first
    second = tomoprep.centre(stack, 511.7, 0.01)
    assert second.ctypes.data == address and numpy.array_equal(second, expected)
    # A result a little larger takes a fresh block, which then serves both sizes.
    del second
    larger = tomoprep.centre(numpy.concatenate([stack, stack[:2]]), 511.7, 0.01)
    assert numpy.array_equal(larger[:36], expected) and numpy.array_equal(larger[36:], expected[:2])
    address = larger.ctypes.data
    del larger
    again = tomoprep.centre(stack, 511.7, 0.01)
    assert again.ctypes.data == address and numpy.array_equal(again, expected)
    # A small result never holds a large block: it gets one of its own.
    small = tomoprep.centre(stack[:1], 511.7, 0.01)
    assert numpy.array_equal(small, expected[:1])
