// What a program says about itself when asked with --help or --version.
#pragma once

#include <string_view>

namespace programs {

struct ProgramHelp {
    std::string_view name;         // the installed command, e.g. "imcentax-smooth"
    std::string_view description;  // one paragraph, lines broken by '\n'
    std::string_view usage;        // the text of its usage message, "usage : ..."
};

// Answers a lone "--help" (the description, the usage and the manual page's
// name) or "--version" (the name and the suite's version) on standard
// output and returns true; the run fails with "output not written." when
// standard output cannot take them. False for every other argument list,
// which keeps its meaning (`toimg --help x.img` converts a file named
// --help).
bool answer_about_program(int argc, char** argv, const ProgramHelp& help);

}  // namespace programs
