"""The compiled part of the Python module, built by the project's CMake.

pip (through pyproject.toml) calls this for build_ext: CMake configures the
project in the build's temporary directory without the tests, builds only
the module's target, and the extension is copied where setuptools packs it
(or beside the package's Python files for pip install -e). The CMake build
tree is build/setuptools/cmake.TAG, one for each kind of interpreter (TAG
as in the extension's name), so that a second build from the same sources
(pip install ., pip install -e ., python3 -m build) compiles only what
changed. The version is the one of
CMakeLists.txt.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The VERSION of CMakeLists.txt's project(), the one place the version is kept."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*tomoprep\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text)
    if found is None:
        sys.exit("setup.py: CMakeLists.txt has no project(tomoprep VERSION x.y.z)")
    return found.group(1)


def cmake_options():
    """Where CMake finds the interpreter being built for, and pybind11 where pip installed it."""
    options = [f"-DPython3_EXECUTABLE={sys.executable}"]
    try:
        import pybind11
    except ImportError:
        pass  # Debian's pybind11-dev, found by CMake on its own
    else:
        options.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    if shutil.which("ninja"):
        options.append("-GNinja")
    return options


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        tag = sysconfig.get_config_var("EXT_SUFFIX").rsplit(".", 1)[0]
        build_dir = ROOT / "build" / "setuptools" / f"cmake{tag}"
        # Configured every time (a few seconds): the interpreter may be another venv's.
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", *cmake_options()], check=True)
        jobs = [] if "CMAKE_BUILD_PARALLEL_LEVEL" in os.environ else ["-j", str(os.cpu_count() or 1)]
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_tomoprep", *jobs], check=True)
        built = sorted((build_dir / "python" / "tomoprep").glob("_tomoprep.*.so"))
        if len(built) != 1:
            sys.exit(f"setup.py: {build_dir}/python/tomoprep holds {len(built)} compiled modules, not one")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        target.chmod(0o755)


# The package's layout lives here rather than in pyproject.toml's
# [tool.setuptools], which Debian 12's setuptools still calls a beta.
setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["tomoprep"],
    package_data={"tomoprep": ["py.typed", "*.pyi"]},
    zip_safe=False,
    ext_modules=[Extension("tomoprep._tomoprep", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build trees, not over them.
    options={"build": {"build_base": "build/setuptools"}},
)
