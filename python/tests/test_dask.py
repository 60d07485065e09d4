"""tomoprep.dask: lazy arrays of scans chunked by whole images, the same bits as in memory.

The first tests compute on Dask's threads in this process; those below "a cluster" on a
LocalCluster of two worker processes of one thread each (started once for the module),
and the memory test on one of its own whose workers may hold 320 MiB each. Every file
they write is compared with the in-memory path's, dataset by dataset, byte for byte.
"""
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy
import pytest
import tomoprep
from conftest import noise, run_ok, temporary_files, to_dxchange, write_hipic

dask = pytest.importorskip("dask")
h5py = pytest.importorskip("h5py")
import tomoprep.dask  # noqa: E402 (after the skips)

BASE, STEP = 131.3, 0.02


def datasets(path):
    """Every dataset of an HDF5 file: name -> (dtype, shape, bytes, attributes)."""
    found = {}
    with h5py.File(path, "r") as h5file:
        def take(name, item):
            if isinstance(item, h5py.Dataset):
                found[name] = (item.dtype, item.shape, item[()].tobytes(), dict(item.attrs))
        h5file.visititems(take)
        found["/"] = dict(h5file.attrs)
    return found


def assert_same_datasets(path, expected_path):
    written, expected = datasets(path), datasets(expected_path)
    assert written.keys() == expected.keys()
    for name in expected:
        assert written[name] == expected[name], name


@pytest.fixture(scope="module")
def in_memory(scan):
    """The sample scan read, centred and normalised in memory."""
    projections, flats, darks, theta = tomoprep.read_scan(scan)
    centred = [tomoprep.centre(a, BASE, STEP, rule="nearest") for a in (projections, flats, darks)]
    return projections, flats, darks, theta, centred, tomoprep.normalize(*centred)


# ---------------------------------------------------------------- the module


def test_import_tomoprep_imports_no_dask():
    code = ("import sys; import tomoprep\n"
            "print(sorted(name for name in ('dask', 'distributed', 'tomoprep.dask') if name in sys.modules))\n"
            "import tomoprep.dask\n"
            "print('dask' in sys.modules)\n")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=False)
    assert result.stdout == "[]\nTrue\n", result.stderr
    without = ("import sys; sys.modules['dask'] = None; import tomoprep\n"
               "try:\n    import tomoprep.dask\nexcept ImportError:\n    print('ImportError')\n")
    result = subprocess.run([sys.executable, "-c", without], capture_output=True, text=True, timeout=60, check=False)
    assert result.stdout == "ImportError\n", result.stderr


def test_every_function_has_a_manual_and_types():
    import inspect
    for name in ("read_stack", "read_scan", "centre", "transmittance", "projection_value", "normalize",
                 "quantise", "value_range", "write_dxchange", "write_chunks", "connect"):
        function = getattr(tomoprep.dask, name)
        assert function.__doc__ and len(function.__doc__) > 100, name
        signature = inspect.signature(function)
        assert signature.return_annotation is not inspect.Signature.empty, name
        for parameter in signature.parameters.values():
            assert parameter.annotation is not inspect.Parameter.empty, (name, parameter.name)


# ---------------------------------------------------------------- lazy stacks


def test_a_stack_is_chunked_by_whole_images_and_read_only_when_computed(scan, projections, tmp_path):
    copies = [Path(shutil.copy(path, tmp_path)) for path in projections]
    stack = tomoprep.dask.read_stack(copies, images_per_chunk=4)
    assert stack.shape == (31, 128, 256) and stack.dtype == numpy.uint16
    assert stack.chunks == ((4,) * 7 + (3,), (128,), (256,))
    # Nothing but the headers was read: samples changed now are the samples computed.
    changed = noise((128, 256), seed=5)
    write_hipic(copies[9], changed)
    assert numpy.array_equal(stack[9].compute(), changed)
    assert numpy.array_equal(stack.compute()[10:], tomoprep.read_stack(copies[10:]))


def test_a_file_truncated_past_its_header_fails_its_chunk_with_read_stacks_error(projections, tmp_path):
    copies = [Path(shutil.copy(path, tmp_path)) for path in projections]
    copies[20].write_bytes(copies[20].read_bytes()[:-100])
    stack = tomoprep.dask.read_stack(copies, images_per_chunk=8)  # the headers are whole
    assert numpy.array_equal(stack[:16].compute(), tomoprep.read_stack(copies[:16]))
    with pytest.raises(tomoprep.FileError) as raised:
        stack.compute()
    assert str(raised.value) == f"{copies[20]} : unexpected end of file."
    copies[3].write_bytes(b"IM")
    with pytest.raises(tomoprep.FileError, match="proj_0003.img : "):
        tomoprep.dask.read_stack(copies)


def test_the_default_chunk_holds_about_64_mib_of_samples(projections):
    assert tomoprep.dask.chunk_images((2048, 2048), numpy.uint16) == 8
    assert tomoprep.dask.chunk_images((8192, 8192), numpy.uint16) == 1
    assert tomoprep.dask.read_stack(projections).chunks[0] == (31,)


def test_read_scan_gives_read_scans_arrays_with_the_projections_lazy(scan):
    projections, flats, darks, theta = tomoprep.dask.read_scan(scan, first=-90, last=90, images_per_chunk=5)
    expected = tomoprep.read_scan(scan, first=-90, last=90)
    assert isinstance(projections, dask.array.Array) and projections.chunks[0] == (5,) * 6 + (1,)
    for array, read in zip((projections.compute(), flats, darks, theta), expected):
        assert type(array) is numpy.ndarray and array.dtype == read.dtype and numpy.array_equal(array, read)


def test_a_chunk_of_8_bit_files_is_widened_to_the_scans_dtype(tmp_path):
    (tmp_path / "scan").mkdir()
    images = [numpy.full((4, 6), 10 + k, numpy.uint8) for k in range(4)] + [numpy.full((4, 6), 40000, numpy.uint16)]
    for k, image in enumerate(images):
        tomoprep.write_tiff(tmp_path / "scan" / f"proj_{k}.tif", image)
    tomoprep.write_tiff(tmp_path / "scan" / "dark.tif", numpy.full((4, 6), 3, numpy.uint8))
    tomoprep.write_tiff(tmp_path / "scan" / "flat.tif", numpy.full((4, 6), 200, numpy.uint8))
    projections, flats, darks, _ = tomoprep.dask.read_scan(tmp_path / "scan", images_per_chunk=2)
    assert projections.dtype == flats.dtype == darks.dtype == numpy.uint16
    assert numpy.array_equal(projections.compute(), numpy.stack(images).astype(numpy.uint16))


# ---------------------------------------------------------------- the same bits, chunk for chunk


@pytest.mark.parametrize("rule", ["bilinear", "nearest"])
def test_centre_gives_centres_samples(scan, in_memory, rule):
    stack = in_memory[0]
    lazy = tomoprep.dask.centre(dask.array.from_array(stack, chunks=(3, 50, 100)), BASE, STEP, 7, rule=rule)
    assert lazy.chunks == ((3,) * 10 + (1,), (128,), (247,))
    assert numpy.array_equal(lazy.compute(), tomoprep.centre(stack, BASE, STEP, 7, rule=rule))
    image = tomoprep.dask.centre(dask.array.from_array(stack[4]), BASE, STEP)
    assert numpy.array_equal(image.compute(), tomoprep.centre(stack[4], BASE, STEP))
    with pytest.raises(tomoprep.BadValueError, match="bad rotation axis"):
        tomoprep.dask.centre(dask.array.from_array(stack), 300, STEP)  # now, not when computed


@pytest.mark.parametrize("log", [False, True])
@pytest.mark.parametrize("dtype", [numpy.float32, numpy.float64])
def test_the_maps_give_the_in_memory_values(in_memory, log, dtype):
    projections, flats, darks = in_memory[:3]
    lazy = dask.array.from_array(projections, chunks=(4, 128, 256))
    values = tomoprep.dask.normalize(lazy, flats, darks, log=log, dtype=dtype)
    assert values.dtype == dtype and values.chunks == lazy.chunks
    assert numpy.array_equal(values.compute(), tomoprep.normalize(projections, flats, darks, log=log, dtype=dtype))
    function = tomoprep.dask.projection_value if log else tomoprep.dask.transmittance
    in_memory_function = tomoprep.projection_value if log else tomoprep.transmittance
    values = function(darks[0], flats, lazy, dtype=dtype)
    assert numpy.array_equal(values.compute(), in_memory_function(darks[0], flats, projections, dtype=dtype))


def test_a_chunk_of_images_without_values_gives_what_it_gives_in_memory(in_memory):
    projections, flats, darks = in_memory[:3]
    stack = projections.copy()
    stack[4:8] = 0  # beam off: every pixel of the second chunk opaque
    values = tomoprep.dask.normalize(dask.array.from_array(stack, chunks=(4, 128, 256)), flats, darks).compute()
    assert numpy.array_equal(values, tomoprep.normalize(stack, flats, darks), equal_nan=True)
    assert ((values[4:8] == 0) | numpy.isnan(values[4:8])).all()
    with pytest.raises(tomoprep.BadValueError, match="no meaningful intensity data"):
        tomoprep.dask.normalize(dask.array.from_array(stack), darks, darks)  # now: no pixel can have a value
    with pytest.raises(tomoprep.BadValueError, match="image size not match"):
        tomoprep.dask.normalize(dask.array.from_array(stack), flats[:, 1:], darks)


def random_values(seed, shape=(12, 30, 40)):
    values = numpy.random.default_rng(seed).normal(0.5, 0.3, shape)
    values[values > 1.2] = numpy.inf  # pixels without a value
    return values


@pytest.mark.parametrize("bits", [1, 8, 12, 16])
def test_quantise_automatic_range_in_two_passes_gives_the_in_memory_samples(bits):
    for seed in range(5):
        values = random_values(seed)
        values[0:4] = numpy.inf  # a chunk without a value
        values[4:8, :, :] = values[5, 3, 3]  # a chunk of one value
        lazy = dask.array.from_array(values, chunks=(4, 15, 40))
        samples, value_range = tomoprep.dask.quantise(lazy, bits)
        expected, expected_range = tomoprep.quantise(values, bits)
        assert value_range == expected_range == tomoprep.dask.value_range(lazy)
        assert samples.dtype == expected.dtype and numpy.array_equal(samples.compute(), expected), seed


def test_quantise_with_a_given_scale_is_one_pass_with_a_lazy_range():
    values = random_values(7).astype(numpy.float32)
    values[8:] = numpy.inf
    lazy = dask.array.from_array(values, chunks=(4, 30, 40))
    samples, (low, high) = tomoprep.dask.quantise(lazy, 16, -0.5, 0.0001)
    expected, expected_range = tomoprep.quantise(values, 16, -0.5, 0.0001)
    assert numpy.array_equal(samples.compute(), expected) and (float(low), float(high)) == expected_range
    with pytest.raises(tomoprep.BadValueError, match="bad value step"):
        tomoprep.dask.quantise(lazy, 16, -0.5, 0)
    with pytest.raises(tomoprep.BadValueError, match="bad bits per sample"):
        tomoprep.dask.quantise(lazy, 17)
    flat, _ = tomoprep.dask.quantise(dask.array.full((4, 5), 2.0), 8, 0, 1)
    assert (flat.compute() == 2).all()
    with pytest.raises(tomoprep.BadValueError, match="no meaningful intensity data"):
        tomoprep.dask.quantise(dask.array.full((4, 5), 2.0), 8)


def test_write_dxchange_on_threads_writes_the_in_memory_file(scan, in_memory, tmp_path):
    _, _, _, theta, (projections, flats, darks), _ = in_memory
    lazy = tomoprep.dask.centre(tomoprep.dask.read_scan(scan, images_per_chunk=3)[0], BASE, STEP, rule="nearest")
    done = []
    tomoprep.dask.write_dxchange(tmp_path / "lazy.h5", lazy, flats, darks, theta, theta_unit="radians",
                                 chunks_in_flight=2, progress=lambda *count: done.append(count))
    tomoprep.write_dxchange(tmp_path / "memory.h5", projections, flats, darks, theta, theta_unit="radians")
    assert_same_datasets(tmp_path / "lazy.h5", tmp_path / "memory.h5")
    # One call a chunk, in the order they complete (the last chunk holds one image).
    assert len(done) == 11 and done[-1] == (31, 31) and all(a[0] < b[0] for a, b in zip(done, done[1:]))
    with pytest.raises(ValueError, match="theta lies within 2 pi"):
        tomoprep.dask.write_dxchange(tmp_path / "x.h5", lazy, flats, darks, theta)
    assert not (tmp_path / "x.h5").exists()


# ---------------------------------------------------------------- a cluster


@pytest.fixture(scope="module")
def client():
    """A Client of a LocalCluster of 2 worker processes of 1 thread each, the default while the module runs."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  worker_dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


def the_old_output(directory):
    path = directory / "scan.h5"
    stack = noise((3, 8, 10), seed=99)
    tomoprep.write_dxchange(path, stack, stack[0], stack[1], [0, 90, 180])
    return path, path.read_bytes()


def test_a_centred_normalised_scan_written_on_a_cluster_is_the_in_memory_file(client, scan, in_memory, tmp_path):
    _, _, _, theta, (_, flats, darks), normalised = in_memory
    projections = tomoprep.dask.read_scan(scan, images_per_chunk=4)[0]
    values = tomoprep.dask.normalize(tomoprep.dask.centre(projections, BASE, STEP, rule="nearest"), flats, darks)
    tomoprep.dask.write_dxchange(tmp_path / "cluster.h5", values, flats, darks, theta, theta_unit="radians")
    tomoprep.write_dxchange(tmp_path / "memory.h5", normalised, flats, darks, theta, theta_unit="radians")
    assert_same_datasets(tmp_path / "cluster.h5", tmp_path / "memory.h5")
    # The workers, not this process, read the files.
    assert len(client.run(os.getpid)) == 2 and os.getpid() not in client.run(os.getpid).values()


def test_chunks_travel_to_the_writer_uncompressed():
    distributed = pytest.importorskip("distributed")
    images = numpy.zeros((3, 400, 500), numpy.uint16)[:, 5:, :]  # as compressible as can be; not contiguous
    images[1, 2, 3] = 7
    serialized = tomoprep.dask._uncompressed(images)
    assert set(serialized.header["compression"]) == {False}
    frames = distributed.protocol.dumps({"chunk": serialized}, context={"compression": "zlib"})
    assert sum(memoryview(frame).nbytes for frame in frames) > images.nbytes
    assert numpy.array_equal(distributed.protocol.loads(frames)["chunk"], images)


def test_a_task_failing_on_a_truncated_file_raises_its_error_here_and_keeps_the_old_output(client, scan, tmp_path):
    own = Path(shutil.copytree(scan, tmp_path / "scan"))
    broken = own / "proj_0020.img"
    broken.write_bytes(broken.read_bytes()[:-100])
    path, old_bytes = the_old_output(tmp_path)
    projections, flats, darks, theta = tomoprep.dask.read_scan(own, images_per_chunk=4)
    with pytest.raises(tomoprep.FileError) as raised:
        tomoprep.dask.write_dxchange(path, projections, flats, darks, theta, theta_unit="radians")
    with pytest.raises(tomoprep.FileError) as in_memory:
        tomoprep.read_stack([broken])
    error = raised.value
    assert (type(error), str(error), error.message, error.path) == (type(in_memory.value), str(in_memory.value),
                                                                    "unexpected end of file.", str(broken))
    assert path.read_bytes() == old_bytes and temporary_files(tmp_path) == []


def test_the_command_on_a_scheduler_writes_the_in_process_file(client, scan, tmp_path):
    address = client.scheduler.address
    assert to_dxchange(scan, tmp_path / "here.h5", "--centre", BASE, STEP).returncode == 0
    result = to_dxchange(scan, tmp_path / "option.h5", "--centre", BASE, STEP, "--scheduler", address)
    found = b"31 projections, 1 darks, 1 flats, theta 0..180 degrees\n"
    assert (result.returncode, result.stdout, result.stderr) == (0, b"31\t128\t247\n", found)
    result = to_dxchange(scan, tmp_path / "variable.h5", "--centre", BASE, STEP,
                         env=dict(os.environ, TOMOPREP_SCHEDULER=address))
    assert (result.returncode, result.stdout, result.stderr) == (0, b"31\t128\t247\n", found)
    assert_same_datasets(tmp_path / "option.h5", tmp_path / "here.h5")
    assert_same_datasets(tmp_path / "variable.h5", tmp_path / "here.h5")


def test_the_commands_faults_on_a_scheduler_are_one_line_and_keep_the_old_output(client, scan, tmp_path):
    own = Path(shutil.copytree(scan, tmp_path / "scan"))
    broken = own / "proj_0020.img"
    broken.write_bytes(broken.read_bytes()[:-100])
    path, old_bytes = the_old_output(tmp_path)
    result = to_dxchange(own, path, "--scheduler", client.scheduler.address)
    assert (result.returncode, result.stdout) == (1, b""), result
    assert result.stderr.decode() == f"tomoprep-to-dxchange: {broken} : unexpected end of file.\n"
    assert path.read_bytes() == old_bytes and temporary_files(tmp_path) == []
    # Nothing listens there: one line once the connect timeout is over.
    import socket
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        nobody = f"tcp://127.0.0.1:{unused.getsockname()[1]}"
    result = to_dxchange(scan, path, "--scheduler", nobody,
                         env=dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s"))
    assert (result.returncode, result.stdout) == (1, b""), result
    assert result.stderr.decode().startswith("tomoprep-to-dxchange: ") and result.stderr.count(b"\n") == 1
    assert path.read_bytes() == old_bytes and temporary_files(tmp_path) == []


# The command, held after its first batch is written until the test's signal has arrived.
COMMAND_HELD_AFTER_FIRST_BATCH = """
import os, select, signal, sys
from tomoprep import to_dxchange

arrived, wakeup = os.pipe()
os.set_blocking(wakeup, False)
signal.set_wakeup_fd(wakeup)
update = to_dxchange.Progress.update


def held(self, done):
    update(self, done)
    select.select([arrived], [], [], 60)


to_dxchange.Progress.update = held
sys.exit(to_dxchange.main(sys.argv[1:]))
"""


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_stops_the_command_on_a_scheduler_and_keeps_the_old_output(client, scan, tmp_path, stop):
    path, old_bytes = the_old_output(tmp_path)
    child = subprocess.Popen([sys.executable, "-c", COMMAND_HELD_AFTER_FIRST_BATCH, str(scan), str(path),
                              "--scheduler", client.scheduler.address], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        end = time.monotonic() + 60
        while not temporary_files(tmp_path):
            assert time.monotonic() < end and child.poll() is None, "no temporary file"
            time.sleep(0.005)
        child.send_signal(stop)
        stdout, stderr = child.communicate(timeout=60)
    finally:
        child.kill()
    assert (child.returncode, stdout, stderr) == (-stop, b"", b"")
    assert path.read_bytes() == old_bytes and temporary_files(tmp_path) == []


def inputs_that_cancelling_releases(dask_scheduler):
    """The scheduler's tasks that some task still to run takes as an input and that no client holds itself:
    cancelling the task releases them, and a worker about to start it would find them gone."""
    return sorted(str(dependency.key) for task in dask_scheduler.tasks.values()
                  if task.state in ("waiting", "processing", "no-worker", "queued")
                  for dependency in task.dependencies if not dependency.who_wants)


def test_a_chunk_in_flight_takes_no_input_that_cancelling_it_releases(client, in_memory, tmp_path):
    projections, flats, darks, theta = in_memory[:4]
    flats, darks = (tomoprep.centre(a, BASE, STEP, rule="nearest") for a in (flats, darks))
    centred = tomoprep.dask.centre(dask.array.from_array(projections, chunks=(2, 128, 256)), BASE, STEP)
    lazy = tomoprep.dask.normalize(centred, flats, darks)
    seen = []

    def progress(done, total):
        seen.append(client.run_on_scheduler(inputs_that_cancelling_releases))
        if done >= 8:
            raise KeyboardInterrupt  # as Ctrl-C: the chunks in flight are cancelled

    path, old_bytes = the_old_output(tmp_path)
    with pytest.raises(KeyboardInterrupt):
        tomoprep.dask.write_dxchange(path, lazy, flats, darks, theta, theta_unit="radians", progress=progress)
    assert seen and not any(seen), seen[:1]
    assert path.read_bytes() == old_bytes and temporary_files(tmp_path) == []
    logs = "\n".join(line for worker in client.get_worker_logs().values() for _, line in worker)
    assert "Exception during execution" not in logs


# ---------------------------------------------------------------- memory


def peak_memory():
    """This process's peak resident memory (VmHWM) in bytes."""
    status = Path("/proc/self/status").read_text()
    return int(status.split("VmHWM:")[1].split()[0]) * 1024


def reset_peak_memory():
    Path("/proc/self/clear_refs").write_text("5")  # VmHWM starts again from VmRSS


CHUNK_MEMORY = textwrap.dedent("""
    import sys, numpy, dask, dask.array, tomoprep, tomoprep.dask
    from pathlib import Path

    def peak():
        return int(Path("/proc/self/status").read_text().split("VmHWM:")[1].split()[0]) * 1024

    # 48 projections of 2048 x 2048 in chunks of 16 (128 MiB of samples, 512 MiB as float64 a chunk).
    samples = dask.array.full((48, 2048, 2048), 30000, chunks=(16, -1, -1), dtype=numpy.uint16)
    flat, dark = numpy.full((2048, 2048), 61000, numpy.uint16), numpy.full((2048, 2048), 100, numpy.uint16)
    values = tomoprep.dask.normalize(samples, flat, dark, dtype=sys.argv[1])
    largest = max(values.chunks[0]) * 2048 * 2048 * values.dtype.itemsize
    Path("/proc/self/clear_refs").write_text("5")
    before = peak()
    for chunk in values.to_delayed().ravel():  # one chunk at a time, as one worker thread computes them
        chunk.compute(scheduler="sync")
    print(largest, peak() - before)
""")


@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_a_chunks_memory_is_sized_by_the_largest_dtype_of_the_graph(dtype):
    assert tomoprep.dask.chunk_images((2048, 2048)) == 2  # 64 MiB as float64 values
    result = subprocess.run([sys.executable, "-c", CHUNK_MEMORY, dtype], capture_output=True, text=True,
                            check=False, timeout=600)
    assert result.returncode == 0, result.stderr
    largest, peak = map(int, result.stdout.split())
    assert largest <= 64 * 2**20
    # A chunk's input, its float64 values and its result: measured 0.13 GB (float32) and 0.16 GB (float64),
    # where the chunks of 16 images that the input has took 0.40 GB and 0.67 GB.
    assert peak < 4 * 64 * 2**20, peak


def test_float_arrays_are_refused_when_the_graph_is_built_where_a_chunk_would_refuse_them():
    fractions = dask.array.from_array(numpy.full((4, 6, 8), 2.5), chunks=(2, 6, 8))
    dark, flat = numpy.zeros((6, 8)), numpy.full((6, 8), 10.0)
    for function in (tomoprep.dask.transmittance, tomoprep.dask.projection_value):
        with pytest.raises(TypeError, match="normalize takes float scans"):
            function(dark, flat, fractions)
    # Those that take floats take them lazily too, as in memory.
    assert numpy.array_equal(tomoprep.dask.normalize(fractions, flat, dark).compute(),
                             tomoprep.normalize(fractions.compute(), flat, dark))
    assert numpy.array_equal(tomoprep.dask.centre(fractions, 3.2, 0.1).compute(),
                             tomoprep.centre(fractions.compute(), 3.2, 0.1), equal_nan=True)


def test_a_scan_several_times_a_workers_memory_goes_through_without_a_worker_killed(tmp_path):
    distributed = pytest.importorskip("distributed")
    limit = 320 * 2**20
    # 400 projections of 1024 x 1024 (800 MiB of samples, 1.6 GiB of float32 values) as hard links
    # to four files, so that the disk and the page cache hold only those.
    source = tmp_path / "source"
    run_ok("tomoprep-make-sample-scan", source, "1024", "1024", "4", "515.3", "0.01", "1")
    scan = tmp_path / "scan"
    scan.mkdir()
    for name in ("dark.img", "flat.img"):
        os.link(source / name, scan / name)
    for k in range(400):
        os.link(source / f"proj_{k % 4:04d}.img", scan / f"proj_{k:04d}.img")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, memory_limit=limit,
                                  dashboard_address=":0", worker_dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        workers = client.run(os.getpid)
        client.run(reset_peak_memory)
        reset_peak_memory()
        here = peak_memory()
        projections, flats, darks, theta = tomoprep.dask.read_scan(scan, images_per_chunk=4)
        flats, darks = (tomoprep.centre(a, 515.3, 0.01) for a in (flats, darks))
        values = tomoprep.dask.normalize(tomoprep.dask.centre(projections, 515.3, 0.01), flats, darks)
        assert values.nbytes > 4 * limit
        tomoprep.dask.write_dxchange(tmp_path / "scan.h5", values, flats, darks, theta, theta_unit="radians")
        peaks = client.run(peak_memory)
        assert client.run(os.getpid) == workers  # no worker was killed and started again
        assert all(peak < 0.8 * limit for peak in peaks.values()), peaks  # below the point where a worker pauses
        chunk = values.nbytes // values.numblocks[0]
        assert peak_memory() - here < 8 * chunk  # this process held a few chunks, not the scan
    with h5py.File(tmp_path / "scan.h5", "r") as h5file:
        data = h5file["exchange/data"]
        assert data.shape == values.shape and data.dtype == numpy.float32
        expected = tomoprep.normalize(tomoprep.centre(tomoprep.read_stack(sorted(source.glob("proj_*.img"))),
                                                      515.3, 0.01), flats, darks)
        for k in (0, 1, 2, 3, 201, 399):
            assert numpy.array_equal(data[k], expected[k % 4], equal_nan=True), k
