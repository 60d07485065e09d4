#include "imagefile/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace imagefile {

namespace {
std::string pending_temporary;  // in-place output not yet renamed over its original
}

void remove_on_failure(const std::string& path) { pending_temporary = path; }

[[noreturn]] static void end_run(const std::string& line) {
#if defined(IMAGEFILE_FATAL_THROWS)
    throw FatalError{line};
#endif
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    if (!pending_temporary.empty()) std::remove(pending_temporary.c_str());
    std::exit(1);
}

void fatal(std::string_view text) {
    std::string line(text);
    line += '\n';
    end_run(line);
}

void file_error(std::string_view path, std::string_view text) {
    std::string line(path);
    line += " : ";
    line += text;
    line += '\n';
    end_run(line);
}

int run_main(int (*run)(int, char**), int argc, char** argv, std::string_view out_of_memory) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal(out_of_memory);
    }
}

}  // namespace imagefile
