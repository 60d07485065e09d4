"""A user's script as a type checker sees it: every line here must pass mypy --strict."""
import numpy

import tomoprep

image = tomoprep.read_img("scan/proj_0000.img")
rows, columns = image.shape
samples, comment = tomoprep.read_img("scan/proj_0000.img", comment=True)
print(samples.shape, comment.upper())
tiff = tomoprep.read_tiff("a.tif")
tiff_samples, description = tomoprep.read_tiff("a.tif", description=True)
print(tiff.shape, tiff_samples.dtype, description)
centred = tomoprep.centre(image, 131.25, 0.02, rule="nearest")
small = tomoprep.centre([[1, 2, 3], [4, 5, 6]], 1.0, 0.0)
print(centred.shape, small.dtype, numpy.asarray(small).ndim)
try:
    tomoprep.read_img("missing.img")
except tomoprep.FileError as error:
    number: int = error.errno if error.errno is not None else 0
    print(number, error.path, error.message)
dark, flat = tomoprep.read_img("dark.img"), tomoprep.read_img("flat.img")
axis = tomoprep.find_axis("dark.img", "flat.img", "proj_0000.img", "proj_0900.img", max_step=0.1)
print(axis.base + axis.step * rows, axis.second)
print(tomoprep.find_axis(dark, flat, image, dark, flat, tiff, threads=2).rms)
print(tomoprep.find_axis(image, tiff, normalised=True).base_error)
stack = numpy.stack([image, tiff])
print(tomoprep.find_axis(stack, flat, dark, [0.0, numpy.pi]).pair)
print(tomoprep.find_axis(stack, flat, dark, theta=numpy.array([0.0, numpy.pi])).pair_off_180)
