"""The module as a whole: version, manual, exception classes."""
import os
import pydoc
import sys

import pytest

import tomoprep


def test_version_is_the_projects():
    assert tomoprep.__version__ == os.environ.get("TOMOPREP_EXPECTED_VERSION", tomoprep.__version__)
    assert tomoprep.__version__.count(".") == 2


def test_everything_has_a_docstring():
    for name in tomoprep.__all__:
        if name == "__version__":
            continue
        item = getattr(tomoprep, name)
        assert item.__doc__ and len(item.__doc__) > 60, name
    manual = pydoc.render_doc(tomoprep, renderer=pydoc.plaintext)
    for name in tomoprep.__all__:
        assert name == "__version__" or name in manual


def test_the_exception_classes():
    assert issubclass(tomoprep.FileError, tomoprep.Error) and issubclass(tomoprep.FileError, OSError)
    assert issubclass(tomoprep.BadValueError, tomoprep.Error) and issubclass(tomoprep.BadValueError, ValueError)
    assert not issubclass(tomoprep.FileError, ValueError) and not issubclass(tomoprep.BadValueError, OSError)
    assert issubclass(tomoprep.TiffWarning, UserWarning)


HINT = "(Debian's python3-h5py, or pip install tomoprep[hdf5])."


@pytest.mark.parametrize("call, caller", [
    ("tomoprep.write_dxchange('x.h5', [], [], [], [])", "write_dxchange"),
    ("from tomoprep import to_dxchange; to_dxchange.convert('scan', 'x.h5')", "tomoprep-to-dxchange"),
])
def test_without_h5py_the_error_names_the_package(tmp_path, call, caller):
    """import tomoprep works without h5py; a call that needs it says what to install."""
    import subprocess
    import sys
    code = ("import sys; sys.modules['h5py'] = None; import tomoprep\n"
            f"try:\n    {call}\n"
            "except tomoprep.MissingPackageError as error:\n"
            "    assert isinstance(error, ImportError) and error.name == 'h5py'\n"
            "    print(error)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False,
                            cwd=tmp_path)
    assert result.stdout == f"h5py is not installed: {caller} needs it {HINT}\n", result.stderr
    assert not (tmp_path / "x.h5").exists()


def test_every_function_has_a_signature_with_types():
    import inspect
    for name in tomoprep.__all__:
        item = getattr(tomoprep, name)
        if not inspect.isfunction(item):
            continue
        signature = inspect.signature(item)
        assert signature.return_annotation is not inspect.Signature.empty, name
        for parameter in signature.parameters.values():
            assert parameter.annotation is not inspect.Parameter.empty, (name, parameter.name)
    text = pydoc.render_doc(tomoprep.centre, renderer=pydoc.plaintext)
    assert "image_or_stack: 'ArrayLike'" in text and "rule: 'Rule'" in text and "handle" not in text


@pytest.mark.skipif(sys.version_info < (3, 11), reason="typing.get_overloads is Python 3.11's")
def test_find_axis_shows_its_forms():
    """find_axis(*images, ...) as a checker and help() see it: a scan with theta, four images, six, or two
    normalised."""
    import inspect
    import typing
    forms = [list(inspect.signature(form).parameters) for form in typing.get_overloads(tomoprep.find_axis)]
    options = ["max_step", "threads", "progress"]
    assert forms == [["projections", "flats", "darks", "theta"] + options,
                     ["projections", "flats", "darks", "theta"] + options,
                     ["dark", "flat", "proj0", "proj180", "max_step", "normalised", "threads", "progress"],
                     ["dark0", "flat0", "proj0", "dark180", "flat180", "proj180", "max_step", "normalised", "threads",
                      "progress"],
                     ["proj0", "proj180", "max_step", "normalised", "threads", "progress"]]
    text = pydoc.render_doc(tomoprep.find_axis, renderer=pydoc.plaintext)
    for form in ("dark, flat, proj0, proj180, *", "dark0, flat0, proj0, dark180, flat180, proj180, *",
                 "proj0, proj180, *, normalised=True", "projections, flats, darks, theta, *"):
        assert f"find_axis({form}" in text, form


def test_the_package_carries_its_types():
    from pathlib import Path
    package = Path(tomoprep.__file__).parent
    assert (package / "py.typed").exists()
    stub = (package / "_tomoprep.pyi").read_text()
    from tomoprep import _tomoprep
    for name in dir(_tomoprep):
        if not name.startswith("_") and callable(getattr(_tomoprep, name)):
            assert f"def {name}(" in stub or f"class {name}" in stub, name


def test_a_file_of_several_images_warns_that_only_the_first_is_read(tmp_path):
    import shutil
    import subprocess
    import warnings
    import numpy
    import pytest
    if shutil.which("tiffcp") is None:
        pytest.skip("tiffcp (libtiff-tools) is not installed")
    tomoprep.write_tiff(tmp_path / "a.tif", numpy.full((3, 4), 7, numpy.uint16))
    tomoprep.write_tiff(tmp_path / "b.tif", numpy.full((3, 4), 9, numpy.uint16))
    subprocess.run(["tiffcp", str(tmp_path / "a.tif"), str(tmp_path / "b.tif"), str(tmp_path / "both.tif")],
                   check=True)
    with pytest.warns(tomoprep.TiffWarning, match=r"both\.tif : images after the first not read \(warning\)\."):
        first = tomoprep.read_tiff(tmp_path / "both.tif")
    assert (first == 7).all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tomoprep.read_tiff(tmp_path / "a.tif")
