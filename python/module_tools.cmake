# Whether the Python module can be built: Debian's python3 with numpy and
# pybind11. Sets TOMOPREP_BUILD_PYTHON. Included before the libraries are
# defined, so that they are compiled position-independent when the module
# links them.
#
# Other interpreters may come earlier on PATH (pyenv, a virtual environment)
# without numpy, and FindPython3 takes the first one it finds: the build asks
# for /usr/bin/python3 unless the user names another with
# -DPython3_EXECUTABLE=...
option(TOMOPREP_PYTHON "Build the Python module tomoprep when python3, numpy and pybind11 are found" ON)
set(TOMOPREP_BUILD_PYTHON OFF)
if(TOMOPREP_PYTHON AND NOT TOMOPREP_FUZZ AND NOT TOMOPREP_SANITIZE AND NOT TOMOPREP_THREAD_SANITIZE)
  if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
  endif()
  # QUIET: where a part is missing, the one line below says which packages
  # give it, instead of CMake's own "Could NOT find" first.
  find_package(Python3 QUIET COMPONENTS Interpreter Development.Module NumPy)
  if(Python3_FOUND AND Python3_NumPy_FOUND)
    find_package(pybind11 CONFIG QUIET)
  endif()
  if(Python3_FOUND AND Python3_NumPy_FOUND AND pybind11_FOUND)
    set(TOMOPREP_BUILD_PYTHON ON)
    message(STATUS "Python module tomoprep: built for ${Python3_EXECUTABLE} (${Python3_VERSION})")
  else()
    message(STATUS "Python module tomoprep: not built (needs python3-dev, python3-numpy and pybind11-dev: "
      "apt-get install python3-dev python3-numpy pybind11-dev, then configure again)")
  endif()
endif()
