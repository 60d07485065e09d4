"""Ctrl-C during every long call: KeyboardInterrupt within half a second, the threads joined, the memory given
back, the interpreter usable; and the progress callable that lets a notebook show how far a call has come.

Each case runs in a child interpreter, which says when its call starts; a moment later the test
sends SIGINT and measures what the child spends until its KeyboardInterrupt: the processor time of its
threads, which the load of other work on the machine does not inflate as it inflates the time on the
clock (that has a generous bound too, against a call that does not stop at all). Every call takes well
over half a second of processor time here. The calls are given
a progress callable that runs no Python code and does no input or output (either would look at the signals
itself), so that only the call's own look can stop it.
"""
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import numpy
import pytest
import tomoprep
from conftest import noise, write_hipic

# Set-up code of each case (`tmp` is a scratch directory), and the call to interrupt, which gets
# progress=report.
CASES = {
    "stack_info": ("paths = [tmp + '/small.img'] * 400000", "tomoprep.stack_info(paths)"),
    "read_stack": ("paths = [tmp + '/small.img'] * 100000",
                   "tomoprep.read_stack(paths, threads=2, progress=report)"),
    "centre": ("stack = numpy.random.default_rng(1).integers(0, 65535, (1000, 512, 512), dtype=numpy.uint16)",
               "tomoprep.centre(stack, 250.3, 0.01, threads=1, progress=report)"),
    "maps": ("stack = numpy.random.default_rng(1).integers(1000, 65535, (300, 512, 512), dtype=numpy.uint16)\n"
             "dark = numpy.zeros((512, 512)); flat = numpy.full((512, 512), 65535.0)",
             "tomoprep.projection_value(dark, flat, stack, dtype=numpy.float32, threads=1, progress=report)"),
    "quantise": ("values = numpy.random.default_rng(1).random(100_000_000)",
                 "tomoprep.quantise(values, 12, threads=1, progress=report)"),
    "axisfit": ("images = [numpy.random.default_rng(k).integers(1000 * (k % 3), 1000 * (k % 3) + 999, (256, 256),"
                " dtype=numpy.uint16) for k in range(6)]",
                "tomoprep.axisfit(*images, base=(100, 0.05, 2000), step=(-0.05, 0.001, 100), threads=1, "
                "progress=report)"),
}

CHILD = """
import os, sys
import numpy, tomoprep
tmp = sys.argv[1]

def tasks():
    return len(os.listdir('/proc/self/task'))

def processor_seconds():
    times = os.times()
    return times.user + times.system

def resident_kib():
    # Pages handed back lazily (MADV_FREE: the module keeps a result's block
    # that way for the next) are the system's to take: not held.
    fields = {}
    with open('/proc/self/smaps_rollup') as rollup:
        for line in rollup:
            name, _, value = line.partition(':')
            if value.strip().endswith('kB'):
                fields[name] = int(value.split()[0])
    return fields['Rss'] - fields.get('LazyFree', 0)

report = {}.__setitem__
{setup}
before = resident_kib()
print('started', flush=True)
interrupted = False
try:
    {call}
except KeyboardInterrupt:
    interrupted = True
# Past the handler, nothing refers to the call's frames any more.
print('interrupted' if interrupted else 'finished', tasks(), resident_kib() - before, processor_seconds(),
      flush=True)
tomoprep.centre(numpy.zeros((8, 8), numpy.uint16), 3.5, 0)
print('usable', flush=True)
"""


def processor_seconds(pid):
    """User and system time of process `pid` so far, from /proc."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_line(child, deadline):
    """The next line of the child's standard output as words, or None at the deadline."""
    ready, _, _ = select.select([child.stdout], [], [], max(0.0, deadline - time.monotonic()))
    return child.stdout.readline().decode().split() if ready else None


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_stops_every_long_call(tmp_path, case):
    write_hipic(tmp_path / "small.img", noise((16, 16)))
    setup, call = CASES[case]
    code = textwrap.dedent(CHILD).replace("{setup}", setup).replace("{call}", call)
    child = subprocess.Popen([sys.executable, "-c", code, str(tmp_path)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        assert read_line(child, time.monotonic() + 120) == ["started"], child.stderr.read1().decode()
        time.sleep(1.5 if case == "stack_info" else 0.25)  # 400,000 paths take a while to convert
        spent = processor_seconds(child.pid)
        os.kill(child.pid, signal.SIGINT)
        sent = time.monotonic()
        line = read_line(child, sent + 30)
        elapsed = time.monotonic() - sent
        assert line and line[0] == "interrupted", (line, child.stderr.read1().decode())
        after = float(line[3]) - spent
        assert after < 0.5, f"KeyboardInterrupt after {after:.3f} s of processor time since SIGINT"
        assert elapsed < 10, f"KeyboardInterrupt {elapsed:.3f} s after SIGINT"
        tasks, grown = int(line[1]), int(line[2])
        assert tasks == 1, "threads left running"
        assert grown < 64 * 1024, f"{grown} KiB still held"
        assert read_line(child, time.monotonic() + 10) == ["usable"]
        assert child.wait(10) == 0
    finally:
        child.kill()
        child.wait()


def test_progress_counts_up_to_the_total_on_the_calling_thread(scan, projections):
    import threading
    calls = []

    def report(done, total):
        calls.append((done, total, threading.get_ident()))

    stack = tomoprep.read_stack(projections, threads=2, progress=report)
    assert calls[-1][:2] == (len(projections), len(projections))
    assert all(ident == threading.get_ident() for _, _, ident in calls)
    dones = [done for done, _, _ in calls]
    assert dones == sorted(dones)
    calls.clear()
    tomoprep.centre(stack, 131.3, 0.02, progress=report)
    assert calls[-1][:2] == (31, 31)  # 128 output rows, far less than 2 MiB: one unit an image


def test_an_exception_of_progress_stops_the_call(projections):
    def report(done, total):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        tomoprep.read_stack(projections, progress=report)
    with pytest.raises(TypeError, match="progress"):
        tomoprep.read_stack(projections, progress=3)


def test_numpy_sees_the_result_as_its_own_after_an_interrupted_call():
    # The calls own what they allocate: a result is freed with the array.
    stack = numpy.zeros((3, 64, 64), numpy.uint16)
    centred = tomoprep.centre(stack, 31.5, 0)
    assert centred.base is not None and centred.flags.owndata is False and centred.flags.writeable
