#!/usr/bin/python3
"""dask-slurm.py: a scan directory centred and normalised on a Dask cluster, as one Data Exchange file.

    TOMOPREP_SCHEDULER=SCHEDULER examples/dask-slurm.py SCAN_DIR OUT.h5 BASE STEP [--log] [--rule R]

SCHEDULER is the Dask scheduler's address or its scheduler file
(examples/dask-slurm.sh sets it inside a Slurm job; --scheduler names it
too). The projections are read, centred about the axis column = BASE +
STEP * row and normalised by the centred flat and dark images on the
cluster, a chunk a task; this process writes each chunk as it comes
(tomoprep.dask.write_dxchange), so no process holds more than a few chunks.

OUT.h5 holds the normalised projections as /exchange/data (float32
transmittances, or projection values -ln(transmittance) with --log), a flat
image of ones and a dark image of zeros, so that a reader that normalises
again (tomopy.normalize) leaves them as they are, and the angles from
--first to --last degrees. The centring rule is the nearest sample by
default, which keeps each pixel's dark and flat correction exact
(--rule bilinear interpolates the dark and flat images as it interpolates
the projections).

--in-memory computes the same file in this process without Dask
(tomoprep.read_scan, centre, normalize, write_dxchange), for a scan that
fits in memory or to check a cluster's file against.
"""
import argparse
import os
import sys

import numpy

import tomoprep


def arguments_of(argv):
    parser = argparse.ArgumentParser(prog="dask-slurm.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("scan_dir")
    parser.add_argument("output")
    parser.add_argument("base", type=float)
    parser.add_argument("step", type=float)
    parser.add_argument("--log", action="store_true", help="projection values instead of transmittances")
    parser.add_argument("--rule", choices=("nearest", "bilinear"), default="nearest")
    parser.add_argument("--first", type=float, default=0.0)
    parser.add_argument("--last", type=float, default=180.0)
    parser.add_argument("--scheduler", default=os.environ.get("TOMOPREP_SCHEDULER"),
                        help="address or scheduler file (default: $TOMOPREP_SCHEDULER)")
    parser.add_argument("--in-memory", action="store_true", help="compute here, without Dask")
    return parser.parse_args(argv)


def write_on_cluster(arguments):
    """The file, computed on the cluster a chunk a task and written here as the chunks come."""
    import tomoprep.dask

    tomoprep.dask.connect(arguments.scheduler)
    projections, flats, darks, theta = tomoprep.dask.read_scan(arguments.scan_dir, first=arguments.first,
                                                               last=arguments.last)
    flats, darks = (tomoprep.centre(a, arguments.base, arguments.step, rule=arguments.rule) for a in (flats, darks))
    centred = tomoprep.dask.centre(projections, arguments.base, arguments.step, rule=arguments.rule)
    values = tomoprep.dask.normalize(centred, flats, darks, log=arguments.log)
    tomoprep.dask.write_dxchange(arguments.output, values, *reference_images(values.shape[1:]), theta,
                                 theta_unit="radians")
    return values.shape


def write_in_memory(arguments):
    """The same file, computed in this process."""
    projections, flats, darks, theta = tomoprep.read_scan(arguments.scan_dir, first=arguments.first,
                                                          last=arguments.last)
    projections, flats, darks = (tomoprep.centre(a, arguments.base, arguments.step, rule=arguments.rule)
                                 for a in (projections, flats, darks))
    values = tomoprep.normalize(projections, flats, darks, log=arguments.log)
    tomoprep.write_dxchange(arguments.output, values, *reference_images(values.shape[1:]), theta,
                            theta_unit="radians")
    return values.shape


def reference_images(image):
    """The flat and dark images of normalised projections: ones and zeros."""
    return numpy.ones(image, numpy.float32), numpy.zeros(image, numpy.float32)


def main(argv=None):
    arguments = arguments_of(argv)
    if arguments.in_memory:
        shape = write_in_memory(arguments)
    elif arguments.scheduler:
        shape = write_on_cluster(arguments)
    else:
        sys.exit("dask-slurm.py: no scheduler: set TOMOPREP_SCHEDULER or give --scheduler (or --in-memory)")
    print("\t".join(map(str, shape)))


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # one line, as tomoprep-to-dxchange says a fault
        sys.exit(f"dask-slurm.py: {' '.join(str(error).split())}")
