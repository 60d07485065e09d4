"""Exact mirror pairs for the axis finder: spheres about a known tilted axis, seen at 0 and 180 degrees.

In the frame of the axis (u across it, v along it) the spheres of the 180-degree view are those of the 0-degree
view with u turned to -u, so the two projections are mirror images of each other about column = B + S * row.
Photon noise, a beam that is not flat and a dark offset make them a detector's images.
"""
from typing import NamedTuple

import numpy


class MirrorScan(NamedTuple):
    base: float  # the true axis: column = base + step * row
    step: float
    dark: numpy.ndarray
    flat: numpy.ndarray
    proj0: numpy.ndarray
    proj180: numpy.ndarray


def _projection(width, height, base, step, spheres, sign):
    value = numpy.zeros((height, width))
    norm = numpy.hypot(1.0, step)
    for u, v, r, mu in spheres:
        cx = base + (sign * u + v * step) / norm
        cy = (v - sign * u * step) / norm
        x0, x1 = max(0, int(numpy.floor(cx - r))), min(width - 1, int(numpy.ceil(cx + r)))
        y0, y1 = max(0, int(numpy.floor(cy - r))), min(height - 1, int(numpy.ceil(cy + r)))
        if x0 > x1 or y0 > y1:
            continue
        y, x = numpy.mgrid[y0:y1 + 1, x0:x1 + 1]
        inside = numpy.maximum(r * r - (x - cx) ** 2 - (y - cy) ** 2, 0.0)
        value[y0:y1 + 1, x0:x1 + 1] += 2 * mu * numpy.sqrt(inside)
    return value


def mirror_scan(width, height, at, step, in_view=True, seed=0, counts=20000.0, dtype=numpy.uint16):
    """A scan whose axis in the middle row lies at `at` times (width - 1), tilted by `step` columns per row.

    in_view: the specimen lies within both views; otherwise it reaches beyond the edges. dtype uint16 rounds
    the intensities to samples; a float dtype keeps their fractions.
    """
    random = numpy.random.default_rng(seed)
    middle = (height - 1) / 2
    base = at * (width - 1) - step * middle
    left = min(base, base + step * (height - 1))
    right = width - 1 - max(base, base + step * (height - 1))
    reach = 0.9 * min(left, right) if in_view else 1.2 * width
    spheres = []
    for _ in range(14):
        r = max(2.0, random.uniform(0.08, 0.3) * (reach if in_view else 0.3 * width))
        limit = max(0.0, reach - r)
        spheres.append((random.uniform(-limit, limit), random.uniform(-r, height - 1 + r), r,
                        random.uniform(0.1, 0.4) / r))
    p0 = _projection(width, height, base, step, spheres, 1)
    p180 = _projection(width, height, base, step, spheres, -1)
    y, x = numpy.mgrid[0:height, 0:width]
    dark = 300.0 + 17 * (x % 5) + 9 * (y % 3)
    beam = counts * (0.7 + 0.3 * numpy.sin(3.0 * x / width + 2.0 * y / height))

    def detected(mean):
        return dark + mean + numpy.sqrt(mean) * random.standard_normal(mean.shape)

    images = [dark, detected(beam), detected(beam * numpy.exp(-p0)), detected(beam * numpy.exp(-p180))]
    if numpy.dtype(dtype) == numpy.uint16:
        images = [numpy.clip(numpy.round(image), 0, 65535).astype(numpy.uint16) for image in images]
    else:
        images = [image.astype(dtype) for image in images]
    return MirrorScan(base, step, *images)


def worst_row_error(base, step, scan, height):
    """The largest distance, over the rows, between the line base + step * row and the true axis."""
    return max(abs(base + step * row - (scan.base + scan.step * row)) for row in (0, height - 1))
