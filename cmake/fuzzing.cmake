# The fuzz build (clang only, `cmake --preset fuzz`): the libraries the fuzz
# targets call and the targets of tests/fuzz, each one libFuzzer program.
# No programs, no tests. Included before the libraries are defined, so that
# they are compiled with the fuzzer's coverage and the sanitizers.
option(TOMOPREP_FUZZ "Build the libFuzzer targets" OFF)
if(TOMOPREP_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${fuzz_flags})
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
endif()

# The folders whose libraries the fuzz targets link (tests/fuzz/CMakeLists.txt
# names the libraries), beside imagefile, which every build has. The top
# CMakeLists.txt adds these instead of all the programs' folders, then
# tests/fuzz.
set(TOMOPREP_FUZZ_SUBSYSTEMS centring axisfit)
