// The program's side of failures: the one place where the suite prints a
// message and sets exit status 1.
//
// A program's `run` throws a Failure (failure.h) wherever a fault is found;
// run_main catches it, pushes what the run printed on standard output to its
// destination, writes the failure's line on standard error and returns 1. By
// then the failure has unwound the run: files closed, an unfinished
// temporary output removed (output_file.h), so the original it was to
// replace stays intact. Output files already completed stay; an output that
// was being written stays as far as it was written.
#pragma once

#include <string_view>

#include "core/failure.h"
#include "core/messages.h"
#include "programs/program_help.h"

namespace programs {

// A program's main. Before anything else, SIGPIPE and SIGXFSZ are ignored (a
// closed pipe or a file grown past the size limit becomes a failed write,
// reported like any other) and the handlers that remove a registered
// temporary file are installed (temporary_files.h). A lone --help or
// --version is answered (program_help.h). Every other argument list goes to
// run(argc, argv), whose status is returned; a Failure gives its line and
// status 1, and running out of memory where the library has no more
// particular message the line `out_of_memory`.
int run_main(int (*run)(int, char**), int argc, char** argv, const ProgramHelp& help,
             const core::Message& out_of_memory);

// Ends the run with the program's usage line (a wrong argument count).
[[noreturn]] void usage_error(const char* usage);

// Pushes what has been printed on standard output to its destination; when
// anything written there was lost (a full device, a pipe whose reader has
// gone) the run fails with "output not written.".
void flush_standard_output();

// The programs' warnings: "path : text (warning)." on standard error, after
// what standard output holds so far.
core::Warnings standard_error_warnings();

}  // namespace programs
