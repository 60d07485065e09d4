/*
 * Runs a program inside two nested catches and prints warnings and failures on standard error.
 * Standard output is flushed before each such line, so the two streams keep their order when they
 * share a destination.
 */
#include "programs/program.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <string>

#include "core/temporary_files.h"
#include "programs/messages.h"

namespace programs {

namespace {

void print_line(const std::string& line) {
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void print_warning(void*, std::string_view path, std::string_view text) {
    print_line(core::warning_line(path, text) + "\n");
}

}  // namespace

// The null context pointer is never read, because print_warning ignores its first argument.
core::Warnings standard_error_warnings() { return {print_warning, nullptr}; }

void flush_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) core::fatal(programs::message::output_not_written);
}

void usage_error(const char* usage) { core::fatal({usage, core::FailureKind::value}); }

int run_main(int (*run)(int, char**), int argc, char** argv, const ProgramHelp& help,
             const core::Message& out_of_memory) {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    core::install_stopping_handlers();
    try {
        // Nested so that the Failure which fatal throws for bad_alloc is caught by the outer
        // handler below.
        try {
            if (answer_about_program(argc, argv, help)) return 0;
            return run(argc, argv);
        } catch (const std::bad_alloc&) {
            core::fatal(out_of_memory);
        }
    } catch (const core::Failure& failure) {
        print_line(failure.line());
        return 1;
    }
}

}  // namespace programs
