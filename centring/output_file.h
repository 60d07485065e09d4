// Output files of the axis-centring programs.
//
// An output that is not its own input is written directly. An in-place
// rewrite (the output names the input file) goes to a temporary file in the
// same directory, which replaces the original, with its permission bits, only
// once it has been written and closed in full; a failure before then removes
// the temporary file and leaves the original untouched.
#pragma once

#include <string>

namespace centring {

struct OutputTarget {
    std::string path;        // the output path as named by the user
    std::string write_path;  // where the image is written: path itself or a temporary file
    std::string replaced;    // in place: the file the temporary one replaces (links followed)
    bool replaces_input = false;
};

// Plans the output for one stack entry. For an in-place rewrite it creates the
// (empty) temporary file; false when that is impossible.
bool begin_output(const std::string& input_path, const std::string& output_path, OutputTarget& target);

// Moves a completed temporary file over the original. A failure ends the run
// with path, " : file not stored.".
void finish_output(const OutputTarget& target);

}  // namespace centring
