/*
 * Builds the whole --help or --version text in one string, writes it to standard output and
 * flushes it, so that a failed write ends the run through flush_standard_output.
 */
#include "programs/program_help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "programs/program.h"

namespace programs {

bool answer_about_program(int argc, char** argv, const ProgramHelp& help) {
    // With any further argument, "--help" and "--version" are ordinary arguments.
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
    flush_standard_output();
    return true;
}

}  // namespace programs
