"""No output lost to a failed or stopped write: safe_output.output_file and write_dxchange
keep an existing output byte for byte and leave no temporary file.

The failures are real ones in a child process: a file-size limit (RLIMIT_FSIZE, SIGXFSZ
ignored, so that writes fail with EFBIG) and a Ctrl-C that lands while HDF5 is writing
(a file write that signals its own process).
"""
import errno
import os
import re
import resource
import signal
import subprocess
import sys
from pathlib import Path

import numpy
import pytest
import tomoprep
from conftest import noise, temporary_files
from tomoprep.safe_output import output_file

h5py = pytest.importorskip("h5py")

TEMPORARY_NAME = re.compile(r"\.(?P<name>.+)\.\d{6}\.tmp")


def the_old_output(directory, name="scan.h5"):
    """An existing output with content of its own: the file every failed run must leave as it is."""
    path = directory / name
    stack = noise((3, 8, 10), seed=99)
    tomoprep.write_dxchange(path, stack, stack[0], stack[1], [0, 90, 180])
    return path, path.read_bytes()


def assert_kept(path, old_bytes):
    assert path.read_bytes() == old_bytes, f"{path} has changed"
    assert temporary_files(path.parent) == []


# ---------------------------------------------------------------- output_file


def test_the_output_takes_its_name_only_when_the_block_ends(tmp_path):
    target = tmp_path / "out.bin"
    with output_file(target) as temporary:
        match = TEMPORARY_NAME.fullmatch(Path(temporary).name)
        assert match and match["name"] == "out.bin" and Path(temporary).parent == tmp_path
        Path(temporary).write_bytes(b"new")
        assert not target.exists()
    assert target.read_bytes() == b"new" and temporary_files(tmp_path) == []


@pytest.mark.parametrize("failure", [OSError(errno.ENOSPC, "No space left on device"), KeyboardInterrupt(),
                                     SystemExit(143), RuntimeError("h5py")])
def test_any_exception_keeps_the_old_file_and_removes_the_temporary_one(tmp_path, failure):
    target = tmp_path / "out.bin"
    target.write_bytes(b"old")
    with pytest.raises(type(failure)):
        with output_file(target) as temporary:
            Path(temporary).write_bytes(b"half")
            raise failure
    assert_kept(target, b"old")


def test_a_replaced_file_keeps_its_permission_bits(tmp_path):
    target = tmp_path / "out.bin"
    target.write_bytes(b"old")
    target.chmod(0o640)
    with output_file(target) as temporary:
        Path(temporary).write_bytes(b"new")
    assert target.read_bytes() == b"new" and target.stat().st_mode & 0o7777 == 0o640


@pytest.mark.parametrize("exists, synced", [(True, ["temporary", "directory"]), (False, [])])
def test_a_replaced_file_is_put_on_the_disk_before_and_after_the_rename(tmp_path, monkeypatch, exists, synced):
    target = tmp_path / "out.bin"
    if exists:
        target.write_bytes(b"old")
    fsync = os.fsync
    seen = []

    def recording_fsync(descriptor):
        seen.append(os.readlink(f"/proc/self/fd/{descriptor}"))
        fsync(descriptor)

    monkeypatch.setattr(os, "fsync", recording_fsync)
    with output_file(target) as temporary:
        Path(temporary).write_bytes(b"new")
    names = {temporary: "temporary", str(tmp_path): "directory"}
    assert [names.get(path, path) for path in seen] == synced


def test_a_symbolic_link_is_followed(tmp_path):
    (tmp_path / "data").mkdir()
    real = tmp_path / "data" / "out.bin"
    real.write_bytes(b"old")
    (tmp_path / "link.bin").symlink_to(real)
    with output_file(tmp_path / "link.bin") as temporary:
        assert Path(temporary).parent == real.parent
        Path(temporary).write_bytes(b"new")
    assert (tmp_path / "link.bin").is_symlink() and real.read_bytes() == b"new"


def input_spellings(directory):
    """Other names of the file `directory`/in.bin: the same path, a detour, a hard link, a symbolic link."""
    source = directory / "in.bin"
    source.write_bytes(b"input")
    (directory / "sub").mkdir()
    os.link(source, directory / "hard.bin")
    (directory / "soft.bin").symlink_to(source)
    return source, [source, directory / "sub" / ".." / "in.bin", directory / "hard.bin", directory / "soft.bin"]


def test_an_output_that_is_an_input_is_refused_before_anything_is_created(tmp_path):
    source, spellings = input_spellings(tmp_path)
    for output in spellings:
        with pytest.raises(tomoprep.FileError) as raised:
            with output_file(output, inputs=[tmp_path / "other.bin", source]):
                pytest.fail("the block ran")
        assert raised.value.message == "output is an input." and raised.value.path == str(output)
        assert_kept(source, b"input")


def test_a_directory_is_refused(tmp_path):
    with pytest.raises(IsADirectoryError):
        with output_file(tmp_path):
            pytest.fail("the block ran")


# ---------------------------------------------------------------- write_dxchange

STACK = noise((4, 6, 8), seed=1)


@pytest.mark.parametrize("arguments, error", [
    ((STACK, STACK[0], STACK[0], [0, 90]), ValueError),  # theta of the wrong length
    ((STACK, STACK[0, :5], STACK[0], [0, 60, 120, 180]), ValueError),  # a flat of another size
    ((STACK[0], STACK[0], STACK[0], [0]), TypeError),  # projections of 2 dimensions
    ((STACK, STACK[0], STACK[0], numpy.linspace(0, numpy.pi, 4)), ValueError),  # theta in radians
])
def test_write_dxchange_checks_its_arguments_before_anything_is_created(tmp_path, arguments, error):
    # Checked first: the missing directory is never reached.
    with pytest.raises(error):
        tomoprep.write_dxchange(tmp_path / "missing" / "scan.h5", *arguments)
    path, old_bytes = the_old_output(tmp_path)
    with pytest.raises(error):
        tomoprep.write_dxchange(path, *arguments)
    assert_kept(path, old_bytes)


@pytest.mark.parametrize("theta, radians", [
    (numpy.linspace(0, 180, 31), False),
    (numpy.linspace(-90, 90, 31), False),
    (numpy.linspace(0, 360, 31), False),
    (numpy.linspace(0, numpy.pi, 31), True),
    (numpy.deg2rad(numpy.linspace(0, 360, 31)), True),
    (numpy.deg2rad(numpy.linspace(-90, 90, 31)), True),
    (numpy.deg2rad(numpy.linspace(0, 90, 31)), True),
    (numpy.linspace(-5, 5, 11), True),  # a narrow wedge in degrees: theta_unit="degrees" stores it
    (numpy.linspace(0, 1, 11), False),  # spans less than a quarter turn in radians: taken for degrees
    ([0.0], False),
    ([], False),
])
def test_looks_like_radians(theta, radians):
    assert tomoprep.looks_like_radians(theta) == radians


def test_theta_unit_says_what_theta_is(tmp_path):
    radians = numpy.deg2rad(numpy.linspace(0, 180, 4))
    with pytest.raises(ValueError, match='theta looks like radians.*theta_unit="radians"'):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians)
    assert not (tmp_path / "a.h5").exists()
    for unit, stored in (("radians", numpy.rad2deg(radians)), ("degrees", radians)):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians, theta_unit=unit)
        with h5py.File(tmp_path / "a.h5", "r") as h5file:
            assert numpy.array_equal(h5file["exchange/theta"][()], stored), unit
    with pytest.raises(ValueError, match="theta_unit"):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians, theta_unit="gradians")


def limited_file_size(size):
    """preexec_fn of a child whose writes beyond `size` bytes fail with EFBIG instead of killing it."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def python_child(code, *arguments, **options):
    return subprocess.run([sys.executable, "-c", code, *map(str, arguments)], capture_output=True, text=True,
                          timeout=120, check=False, **options)


WRITE_DXCHANGE = """
import sys
import numpy, tomoprep
stack = numpy.random.default_rng(0).integers(0, 65535, (12, 128, 256), dtype=numpy.uint16)  # 64 KiB images
try:
    tomoprep.write_dxchange(sys.argv[1], stack, stack[0], stack[1], numpy.linspace(0, 180, 12))
except OSError as error:
    print(error.errno, error.filename)
"""


def test_write_dxchange_under_a_file_size_limit(tmp_path):
    path, old_bytes = the_old_output(tmp_path)
    child = python_child(WRITE_DXCHANGE, path, preexec_fn=limited_file_size(100_000))
    # HDF5 never sees the failed write: the child ends normally, not with a segmentation fault.
    assert child.returncode == 0 and child.stdout == f"{errno.EFBIG} {path}\n", child
    assert_kept(path, old_bytes)


# Sends SIGNAL to its own process from inside the sink's first write of a whole chunk
# (64 KiB or more), as a Ctrl-C or SIGTERM that arrives while HDF5 is writing.
SIGNAL_WHILE_HDF5_WRITES = """
import os, signal
from tomoprep import hdf5_output

SIGNAL = signal.{signal}


class SignallingFile:
    def __init__(self, raw):
        self.raw = raw
        self.sent = False

    def __getattr__(self, name):
        return getattr(self.raw, name)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return self.raw.__exit__(*exception)

    def write(self, data):
        if not self.sent and len(data) >= 65536:
            self.sent = True
            os.kill(os.getpid(), SIGNAL)
        return self.raw.write(data)


create = hdf5_output._Sink.__init__


def create_signalling(self, *arguments):
    create(self, *arguments)
    self.raw = SignallingFile(self.raw)


hdf5_output._Sink.__init__ = create_signalling
"""


def test_write_dxchange_interrupted_while_hdf5_writes(tmp_path):
    path, old_bytes = the_old_output(tmp_path)
    code = SIGNAL_WHILE_HDF5_WRITES.format(signal="SIGINT") + WRITE_DXCHANGE.replace(
        "except OSError as error:\n    print(error.errno, error.filename)",
        "except KeyboardInterrupt:\n"
        "    print('interrupted', signal.getsignal(signal.SIGINT) is signal.default_int_handler)")
    child = python_child(code, path)
    # Interrupted once HDF5 was done, with the caller's handler back in place.
    assert child.returncode == 0 and child.stdout == "interrupted True\n", child
    assert_kept(path, old_bytes)
