"""No output lost to a failed or stopped write: safe_output.output_file, write_dxchange and
tomoprep-to-dxchange keep an existing output byte for byte and leave no temporary file.

The failures are real ones in a child process: a file-size limit (RLIMIT_FSIZE, SIGXFSZ
ignored, so that writes fail with EFBIG), a truncated image in the middle of a scan,
SIGINT and SIGTERM sent while the command runs, and signals that land while HDF5 is
writing. Each child is held at a known point (a patched read_stack that waits for the
signal, a file write that signals its own process), so that the signal always lands
mid-run.
"""
import errno
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy
import pytest
import tomoprep
from conftest import BIN, noise, temporary_files, to_dxchange, write_hipic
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


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed")
@pytest.mark.parametrize("exists, synced", [(True, ["temporary", "directory"]), (False, [])])
def test_a_replaced_file_is_put_on_the_disk_before_and_after_the_rename(tmp_path, exists, synced):
    target = tmp_path / "out.bin"
    if exists:
        target.write_bytes(b"old")
    child = ("import sys; from pathlib import Path; from tomoprep.safe_output import output_file\n"
             "with output_file(sys.argv[1]) as temporary:\n"
             "    Path(temporary).write_bytes(b'new'); print(temporary, flush=True)\n")
    result = subprocess.run(["strace", "-f", "-y", "-e", "trace=fsync", "-o", str(tmp_path / "trace"),
                             sys.executable, "-c", child, str(target)], capture_output=True, check=True)
    temporary = result.stdout.decode().strip()
    seen = re.findall(r"fsync\(\d+<(.*?)>\)", (tmp_path / "trace").read_text())
    names = {temporary: "temporary", str(tmp_path): "directory"}
    assert [names.get(path, path) for path in seen] == synced
    assert target.read_bytes() == b"new"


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
        with pytest.raises(tomoprep.BadValueError) as raised:
            with output_file(output, inputs=[tmp_path / "other.bin", source]):
                pytest.fail("the block ran")
        assert raised.value.message == "output is an input." and raised.value.path == str(output)
        assert_kept(source, b"input")
    # An input that is not there yet, named as the output.
    with pytest.raises(tomoprep.BadValueError):
        with output_file(tmp_path / "later.bin", inputs=[tmp_path / "sub" / ".." / "later.bin"]):
            pytest.fail("the block ran")
    assert not (tmp_path / "later.bin").exists()


def test_a_directory_is_refused(tmp_path):
    with pytest.raises(IsADirectoryError):
        with output_file(tmp_path):
            pytest.fail("the block ran")


def test_a_device_or_fifo_is_written_directly_and_stays_what_it_is(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path in ["/dev/null", str(fifo)]:
        kind = os.stat(path).st_mode & 0o170000
        with output_file(path) as temporary:
            assert temporary == path
        assert os.stat(path).st_mode & 0o170000 == kind, path
    assert os.listdir(tmp_path) == ["fifo"]


# ---------------------------------------------------------------- another user's file

STACK = noise((4, 6, 8), seed=1)
OTHER_USER = 65534  # nobody, when the tests run as root


def as_another_user(function):
    """Runs function() in a child process as a user other than root; returns what it raised, "" if nothing.

    When the tests run as root, the child becomes the user nobody, so that
    the files of the test belong to someone else.
    """
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        result = ""
        try:
            if os.getuid() == 0:
                os.setgroups([])
                os.setgid(OTHER_USER)
                os.setuid(OTHER_USER)
            function()
        except BaseException as error:
            result = f"{type(error).__name__}: {getattr(error, 'message', error)}"
        os.write(write, result.encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        result = pipe.read().decode()
    os.waitpid(pid, 0)
    return result


@pytest.fixture
def shared_directory():
    """A directory under /tmp that every user may write, with a write-protected file "old.img" of this user's."""
    directory = Path(tempfile.mkdtemp(prefix="tomoprep-test-"))
    directory.chmod(0o777)
    write_hipic(directory / "old.img", noise((3, 4), seed=2))
    (directory / "old.img").chmod(0o444)
    yield directory
    shutil.rmtree(directory)


WRITERS = {
    "write_img": lambda path: tomoprep.write_img(path, STACK[0]),
    "write_tiff": lambda path: tomoprep.write_tiff(path, STACK[0]),
    "write_dxchange": lambda path: tomoprep.write_dxchange(path, STACK, STACK[0], STACK[1], [0, 60, 120, 180]),
    "output_file": lambda path: output_file(path).__enter__(),
}


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_write_protected_file_of_someone_else_is_refused_as_the_programs_refuse_it(shared_directory, writer):
    target = shared_directory / "old.img"
    old = target.read_bytes()
    assert as_another_user(lambda: WRITERS[writer](target)) == "FilePermissionError: file not stored."
    assert target.read_bytes() == old and target.stat().st_uid == os.getuid()
    assert sorted(os.listdir(shared_directory)) == ["old.img"]


@pytest.mark.parametrize("arguments, message", [
    (["toimg", "in.tif", "old.img"], b"file not stored.\n"),  # written directly
    (["imcentax", "1", "0", "0", "old.img"], b"old.img : can not create new file.\n"),  # rewritten in place
])
def test_the_programs_refuse_the_same_file(shared_directory, arguments, message):
    tomoprep.write_tiff(shared_directory / "in.tif", STACK[0])
    (shared_directory / "in.tif").chmod(0o444)
    old = (shared_directory / "old.img").read_bytes()
    user = ["setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}", "--clear-groups"] if os.getuid() == 0 else []
    if user and shutil.which("setpriv") is None:
        pytest.skip("setpriv is not installed")
    program = str((BIN / arguments[0]).resolve())
    result = subprocess.run(user + [program, *arguments[1:]], cwd=shared_directory, capture_output=True)
    assert (result.returncode, result.stderr) == (1, message)
    assert (shared_directory / "old.img").read_bytes() == old
    assert (shared_directory / "old.img").stat().st_uid == os.getuid()
    assert sorted(os.listdir(shared_directory)) == ["in.tif", "old.img"]


# ---------------------------------------------------------------- write_dxchange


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
    (numpy.linspace(0, numpy.pi / 4, 11), True),  # a wedge in radians
    (numpy.linspace(0, 1, 11), True),
    (numpy.linspace(0, 7, 11), False),
    ([0.0, 0.0], False),
    ([0.0], False),
    ([], False),
])
def test_looks_like_radians(theta, radians):
    assert tomoprep.looks_like_radians(theta) == radians


def test_theta_unit_says_what_theta_is(tmp_path):
    radians = numpy.deg2rad(numpy.linspace(0, 180, 4))
    with pytest.raises(ValueError, match='theta lies within 2 pi.*theta_unit="radians"'):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians)
    assert not (tmp_path / "a.h5").exists()
    for unit, stored in (("radians", numpy.rad2deg(radians)), ("degrees", radians)):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians, theta_unit=unit)
        with h5py.File(tmp_path / "a.h5", "r") as h5file:
            assert numpy.array_equal(h5file["exchange/theta"][()], stored), unit
    with pytest.raises(ValueError, match="theta_unit"):
        tomoprep.write_dxchange(tmp_path / "a.h5", STACK, STACK[0], STACK[0], radians, theta_unit="gradians")


# The angle-unit table: angles that cannot be in the unit they are said to be in, and the keyword that insists.
@pytest.mark.parametrize("theta, unit, message", [
    (numpy.rad2deg(numpy.linspace(0, numpy.pi, 4)), "radians", "angles cannot be radians."),
    (numpy.linspace(0, 180, 4), "radians", "angles cannot be radians."),
    (numpy.linspace(0, 370, 4), "radians", "angles cannot be radians."),
    (numpy.linspace(0, numpy.pi / 4, 4), None, "angles look like radians."),
    (numpy.linspace(0, numpy.pi, 4), None, "angles look like radians."),
    (numpy.linspace(0, 2 * numpy.pi, 4), "radians", None),
    (numpy.linspace(-numpy.pi, numpy.pi, 4), "radians", None),
    (numpy.linspace(0, 180, 4), None, None),
    (numpy.linspace(0, 180, 4), "degrees", None),
    (numpy.linspace(0, numpy.pi / 4, 4), "degrees", None),
])
def test_angles_in_a_unit_they_cannot_be_in_are_refused(tmp_path, theta, unit, message):
    path = tmp_path / "a.h5"
    if message is None:
        tomoprep.write_dxchange(path, STACK, STACK[0], STACK[0], theta, theta_unit=unit)
        return
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.write_dxchange(path, STACK, STACK[0], STACK[0], theta, theta_unit=unit)
    assert raised.value.message == message and "theta" in str(raised.value)
    assert not path.exists()
    tomoprep.write_dxchange(path, STACK, STACK[0], STACK[0], theta, theta_unit=unit, check_unit=False)
    with h5py.File(path, "r") as h5file:
        stored = h5file["exchange/theta"][()]
    assert numpy.array_equal(stored, numpy.rad2deg(theta) if unit == "radians" else theta)


@pytest.mark.parametrize("first, last, refused", [
    (0, numpy.pi, True),
    (0, 2 * numpy.pi, True),
    (-numpy.pi / 2, numpy.pi / 2, True),
    (0, 3.14159, True),
    (0, 180, False),
    (-90, 90, False),
    (0, 360, False),
])
def test_read_scan_refuses_first_and_last_that_look_like_radians(tmp_path, first, last, refused):
    for name in ("dark.img", "flat.img", "proj_0.img", "proj_1.img"):
        tomoprep.write_img(tmp_path / name, STACK[0])
    if not refused:
        assert tomoprep.read_scan(tmp_path, first=first, last=last)[3][-1] == numpy.deg2rad(last)
        return
    with pytest.raises(tomoprep.BadValueError) as raised:
        tomoprep.read_scan(tmp_path, first=first, last=last)
    assert raised.value.message == "angles look like radians." and "first and last" in str(raised.value)
    theta = tomoprep.read_scan(tmp_path, first=first, last=last, check_unit=False)[3]
    assert theta[-1] == numpy.deg2rad(last)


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


# ---------------------------------------------------------------- tomoprep-to-dxchange


@pytest.fixture
def own_scan(scan, tmp_path):
    """A copy of the sample scan that a test may change."""
    return Path(shutil.copytree(scan, tmp_path / "scan"))


@pytest.fixture
def old_output(scan, tmp_path):
    """An existing output (the sample scan at other angles, darks and flats swapped) and the arrays
    dxchange.read_aps_32id returns of it."""
    projections, flats, darks, theta = tomoprep.read_scan(scan, first=-90, last=90)
    path = tmp_path / "out" / "scan.h5"
    path.parent.mkdir()
    tomoprep.write_dxchange(path, projections, darks, flats, theta, theta_unit="radians")
    return path, path.read_bytes(), (projections, darks, flats, theta)


def assert_old_output_kept(old_output):
    path, old_bytes, arrays = old_output
    assert_kept(path, old_bytes)
    try:
        import dxchange
    except ImportError:
        return
    read = dxchange.read_aps_32id(str(path))
    assert all(numpy.allclose(a, b, rtol=1e-15, atol=0) for a, b in zip(read, arrays))


def scan_bytes(directory):
    return {path.name: path.read_bytes() for path in sorted(directory.iterdir())}


@pytest.mark.parametrize("output", ["scan/dark.img", "scan/flat.img", "scan/proj_0005.img",
                                    "scan/../scan/proj_0030.img", "hard.img", "soft.img"])
def test_an_output_that_names_a_file_of_the_scan_is_refused(own_scan, tmp_path, output):
    os.link(own_scan / "proj_0012.img", tmp_path / "hard.img")
    (tmp_path / "soft.img").symlink_to(own_scan / "flat.img")
    before = scan_bytes(own_scan)
    result = to_dxchange(own_scan, tmp_path / output)
    assert result.returncode == 1, result
    assert result.stderr.decode() == f"tomoprep-to-dxchange: {tmp_path / output} : output is an input.\n"
    assert scan_bytes(own_scan) == before and temporary_files(own_scan) == temporary_files(tmp_path) == []


def test_the_old_output_survives_a_file_size_limit(scan, old_output):
    result = to_dxchange(scan, old_output[0], preexec_fn=limited_file_size(200_000))
    assert result.returncode == 1, result
    assert result.stderr.decode() == f"tomoprep-to-dxchange: {old_output[0]} : file not stored. (file too large)\n"
    assert_old_output_kept(old_output)


def test_the_old_output_survives_a_truncated_file_in_the_middle_of_the_scan(own_scan, old_output):
    # proj_0020 is read in the third batch, after two have been written.
    broken = own_scan / "proj_0020.img"
    broken.write_bytes(broken.read_bytes()[:-100])
    result = to_dxchange(own_scan, old_output[0])
    assert result.returncode == 1, result
    assert result.stderr.decode() == f"tomoprep-to-dxchange: {broken} : unexpected end of file.\n"
    assert_old_output_kept(old_output)


# The command, held in its second batch of projections (the first has been written) until
# the test's signal has arrived: Python notes every signal on the wake-up pipe.
COMMAND_HELD_IN_SECOND_BATCH = """
import os, select, signal, sys
import tomoprep
from tomoprep import to_dxchange

arrived, wakeup = os.pipe()
os.set_blocking(wakeup, False)
signal.set_wakeup_fd(wakeup)
read_stack = tomoprep.read_stack
reads = []


def read_stack_held(paths, **options):
    reads.append(paths)
    if len(reads) == 3:  # the flats and darks, the first batch, then here
        select.select([arrived], [], [], 60)
    return read_stack(paths, **options)


tomoprep.read_stack = read_stack_held
sys.exit(to_dxchange.main(sys.argv[1:]))
"""


def wait_for(condition, what, seconds=60):
    end = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < end, f"no {what} after {seconds} s"
        time.sleep(0.005)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_the_old_output_survives_a_signal_mid_run(scan, old_output, stop):
    path = old_output[0]
    child = subprocess.Popen([sys.executable, "-c", COMMAND_HELD_IN_SECOND_BATCH, str(scan), str(path)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for(lambda: temporary_files(path.parent), "temporary file")
        child.send_signal(stop)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    # Ended by the signal itself, as the programs are: a shell reports 130 or 143.
    assert (child.returncode, stdout, stderr) == (-stop, b"", b"")
    assert_old_output_kept(old_output)


@pytest.mark.parametrize("stop", ["SIGINT", "SIGTERM"])
def test_a_signal_while_hdf5_writes_ends_the_command_once_hdf5_is_done(scan, old_output, stop):
    code = (SIGNAL_WHILE_HDF5_WRITES.format(signal=stop)
            + "import sys\nfrom tomoprep import to_dxchange\nsys.exit(to_dxchange.main(sys.argv[1:]))\n")
    child = subprocess.run([sys.executable, "-c", code, str(scan), str(old_output[0])], capture_output=True,
                           timeout=120, check=False)
    assert (child.returncode, child.stdout, child.stderr) == (-getattr(signal, stop), b"", b"")
    assert_old_output_kept(old_output)


def test_faults_are_one_line_and_status_1(own_scan, tmp_path):
    cases = [
        ((own_scan, tmp_path / "scan.h5", "--threads", "0"), "argument --threads: must be at least 1, not 0"),
        ((own_scan, tmp_path / "scan.h5", "--centre", "1"), "argument --centre: expected 2 arguments"),
        ((tmp_path / "none", tmp_path / "scan.h5"), f"{tmp_path / 'none'} : file not found. (no such file or directory)"),
        ((own_scan, tmp_path / "missing" / "scan.h5"),
         f"{tmp_path / 'missing' / 'scan.h5'} : file not stored. (no such file or directory)"),
        ((own_scan, tmp_path / "scan.h5", "--centre", "131.3", "0.02", "--null", "70000"), "bad null value."),
        ((own_scan, tmp_path / "scan.h5", "--darks", "*.img"), f"{own_scan / 'flat.img'} : named by two patterns "
                                                               "(darks, flats)."),
    ]
    for arguments, message in cases:
        result = to_dxchange(*arguments)
        assert (result.returncode, result.stdout) == (1, b""), result
        assert result.stderr.decode() == f"tomoprep-to-dxchange: {message}\n", arguments
    # A second flat of another size: every header is checked before the output's directory is used.
    write_hipic(own_scan / "flat_1.img", numpy.zeros((100, 256)))
    result = to_dxchange(own_scan, tmp_path / "missing" / "scan.h5")
    assert result.stderr.decode() == f"tomoprep-to-dxchange: {own_scan / 'flat_1.img'} : image size not match.\n"
    assert result.returncode == 1 and not (tmp_path / "scan.h5").exists() and temporary_files(tmp_path) == []


def test_a_file_that_changes_after_the_header_check_is_refused_not_cut(scan, tmp_path, monkeypatch):
    from tomoprep import to_dxchange
    info = tomoprep.stack_info
    # The headers said 8 bits; the files read hold 16.
    monkeypatch.setattr(tomoprep, "stack_info", lambda paths: (info(paths)[0], numpy.dtype(numpy.uint8)))
    with pytest.raises(tomoprep.FileError) as raised:
        to_dxchange.convert(scan, tmp_path / "scan.h5")
    assert raised.value.message == "changed since its header was read."
    assert not (tmp_path / "scan.h5").exists() and temporary_files(tmp_path) == []


def test_a_scan_of_8_and_16_bit_files_is_written_in_one_dtype(tmp_path):
    # The first batch is all 8-bit; the last projection needs 16 bits.
    images = {"dark.tif": numpy.full((4, 6), 3, numpy.uint8), "flat.tif": numpy.full((4, 6), 200, numpy.uint8)}
    for k in range(9):
        images[f"proj_{k}.tif"] = numpy.full((4, 6), 10 + k, numpy.uint8)
    images["proj_9.tif"] = numpy.full((4, 6), 40000, numpy.uint16)
    (tmp_path / "scan").mkdir()
    for name, image in images.items():
        tomoprep.write_tiff(tmp_path / "scan" / name, image)
    result = to_dxchange(tmp_path / "scan", tmp_path / "scan.h5")
    assert result.returncode == 0, result
    with h5py.File(tmp_path / "scan.h5", "r") as h5file:
        exchange = h5file["exchange"]
        assert {exchange[name].dtype for name in ("data", "data_white", "data_dark")} == {numpy.dtype(numpy.uint16)}
        assert list(exchange["data"][:, 0, 0]) == [10, 11, 12, 13, 14, 15, 16, 17, 18, 40000]
        assert exchange["data_white"][0, 0, 0] == 200 and exchange["data_dark"][0, 0, 0] == 3
