#include "imagefile/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

void finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) fatal("output not written.");
}

// Answers a lone --help or --version; false for every other argument list,
// which keeps its meaning (`toimg --help x.img` converts a file named --help).
static bool answer_about_program(int argc, char** argv, const ProgramHelp& help) {
    if (argc != 2) return false;
    std::string text;
    if (std::strcmp(argv[1], "--help") == 0) {
        text.append(help.description).append("\n\n").append(help.usage);
        text.append("\n\nThe manual page tells more: man ").append(help.name).append("\n");
    } else if (std::strcmp(argv[1], "--version") == 0) {
        text.append(help.name).append(" (tomoprep) " TOMOPREP_VERSION "\n");
    } else {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    finish_standard_output();
    return true;
}

int run_main(int (*run)(int, char**), int argc, char** argv, const ProgramHelp& help,
             std::string_view out_of_memory) {
    try {
        if (answer_about_program(argc, argv, help)) return 0;
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal(out_of_memory);
    }
}

}  // namespace imagefile
