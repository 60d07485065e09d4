"""A user's script with a misspelt rule: mypy --strict must refuse it."""
import numpy

import tomoprep

tomoprep.centre(numpy.zeros((2, 2), numpy.uint16), 0.5, 0.0, rule="nearst")
