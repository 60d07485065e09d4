"""Failures as Python's own: the OSError subclass and errno of a system error, one class for one fault, the
programs' text; writers that never cost the old file; functions and errors that pickle."""
import concurrent.futures
import errno
import os
import pickle
import struct
import subprocess
import sys
import textwrap

import numpy
import pytest
import tomoprep
from conftest import hipic_bytes, noise, write_hipic


def failure_of(action):
    with pytest.raises(tomoprep.Error) as failure:
        action()
    return failure.value


def test_system_errors_carry_their_errno_and_class(tmp_path):
    image = noise((3, 4))
    missing = tmp_path / "missing.img"
    directory = tmp_path / "dir.img"
    directory.mkdir()
    a_file = write_hipic(tmp_path / "file.img", image)
    cases = [
        # (call, class, builtin class, errno, message)
        (lambda: tomoprep.read_img(missing), tomoprep.FileMissingError, FileNotFoundError, errno.ENOENT,
         "file not found."),
        (lambda: tomoprep.read_tiff(missing), tomoprep.FileMissingError, FileNotFoundError, errno.ENOENT,
         "file not found."),
        (lambda: tomoprep.read_stack([a_file, missing]), tomoprep.FileMissingError, FileNotFoundError,
         errno.ENOENT, "file not found."),
        (lambda: tomoprep.read_img(directory), tomoprep.FileIsDirectoryError, IsADirectoryError, errno.EISDIR,
         "bad magic number."),
        (lambda: tomoprep.read_tiff(directory), tomoprep.FileIsDirectoryError, IsADirectoryError, errno.EISDIR,
         "unexpected end of file."),
        (lambda: tomoprep.read_img(a_file / "below"), tomoprep.FileNotDirectoryError, NotADirectoryError,
         errno.ENOTDIR, "file not found."),
        (lambda: tomoprep.write_img(tmp_path / "no" / "x.img", image), tomoprep.FileMissingError,
         FileNotFoundError, errno.ENOENT, "file not stored."),
        (lambda: tomoprep.write_tiff(tmp_path / "no" / "x.tif", image), tomoprep.FileMissingError,
         FileNotFoundError, errno.ENOENT, "file not stored."),
        (lambda: tomoprep.write_img(directory, image), tomoprep.FileIsDirectoryError, IsADirectoryError,
         errno.EISDIR, "file not stored."),
    ]
    for action, cls, builtin, number, message in cases:
        error = failure_of(action)
        assert type(error) is cls and isinstance(error, builtin) and isinstance(error, tomoprep.FileError)
        assert error.errno == number and error.strerror == os.strerror(number)
        assert error.message == message and str(error) == f"{error.path} : {message}"
        assert error.filename == error.path


def test_every_failure_of_a_scan_or_a_data_exchange_file_is_a_tomoprep_error(tmp_path, monkeypatch):
    pytest.importorskip("h5py")
    image = noise((3, 4))
    stack = image[numpy.newaxis]
    (tmp_path / "dir.h5").mkdir()
    a_file = write_hipic(tmp_path / "dark.img", image)
    monkeypatch.chdir(tmp_path)  # paths as a user gives them: relative
    cases = [
        # (call, the path as given, class, builtin class, errno, message)
        (lambda: tomoprep.read_scan("missing"), "missing", tomoprep.FileMissingError, FileNotFoundError,
         errno.ENOENT, "file not found."),
        (lambda: tomoprep.scan_files("dark.img"), "dark.img", tomoprep.FileNotDirectoryError, NotADirectoryError,
         errno.ENOTDIR, "file not found."),
        (lambda: tomoprep.write_dxchange("dir.h5", stack, image, image, [0.0]), "dir.h5",
         tomoprep.FileIsDirectoryError, IsADirectoryError, errno.EISDIR, "file not stored."),
        (lambda: tomoprep.write_dxchange("dark.img/x.h5", stack, image, image, [0.0]), "dark.img/x.h5",
         tomoprep.FileNotDirectoryError, NotADirectoryError, errno.ENOTDIR, "file not stored."),
        (lambda: tomoprep.write_dxchange("no/x.h5", stack, image, image, [0.0]), "no/x.h5",
         tomoprep.FileMissingError, FileNotFoundError, errno.ENOENT, "file not stored."),
    ]
    for action, path, cls, builtin, number, message in cases:
        error = failure_of(action)
        assert type(error) is cls and isinstance(error, builtin), (path, error)
        assert error.errno == number and error.path == path and error.message == message
        assert str(error) == f"{path} : {message} ({os.strerror(number).lower()})"
    assert a_file.exists()


def test_a_folder_that_may_not_be_written_is_a_tomoprep_error(tmp_path):
    pytest.importorskip("h5py")
    folder = tmp_path / "locked"
    folder.mkdir(mode=0o555)
    os.chmod(tmp_path, 0o755)
    code = textwrap.dedent(f"""
        import os, numpy, tomoprep
        if os.geteuid() == 0:
            os.setgid(65534); os.setuid(65534)
        image = numpy.zeros((3, 4), numpy.uint16)
        try:
            tomoprep.write_dxchange({str(folder / 'x.h5')!r}, image[numpy.newaxis], image, image, [0.0])
        except tomoprep.Error as error:
            print(type(error).__name__, isinstance(error, PermissionError), error.errno, error)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)
    assert result.stdout == (f"FilePermissionError True {errno.EACCES} {folder / 'x.h5'} : file not stored. "
                             "(permission denied)\n"), result.stderr


def test_values_that_cannot_be_used_say_what_was_compared_with_what():
    image = noise((4, 6))
    error = failure_of(lambda: tomoprep.centre(image, 40.0, 0.0))
    assert error.message == "bad rotation axis." and "6 columns wide" in str(error) and "40.0" in str(error)
    centred = tomoprep.centre(noise((2, 4, 6)), 2.0, 0.1)
    error = failure_of(lambda: tomoprep.normalize(centred, image, image))
    assert error.message == "image size not match."
    assert str(error) == (f"image size not match. (projections: 4 x {centred.shape[-1]}, flats: 4 x 6, "
                          "darks: 4 x 6)")
    flat, dark = numpy.full((4, 6), 1000), numpy.full((4, 6), 10)
    error = failure_of(lambda: tomoprep.normalize(image[numpy.newaxis] % 900 + 20, dark, flat))
    assert error.message == "no meaningful intensity data."
    assert "normalize(projections, flats, darks)" in str(error)


@pytest.mark.parametrize("call, said", [
    (lambda: tomoprep.write_img("x.img", numpy.full((3, 4), numpy.nan)), "NaN"),
    (lambda: tomoprep.transmittance(numpy.zeros((3, 4)), numpy.ones((3, 4)), numpy.full((3, 4), numpy.nan)), "NaN"),
    (lambda: tomoprep.write_img("x.img", numpy.full((3, 4), 2.5)), "not whole numbers"),
    (lambda: tomoprep.centre(noise((3, 4)), 1.5, 0.0, threads=1.5), "threads"),
    (lambda: tomoprep.read_stack(["a.img"], threads=1.5), "threads"),
])
def test_arguments_of_the_wrong_kind_say_which_and_why(call, said):
    with pytest.raises(TypeError) as raised:
        call()
    assert said in str(raised.value)


def test_faults_of_the_files_themselves_have_no_errno(tmp_path):
    cut = tmp_path / "cut.img"
    cut.write_bytes(hipic_bytes(noise((3, 4)))[:70])
    error = failure_of(lambda: tomoprep.read_img(cut))
    assert type(error) is tomoprep.FileError and error.errno is None and error.filename == str(cut)
    assert str(error) == f"{cut} : unexpected end of file."


def test_a_file_that_may_not_be_read_is_a_permission_error(tmp_path):
    # Run as an ordinary user: root may read anything.
    write_hipic(tmp_path / "locked.img", noise((3, 4)))
    (tmp_path / "locked.img").chmod(0)
    os.chmod(tmp_path, 0o755)
    code = textwrap.dedent(f"""
        import os, sys, tomoprep
        if os.geteuid() == 0:
            os.setgid(65534); os.setuid(65534)
        try:
            tomoprep.read_img({str(tmp_path / 'locked.img')!r})
        except PermissionError as error:
            print(type(error).__name__, error.errno, error)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)
    assert result.stdout == f"FilePermissionError {errno.EACCES} {tmp_path / 'locked.img'} : file not found.\n", \
        result.stderr


def test_one_fault_is_one_class_wherever_it_is_raised(scan, tmp_path):
    small = write_hipic(tmp_path / "small.img", noise((4, 4)))
    dark = tomoprep.read_img(scan / "dark.img")
    for action in [lambda: tomoprep.read_stack([scan / "dark.img", small]),
                   lambda: tomoprep.stack_info([scan / "dark.img", small]),
                   lambda: tomoprep.transmittance(dark, dark, noise((4, 4))),
                   lambda: tomoprep.axisfit(*[scan / "dark.img"] * 5, small, base=(1, 1, 1), step=(0, 0, 1))]:
        error = failure_of(action)
        assert type(error) is tomoprep.BadValueError and error.message == "image size not match."


def test_memory_that_cannot_be_had_is_memory_error(tmp_path):
    # A small TIFF file claiming an image of 2^31 - 1 squared, beyond any machine's memory.
    entries = [(256, 4, 1, 2**31 - 1), (257, 4, 1, 2**31 - 1), (258, 3, 1, 16), (262, 3, 1, 1)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *entry) for entry in entries)
    (tmp_path / "huge.tif").write_bytes(b"II*\0" + struct.pack("<I", 8) + ifd + bytes(4))
    with pytest.raises(MemoryError) as failure:
        tomoprep.read_tiff(tmp_path / "huge.tif")
    assert str(failure.value) == f"{tmp_path / 'huge.tif'} : no allocatable memory for cell."


def _write_in_child(code):
    """Runs `code` in a child interpreter under a file-size limit of 100 KiB (SIGXFSZ ignored); its output."""
    prelude = ("import resource, signal\n"
               "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
               "resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, resource.RLIM_INFINITY))\n")
    return subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          check=False)


@pytest.mark.parametrize("writer", ["write_img", "write_tiff"])
def test_a_failed_write_keeps_the_old_file(tmp_path, writer):
    old = tmp_path / "keep"
    old.write_bytes(b"the old file" * 30000)  # 360 kB, already past the limit
    before = old.read_bytes()
    result = _write_in_child(f"""
        import numpy, tomoprep
        try:
            tomoprep.{writer}({str(old)!r}, numpy.ones((512, 512), numpy.uint16))
        except tomoprep.FileError as error:
            print(error.errno, error)
    """)
    assert result.stdout.startswith(f"{errno.EFBIG} {old} : file not stored."), result.stderr
    assert old.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["keep"], "a temporary file is left"
    # A write that succeeds replaces it whole, through a temporary file, and leaves nothing else.
    getattr(tomoprep, writer)(old, noise((4, 4)))
    assert old.read_bytes() != before and sorted(os.listdir(tmp_path)) == ["keep"]


def test_the_replaced_file_keeps_its_permissions_and_links(tmp_path):
    target = write_hipic(tmp_path / "target.img", noise((3, 3)))
    target.chmod(0o640)
    (tmp_path / "link.img").symlink_to("target.img")
    tomoprep.write_img(tmp_path / "link.img", noise((5, 5), seed=3))
    assert (tmp_path / "link.img").is_symlink() and target.stat().st_mode & 0o777 == 0o640
    assert numpy.array_equal(tomoprep.read_img(target), noise((5, 5), seed=3))
    # A device is written, never replaced.
    tomoprep.write_img("/dev/null", noise((3, 3)))
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")


def test_functions_and_errors_pickle(scan, projections):
    for name in tomoprep.__all__:
        item = getattr(tomoprep, name)
        if callable(item):
            assert pickle.loads(pickle.dumps(item)) is item, name
    with concurrent.futures.ProcessPoolExecutor(2) as pool:
        images = list(pool.map(tomoprep.read_img, projections[:4]))
    for path, image in zip(projections, images):
        assert numpy.array_equal(image, tomoprep.read_img(path))
    error = failure_of(lambda: tomoprep.read_img(scan / "missing.img"))
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error) and str(again) == str(error)
    assert (again.errno, again.path, again.message, again.label) == (error.errno, error.path, error.message, None)
    labelled = tomoprep.BadValueError("projection from 000 degree : no normal data.", "no normal data.", None,
                                      "projection from 000 degree")
    assert pickle.loads(pickle.dumps(labelled)).label == "projection from 000 degree"
