// Failure reporting shared by every program of the suite.
//
// A failure ends the process where it is detected: one line on standard
// error, exit status 1. Output files already completed stay; a temporary
// file registered with `remove_on_failure` (an in-place rewrite under way)
// is removed first, so the original it was to replace stays intact. The same
// happens when the run is stopped by SIGTERM, SIGINT or SIGHUP, after which
// the process ends by that signal as it would have without the handler.
#pragma once

#include <string>
#include <string_view>

namespace imagefile {

// Writes `text` and a newline to standard error and exits with status 1.
[[noreturn]] void fatal(std::string_view text);

// Writes `path`, " : ", `text` and a newline, then exits with status 1.
[[noreturn]] void file_error(std::string_view path, std::string_view text);

// Writes `path`, " : ", `text` and " (warning)." as a line, and returns: the
// run goes on.
void warning(std::string_view path, std::string_view text);

// Pushes what has been printed on standard output to its destination; when
// anything written there was lost (a full device, a pipe whose reader has
// gone) ends the run with "output not written.".
void flush_standard_output();

// What a program says about itself when asked with --help or --version.
struct ProgramHelp {
    std::string_view name;         // the installed command, e.g. "imcentax-smooth"
    std::string_view description;  // one paragraph, lines broken by '\n'
    std::string_view usage;        // the text of its usage message, "usage : ..."
};

// A program's main. Before anything else, SIGPIPE is ignored (a closed pipe
// becomes a failed write, reported like any other) and the handler that
// removes a registered temporary file is installed for SIGTERM, SIGINT and
// SIGHUP (a signal that is being ignored stays ignored). A lone argument
// "--help" prints the description, the usage and the manual page's name to
// standard output, a lone "--version" the name and the suite's version; both
// end with status 0 (1 with "output not written." when standard output cannot
// take them). Every other argument list goes to run(argc, argv), whose status
// is returned; running out of memory where no more particular message applies
// ends the run with `out_of_memory`.
int run_main(int (*run)(int, char**), int argc, char** argv, const ProgramHelp& help,
             std::string_view out_of_memory);

// Fuzz builds (IMAGEFILE_FATAL_THROWS) throw this instead of ending the
// process, so that one process can try input after input. The programs never
// see it.
struct FatalError {
    std::string line;  // the message line that would have been printed
};

// Names a file that a failure or a stopping signal must remove before the
// process ends; an empty path clears it. Only one such file exists at a time.
void remove_on_failure(const std::string& path);

}  // namespace imagefile
