"""Shared helpers of the module's tests.

Run by ctest (python.test_*), or by hand after the release build:

    PYTHONPATH=build/python TOMOPREP_BIN=build/bin /usr/bin/python3 -m pytest python/tests

or against the package that pip installed in a venv, with the programs of a
build tree (TOMOPREP_MODULE, where given, is the directory the package must
be imported from, so that the build tree cannot stand in for it):

    TOMOPREP_MODULE=venv/lib/python3.11/site-packages/tomoprep TOMOPREP_BIN=build/bin venv/bin/python -m pytest python/tests

Most tests run a program of build/bin and the module on the same input and
compare the program's output file or printed lines with the module's result,
byte for byte.
"""
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import numpy
import pytest

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("TOMOPREP_SOURCE", HERE.parent.parent))
BIN = Path(os.environ.get("TOMOPREP_BIN", SOURCE / "build" / "bin"))


def pytest_configure(config):
    import tomoprep
    expected = os.environ.get("TOMOPREP_MODULE")
    found = Path(tomoprep.__file__).resolve().parent
    if expected is not None and found != Path(expected).resolve():
        raise pytest.UsageError(f"tomoprep imported from {found}, not from {expected} (TOMOPREP_MODULE)")

# The sample scan of the README: 256 x 128, 31 projections, axis 131.3 + 0.02 * row.
SCAN_ARGUMENTS = ("256", "128", "31", "131.3", "0.02", "1")


class Run:
    """A finished program run: status, standard output and standard error as bytes."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def __repr__(self):
        return f"Run(status={self.status}, stdout={self.stdout[:200]!r}, stderr={self.stderr!r})"


def run(program, *arguments, stdin=None, cwd=None):
    """Runs build/bin/PROGRAM with `arguments` (paths turned into strings)."""
    completed = subprocess.run([str(BIN / program), *map(str, arguments)], input=stdin, capture_output=True,
                               cwd=cwd, timeout=120, check=False)
    return Run(completed)


def run_ok(program, *arguments, **options):
    result = run(program, *arguments, **options)
    assert result.status == 0, result
    return result


def message_of(result):
    """The one message line of a failed run, without its newline."""
    assert result.status == 1, result
    return result.stderr.decode().rstrip("\n")


def hipic_bytes(samples, comment=b""):
    """A HiPic file of `samples` (2-D uint16), written here independently of the library."""
    samples = numpy.asarray(samples, dtype="<u2")
    height, width = samples.shape
    header = struct.pack("<2sHHH4xH50x", b"IM", len(comment), width, height, 2)
    return header + comment + samples.tobytes()


def write_hipic(path, samples, comment=b""):
    Path(path).write_bytes(hipic_bytes(samples, comment))
    return Path(path)


def noise(shape, low=0, high=65536, seed=0):
    return numpy.random.default_rng(seed).integers(low, high, size=shape, dtype=numpy.uint32).astype(numpy.uint16)


def tiffcp(source, target, *options):
    if shutil.which("tiffcp") is None:
        pytest.skip("tiffcp (libtiff-tools) is not installed")
    subprocess.run(["tiffcp", *options, str(source), str(target)], check=True, capture_output=True)
    return Path(target)


def strip_with_surplus_bytes():
    """A 2 x 1 8-bit TIFF whose one strip holds 4 bytes: the reader warns "too many codes"."""
    entries = [(256, 3, 1, 2), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (278, 3, 1, 1), (279, 4, 1, 4)]
    data = bytes([7, 9, 0, 0])
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value) if kind == 4 else \
            struct.pack("<HHIHH", tag, kind, count, value, 0)
    ifd += struct.pack("<I", 0)
    return b"II*\0" + struct.pack("<I", 8 + len(data)) + data + ifd


@pytest.fixture(scope="session")
def tooth():
    """Four projections of TomoPy's tooth scan with its flats, darks and theta in radians (data/README.md):
    float32 samples with fractions, 2 rows of 640, as Data Exchange files from other facilities hold them."""
    path = HERE / "data" / "tooth_pair.npz"
    if not path.exists():
        pytest.skip(f"{path} is not there")
    data = numpy.load(path)
    return data["projections"], data["flats"], data["darks"], data["theta"]


@pytest.fixture(scope="session")
def scan(tmp_path_factory):
    """The README's sample scan: a directory with dark.img, flat.img and proj_0000.img to proj_0030.img."""
    directory = tmp_path_factory.mktemp("sample") / "scan"
    run_ok("tomoprep-make-sample-scan", directory, *SCAN_ARGUMENTS)
    return directory


@pytest.fixture(scope="session")
def projections(scan):
    return sorted(scan.glob("proj_*.img"))


def package_command(name, *arguments, **options):
    """Runs the package's command NAME with this interpreter.

    The command beside the package in the build tree, or else the one that
    pip installed beside this interpreter (its entry point).

    `options` go to subprocess.run (cwd, stdout, or preexec_fn for a resource
    limit, for example); standard output and error are captured unless given.
    """
    import tomoprep
    script = Path(tomoprep.__file__).parent.parent / name
    if not script.exists():
        script = Path(sys.executable).parent / name
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    return subprocess.run([sys.executable, str(script), *map(str, arguments)], timeout=120, check=False,
                          **{**streams, **options})


def to_dxchange(*arguments, **options):
    """Runs tomoprep-to-dxchange of the build tree; see package_command."""
    return package_command("tomoprep-to-dxchange", *arguments, **options)


def temporary_files(directory):
    """The hidden temporary outputs ".NAME.NNNNNN.tmp" left in `directory`."""
    return sorted(Path(directory).glob(".*.tmp"))
