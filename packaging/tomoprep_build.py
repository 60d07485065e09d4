"""The build backend of pyproject.toml: setuptools's, asking for less where the system has it.

A build needs CMake 3.25 or later, Ninja and pybind11 besides setuptools,
wheel and numpy. Where the machine has them (Debian's cmake, ninja-build
and pybind11-dev), they are used as they are; where it does not, they are
asked for from PyPI like the rest of build-system.requires. So pip install .
works where PyPI is reachable, and python3 -m build --no-isolation works
offline with Debian's packages alone.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import build_meta

CMAKE_VERSION = (3, 25)


def cmake_is_recent():
    """Whether the cmake on PATH is CMAKE_VERSION or later."""
    if shutil.which("cmake") is None:
        return False
    output = subprocess.run(["cmake", "--version"], capture_output=True, text=True, check=False).stdout
    found = re.match(r"cmake version ([0-9]+)\.([0-9]+)", output)
    return found is not None and (int(found.group(1)), int(found.group(2))) >= CMAKE_VERSION


def pybind11_is_installed():
    """Whether CMake finds pybind11 without help: importable, or its CMake files in a usual place."""
    if importlib.util.find_spec("pybind11") is not None:
        return True
    prefixes = [*os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep), sys.prefix, "/usr", "/usr/local"]
    return any((Path(prefix) / directory / "pybind11" / "pybind11Config.cmake").exists()
               for prefix in prefixes if prefix
               for directory in ("lib/cmake", "share/cmake", "lib/x86_64-linux-gnu/cmake", "lib64/cmake"))


def from_pypi():
    """What the build needs from PyPI beyond build-system.requires: what this machine lacks."""
    needed = []
    if not cmake_is_recent():
        needed.append("cmake>=3.25")
    if shutil.which("ninja") is None:
        needed.append("ninja")
    if not pybind11_is_installed():
        needed.append("pybind11>=2.10")
    return needed


def get_requires_for_build_wheel(config_settings=None):
    return build_meta.get_requires_for_build_wheel(config_settings) + from_pypi()


def get_requires_for_build_editable(config_settings=None):
    return build_meta.get_requires_for_build_editable(config_settings) + from_pypi()


get_requires_for_build_sdist = build_meta.get_requires_for_build_sdist
prepare_metadata_for_build_wheel = build_meta.prepare_metadata_for_build_wheel
prepare_metadata_for_build_editable = build_meta.prepare_metadata_for_build_editable
build_wheel = build_meta.build_wheel
build_editable = build_meta.build_editable
build_sdist = build_meta.build_sdist
