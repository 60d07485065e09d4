# The Debian packages of the install rules, made by `cpack` in the build
# tree (or `cmake --workflow --preset package`): tomoprep, and with the
# Python module python3-tomoprep beside it. Included after every install
# rule. cpack needs `file` and dpkg-dev's dpkg-shlibdeps; the configure step
# says when they are missing.
find_program(TOMOPREP_FILE_COMMAND file)
find_program(TOMOPREP_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TOMOPREP_FILE_COMMAND OR NOT TOMOPREP_DPKG_SHLIBDEPS)
  message(STATUS "Debian packages (cpack): need file and dpkg-dev (apt-get install file dpkg-dev, then cpack)")
endif()

# A packager names themself (Debian's DEBFULLNAME and DEBEMAIL are taken when
# set) and, where there is one, the project's web page. Without them the
# maintainer is the project under an address that says it is none: Debian
# wants an address there, and the reserved .invalid domain reaches nobody.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(default_maintainer "tomoprep developers <no-address@tomoprep.invalid>")
endif()
set(TOMOPREP_MAINTAINER "${default_maintainer}" CACHE STRING "Maintainer field of the Debian package: Name <address>")
set(TOMOPREP_HOMEPAGE "" CACHE STRING "Homepage field of the Debian package (none when empty)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tomoprep)
set(CPACK_PACKAGE_VENDOR "tomoprep developers")
set(CPACK_PACKAGE_CONTACT "${TOMOPREP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOMOPREP_MAINTAINER}")
if(TOMOPREP_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOMOPREP_HOMEPAGE}")
endif()
set(CPACK_PACKAGE_DESCRIPTION "Nine small programs for the projection images of a tomography scan:\n\
axis centring of HiPic and TIFF stacks (imcentax, imcentax-smooth, centax,\n\
centax-smooth), flat-field normalisation (transmap, projmap), rotation-axis\n\
search (axisfit) and HiPic/TIFF conversion (toimg, fromimg).")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# With the Python module, a second package from the same build: the
# programs stay in tomoprep (the install rules without a component), the
# module, its commands (tomoprep-to-dxchange, tomoprep-png) and their
# documents go to python3-tomoprep. The programs' libraries come from
# shlibdeps; tomoprep needs no python3 (tomoprep-run-sample runs its Python
# step only where python3-tomoprep is installed).
# Each package's description begins with its summary line (CPack's default
# summary, left in place, adds none).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tomoprep)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
  "command-line tools that prepare tomography projection images\n${CPACK_PACKAGE_DESCRIPTION}")
if(TOMOPREP_BUILD_PYTHON)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tomoprep)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS python3-h5py)
  # tomoprep.dask and tomoprep-to-dxchange --scheduler
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module of the tomoprep tomography tools
The module tomoprep reads HiPic and TIFF images and stacks into numpy
arrays, centres them about a tilted rotation axis, normalises them and
searches for the rotation axis with the same code as the tomoprep programs,
and writes scans as Data Exchange HDF5 files (tomoprep-to-dxchange). The
command tomoprep-png writes a HiPic or TIFF image as a PNG picture, with the
rotation axis drawn.")
  # As Debian's own Python packages do (dh_python3 writes the same
  # scripts): the module is byte-compiled at installation, and its
  # __pycache__ folders, which any import by root would otherwise write,
  # are removed with it, so that dpkg -r leaves nothing behind.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/python3-tomoprep/postinst ${PROJECT_SOURCE_DIR}/packaging/python3-tomoprep/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
