// Command line and stack list shared by the four axis-centring programs.
//
//   program base step null              the stack list comes on standard input
//   program base step null org          org is centred in place
//   program base step null org new      org is centred into new
//
// A stack list names one image per line: "input" (centred in place) or
// "input output"; further words are ignored, blank lines skipped. A line
// holds at most 2047 characters before its newline, and every line, the last
// included, ends with one. Entries are processed newest first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The paragraph of the four programs' --help about these forms; a literal,
// so that each program's own paragraph can be put in front of it.
#define PROGRAMS_STACK_LIST_HELP                                                  \
    "With three arguments the stack list comes on standard input, one image a\n"  \
    "line: \"input output\", or \"input\" alone to rewrite it in place. Prints\n" \
    "the input and the output size. Braces mark arguments that may be left out."

namespace programs {

struct StackEntry {
    std::string input_path;          // image read
    std::string output_path;         // image written; equal to input_path for an in-place rewrite
    std::uint64_t first_sample = 0;  // HiPic inputs: offset of the first sample
};

// Reads one list line (its newline included) into `line`; false at end of
// input. A line without a newline in its first 2048 characters fails with
// "too long path name(s).".
bool read_list_line(std::FILE* input, std::string& line);

// The first two words of `line`; returns how many there were (0, 1 or 2).
int split_list_line(const std::string& line, std::string& first, std::string& second);

// Fails with "no path name.".
[[noreturn]] void no_path_name();

// Refuses a stack in which writing one line's output would destroy what
// another line is still to read, or overwrite another line's output: an
// output that is the input of another line ("output is an input of another
// line.") or the output of an earlier line ("output named on two lines."),
// whatever the spelling, symbolic or hard link. The failure names the output
// of the first such line in list order. A line whose output is its own input
// is an in-place rewrite, and outputs that are not regular files (a device,
// a FIFO, /dev/null on every line of a timing run) never conflict.
void check_stack_outputs(const std::vector<StackEntry>& entries);

// Reads the whole stack list, calling add(input path, output path) for every
// usable line in order. An empty list fails with "no path name.".
template <class Add>
void read_stack_list(std::FILE* input, Add&& add) {
    std::string line;
    std::string first;
    std::string second;
    bool any = false;
    while (read_list_line(input, line)) {
        int words = split_list_line(line, first, second);
        if (words == 0) continue;
        add(first, words == 1 ? first : second);
        any = true;
    }
    if (!any) no_path_name();
}

// The stack of a run, from the command line above: the list on standard
// input when only base, step and null are given, else the one image named.
template <class Add>
void read_stack(int argc, char** argv, Add&& add) {
    if (argc == 4)
        read_stack_list(stdin, add);
    else
        add(std::string(argv[4]), std::string(argv[argc - 1]));
}

}  // namespace programs
