#!/usr/bin/python3
"""run-sample.py: the sample pipeline of examples/run-sample in Python.

    PYTHONPATH=build/python examples/run-sample.py WORK_DIR [--pictures DIR]

WORK_DIR is a directory where examples/run-sample has run (it holds scan/
and the programs' results). This script does the same steps with the module
tomoprep, as the README's Python section shows them, and checks that every
result equals the programs' byte for byte:

1. read the scan with read_scan (projections, flats, darks, theta);
2. find the axis with find_axis, and axisfit's table with numpy.nanargmin;
3. centre the stack (imcentax-smooth's samples);
4. normalise it: projection values on one scale (projmap's samples), and
   normalize in TomoPy's order;
5. write a Data Exchange file for TomoPy (when h5py is installed).

With --pictures, it also draws the RMS map and a centred projection with
matplotlib into DIR (docs/make-pictures uses this).
"""
import argparse
import sys
from pathlib import Path

import numpy

import tomoprep


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("work", type=Path, help="the directory of a run of examples/run-sample")
    parser.add_argument("--pictures", type=Path, help="draw the README's pictures into this directory")
    arguments = parser.parse_args()
    work = arguments.work
    scan = work / "scan"

    print("== 1. read_scan")
    paths = sorted(scan.glob("proj_*.img"))
    projections, flats, darks, theta = tomoprep.read_scan(scan)
    dark, flat = darks[0], flats[0]
    print(f"  {projections.shape[0]} projections of {projections.shape[2]} x {projections.shape[1]}, "
          f"{projections.dtype}; {len(flats)} flat, {len(darks)} dark; theta 0 to {theta[-1]:.6f} rad")
    check(all(numpy.array_equal(projections[k], tomoprep.read_img(path)) for k, path in enumerate(paths))
          and numpy.array_equal(dark, tomoprep.read_img(scan / "dark.img"))
          and numpy.array_equal(flat, tomoprep.read_img(scan / "flat.img")), "every image is the file's")

    print("== 2. find_axis; axisfit and numpy.nanargmin")
    axis = tomoprep.find_axis(dark, flat, projections[0], projections[-1])
    print("  find_axis: %lf\t%lf\t%18.16lf" % axis[:3])
    rms, bases, steps = tomoprep.axisfit(dark, flat, projections[0], dark, flat, projections[-1],
                                         base=(112, 0.25, 129), step=(-0.05, 0.005, 21))
    i, j = numpy.unravel_index(numpy.nanargmin(rms), rms.shape)
    base, step = bases[j], steps[i]
    print(f"  axisfit's best: column = {base:f} + {step:f} * row (RMS difference {rms[i, j]:.4f})")
    table = "".join("%lf\t%lf\t%18.16lf\n" % (bases[b], steps[s], rms[s, b])
                    for s in range(len(steps)) for b in range(len(bases)) if not numpy.isnan(rms[s, b]))
    if (work / "axisfit.tsv").exists():
        check(table == (work / "axisfit.tsv").read_text(), "the RMS table is axisfit's output")

    print("== 3. centre")
    used_base, used_step = (float(v) for v in (work / "axis.used").read_text().split())
    centred = tomoprep.centre(projections, used_base, used_step, 0)
    print(f"  {centred.shape[0]} images of {centred.shape[2]} x {centred.shape[1]}")
    check(all(centred[k].tobytes() == (work / "centred" / path.name).read_bytes()[64:]
              for k, path in enumerate(paths)), "every image is imcentax-smooth's")

    print("== 4. projection values")
    values = tomoprep.projection_value(darks, flats, projections)
    samples = [tomoprep.quantise(values[k], 16, -0.5, 0.0001) for k in range(len(paths))]
    ranges = "".join("%lf\t%lf\n" % value_range for _, value_range in samples)
    print(f"  values from {numpy.min(values):f} to {numpy.max(values[numpy.isfinite(values)]):f}")
    if (work / "values.ranges").exists():
        check(ranges == (work / "values.ranges").read_text(), "the ranges are projmap's lines")
        check(all(numpy.array_equal(s, tomoprep.read_tiff(work / "values" / (path.stem + ".tif")))
                  for (s, _), path in zip(samples, paths)), "the samples are projmap's")
    # normalize is TomoPy's: log=True is -numpy.log of its transmittance, which is projmap's value to the
    # last bit or two (a logarithm of a quotient against a difference of logarithms), NaN where the flat is
    # not above the dark (the programs' maps have +inf there).
    transmitted = tomoprep.normalize(projections, flats, darks, dtype=numpy.float64)
    logged = tomoprep.normalize(projections, flats, darks, log=True, dtype=numpy.float64)
    with numpy.errstate(divide="ignore"):
        minus_log = -numpy.log(transmitted)
    check(numpy.array_equal(logged, minus_log, equal_nan=True), "normalize(log=True) is -numpy.log of normalize()")
    check(numpy.allclose(logged, numpy.where(flat <= dark, numpy.nan, values), rtol=1e-13, atol=1e-15,
                         equal_nan=True), "normalize(log=True) is projmap's value to 1e-13")

    print("== 5. Data Exchange file")
    try:
        nearest = [tomoprep.centre(a, used_base, used_step, 0, rule="nearest") for a in (projections, flats, darks)]
        tomoprep.write_dxchange(work / "scan.h5", *nearest, theta, theta_unit="radians")
        print(f"  {work / 'scan.h5'}: centred (nearest sample) projections, flat, dark and theta")
    except ImportError:
        print("  (skipped: h5py is not installed)")

    if arguments.pictures:
        draw(arguments.pictures, rms, bases, steps, (i, j), centred[0], projections[0], used_base, used_step)
    return 0


def check(condition, what):
    if not condition:
        sys.exit(f"run-sample.py: not the same: {what}")
    print(f"  same as the programs: {what}")


def draw(directory, rms, bases, steps, best, centred, raw, base, step):
    """The RMS map with its minimum, and projection 0 before and after centring."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    directory.mkdir(parents=True, exist_ok=True)
    figure, axes = plt.subplots(figsize=(6.4, 3.6), dpi=100)
    extent = (bases[0], bases[-1], steps[-1], steps[0])
    shown = axes.imshow(rms, extent=extent, aspect="auto", cmap="viridis")
    axes.plot(bases[best[1]], steps[best[0]], "r+", markersize=12)
    axes.set_xlabel("base B (axis column in row 0)")
    axes.set_ylabel("step S (columns per row)")
    axes.set_title("tomoprep.axisfit: RMS difference")
    figure.colorbar(shown, ax=axes)
    figure.tight_layout()
    figure.savefig(directory / "python-axisfit-rms.png")
    plt.close(figure)

    figure, (left, right) = plt.subplots(1, 2, figsize=(8, 2.6), dpi=100)
    rows = numpy.arange(raw.shape[0])
    left.imshow(raw, cmap="gray", vmin=100, vmax=4100)
    left.plot(base + step * rows, rows, "r-", linewidth=0.8)
    left.set_title("read_img: projection 0")
    right.imshow(centred, cmap="gray", vmin=100, vmax=4100)
    right.axvline((centred.shape[1] - 1) / 2, color="r", linewidth=0.8)
    right.set_title("centre: the axis is the centre column")
    for axes in (left, right):
        axes.set_xticks([])
        axes.set_yticks([])
    figure.tight_layout()
    figure.savefig(directory / "python-centred.png")
    plt.close(figure)
    print(f"  pictures in {directory}")


if __name__ == "__main__":
    sys.exit(main())
