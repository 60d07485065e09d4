# The fuzz build (clang only, `cmake --preset fuzz`): the libraries the fuzz
# targets call and the targets of tests/fuzz, each one libFuzzer program.
# No programs (programs/ gives them only its support library) and no tests.
# Included before the libraries are defined, so that they are compiled with
# the fuzzer's coverage and the sanitizers.
option(TOMOPREP_FUZZ "Build the libFuzzer targets" OFF)
if(TOMOPREP_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${fuzz_flags})
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
endif()
