"""The module as a whole: version, manual, exception classes."""
import os
import pydoc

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


def test_importable_without_h5py(monkeypatch):
    import subprocess
    import sys
    code = ("import sys; sys.modules['h5py'] = None; import tomoprep\n"
            "try:\n    tomoprep.write_dxchange('x.h5', [], [], [], [])\n"
            "except ImportError:\n    print('ImportError')\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)
    assert result.stdout == "ImportError\n", result.stderr
